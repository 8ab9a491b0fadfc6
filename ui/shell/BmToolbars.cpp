/*
 * Builds the main window's top toolbar for the current view mode, keeps its items enabled or
 * disabled, and turns clicks into commands. The free functions are rules over plain values: which
 * items a mode shows, which table row an identifier has, whether a tag is enabled, and what a tag
 * does. BmToolbar holds the item list and asks its delegate, BmToolbarController, to make the
 * views. A click travels from the button's tag through ActionToolbar and BmToolbarCommandFor to
 * the command chain, a hook or the browser. User events and performed commands post a validation
 * pass, which takes one snapshot of the document and browser and applies the rules to each item.
 */
#include "ui/shell/BmToolbars.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtGui/QAction>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cstring>

#include "browser/folder/BcFolderViewController.h"
#include "browser/lightbox/BcLbDocument.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/commands/BfCommandHistory.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfDocument.h"
#include "document/image/BfViewSettings.h"
#include "document/manager/BfDocumentManager.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "ui/browser/ToolbarMagniRatioView.h"
#include "ui/core/ProgressDialogController.h"
#include "ui/core/ToolbarButton.h"
#include "ui/edit/ToolbarItemViews.h"
#include "ui/edit/trimming/TrimmingAndInclinationView.h"
#include "ui/kit/KitImages.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPaths.h"
#include "ui/kit/KitTags.h"
#include "ui/notices/AnnounceController.h"
#include "ui/notices/ToolbarAnnounceView.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmSaveQuestions.h"

namespace {

using View = BmToolbarView;

// Shared by the table, the default lists and UpdateToolbar, which finds this item to place the
// send-to buttons after it.
constexpr const char* kInformationIdentifier = "ID_PALETTE_IMAGEINFORMATION";
constexpr int64_t kHeartbeatMs = 1000;

// The item table. The export item's row for the edit mode comes first.
const BmToolbarItemEntry kItems[] = {
    {"ID_FILE_SAVE", 206, View::Button, "SaveFile", "Strings/ToolTips/FileSave", "Strings/ToolTips/FileSave",
     "Strings/ToolTips/FileSave"},
    {"ID_FILE_SAVE_AS", 207, View::SaveView, nullptr, nullptr, "Strings/ToolTips/FileSave", "Strings/ToolTips/FileSave",
     32, 32},
    {"ID_FILE_EXPORT", 208, View::Button, "TAVQM_toolicon_development", "Strings/ToolTips/FileExport",
     "Strings/ToolTips/FileExport", "Strings/ToolTips/FileExport"},
    {"ID_FILE_EXPORT", 208, View::BatchView, nullptr, "Strings/ToolTips/FileExport", "Strings/ToolTips/FileExport",
     "Strings/ToolTips/FileExport"},
    {"ID_EDIT_UNDO", 301, View::Button, "TAVQM_toolicon_undo", "Strings/ToolTips/EditUndo", "Strings/ToolTips/EditUndo",
     "Strings/ToolTips/EditUndo"},
    {"ID_EDIT_REDO", 302, View::Button, "TAVQM_toolicon_redo", "Strings/ToolTips/EditRedo", "Strings/ToolTips/EditRedo",
     "Strings/ToolTips/EditRedo"},
    {"ID_EDIT_UNDO_HISTORY", 321, View::UndoView, nullptr, nullptr, "Strings/ToolTips/EditUndo",
     "Strings/ToolTips/EditUndo", 12, 32},
    {"ID_EDIT_REDO_HISTORY", 322, View::RedoView, nullptr, nullptr, "Strings/ToolTips/EditRedo",
     "Strings/ToolTips/EditRedo", 32, 32},
    {"ID_EDIT_ROTATE_RIGHT", 306, View::Button, "TAVQM_toolicon_Rroll", "Strings/ToolTips/EditRotateRight90",
     "Strings/ToolTips/EditRotateRight90", "Strings/ToolTips/EditRotateRight90"},
    {"ID_EDIT_ROTATE_LEFT", 305, View::Button, "TAVQM_toolicon_Lroll", "Strings/ToolTips/EditRotateLeft90",
     "Strings/ToolTips/EditRotateLeft90", "Strings/ToolTips/EditRotateLeft90"},
    {"ID_EDIT_CROP_AND_INC", 323, View::Button, "TAVQM_toolicon_Crop_And_Inc", "Strings/ToolTips/EditCropAndInc",
     "Strings/ToolTips/EditCropAndInc", "Strings/ToolTips/EditCropAndInc"},
    {"ID_TOOL_SELECTAREA", 603, View::Button, "TAVQM_toolicon_select", "Strings/ToolTips/ToolSelectArea",
     "Strings/ToolTips/ToolSelectArea", "Strings/ToolTips/ToolSelectArea"},
    {"ID_VIEW_ZOOMIN", 402, View::Button, "TAVQM_toolicon_zoomPlus", "Strings/ToolTips/ViewZoomIn",
     "Strings/ToolTips/ViewZoomIn", "Strings/ToolTips/ViewZoomIn"},
    {"ID_VIEW_ZOOMOUT", 403, View::Button, "TAVQM_toolicon_zoomMinus", "Strings/ToolTips/ViewZoomOut",
     "Strings/ToolTips/ViewZoomOut", "Strings/ToolTips/ViewZoomOut"},
    {"ID_VIEW_ZOOM100", 405, View::Button, "TAVQM_toolicon_pixelFit", "Strings/ToolTips/ViewZoom100",
     "Strings/ToolTips/ViewZoom100", "Strings/ToolTips/ViewZoom100"},
    {"ID_VIEW_ZOOMFIT", 404, View::Button, "TAVQM_toolicon_windowFit", "Strings/ToolTips/ViewZoomFit",
     "Strings/ToolTips/ViewZoomFit", "Strings/ToolTips/ViewZoomFit"},
    {"ID_PALETTE_HIDE_PALETTES", 716, View::Palettes, nullptr, nullptr, "Strings/ToolTips/Palettes",
     "Strings/ToolTips/Palettes", 40, 32},
    {kInformationIdentifier, 704, View::Information, nullptr, nullptr, "Strings/PaletteTitle/Information",
     "Strings/PaletteTitle/Information", 40, 32},
    {"ID_VIEW_ANNOUNCE", 501, View::Announce, nullptr, "Strings/ToolTips/Announce", "Strings/ToolTips/Announce",
     "Strings/ToolTips/Announce"},
    {"ID_THUMBMODE_OPEN", 9020, View::ChangeMode, nullptr, "Thumbnail Mode", "Thumbnail Mode", "Menu/GotoThumbnailMode"},
    {"ID_MAGNI_RATIO_COMBO", 9040, View::MagniRatio, nullptr, "magnification ratio", "magnification ratio", nullptr},
    {"ID_GOTO_EDIT_MODE", 9021, View::ChangeMode, nullptr, "Edit Mode", "Edit Mode", "MenuThumbnail/Edit/FileTop"},
    {"ID_CHANGE_TO_PREVIEW_MODE", 9033, View::PreviewMode, nullptr, "Preview Mode", "Preview mode",
     "MenuThumbnail/View/LightboxMode"},
    {"ID_CHANGE_TO_FULL_MODE", 9032, View::FullMode, nullptr, "Full Mode", "Full mode",
     "MenuThumbnail/View/FullScreenMode"},
};

// Gives an empty pointer while there is no document manager, so callers need only one test for
// both cases.
XpSharedPtr<BfDocument> CurrentDocument()
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    return manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>();
}

