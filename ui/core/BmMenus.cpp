/*
 * Describes the menus of the edit window and the browser as trees of KitMenuItem values, and
 * refills the parts that change while the program runs. The rating, label, filter and sort
 * submenus come from shared functions, so the browser's bar and its thumbnail context menu hold
 * the same items. An entry is told by its action name together with its tag. Once a bar is made
 * from a tree, BmMenuBarInstalled has to run on it: it updates the Send To submenu and arranges
 * for the camera and lens filters to be filled whenever the filter menu opens.
 */
#include "ui/core/BmMenus.h"

#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>

#include "browser/loaders/CBcThumbnailPropertyLoader.h"
#include "ui/core/BmSendTo.h"
#include "ui/kit/KitTags.h"

namespace {

using Items = std::vector<KitMenuItem>;

// Tag 0 is given where the action name alone tells the command. Where several items share one
// action, the tag is what tells them apart, so it must differ among them. A shortcut left out is
// an empty QKeySequence, which means no key. The empty fourth argument is the place of a ready
// title, which BmFilterNameMenuItems uses for names that have no string key.
KitMenuItem Cmd(int tag, const char* action, const char* titleKey, QKeySequence shortcut = {})
{
    return KitMenuItem::MakeCommand(tag, action, titleKey, {}, std::move(shortcut));
}

// A command whose key the main window's key routing handles: shown in the
// menu, not made a shortcut.
KitMenuItem Keyed(int tag, const char* action, const char* titleKey, QKeySequence key)
{
    KitMenuItem item = KitMenuItem::MakeCommand(tag, action, titleKey);
    // Given to MakeCommand as the shortcut instead, the same key would be claimed by the menu as
    // well as by the window's key routing.
    item.shownKey = std::move(key);
    return item;
}

KitMenuItem Sep() { return KitMenuItem::MakeSeparator(); }

// A tag is given to a submenu that has to be found again once the real menu exists, as
// BmFillFilterNameMenus and BmMenuBarInstalled do; the others keep 0. The items are taken by value
// and moved on, so a caller can write them in place as a braced list.
KitMenuItem Sub(const char* titleKey, Items items, int tag = 0)
{
    return KitMenuItem::MakeSubmenu(titleKey, {}, std::move(items), tag);
}

// The application menu of both bars; the edit bar's keeps the program's name
// as its title (no key).
KitMenuItem ApplicationMenu(const char* titleKey)
{
    // The items here can all have tag 0, since no two of them share an action. Quit is the one
    // with a key, and it is a real shortcut in both bars.
    return KitMenuItem::MakeSubmenu(titleKey, QStringLiteral("Tavrin"),
                                    {
                                        Cmd(0, "receiveHelpAboutBox", "Menu/MainAbout"),
                                        Sep(),
                                        Cmd(0, "receiveApplicationSettings", "Menu/MainSettings"),
                                        Sep(),
                                        Cmd(0, "hide", "Menu/MainHide"),
                                        Cmd(0, "hideOtherApplications", "Menu/MainHideOther"),
                                        Cmd(0, "unhideAllApplications", "Menu/MainShowAll"),
                                        Sep(),
                                        Cmd(0, "terminate", "Menu/MainQuit", BmQuitKey()),
                                    });
}

// The items share one action, and the tag carries the rating: the stars are the tag less 90411. So
// 90411 is unrated, 90414 gives 3 stars and 90416 gives 5. The tags have to stay consecutive and
// in this order for that to hold.
KitMenuItem RatingMenu()
{
    return Sub("MenuThumbnail/Tool/Rating", {
                                                Cmd(90411, "receiveRateItem", "MenuThumbnail/Tool/Unrated"),
                                                Sep(),
                                                Cmd(90412, "receiveRateItem", "MenuThumbnail/Tool/RateOneStar"),
                                                Cmd(90413, "receiveRateItem", "MenuThumbnail/Tool/RateTwoStar"),
                                                Cmd(90414, "receiveRateItem", "MenuThumbnail/Tool/RateThreeStar"),
                                                Cmd(90415, "receiveRateItem", "MenuThumbnail/Tool/RateFourStar"),
                                                Cmd(90416, "receiveRateItem", "MenuThumbnail/Tool/RateFiveStar"),
                                            });
}

// Works like the rating menu, with the colour in the tag: 90421 clears the label, and 90422 to
// 90425 are red, yellow, green and blue. The colour items of the filter menu keep the same order
// 12 higher, so green is 90424 here and 90436 there.
KitMenuItem LabelMenu()
{
    return Sub("MenuThumbnail/Tool/ColorLabel", {
                                                    Cmd(90421, "receiveLabelItem", "MenuThumbnail/Tool/ClearColorLabel"),
                                                    Sep(),
                                                    Cmd(90422, "receiveLabelItem", "MenuThumbnail/Tool/RedLabel"),
                                                    Cmd(90423, "receiveLabelItem", "MenuThumbnail/Tool/YellowLabel"),
                                                    Cmd(90424, "receiveLabelItem", "MenuThumbnail/Tool/GreenLabel"),
                                                    Cmd(90425, "receiveLabelItem", "MenuThumbnail/Tool/BlueLabel"),
                                                });
}

KitMenuItem FilterMenu()
{
    // Ten tags cover two kinds of rating filter. For n stars or more the tag is 904310 + n, with n
    // from 1 to 4; for exactly n stars it is 904314 + n, with n from 1 to 5. Three stars or more
    // is thus 904313, and exactly three is 904317. Five or more has no item, being the same as
    // exactly five; 904310 is for unrated pictures.
    const char* rate = "receiveChangeFilterRate";
    // The colour filters have an action of their own, apart from the ratings, the model names and
    // the lens names. Clear has yet another one and needs no tag.
    const char* label = "receiveChangeFilter";
    // Three tags in this tree are looked up later: the one of the whole submenu, by
    // BmMenuBarInstalled, and those of the model and lens submenus, by BmFillFilterNameMenus. A
    // submenu that loses its tag is passed over without any error and keeps the single item it is
    // given here.
    return Sub("MenuThumbnail/Tool/Filter",
               {
                   Sub("MenuThumbnail/Tool/FindByRate",
                       {
                           Cmd(904310, rate, "MenuThumbnail/Tool/FindUnrated"),
                           Sep(),
                           Cmd(904311, rate, "MenuThumbnail/Tool/FindOneStarOrMore"),
                           Cmd(904312, rate, "MenuThumbnail/Tool/FindTwoStarOrMore"),
                           Cmd(904313, rate, "MenuThumbnail/Tool/FindThreeStarOrMore"),
                           Cmd(904314, rate, "MenuThumbnail/Tool/FindFourStarOrMore"),
                           Sep(),
                           Cmd(904315, rate, "MenuThumbnail/Tool/FindOneStar"),
                           Cmd(904316, rate, "MenuThumbnail/Tool/FindTwoStars"),
                           Cmd(904317, rate, "MenuThumbnail/Tool/FindThreeStars"),
                           Cmd(904318, rate, "MenuThumbnail/Tool/FindFourStars"),
                           Cmd(904319, rate, "MenuThumbnail/Tool/FindFiveStars"),
                       }),
                   // The application adds one item per camera model and lens as the folder's
                   // names become known.
                   Sub("MenuThumbnail/Tool/FindByModel",
                       {Cmd(kBmTagNoModelName, "receiveChangeFilterModelName", "MenuThumbnail/Tool/FindNoModelName")},
                       kBmTagModelFilterMenu),
                   Sub("MenuThumbnail/Tool/FindByLens",
                       {Cmd(kBmTagNoLensName, "receiveChangeFilterLenName", "MenuThumbnail/Tool/FindNoLensName")},
                       kBmTagLensFilterMenu),
                   Sep(),
                   Cmd(90434, label, "MenuThumbnail/Tool/FindColorLabelRed"),
                   Cmd(90435, label, "MenuThumbnail/Tool/FindColorLabelYellow"),
                   Cmd(90436, label, "MenuThumbnail/Tool/FindColorLabelGreen"),
                   Cmd(90437, label, "MenuThumbnail/Tool/FindColorLabelBlue"),
                   Sep(),
                   Cmd(0, "receiveClearFilter", "MenuThumbnail/Tool/Clear"),
               },
               kBmTagFilterMenu);
}

// One action serves two independent choices: 90440 to 90444 and 90447 pick what to sort by, while
// 90445 and 90446 pick the direction. The tags do not follow the order shown, since the file name
// is second in the menu with the highest tag, so neither a position nor a range check can stand in
// for the tag itself.
KitMenuItem SortMenu()
{
    const char* sort = "receiveChangeSortOrder";
    return Sub("MenuThumbnail/Tool/Sort", {
                                              Cmd(90440, sort, "MenuThumbnail/Tool/SortByRegisteredOrder"),
                                              Cmd(90447, sort, "MenuThumbnail/Tool/SortByFilename"),
                                              Cmd(90441, sort, "MenuThumbnail/Tool/SortByDateAndTimeTaken"),
                                              Cmd(90442, sort, "MenuThumbnail/Tool/SortByModelName"),
                                              Cmd(90443, sort, "MenuThumbnail/Tool/SortByLensName"),
                                              Cmd(90444, sort, "MenuThumbnail/Tool/SortByRating"),
                                              Sep(),
                                              Cmd(90445, sort, "MenuThumbnail/Tool/AscendingSort"),
                                              Cmd(90446, sort, "MenuThumbnail/Tool/DescendingSort"),
                                          });
}

}  // namespace

