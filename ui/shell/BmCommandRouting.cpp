/*
 * Decides which menu and toolbar commands are enabled and checked, and carries out those of the
 * browser side. Validation has two steps: a gather function reads the live objects into a plain
 * state, and a rule function answers for a tag from that state alone. The actions are lambdas
 * registered by name on a command target, and they look up the browser, lightbox and filter bar
 * afresh at each call. Tags are the shared key: the rules, the menu builders and the actions each
 * compute indices from the same numbers, so a renumbered tag must change in all of them. The
 * remaining functions build undo titles, route keys before the menus and compose the privacy
 * page's address.
 */
#include "ui/shell/BmCommandRouting.h"

#include <QtGui/QAction>
#include <QtGui/QCursor>
#include <QtCore/QLocale>
#include <QtCore/QUrl>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include <algorithm>
#include <cstdio>

#include "browser/folder/BcFolderViewController.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/lightbox/BcLbDocument.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/loaders/CBcThumbnailPropertyLoader.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/commands/BfCommandHistory.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfDocSummary.h"
#include "document/document/BfDocument.h"
#include "document/image/BfViewSettings.h"
#include "document/info/BfImageInformation.h"
#include "document/manager/BfDocumentManager.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/settings/BfAccessKeyManager.h"
#include "framework/strings/BfMessages.h"
#include "output/batch/BcImageSaveSettings.h"
#include "output/xmp/BfViewXmp.h"
#include "platform/data/XpIniElement.h"
#include "platform/data/XpPasteboard.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "services/notices/BfServiceSettings.h"
#include "ui/core/ProgressDialogController.h"
#include "ui/edit/trimming/TrimmingAndInclinationView.h"
#include "ui/browser/FilterBarView.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/kit/KitMenu.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitServices.h"
#include "ui/kit/KitTags.h"
#include "ui/core/ApplicationController.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmDocument.h"
#include "ui/core/BmMenus.h"
#include "ui/core/BmSaveQuestions.h"
#include "ui/core/BmSendTo.h"
#include "ui/core/BmDocumentController.h"
#include "ui/shell/BmWindowController.h"
#include "ui/shell/BmDocumentActions.h"
#include "ui/shell/BmHelpWindow.h"
#include "ui/shell/BmViewModes.h"
#include "ui/core/CommonUtility.h"

namespace {

// Folder pane, filters and sort order: the full thumbnails, or the preview
// while its thumbnails show.
bool PaneRule(const BmDelegateState& s)
{
    return s.viewMode == 1 || (s.viewMode == 2 && !s.hideThumbnails);
}

// The preview's own panels: only while it shows a picture.
bool LightboxRule(const BmDelegateState& s) { return s.viewMode == 2 && s.lightboxActive; }

}  // namespace

// Answers for one tag from the gathered state. True means the tag is settled here, false that the
// caller should ask further. The outputs are written only where a rule decides them, so the caller
// must set both to sensible values first: tag 201 leaves both alone, and tag 401 sets only the
// check mark.
bool BmValidateDelegateCommand(const BmDelegateState& s, int tag, bool* enabled, bool* checked)
{
    // Nothing may start while a modal window waits for the user.
    if (s.modalUp) {
        *enabled = false;
        // While a modal window is up, this claims even tags unknown to the switch, so that a
        // caller who stops at true asks no one else. The check mark keeps the caller's value.
        return true;
    }
    const bool items = s.itemCount > 0;
    switch (tag) {
    // These tags are claimed without a change, so the values the caller brought in stand.
    case 201:
    case 8000:
    case 9043:
    case 90433001:
        return true;
    case 204: *enabled = s.documentHeld && s.documentValid; return true;
    case 205: *enabled = s.summaryCount > 0; return true;
    case 208:
    case 9022: *enabled = s.browser && items && s.selectionHasRaw; return true;
    case 209: *enabled = s.browser && items; return true;
    case 210:
    case 211: *enabled = s.summaryCount > 1; return true;
    case 401:
    case 9031: *checked = s.toolbarVisible; return true;
    // The tool number is the tag less 601, the same numbers that the receiveTool actions pass to
    // SetTool: tool 2 checks tag 603.
    case 601:
    case 602:
    case 603: *checked = s.tool == tag - 601; return true;
    case 702:
        *enabled = s.documentHeld;
        *checked = s.navigationStatus;
        return true;
    // In view mode 3 the manager's current document counts; in the other modes exactly one picture
    // must be selected, as two or none leave the command disabled.
    case 704:
        *enabled = s.viewMode == 3 ? s.managerHasCurrent : s.selectedCount == 1;
        *checked = s.informationStatus;
        return true;
    case 716:
        *enabled = true;
        *checked = s.hiddenPalettesStatus;
        return true;
    case 1910:
    case 1911:
    case 1912:
        *enabled = true;
        *checked = s.windowType == tag - 1910;
        return true;
    case 1913: *enabled = true; return true;
    case 9011:
    case 9012:
    case 9025:
    case 9041:
    case 9042: *enabled = items; return true;
    case 9021: *enabled = items || s.tabCount > 0; return true;
    // Rotation is held back while the browser still rotates or the lightbox has a rotation pending
    // or is developing, so that a second turn does not start on top of unfinished work.
    case 9023:
    case 9024:
        *enabled = items && !s.rotating && !s.lightboxRotationPending && !s.lightboxDeveloping;
        return true;
    case 9032:
    case 9033:
        *enabled = true;
        *checked = s.viewMode == (tag == 9032 ? 1 : 2);
        return true;
    case 9034:
    case 9035:
    case 9036:
    case 9037: *enabled = s.viewMode == 2 && s.currentItem; return true;
    case 9039:
        *enabled = s.viewMode == 2;
        *checked = s.showNavigator;
        return true;
    case 90311:
        *enabled = LightboxRule(s);
        *checked = s.showParameters;
        return true;
    case 90312:
        *enabled = true;
        *checked = !s.hideFolderPane;
        return true;
    case 90313:
        *enabled = s.viewMode == 2;
        *checked = !s.hideThumbnails;
        return true;
    case 90314:
        *enabled = PaneRule(s);
        *checked = s.rawOnly;
        return true;
    case 90317:
        *enabled = LightboxRule(s);
        *checked = s.showHistogram;
        return true;
    case 90381:
    case 90382:
    case 90383:
    case 90384:
        *enabled = LightboxRule(s);
        *checked = s.gridMode == tag - 90381;
        return true;
    // The tag less 90411 is the rating, 0 to 5: a current picture rated 3 checks tag 90414. The
    // command is enabled by any items at all, but without a current picture nothing is checked.
    case 90411:
    case 90412:
    case 90413:
    case 90414:
    case 90415:
    case 90416:
        *enabled = items;
        *checked = s.currentItem && s.currentRating == tag - 90411;
        return true;
    // "No label" is checked when the lowest four label bits are all clear; higher bits are
    // ignored.
    case 90421:
        *enabled = items;
        *checked = s.currentItem && (s.currentLabel & 0xF) == 0;
        return true;
    // The bits run against the tags: 90422 tests bit value 8, 90423 tests 4, 90424 tests 2 and
    // 90425 tests 1. Label bits of 4 therefore check 90423. Several entries can be checked at once
    // when more than one bit is set.
    case 90422:
    case 90423:
    case 90424:
    case 90425:
        *enabled = items;
        *checked = s.currentItem && (s.currentLabel & (8 >> (tag - 90422))) != 0;
        return true;
    // Unlike the other filters, these stay enabled outside the thumbnail views as long as there
    // are items.
    case 90434:
    case 90435:
    case 90436:
    case 90437:
        *enabled = PaneRule(s) || items;
        *checked = s.labelFilter[tag - 90434];
        return true;
    case 90440:
    case 90441:
    case 90442:
    case 90443:
    case 90444:
    case 90447:
        *enabled = PaneRule(s);
        *checked = s.sortKey == BmSortKeyForTag(tag);
        return true;
    // With sort key 0 a direction has no meaning here: both entries are disabled and neither is
    // checked. Otherwise exactly one of the two is checked.
    case 90445:
    case 90446:
        *enabled = PaneRule(s) && s.sortKey != 0;
        *checked = s.sortKey != 0 && s.sortAscending == (tag == 90445);
        return true;
    default: break;
    }
    if (tag >= 904310 && tag <= 904319) {
        // The rating filters show their state, yet leave the answer to
        // whoever comes next.
        *enabled = PaneRule(s);
        // Positions from 2 on are lowered by two before they are compared: position 7 gives 5 and
        // checks tag 904315. Positions 0 and 1 are used as they are.
        const int32_t index = s.indexFilterRate >= 2 ? s.indexFilterRate - 2 : s.indexFilterRate;
        *checked = index == tag - 904310;
        return false;
    }
    return false;
}