// The cast gives null as well when the browser is of another type, so callers test the result
// instead of the application.
CBcThumbnailBrowser* Browser()
{
    return BfIsApplicationCreated() ? dynamic_cast<CBcThumbnailBrowser*>(BfGetThumbnailBrowser()) : nullptr;
}

// These items have no enabled state of their own; validateVisibleItems passes over them.
bool IsStandard(const std::string& identifier)
{
    return identifier == kBmToolbarSeparator || identifier == kBmToolbarSpace ||
           identifier == kBmToolbarFlexibleSpace || identifier == kBmToolbarCustomize ||
           identifier == kBmToolbarPrint;
}

// Cancels the development of the edit document's cached pictures.
void InvalidateCurrentView()
{
    BfApplication* application = BfIsApplicationCreated() ? BfGetApplication() : nullptr;
    BfEditViewCacheManager* cache = application ? application->GetEditViewCacheManager() : nullptr;
    const XpSharedPtr<BfDocument> document = CurrentDocument();
    // The cache is addressed by the document's path, so without a current document there is
    // nothing to invalidate.
    if (cache && document) cache->InvalidateView(document->GetDocumentPath());
}

// The icon of an application: the desktop theme's icon of its program
// ("gimp"), else a box drawn from its name, so that two applications never
// look alike.
QIcon ApplicationIcon(const QString& name, const QString& path)
{
    // The theme is searched by the bare file name: a path ending in "/bin/gimp" looks up "gimp".
    const QIcon themed = QIcon::fromTheme(QFileInfo(path).fileName());
    if (!themed.isNull()) return themed;
    // An application registered without a name is drawn from its program's file name, so the box
    // still has a text.
    return QIcon(KitPlaceholderImage(name.isEmpty() ? QFileInfo(path).fileName() : name, QSize(32, 32)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Rules

BmToolbarIdentifiers BmToolbarDefaultItemIdentifiers(int32_t mode)
{
    // Mode 3 has its own list and all other modes share the second one. Separators may repeat, as
    // insertItem makes a new action for each. The two adjacent separators near the end of the edit
    // list are where the send-to buttons go; see BmSendToInsertIndex. Those buttons are not listed
    // here because they depend on the configuration.
    const char* sep = kBmToolbarSeparator;
    if (mode == 3)
        return {"ID_THUMBMODE_OPEN", sep, "ID_FILE_SAVE", "ID_FILE_SAVE_AS", "ID_FILE_EXPORT", sep,
                "ID_EDIT_UNDO", "ID_EDIT_UNDO_HISTORY", "ID_EDIT_REDO", "ID_EDIT_REDO_HISTORY", sep,
                "ID_VIEW_ZOOMIN", "ID_VIEW_ZOOMOUT", "ID_MAGNI_RATIO_COMBO", "ID_VIEW_ZOOMFIT", "ID_VIEW_ZOOM100", sep,
                "ID_EDIT_ROTATE_LEFT", "ID_EDIT_ROTATE_RIGHT", "ID_EDIT_CROP_AND_INC", sep,
                "ID_PALETTE_HIDE_PALETTES", kInformationIdentifier, sep, sep, kBmToolbarFlexibleSpace};
    return {"ID_GOTO_EDIT_MODE", sep, "ID_FILE_EXPORT", sep,
            "ID_VIEW_ZOOMIN", "ID_VIEW_ZOOMOUT", "ID_MAGNI_RATIO_COMBO", "ID_VIEW_ZOOMFIT", "ID_VIEW_ZOOM100", sep,
            "ID_EDIT_ROTATE_LEFT", "ID_EDIT_ROTATE_RIGHT", sep, kInformationIdentifier, sep, "ID_VIEW_ANNOUNCE", sep,
            kBmToolbarFlexibleSpace, sep, "ID_CHANGE_TO_PREVIEW_MODE", "ID_CHANGE_TO_FULL_MODE"};
}

BmToolbarIdentifiers BmToolbarAllowedItemIdentifiers(int32_t mode)
{
    // Separators and flexible spaces are dropped from the default list, where they repeat, and
    // then added once each with the other standard items, so no identifier comes twice.
    BmToolbarIdentifiers allowed;
    for (const std::string& identifier : BmToolbarDefaultItemIdentifiers(mode))
        if (identifier != kBmToolbarSeparator && identifier != kBmToolbarFlexibleSpace) allowed.push_back(identifier);
    for (const char* standard :
         {kBmToolbarSeparator, kBmToolbarSpace, kBmToolbarFlexibleSpace, kBmToolbarCustomize, kBmToolbarPrint})
        allowed.emplace_back(standard);
    return allowed;
}

BmToolbarIdentifiers BmToolbarSelectableItemIdentifiers()
{
    return {"ID_TOOL_HAND", "ID_TOOL_ZOOM", "ID_TOOL_SELECTAREA"};
}

std::string BmSendToIdentifier(int slot)
{
    // Slots count from 1, while the arrays that describe them count from 0, so slot 1 belongs to
    // index 0.
    return "ID_TOOL_SENDTO_REGISTERED_APPLICATION_" + std::to_string(slot);
}

const BmToolbarItemEntry* BmToolbarItemFor(const std::string& identifier, int32_t mode)
{
    // The first matching row wins, and the pointer returned points into the static table, so the
    // caller does not own it. For the export item, mode 3 keeps the Button row (true != true is
    // false). In mode 1 that row is skipped (true != false) and the search goes on to the
    // BatchView row.
    for (const BmToolbarItemEntry& entry : kItems) {
        if (identifier != entry.identifier) continue;
        // The export item: a button in the edit mode, the raw export's view in the others.
        if (entry.tag == 208 && (entry.view == View::Button) != (mode == 3)) continue;
        return &entry;
    }
    return nullptr;
}

QString BmToolbarText(const char* text)
{
    // A null text stays a null string, and insertItem then leaves the action's own text or tooltip
    // alone.
    if (!text) return QString();
    // A slash marks a key of the message table, such as "Strings/ToolTips/EditUndo"; a text
    // without one, such as "Edit Mode", is shown as it stands. Before the application exists, keys
    // too are returned unchanged because they cannot be looked up.
    if (!std::strchr(text, '/') || !BfIsApplicationCreated()) return QString::fromUtf8(text);
    return QString::fromUtf8(BfGetString(text).GetBuffer());
}

std::array<bool, kBmSendToSlots> BmSendToFlags(int32_t registeredCount)
{
    // A count of 2 sets the first two flags. A count outside 1 to kBmSendToSlots is not clamped:
    // it leaves all the flags off.
    std::array<bool, kBmSendToSlots> flags{};
    if (registeredCount >= 1 && registeredCount <= kBmSendToSlots)
        for (int32_t slot = 0; slot < registeredCount; ++slot) flags[static_cast<size_t>(slot)] = true;
    return flags;
}

int BmSendToInsertIndex(int slot, int itemCount, int informationIndex)
{
    // An empty toolbar has no item to insert before, so the first position is the only one.
    if (itemCount == 0) return 0;
    // Without the information item (a toolbar kept without it) they go to the end.
    if (informationIndex == kBmToolbarNoIndex) return itemCount;
    // The extra 1 steps over the separator that follows the information item. In the edit mode's
    // default list that item is at 22, with separators at 23 and 24: slot 1 goes to 24 and slot 2
    // to 25, so the buttons end up between the two separators. This holds only when the slots are
    // inserted in ascending order.
    return informationIndex + 1 + slot;
}

bool BmValidateToolbarTag(int tag, const BmToolbarState& s)
{
    // Works only on the tag and the snapshot, without touching the document or the browser, so the
    // answer depends on nothing but its arguments.
    const bool edit = s.mode == 3;
    const bool browserItems = s.browser && s.items > 0;
    switch (tag) {
    case 201:
    case 601:
    case 602:
    case 603:
    case 1901:
    case 9020:
    case 9032:
    case 9033:
        return true;
    case 206: return s.document && s.modified;
    case 207: return s.document;
    // The edit window's export takes a picture already developed on the
    // screen: until then it is off, not silently refused.
    case 208: return edit ? s.document && s.documentType == 1 && s.imageAvailable : browserItems && s.selectionHasRaw;
    case 301: return s.document && s.canUndo;
    case 302: return s.document && s.canRedo;
    case 305:
    // In the browser a rotation has to be finished, shown by the preview and not overlapped by a
    // development before the next one may start. In the edit mode it is one more command on the
    // document, so the document alone is enough.
    case 306: return edit ? s.document : browserItems && !s.rotating && !s.rotationPending && !s.developing;
    case 323:
        // Types 2 and 3 can be trimmed as they are, but type 1 needs an active version other than
        // 0. A type 1 document with active version 0 therefore leaves the item off even when
        // trimmable is set.
        return edit && s.document && s.trimmable &&
               (s.documentType == 2 || s.documentType == 3 || (s.documentType == 1 && s.activeVersion != 0));
    case 402:
    case 403:
    case 404:
    case 405: {
        // The preview zooms its current item. The other browser mode shows no zoomable picture, so
        // it falls to the next line and gets false.
        if (s.mode == 2) return s.currentItem;
        if (!edit || !s.document) return false;
        // Only the two step commands have limits; fit and 100% stay enabled at any zoom as long as
        // there is a document.
        if (tag == 402) return s.canZoomIn;
        if (tag == 403) return s.canZoomOut;
        return true;
    }
    case 604:
    case 605:
    case 606:
    case 716: return s.document;
    // Outside the edit mode exactly one picture has to be selected: none or several turn the item
    // off.
    case 704: return edit ? s.document : s.selected == 1;
    // Open tabs are enough to go to the edit mode, even when the folder in the browser is empty.
    case 9021: return s.browser && (s.items > 0 || s.tabs > 0);
    // Tags without a rule of their own, such as 9040 of the magnification box, stay enabled.
    default: return true;
    }
}

bool BmIconStringEnabled(int buttonMode, const BmToolbarState& s)
{
    // Button mode 0 does not look at the view mode: items in the browser or open tabs are enough.
    // The other button modes follow what can be exported, a developed type 1 picture in the edit
    // mode or a raw selection in the browser.
    if (buttonMode == 0) return (s.browser && s.items > 0) || s.tabs > 0;
    if (s.mode == 3) return s.documentType == 1 && s.imageAvailable;
    return s.browser && s.selected > 0 && s.selectionHasRaw;
}

BmToolbarCommand BmToolbarCommandFor(int tag, int32_t mode)
{
    using C = BmToolbarCommand;
    // Only describes the command; ActionToolbar carries it out. The fields are the kind, the
    // action's name, a value whose meaning depends on the kind, and whether a document has to be
    // open.
    const bool edit = mode == 3;
    switch (tag) {
    case 201: return {C::Chain, "openDocument"};
    case 206: return {C::Chain, "saveDocument"};
    case 207: return {C::Chain, "saveDocumentAs"};
    case 208: return {C::Export};
    case 301: return {C::Chain, "receiveEditUndo"};
    case 302: return {C::Chain, "receiveEditRedo"};
    case 305:
        // The browser's value is a number of quarter turns counted to the left: 1 here, and 3 for
        // the right rotation below, since three turns left end where one turn right does.
        return edit ? C{C::Chain, "receiveEditRotateLeft", 0, true} : C{C::BrowserRotate, nullptr, 1};
    case 306:
        return edit ? C{C::Chain, "receiveEditRotateRight", 0, true} : C{C::BrowserRotate, nullptr, 3};
    case 323: return {C::Chain, "receiveEditCropAndInc"};
    case 402:
    case 403:
    case 404:
    case 405: {
        // Indexed by tag - 402, so the order has to follow the tags: 402 in, 403 out, 404 fit, 405
        // 100%. Tag 404, for instance, gives index 2, "receiveViewZoomFit".
        static const char* const kZoom[] = {"receiveViewZoomIn", "receiveViewZoomOut", "receiveViewZoomFit",
                                            "receiveViewZoom100"};
        // The same offset, 0 to 3, is decoded by the LightboxZoom case of ActionToolbar; a change
        // in the tags has to be made in both places.
        if (mode == 2) return {C::LightboxZoom, nullptr, tag - 402};
        if (edit) return {C::EditZoom, kZoom[tag - 402], 0, true};
        // Outside the preview and the edit mode zooming has no target, so the command is empty, in
        // step with BmValidateToolbarTag, which turns these tags off there.
        return {};
    }
    case 501: return {C::Chain, "receiveAnnounce"};
    case 601: return {C::Chain, "receiveToolHand", 0, true};
    case 602: return {C::ToolZoom, "receiveToolZoom", 0, true};
    case 603: return {C::Chain, "receiveToolSelectArea", 0, true};
    case 604:
    case 605:
    case 606: return {C::Chain, "receiveToolSendToRegisteredApplication"};
    case 704: return {C::Chain, "receivePalette"};
    case 716: return {C::Chain, "receivePaletteHidePalettes"};
    // The value is the view mode to go to. 0 is not a mode: ActionToolbar replaces it with the
    // folder view's default mode.
    case 9020: return {C::ViewMode, nullptr, 0};
    case 9021: return {C::ViewMode, nullptr, 3};
    case 9030: return {C::Refresh};
    case 9032: return {C::ViewMode, nullptr, 1};
    case 9033: return {C::ViewMode, nullptr, 2};
    default: return {};
    }
}

// ---------------------------------------------------------------------------
// BmToolbar

BmToolbar::BmToolbar(const char* identifier, BmToolbarController* delegate)
    : m_identifier(identifier), m_delegate(delegate)
{
    // The object name tells the edit toolbar from the lightbox one, as both are of this class.
    setObjectName(QString::fromLatin1(identifier));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(32, 32));
    // The window's own toolbar: not offered in its context menu.
    toggleViewAction()->setVisible(false);
}

bool BmToolbar::insertItem(const std::string& identifier, int index)
{
    // Builds the item completely before touching the toolbar or m_items, so a failure leaves both
    // as they were.
    BmToolbarItem item;
    item.identifier = identifier;
    if (identifier == kBmToolbarSeparator) {
        // The toolbar is the action's parent, which is how removeItemAtIndex knows that it has to
        // delete it.
        item.action = new QAction(this);
        item.action->setSeparator(true);
    } else if (identifier == kBmToolbarSpace || identifier == kBmToolbarFlexibleSpace) {
        auto* space = new QWidget();
        if (identifier == kBmToolbarSpace)
            space->setFixedWidth(8);
        else
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        item.view = space;
    } else if (!m_delegate || !m_delegate->MakeItem(identifier, item)) {
        // The delegate does not know the identifier, or the send-to slot has no application.
        return false;
    }
    // Clamped so that an index past the end appends and a negative one goes to the front.
    index = std::clamp(index, 0, static_cast<int>(m_items.size()));
    // Qt inserts before an action, and a null action means the end. With 26 items, index 24 gives
    // the action now at 24, and index 26 gives null.
    QAction* before = index < static_cast<int>(m_items.size()) ? m_items[static_cast<size_t>(index)].action : nullptr;
    if (item.action) {
        insertAction(before, item.action);
    } else {
        // For a widget the toolbar makes the action itself and takes the widget over. The action
        // is kept so that later code can treat both sorts of item alike.
        item.action = insertWidget(before, item.view);
    }
    if (!item.toolTip.isEmpty()) item.action->setToolTip(item.toolTip);
    if (!item.label.isEmpty()) item.action->setText(item.label);
    KitSetTag(item.action, item.tag);
    // m_items has to keep the order of the toolbar's actions, since indices into it choose the
    // action to insert before. The move comes last because the lines above still read the item.
    m_items.insert(m_items.begin() + index, std::move(item));
    return true;
}

void BmToolbar::removeItemAtIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(m_items.size())) return;
    // Taken out of the list before the erase, so that the action and the view can still be reached
    // for their removal.
    BmToolbarItem item = std::move(m_items[static_cast<size_t>(index)]);
    m_items.erase(m_items.begin() + index);
    removeAction(item.action);
    // Deleted only when control is back in the event loop, as the view may still be handling the
    // click that led here.
    if (item.view) item.view->deleteLater();
    if (item.action && item.action->parent() == this) item.action->deleteLater();
}

