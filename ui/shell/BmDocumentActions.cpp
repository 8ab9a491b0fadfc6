/*
 * Carries out the commands of the edit window's document, from undo, parameter copying and
 * parameter files to rotation, zoom, display options and printing. The constructor binds action
 * names to handlers on a command target, and a handler fetches the framework document anew when
 * its command arrives, so it must cope with there being none. The work then goes to the document
 * controller or into a command object, and many handlers end in CheckCommandUI so that the menus
 * follow the new state. Parameters travel as a dictionary between document, clipboard and files;
 * pasting and loading meet in ApplyParameters. Outside the edit mode printing takes the thumbnail
 * browser's selection instead.
 */
#include "ui/shell/BmDocumentActions.h"

#include <QtCore/QMimeData>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include "browser/items/BcThumbnailItem.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/commands/BfCommandHistory.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfDevelopmentCommands.h"
#include "document/document/BfDocument.h"
#include "document/document/BfRotateCommands.h"
#include "document/image/BfImage.h"
#include "document/image/BfViewSettings.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpIniElement.h"
#include "platform/data/XpPasteboard.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "ui/edit/params/ParameterSettingsView.h"
#include "ui/edit/print/PrintCommands.h"
#include "ui/edit/print/PrintDialogController.h"
#include "ui/edit/settings/SettingsDialogController.h"
#include "ui/kit/KitServices.h"
#include "ui/kit/KitTags.h"
#include "ui/core/BmApplication.h"
#include "ui/shell/BmCommandRouting.h"
#include "ui/core/BmDocument.h"
#include "ui/core/BmDocumentController.h"
#include "ui/core/BmSendTo.h"
#include "ui/kit/KitPaths.h"

namespace {

// Used both for the copy and paste warnings and for the command that ApplyParameters runs, so a
// change made for one reaches the other.
constexpr int32_t kParameterPromptCode = 10023;
constexpr int32_t kSaveSettingsPromptCode = 10047;
constexpr int32_t kPrintPromptCode = 10004;
// Positive as an int32_t (33033), and SaveSettings compares the whole status with it.
constexpr int32_t kFileStatusDiskFull = static_cast<int32_t>(0x8109);
// The history menu opens this far left of the control that asked for it.
constexpr int kHistoryMenuOffset = 46;

// Paths keep their bytes, names that are no UTF-8 included.
XpStringT<char> Utf8(const QString& text) { return KitXpPath(text); }
QString FromXp(const XpStringT<char>& text) { return KitPathFromXp(text); }

// The desktop's clipboard behind the framework's general pasteboard. Types
// are clipboard formats of the same name.
class ClipboardPasteboard final : public XpPasteboard {
public:
    // The caller's order is the order of preference: the first listed type the clipboard has is
    // returned, and an empty string when it has none of them.
    XpStringT<char> AvailableType(const std::vector<XpStringT<char>>& types) override
    {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (data)
            for (const XpStringT<char>& type : types)
                if (data->hasFormat(QString::fromUtf8(type.GetBuffer()))) return type;
        return {};
    }

    bool GetData(const XpStringT<char>& type, XpMemoryFile* out) override
    {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data) return false;
        const QByteArray bytes = data->data(QString::fromUtf8(type.GetBuffer()));
        // Qt returns an empty array for a format that is not there, so a missing entry and an
        // empty one both fail. Leaving before Detach keeps what the caller's file held.
        if (bytes.isEmpty()) return false;
        (void)out->Detach();
        return out->Write(bytes.constData(), static_cast<uint64_t>(bytes.size()), nullptr) == 0;
    }

    // First half of a write: it fixes the one format SetData will accept and empties the
    // clipboard. If SetData then fails, the old content is already gone.
    void DeclareType(const XpStringT<char>& type) override
    {
        m_declared = QString::fromUtf8(type.GetBuffer());
        QGuiApplication::clipboard()->clear();
    }

