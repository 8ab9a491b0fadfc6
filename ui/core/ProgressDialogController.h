#pragma once
// The modal progress dialog of long operations (saving, sending to an
// application, batch conversion, XMP export, applying saved settings, moving
// and copying files, printing): a message line, a bar, a percentage, Abort
// and Close buttons and an optional log. It owns the framework's progress
// view, which turns the operation's notifications into one percentage and
// the end of the run. Main thread; the view's notifications arrive on the
// framework's threads and are carried over by the kit's plug.
//
// The callers' order: CreateWindow, optionally SetLogMode, Initialize,
// SetCommandType, optionally SetDocument, SetLoopCount, optionally one mode,
// SetProgressPattern, optionally SetStringsBaseKey; start the work; the start
// method; KitRunModal(Window()); then IsAborted.

#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <string>

#include "document/view/BfViewProgress.h"
#include "ui/core/ProgressLogBatch.h"

class BfDocument;
class KitPlug;
class KitTimer;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWidget;

class CBcThumbnailBrowser;

class ProgressDialogController : public QObject {
public:
    // Builds "ProgressDialog"; null when it cannot be built.
    static std::unique_ptr<ProgressDialogController> CreateWindow();
    ~ProgressDialogController() override;

    // Before Initialize: whether the log is shown.
    void SetLogMode(bool on) { m_showLog = on; }
    // The default patterns and base key, the layout with or without the log,
    // Close hidden and Abort enabled.
    void Initialize();
    void SetStringsBaseKey(const std::string& key) { m_baseKey = key; }
    void SetCommandType(int32_t code);
    void SetDocument(const XpSharedPtr<BfDocument>& document);
    void SetProgressPattern(const BfViewProgress::ProgressPattern* patterns, int32_t count);
    void SetLoopCount(int32_t count);
    void SetBatchMode(bool on) { m_batchMode = on; }
    void SetXmpMode(bool on) { m_xmpMode = on; }
    void SetApplySettingsMode(bool on) { m_applySettingsMode = on; }
    void SetMoveFilesMode(bool on) { m_moveFiles = on; }
    void SetCopyFilesMode(bool on) { m_copyFiles = on; }
    // In-place rotations of the browser's files report as moves do; the
    // dialog names them as rotations and goes as soon as the last is done.
    void SetRotateFilesMode(bool on) { m_rotateFiles = on; }
    // Both print operations run in plural-print mode; the argument is the
    // view's own plural-print flag.
    void SetPluralPrintMode(bool plural);

    // XMP mode starts the view's XMP run, any other mode a run with the batch
    // flag set (so that a waiting batch starts).
    void StartProgress();
    void StartApplyingProgress();
    void StartMoveFiles();
    void StartCopyFiles();
    void StartRotateFiles();

    bool IsAborted() const;
    QWidget* Window() const { return m_window.get(); }

    void ReceiveAbort();
    void ReceiveClose();
    // Before the quit key's quit: stops the operation as Abort does (a move
    // before its next file), or closes a window that has ended; the
    // application quits once the window has gone.
    void LeaveForQuit();

    // For whoever checks what the dialog shows.
    BfViewProgress* View() const { return m_view; }
    QProgressBar* Bar() const { return m_progress; }
    QLabel* PercentText() const { return m_textProgress; }
    QLabel* MessageText() const { return m_textMessage; }
    QPushButton* AbortButton() const { return m_buttonAbort; }
    QPushButton* CloseButton() const { return m_buttonClose; }
    QListWidget* Log() const { return m_tableLog; }
    bool IsEnded() const { return m_ended; }

    // What the builder of "ProgressDialog" calls: the window and its outlets.
    QWidget* BuildWindow();

private:
    ProgressDialogController();
    void OnNotification(const XpSharedPtr<BfNotification>& notification);
    void UpdateProgress();
    void UpdateControls();
    // Log lines wait for the next batch; ShowLogLines shows those due.
    void AppendLog(const QString& text, bool fromDocument);
    void ShowLogLines();
    void EndProgress();
    void ReleaseView();

    std::unique_ptr<QWidget> m_window;
    QPushButton* m_buttonAbort = nullptr;
    QPushButton* m_buttonClose = nullptr;
    QProgressBar* m_progress = nullptr;
    QListWidget* m_tableLog = nullptr;
    QStackedWidget* m_tabLog = nullptr;
    QLabel* m_textMessage = nullptr;
    QLabel* m_textProgress = nullptr;
    QRect m_abortRect, m_windowRect, m_logRect;  // as built

    BfViewProgress* m_view = nullptr;  // released through the notification manager
    std::unique_ptr<KitPlug> m_plug;
    std::string m_baseKey;
    bool m_batchMode = false, m_xmpMode = false, m_applySettingsMode = false;
    bool m_moveFiles = false, m_copyFiles = false, m_rotateFiles = false, m_showLog = false,
         m_pluralPrintMode = false;
    bool m_ended = false;        // the end was handled (a run ends once)
    uint64_t m_endTimer = 0;     // the pending end of a move or copy, on the kit clock
    QString m_curDocName;
    ProgressLogBatch m_logBatch;
    std::unique_ptr<KitTimer> m_logTimer;
};

// Turns the browser's selected files (1 a quarter turn left, 3 right) on the
// browser's worker, with the file operations' progress dialog: it follows
// every file from the start and comes up, modal, only when the rotation
// still runs a moment later, so a quick turn shows no window. False when
// nothing started.
bool BmRotateSelectedFiles(CBcThumbnailBrowser* browser, int32_t quarterTurns);
