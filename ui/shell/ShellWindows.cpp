// The windows above the spine as the application object reaches them: the
// main window with the edit window's document, the notice window, and the
// delegate's commands that open the batch, print and settings dialogs and
// run the browser's commands. Registered with the spine when the program
// starts.

#include <QtWidgets/QMainWindow>

#include <memory>

#include "framework/app/BfApplication.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/core/ApplicationController.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmBrowserContainer.h"
#include "ui/core/BmDocumentController.h"
#include "ui/core/BmWindows.h"
#include "ui/edit/dialogs/BatchDialogController.h"
#include "ui/edit/print/PrintCommands.h"
#include "ui/kit/KitMenu.h"
#include "ui/notices/AnnounceController.h"
#include "ui/shell/BmCommandRouting.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/shell/BmWindowController.h"

namespace {

class ShellWindows final : public IBmWindows {
public:
    // The main window builds the browser's windows by name.
    ShellWindows() { BrowserRegisterWindowBuilders(); }

    QMainWindow* OpenMainWindow(BmDocumentController* documents) override
    {
        m_document = std::make_unique<BmEditDocument>();
        documents->AddDocument(m_document.get());
        m_document->MakeWindowControllers();
        BmWindowController* controller = m_document->GetWindowController();
        return controller ? controller->Window() : nullptr;
    }

    void MainWindowWillClose() override
    {
        if (BmWindowController* controller = WindowController()) controller->WindowWillClose();
    }

    void CloseMainWindow(BmDocumentController* documents) override
    {
        documents->RemoveDocument(m_document.get());
        m_document.reset();
    }

    bool HasMainWindow() const override { return static_cast<bool>(m_document); }

    BmWindowController* WindowController() const override
    {
        return m_document ? m_document->GetWindowController() : nullptr;
    }

    const KitCommandTarget* WindowTarget() const override
    {
        const BmWindowController* controller = WindowController();
        return controller ? &controller->Target() : nullptr;
    }

    const KitCommandTarget* DocumentTarget() const override { return m_document ? &m_document->Target() : nullptr; }

    void ChangeViewMode(int32_t mode, bool open) override
    {
        if (BmWindowController* controller = WindowController()) controller->ChangeViewMode(mode, open);
    }

    void BackToBrowser() override
    {
        if (BmWindowController* controller = WindowController()) controller->BackToViewmodeFromEdit();
    }

    IBmBrowserContainer* BrowserContainer() const override
    {
        const BmWindowController* controller = WindowController();
        return controller ? dynamic_cast<IBmBrowserContainer*>(controller->GetLightboxView()) : nullptr;
    }

    void OpenNotices(QMainWindow* window) override { m_notices = std::make_unique<AnnounceController>(window); }

    void CloseNotices() override { m_notices.reset(); }

    AnnounceController* Notices() const override { return m_notices.get(); }

    const KitCommandTarget* NoticesTarget() const override { return m_notices ? &m_notices->Target() : nullptr; }

    void InstallDelegateCommands(KitCommandTarget* target, ApplicationController* delegate) override
    {
        // The batch dialog on the browser's selection, outside the edit mode.
        target->On("receiveFileExport", [](const KitCommand&) {
            if (BfGetViewMode() == 3) return;
            BmApplication* application = BmApp();
            BatchDialogRun(application ? application->Parts().ThumbnailBrowser() : nullptr);
        });
        target->On("receiveIndexPrint", [](const KitCommand&) { BmRunPrintCommand(true); });
        target->On("receiveApplicationSettings", [delegate](const KitCommand&) {
            if (BmRunApplicationSettings() != 0 && BfGetViewMode() == 3) delegate->UpdateMenuBar();
        });
        BmInstallDelegateActions(target, delegate);
        target->SetValidator([](const KitCommand& command, KitValidation& validation) {
            BmValidateDelegateMenuItem(command.tag, &validation);
        });
    }

    bool ValidateDelegateCommand(int tag, bool* enabled, bool* checked) override
    {
        return BmValidateDelegateCommand(BmGatherDelegateState(), tag, enabled, checked);
    }

    void BrowserNotified(int32_t code) override { BmBrowserNotified(code); }

private:
    std::unique_ptr<BmEditDocument> m_document;
    // The notice window, its service and the questionnaire prompt.
    std::unique_ptr<AnnounceController> m_notices;
};

std::unique_ptr<IBmWindows> MakeShellWindows() { return std::make_unique<ShellWindows>(); }

const bool g_registered = (BmRegisterWindows(MakeShellWindows), true);

}  // namespace

// What every program linking the shell asks the linker for, so that this
// file, and with it the registration above, is linked in (see ui/CMakeLists.txt).
extern "C" const bool tavrin_ui_shell_windows = g_registered;