void BmToolbar::validateVisibleItems()
{
    if (!m_delegate) return;
    for (const BmToolbarItem& item : m_items) {
        if (IsStandard(item.identifier)) continue;
        // The delegate also refreshes the look of the item's view during this call; here only the
        // enabled state is applied.
        const bool enabled = m_delegate->ValidateToolbarItem(item);
        item.action->setEnabled(enabled);
        if (auto* button = qobject_cast<QAbstractButton*>(item.view.data())) button->setEnabled(enabled);
    }
}

// ---------------------------------------------------------------------------
// BmToolbarController

BmToolbarController::BmToolbarController(QMainWindow* window, Hooks hooks) : m_window(window), m_hooks(std::move(hooks))
{
    KitCheckMainThread("BmToolbarController");
    BmRegisterToolbarIcons();
    // The action is set on the class, not on one button, so each ToolbarButton reports here and is
    // told apart by its tag. It also means that a second controller would take the clicks over
    // from the first.
    ToolbarButton::SetToolbarAction([this](ToolbarButton* sender) { ActionToolbar(KitTag(sender), sender); });
    // Like the menus, the items are validated after every user action, and
    // now and then for what changes without one (notices arriving, a folder
    // loaded).
    QCoreApplication::instance()->installEventFilter(this);
    m_heartbeat.Start(kHeartbeatMs, true);
}

