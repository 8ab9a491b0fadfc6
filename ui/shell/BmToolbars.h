#pragma once
// The main window's two toolbars: "EditToolbarForImage" in the edit mode and
// "LightboxToolbarForImage" in the two browser modes, icons only. A new
// toolbar of the mode's kind is built and installed at every mode change.
// The window controller is their delegate: it lists the item identifiers per
// mode, makes every item (image buttons, the custom views, and in the edit
// toolbar up to three send-to items for the registered applications, placed
// after the information item), enables the items by the tables below and
// performs a clicked item's command by its tag through the application's
// command chain, so it reaches whatever handles that command.
//
// The rules with numbers (identifier lists, the item table, enabling and the
// command of a tag) are plain functions; BmToolbarController puts them on
// the window. Main thread.

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QIcon>
#include <QtWidgets/QToolBar>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync/XpSharedPtr.h"
#include "ui/kit/KitClock.h"

class BfDocument;
class QMainWindow;

inline constexpr const char* kBmEditToolbarIdentifier = "EditToolbarForImage";
inline constexpr const char* kBmLightboxToolbarIdentifier = "LightboxToolbarForImage";
// The standard items every toolbar knows.
inline constexpr const char* kBmToolbarSeparator = "ToolbarSeparatorItem";
inline constexpr const char* kBmToolbarSpace = "ToolbarSpaceItem";
inline constexpr const char* kBmToolbarFlexibleSpace = "ToolbarFlexibleSpaceItem";
inline constexpr const char* kBmToolbarCustomize = "ToolbarCustomizeItem";
inline constexpr const char* kBmToolbarPrint = "ToolbarPrintItem";
inline constexpr int kBmSendToSlots = 3;
// "Not in the toolbar".
inline constexpr int kBmToolbarNoIndex = 2147483647;

using BmToolbarIdentifiers = std::vector<std::string>;
// The items of a new toolbar of the mode, in order.
BmToolbarIdentifiers BmToolbarDefaultItemIdentifiers(int32_t mode);
// The mode's default items without separators and spaces, then the standard ones.
BmToolbarIdentifiers BmToolbarAllowedItemIdentifiers(int32_t mode);
BmToolbarIdentifiers BmToolbarSelectableItemIdentifiers();
// "ID_TOOL_SENDTO_REGISTERED_APPLICATION_<slot>" for slots 1 to 3.
std::string BmSendToIdentifier(int slot);

// What an item is made of.
enum class BmToolbarView {
    Button,        // a ToolbarButton with the item's image
    SaveView,      // the arrow beside Save
    UndoView,      // the arrow beside Undo
    RedoView,      // the arrow beside Redo
    BatchView,     // the raw export's icon and caption
    ChangeMode,    // the edit/browse switch's icon and caption
    MagniRatio,    // the zoom-ratio box
    Information,   // the information button
    Palettes,      // the palettes button
    PreviewMode,   // the preview layout button
    FullMode,      // the full-thumbnail layout button
    Announce,      // the notice button with its badge
};

// One row of the item table. Texts with a '/' are string-table keys, others
// are used as they stand; null: not set.
struct BmToolbarItemEntry {
    const char* identifier;
    int tag;
    BmToolbarView view;
    const char* image;  // buttons: the normal image (the pressed one adds "_Pressed")
    const char* label;
    const char* paletteLabel;
    const char* toolTip;
    int width = 0;  // a fixed size when not 0
    int height = 0;
};
// The row of an identifier in the mode (the export item is a button in the
// edit mode and the raw export's view in the others); null for identifiers
// that make no item (the standard items and the send-to items included).
const BmToolbarItemEntry* BmToolbarItemFor(const std::string& identifier, int32_t mode);
// A text of the table as shown.
QString BmToolbarText(const char* text);

// Which send-to slots get an item for a number of registered applications:
// 1 to 3 fill that many slots, any other count none.
std::array<bool, kBmSendToSlots> BmSendToFlags(int32_t registeredCount);
// Where slot 1 to 3 goes: 0 in an empty toolbar, else right after the
// information item and the separator behind it (its index + 1 + slot).
int BmSendToInsertIndex(int slot, int itemCount, int informationIndex);

// What the enabling of the items depends on.
struct BmToolbarState {
    int32_t mode = 1;
    // The edit window's current document.
    bool document = false;
    int32_t documentType = 0;  // 1 raw, 2 JPEG, 3 TIFF
    bool modified = false;     // it holds edits to save (BmHasEditsToSave)
    bool canUndo = false;
    bool canRedo = false;
    uint32_t activeVersion = 0;
    bool trimmable = false;  // at least 200 pixels a side
    bool canZoomIn = false;
    bool canZoomOut = false;
    // Developed pixels of it are on the screen (an export waits for them).
    bool imageAvailable = false;
    // The thumbnail browser.
    bool browser = false;
    int32_t items = 0;
    int32_t selected = 0;
    bool selectionHasRaw = false;
    bool rotating = false;
    bool currentItem = false;
    // The preview.
    bool rotationPending = false;
    bool developing = false;
    // The edit window's tabs.
    int tabs = 0;
};
// Whether the item of the tag is enabled. The notice item is not in this
// table: its view decides from the notice counts.
bool BmValidateToolbarTag(int tag, const BmToolbarState& state);
// The icon-and-caption button's own enabling: the edit/browse switch (mode
// 0) and the raw export (mode 1).
bool BmIconStringEnabled(int buttonMode, const BmToolbarState& state);

