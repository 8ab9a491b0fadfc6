/*
 * Starts the application, connects its prompts, menus and quit command to the front end, and takes
 * it all down again in a fixed order. Start creates the framework before the raw engine and the
 * window, and undoes its steps if the engine fails. A quit command travels through the command
 * chain to RequestQuit, which only ends the event loop; the caller or the destructor then runs
 * Shutdown. m_running is true between a successful Start and Shutdown and keeps both quit paths
 * from acting outside that span.
 */
#include "ui/shell/ShellSession.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QMainWindow>

#include <cstdio>

#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "output/writer/BfDocumentWriterImpl.h"
#include "quenor/api/QnEngine.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitServices.h"

namespace {

// Falls back to the given English text when the string table yields nothing for the key, so a
// button or title is not left blank.
QString Text(const char* key, const char* fallback)
{
    const XpStringT<char> text = BfGetString(key);
    return text.IsEmpty() ? QString::fromUtf8(fallback) : QString::fromUtf8(text.GetBuffer());
}

KitMenuItem ApplicationMenu(const char* titleKey)
{
    return KitMenuItem::MakeSubmenu(
        titleKey, QStringLiteral("Tavrin"),
        {
            KitMenuItem::MakeCommand(0, "", "Menu/MainAbout"),
            KitMenuItem::MakeSeparator(),
            KitMenuItem::MakeCommand(0, "terminate", "Menu/MainQuit", {}, QKeySequence(Qt::CTRL | Qt::Key_Q)),
        });
}

}  // namespace

KitMenuModel ShellSession::BrowserMenus()
{
    return {
        ApplicationMenu("Menu/MainTop"),
        KitMenuItem::MakeSubmenu("MenuThumbnail/File/Menu", {}, {}),
    };
}

KitMenuModel ShellSession::EditMenus()
{
    // The edit-mode application menu keeps the program's name as its title.
    return {
        ApplicationMenu(""),
        KitMenuItem::MakeSubmenu("Menu/FileTop", {}, {KitMenuItem::MakeCommand(201, "", "Menu/FileOpen")}),
    };
}

// Turns the button bits of `promptType` into an alert and the pressed position back into a bit.
// With yes, no and cancel set, the buttons are Yes, No, Cancel, and position 1 returns bfPromptNo.
int32_t ShellSession::AlertDialog::ShowMessageDialog(const XpStringT<char>& message, int32_t promptType,
                                                     const XpStringT<char>&, const XpStringT<char>&)
{
    // By importance: the first offered is the default.
    static const struct {
        int32_t bit;
        const char* key;
        const char* fallback;
    } kButtons[] = {{bfPromptYes, "Strings/Yes", "Yes"},
                    {bfPromptOk, "Strings/Ok", "OK"},
                    {bfPromptYesToAll, "Strings/YesToAll", "Yes to All"},
                    {bfPromptNo, "Strings/No", "No"},
                    {bfPromptCancel, "Strings/Cancel", "Cancel"}};
    KitAlert alert;
    switch (promptType & bfPromptKindMask) {
    case bfPromptKindWarning: alert.kind = KitAlert::Warning; break;
    case bfPromptKindError: alert.kind = KitAlert::Critical; break;
    default: alert.kind = KitAlert::Information; break;
    }
    alert.message = QString::fromUtf8(message.GetBuffer());
    // Runs parallel to alert.buttons: both must grow together, since the pressed position indexes
    // this list.
    std::vector<int32_t> bits;
    for (const auto& button : kButtons) {
        if (!(promptType & button.bit)) continue;
        alert.buttons.push_back(Text(button.key, button.fallback));
        bits.push_back(button.bit);
    }
    // A prompt that names no known button still gets OK, so the user can answer it.
    if (bits.empty()) {
        alert.buttons.push_back(Text("Strings/Ok", "OK"));
        bits.push_back(bfPromptOk);
    }
    const int pressed = KitRunAlert(alert);
    // Closed without a button: the prompt's safe answer.
    if (pressed < 0 || pressed >= static_cast<int>(bits.size()))
        return BfNotificationWithPrompt::SafeReplyFor(promptType);
    return bits[static_cast<size_t>(pressed)];
}

// The chain asks for its targets through this function, which captures `this`; the session
// therefore must not be copied or moved.
ShellSession::ShellSession()
    : m_chain([this] { return std::vector<const KitCommandTarget*>{&m_applicationTarget}; })
{
    m_applicationTarget.On("terminate", [this](const KitCommand&) { RequestQuit(); });
}