// The same contract as BmValidateDelegateCommand, but for commands of one document. A state
// gathered without a document has `valid` false, which disables each command whose rule tests it.
bool BmValidateDocumentCommand(const BmDocumentState& s, int tag, bool* enabled, bool* checked)
{
    // Several rules below need a document of type 1, the kind treated as raw here.
    const bool raw = s.valid && s.type == 1;
    if (tag >= 1 && tag <= 99) return true;
    switch (tag) {
    case 206: *enabled = s.valid && s.modified; return true;
    case 207: *enabled = s.valid; return true;
    case 208: *enabled = raw; return true;
    case 301: *enabled = s.valid && s.canUndo; return true;
    case 302: *enabled = s.valid && s.canRedo; return true;
    case 303:
    case 310:
    case 312: *enabled = raw; return true;
    // Pasting parameters needs all three: parameters on the pasteboard, a raw document, and an
    // active version that may be changed. BmGatherDocumentState counts version 0 as not editable.
    case 304: *enabled = s.pasteboardHasParameters && raw && s.editableVersion; return true;
    case 305:
    case 306: *enabled = s.valid; return true;
    case 307:
    case 620: *enabled = s.valid && s.selectionAtMain; return true;
    case 311: *enabled = raw && s.editableVersion; return true;
    // Types 2 and 3 can be trimmed without looking at versions, while type 1 also needs an
    // editable version. Another type is refused even if `trimmable` is set.
    case 323:
        *enabled = s.valid && s.trimmable && (s.type == 2 || s.type == 3 || (s.type == 1 && s.editableVersion));
        return true;
    case 402: *enabled = s.valid && s.canZoomIn; return true;
    case 403: *enabled = s.valid && s.canZoomOut; return true;
    case 404:
    case 405: *enabled = s.valid; return true;
    case 406:
        *enabled = s.valid;
        *checked = s.valid && s.twoPane;
        return true;
    // Each warning has its own bit: 408 tests 1, 409 tests 2 and 410 tests 4. A value of 5
    // therefore checks 408 and 410 together.
    case 408:
    case 409:
    case 410:
        *enabled = s.valid;
        *checked = s.valid && (s.displayWarnings & (tag == 408 ? 1 : tag == 409 ? 2 : 4)) != 0;
        return true;
    case 604:
    case 605:
    case 606: return true;
    // The version matters only for type 1; documents of the other types need just the two-pane
    // view.
    case 4071: *enabled = s.valid && s.twoPane && (s.type != 1 || s.editableVersion); return true;
    case 4072: *enabled = s.valid && s.twoPane; return true;
    // The tag less 4110 is the colour space, so value 2 checks tag 4112. The enabled state is left
    // to the caller.
    case 4111:
    case 4112:
    case 4113: *checked = s.valid && s.displayColorSpace == tag - 4110; return true;
    default: return false;
    }
}

// Translates a rating menu tag into the value that SetFilter takes. The ten tags index the table
// directly, so its order is part of the meaning: 904310 gives 5, 904311 gives 11 and 904315 gives
// 6. A tag outside the range gives 0.
int32_t BmRatingFilterValue(int tag)
{
    static constexpr int32_t kValues[] = {5, 11, 12, 13, 14, 6, 7, 8, 9, 10};
    return tag >= 904310 && tag <= 904319 ? kValues[tag - 904310] : 0;
}