    bool SetData(const XpStringT<char>& type, const void* bytes, uint64_t size) override
    {
        const QString format = QString::fromUtf8(type.GetBuffer());
        // Only the type declared last is taken. The size limit keeps the byte count within a
        // signed 32-bit length.
        if (format != m_declared || size > static_cast<uint64_t>(INT32_MAX)) return false;
        // The clipboard takes ownership of this object in setMimeData, so it is not deleted here.
        // The QByteArray copies the bytes, and the caller may free its buffer after the call.
        auto* data = new QMimeData();
        data->setData(format, QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(size)));
        QGuiApplication::clipboard()->setMimeData(data);
        return true;
    }

private:
    // Format named by the last DeclareType; it stays set after SetData, so a second SetData of the
    // same type replaces the first.
    QString m_declared;
};

// A warning about the document that nobody waits for.
void PostWarning(const XpSharedPtr<BfDocument>& document, int32_t code, const XpStringT<char>& message,
                 bool wait = false)
{
    // The document may be empty, as it is for the browser's print warnings.
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(document), code, {});
    warning->SetMessage(message);
    warning->SetPromptType(bfPromptOk);
    // Owns the warning from here on, and keeps it alive after posting so that its reply can still
    // be waited for.
    const XpSharedPtr<BfNotification> prompt(warning);
    BfPostNotification(prompt);
    if (wait) prompt->WaitForReply(-1);
}

// Null until the application has been created, so callers test the result before counting.
BfStatisticsManager* Statistics()
{
    return BfIsApplicationCreated() ? BfGetApplication()->GetStatisticsManager() : nullptr;
}

// The main image's parameters, copied under the document's read lock.
std::unique_ptr<BfDevelopmentParameters> CopyMainParameters(const XpSharedPtr<BfDocument>& document)
{
    BfImage* image = document ? document->GetImage(0) : nullptr;
    // Null stands for no document as well as for no main image; Copy and ApplyParameters turn it
    // into a warning, SaveSettingsTo into an error status.
    if (!image) return nullptr;
    // The lock is held just for the clone. Callers change or save their own copy afterwards
    // without holding up the document.
    document->LockRead();
    std::unique_ptr<BfDevelopmentParameters> copy = image->GetDevelopmentParameters().Clone();
    document->UnlockRead();
    return copy;
}

// The printing of the browser's selection.
void PrintFromBrowser()
{
    auto* browser = dynamic_cast<CBcThumbnailBrowser*>(BfGetThumbnailBrowser());
    if (!browser) return;
    const BcItemRefList selection = browser->GetSelectedItems();
    if (selection.empty()) return;
    // The strong reference keeps the item alive while warnings and the modal dialog are up.
    const XpSharedPtr<BcThumbnailItem> current = browser->GetCurrentItem().lock();
    // Several pictures go to the selection printing, which still requires a current item; a single
    // one gets its own file checks and the print dialog.
    if (selection.size() >= 2) {
        if (!current) {
            PostWarning({}, kPrintPromptCode, BfGetString("Warnings/Print/Unprepared"), true);
            return;
        }
        if (BfStatisticsManager* statistics = Statistics())
            statistics->CountViewIndexPrint(static_cast<int32_t>(selection.size()));
        BmPrintSelection(selection, false);
        return;
    }
    // One selected picture: the current one is printed.
    XpStringT<char> message;
    // The order matters: the later tests use the current item, and existence is tested before
    // readability so that a deleted file is reported as missing and not as inaccessible.
    if (!current) {
        message = BfGetString("Warnings/Print/Unprepared");
    } else if (!XpFileExists(current->GetPath())) {
        message = BfFormatMessage("Errors/File/5", current->GetDisplayName().GetBuffer());
    } else if (!XpIsReadableFile(current->GetPath())) {
        message = BfFormatMessage("Warnings/FileBrowser/CantOperateOnNotAccess", current->GetDisplayName().GetBuffer());
    } else if (current->IsUnreadable()) {
        message = BfGetString("Warnings/FileBrowser/BatchUnsupportedFile");
    }
    // An empty message means that none of the tests above objected.
    if (!message.IsEmpty()) {
        PostWarning({}, kPrintPromptCode, message, true);
        return;
    }
    std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
    if (!dialog) return;
    // Counted only once the dialog exists, so a print that could not start is not in the
    // statistics.
    if (BfStatisticsManager* statistics = Statistics()) statistics->CountViewPrint(1);
    dialog->setDocFileName(FromXp(current->GetPath()));
    dialog->doModal();
}

}  // namespace

