/*
 * Stands in for the desktop services: each request is recorded first and then answered from what
 * the test scripted. Constructing KitFakeServices points the kit's five global services at its own
 * members; the destructor sets them to null and does not bring back what was installed before.
 */
#include "ui/kit/KitFakeServices.h"

int KitFakeAlerts::Run(const KitAlert& alert)
{
    bool checked = false;
    return Run(alert, &checked);
}

int KitFakeAlerts::Run(const KitAlert& alert, bool* checked)
{
    shown.push_back(alert);
    // Runs before the script is read, so the callback can still queue the answer to this very
    // alert.
    if (whileShown) whileShown(alert);
    *checked = false;
    // An unscripted alert gives -1 with the box unticked, and uses up no tick.
    if (script.empty()) return -1;
    const int button = script.front();
    script.pop_front();
    if (!ticks.empty()) {
        *checked = ticks.front() && !alert.checkText.isEmpty();
        ticks.pop_front();
    }
    return button;
}

QStringList KitFakeFileDialogs::Run(const KitFileRequest& request)
{
    requests.push_back(request);
    if (whileShown) whileShown(request);
    if (script.empty()) return {};
    QStringList paths = std::move(script.front());
    script.pop_front();
    // The path answered stands for one the user chose and agreed to: the
    // save writes the name it settles to, as the real dialog returns it.
    if (request.mode == KitFileRequest::SaveFile && request.savedName && !paths.isEmpty())
        paths.front() = request.savedName(paths.front());
    return paths;
}

bool KitFakeDesktop::OpenUrl(const QUrl& url)
{
    urls.push_back(url);
    return succeeds;
}

bool KitFakeDesktop::OpenFile(const QString& path)
{
    files.push_back(path);
    return succeeds;
}

KitFakeServices::KitFakeServices()
{
    KitSetAlerts(&alerts);
    KitSetFileDialogs(&files);
    KitSetDesktop(&desktop);
    KitSetPrinters(&printers);
    KitSetScreens(&screens);
}

KitFakeServices::~KitFakeServices()
{
    KitSetAlerts(nullptr);
    KitSetFileDialogs(nullptr);
    KitSetDesktop(nullptr);
    KitSetPrinters(nullptr);
    KitSetScreens(nullptr);
}
