#pragma once
// What the front end asks of the desktop: alerts, file dialogs, opening web
// pages and files, the printers and the screens. Each goes through a service
// that tests replace with a recording fake (KitFakeServices.h). Main thread.

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <functional>
#include <vector>

class QWidget;

struct KitAlert {
    enum Kind { Information, Warning, Critical };
    Kind kind = Information;
    QString message;      // the main text
    QString informative;  // the smaller text below it
    // By importance: the first is the default and stands at the right. None:
    // one "OK".
    QStringList buttons;
    // Not empty: a check box with this text below the message ("do not show
    // this again"), unticked at first.
    QString checkText;
};

struct KitFileRequest {
    enum Mode { OpenFile, OpenFiles, OpenFolder, SaveFile };
    Mode mode = OpenFile;
    QString title;
    QString directory;
    QString fileName;         // proposed name (save)
    QStringList nameFilters;  // "JPEG (*.jpg *.jpeg)"
    QWidget* accessory = nullptr;  // shown below the file list; not owned
    // Save: the path the save writes for the path chosen in the dialog (its
    // file type's extension added, say); unset: the chosen path itself. The
    // dialog settles the name with it before it looks for a file there, asks
    // before that file is replaced (KitAskToReplace; No leaves the dialog
    // open), and returns that name: the file a save writes is always the one
    // the user was asked about.
    std::function<QString(const QString& chosen)> savedName;
};

struct KitScreen {
    QString name;
    QRect geometry;   // top-left coordinates of the desktop
    QRect available;  // without panels and docks
    qreal devicePixelRatio = 1.0;
};

class IKitAlerts {
public:
    virtual ~IKitAlerts() = default;
    // The index of the button pressed; -1 when closed without one.
    virtual int Run(const KitAlert& alert) = 0;
    // The same for an alert with a check box: whether it was ticked when the
    // alert closed goes to *checked.
    virtual int Run(const KitAlert& alert, bool* checked)
    {
        *checked = false;
        return Run(alert);
    }
    // An alert the program draws in a window of its own (the message
    // dialog), described by `alert` for whoever answers it: the real service
    // runs the window modally and returns the code it was stopped with,
    // leaving *checked alone (the window reads its own check box); a fake
    // answers from its script without showing the window.
    virtual int RunWindow(const KitAlert& alert, QWidget* window, bool* checked);
};

class IKitFileDialogs {
public:
    virtual ~IKitFileDialogs() = default;
    // The chosen paths; empty when cancelled. A save's path is the one its
    // request's savedName settled.
    virtual QStringList Run(const KitFileRequest& request) = 0;
};

class IKitDesktop {
public:
    virtual ~IKitDesktop() = default;
    virtual bool OpenUrl(const QUrl& url) = 0;
    virtual bool OpenFile(const QString& path) = 0;
};

class IKitPrinters {
public:
    virtual ~IKitPrinters() = default;
    virtual QStringList PrinterNames() = 0;
    virtual QString DefaultPrinterName() = 0;
};

class IKitScreens {
public:
    virtual ~IKitScreens() = default;
    // The primary screen first.
    virtual std::vector<KitScreen> Screens() = 0;
};

// The services in use; null installs the real one again.
void KitSetAlerts(IKitAlerts* alerts);
void KitSetFileDialogs(IKitFileDialogs* dialogs);
void KitSetDesktop(IKitDesktop* desktop);
void KitSetPrinters(IKitPrinters* printers);
void KitSetScreens(IKitScreens* screens);

int KitRunAlert(const KitAlert& alert);
// With the alert's check box: its state when the alert closed goes to *checked.
int KitRunAlert(const KitAlert& alert, bool* checked);
// An alert in a window of the program's own (see IKitAlerts::RunWindow).
int KitRunAlertWindow(const KitAlert& alert, QWidget* window, bool* checked);
QStringList KitRunFileDialog(const KitFileRequest& request);
// The question before a save replaces the file at path, in the program's own
// words ("The file “NAME” already exists. Do you want to replace it?", Yes and
// No); true when the user agreed.
bool KitAskToReplace(const QString& path);
// Only http and https addresses with a host are opened; anything else is
// refused (false) before it reaches the desktop.
bool KitOpenUrl(const QUrl& url);
// Opens an existing regular file with the desktop's application for it; false
// for anything else, and when the desktop has no program to hand it to.
bool KitOpenFile(const QString& path);
// Whether the desktop has a program that opens files: a sandbox's portal, or
// one of the launchers Qt's Unix services look for on PATH (xdg-open, the
// desktop's own opener, a web browser). Without one, Qt would only print a
// warning on the standard error.
bool KitDesktopHasFileLauncher();
QStringList KitPrinterNames();
QString KitDefaultPrinterName();
std::vector<KitScreen> KitScreens();
