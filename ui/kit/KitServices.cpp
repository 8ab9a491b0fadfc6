#include "ui/kit/KitServices.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtPrintSupport/QPrinterInfo>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <memory>

#include "framework/strings/BfMessages.h"
#include "platform/files/XpRegularFile.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPaths.h"

namespace {

QWidget* DialogParent()
{
    if (QWidget* modal = KitModalWindow()) return modal;
    return QApplication::activeWindow();
}

class RealAlerts : public IKitAlerts {
public:
    int Run(const KitAlert& alert) override
    {
        bool checked = false;
        return Run(alert, &checked);
    }

    int Run(const KitAlert& alert, bool* checked) override
    {
        static const QMessageBox::Icon kIcons[] = {QMessageBox::Information, QMessageBox::Warning,
                                                   QMessageBox::Critical};
        QMessageBox box(kIcons[alert.kind], QGuiApplication::applicationDisplayName(), alert.message,
                        QMessageBox::NoButton, DialogParent());
        // The texts name files and notices, whatever characters they hold:
        // shown as text, never as markup.
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(alert.informative);
        if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            informative->setTextFormat(Qt::PlainText);
        const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
        // Added from the least important, so that the default stands at the right.
        std::vector<QAbstractButton*> buttons(static_cast<size_t>(titles.size()));
        for (qsizetype i = titles.size() - 1; i >= 0; --i)
            buttons[static_cast<size_t>(i)] = box.addButton(titles[i], QMessageBox::ActionRole);
        box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
        QCheckBox* check = nullptr;
        if (!alert.checkText.isEmpty()) {
            check = new QCheckBox(alert.checkText, &box);
            box.setCheckBox(check);
        }
        // A button press closes the box, which ends the run.
        KitRunModalAlert(&box);
        *checked = check && check->isChecked();
        const auto pressed = std::find(buttons.begin(), buttons.end(), box.clickedButton());
        return pressed == buttons.end() ? -1 : static_cast<int>(pressed - buttons.begin());
    }
};

// The dialog of a save: the name typed or picked becomes the name the save
// writes before anything is asked, so that the question before a file is
// replaced is about the file that will be written. (Qt's own question looks
// at the name as typed, and adds no extension to a name with a dot in it.)
class KitSaveDialog : public QFileDialog {
public:
    KitSaveDialog(QWidget* parent, const KitFileRequest& request)
        : QFileDialog(parent, request.title, request.directory), m_savedName(request.savedName)
    {
        setFileMode(QFileDialog::AnyFile);
        setAcceptMode(QFileDialog::AcceptSave);
        setOption(QFileDialog::DontConfirmOverwrite);
    }
    // The path to write, once the dialog was accepted.
    const QString& Saved() const { return m_saved; }

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.isEmpty()) return;
        // A folder typed or picked is opened, as the dialog does.
        if (QFileInfo(files.front()).isDir()) {
            QFileDialog::accept();
            return;
        }
        const QString saved = m_savedName ? m_savedName(files.front()) : files.front();
        const QFileInfo target(saved);
        if (target.isDir()) {
            setDirectory(saved);
            return;
        }
        // No: the dialog stays, for another name.
        if ((target.exists() || target.isSymLink()) && !KitAskToReplace(saved)) return;
        m_saved = saved;
        QFileDialog::accept();
    }

private:
    std::function<QString(const QString&)> m_savedName;
    QString m_saved;
};

// Qt's own dialog rather than the desktop's: it runs in the kit's modal loop
// like every other window and can show an accessory view.
class RealFileDialogs : public IKitFileDialogs {
public:
    QStringList Run(const KitFileRequest& request) override
    {
        const bool save = request.mode == KitFileRequest::SaveFile;
        std::unique_ptr<QFileDialog> owned(save ? new KitSaveDialog(DialogParent(), request)
                                                : new QFileDialog(DialogParent(), request.title, request.directory));
        QFileDialog& dialog = *owned;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        switch (request.mode) {
        case KitFileRequest::OpenFile: dialog.setFileMode(QFileDialog::ExistingFile); break;
        case KitFileRequest::OpenFiles: dialog.setFileMode(QFileDialog::ExistingFiles); break;
        case KitFileRequest::OpenFolder: dialog.setFileMode(QFileDialog::Directory); break;
        case KitFileRequest::SaveFile: break;
        }
        if (!request.nameFilters.isEmpty()) dialog.setNameFilters(request.nameFilters);
        if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
        if (request.accessory) {
            if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
                grid->addWidget(request.accessory, grid->rowCount(), 0, 1, grid->columnCount());
        }
        // Accepting or cancelling closes the dialog, which ends the run.
        KitRunModal(&dialog);
        // The accessory belongs to the caller, not to the dialog.
        if (request.accessory) request.accessory->setParent(nullptr);
        if (dialog.result() != QDialog::Accepted) return {};
        return save ? QStringList{static_cast<KitSaveDialog&>(dialog).Saved()} : dialog.selectedFiles();
    }
};