// Returns -1 for a tag that names no sort key. receiveChangeSortOrder relies on this to tell the
// two direction tags, 90445 and 90446, from the key tags.
int32_t BmSortKeyForTag(int tag)
{
    switch (tag) {
    case 90440: return CBcThumbnailBrowser::kSortByListOrder;
    case 90441: return CBcThumbnailBrowser::kSortByDateTaken;
    case 90442: return CBcThumbnailBrowser::kSortByModel;
    case 90443: return CBcThumbnailBrowser::kSortByLens;
    case 90444: return CBcThumbnailBrowser::kSortByRating;
    case 90447: return CBcThumbnailBrowser::kSortByName;
    default: return -1;
    }
}

// Pairs of a string key and a palette tag for the menu that a palette button opens. An unknown
// sender gets an empty list, and receiveShowPalettesMenu then opens no menu.
std::vector<std::pair<const char*, int>> BmPaletteMenuItems(int senderTag)
{
    switch (senderTag) {
    case 1801:
        return {{"Strings/PaletteTitle/Histogram", 703},
                {"Strings/PaletteTitle/Navigator", 702},
                {"Strings/PaletteTitle/Information", 704}};
    case 1802:
        return {{"Strings/PaletteTitle/Development1", 1701},
                {"Strings/PaletteTitle/Development2", 1702},
                {"Strings/PaletteTitle/Development3", 1703},
                {"Strings/PaletteTitle/ToneCurve", 714}};
    case 1803: return {{"Strings/PaletteTitle/VersionStack", 719}};
    default: return {};
    }
}

QString BmCommandName(const XpSharedPtr<BfCommand>& command)
{
    if (!command) return {};
    int32_t id = command->GetCommandId();
    // An unfinished command goes by the name of the command it wraps, so the user sees the real
    // operation. If it wraps nothing, its own id is used for the lookup.
    if (id == kBfCommandUnfinished) {
        const auto* unfinished = dynamic_cast<const BfCommandUnfinished*>(command.get());
        if (unfinished && unfinished->GetCommand()) id = unfinished->GetCommand()->GetCommandId();
    }
    char name[16];
    // The names are stored under the id less 10000, so id 10012 is looked up as "12". Sixteen
    // characters hold any 32-bit number with its sign and the closing zero.
    std::snprintf(name, sizeof name, "%d", id - 10000);
    return QString::fromUtf8(BfGetStringInGroup("Commands", name).GetBuffer());
}

// Adds the name of the command that would be undone or redone, as in "Undo - Name". Without a
// history, or with nothing on that side, the plain title is returned.
QString BmUndoRedoTitle(const QString& plainTitle, BfCommandHistory* history, bool undo)
{
    const XpSharedPtr<BfCommand> top =
        history ? (undo ? history->GetUndoCommand() : history->GetRedoCommand()) : XpSharedPtr<BfCommand>();
    if (!top) return plainTitle;
    // The two-argument form of arg fills both places in one pass, so a percent sign and digit
    // inside the title are not taken for a placeholder.
    return QStringLiteral("%1 - %2").arg(plainTitle, BmCommandName(top));
}

std::vector<QString> BmHistoryMenuTitles(BfCommandHistory* history, bool undo)
{
    std::vector<QString> titles;
    if (!history) return titles;
    // Depth 0 is the first entry. The count is capped at kBmHistoryMenuLimit, so a long history
    // still gives a menu of bounded length.
    const int32_t count = std::min(undo ? history->GetUndoCount() : history->GetRedoCount(), kBmHistoryMenuLimit);
    for (int32_t depth = 0; depth < count; ++depth) {
        const XpSharedPtr<BfCommand> command =
            undo ? history->GetUndoCommandAt(depth) : history->GetRedoCommandAt(depth);
        // A depth without a command gets no entry (the stack shrank meanwhile).
        if (!command) break;
        titles.push_back(BmCommandName(command));
    }
    return titles;
}