// Kept outside the unnamed namespace so that other code can use the same key as the Quit item; a
// change here reaches both bars through ApplicationMenu.
QKeySequence BmQuitKey() { return QKeySequence(Qt::CTRL | Qt::Key_Q); }

// The bar of the edit window. It is only data: no widget is made here, and the order of the braces
// is the order on screen. Items made with Cmd own their shortcut, while those made with Keyed
// (export, close all, the four zoom steps, help) rely on the window's key routing to act on the
// key. Moving an item from one helper to the other therefore changes who handles its key.
KitMenuModel BmMakeMainMenu()
{
    // The browser's menu sends this action too, with other tags. Tag 202 is the way from the edit
    // window to the thumbnails.
    const char* mode = "receiveChangeViewMode";
    // Two submenus are only starting states: Recent has just its clear command and no paths, and
    // Send To has a single placeholder. Both carry tags so that the real menus can be found
    // afterwards.
    return {
        ApplicationMenu(""),
        Sub("Menu/FileTop",
            {
                Cmd(201, "openDocument", "Menu/FileOpen", QKeySequence(Qt::CTRL | Qt::Key_O)),
                Cmd(202, mode, "Menu/GotoThumbnailMode"),
                Sub("Menu/FileRecent", {Cmd(0, "clearRecentDocuments", "Menu/FileRecentClear")}, kBmTagRecentMenu),
                Sep(),
                Keyed(208, "clickMenuItem", "Menu/FileExport", QKeySequence(Qt::CTRL | Qt::Key_E)),
                Sep(),
                Cmd(206, "saveDocument", "Menu/FileSave", QKeySequence(Qt::CTRL | Qt::Key_S)),
                Cmd(207, "saveDocumentAs", "Menu/FileSaveAs", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)),
                Sep(),
                Cmd(210, "receivePrevImage", "Menu/FilePrevPicture"),
                Cmd(211, "receiveNextImage", "Menu/FileNextPicture"),
                Sep(),
                Cmd(204, "receiveClose", "Menu/FileClose", QKeySequence(Qt::CTRL | Qt::Key_W)),
                Keyed(205, "receiveCloseAllDocuments", "Menu/FileCloseAll", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)),
                Sep(),
                Cmd(0, "printDocument", "Menu/FileClosePrint", QKeySequence(Qt::CTRL | Qt::Key_P)),
            }),
        Sub("Menu/EditTop",
            {
                Cmd(301, "receiveEditUndo", "Menu/EditUndo", QKeySequence(Qt::CTRL | Qt::Key_Z)),
                Cmd(302, "receiveEditRedo", "Menu/EditRedo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)),
                Sep(),
                Sub("Menu/EditSettings",
                    {
                        Cmd(303, "receiveEditCopy", "Menu/EditSettingsCopy"),
                        Cmd(304, "receiveEditPaste", "Menu/EditSettingsPaste"),
                        Cmd(310, "receiveEditSaveSettings", "Menu/EditSettingsSave"),
                        Cmd(311, "receiveEditLoadSettings", "Menu/EditSettingsLoad"),
                        Cmd(312, "receiveEditDisplaySettings", "Menu/EditSettingsDisplay"),
                    }),
                Sep(),
                Cmd(305, "receiveEditRotateLeft", "Menu/EditRotateLeft"),
                Cmd(306, "receiveEditRotateRight", "Menu/EditRotateRight"),
                Cmd(323, "receiveEditCropAndInc", "Menu/EditCropAndInc"),
            }),
        Sub("Menu/ViewTop",
            {
                Sub("Menu/ViewTool",
                    {
                        Cmd(601, "receiveToolHand", "Menu/ViewToolHand"),
                        Cmd(602, "receiveToolZoom", "Menu/ViewToolZoom"),
                        Cmd(603, "receiveToolSelectArea", "Menu/ViewToolSelectArea"),
                    }),
                Sep(),
                Keyed(402, "receiveViewZoomIn", "Menu/ViewZoomIn", QKeySequence(Qt::CTRL | Qt::Key_Period)),
                Keyed(403, "receiveViewZoomOut", "Menu/ViewZoomOut", QKeySequence(Qt::CTRL | Qt::Key_Comma)),
                Keyed(404, "receiveViewZoomFit", "Menu/ViewZoomFit", QKeySequence(Qt::CTRL | Qt::Key_Down)),
                Keyed(405, "receiveViewZoom100", "Menu/ViewZoom100", QKeySequence(Qt::CTRL | Qt::Key_Up)),
                Sep(),
                Cmd(406, "receiveViewTwoPane", "Menu/ViewTwoPane"),
                Sub("Menu/ViewSync",
                    {
                        Cmd(4071, "receiveViewSyncBefore", "Menu/ViewSyncBefore"),
                        Cmd(4072, "receiveViewSyncAfter", "Menu/ViewSyncAfter"),
                    }),
                Sep(),
                Cmd(408, "receiveViewBlackOver", "Menu/ViewBlackOver"),
                Cmd(409, "receiveViewWhiteOver", "Menu/ViewWhiteOver"),
                Cmd(410, "receiveViewOutOfBounds", "Menu/ViewOutOfBounds"),
                Sep(),
                Sub("Menu/ViewColorSpace",
                    {
                        Cmd(4111, "receiveViewColorSpacesRGB", "Menu/ViewColorSpaceSRGB"),
                        Cmd(4112, "receiveViewColorSpaceAdobeRGB", "Menu/ViewColorSpaceAdobeRGB"),
                        Cmd(4113, "receiveViewColorSpaceWideGamutRGB", "Menu/ViewColorSpaceWideGamutRGB"),
                    }),
            }),
        Sub("Menu/ToolTop",
            {
                // Rebuilt from the registered applications; until then it holds
                // one item whose title says that none is registered.
                Sub("Menu/ToolSendApplication", {Cmd(kBmTagFirstSendTo, "", "Menu/ToolSendApplicationNone")},
                    kBmTagSendToMenu),
            }),
        Sub("Menu/PaletteTop",
            {
                Cmd(704, "receivePalette", "Menu/PaletteInformation"),
                Cmd(702, "receivePalette", "Menu/PaletteNavigation"),
                Sep(),
                Sub("Menu/PaletteSidebar",
                    {
                        Cmd(1910, "receiveSidebarRight", "Menu/PaletteSidebarRight"),
                        Cmd(1911, "receiveSidebarLeft", "Menu/PaletteSidebarLeft"),
                        Cmd(1912, "receiveSidebarHide", "Menu/PaletteSidebarHide"),
                    }),
                Cmd(716, "receivePaletteHidePalettes", "Menu/PaletteHideAll"),
                Cmd(1913, "receiveResetPalettes", "Menu/PaletteReset"),
                Sep(),
                Cmd(kBmTagParameterPool, "receiveParameterPool", "Strings/PaletteTitle/ParameterPool"),
            }),
        Sub("Menu/HelpTop",
            {
                Keyed(0, "receiveHelp", "Menu/HelpDisplayHelp", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash)),
                Cmd(0, "receivePrivatePolicy", "Menu/PrivacyPolicy"),
                Cmd(0, "receiveLicence", "Menu/Eula"),
                Cmd(0, "receiveEnquete", "Menu/Feedback"),
            }),
    };
}

