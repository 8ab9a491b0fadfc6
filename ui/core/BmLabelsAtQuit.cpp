#include "ui/core/BmLabelsAtQuit.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <memory>
#include <string>
#include <vector>

#include "browser/labels/BcLabelStore.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpSetAside.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "ui/core/ShellParts.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitServices.h"

namespace {

int64_t g_waitForTesting = -1;
std::function<void(QWidget*)> g_noteHook;

QString FolderTexts(const char* key, const std::vector<XpStringT<char>>& labelFiles)
{
    QStringList lines;
    for (const XpStringT<char>& file : labelFiles) {
        std::string folder = XpGetDirectoryPath(file).GetBuffer();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        lines.push_back(QString::fromUtf8(BfFormatMessage(key, folder.c_str()).GetBuffer()));
    }
    return lines.join(QStringLiteral("\n"));
}

// The small window that names the folders while quit waits for them.
std::unique_ptr<QWidget> ShowNote(QWidget* window, const std::vector<XpStringT<char>>& labelFiles)
{
    auto note = std::make_unique<QWidget>(window, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    note->setWindowTitle(QStringLiteral("Tavrin"));
    note->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(note.get());
    layout->setContentsMargins(20, 16, 20, 16);
    auto* text = new QLabel(FolderTexts("Warnings/FileBrowser/LabelsSavingAtQuit", labelFiles), note.get());
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    layout->addWidget(text);
    note->adjustSize();
    if (window) note->move(window->geometry().center() - note->rect().center());
    note->show();
    // The wait that follows blocks this thread: the note is drawn first. No
    // input is taken meanwhile.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    note->repaint();
    return note;
}

void Tell(KitAlert::Kind kind, const char* key, const std::vector<XpStringT<char>>& labelFiles,
          const XpStringT<char>& heldKeptFile = {})
{
    if (labelFiles.empty()) return;
    KitAlert alert;
    alert.kind = kind;
    alert.message = FolderTexts(key, labelFiles);
    // Why they could not be kept: the file another program held.
    if (!heldKeptFile.IsEmpty()) {
        const XpStringT<char> held = BfFormatMessage("Warnings/FileBrowser/LabelsNotKeptFileHeld", heldKeptFile);
        alert.message += QStringLiteral("\n") + QString::fromUtf8(held.GetBuffer());
    }
    (void)KitRunAlert(alert);
}

}  // namespace

void BmReleaseBrowserModelAtQuit(ShellParts* parts, QWidget* window)
{
    KitCheckMainThread("BmReleaseBrowserModelAtQuit");
    BcLabelStore* store = BcLabelStore::GetInstance();
    // From here every label write, one already waiting included, gives up
    // by the same moment: one short wait in all.
    const std::vector<XpStringT<char>> waiting =
        store->BeginQuit(g_waitForTesting >= 0 ? g_waitForTesting : BcLabelStore::kQuitWaitMs);
    std::unique_ptr<QWidget> note;
    if (!waiting.empty()) {
        note = ShowNote(window, waiting);
        if (g_noteHook) g_noteHook(note.get());
    }
    // The browser writes its folder's changes and waits for its writes.
    if (parts) parts->ReleaseBrowserModel();
    store->WaitForWrites();
    note.reset();
    const BcLabelStore::QuitResult result = store->KeepUnsavedChanges();
    Tell(KitAlert::Warning, "Warnings/FileBrowser/LabelsKeptAtQuit", result.kept);
    Tell(KitAlert::Critical, "Warnings/FileBrowser/LabelsLostAtQuit", result.lost, result.heldKeptFile);
}

void BmTakeKeptLabelChanges()
{
    const XpStringT<char> folder = XpGetSpecialFolder(kXpFolderPreferences, false);
    const XpStringT<char> kept = folder.IsEmpty() ? XpStringT<char>() : XpJoinPath(folder, BcLabelStore::kKeptFileName);
    // A folder in the file's place could keep nothing that a quit cannot
    // write: the user hears of it now, not once changes are lost to it.
    if (!kept.IsEmpty() && XpDirectoryExists(kept))
        XpTellSettingsFile({XpSettingsFileNotice::kUnusable, kept, {}, kXpFileErrBadState});
    BcLabelStore::GetInstance()->TakeKeptChanges(kept);
}

void BmSetLabelQuitWaitForTesting(int64_t milliseconds) { g_waitForTesting = milliseconds; }

void BmSetLabelQuitNoteHookForTesting(std::function<void(QWidget*)> hook) { g_noteHook = std::move(hook); }