// Takes a snapshot of everything the delegate rules look at. An object that is missing leaves its
// fields at their defaults, so the rules need no null tests of their own. Before the application
// exists, only the modal flag and view mode 1 are filled in.
BmDelegateState BmGatherDelegateState()
{
    BmDelegateState s;
    s.modalUp = KitIsModalUp();
    s.viewMode = BfIsApplicationCreated() ? BfGetViewMode() : 1;
    if (!BfIsApplicationCreated()) return s;

    if (auto* browser = dynamic_cast<CBcThumbnailBrowser*>(BfGetThumbnailBrowser())) {
        s.browser = true;
        // The selection is read under the browser's lock, then walked.
        BcItemRefList selection;
        {
            // The lock covers just the count and the copy of the selection, so the two agree with
            // each other. The file types are looked up after it is released, so that the browser
            // is not held up by a long selection.
            XpSingleLock lock(&CBcThumbnailBrowser::browserLock);
            s.itemCount = browser->GetItemCount();
            selection = browser->GetSelectedItems();
        }
        s.selectedCount = static_cast<int32_t>(selection.size());
        for (const XpWeakPtr<BcThumbnailItem>& weak : selection) {
            const XpSharedPtr<BcThumbnailItem> item = weak.lock();
            // One raw file is enough for the answer, so the walk stops there. The list holds weak
            // references, and an item that has gone meanwhile is passed over.
            if (item && BfDocumentManager::GetFileType(item->GetPath()) == 1) {
                s.selectionHasRaw = true;
                break;
            }
        }
        s.rotating = browser->IsRotating();
        if (const XpSharedPtr<BcThumbnailItem> current = browser->GetCurrentItem().lock()) {
            s.currentItem = true;
            s.currentRating = current->GetRating();
            s.currentLabel = current->GetLabelBits();
        }
        s.rawOnly = browser->GetRawOnlyFilter() != 0;
    }
    s.sortKey = CBcThumbnailBrowser::sortKey.load();
    s.sortAscending = CBcThumbnailBrowser::sortAscending.load();

    BmApplication* application = BmApp();
    BmDocumentController* documents = application ? application->DocumentController() : nullptr;
    BmDocument* document = documents ? documents->CurrentDoc() : nullptr;
    const XpSharedPtr<BfDocument> held = document ? document->GetBfDocument() : XpSharedPtr<BfDocument>();
    s.documentHeld = static_cast<bool>(held);
    s.documentValid = held && held->IsValid();
    // From here on each step asks the one before it, so a missing application, controller or
    // document ends in a null and a count of 0.
    s.tabCount = document ? document->GetTabCount() : 0;
    if (BfDocumentManager* manager = BfDocumentManager::Get()) {
        s.summaryCount = static_cast<int32_t>(manager->GetSummaryCount());
        s.managerHasCurrent = static_cast<bool>(manager->GetCurrentDocument());
    }
    if (BmWindowController* window = application ? application->WindowController() : nullptr)
        s.windowType = window->SidebarType();
    if (const BfOperationSettings* settings = BfGetApplication()->GetOperationSettings()) s.tool = settings->GetTool();

    if (auto* lightbox = dynamic_cast<BcLbViewController*>(BfGetLbViewController())) {
        s.lightboxActive = static_cast<bool>(lightbox->GetActiveDoc());
        s.lightboxRotationPending = lightbox->IsRotationPending();
        s.lightboxDeveloping = lightbox->IsDeveloping();
        s.showNavigator = lightbox->IsShowNavigator();
        s.showParameters = lightbox->IsShowParameters();
        s.showHistogram = lightbox->IsShowHistogram();
        s.gridMode = lightbox->GetGridMode();
    }
    if (auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController())) {
        s.hideFolderPane = folders->GetHideFolderPane();
        s.hideThumbnails = folders->GetHideThumbnails();
    }
    // When there is a filter bar, its raw-only state replaces the one read from the browser above;
    // this block has to stay after that one.
    if (const FilterBarView* bar = BmFilterBar()) {
        for (int i = 0; i < 4; ++i) s.labelFilter[i] = bar->buttonState(i);
        s.indexFilterRate = bar->indexFilterRate();
        s.rawOnly = bar->isShowRawOnly();
    }
    return s;
}

// Fills the state for the document rules. The pasteboard is read even without a document; the
// other fields then keep their defaults. `valid` means here that a document was given.
BmDocumentState BmGatherDocumentState(const XpSharedPtr<BfDocument>& document)
{
    BmDocumentState s;
    s.pasteboardHasParameters = BmPasteboardHasParameters();
    if (!document) return s;
    s.valid = true;
    s.type = document->GetDocumentType();
    s.modified = BmHasEditsToSave(document->GetSummary().get());
    if (const BfCommandHistory* history = document->GetCommandHistory()) {
        s.canUndo = history->CanUndo();
        s.canRedo = history->CanRedo();
    }
    // Version 0 is the one that may not be edited; any other active version id allows changes.
    if (const BfVersionStack* versions = document->GetVersionStack()) s.editableVersion = versions->GetActiveVersionId() != 0;
    if (const auto* summary = dynamic_cast<BfDocSummary*>(document->GetSummary().get()))
        s.selectionAtMain = const_cast<BfDocSummary*>(summary)->GetImageSelection()->IsSelectedAt(0);
    if (const BfViewSettings* view = document->GetViewSettings()) {
        s.canZoomIn = view->CanZoomIn();
        s.canZoomOut = view->CanZoomOut();
        s.twoPane = view->IsTwoPane();
        s.displayWarnings = view->GetDisplayWarnings();
    }
    s.displayColorSpace = document->GetImageInformation()->GetDisplayColorSpace();
    s.trimmable = TrimmingAndInclinationController::IsAllowedFor(document);
    return s;
}

// Null when the application, its window or a view of this class is missing, for instance when
// another kind of container was built. Callers have to test the result.
LightboxViewController* BmBrowserContainer()
{
    BmApplication* application = BmApp();
    BmWindowController* window = application ? application->WindowController() : nullptr;
    return window ? dynamic_cast<LightboxViewController*>(window->GetLightboxView()) : nullptr;
}

FilterBarView* BmFilterBar()
{
    LightboxViewController* container = BmBrowserContainer();
    return container ? container->getFilterBar() : nullptr;
}

// ------------------------------------------------------------ delegate actions