// The browser's bar. Its only real shortcut is Quit; its other keys are all made with Keyed.
// Several of them, such as Ctrl+E and the zoom keys, also stand in the edit window's bar with
// different actions, so the key routing has to choose by what the window shows. Export even has
// the same tag, 208, in both bars: "clickMenuItem" there, "receiveFileExport" here. A tag alone
// does not tell the command.
KitMenuModel BmMakeLightboxMenu()
{
    // Five items send this action, and only the tag says what is wanted: 9021 goes to the edit
    // window, 90312 and 90313 show or hide the folder and thumbnail views, 9032 is full screen and
    // 9033 the lightbox.
    const char* mode = "receiveChangeViewMode";
    // Tags 9034 to 9037 are zoom in, zoom out, fit to the window and actual pixels. The edit
    // window has a separate action for each of these steps.
    const char* zoom = "receiveZoomLightbox";
    // Tag 90381 hides the grid; 90382, 90383 and 90384 choose the small, medium and large one.
    const char* grid = "receiveChangeGridMode";
    // The two rotate items run the other way round from the edit window's: here 9023 is right and
    // 9024 left, there 305 is left and 306 right. The direction cannot be worked out from which
    // tag is lower.
    return {
        ApplicationMenu("Menu/MainTop"),
        Sub("MenuThumbnail/File/Menu",
            {
                Keyed(208, "receiveFileExport", "MenuThumbnail/File/Output", QKeySequence(Qt::CTRL | Qt::Key_E)),
                Cmd(9011, "receiveXmpExport", "MenuThumbnail/File/OutputXmp"),
                Sep(),
                Cmd(9012, "receiveIndexPrint", "MenuThumbnail/File/PrintIndex"),
                Cmd(9042, "printDocument", "MenuThumbnail/File/Print"),
            }),
        Sub("MenuThumbnail/Edit/Menu",
            {
                Cmd(9021, mode, "MenuThumbnail/Edit/FileTop"),
                Sep(),
                Cmd(9022, "receiveApplyImageProcessSettings", "MenuThumbnail/Edit/ApplySetting"),
                Sep(),
                Cmd(9023, "receiveRotateLightBox", "MenuThumbnail/Edit/RotateRight"),
                Cmd(9024, "receiveRotateLightBox", "MenuThumbnail/Edit/RotateLeft"),
                Sep(),
                Keyed(9025, "receiveDeleteSelectedItems", "MenuThumbnail/Edit/Delete",
                      QKeySequence(Qt::CTRL | Qt::Key_Backspace)),
            }),
        Sub("MenuThumbnail/View/Menu",
            {
                Cmd(90312, mode, "MenuThumbnail/View/ShowHideFolderView"),
                Cmd(90313, mode, "MenuThumbnail/View/ShowHideThumbnailView"),
                Sep(),
                Cmd(9031, "receiveViewToolbar", "MenuThumbnail/View/ShowHideTool"),
                Sep(),
                Cmd(9032, mode, "MenuThumbnail/View/FullScreenMode"),
                Cmd(9033, mode, "MenuThumbnail/View/LightboxMode"),
                Sep(),
                Keyed(9034, zoom, "MenuThumbnail/View/ZoomIn", QKeySequence(Qt::CTRL | Qt::Key_Period)),
                Keyed(9035, zoom, "MenuThumbnail/View/ZoomOut", QKeySequence(Qt::CTRL | Qt::Key_Comma)),
                Keyed(9036, zoom, "MenuThumbnail/View/WindowFit", QKeySequence(Qt::CTRL | Qt::Key_Down)),
                Keyed(9037, zoom, "MenuThumbnail/View/ActualPixels", QKeySequence(Qt::CTRL | Qt::Key_Up)),
                Sep(),
                Sub("MenuThumbnail/View/Grid",
                    {
                        Cmd(90381, grid, "MenuThumbnail/View/HideGrid"),
                        Sep(),
                        Cmd(90382, grid, "MenuThumbnail/View/SmallGrid"),
                        Cmd(90383, grid, "MenuThumbnail/View/MediumGrid"),
                        Cmd(90384, grid, "MenuThumbnail/View/LargeGrid"),
                    }),
                Sep(),
                Cmd(9039, "receiveShowNavigatorLightbox", "MenuThumbnail/View/NavigationPalette"),
                Cmd(704, "receivePalette", "MenuThumbnail/View/ImageInfoPalette"),
                Cmd(90311, "receiveShowParametersView", "MenuThumbnail/View/DevelopmentInfoPalette"),
                Cmd(90317, "receiveShowHistogram", "MenuThumbnail/View/HistogramPalette"),
                Cmd(90315, "receiveShowHideAllPaletes", "MenuThumbnail/View/ShowHideAllPalettes"),
                Sep(),
                Cmd(90314, "receiveShowRawFileOnly", "MenuThumbnail/View/RawFileFilter"),
                Sep(),
                Keyed(9041, "receiveRefresh", "MenuThumbnail/View/Refresh", QKeySequence(Qt::CTRL | Qt::Key_R)),
            }),
        Sub("MenuThumbnail/Tool/Menu",
            {
                RatingMenu(),
                LabelMenu(),
                Sep(),
                FilterMenu(),
                SortMenu(),
            },
            kBmTagBrowserToolMenu),
        Sub("MenuThumbnail/Help/Menu",
            {
                Keyed(0, "receiveHelp", "MenuThumbnail/Help/HelpDisplayHelp",
                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash)),
                Cmd(0, "receivePrivatePolicy", "MenuThumbnail/Help/PrivacyPolicy"),
                Cmd(0, "receiveLicence", "MenuThumbnail/Help/Eula"),
                Cmd(0, "receiveEnquete", "MenuThumbnail/Help/Feedback"),
            }),
    };
}