ShellSession::~ShellSession()
{
    if (m_running) Shutdown();
}

void ShellSession::AnswerPrompt(const XpSharedPtr<BfNotification>& prompt)
{
    // Notifications that are not questions fail the cast and are left alone.
    if (auto* question = dynamic_cast<BfNotificationWithPrompt*>(prompt.get()))
        BfAnswerPrompt(question, &m_dialog);
}

bool ShellSession::Start()
{
    KitCheckMainThread("ShellSession::Start");
    BfCreateApplication(&m_parts);
    BfApplication* application = BfGetApplication();
    KitPlug::Handlers handlers;
    handlers.onPrompt = [this](const XpSharedPtr<BfNotification>& prompt) { AnswerPrompt(prompt); };
    m_applicationPlug = std::make_unique<KitPlug>(&m_anchor, std::move(handlers));
    // The plug and the message dialog are in place before the engine and configuration steps, so
    // that prompts raised there can reach the user.
    m_applicationPlug->Attach(application);
    application->SetMessageDialog(&m_dialog);

    BfInstallDocumentWriters();
    const vexo_quenor::error engine = vexo_quenor::QnInitialize();
    if (engine != vexo_quenor::kQnOk) {
        std::fprintf(stderr, "tavrin: the raw engine did not start (error %d)\n", static_cast<int>(engine));
        // Undoes the steps above in reverse. m_running is still false, so the destructor will not
        // run Shutdown on the destroyed framework.
        m_applicationPlug.reset();
        application->SetMessageDialog(nullptr);
        BfDestroyApplication();
        return false;
    }
    // A missing or unreadable file leaves the built-in settings.
    const XpStringT<char> configuration = BfGetConfigurationFilePath(false);
    if (!configuration.IsEmpty()) (void)application->LoadConfiguration(configuration);

    m_window = std::make_unique<QMainWindow>();
    m_window->setWindowTitle(Text("Strings/ApplicationName", "Tavrin"));
    m_window->setMinimumSize(1100, 600);
    m_window->resize(1100, 600);
    // Must exist before ChangeViewMode, which installs the first menus into it.
    m_menuBar = std::make_unique<KitMenuBar>(m_window.get(), &m_chain);
    m_running = true;
    ChangeViewMode(BfGetDefaultViewMode());
    m_window->show();
    return true;
}

void ShellSession::ChangeViewMode(int32_t mode)
{
    BfChangeViewMode(mode);
    m_menuBar->Install(mode == 3 ? EditMenus() : BrowserMenus());
}

void ShellSession::RequestQuit()
{
    // A repeated or late request is ignored, as the framework object may be gone by then.
    if (!m_running) return;
    BfGetApplication()->SetQuitting(true);
    QCoreApplication::exit(0);
}

void ShellSession::Shutdown()
{
    KitCheckMainThread("ShellSession::Shutdown");
    if (!m_running) return;
    // Cleared at once, so that a second call, such as the destructor's, returns early.
    m_running = false;
    BfApplication* application = BfGetApplication();
    application->SetQuitting(true);
    // From here on nothing reaches the user interface.
    application->SetTerminating(true);
    application->GetNotificationManager()->StopDelivery();
    // The plug's handler and the framework's dialog pointer both lead to m_dialog; they are cut
    // before the window goes.
    m_applicationPlug.reset();
    application->SetMessageDialog(nullptr);
    // The menu bar was built on the window, so it goes first.
    m_menuBar.reset();
    m_window.reset();

    const XpStringT<char> configuration = BfGetConfigurationFilePath(true);
    // Saved while the framework still exists. An empty path counts as a failure, and the message
    // then names "config.xml".
    const int32_t saved = configuration.IsEmpty() ? kBfErrorGeneric : application->SaveConfiguration(configuration);
    if (saved != 0) {
        KitAlert alert;
        alert.kind = KitAlert::Warning;
        alert.message = QString::fromUtf8(
            BfFormatMessage("Messages/ConfigurationNotSaved", configuration.IsEmpty() ? "config.xml"
                                                                                       : configuration.GetBuffer())
                .GetBuffer());
        // Shown directly through the kit, because the framework's own message dialog has already
        // been removed.
        KitRunAlert(alert);
    }
    // The controllers go first, then the engine, and last the framework that was created first.
    application->DeleteControllers();
    (void)vexo_quenor::QnTerminate();
    BfDestroyApplication();
}
