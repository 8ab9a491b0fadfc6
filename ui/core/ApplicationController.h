#pragma once
// The application's delegate. It creates the framework's application object
// and plugs itself into it, starts the raw engine, loads the settings,
// offers a newly installed image editor as a send-to application on the
// first start, answers the framework's prompts on the main thread (without
// asking when the user ticked "do not show again" before), closes documents
// with the right questions and carries out the final tear-down. Main thread,
// except where noted.

#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

#include "framework/notify/BfNotification.h"
#include "ui/kit/KitMenu.h"
#include "ui/kit/KitPlug.h"
#include "ui/core/BmCommandValidator.h"
#include "ui/core/BmMessageDialog.h"

class BcImageSaveSettings;
class BfViewDevelopment;
class BmApplication;
class BmDocumentController;
class BmViewDeveloper;
class ShellParts;

class ApplicationController : public IBmCommandValidator {
public:
    ApplicationController(BmApplication* application, BmDocumentController* documentController);
    ~ApplicationController() override;
    ApplicationController(const ApplicationController&) = delete;
    ApplicationController& operator=(const ApplicationController&) = delete;

    // --- start-up
    // The framework's application object (with the parts), the plug, one
    // launch counted, the raw engine, the development peer and the
    // apply-settings worker. False when the raw engine does not start: the
    // framework is then destroyed again.
    bool AwakeFromNib(ShellParts* parts);
    // "config.xml" (a missing or unreadable file keeps the built-in
    // settings), the first-start image-editor search, then the delegate and
    // the document controller as command validators.
    void ApplicationWillFinishLaunching();
    // Once per installation: when the image editor (GIMP) is on the PATH, asks
    // whether to register it as a send-to application. Remembered as done
    // whatever the answer.
    void CheckPhotoshop();

    // --- notifications and prompts
    // On the delivery threads: whether the delegate takes a notification the
    // application object forwards (prompts, and the internal ones it reacts to).
    static bool TakesNotification(const BfNotification& notification);
    // Main thread: the reaction to a taken internal notification.
    void PostNotification(const XpSharedPtr<BfNotification>& notification);
    // Main thread: answers a prompt, at once when its signature's answer is
    // remembered, else through the message dialog.
    void ProcessWaitableNotify(const XpSharedPtr<BfNotification>& notification);
    // A new identifier in text form.
    static QString GenerateGuid();

    // --- closing documents
    // Closes the other documents, then the current one.
    void ReceiveCloseAllDocuments();
    // Closes the current document, asking about unsaved edits.
    void ReceiveClose();
    // Closes the current document: asks with Cancel, Yes and No (and Yes to
    // all when several are being closed) unless `answer` is already Yes to
    // all; Yes saves and closes only when the save succeeded.
    void ReceiveCloseImpl(bool severalDocuments, int32_t answer);

    // --- the final tear-down
    void ApplicationWillTerminate();

    bool ValidateCommandUI(QObject* sender, int tag, bool* enabled, bool* checked) override;
    // Rebuilds the send-to submenu of the menu bar shown from the registered
    // applications.
    void UpdateMenuBar();
    // After the menu bar was swapped: its send-to and filter submenus.
    void MenuBarInstalled();
    // The apply-settings worker made at launch (null before and after).
    BcImageSaveSettings* ImageSave() const { return m_pImageSave; }

    BmDocumentController* documentController() const { return m_documentController; }
    BfViewDevelopment* viewDevelopment() const;
    // The development peer made at launch (null before and after).
    BmViewDeveloper* viewDeveloper() const { return m_viewDeveloper.get(); }
    const KitCommandTarget& Target() const { return m_target; }

private:
    BmApplication* const m_application;
    BmDocumentController* const m_documentController;
    ShellParts* m_parts = nullptr;
    // The first send-to item's title as the menu gives it (kept by the
    // send-to menu's rebuild).
    QString m_originalRegisteredApplicationName;
    std::unique_ptr<BmViewDeveloper> m_viewDeveloper;
    BcImageSaveSettings* m_pImageSave = nullptr;
    BmMessageDialog m_messageDialog;
    QObject m_anchor;  // owner of the application plug
    std::unique_ptr<KitPlug> m_applicationPlug;
    KitCommandTarget m_target;
};