// The object is static because the framework keeps a pointer to it. A pasteboard set earlier stays
// in place, which makes repeated calls harmless.
void BmInstallClipboardPasteboard()
{
    static ClipboardPasteboard clipboard;
    if (!XpGetGeneralPasteboard()) (void)XpSetGeneralPasteboard(&clipboard);
}

// With a single type asked for, AvailableType returns either that type or an empty string, so the
// comparison is the whole test. Without a pasteboard the answer is false.
bool BmPasteboardHasParameters()
{
    XpPasteboard* pasteboard = XpGetGeneralPasteboard();
    const XpStringT<char> type(kBmParametersPasteboardType);
    return pasteboard && pasteboard->AvailableType({type}) == type;
}

// Cuts the last four characters, a dot and a three-letter extension: "photo.tif" has 9, keeps 5
// and becomes "photo.xml". A name under 5 characters would leave nothing in front, so it gives
// "*.xml".
QString BmProposedParameterFileName(const QString& documentName)
{
    const QString title = documentName.size() < 5 ? QStringLiteral("*") : documentName.left(documentName.size() - 4);
    return title + QStringLiteral(".xml");
}

// Asks for a parameter file, starting in the settings folder. The path already holds that folder
// when the user cancels, so callers must go by the return value and not by the path.
bool BmSelectParameterFile(QString* path, bool save, const QString& proposedName)
{
    QString folder;
    (void)BmGetParameterSettingsFolder(&folder);
    *path = folder;
    KitFileRequest request;
    request.mode = save ? KitFileRequest::SaveFile : KitFileRequest::OpenFile;
    request.directory = folder;
    request.nameFilters = {QStringLiteral("XML (*.xml)")};
    // The proposed name counts only for saving; the "*" that the loading callers pass is never
    // looked at.
    if (save) request.fileName = BmProposedParameterFileName(proposedName);
    const QStringList chosen = KitRunFileDialog(request);
    if (chosen.isEmpty() || chosen.front().isEmpty()) return false;
    *path = chosen.front();
    return true;
}