namespace {

// The cast gives null both when there is no browser and when the object is of another class, so a
// single test after the call covers both cases.
CBcThumbnailBrowser* Browser() { return dynamic_cast<CBcThumbnailBrowser*>(BfGetThumbnailBrowser()); }
BcLbViewController* Lightbox() { return dynamic_cast<BcLbViewController*>(BfGetLbViewController()); }
BfStatisticsManager* Statistics() { return BfGetApplication()->GetStatisticsManager(); }

void CheckCommandUI()
{
    if (BmApplication* application = BmApp()) application->CheckCommandUI(nullptr);
}

// The live selected items, copied under the browser's lock.
std::vector<XpSharedPtr<BcThumbnailItem>> LiveSelection(CBcThumbnailBrowser* browser)
{
    // Returns strong references, so the items stay alive while the caller works through them
    // without the lock. Items that have expired or are marked as removed are left out, and a null
    // browser gives an empty list.
    std::vector<XpSharedPtr<BcThumbnailItem>> items;
    if (!browser) return items;
    BcItemRefList selection;
    {
        XpSingleLock lock(&CBcThumbnailBrowser::browserLock);
        selection = browser->GetSelectedItems();
    }
    for (const XpWeakPtr<BcThumbnailItem>& weak : selection)
        if (XpSharedPtr<BcThumbnailItem> item = weak.lock(); item && !item->IsRemoved()) items.push_back(item);
    return items;
}

// Each finished file moves the progress by a whole step of 1.0. It lives for the whole run, so the
// pointer handed to SetProgressPattern cannot outlast it.
const BfViewProgress::ProgressPattern kOneFilePattern{bfNotificationDocumentWrite, bfNotificationOperationFinishedFile,
                                                      1.0};

// Applies a saved parameter file to the selected raw pictures. The file is chosen and read first,
// and only then is the selection taken, so a cancelled choice or an unreadable file changes
// nothing.
void ApplySavedSettings(ApplicationController* delegate)
{
    QString path;
    if (!BmSelectParameterFile(&path, false, QStringLiteral("*"))) return;
    XpIniDict dictionary;
    BfDevelopmentParameters parameters;
    // The loader reports a file it cannot take.
    (void)dictionary.Load(path.toUtf8().constData());
    // Anything but 0 means that the parameters could not be taken from the dictionary, and no
    // picture is touched.
    if (parameters.Load(&dictionary) != 0) return;

    bcImageSaveParameters request;
    bool unsupported = false;
    for (const XpSharedPtr<BcThumbnailItem>& item : LiveSelection(Browser())) {
        // Other files are skipped but remembered, so the user gets one warning however many there
        // are. With two raw files and three others selected, the warning appears once and the two
        // raw files are still processed.
        if (BfDocumentManager::GetFileType(item->GetPath()) == 1)
            request.files.push_back(item->GetPath());
        else
            unsupported = true;
    }
    if (unsupported)
        (void)BfShowMessageDialog(bfPromptKindWarning | bfPromptOk,
                                  BfGetString("Warnings/FileBrowser/BatchUnsupportedFile"));
    request.parameters = parameters.GetUserParameter();
    BcImageSaveSettings* worker = delegate ? delegate->ImageSave() : nullptr;
    std::unique_ptr<ProgressDialogController> progress = ProgressDialogController::CreateWindow();
    // This check comes after the warning, so a selection without any raw file still tells the user
    // why nothing happens.
    if (!worker || !progress || request.files.empty()) return;
    progress->Initialize();
    progress->SetCommandType(bfNotificationDocumentWrite);
    progress->SetLoopCount(static_cast<int32_t>(request.files.size()));
    progress->SetApplySettingsMode(true);
    progress->SetProgressPattern(&kOneFilePattern, 1);
    // The pass starts only once the window has its file count and pattern, and the modal window
    // opens only if the start succeeded. Both `request` and `parameters` are locals, so the
    // function must not return while the pass runs.
    if (worker->ApplyImageProcessSetting(request) == 0) {
        progress->StartApplyingProgress();
        (void)KitRunModal(progress->Window());
        // The pass reads the parameters, which live here.
        worker->WaitForPass();
    }
}

// Writes the ratings and labels of the selected pictures out as XMP, with a progress window while
// it runs. The steps are collecting, filtering, exporting, waiting and then telling the label
// store; the view must stay alive until the wait is over.
void ExportXmp()
{
    // Open transactions of the picture in the lightbox are cancelled before the ratings and labels
    // are collected.
    if (BcLbViewController* lightbox = Lightbox())
        if (const XpSharedPtr<BcLbDocument> active = lightbox->GetActiveDoc()) active->CancelTransactions();
    CBcThumbnailBrowser* browser = Browser();
    if (!browser) return;
    bfXmpExportParameters request;
    for (const XpSharedPtr<BcThumbnailItem>& item : LiveSelection(browser)) {
        // The four lists run in parallel: entry n of each belongs to the same picture, so every
        // pass of the loop must add to all of them. Each path pair starts with the same path on
        // both sides.
        request.values.push_back(1);
        request.paths.emplace_back(item->GetPath(), item->GetPath());
        request.ratings.push_back(item->GetRating());
        request.labels.push_back(item->GetLabelBits());
    }
    // This counts the pictures selected, before FilterTargetFiles gets the request and may change
    // it.
    if (BfStatisticsManager* statistics = Statistics())
        statistics->CountViewOutput(static_cast<int32_t>(request.paths.size()));
    // The view is given up through DetachAndRelease and not deleted. No path below returns early,
    // so that last call is reached whether or not the filter lets the export go ahead.
    auto* view = new BfViewXmp();
    if (view->FilterTargetFiles(&request) == 0) {
        if (std::unique_ptr<ProgressDialogController> progress = ProgressDialogController::CreateWindow()) {
            progress->SetLogMode(true);
            progress->Initialize();
            progress->SetCommandType(bfNotificationDocumentWrite);
            // The count is read after the filtering, so the progress runs over the files that are
            // left.
            progress->SetLoopCount(static_cast<int32_t>(request.paths.size()));
            progress->SetXmpMode(true);
            progress->SetProgressPattern(&kOneFilePattern, 1);
            (void)view->StartExport(request);
            progress->StartProgress();
            if (BfStatisticsManager* statistics = Statistics()) statistics->CountViewOutput(1);
            (void)KitRunModal(progress->Window());
        }
        // The modal window may close before the work has ended. Waiting here keeps the label store
        // from hearing of files that are still being written.
        view->WaitForExport();
        // The entries of the pictures written learn their files as written.
        if (IBcLabelStore* store = BcGetBrowserServices().GetLabelStore())
            for (const auto& [file, as] : request.paths) store->PictureWritten(file);
    }
    view->DetachAndRelease();
}

// Sets the model or lens filter from a name menu. The first entry stands for pictures without a
// name: it filters by the empty text, while the filter bar shows a translated label for it.
void ChangeFilterName(bool lens, const KitCommand& command)
{
    CBcThumbnailBrowser* browser = Browser();
    if (!browser) return;
    const int first = lens ? kBmTagNoLensName : kBmTagNoModelName;
    const char* noneKey = lens ? "MenuThumbnail/Tool/FindNoLensName" : "MenuThumbnail/Tool/FindNoModelName";
    const auto* item = qobject_cast<const QAction*>(command.sender);
    XpStringT<char> name;
    XpStringT<char> shown = BfGetString(noneKey);
    // Any other entry uses its own menu text both as the filter and as the label. Without an
    // action as the sender there is no text to read, and the choice falls back to the entry for no
    // name.
    if (command.tag != first && item) name = shown = XpStringT<char>(item->text().toUtf8().constData());
    const int32_t value = lens ? CBcThumbnailBrowser::kFilterLens : CBcThumbnailBrowser::kFilterModel;
    // The value and the name are kept in the browser class, not passed along, so both must be set
    // before SetFilter puts the filter to work.
    CBcThumbnailBrowser::SetFilterValue(value);
    if (lens)
        CBcThumbnailBrowser::SetLensFilterName(name);
    else
        CBcThumbnailBrowser::SetModelFilterName(name);
    browser->SetFilter(value);
    if (FilterBarView* bar = BmFilterBar()) bar->selectFilterName(shown);
}

// Shows a document of the "Help" folder of the program's resources: with
// the desktop's viewer for it, else in the program's own window; a missing
// file is told with the place it was looked for.
void OpenHelpDocument(const char* name, const char* titleKey)
{
    const XpStringT<char> resources = XpGetSpecialFolder(kXpFolderResources, false);
    const XpStringT<char> path = XpJoinPath(XpJoinPath(resources, XpStringT<char>("Help")), XpStringT<char>(name));
    (void)BmShowHelpDocument(QString::fromUtf8(path.GetBuffer()), QString::fromUtf8(BfGetString(titleKey).GetBuffer()));
}

}  // namespace

