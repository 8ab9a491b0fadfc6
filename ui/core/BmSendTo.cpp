/*
 * Builds the send-to submenu from the registered applications and carries out its command. An
 * item's tag is the link between the two: the first tag plus the application's place in the
 * configuration, turned back into that place when the command runs. Sending stops a running
 * development, checks the program, exports the picture behind a modal progress dialog and then
 * starts the program with the exported file.
 */
#include "ui/core/BmSendTo.h"

#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include "document/controller/BfDocumentController.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"
#include "ui/core/ProgressDialogController.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitTags.h"

namespace {

constexpr int32_t kSendToPromptCode = 10003;
constexpr const char* kSendToAction = "receiveToolSendToRegisteredApplication";

QString FromXp(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }

void PostWarning(const XpStringT<char>& message)
{
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), kSendToPromptCode, {});
    warning->SetMessage(message);
    warning->SetPromptType(bfPromptOk);
    BfPostNotification(XpSharedPtr<BfNotification>(warning));
}

// Writes the picture for the application under the progress dialog; the
// written file's path, empty when nothing was written to the end.
bool WriteForApplication(const XpSharedPtr<BfDocument>& document, const BfExportParameters& entry,
                         XpStringT<char>* output)
{
    std::unique_ptr<ProgressDialogController> progress = ProgressDialogController::CreateWindow();
    if (!progress) return false;
    progress->Initialize();
    progress->SetCommandType(bfNotificationDocumentWrite);
    progress->SetDocument(document);
    progress->SetLoopCount(1);
    const BfViewProgress::ProgressPattern pattern{bfNotificationDocumentWrite, bfNotificationOperationFinishedFile,
                                                  1.0};
    progress->SetProgressPattern(&pattern, 1);
    // A failure here returns before the modal dialog is run. *output may already name a file by
    // then, as it may after an abort, so the caller looks at it even when this function returns
    // false.
    if (BfDocumentController::Get()->SendToRegisteredApplication(document, entry, *output) != 0) return false;
    progress->StartProgress();
    (void)KitRunModal(progress->Window());
    return !progress->IsAborted();
}

}  // namespace

std::vector<KitMenuItem> BmSendToMenuItems(const QString& keptTitle)
{
    const BfConfiguration* configuration = BfIsApplicationCreated() ? BfGetConfiguration() : nullptr;
    const int32_t count = configuration ? configuration->GetRegisteredApplicationCount() : 0;
    std::vector<KitMenuItem> items;
    if (count <= 0) {
        // This item has the first tag but no action, so the submenu is never empty and
        // BmUpdateSendToMenu can find and replace it later.
        items.push_back(KitMenuItem::MakeCommand(kBmFirstSendToTag, "", "", keptTitle));
        return items;
    }
    // The tags run out at 608, so with seven registered applications only the first five get an
    // item, 604 to 608.
    for (int32_t j = 0; j < count && kBmFirstSendToTag + j <= kBmLastSendToTag; ++j) {
        const BfExportParameters entry = configuration->GetRegisteredApplication(j);
        const QString title = FromXp(BfFormatMessage("Strings/SendTo", entry.GetName().GetBuffer()));
        items.push_back(KitMenuItem::MakeCommand(kBmFirstSendToTag + j, kSendToAction, "", title));
    }
    return items;
}

void BmUpdateSendToMenu(QMenu* menu, QString* keptTitle, const KitCommandChain* chain)
{
    if (!menu) return;
    // The title has to be read before the loop below deletes the item that carries it. Once kept
    // it is not read again, since item 604 may by then show an application's name.
    if (keptTitle->isEmpty())
        if (QAction* first = KitFindActionByTag(menu->actions(), kBmFirstSendToTag)) *keptTitle = first->text();
    // The tags are looked up again after each removal, so several items with the same tag all go.
    // removeAction only takes an item off the menu; the delete frees it.
    for (int tag = kBmFirstSendToTag; tag <= kBmLastSendToTag; ++tag)
        while (QAction* item = KitFindActionByTag(menu->actions(), tag)) {
            menu->removeAction(item);
            delete item;
        }
    // The menu's validation on opening is connected anew with its items.
    QObject::disconnect(menu, &QMenu::aboutToShow, nullptr, nullptr);
    KitFillMenu(menu, BmSendToMenuItems(*keptTitle), chain);
}

void BmSendToRegisteredApplication(const XpSharedPtr<BfDocument>& document, int tag)
{
    BfDocumentController* controller = BfDocumentController::Get();
    // Asked before the stop below, which would change the answer; the last line of the function
    // uses it.
    const bool developing = document && document->IsDevelopmentRunning();
    if (document) (void)controller->StopDevelopment(document);
    BfConfiguration* configuration = BfIsApplicationCreated() ? BfGetConfiguration() : nullptr;
    // Tag 606 means the application at index 2. The list may have become shorter since the menu
    // was filled, so the index is checked against the present count.
    const int32_t index = tag - kBmFirstSendToTag;
    if (!document || !configuration || index < 0 || index >= configuration->GetRegisteredApplicationCount()) return;
    const BfExportParameters entry = configuration->GetRegisteredApplication(index);
    if (BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager())
        statistics->CountEditSendToProgram(entry.GetName());

    // A registered application is an executable file; it is started as it
    // is, never through a shell.
    const QString program = FromXp(entry.GetPath());
    if (!XpIsRegularFile(entry.GetPath().GetBuffer()) || !QFileInfo(program).isExecutable()) {
        PostWarning(BfGetString("Warnings/RegisteredApplication/CantFindApplication"));
        return;
    }

    XpStringT<char> output;
    bool sent = WriteForApplication(document, entry, &output);
    // The path is passed as one element of an argument list, so spaces in it need no quoting. A
    // detached program goes on running when this one ends.
    if (sent && !QProcess::startDetached(program, {FromXp(output)})) {
        PostWarning(BfGetString("Warnings/RegisteredApplication/CantLaunchApplication"));
        sent = false;
    }
    // Reached with a file left over from a failed or aborted export, or from a program that did
    // not start. An empty output means that no file was named.
    if (!sent && !output.IsEmpty() && XpFileExists(output)) (void)XpDeleteFile(output, true);
    if (developing) document->RequestDevelop();
}
