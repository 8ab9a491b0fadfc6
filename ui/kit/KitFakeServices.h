#pragma once
// Recording fakes of the desktop services, for tests. KitFakeServices
// installs all five for its lifetime. Answers are scripted in advance; what
// was asked is recorded.

#include <deque>
#include <functional>
#include <vector>

#include "ui/kit/KitServices.h"

class KitFakeAlerts : public IKitAlerts {
public:
    // Queues the index of the button the next alert is answered with, and
    // whether its check box (when it has one) is ticked.
    void Answer(int button, bool tick = false)
    {
        script.push_back(button);
        ticks.push_back(tick);
    }
    int Run(const KitAlert& alert) override;
    int Run(const KitAlert& alert, bool* checked) override;
    // The window is never shown: answered like any other alert.
    int RunWindow(const KitAlert& alert, QWidget*, bool* checked) override { return Run(alert, checked); }

    std::deque<int> script;
    std::deque<bool> ticks;
    std::vector<KitAlert> shown;
    // Called while an alert is "up", before it is answered.
    std::function<void(const KitAlert&)> whileShown;
};

class KitFakeFileDialogs : public IKitFileDialogs {
public:
    // Queues the paths the next dialog returns (empty: cancelled).
    void Answer(QStringList paths) { script.push_back(std::move(paths)); }
    QStringList Run(const KitFileRequest& request) override;

    std::deque<QStringList> script;
    std::vector<KitFileRequest> requests;
    // Called while a dialog is "up" (its accessory can be used), before it
    // is answered.
    std::function<void(const KitFileRequest&)> whileShown;
};

class KitFakeDesktop : public IKitDesktop {
public:
    bool OpenUrl(const QUrl& url) override;
    bool OpenFile(const QString& path) override;

    std::vector<QUrl> urls;
    QStringList files;
    bool succeeds = true;
};

class KitFakePrinters : public IKitPrinters {
public:
    QStringList PrinterNames() override { return names; }
    QString DefaultPrinterName() override { return defaultName; }

    QStringList names;
    QString defaultName;
};

class KitFakeScreens : public IKitScreens {
public:
    std::vector<KitScreen> Screens() override { return screens; }

    std::vector<KitScreen> screens{KitScreen{QStringLiteral("fake"), QRect(0, 0, 1920, 1080),
                                             QRect(0, 0, 1920, 1050), 1.0}};
};

class KitFakeServices {
public:
    KitFakeServices();
    ~KitFakeServices();
    KitFakeServices(const KitFakeServices&) = delete;
    KitFakeServices& operator=(const KitFakeServices&) = delete;

    KitFakeAlerts alerts;
    KitFakeFileDialogs files;
    KitFakeDesktop desktop;
    KitFakePrinters printers;
    KitFakeScreens screens;
};
