#pragma once
// The application's menus as the main interface file lays them out: the menu
// bar of the edit mode, the menu bar of the two browser modes and the context
// menu of the thumbnail grid. Every item sits at the position its title key
// and command are known by, with the command tag and action the command
// routing reaches it through; separators fill the positions in between.
// Titles come from the string table when the menus are built.

#include <QtCore/QString>
#include <QtGui/QKeySequence>

#include <vector>

#include "ui/kit/KitMenu.h"

class QMenu;

// Tags the application itself looks menus up by.
enum : int {
    kBmTagRecentMenu = 212,         // the File menu's recent documents
    kBmTagSendToMenu = 600,         // the send-to submenu of the edit mode's Tool menu
    kBmTagFirstSendTo = 604,        // its first item (the first registered application)
    kBmTagParameterPool = 706,      // the Palette menu's item that shows the parameter pool
    kBmTagBrowserToolMenu = 904,    // the browser's Tool menu
    kBmTagFilterMenu = 9043,        // the filter submenu (browser Tool menu and context menu)
    kBmTagModelFilterMenu = 90432,  // the camera-model filter submenu
    kBmTagLensFilterMenu = 90433,   // the lens filter submenu
    kBmTagNoModelName = 90432001,   // "no model name", then one item per model
    kBmTagNoLensName = 90433001,    // "no lens name", then one item per lens
};

// The key of the Quit command (the application menu's last item); modal
// windows hear it too (BmHearQuitKey).
QKeySequence BmQuitKey();

// The edit mode's menu bar: the application menu (titled with the program's
// name), File, Edit, View, Tool, Palette and Help.
KitMenuModel BmMakeMainMenu();
// The browser modes' menu bar: the application menu, File, Edit, View, Tool
// and Help.
KitMenuModel BmMakeLightboxMenu();
// The thumbnail grid's context menu: a single submenu model whose items are
// the context menu's items.
KitMenuItem BmMakeThumbnailContextMenu();
// The edit mode's image context menu, the same way: development settings,
// turning, trimming, the two-pane display and the warning overlays.
KitMenuItem BmMakeImageContextMenu();

// The camera-model (or lens) filter submenu: "no model name" (90432001, or
// 90433001 for lenses), a separator, then one item per name in the order
// met (90432002 upward).
std::vector<KitMenuItem> BmFilterNameMenuItems(bool lens, const std::vector<QString>& names);
// Fills the model and lens submenus of a filter menu (tag 9043) from the
// folder's names now, or each time it opens.
void BmFillFilterNameMenus(QMenu* filterMenu, const KitCommandChain* chain);
void BmFillFilterNameMenusOnOpen(QMenu* filterMenu, const KitCommandChain* chain);
// After a menu bar was installed: the send-to submenu gets its registered
// applications (the first title seen is kept in *keptSendToTitle), and the
// model and lens submenus are filled from the folder's names whenever they
// open.
void BmMenuBarInstalled(KitMenuBar* bar, QString* keptSendToTitle, const KitCommandChain* chain);