BmToolbarController::~BmToolbarController()
{
    QCoreApplication::instance()->removeEventFilter(this);
    // The stored function captures this controller and must not outlive it.
    ToolbarButton::SetToolbarAction({});
}

void BmToolbarController::MakeToolbar(int32_t mode)
{
    KitCheckMainThread("BmToolbarController::MakeToolbar");
    if (!m_window) return;
    // Modes other than 3 share one identifier and, below, one visibility entry, so hiding the
    // toolbar in the preview hides it in the full mode too.
    const char* identifier = mode == 3 ? kBmEditToolbarIdentifier : kBmLightboxToolbarIdentifier;
    // Each kind of toolbar keeps its own visibility.
    const bool hidden = m_hidden[mode == 3 ? 1 : 0];
    if (m_toolbar) {
        // Gone once the event loop comes round: its own button may be what
        // asked for the new toolbar.
        m_window->removeToolBar(m_toolbar);
        m_toolbar->setParent(nullptr);
        m_toolbar->deleteLater();
    }
    // MakeItem reads the mode from the application, not from this method's argument. The
    // application's view mode therefore has to be switched before this call, or the export item
    // and the layout buttons are made for the old mode.
    auto* toolbar = new BmToolbar(identifier, this);
    for (const std::string& item : BmToolbarDefaultItemIdentifiers(mode))
        (void)toolbar->insertItem(item, static_cast<int>(toolbar->items().size()));
    // Set before the validation and zoom calls below, which work on m_toolbar and do nothing
    // without it.
    m_toolbar = toolbar;
    m_window->addToolBar(Qt::TopToolBarArea, toolbar);
    toolbar->setVisible(!hidden);
    if (mode == 3) {
        // The order matters: RemakeToolbarItem loads the registered applications, and
        // UpdateToolbar then inserts buttons that MakeItem builds from that data. Only the edit
        // mode has these buttons.
        RemakeToolbarItem(toolbar);
        UpdateToolbar(toolbar);
    }
    ValidateVisibleItems();
    // A new zoom box starts at its first entry; it shows the zoom in force
    // now, not only after the next zoom change.
    if (mode == 3)
        UpdateZoomCombo(CurrentDocument());
    else
        ShowLightboxZoom();
}

