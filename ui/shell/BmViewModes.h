#pragma once
// The numbers of the main window: what each view mode shows, where the window
// opens, and which key command code a key press gives. Plain rules, without
// widgets.

#include <QtCore/QRect>

#include <cstdint>

#include "ui/kit/KitKeys.h"

// The view modes: 1 full thumbnails, 2 preview, 3 edit.
struct BmViewMode {
    enum class Content { Browser, Edit };
    enum class MenuBar { Browser, Main };
    int32_t mode;
    Content content;
    MenuBar menuBar;
    const char* toolbarIdentifier;
};
// The entry of a mode; modes outside 1 to 3 count as 1.
const BmViewMode& BmGetViewMode(int32_t mode);

// The smallest main window.
inline constexpr int kBmMinimumWindowWidth = 1100;
inline constexpr int kBmMinimumWindowHeight = 600;

// The stored window frame (top-left screen coordinates; a missing value is
// 0). A width or height of 0 (nothing stored yet) gives the visible frame of
// the main screen. The frame is fitted to that visible frame: never larger,
// moved onto it, and never smaller than the minimum size the screen allows.
struct BmStoredFrame {
    float x = 0, y = 0, width = 0, height = 0;
};
QRect BmWindowFrameFor(const BmStoredFrame& stored, const QRect& visibleFrame);
// The smallest main window on a screen of that visible frame: the minimum
// above, or the whole frame on a smaller screen.
QSize BmMinimumWindowSize(const QRect& visibleFrame);

// A key press as the main window routes it: the key command code handed to
// the window's key handler, and whether the key is only delivered (else it
// also takes the standard route: menu shortcuts, the focused control).
struct BmKeyCommand {
    int code = -1;
    bool deliverOnly = false;
};
BmKeyCommand BmKeyCommandFor(const KitKey& key, int32_t viewMode);
// The platform's standard keys that stand for one of the program's own where
// they collide with nothing: Ctrl with + or = (the keypad's too) zooms in and
// Ctrl with - zooms out as Ctrl+. and Ctrl+, do; in the browser, Delete moves
// the selection to the Trash as Ctrl+Backspace does, and Return (or Enter)
// opens the current picture in the edit window; neither while a text field
// has the focus, where they edit the text. Code -1: the key is no alias.
BmKeyCommand BmStandardKeyCommandFor(const KitKey& key, int32_t viewMode, bool textFieldFocused);

// Key command codes the window controller acts on.
enum : int {
    kBmKeyOptionUp = 260,
    kBmKeyOptionDown = 261,
    kBmKeyOptionLeft = 262,
    kBmKeyOptionRight = 263,
    kBmKeyShiftCommandUp = 268,
    kBmKeyShiftCommandDown = 269,
    kBmKeyCommandLeft = 270,
    kBmKeyCommandRight = 271,
    kBmKeyRefresh = 274,
    kBmKeyCommandUp = 276,
    kBmKeyCommandDown = 277,
    kBmKeyCommandPeriod = 278,
    kBmKeyCommandComma = 279,
    kBmKeyExport = 280,
    kBmKeyHelp = 281,
    kBmKeyCloseAll = 282,
    kBmKeyMoveToTrash = 272,
    kBmKeyOpenInEdit = 283,  // Return in the browser
};