// The handlers keep this object's pointer and reach the document through it on each command, so
// the document must outlive this object.
BmDocumentActions::BmDocumentActions(BmDocument* document) : m_document(document)
{
    BmInstallClipboardPasteboard();
    // Looked up when a command runs, not when it is bound, because the framework document can
    // change or be absent in between.
    const auto doc = [this] { return m_document->GetBfDocument(); };
    const auto controller = [] { return BfDocumentController::Get(); };

    m_target.On("receiveEditUndo", [this](const KitCommand&) { Undo(); });
    m_target.On("receiveEditRedo", [this](const KitCommand&) { Redo(); });
    m_target.On("receiveEditMultiUndo", [this](const KitCommand& c) { PopUpHistoryMenu(true, c.sender); });
    m_target.On("receiveEditMultiRedo", [this](const KitCommand& c) { PopUpHistoryMenu(false, c.sender); });
    m_target.On("receiveEditCopy", [this](const KitCommand&) { Copy(); });
    m_target.On("receiveEditPaste", [this](const KitCommand&) { Paste(); });
    m_target.On("receiveEditSaveSettings", [this](const KitCommand&) { SaveSettings(); });
    m_target.On("receiveEditLoadSettings", [this](const KitCommand&) { LoadSettings(); });
    m_target.On("receiveEditDisplaySettings", [this](const KitCommand&) { DisplaySettings(); });
    m_target.On("receiveEditRotateRight", [this](const KitCommand&) { Rotate(true); });
    m_target.On("receiveEditRotateLeft", [this](const KitCommand&) { Rotate(false); });
    // Builds a handler from a controller method, so the four zoom commands differ only in the
    // step. The user interface is checked even without a document, since zooming decides whether
    // the zoom items are enabled.
    const auto zoom = [this, doc, controller](int32_t (BfDocumentController::*step)(const XpSharedPtr<BfDocument>&)) {
        return [this, doc, controller, step](const KitCommand&) {
            if (const XpSharedPtr<BfDocument> shown = doc()) (void)(controller()->*step)(shown);
            CheckCommandUI();
        };
    };
    m_target.On("receiveViewZoomIn", zoom(&BfDocumentController::ZoomIn));
    m_target.On("receiveViewZoomOut", zoom(&BfDocumentController::ZoomOut));
    m_target.On("receiveViewZoomFit", zoom(&BfDocumentController::ZoomToFit));
    m_target.On("receiveViewZoom100", zoom(&BfDocumentController::ZoomActualPixels));
    m_target.On("receiveViewTwoPane", [doc, controller](const KitCommand&) {
        const XpSharedPtr<BfDocument> shown = doc();
        if (!shown) return;
        // One command switches both ways: ToggleTwoPane is called only from the single view, and
        // EndTwoPane leads back.
        if (shown->GetViewSettings()->IsTwoPane())
            (void)controller()->EndTwoPane(shown);
        else
            (void)controller()->ToggleTwoPane(shown);
    });
    m_target.On("receiveViewSyncBefore", [doc, controller](const KitCommand&) {
        if (const XpSharedPtr<BfDocument> shown = doc()) (void)controller()->SyncPanes(shown, true);
    });
    m_target.On("receiveViewSyncAfter", [doc, controller](const KitCommand&) {
        if (const XpSharedPtr<BfDocument> shown = doc()) (void)controller()->SyncPanes(shown, false);
    });
    // The bits 1, 2 and 4 here must match those of BmDocumentState::displayWarnings, from which
    // the rules work.
    m_target.On("receiveViewBlackOver", [this](const KitCommand&) { SetDisplayWarning(1); });
    m_target.On("receiveViewWhiteOver", [this](const KitCommand&) { SetDisplayWarning(2); });
    m_target.On("receiveViewOutOfBounds", [this](const KitCommand&) { SetDisplayWarning(4); });
    // The numbers bound below are those of BmDocumentState::displayColorSpace and must stay in
    // step with it.
    const auto colourSpace = [doc, controller](int32_t space) {
        return [doc, controller, space](const KitCommand&) {
            if (const XpSharedPtr<BfDocument> shown = doc()) controller()->SetDisplayColorSpace(shown, space);
        };
    };
    m_target.On("receiveViewColorSpacesRGB", colourSpace(1));
    m_target.On("receiveViewColorSpaceAdobeRGB", colourSpace(2));
    m_target.On("receiveViewColorSpaceWideGamutRGB", colourSpace(3));
    m_target.On("receiveUnselectArea", [doc, controller](const KitCommand&) {
        const XpSharedPtr<BfDocument> shown = doc();
        if (shown && shown->IsValid()) (void)controller()->UnselectArea(shown);
    });
    m_target.On("receiveToolSendToRegisteredApplication",
                [this](const KitCommand& c) { SendToRegisteredApplication(c.tag); });
    m_target.On("printDocument", [doc](const KitCommand&) {
        // View mode 3 is the edit mode; in the others the browser's selection is printed and the
        // document is not touched.
        if (BfGetViewMode() != 3) {
            PrintFromBrowser();
            return;
        }
        const XpSharedPtr<BfDocument> shown = doc();
        if (!shown || !shown->IsValid()) return;
        // Read before StopDevelopment, because afterwards it could no longer tell whether
        // development has to be started again.
        const bool developing = shown->IsDevelopmentRunning();
        (void)BfDocumentController::Get()->StopDevelopment(shown);
        // Printing to a PDF file is always offered, so a printer is never
        // missing here.
        if (std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow()) {
            if (BfStatisticsManager* statistics = Statistics()) statistics->CountEditPrint(1);
            dialog->_initialize(shown);
            dialog->doModal();
        }
        // Outside the dialog's block on purpose: development that was stopped resumes even if the
        // dialog was cancelled or could not be made.
        if (developing) shown->RequestDevelop();
    });

    m_target.SetValidator([this](const KitCommand& command, KitValidation& validation) {
        // Printing needs a picture in the edit mode; the browser modes print
        // their selection.
        if (command.action == "printDocument") {
            validation.enabled = BfGetViewMode() != 3 || static_cast<bool>(m_document->GetBfDocument());
            return;
        }
        // False means that the rules do not know the tag; the answer is then put back to its
        // defaults so that nothing half-written remains.
        if (!ValidateCommandUI(command.sender, command.tag, &validation.enabled, &validation.checked)) {
            validation = KitValidation{};
            return;
        }
        // Tags 301 and 302 are undo and redo, whose titles name the command they would act on.
        if (command.tag != 301 && command.tag != 302) return;
        // A sender that is not a menu action keeps its text; its enabled state is already set.
        auto* action = qobject_cast<QAction*>(command.sender);
        if (!action) return;
        BmDocumentController* documents = BmApp() ? BmApp()->DocumentController() : nullptr;
        if (!documents) return;
        const bool undo = command.tag == 301;
        // The plain title comes from the document controller and not from the action, whose text
        // an earlier validation has already extended. Reading it back would give "Undo - Exposure
        // - Exposure".
        const QString plain = undo ? documents->GetOriginalUndoName() : documents->GetOriginalRedoName();
        const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument();
        action->setText(BmUndoRedoTitle(plain, shown ? shown->GetCommandHistory() : nullptr, undo));
    });
}