// The items repeat the action and tag of their counterparts in the browser's bar, so the same
// handlers serve both; a tag changed in one place has to change in the other. Even export and
// delete, which show a key in the bar, are made with Cmd and no key here. BmMenuBarInstalled hooks
// only the filter menu of a bar, so a menu made from this tree needs its own call of
// BmFillFilterNameMenus or BmFillFilterNameMenusOnOpen to list cameras and lenses.
KitMenuItem BmMakeThumbnailContextMenu()
{
    // The root has an empty title key because it is the popup itself and not an entry in another
    // menu.
    return Sub("", {
                       Cmd(9021, "receiveChangeViewMode", "MenuThumbnail/Edit/FileTop"),
                       Sep(),
                       Cmd(208, "receiveFileExport", "MenuThumbnail/File/Output"),
                       Cmd(9011, "receiveXmpExport", "MenuThumbnail/File/OutputXmp"),
                       Cmd(9022, "receiveApplyImageProcessSettings", "MenuThumbnail/Edit/ApplySetting"),
                       Sep(),
                       Cmd(9023, "receiveRotateLightBox", "MenuThumbnail/Edit/RotateRight"),
                       Cmd(9024, "receiveRotateLightBox", "MenuThumbnail/Edit/RotateLeft"),
                       Sep(),
                       Cmd(9025, "receiveDeleteSelectedItems", "MenuThumbnail/Edit/Delete"),
                       Sep(),
                       Cmd(90314, "receiveShowRawFileOnly", "MenuThumbnail/View/RawFileFilter"),
                       Sep(),
                       RatingMenu(),
                       LabelMenu(),
                       Sep(),
                       FilterMenu(),
                       SortMenu(),
                   });
}