bool BmToolbarController::MakeItem(const std::string& identifier, BmToolbarItem& item)
{
    // Mode 1 stands in until the application exists, here and in the other methods of this class.
    const int32_t mode = BfIsApplicationCreated() ? BfGetViewMode() : 1;
    // The send-to identifiers come first because they have no row in the item table; their text
    // and icon come from the configuration by way of RemakeToolbarItem.
    for (int slot = 1; slot <= kBmSendToSlots; ++slot) {
        if (identifier != BmSendToIdentifier(slot)) continue;
        const size_t index = static_cast<size_t>(slot - 1);
        if (!m_registeredApp[index]) return false;
        const SendToItem& prepared = m_itemRegisteredApp[index];
        auto* button = new QToolButton();
        button->setAutoRaise(true);
        button->setIconSize(QSize(32, 32));
        button->setIcon(prepared.icon);
        // Slot 1 gets tag 604, slot 2 gets 605 and slot 3 gets 606, the tags that
        // BmToolbarCommandFor and BmValidateToolbarTag treat as send-to commands.
        const int tag = 603 + slot;
        KitSetTag(button, tag);
        // A plain QToolButton does not take part in ToolbarButton's shared action, so it needs its
        // own connection. With the controller as context, the connection ends when the controller
        // does.
        QObject::connect(button, &QToolButton::clicked, this, [this, button, tag] { ActionToolbar(tag, button); });
        item.tag = tag;
        item.label = item.paletteLabel = item.toolTip =
            QString::fromUtf8(BfFormatMessage("Strings/SendTo", prepared.name.toUtf8().constData()).GetBuffer());
        button->setToolTip(item.toolTip);
        item.view = button;
        return true;
    }
    const BmToolbarItemEntry* entry = BmToolbarItemFor(identifier, mode);
    if (!entry) return false;
    item.tag = entry->tag;
    item.label = BmToolbarText(entry->label);
    item.paletteLabel = BmToolbarText(entry->paletteLabel);
    item.toolTip = BmToolbarText(entry->toolTip);
    // The drop-down views send their actions straight to the command chain, past ActionToolbar and
    // its test for an open document.
    const auto perform = [this](const char* action, int tag, QObject* sender) { Perform(action, tag, sender); };
    QWidget* view = nullptr;
    switch (entry->view) {
    case View::Button: {
        auto* button = new ToolbarButton();
        button->setFixedSize(40, 40);
        // The pressed picture is found by name: "TAVQM_toolicon_undo" needs a partner called
        // "TAVQM_toolicon_undo_Pressed".
        button->setPressedImageName(QString::fromLatin1(entry->image) + QStringLiteral("_Pressed"));
        button->setNormalImageName(QString::fromLatin1(entry->image));
        button->setNeedPressBorder(false);
        // The click handler set in the constructor reads this tag back; without it, the click
        // could not be matched to a command.
        KitSetTag(button, entry->tag);
        button->setEnabled(true);
        view = button;
        break;
    }
    case View::SaveView:
    case View::UndoView:
    case View::RedoView: {
        const auto kind = entry->view == View::SaveView   ? ToolbarDropDownView::Save
                          : entry->view == View::UndoView ? ToolbarDropDownView::Undo
                                                         : ToolbarDropDownView::Redo;
        auto* arrow = new ToolbarDropDownView(kind);
        arrow->setPerform(perform);
        view = arrow;
        break;
    }
    case View::BatchView: {
        auto* batch = new ToolbarIconStringBatchView();
        batch->DrawButton();
        view = batch;
        break;
    }
    case View::ChangeMode: {
        auto* change = new ToolbarIconStringView();
        change->DrawButton();
        change->setTag(entry->tag);
        view = change;
        break;
    }
    case View::MagniRatio: {
        auto* ratio = new ToolbarMagniRatioView();
        ratio->AppTargets()->showActualImageIfCache = m_hooks.showActualImageIfCache;
        KitSetTag(ratio, entry->tag);
        view = ratio;
        break;
    }
    case View::Information:
    case View::Palettes:
        view = new ToolbarPaletteButtonView(entry->view == View::Information ? ToolbarPaletteButtonView::Information
                                                                            : ToolbarPaletteButtonView::Palettes);
        break;
    case View::PreviewMode:
    case View::FullMode: {
        const bool preview = entry->view == View::PreviewMode;
        auto* state = new ToolbarMultiState(preview ? 1 : 2);
        // The ids run crosswise to the view modes: id 1 is the preview, mode 2, and id 2 is the
        // full view, mode 1. ValidateToolbarItem uses the same mapping to keep the lit button
        // right.
        state->setId(preview ? 1 : 2);
        state->setState(mode == (preview ? 2 : 1));
        view = state;
        break;
    }
    case View::Announce: view = new ToolbarAnnounceView(); break;
    }
    // Rows without a size leave the view at its own, such as the 40 by 40 of the buttons above.
    if (entry->width > 0) view->setFixedSize(entry->width, entry->height);
    view->setToolTip(item.toolTip);
    item.view = view;
    return true;
}