BmDocumentActions::~BmDocumentActions() = default;

// Gathers the document's state afresh for each tag, so the answer is never older than the
// question. The sender plays no part.
bool BmDocumentActions::ValidateCommandUI(QObject*, int tag, bool* enabled, bool* checked)
{
    return BmValidateDocumentCommand(BmGatherDocumentState(m_document->GetBfDocument()), tag, enabled, checked);
}

void BmDocumentActions::CheckCommandUI()
{
    if (BmApplication* application = BmApp()) application->CheckCommandUI(nullptr);
}

void BmDocumentActions::Undo()
{
    if (const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument()) {
        // Set before the controller's call so that it is in force when the parameters change.
        shown->SetPaletteRefresh(true);
        (void)BfDocumentController::Get()->Undo(shown);
    }
    CheckCommandUI();
}

void BmDocumentActions::Redo()
{
    if (const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument()) {
        shown->SetPaletteRefresh(true);
        (void)BfDocumentController::Get()->Redo(shown);
    }
    CheckCommandUI();
}

// Builds one item per title, the top of the history first, or returns null when there is nothing
// to list.
std::unique_ptr<QMenu> BmDocumentActions::MakeHistoryMenu(bool undo)
{
    const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument();
    const std::vector<QString> titles = BmHistoryMenuTitles(shown ? shown->GetCommandHistory() : nullptr, undo);
    if (titles.empty()) return nullptr;
    auto menu = std::make_unique<QMenu>();
    for (size_t i = 0; i < titles.size(); ++i) {
        QAction* item = menu->addAction(titles[i]);
        // An item stands for all steps down to its own: the third has index 2 and count 3, and
        // choosing it undoes or redoes three commands.
        const int count = static_cast<int>(i) + 1;
        KitSetTag(item, count);
        // The menu is the connection's context, so the connections end with it. The lambda uses
        // this object, which must outlive the menu.
        QObject::connect(item, &QAction::triggered, menu.get(), [this, undo, count] {
            if (undo)
                ExecuteMultiUndo(count);
            else
                ExecuteMultiRedo(count);
        });
    }
    return menu;
}

void BmDocumentActions::PopUpHistoryMenu(bool undo, QObject* sender)
{
    const std::unique_ptr<QMenu> menu = MakeHistoryMenu(undo);
    if (!menu) return;
    // The cursor is the fallback for senders that are not widgets, such as menu actions. Under a
    // widget the menu opens at its lower edge, 46 points to the left.
    QPoint at = QCursor::pos();
    if (const auto* control = qobject_cast<QWidget*>(sender))
        at = control->mapToGlobal(QPoint(-kHistoryMenuOffset, control->height()));
    // Blocks until the menu closes, so the chosen item's handler runs while the menu still exists;
    // it is deleted on return.
    menu->exec(at);
}