// Registers the browser-side commands by the names the menus use. `delegate` may be null but is
// kept as a plain pointer by one of the actions, so a given one must live as long as the target
// can still perform commands.
void BmInstallDelegateActions(KitCommandTarget* target, ApplicationController* delegate)
{
    // Builds the handler for one tool. The commands are checked again afterwards, so that the
    // check marks of tags 601 to 603 can follow the new tool.
    const auto setTool = [](int32_t tool) {
        return [tool](const KitCommand&) {
            if (BfDocumentController* controller = BfDocumentController::Get()) controller->SetTool(tool);
            CheckCommandUI();
        };
    };
    target->On("receiveToolHand", setTool(0));
    target->On("receiveToolZoom", setTool(1));
    target->On("receiveToolSelectArea", setTool(2));
    target->On("receiveShowPalettesMenu", [](const KitCommand& command) {
        QMenu menu;
        std::vector<KitMenuItem> items;
        for (const auto& [key, tag] : BmPaletteMenuItems(command.tag))
            items.push_back(KitMenuItem::MakeCommand(tag, "receivePalette", key));
        if (items.empty() || !BmApp()) return;
        KitFillMenu(&menu, items, &BmApp()->Commands());
        // The menu opens at the pointer unless the sender is a widget; then it opens level with
        // the widget's top and 46 to the left of it. exec returns only when the menu has closed,
        // so the menu can be a local.
        QPoint at = QCursor::pos();
        if (const auto* control = qobject_cast<QWidget*>(command.sender)) at = control->mapToGlobal(QPoint(-46, 0));
        menu.exec(at);
    });
    target->On("receiveHelp", [](const KitCommand&) { OpenHelpDocument("Help.html", "Menu/HelpDisplayHelp"); });
    target->On("receiveLicence", [](const KitCommand&) { OpenHelpDocument("License.rtf", "Menu/Eula"); });
    // The country is the part of the locale's name after the underscore: "en_US" gives "US". A
    // name without an underscore gives an empty country, which BmPrivacyPageUrl accepts.
    target->On("receivePrivatePolicy", [](const KitCommand&) {
        // The page is asked for only when the user chose it and set the
        // support server; without one nothing leaves the machine.
        const QString url = BmPrivacyPageUrl(QString::fromUtf8(BfLoadServiceSettings().supportServer.GetBuffer()),
                                             CommonUtility::GetCurrentLanguage(),
                                             QLocale().name().section(QLatin1Char('_'), 1, 1));
        if (!url.isEmpty()) (void)KitOpenUrl(QUrl(url));
    });
    target->On("receiveShowMultiPalettes", [](const KitCommand&) {});
    // Tags 90381 to 90384 give the modes 0 to 3, matching the check marks in
    // BmValidateDelegateCommand. Any other tag falls back to mode 0.
    target->On("receiveChangeGridMode", [](const KitCommand& command) {
        if (BcLbViewController* lightbox = Lightbox())
            lightbox->SetGridMode(command.tag >= 90381 && command.tag <= 90384 ? command.tag - 90381 : 0);
    });
    target->On("receiveShowNavigatorLightbox", [](const KitCommand&) {
        if (BcLbViewController* lightbox = Lightbox()) lightbox->SetShowNavigator(!lightbox->IsShowNavigator());
    });
    target->On("receiveShowParametersView", [](const KitCommand&) {
        if (BcLbViewController* lightbox = Lightbox()) lightbox->SetShowParameters(!lightbox->IsShowParameters());
    });
    target->On("receiveShowHistogram", [](const KitCommand&) {
        if (BcLbViewController* lightbox = Lightbox()) lightbox->SetShowHistogram(!lightbox->IsShowHistogram());
    });
    target->On("receiveZoomLightbox", [](const KitCommand& command) {
        BcLbViewController* lightbox = Lightbox();
        if (!lightbox) return;
        switch (command.tag) {
        case 9034: lightbox->ZoomIn(); break;
        case 9035: lightbox->ZoomOut(); break;
        case 9036: lightbox->ZoomToFit(); break;
        case 9037: lightbox->ZoomActualPixels(); break;
        default: break;
        }
    });
    target->On("receiveRotateLightBox", [](const KitCommand& command) {
        if (CBcThumbnailBrowser* browser = Browser())
            if (command.tag == 9023 || command.tag == 9024) (void)BmRotateSelectedFiles(browser, command.tag == 9023 ? 3 : 1);
    });
    // Builds the handler for rating or labelling. SetRating and SetColorLabel take no arguments,
    // so the choice is left in the browser's pending value first. Tag 90413 leaves rating 2; label
    // tags 90422 to 90425 leave 0 to 3, and 90421 leaves 4 for no label. These are positions, not
    // the label bits that the validation tests.
    const auto rateOrLabel = [](bool label) {
        return [label](const KitCommand& command) {
            if (!label && command.tag >= 90411 && command.tag <= 90416)
                CBcThumbnailBrowser::pendingRating = command.tag - 90411;
            if (label && command.tag == 90421) CBcThumbnailBrowser::pendingLabel = 4;
            if (label && command.tag >= 90422 && command.tag <= 90425)
                CBcThumbnailBrowser::pendingLabel = command.tag - 90422;
            if (CBcThumbnailBrowser* browser = Browser()) {
                if (label)
                    browser->SetColorLabel();
                else
                    browser->SetRating();
            }
            // The notification is posted even when there is no browser, since it stands outside
            // the test above.
            BfPostNotification(XpSharedPtr<BfNotification>(
                new BfThumbnailNotification(XpSharedPtr<BfDocumentObject>(), 23004, {}, true, false)));
        };
    };
    target->On("receiveRateItem", rateOrLabel(false));
    target->On("receiveLabelItem", rateOrLabel(true));
    target->On("receiveChangeFilter", [](const KitCommand& command) {
        if (command.tag < 90434 || command.tag > 90437) return;
        const int32_t index = command.tag - 90434;
        // The menu item's check mark is the filter's state before the choice.
        bool wasOn = false;
        // The state is read before UpdateFilterBarType, which may change the button it comes from.
        if (const FilterBarView* bar = BmFilterBar()) wasOn = bar->buttonState(index);
        if (LightboxViewController* container = BmBrowserContainer()) container->UpdateFilterBarType(2 + index, 0);
        // Turning a filter off is sent as -1 less its index, which keeps index 0 distinct in both
        // directions: filter 0 goes on as 0 and off as -1, and filter 2 goes on as 2 and off as
        // -3.
        if (CBcThumbnailBrowser* browser = Browser()) browser->SetFilter(wasOn ? -1 - index : index);
    });
    target->On("receiveClearFilter", [](const KitCommand&) {
        if (LightboxViewController* container = BmBrowserContainer()) container->UpdateFilterBarType(0, 0);
        if (CBcThumbnailBrowser* browser = Browser()) browser->ClearFilter();
    });
    // The filter bar counts by position and the browser by filter value, so both are derived from
    // the tag: 904315 is position 5 for the bar and value 6 for the browser.
    target->On("receiveChangeFilterRate", [](const KitCommand& command) {
        if (LightboxViewController* container = BmBrowserContainer())
            container->UpdateFilterBarType(1, command.tag - 904310);
        const int32_t value = BmRatingFilterValue(command.tag);
        if (CBcThumbnailBrowser* browser = Browser()) browser->SetFilter(value);
        if (FilterBarView* bar = BmFilterBar()) bar->selectFilterValue(value);
    });
    target->On("receiveChangeSortOrder", [](const KitCommand& command) {
        CBcThumbnailBrowser* browser = Browser();
        if (!browser) return;
        if (const int32_t key = BmSortKeyForTag(command.tag); key >= 0) {
            browser->SetSortKey(key);
        } else if (command.tag == 90445 || command.tag == 90446) {
            // Setting the direction is followed by setting the current key again, so that the
            // browser sorts by the same key in the new direction.
            browser->SetSortAscending(command.tag == 90445);
            browser->SetSortKey(CBcThumbnailBrowser::sortKey.load());
        }
    });
    // The folder read again, as Ctrl+R does.
    target->On("receiveRefresh", [](const KitCommand&) {
        if (LightboxViewController* container = BmBrowserContainer()) container->receiveKeyDown(kBmKeyRefresh);
    });
    target->On("receiveShowRawFileOnly", [](const KitCommand&) {
        FilterBarView* bar = BmFilterBar();
        if (!bar) return;
        // The new state is worked out once and handed to every step, so that the bar's flag, the
        // filter and the button cannot disagree.
        const bool on = !bar->isShowRawOnly();
        bar->setShowRawOnly(on);
        bar->RunFilterRawFiles(on);
        bar->SetRawButtonState(on);
        bar->update();
    });
    target->On("receiveDeleteSelectedItems", [](const KitCommand&) {
        CBcThumbnailBrowser* browser = Browser();
        if (!browser) return;
        // The flag is cleared each time, so that a skip left over from another operation does not
        // delete these files without the question.
        browser->SetSkipDeleteConfirmation(false);
        browser->SetOperationItems(browser->GetSelectedItems());
        browser->DeleteItems(true);
    });
    target->On("receiveApplyImageProcessSettings", [delegate](const KitCommand&) { ApplySavedSettings(delegate); });
    target->On("receiveXmpExport", [](const KitCommand&) { ExportXmp(); });
    // Printing is passed on under another command name, so whoever has registered "printDocument"
    // does the work.
    target->On("receivePrint", [](const KitCommand&) {
        if (BmApplication* application = BmApp())
            (void)application->Commands().Perform(KitCommand{"printDocument", 0, nullptr});
    });
    target->On("receiveChangeFilterModelName", [](const KitCommand& command) { ChangeFilterName(false, command); });
    target->On("receiveChangeFilterLenName", [](const KitCommand& command) { ChangeFilterName(true, command); });
}