BmToolbarState BmToolbarController::CurrentState() const
{
    // Fields whose source is absent keep their defaults, so each block below fills in only what it
    // can reach.
    BmToolbarState state;
    state.mode = BfIsApplicationCreated() ? BfGetViewMode() : 1;
    if (const XpSharedPtr<BfDocument> document = CurrentDocument()) {
        state.document = true;
        state.documentType = document->GetDocumentType();
        state.imageAvailable = document->IsImageAvailable();
        state.modified = BmHasEditsToSave(document->GetSummary().get());
        // The history, the version stack and the view settings are tested one by one, since a
        // document may lack any of them.
        if (const BfCommandHistory* history = document->GetCommandHistory()) {
            state.canUndo = history->CanUndo();
            state.canRedo = history->CanRedo();
        }
        if (const BfVersionStack* versions = document->GetVersionStack())
            state.activeVersion = versions->GetActiveVersionId();
        state.trimmable = TrimmingAndInclinationController::IsAllowedFor(document);
        if (const BfViewSettings* settings = document->GetViewSettings()) {
            state.canZoomIn = settings->CanZoomIn();
            state.canZoomOut = settings->CanZoomOut();
        }
    }
    if (CBcThumbnailBrowser* browser = Browser()) {
        state.browser = true;
        state.items = browser->GetItemCount();
        state.selected = browser->GetSelectionCount();
        state.selectionHasRaw = CBcThumbnailBrowser::selectionHasRaw.load();
        // A rotation that is posted but not yet begun counts as running, so the buttons go off at
        // once after the click.
        state.rotating = browser->IsRotating() || m_rotationQueued;
        // Only the preview's zoom asks for it (asking makes the first item
        // current when none is).
        state.currentItem = state.mode == 2 && state.items > 0 && browser->GetCurrentItem().lock();
    }
    if (BcLbViewController* lightbox = BfIsApplicationCreated() ? BcGetLbViewController() : nullptr) {
        state.rotationPending = lightbox->IsRotationPending();
        state.developing = lightbox->IsDeveloping();
    }
    state.tabs = m_hooks.tabCount ? m_hooks.tabCount() : 0;
    return state;
}

bool BmToolbarController::ValidateToolbarItem(const BmToolbarItem& item)
{
    QWidget* view = item.view;
    // The notice item: enabled while a notice is left, with the counts on its badge.
    if (auto* notices = dynamic_cast<ToolbarAnnounceView*>(view)) {
        AnnounceController* controller = BmApp() ? BmApp()->Notices() : nullptr;
        return ToolbarAnnounceView::Validate(notices, controller ? controller->announceDialog() : nullptr);
    }
    // During a full pass the shared snapshot is used; a single item validated on its own gets a
    // fresh one.
    const BmToolbarState state = m_passState ? *m_passState : CurrentState();
    const bool enabled = BmValidateToolbarTag(item.tag, state);
    if (auto* iconString = dynamic_cast<ToolbarIconStringView*>(view)) {
        // The view's look follows its own rule, which depends on its button mode and can differ
        // from the enabled state returned for the action.
        iconString->SetButtonEnable(BmIconStringEnabled(iconString->buttonMode(), state));
    } else if (auto* arrow = dynamic_cast<ToolbarDropDownView*>(view)) {
        arrow->validate(arrow->kind() == ToolbarDropDownView::Save ? state.document : enabled);
    } else if (auto* palette = dynamic_cast<ToolbarPaletteButtonView*>(view)) {
        palette->setEnable(enabled);
        // Without the hook the palette counts as closed, and the button is not shown as active.
        palette->setStatus(m_hooks.paletteStatus && m_hooks.paletteStatus(item.tag));
    } else if (auto* layout = dynamic_cast<ToolbarMultiState*>(view)) {
        layout->setState(state.mode == (layout->getId() == 1 ? 2 : 1));
    }
    // The undo and redo arrows follow their buttons.
    if (item.tag == 301 || item.tag == 302) {
        const int arrowTag = item.tag == 301 ? 321 : 322;
        if (m_toolbar)
            for (const BmToolbarItem& other : m_toolbar->items())
                if (other.tag == arrowTag)
                    if (auto* arrow = dynamic_cast<ToolbarDropDownView*>(other.view.data())) arrow->validate(enabled);
    }
    if (view) view->update();
    return enabled;
}