// A selection from the Edit and View menus of the edit window, with the same actions, tags and
// title keys. The items are written out a second time and not shared, so a change to one of them
// has to be made in BmMakeMainMenu as well.
KitMenuItem BmMakeImageContextMenu()
{
    return Sub("", {
                       Sub("Menu/EditSettings",
                           {
                               Cmd(303, "receiveEditCopy", "Menu/EditSettingsCopy"),
                               Cmd(304, "receiveEditPaste", "Menu/EditSettingsPaste"),
                               Cmd(310, "receiveEditSaveSettings", "Menu/EditSettingsSave"),
                               Cmd(311, "receiveEditLoadSettings", "Menu/EditSettingsLoad"),
                               Cmd(312, "receiveEditDisplaySettings", "Menu/EditSettingsDisplay"),
                           }),
                       Sep(),
                       Cmd(305, "receiveEditRotateLeft", "Menu/EditRotateLeft"),
                       Cmd(306, "receiveEditRotateRight", "Menu/EditRotateRight"),
                       Cmd(323, "receiveEditCropAndInc", "Menu/EditCropAndInc"),
                       Sep(),
                       Cmd(406, "receiveViewTwoPane", "Menu/ViewTwoPane"),
                       Sub("Menu/ViewSync",
                           {
                               Cmd(4071, "receiveViewSyncBefore", "Menu/ViewSyncBefore"),
                               Cmd(4072, "receiveViewSyncAfter", "Menu/ViewSyncAfter"),
                           }),
                       Sep(),
                       Cmd(408, "receiveViewBlackOver", "Menu/ViewBlackOver"),
                       Cmd(409, "receiveViewWhiteOver", "Menu/ViewWhiteOver"),
                       Cmd(410, "receiveViewOutOfBounds", "Menu/ViewOutOfBounds"),
                   });
}