// The command of a clicked item.
struct BmToolbarCommand {
    enum Kind {
        None,
        Chain,          // `action` through the command chain
        EditZoom,       // the edit document's cached pictures dropped, then `action`
        LightboxZoom,   // the preview's zoom (`value` 0 in, 1 out, 2 fit, 3 actual pixels)
        BrowserRotate,  // the selected thumbnails (`value` quarter turns: 1 left, 3 right)
        ToolZoom,       // the actual picture shown again, the cache dropped, then `action`
        Export,         // the export command
        ViewMode,       // `value` is the mode; 0: the browser's default mode
        Refresh,        // counts a refresh and hands key 274 to the browser
    };
    Kind kind = None;
    const char* action = nullptr;
    int value = 0;
    // Only while the window shows a document.
    bool needsDocument = false;
};
BmToolbarCommand BmToolbarCommandFor(int tag, int32_t mode);

// Undoes (redoes) that many steps of the current document, as the history
// lists ask; nothing for 0 or less.
void BmExecuteMultiStep(bool redo, int steps);

// ---------------------------------------------------------------------------
// The widgets

// Registers the drawings of the toolbar's icons with the kit's images; once.
void BmRegisterToolbarIcons();

// One item of a toolbar.
struct BmToolbarItem {
    std::string identifier;
    int tag = 0;
    QString label;
    QString paletteLabel;
    QString toolTip;
    QPointer<QWidget> view;  // null for separators
    QAction* action = nullptr;
};

class BmToolbarController;

// A toolbar: its items in order, kept beside Qt's actions so they can be
// found by identifier, inserted and removed.
class BmToolbar : public QToolBar {
public:
    BmToolbar(const char* identifier, BmToolbarController* delegate);

    const char* identifier() const { return m_identifier; }
    const std::vector<BmToolbarItem>& items() const { return m_items; }
    // Asks the delegate's factory for the item and puts it at the index
    // (clamped to the end); false when the factory made none.
    bool insertItem(const std::string& identifier, int index);
    void removeItemAtIndex(int index);
    // Asks the delegate for every item's enabling and applies it.
    void validateVisibleItems();

private:
    const char* const m_identifier;
    BmToolbarController* const m_delegate;
    std::vector<BmToolbarItem> m_items;
};

// The window's side of the toolbars.
class BmToolbarController : public QObject {
public:
    // What the toolbar asks of the window.
    struct Hooks {
        std::function<void(int32_t mode, bool open)> changeViewMode;
        std::function<int()> tabCount;
        // Hands a key code to the browser container.
        std::function<void(int code)> browserKeyDown;
        // Shows the picture from the cache in the main pane at once.
        std::function<void()> showActualImageIfCache;
        // Whether the window shows a document.
        std::function<bool()> hasDocument;
        // The state the information (704) and palettes (716) buttons show:
        // the information palette is visible, the palettes are hidden.
        std::function<bool(int tag)> paletteStatus;
    };

    BmToolbarController(QMainWindow* window, Hooks hooks);
    ~BmToolbarController() override;

    // Builds the mode's toolbar and installs it (the edit one with its
    // send-to items).
    void MakeToolbar(int32_t mode);
    BmToolbar* GetToolbar() const { return m_toolbar; }

    // The item factory: fills the item; false when the identifier makes none.
    bool MakeItem(const std::string& identifier, BmToolbarItem& item);
    bool ValidateToolbarItem(const BmToolbarItem& item);
    // The enabling table for a tag now (the notice item aside).
    bool ValidateTag(int tag) const { return BmValidateToolbarTag(tag, CurrentState()); }
    // Validates the shown toolbar now; ScheduleValidation does it once the
    // event loop comes round (several requests, one validation).
    void ValidateVisibleItems();
    void ScheduleValidation();
    // The command of the tag (a clicked item; `sender` is what was clicked).
    void ActionToolbar(int tag, QObject* sender);
    // The menu's and the keyboard's export: the export command for 208,
    // nothing for other tags.
    void ClickMenuItem(int tag);

    // Send-to items: prepares them from the registered applications, then
    // inserts the missing and removes the unwanted ones.
    void RemakeToolbarItem(BmToolbar* toolbar);
    void UpdateToolbar(BmToolbar* toolbar);
    // The index of the first item with the identifier, else kBmToolbarNoIndex.
    static int ToolbarItemIndex(const BmToolbar* toolbar, const std::string& identifier);

    // The zoom box shows the document's zoom.
    void UpdateZoomCombo(const XpSharedPtr<BfDocument>& document);
    // Outside the edit mode, the zoom box shows the preview's zoom.
    void ShowLightboxZoom();
    bool ToolbarVisible() const;
    void ToggleSetVisible();

    // The state the enabling rules read now.
    BmToolbarState CurrentState() const;

private:
    struct SendToItem {
        QString name;
        QString path;
        QIcon icon;
    };
    void Perform(const char* action, int tag, QObject* sender);
    void RunExport();
    void ShowPercent(int percent);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QMainWindow* const m_window;
    Hooks m_hooks;
    QPointer<BmToolbar> m_toolbar;
    std::array<bool, kBmSendToSlots> m_registeredApp{};
    std::array<SendToItem, kBmSendToSlots> m_itemRegisteredApp;
    bool m_validationPending = false;
    std::optional<BmToolbarState> m_passState;  // during a validation pass
    KitTimer m_heartbeat{[this] { ValidateVisibleItems(); }};
    // A thumbnail rotation asked for and not yet started.
    bool m_rotationQueued = false;
    // Whether the browser's (0) and the edit mode's (1) toolbar is hidden.
    std::array<bool, 2> m_hidden{};
};