// Gathers a fresh state for each item asked about. Tags from kBmTagNoModelName up belong to the
// name menus filled at run time and do not reach BmValidateDelegateCommand.
void BmValidateDelegateMenuItem(int tag, KitValidation* validation)
{
    const BmDelegateState state = BmGatherDelegateState();
    if (tag >= kBmTagNoModelName) {
        // The model and lens names: checked as the filter bar's choice.
        int32_t kind = 0;
        int32_t index = 0;
        // Kind 1 is a model and kind 2 a lens, with the index counted from the entry for no name.
        // Kind 2 with index 3 checks the tag kBmTagNoLensName + 3. Without a filter bar the kind
        // stays 0 and nothing is checked.
        if (const FilterBarView* bar = BmFilterBar()) bar->validateFilter(&kind, &index);
        validation->checked = (kind == 1 && tag == kBmTagNoModelName + index) ||
                              (kind == 2 && tag == kBmTagNoLensName + index);
        validation->enabled = !state.modalUp && (state.viewMode == 1 || (state.viewMode == 2 && !state.hideThumbnails));
        return;
    }
    (void)BmValidateDelegateCommand(state, tag, &validation->enabled, &validation->checked);
}

// Fills the model and lens menus again. BmBrowserNotified calls this when properties have been
// loaded or items removed, as both can change which names occur.
void BmUpdateFilterMenus()
{
    BmApplication* application = BmApp();
    if (!application) return;
    // The browser's menu bar when it is the one shown, and the grid's
    // context menu; either may be open while the names change.
    if (KitMenuBar* bar = application->MenuBar()) BmFillFilterNameMenus(bar->FindMenu(kBmTagFilterMenu), &application->Commands());
    if (LightboxViewController* container = BmBrowserContainer())
        if (QMenu* context = container->getThumbnailView()->contextMenu())
            if (QAction* item = KitFindActionByTag(context->actions(), kBmTagFilterMenu))
                BmFillFilterNameMenus(item->menu(), &application->Commands());
}

