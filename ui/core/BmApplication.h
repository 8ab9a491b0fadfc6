#pragma once
// The application object: the spine of the front end. It owns the delegate
// (ApplicationController) and the shared document controller, the three
// menus with the command chain behind them, the registries of command
// validators and of controls kept enabled and checked by tag, the
// application's development view and the working-space profile. It brings
// the framework, the raw engine and the front end's support objects to life in a
// fixed order, switches the menu bar with the view mode, turns time-zone
// changes into a notification, opens the files the desktop hands over and
// runs the quit request.
//
// Main thread only. One at a time; BmApp() reaches it.
//
//   BmApplication application;   // the clock and time-zone watch
//   application.Launch(files);   // start-up up to a shown main window
//   QApplication::exec();        // ends when a quit request went through
//   application.Shutdown();      // the final tear-down; the framework is gone

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/kit/KitMenu.h"
#include "ui/core/BmLaunchPaths.h"
#include "ui/core/BmWindows.h"
#include "ui/core/ShellParts.h"

class AnnounceController;
class ApplicationController;
class BfViewDevelopment;
class BmDocumentController;
class BmWindowController;
class BmOpenRequestChannel;
class IBmCommandValidator;
class KitTimer;
class QFileSystemWatcher;
class QMainWindow;
class QWidget;

class BmApplication {
public:
    // Registers for the system's time-zone changes.
    BmApplication();
    // Shuts down when launched and not yet shut down.
    ~BmApplication();
    BmApplication(const BmApplication&) = delete;
    BmApplication& operator=(const BmApplication&) = delete;

    // Start-up: the delegate's part (framework, plug, launch count, raw
    // engine, development peer, apply-settings worker), the application
    // object's own part (registries, development view, working-space
    // profile, menus), the settings from "config.xml", the first-start
    // image-editor search and the validators; then the main window with the
    // menu bar of its mode, the launch request's paths (the folder given
    // opens in the tree, the files open, a path that names nothing is
    // reported in the window; see BmLaunchPaths.h) and the channel through
    // which later copies hand over theirs. False when the raw engine cannot
    // start (the framework is then gone again and the reason written to the
    // standard error).
    bool Launch(const QStringList& paths = {});
    // The channel main() opened at start (listening when this copy owns
    // it); without one, Launch takes it when no other copy owns it.
    void SetOpenRequestChannel(std::unique_ptr<BmOpenRequestChannel> channel);
    // A later copy's request: its files open, its folder is browsed (in the
    // browser, unless files came with it), what names nothing is reported,
    // and the window comes forward (all the request asks when it is empty).
    // Requests are carried out in the order they came; a long one is looked
    // up in the file system kPathsSortedATurn paths a turn of the event
    // loop first (a short one at once).
    void HandOver(const QStringList& paths);
    static constexpr qsizetype kPathsSortedATurn = 256;
    // The quit request: closes every document, asking about unsaved edits.
    // When one stays open (cancelled, or its save failed) the application
    // keeps running; otherwise the event loop ends with status 0. Asked for
    // while a modal window is up, it is carried out once none is left.
    void Terminate();
    // The final tear-down: every thread joined, "config.xml" written (a
    // failure is shown), the engine terminated and the framework destroyed.
    void Shutdown();
    bool IsRunning() const { return m_running; }

    // Installs the edit menu bar for view mode 3, else the browser's.
    void ChangeMenuForMode(int32_t mode);
    // The same for the current view mode.
    void ChangeMenu();
    // Changes the framework's view mode and installs its menu bar.
    void ChangeViewMode(int32_t mode);
    // Titles the browser menu bar (it is built anew from its model).
    void MakeLightboxmenu();

    // The desktop's request to open files (at launch, or handed over by a
    // later copy). While a modal window is up the request waits and is
    // carried out once no modal window is left. False when it waits.
    //
    // The files open one an event-loop turn, in the order asked for (the
    // first at once), so the window answers while a long list opens; they
    // wait while a modal window is up. At most kMostOpenPictures pictures
    // are open at once: a file beyond that is not opened, and once the list
    // is through the user is told which were not.
    bool DoOpenFiles(const QStringList& files);
    static constexpr unsigned kMostOpenPictures = 100;
    // Files for tabs of their own, opened the bounded way above (one a turn,
    // behind the files already on their way; no more than kMostOpenPictures
    // pictures open, the others named in the same message), each through
    // `open`, which answers whether the file took its turn (false: it was
    // answered without a tab, and the next one comes at once). `through`
    // runs once every file has had its turn.
    void OpenInTabs(const QStringList& files, std::function<bool(const QString&)> open,
                    std::function<void()> through);
    // A file whose picture cannot be read, so that it gets no tab: told in
    // one message with the others of the same opening once the files above
    // are through (a drop of many files names them together); a file opened
    // on its own, kUnreadableToldAfterMs later, once its open has ended.
    void TellUnreadable(const QString& path, bool otherKind = false);
    static constexpr int kUnreadableToldAfterMs = 500;
    // Makes the edit window's document with the main window, once.
    void DoOpenUntitled();

    // --- registries of command validation
    // Registers a control under its tag (a tag of 0 or less is ignored).
    void AddCommandObserver(QObject* control);
    // Removes the control's first registration under its tag.
    void RemoveCommandObserver(QObject* control);
    // Appends a validator; validators are asked in this order.
    void AddCheckCommandObserver(IBmCommandValidator* validator);
    // Re-validates every registered control, tag by tag in ascending order.
    void CheckCommandUI(QObject* sender);