void BmToolbarController::ValidateVisibleItems()
{
    // Cleared first, so that an event arriving during the pass can ask for another one.
    m_validationPending = false;
    if (!m_toolbar) return;
    // One look at the documents and the browser for the whole toolbar.
    m_passState = CurrentState();
    m_toolbar->validateVisibleItems();
    // Dropped right after the pass, because a later call for one item would otherwise be answered
    // from old data.
    m_passState.reset();
}

void BmToolbarController::ScheduleValidation()
{
    // Several events before the posted call runs, such as a key release and a window activation,
    // lead to a single pass.
    if (m_validationPending) return;
    m_validationPending = true;
    KitPostToMainThread(this, [this] { ValidateVisibleItems(); });
}

bool BmToolbarController::eventFilter(QObject*, QEvent* event)
{
    // The filter sees an event before its target does, so the state is not yet changed here.
    // Validating at once would read the old state, which is why the pass is only posted.
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::KeyRelease:
    case QEvent::WindowActivate: ScheduleValidation(); break;
    default: break;
    }
    // The event is only observed and goes on to its receiver.
    return false;
}

void BmToolbarController::Perform(const char* action, int tag, QObject* sender)
{
    if (BmApplication* application = BmApp()) (void)application->Commands().Perform(KitCommand{action, tag, sender});
    // The command may have changed what the rules depend on, such as the undo history or the
    // selection.
    ScheduleValidation();
}

void BmToolbarController::ActionToolbar(int tag, QObject* sender)
{
    KitCheckMainThread("BmToolbarController::ActionToolbar");
    const int32_t mode = BfIsApplicationCreated() ? BfGetViewMode() : 1;
    const BmToolbarCommand command = BmToolbarCommandFor(tag, mode);
    // A missing hook counts as no open document, so these commands are then dropped without a
    // message.
    if (command.needsDocument && !(m_hooks.hasDocument && m_hooks.hasDocument())) return;
    switch (command.kind) {
    case BmToolbarCommand::None: return;
    case BmToolbarCommand::Chain: Perform(command.action, tag, sender); return;
    case BmToolbarCommand::EditZoom:
        // Has to come before the command: the cached pictures are invalidated first, and then the
        // zoom changes.
        InvalidateCurrentView();
        Perform(command.action, tag, sender);
        return;
    case BmToolbarCommand::ToolZoom:
        if (m_hooks.showActualImageIfCache) m_hooks.showActualImageIfCache();
        if (mode == 3) InvalidateCurrentView();
        Perform(command.action, tag, sender);
        return;
    case BmToolbarCommand::LightboxZoom: {
        BcLbViewController* lightbox = BcGetLbViewController();
        if (!lightbox) return;
        switch (command.value) {
        case 0: lightbox->ZoomIn(); break;
        case 1: lightbox->ZoomOut(); break;
        case 2: lightbox->ZoomToFit(); break;
        default: lightbox->ZoomActualPixels(); break;
        }
        ScheduleValidation();
        return;
    }
    case BmToolbarCommand::BrowserRotate: {
        CBcThumbnailBrowser* browser = Browser();
        BcLbViewController* lightbox = BcGetLbViewController();
        // A rotation still running, or one the preview has not shown yet, wins.
        if (!browser || browser->IsRotating() || m_rotationQueued || (lightbox && lightbox->IsRotationPending()))
            return;
        // Set before the post, so that a second click arriving before the rotation starts is
        // refused by the test above.
        m_rotationQueued = true;
        const int32_t quarterTurns = command.value;
        KitPostToMainThread(this, [this, quarterTurns] {
            // Cleared before anything can return, or the rotation buttons would stay off for good.
            m_rotationQueued = false;
            // Looked up again because the browser may have gone between the click and this call.
            CBcThumbnailBrowser* browser = Browser();
            if (!browser) return;
            if (BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager())
                statistics->CountViewRotateClick();
            (void)BmRotateSelectedFiles(browser, quarterTurns);
            ScheduleValidation();
        });
        return;
    }
    case BmToolbarCommand::Export: RunExport(); return;
    case BmToolbarCommand::ViewMode: {
        int32_t target = command.value;
        // 0 comes from the thumbnail button: back to the mode the folder view prefers, or to mode
        // 1 when there is no folder view.
        if (target == 0) {
            auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
            target = folders ? folders->GetDefaultMode() : 1;
        }
        if (m_hooks.changeViewMode) m_hooks.changeViewMode(target, true);
        return;
    }
    case BmToolbarCommand::Refresh:
        if (BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager())
            statistics->CountViewRefreshButton();
        if (m_hooks.browserKeyDown) m_hooks.browserKeyDown(274);
        return;
    }
}

void BmToolbarController::ClickMenuItem(int tag)
{
    // The export is the one menu entry handled here; other tags are ignored.
    if (tag == 208) RunExport();
}

void BmToolbarController::RunExport()
{
    const int32_t mode = BfIsApplicationCreated() ? BfGetViewMode() : 1;
    if (mode == 3) {
        // The running development would compete with the export's own.
        const XpSharedPtr<BfDocument> document = CurrentDocument();
        if (document && document->IsDevelopmentRunning()) (void)document->StopDevelop();
        Perform("saveDocumentTo", 208, nullptr);
        const XpSharedPtr<BfDocument> after = CurrentDocument();
        if (after && after->IsDevelopmentRunning()) after->StartDevelop();
        return;
    }
    // Work still pending on the preview's active picture is cancelled before the export command
    // goes out.
    if (BcLbViewController* lightbox = BcGetLbViewController())
        if (const XpSharedPtr<BcLbDocument> active = lightbox->GetActiveDoc()) active->CancelTransactions();
    Perform("receiveFileExport", 208, nullptr);
}