class RealDesktop : public IKitDesktop {
public:
    bool OpenUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
    // Asked first: Qt prints a warning of its own when nothing opens files.
    bool OpenFile(const QString& path) override
    {
        return KitDesktopHasFileLauncher() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

class RealPrinters : public IKitPrinters {
public:
    QStringList PrinterNames() override { return QPrinterInfo::availablePrinterNames(); }
    QString DefaultPrinterName() override { return QPrinterInfo::defaultPrinterName(); }
};

class RealScreens : public IKitScreens {
public:
    std::vector<KitScreen> Screens() override
    {
        std::vector<KitScreen> screens;
        const QScreen* primary = QGuiApplication::primaryScreen();
        if (primary) screens.push_back(Describe(primary));
        for (const QScreen* screen : QGuiApplication::screens())
            if (screen != primary) screens.push_back(Describe(screen));
        return screens;
    }

private:
    static KitScreen Describe(const QScreen* screen)
    {
        return KitScreen{screen->name(), screen->geometry(), screen->availableGeometry(),
                         screen->devicePixelRatio()};
    }
};

template <typename Service, typename Real> struct Slot {
    Service* installed = nullptr;
    Service& Get()
    {
        if (installed) return *installed;
        static Real real;
        return real;
    }
};

Slot<IKitAlerts, RealAlerts> g_alerts;
Slot<IKitFileDialogs, RealFileDialogs> g_fileDialogs;
Slot<IKitDesktop, RealDesktop> g_desktop;
Slot<IKitPrinters, RealPrinters> g_printers;
Slot<IKitScreens, RealScreens> g_screens;

}  // namespace

void KitSetAlerts(IKitAlerts* alerts) { g_alerts.installed = alerts; }
void KitSetFileDialogs(IKitFileDialogs* dialogs) { g_fileDialogs.installed = dialogs; }
void KitSetDesktop(IKitDesktop* desktop) { g_desktop.installed = desktop; }
void KitSetPrinters(IKitPrinters* printers) { g_printers.installed = printers; }
void KitSetScreens(IKitScreens* screens) { g_screens.installed = screens; }

int KitRunAlert(const KitAlert& alert)
{
    KitCheckMainThread("KitRunAlert");
    return g_alerts.Get().Run(alert);
}

int IKitAlerts::RunWindow(const KitAlert&, QWidget* window, bool*) { return KitRunModalAlert(window); }

int KitRunAlertWindow(const KitAlert& alert, QWidget* window, bool* checked)
{
    KitCheckMainThread("KitRunAlertWindow");
    return g_alerts.Get().RunWindow(alert, window, checked);
}

int KitRunAlert(const KitAlert& alert, bool* checked)
{
    KitCheckMainThread("KitRunAlert");
    return g_alerts.Get().Run(alert, checked);
}

QStringList KitRunFileDialog(const KitFileRequest& request)
{
    KitCheckMainThread("KitRunFileDialog");
    return g_fileDialogs.Get().Run(request);
}

bool KitAskToReplace(const QString& path)
{
    const auto text = [](const XpStringT<char>& utf8) { return QString::fromUtf8(utf8.GetBuffer()); };
    KitAlert alert;
    alert.kind = KitAlert::Warning;
    alert.message = text(BfGetString("Strings/ApplicationName"));
    alert.informative = text(BfFormatMessage("Messages/Batch/OverWrite", KitXpPath(QFileInfo(path).fileName())));
    alert.buttons = {text(BfGetString("Strings/Yes")), text(BfGetString("Strings/No"))};
    return KitRunAlert(alert) == 0;
}

bool KitOpenUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return false;
    return g_desktop.Get().OpenUrl(url);
}

bool KitOpenFile(const QString& path)
{
    if (!XpIsRegularFile(QFile::encodeName(path).constData())) return false;
    return g_desktop.Get().OpenFile(QFileInfo(path).absoluteFilePath());
}

namespace {

// The desktop as Qt's Unix services name it: its desktop-specific openers
// are tried only for these exact names.
QByteArray KitDesktopName()
{
    const QByteArray current = qgetenv("XDG_CURRENT_DESKTOP");
    if (!current.isEmpty()) return current.toUpper();
    if (!qEnvironmentVariableIsEmpty("KDE_FULL_SESSION")) return QByteArrayLiteral("KDE");
    if (!qEnvironmentVariableIsEmpty("GNOME_DESKTOP_SESSION_ID")) return QByteArrayLiteral("GNOME");
    QByteArray session = qgetenv("DESKTOP_SESSION");
    session = session.mid(session.lastIndexOf('/') + 1);
    if (session == "gnome") return QByteArrayLiteral("GNOME");
    if (session == "kde") return QByteArrayLiteral("KDE");
    return QByteArray();
}

}  // namespace

bool KitDesktopHasFileLauncher()
{
    // In a sandbox the portal is asked before any launcher.
    if (QFileInfo::exists(QStringLiteral("/.flatpak-info")) || qEnvironmentVariableIsSet("SNAP")) return true;
    QStringList launchers{QStringLiteral("xdg-open")};
    const QByteArray desktop = KitDesktopName();
    if (desktop == "KDE")
        launchers << QStringLiteral("kde-open5") << QStringLiteral("kfmclient");
    else if (desktop == "GNOME")
        launchers << QStringLiteral("gnome-open");
    launchers << QStringLiteral("google-chrome") << QStringLiteral("firefox") << QStringLiteral("mozilla")
              << QStringLiteral("opera");
    return std::any_of(launchers.begin(), launchers.end(),
                       [](const QString& name) { return !QStandardPaths::findExecutable(name).isEmpty(); });
}

QStringList KitPrinterNames() { return g_printers.Get().PrinterNames(); }
QString KitDefaultPrinterName() { return g_printers.Get().DefaultPrinterName(); }
std::vector<KitScreen> KitScreens() { return g_screens.Get().Screens(); }