void BmDocumentActions::ExecuteMultiUndo(int count)
{
    const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument();
    // A count of zero or less, or no document, ends the call before the palettes are marked for
    // refresh.
    if (count <= 0 || !shown) return;
    shown->SetPaletteRefresh(true);
    (void)BfDocumentController::Get()->MultiUndo(shown, count);
    CheckCommandUI();
}

void BmDocumentActions::ExecuteMultiRedo(int count)
{
    const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument();
    if (count <= 0 || !shown) return;
    shown->SetPaletteRefresh(true);
    (void)BfDocumentController::Get()->MultiRedo(shown, count);
    CheckCommandUI();
}

void BmDocumentActions::Copy()
{
    const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument();
    const std::unique_ptr<BfDevelopmentParameters> parameters = CopyMainParameters(shown);
    XpIniDict dictionary;
    // Stops at the first step that fails, and zero means success for both calls. A missing
    // document ends in the same warning, as it yields no parameters.
    const bool copied = parameters && parameters->Save(&dictionary) == 0 &&
                        dictionary.SaveToPasteboard(kBmParametersPasteboardType) == 0;
    if (!copied) PostWarning(shown, kParameterPromptCode, BfGetString("Warnings/Development/CantCopy"));
}

// Replaces the main image's parameters with the loaded ones through a development command. Loading
// a file also marks the palettes for refresh; pasting leaves that mark as it is.
void BmDocumentActions::ApplyParameters(BfDevelopmentParameters& loaded, bool refreshPalettes)
{
    const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument();
    // No copy without a document, so past the test below the document is known to exist.
    std::unique_ptr<BfDevelopmentParameters> copy = CopyMainParameters(shown);
    if (!copy) {
        PostWarning(shown, kParameterPromptCode, BfGetString("Warnings/Development/CantPaste"));
        return;
    }
    if (refreshPalettes) shown->SetPaletteRefresh(true);
    // Must be read before CopyFrom overwrites it. With style 2 in the picture and an unavailable 5
    // in the loaded set, the copy gets 5 and is then set back to 2, while the other loaded values
    // stay.
    const int32_t style = copy->GetColorMode();
    copy->CopyFrom(loaded);
    // A picture style the picture does not offer stays as it was.
    if (!shown->IsColorModeAvailable(copy->GetColorMode())) copy->SetColorMode(style);
    BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandDevelopment(shown, kParameterPromptCode, *copy)));
    CheckCommandUI();
}

void BmDocumentActions::Paste()
{
    const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument();
    // Whatever the clipboard holds is checked before it is used: it must be
    // a property list of a parameter set, and the loader brings every value
    // into its range.
    XpIniDict dictionary;
    BfDevelopmentParameters pasted;
    // The clipboard is read only if it offers the parameter type, and the parameters are loaded
    // only if it gave a dictionary. Any failure leaves the document unchanged and gives the same
    // warning.
    const bool loaded = shown && BmPasteboardHasParameters() &&
                        dictionary.LoadFromPasteboard(kBmParametersPasteboardType) == 0 &&
                        pasted.Load(&dictionary) == 0;
    if (!loaded) {
        PostWarning(shown, kParameterPromptCode, BfGetString("Warnings/Development/CantPaste"));
        return;
    }
    ApplyParameters(pasted, false);
}

// Returns zero on success and otherwise the status, leaving the message to SaveSettings; without a
// main image nothing is written.
int32_t BmDocumentActions::SaveSettingsTo(const QString& path)
{
    const std::unique_ptr<BfDevelopmentParameters> parameters = CopyMainParameters(m_document->GetBfDocument());
    if (!parameters) return kBfErrorGeneric;
    return BfSaveSerializableToFile(parameters.get(), KitPathBytes(path).constData());
}