// Builds the whole content of the model or lens submenu: the item for pictures without a name, a
// separator, then one item for each name in the order given. Duplicates are not removed. With no
// names the first item and the separator remain.
std::vector<KitMenuItem> BmFilterNameMenuItems(bool lens, const std::vector<QString>& names)
{
    // The tags count up from this one, so the range after each of the two constants has to stay
    // free for as many names as a folder can bring.
    const int first = lens ? kBmTagNoLensName : kBmTagNoModelName;
    const char* action = lens ? "receiveChangeFilterLenName" : "receiveChangeFilterModelName";
    std::vector<KitMenuItem> items{
        KitMenuItem::MakeCommand(first, action,
                                 lens ? "MenuThumbnail/Tool/FindNoLensName" : "MenuThumbnail/Tool/FindNoModelName"),
        KitMenuItem::MakeSeparator()};
    // Name i gets the tag first + 1 + i: the first name has first + 1, the third first + 3. Taking
    // first + 1 from a tag gives back the index, which is good only for the list the menu was
    // filled from. The name itself is the title, as the string table cannot hold it, so the title
    // key is empty.
    for (size_t i = 0; i < names.size(); ++i)
        items.push_back(KitMenuItem::MakeCommand(first + 1 + static_cast<int>(i), action, "", names[i]));
    return items;
}