void BmBrowserNotified(int32_t code)
{
    if (code == bfNotificationPropertiesLoaded || code == bfNotificationItemsRemoved) {
        BmUpdateFilterMenus();
        if (FilterBarView* bar = BmFilterBar()) bar->setDrawModelLensName(true);
    }
    // Each step may be missing while the window is being built or closed, so the chain is tested
    // link by link and the notification is dropped if the grid has no browser.
    LightboxViewController* container = BmBrowserContainer();
    ThumbnailView* grid = container ? container->getThumbnailView()->getThumbnailView() : nullptr;
    CBcThumbnailBrowser* browser = grid ? grid->browserController() : nullptr;
    if (!browser) return;
    // Pictures that left hand the current mark on in the browser itself;
    // the rest of the selection stays as the user made it.
    if (code == bfNotificationNoCurrentItem) grid->Controller().ClearInfoBar();
}

// ------------------------------------------------------------ keys and pages

BmKeyPreRoute BmKeyPreRouteFor(const KitKey& key, bool textFieldFocused)
{
    constexpr int kTab = 48, kEscape = 53, kC = 8, kV = 9, kX = 7;
    // Tab is taken with any modifiers, whereas Escape counts only when pressed alone. Copy, paste
    // and cut are set apart only while a text field has the focus; otherwise they go the normal
    // way to the menu commands.
    if (key.code == kTab) return BmKeyPreRoute::TogglePalettes;
    if (key.code == kEscape)
        return key.command || key.option || key.shift || key.control ? BmKeyPreRoute::None
                                                                      : BmKeyPreRoute::UnselectArea;
    if (key.command && textFieldFocused && (key.code == kC || key.code == kV || key.code == kX))
        return BmKeyPreRoute::TextField;
    return BmKeyPreRoute::None;
}

bool BmTextFieldFocused()
{
    // A combo box counts only if it can be typed into. Spin boxes are tested as well because Qt
    // gives the focus to the box and not to the line edit inside it. With no focus at all the
    // casts give null and the answer is false.
    QWidget* focus = QApplication::focusWidget();
    if (const auto* combo = qobject_cast<QComboBox*>(focus)) return combo->isEditable();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
           qobject_cast<QAbstractSpinBox*>(focus);
}

// Handles keys before the normal command routing. True is returned only for the editing keys of a
// text field, which are then left to the field. Tab and Escape do their work here and still return
// false, so the key goes on as usual.
bool BmPreRouteKey(BmWindowController* window, const KitKey& key)
{
    BmApplication* application = BmApp();
    switch (BmKeyPreRouteFor(key, BmTextFieldFocused())) {
    case BmKeyPreRoute::TogglePalettes:
        // Not while a modal window or a sheet over the window waits.
        if (!window || KitIsModalUp() || QApplication::activeModalWidget()) break;
        // View mode 3 has palettes of its own to hide; in the other modes Tab works on the
        // lightbox's panes.
        if (BfGetViewMode() == 3)
            window->ToggleHidePalettes();
        else
            window->UpdatePaleteLigthboxView();
        break;
    case BmKeyPreRoute::UnselectArea:
        // Without a current document there is no selected area to clear, and the command is not
        // sent.
        if (application && application->DocumentController() && application->DocumentController()->CurrentDoc())
            (void)application->Commands().Perform(KitCommand{"receiveUnselectArea", 0, nullptr});
        break;
    case BmKeyPreRoute::TextField:
        // The field copies, cuts (with a selection) and pastes itself.
        return true;
    case BmKeyPreRoute::None: break;
    }
    return false;
}

// Gives the step for an arrow key pressed with Option: 10 along one axis and 0 along the other,
// with up and right positive. For another code it returns false and leaves both outputs untouched,
// so the caller must look at the answer first.
bool BmOptionArrowOffset(int code, double* vertical, double* horizontal)
{
    switch (code) {
    case kBmKeyOptionUp: *vertical = 10; *horizontal = 0; return true;
    case kBmKeyOptionDown: *vertical = -10; *horizontal = 0; return true;
    case kBmKeyOptionLeft: *vertical = 0; *horizontal = -10; return true;
    case kBmKeyOptionRight: *vertical = 0; *horizontal = 10; return true;
    default: return false;
    }
}

// Composes the address of the privacy text for a language. An empty result means that the server
// setting was not accepted as a host, and receivePrivatePolicy then opens nothing.
QString BmPrivacyPageUrl(const QString& supportServer, const QString& languageCode, const QString& countryCode)
{
    // Only a host: the text cannot bring its own scheme, path or user.
    if (!BfIsServerHost(XpStringT<char>(supportServer.toUtf8().constData()))) return {};
    QString site = QString::fromUtf8(
        BfStatisticsManager::GetSiteCode(XpStringT<char>(languageCode.toUtf8().constData())).GetBuffer());
    // Only the site "us" is split further by country: with "US" or "us" it becomes "en_us", while
    // with "GB" or an empty country it stays "us".
    if (site == QLatin1String("us") && countryCode.toUpper() == QLatin1String("US")) site = QStringLiteral("en_us");
    return QStringLiteral("https://") + supportServer + QStringLiteral("/pp/tav/") + site + QStringLiteral(".txt");
}
