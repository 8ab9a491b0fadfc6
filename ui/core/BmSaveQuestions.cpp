#include "ui/core/BmSaveQuestions.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include "document/commands/BfCommandHistory.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmDocument.h"
#include "ui/core/BmDocumentController.h"
#include "ui/kit/KitServices.h"

namespace {

// The remembered answer of the question before a save replaces a JPEG or
// TIFF original.
constexpr const char* kReplaceOriginalSignature = "ReplaceOriginal";

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }
QString Text(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }

// An alert titled with the application's name, Yes and No; true on Yes.
bool AskYesNo(const XpStringT<char>& informative)
{
    KitAlert alert;
    alert.kind = KitAlert::Warning;
    alert.message = Text("Strings/ApplicationName");
    alert.informative = Text(informative);
    alert.buttons = {Text("Strings/Yes"), Text("Strings/No")};
    return KitRunAlert(alert) == 0;
}

// A plain save of a JPEG or TIFF picture writes the edit over the file it
// came from, for good: the user agrees to that first, or saves the picture
// under another name. Only Replace can be remembered.
BmSaveAnswer AskToReplaceOriginal(const XpStringT<char>& target)
{
    if (BfIsPromptAnswerRemembered(kReplaceOriginalSignature)) return BmSaveAnswer::Save;
    KitAlert alert;
    alert.kind = KitAlert::Warning;
    alert.message = Text("Warnings/DocumentWrite/ReplaceOriginal");
    alert.informative = Text(BfFormatMessage("Warnings/DocumentWrite/ReplaceOriginalDetail", XpGetFileName(target)));
    // From the right: Replace, Save As..., Cancel.
    alert.buttons = {Text("Strings/Replace"), Text("Menu/FileSaveAs"), Text("Strings/Cancel")};
    alert.checkText = Text("Messages/NotDisplayedAgain");
    bool ticked = false;
    switch (KitRunAlert(alert, &ticked)) {
    case 0:
        if (ticked) BfRememberPromptAnswer(kReplaceOriginalSignature, true);
        return BmSaveAnswer::Save;
    case 1: return BmSaveAnswer::SaveAs;
    default: return BmSaveAnswer::Cancel;  // Cancel, Escape or closed
    }
}

}  // namespace

bool BmHasEditsToSave(IBfDocSummary* summary)
{
    if (!summary) return false;
    // The history tells at once; the edited mark follows it once the
    // history's notice has come round, and stays with a picture closed with
    // its edits.
    if (summary->IsEdited()) return true;
    const BfCommandHistory* history = summary->GetCommandHistory();
    return history && history->IsModified();
}

BmSaveAnswer BmAskBeforeSavingOver(const XpStringT<char>& documentPath, int32_t documentType, bool diverted,
                                   XpStringT<char>* target)
{
    if (diverted) {
        XpStringT<char> question = BfGetString("Warnings/DocumentWrite/ConvertQMFtoQM2");
        question.Replace("KPX1.0", "KPX1.0/KPX2.0");
        if (!AskYesNo(question)) return BmSaveAnswer::Cancel;
        *target = XpJoinPath(XpGetDirectoryPath(documentPath), XpGetFileTitle(documentPath) + XpStringT<char>(".KPX"));
        if (XpFileExists(*target) && !AskYesNo(BfFormatMessage("Messages/Batch/OverWrite", XpGetFileName(*target))))
            return BmSaveAnswer::Cancel;
        return BmSaveAnswer::Save;
    }
    if ((documentType == kBfDocumentTypeJpeg || documentType == kBfDocumentTypeTiff) && XpFileExists(*target))
        return AskToReplaceOriginal(*target);
    return BmSaveAnswer::Save;
}

BmTabSaved BmSaveTabBeforeClosing(const XpSharedPtr<BfDocSummary>& summary, BfWriteBackWaitCallback progress)
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    if (!summary || !manager) return BmTabSaved::kKept;
    const XpStringT<char> path = summary->GetDocumentPath();
    XpStringT<char> target = path;
    switch (BmAskBeforeSavingOver(path, summary->GetDocumentType(), summary->MustAvoidWriteBack(), &target)) {
    case BmSaveAnswer::Save:
        // The user agreed as for a Save: the write-back asks nothing more.
        return manager->CloseSummary(summary, progress, true) == 0 ? BmTabSaved::kWrittenBack : BmTabSaved::kKept;
    case BmSaveAnswer::SaveAs: {
        BmApplication* application = BmApp();
        BmDocument* document = application ? application->DocumentController()->CurrentDoc() : nullptr;
        return document && document->SaveAsAndClose(path) ? BmTabSaved::kSavedAsAndClosed : BmTabSaved::kKept;
    }
    case BmSaveAnswer::Cancel: break;
    }
    return BmTabSaved::kKept;
}