// Refills both name submenus at once from the names the thumbnail loader knows at this moment.
// Calling it again is fine, since the old items are removed each time.
void BmFillFilterNameMenus(QMenu* filterMenu, const KitCommandChain* chain)
{
    if (!filterMenu) return;
    // The model submenu comes first, then the lens submenu; the flag selects the submenu's tag,
    // the source of the names and, in BmFilterNameMenuItems, the action and the first tag.
    for (const bool lens : {false, true}) {
        // Found by tag, so neither the translated title nor the place in the filter menu matters.
        QAction* item = KitFindActionByTag(filterMenu->actions(), lens ? kBmTagLensFilterMenu : kBmTagModelFilterMenu);
        QMenu* menu = item ? item->menu() : nullptr;
        // One submenu that is not there does not keep the other from being filled.
        if (!menu) continue;
        // The names are copied into QStrings before the menu is touched, so clearing it cannot
        // affect the list it is refilled from.
        std::vector<QString> names;
        for (const XpStringT<char>& name : lens ? CBcThumbnailPropertyLoader::GetLensNames()
                                                : CBcThumbnailPropertyLoader::GetModelNames())
            names.push_back(QString::fromUtf8(name.GetBuffer()));
        // QMenu::clear also deletes the actions the menu owns, so a pointer to an item of this
        // submenu must not be kept from one opening to the next.
        menu->clear();
        // Clearing removes the items but not the connections. Dropping them here keeps whatever a
        // fill connects to aboutToShow from piling up with each opening. It cuts every listener of
        // this signal on the submenu, so other code cannot rely on a connection of its own there.
        // The filter menu above it, whose signal runs this refill, is left alone.
        QObject::disconnect(menu, &QMenu::aboutToShow, nullptr, nullptr);
        // The chain goes with the new items, as these replace the ones the menu was first built
        // with.
        KitFillMenu(menu, BmFilterNameMenuItems(lens, names), chain);
    }
}

