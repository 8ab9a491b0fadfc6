#pragma once
// The rules of command routing, without widgets: which commands the
// application delegate and the edit window's document enable and check for a
// given state of the program, the values the browser commands hand to the
// thumbnail browser, the palette menus, and the names the undo and redo
// items show. The state records are filled from the running program by
// BmGatherDelegateState and BmGatherDocumentState; tests fill them by hand.

#include <QtCore/QString>

#include <cstdint>
#include <utility>
#include <vector>

#include "document/commands/BfCommand.h"
#include "platform/sync/XpSharedPtr.h"
#include "ui/core/BmMenus.h"

class BfCommandHistory;
class BfDocument;
class BmWindowController;
class FilterBarView;
class LightboxViewController;
class QMenu;

// What the delegate's enabling rules read.
struct BmDelegateState {
    bool modalUp = false;
    int32_t viewMode = 1;
    // The thumbnail browser.
    bool browser = false;
    int32_t itemCount = 0;          // shown items
    bool selectionHasRaw = false;   // a selected item's file is a raw file
    int32_t selectedCount = 0;
    bool rotating = false;
    bool currentItem = false;
    int32_t currentRating = 0;
    int32_t currentLabel = 0;       // label bits: 8 red, 4 yellow, 2 green, 1 blue
    // The edit window's document and the document manager.
    bool documentHeld = false;      // the current document holds a framework document
    bool documentValid = false;     // ... and it is valid
    int32_t summaryCount = 0;
    bool managerHasCurrent = false;
    int32_t tabCount = 0;
    // The main window.
    bool toolbarVisible = true;
    bool navigationStatus = false;
    bool informationStatus = false;
    bool hiddenPalettesStatus = false;
    int32_t windowType = 0;
    int32_t tool = 0;
    // The preview.
    bool lightboxActive = false;
    bool lightboxRotationPending = false;
    bool lightboxDeveloping = false;
    bool showNavigator = false;
    bool showParameters = false;
    bool showHistogram = false;
    int32_t gridMode = 0;
    // Folder pane, thumbnails, filters and sort order.
    bool hideFolderPane = false;
    bool hideThumbnails = false;
    bool rawOnly = false;
    bool labelFilter[4] = {false, false, false, false};
    int32_t indexFilterRate = 0;
    int32_t sortKey = 0;
    bool sortAscending = true;
};

// The delegate's validator: whether it handled the tag; *enabled and
// *checked as the rules say (the caller presets true and false).
bool BmValidateDelegateCommand(const BmDelegateState& state, int tag, bool* enabled, bool* checked);

// What the document's enabling rules read.
struct BmDocumentState {
    bool valid = false;             // a framework document is held
    int32_t type = 0;               // 1 raw, 2 JPEG, 3 TIFF
    bool modified = false;          // it holds edits to save (BmHasEditsToSave)
    bool canUndo = false;
    bool canRedo = false;
    bool editableVersion = false;   // the active version id is not 0
    bool pasteboardHasParameters = false;
    bool selectionAtMain = false;   // an area is selected on the main image
    bool canZoomIn = false;
    bool canZoomOut = false;
    bool twoPane = false;
    int32_t displayWarnings = 0;    // 1 shadows, 2 highlights, 4 out of gamut
    int32_t displayColorSpace = 0;  // 1 sRGB, 2 Adobe RGB, 3 wide-gamut RGB
    bool trimmable = false;         // at least 200 pixels a side
};

// The document's validator, with the same contract.
bool BmValidateDocumentCommand(const BmDocumentState& state, int tag, bool* enabled, bool* checked);

// The rating filter value of a rating-filter tag (904310 ... 904319); 0 for
// another tag.
int32_t BmRatingFilterValue(int tag);
// The sort key of a sort tag (90440 ... 90444, 90447); -1 for the direction
// tags and any other.
int32_t BmSortKeyForTag(int tag);
// The palette menu a palette-menu tag pops up: (title key, item tag) pairs.
std::vector<std::pair<const char*, int>> BmPaletteMenuItems(int senderTag);

// The name a command has in the undo and redo items and history menus: the
// string table's "Commands/NNN" for its id less 10000; an unfinished
// gesture is named by the command it wraps. Empty without a command.
QString BmCommandName(const XpSharedPtr<BfCommand>& command);
// The undo item's title ("Undo - Exposure") or the redo item's, or the
// plain title when there is nothing to undo or redo.
QString BmUndoRedoTitle(const QString& plainTitle, BfCommandHistory* history, bool undo);
// The names of the history menu: at most 10, the top first.
std::vector<QString> BmHistoryMenuTitles(BfCommandHistory* history, bool undo);
inline constexpr int kBmHistoryMenuLimit = 10;

// The states as the running program has them.
BmDelegateState BmGatherDelegateState();
BmDocumentState BmGatherDocumentState(const XpSharedPtr<BfDocument>& document);

// The main window's browser content and its filter bar; null without them.
LightboxViewController* BmBrowserContainer();
FilterBarView* BmFilterBar();

class ApplicationController;
class KitCommandChain;
class KitCommandTarget;
class KitMenuBar;
struct KitMenuItem;
struct KitValidation;

// The delegate's actions, on its command target.
void BmInstallDelegateActions(KitCommandTarget* target, ApplicationController* delegate);
// The delegate's menu validation: its validator's answer, and for the camera
// model and lens items (tags 90432001 and up) the filter bar's choice.
void BmValidateDelegateMenuItem(int tag, KitValidation* validation);

// The folder's names changed: the model and lens submenus of the browser's
// menu bar and of the grid's context menu are filled again.
void BmUpdateFilterMenus();
// The delegate's reaction to the browser's notifications: the folder's names
// changed (20074) or items were removed (20076): the filter menus and the
// filter bar's names are made again, and after a removal the grid is laid
// out anew around the current item; the filter changed with no current item
// (20075): the information bar is emptied.
void BmBrowserNotified(int32_t code);

// ------------------------------------------------------------ keys and pages

struct KitKey;

// What a key press does before it becomes a key command code: Tab shows or
// hides the palettes (the preview's overlays outside the edit mode), Escape
// without modifiers drops the selected area, and Command with C, V or X in
// a text field belongs to that field alone.
enum class BmKeyPreRoute { None, TogglePalettes, UnselectArea, TextField };
BmKeyPreRoute BmKeyPreRouteFor(const KitKey& key, bool textFieldFocused);
// Carries out the pre-route of a key pressed in the main window; true when
// the key goes no further than the focused text field.
bool BmPreRouteKey(BmWindowController* window, const KitKey& key);
// Whether the focused widget is a field the user types text into.
bool BmTextFieldFocused();

// The image view's scroll for Option with an arrow (codes 260 to 263): the
// vertical offset first, 10 points; false for any other code.
bool BmOptionArrowOffset(int code, double* vertical, double* horizontal);

// The privacy page: "https://" + the support server + "/pp/tav/" + the site
// code + ".txt". The site code is the statistics' site code of the
// three-letter language code, "en_us" in place of "us" when the country is
// "US". Empty when the server is not a plain host name (no address, no page).
QString BmPrivacyPageUrl(const QString& supportServer, const QString& languageCode, const QString& countryCode);