    // --- what other parts of the front end ask for
    ApplicationController* Delegate() const { return m_delegate.get(); }
    BmDocumentController* DocumentController() const { return m_documentController.get(); }
    // The members it made for the framework and the browser's model.
    const ShellParts& Parts() const { return m_parts; }
    BfViewDevelopment* GetBfViewDevelopment() const { return m_pViewDevelopment; }
    // The working-space profile's bytes; empty when it could not be read.
    const QByteArray& GetColorspace() const { return m_colorspace; }
    const KitMenuModel& MainMenu() const { return m_mainMenu; }
    const KitMenuModel& LightboxMenu() const { return m_lightboxMenu; }
    const KitMenuItem& ThumbnailContextMenu() const { return m_thumbnailContextMenu; }
    // The chain every menu command and shortcut goes through.
    const KitCommandChain& Commands() const { return m_chain; }
    QMainWindow* MainWindow() const { return m_window; }
    AnnounceController* Notices() const;
    // The main window's controller; null before the window is made.
    BmWindowController* WindowController() const;
    KitMenuBar* MenuBar() const { return m_menuBar.get(); }
    // The windows above the spine; null when none are registered.
    IBmWindows* Windows() const { return m_windows.get(); }
    // The targets asked before the application's own: the main window's
    // controller and the document (the edit window sets them).
    void SetFrontTargets(std::function<std::vector<const KitCommandTarget*>()> targets);

    // The files the time-zone watch looks at (tests point it elsewhere).
    void WatchTimeZoneFiles(const QStringList& paths);

    // The application object's own start-up step: the registries, the
    // development view, the working-space profile and the menus. Once; a
    // second call changes nothing.
    void AwakeFromNib();

private:
    void ChangeMenuForModeNow(int32_t mode);
    void OpenFilesNow(const QStringList& files);
    // Opens the next file that takes its turn.
    void OpenNextFile();
    // The next file, once no modal window is up.
    void ContinueOpening();
    void TellUnreadableNow();
    void SortHandOvers();
    void CarryOut(const BmLaunchPaths& request);
    void BrowseFolder(const QString& folder, bool showBrowser);
    void BringForward();
    // What waited for the modal windows to go: a quit, else files and a folder.
    void OpenWaitingFiles();
    void OnTimeZoneChanged();

    ShellParts m_parts;
    std::unique_ptr<BmDocumentController> m_documentController;
    // Before the delegate, which installs the windows' commands.
    std::unique_ptr<IBmWindows> m_windows;
    std::unique_ptr<ApplicationController> m_delegate;
    QObject m_anchor;  // guards calls queued for the application object

    KitMenuModel m_mainMenu;
    KitMenuModel m_lightboxMenu;
    KitMenuItem m_thumbnailContextMenu;
    KitCommandTarget m_target;
    std::function<std::vector<const KitCommandTarget*>()> m_frontTargets;
    KitCommandChain m_chain;

    std::unique_ptr<std::vector<IBmCommandValidator*>> m_pCheckCommandObservers;
    std::unique_ptr<std::map<int, std::vector<QPointer<QObject>>>> m_pTaggedCommandObservers;
    BfViewDevelopment* m_pViewDevelopment = nullptr;
    QByteArray m_colorspace;

    QMainWindow* m_window = nullptr;  // the document's window
    std::unique_ptr<KitMenuBar> m_menuBar;
    std::unique_ptr<QObject> m_windowWatcher;
    std::unique_ptr<BmOpenRequestChannel> m_openRequests;
    QStringList m_waitingFiles;
    // Lists of files to be opened one a turn, in the order asked for.
    struct OpenList {
        std::deque<QString> files;
        std::function<bool(const QString&)> open;
        std::function<void()> through;
    };
    std::deque<OpenList> m_openLists;
    QStringList m_notOpened;  // passed over: kMostOpenPictures were open
    QStringList m_unreadable;  // to be told (TellUnreadable)
    QStringList m_otherKind;   // TIFF files of a kind not opened, to be told with them
    std::unique_ptr<KitTimer> m_unreadableTimer;
    bool m_openStep = false;  // opening one, or the next one is due
    struct HandOverRequest {
        QStringList paths;
        qsizetype sortedCount = 0;  // the first paths, looked up into `sorted`
        BmLaunchPaths sorted;
    };
    std::deque<HandOverRequest> m_handOvers;
    bool m_sortingHandOvers = false;  // a part is being sorted, or the next is due
    QString m_waitingFolder;  // handed over while a modal window was up
    bool m_quitWaiting = false;  // a quit asked for while a modal window was up
    std::unique_ptr<QFileSystemWatcher> m_timeZoneWatcher;
    std::map<QString, QString> m_timeZoneStates;  // watched file -> its last state
    bool m_running = false;
};

// The application object, or null.
BmApplication* BmApp();

// A modal window holds the menu bar, and the quit key with it, out of reach:
// this gives the window the quit key. The key leaves the window as `leave`
// does (its Cancel, its Stop) and quits as the Quit command does once the
// window has gone, asking about unsaved edits first.
void BmHearQuitKey(QWidget* window, std::function<void()> leave);