// Nothing is filled at the call itself; the first fill comes when the menu is about to show. The
// filter menu is also the context of the connection, which therefore ends with it, but the chain
// is held as a bare pointer and has to outlive the menu. Call it once for each menu: a second call
// adds a second connection, and each opening would then fill the submenus twice.
void BmFillFilterNameMenusOnOpen(QMenu* filterMenu, const KitCommandChain* chain)
{
    if (!filterMenu) return;
    // The model and lens submenus are filled from the folder's names each
    // time the filter menu opens, so they always list the folder browsed.
    QObject::connect(filterMenu, &QMenu::aboutToShow, filterMenu,
                     [filterMenu, chain] { BmFillFilterNameMenus(filterMenu, chain); });
}

// Has to run for each bar that is made, since every bar has menus of its own. Of the two submenus
// looked up, a bar has just one: Send To is in the edit window's tree, the filter in the
// browser's.
void BmMenuBarInstalled(KitMenuBar* bar, QString* keptSendToTitle, const KitCommandChain* chain)
{
    if (!bar) return;
    BmUpdateSendToMenu(bar->FindMenu(kBmTagSendToMenu), keptSendToTitle, chain);
    // For the edit window's bar there is no filter menu to find, and the call then returns at its
    // null test.
    BmFillFilterNameMenusOnOpen(bar->FindMenu(kBmTagFilterMenu), chain);
}