void BmToolbarController::RemakeToolbarItem(BmToolbar* toolbar)
{
    // Reloads the data behind the send-to buttons and takes out those whose slot is still
    // registered, so that UpdateToolbar makes them anew with the current name and icon. Buttons of
    // slots no longer registered are left for UpdateToolbar to remove. With a null toolbar only
    // the data is refreshed.
    const BfConfiguration* configuration = BfIsApplicationCreated() ? BfGetConfiguration() : nullptr;
    const int32_t count = configuration ? configuration->GetRegisteredApplicationCount() : 0;
    m_registeredApp = BmSendToFlags(count);
    for (int slot = 1; slot <= kBmSendToSlots; ++slot) {
        const size_t index = static_cast<size_t>(slot - 1);
        if (!m_registeredApp[index]) continue;
        if (toolbar) {
            const int present = ToolbarItemIndex(toolbar, BmSendToIdentifier(slot));
            if (present != kBmToolbarNoIndex) toolbar->removeItemAtIndex(present);
        }
        // The configuration cannot be null here: a flag is set only for a count of at least 1, and
        // that count came from it. Its applications are numbered from 0, like the arrays.
        const BfExportParameters application = configuration->GetRegisteredApplication(static_cast<int32_t>(index));
        SendToItem& item = m_itemRegisteredApp[index];
        item.name = QString::fromUtf8(application.GetName().GetBuffer());
        item.path = KitPathFromXp(application.GetPath());
        item.icon = ApplicationIcon(item.name, item.path);
    }
}

void BmToolbarController::UpdateToolbar(BmToolbar* toolbar)
{
    if (!toolbar) return;
    // Brings the toolbar in line with m_registeredApp and can be repeated without effect, as slots
    // already present are kept. Slots go in ascending order, which BmSendToInsertIndex relies on.
    for (int slot = 1; slot <= kBmSendToSlots; ++slot) {
        const std::string identifier = BmSendToIdentifier(slot);
        const int present = ToolbarItemIndex(toolbar, identifier);
        if (m_registeredApp[static_cast<size_t>(slot - 1)]) {
            if (present != kBmToolbarNoIndex) continue;
            // Size and anchor are read again for each slot, since every insertion or removal may
            // have changed them.
            const int index = BmSendToInsertIndex(slot, static_cast<int>(toolbar->items().size()),
                                                  ToolbarItemIndex(toolbar, kInformationIdentifier));
            (void)toolbar->insertItem(identifier, index);
        } else if (present != kBmToolbarNoIndex) {
            toolbar->removeItemAtIndex(present);
        }
    }
}

int BmToolbarController::ToolbarItemIndex(const BmToolbar* toolbar, const std::string& identifier)
{
    if (!toolbar) return kBmToolbarNoIndex;
    const std::vector<BmToolbarItem>& items = toolbar->items();
    // Returns the first match, so for an identifier that repeats, such as the separator, the later
    // ones are not found.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].identifier == identifier) return static_cast<int>(i);
    return kBmToolbarNoIndex;
}

void BmToolbarController::UpdateZoomCombo(const XpSharedPtr<BfDocument>& document)
{
    if (!document) return;
    const BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return;
    // The 0.5 rounds to the nearest whole percent, as the cast alone would cut off: a ratio of
    // 0.667 gives 67.2 and shows 67, not 66.
    const int percent = static_cast<int>(settings->GetZoomRatio() * 100 + 0.5);
    // Only the number is captured, so the document may close before the call runs. ShowPercent
    // then works on whichever toolbar is current at that time.
    KitPostToMainThread(this, [this, percent] { ShowPercent(percent); });
}

void BmToolbarController::ShowLightboxZoom()
{
    // In the edit mode the box belongs to UpdateZoomCombo, and the preview's zoom must not
    // overwrite it.
    if (!BfIsApplicationCreated() || BfGetViewMode() == 3) return;
    BcLbViewController* lightbox = BcGetLbViewController();
    const XpSharedPtr<BcLbDocument> active = lightbox ? lightbox->GetActiveDoc() : XpSharedPtr<BcLbDocument>();
    if (active) ShowPercent(active->GetZoom());
}

void BmToolbarController::ShowPercent(int percent)
{
    if (!m_toolbar) return;
    for (const BmToolbarItem& item : m_toolbar->items())
        if (auto* ratio = dynamic_cast<ToolbarMagniRatioView*>(item.view.data())) ratio->setPercentValue(percent);
}

// isHidden tells whether the toolbar itself was hidden. isVisible would also be false while the
// window is not shown, and ToggleSetVisible would then turn the wrong way.
bool BmToolbarController::ToolbarVisible() const { return m_toolbar && !m_toolbar->isHidden(); }

void BmToolbarController::ToggleSetVisible()
{
    const int32_t mode = BfIsApplicationCreated() ? BfGetViewMode() : 1;
    if (!m_toolbar || mode < 1 || mode > 3) return;
    const bool hide = !m_toolbar->isHidden();
    m_toolbar->setHidden(hide);
    // Remembered by kind of toolbar, as MakeToolbar builds a new one on each call and takes its
    // visibility from here.
    m_hidden[mode == 3 ? 1 : 0] = hide;
}

void BmExecuteMultiStep(bool redo, int steps)
{
    const XpSharedPtr<BfDocument> document = CurrentDocument();
    BfDocumentController* controller = BfDocumentController::Get();
    // A count of zero or less does nothing, so neither the palettes nor the history are touched.
    if (steps <= 0 || !document || !controller) return;
    // The palettes show the values the steps bring back.
    document->SetPaletteRefresh(true);
    if (redo)
        (void)controller->MultiRedo(document, steps);
    else
        (void)controller->MultiUndo(document, steps);
    // Runs after the steps, so that the command states are checked against the new position in the
    // history.
    if (BmApplication* application = BmApp()) application->CheckCommandUI(nullptr);
}