void BmDocumentActions::SaveSettings()
{
    const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument();
    if (!shown) return;
    // Counted before the file dialog, so a cancelled save counts too.
    if (BfStatisticsManager* statistics = Statistics()) statistics->CountEditParameterSave();
    QString path;
    if (!BmSelectParameterFile(&path, true, FromXp(shown->GetFileName()))) return;
    const int32_t status = SaveSettingsTo(path);
    if (status == 0) return;
    const XpStringT<char> name = XpGetFileName(Utf8(path));
    // A full disk has its own message and every other failure shares the general one. Both show
    // only the file name, not the whole path.
    PostWarning(shown, kSaveSettingsPromptCode,
                BfFormatMessage(status == kFileStatusDiskFull ? "Errors/File/9" : "Errors/File/Other", name.GetBuffer()));
}

// True means that the file was read as parameters; ApplyParameters may still answer with a warning
// if there is no main image.
bool BmDocumentActions::LoadSettingsFrom(const QString& path)
{
    if (!m_document->GetBfDocument()) return false;
    XpIniDict dictionary;
    BfDevelopmentParameters loaded;
    // A file that is not a property list leaves the dictionary empty, and
    // the loader then shows its own warning.
    (void)dictionary.Load(KitPathBytes(path).constData());
    if (loaded.Load(&dictionary) != 0) return false;
    ApplyParameters(loaded, true);
    return true;
}

void BmDocumentActions::LoadSettings()
{
    if (!m_document->GetBfDocument()) return;
    if (BfStatisticsManager* statistics = Statistics()) statistics->CountEditParameterApply();
    QString path;
    if (BmSelectParameterFile(&path, false, QStringLiteral("*"))) (void)LoadSettingsFrom(path);
}

// Shows a parameter file without applying it, so it needs no document.
bool BmDocumentActions::DisplaySettingsFrom(const QString& path)
{
    XpIniDict dictionary;
    BfDevelopmentParameters shown;
    // As for loading: a file that is no property list leaves the dictionary
    // empty, and the loader then shows its own warning.
    (void)dictionary.Load(KitPathBytes(path).constData());
    if (shown.Load(&dictionary) != 0) return false;
    // Set after Load, so that the viewer shows the path chosen and not a name the file may have
    // brought.
    shown.SetName(XpNormalizeUserFolderPath(Utf8(path)));
    // Lives on the stack, hence the modal show: the window must be finished before this method
    // returns.
    ParameterSettingsDialog viewer;
    viewer.SetDataSet(shown);
    viewer.ShowWindowIfModal(true);
    return true;
}

void BmDocumentActions::DisplaySettings()
{
    QString path;
    if (BmSelectParameterFile(&path, false, QStringLiteral("*"))) (void)DisplaySettingsFrom(path);
}

void BmDocumentActions::Rotate(bool right)
{
    const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument();
    if (!shown) return;
    if (BfStatisticsManager* statistics = Statistics()) statistics->CountEditRotate();
    // Both arms are cast to the base command's pointer because the conditional needs one common
    // type.
    BfExecuteCommand(right ? XpSharedPtr<BfCommand>(new BfCommandRotateRight90(shown))
                           : XpSharedPtr<BfCommand>(new BfCommandRotateLeft90(shown)));
    CheckCommandUI();
}

// Flips one warning and leaves the others alone: the second argument carries the bits to switch
// on, the third those to switch off. With warnings 3, bit 2 is passed as (0, 2) and leaves 1; with
// warnings 1 it is passed as (2, 0) and gives 3.
void BmDocumentActions::SetDisplayWarning(int32_t bit)
{
    const XpSharedPtr<BfDocument> shown = m_document->GetBfDocument();
    if (!shown) return;
    const bool set = (shown->GetViewSettings()->GetDisplayWarnings() & bit) != 0;
    BfDocumentController::Get()->SetDisplayWarnings(shown, set ? 0 : bit, set ? bit : 0);
}

// The menu item's tag selects the application. The document is handed on as it is, even when there
// is none.
void BmDocumentActions::SendToRegisteredApplication(int tag)
{
    BmSendToRegisteredApplication(m_document->GetBfDocument(), tag);
}
