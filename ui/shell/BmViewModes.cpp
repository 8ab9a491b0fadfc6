/*
 * Plain rules without state that turn a view mode, a stored window frame or a key press into the
 * values the window controller acts on. At start-up the stored frame is sized and then moved onto
 * the visible frame, with the same minimum that is set on the window. For a key press the
 * controller asks BmStandardKeyCommandFor first and turns to BmKeyCommandFor only when that
 * answers -1, so an alias wins over the general table.
 */
#include "ui/shell/BmViewModes.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kUp = 126, kDown = 125, kLeft = 123, kRight = 124;

// BmGetViewMode indexes this by mode - 1, so the rows must stay in mode order without gaps.
const BmViewMode kModes[] = {
    {1, BmViewMode::Content::Browser, BmViewMode::MenuBar::Browser, "LightboxToolbarForImage"},
    {2, BmViewMode::Content::Browser, BmViewMode::MenuBar::Browser, "LightboxToolbarForImage"},
    {3, BmViewMode::Content::Edit, BmViewMode::MenuBar::Main, "EditToolbarForImage"},
};

// The arrow's code in a row of four (Up, Down, Left, Right), or -1.
int ArrowCode(int key, int up, int down, int left, int right)
{
    switch (key) {
    case kUp: return up;
    case kDown: return down;
    case kLeft: return left;
    case kRight: return right;
    default: return -1;
    }
}

}  // namespace

const BmViewMode& BmGetViewMode(int32_t mode)
{
    return mode >= 1 && mode <= 3 ? kModes[mode - 1] : kModes[0];
}

QRect BmWindowFrameFor(const BmStoredFrame& stored, const QRect& visibleFrame)
{
    QRect frame = visibleFrame;
    // A stored text such as "nan" is not 0 and would pass the size test, yet lround has no defined
    // result for it; such a frame falls back to the whole visible frame.
    if (stored.width != 0 && stored.height != 0 && std::isfinite(stored.x) && std::isfinite(stored.y) &&
        std::isfinite(stored.width) && std::isfinite(stored.height))
        frame = QRect(static_cast<int>(std::lround(stored.x)), static_cast<int>(std::lround(stored.y)),
                      static_cast<int>(std::lround(stored.width)), static_cast<int>(std::lround(stored.height)));
    // Never under the minimum, unless the screen itself is smaller; never
    // larger than the screen.
    const QSize minimum = BmMinimumWindowSize(visibleFrame);
    // The inner max keeps the upper bound from falling below the lower, which std::clamp requires;
    // with an empty visible frame the bound would otherwise be 0 against 1100. On a 1920 by 1040
    // screen a stored 2500 by 500 becomes 1920 by 600.
    frame.setWidth(std::clamp(frame.width(), minimum.width(), std::max(visibleFrame.width(), minimum.width())));
    frame.setHeight(std::clamp(frame.height(), minimum.height(), std::max(visibleFrame.height(), minimum.height())));
    // A frame stored on a larger screen, or off this one, is moved onto it.
    if (!visibleFrame.isEmpty()) {
        // Runs after the sizing because the limit depends on the final width. QRect's right() is
        // left + width - 1, hence the + 1: on a screen from 0 to 1919 a frame 1200 wide starts at
        // 720 at the latest.
        frame.moveLeft(std::clamp(frame.left(), visibleFrame.left(),
                                  std::max(visibleFrame.left(), visibleFrame.right() + 1 - frame.width())));
        frame.moveTop(std::clamp(frame.top(), visibleFrame.top(),
                                 std::max(visibleFrame.top(), visibleFrame.bottom() + 1 - frame.height())));
    }
    return frame;
}

QSize BmMinimumWindowSize(const QRect& visibleFrame)
{
    if (visibleFrame.isEmpty()) return QSize(kBmMinimumWindowWidth, kBmMinimumWindowHeight);
    return QSize(std::min(kBmMinimumWindowWidth, visibleFrame.width()),
                 std::min(kBmMinimumWindowHeight, visibleFrame.height()));
}

BmKeyCommand BmKeyCommandFor(const KitKey& key, int32_t viewMode)
{
    BmKeyCommand result{key.code, false};
    // deliverOnly stays false here, and no later branch matches code 13, so this key also takes
    // the standard route.
    if (viewMode == 3 && key.code == 13 && key.command && key.shift) result.code = kBmKeyCloseAll;
    // Outside the edit mode these keys never reach the standard route, whatever the modifiers.
    if (viewMode != 3 && key.code >= 18 && key.code <= 29) {
        if (key.command && key.code == 24) result.code = kBmKeyCommandPeriod;
        if (key.command && key.code == 27) result.code = kBmKeyCommandComma;
        result.deliverOnly = true;
        return result;
    }
    int code = -1;
    if (!key.shift && !key.option && !key.command) {
        code = ArrowCode(key.code, 256, 257, 258, 259);
    } else if (key.option && !key.shift && !key.command) {
        code = ArrowCode(key.code, kBmKeyOptionUp, kBmKeyOptionDown, kBmKeyOptionLeft, kBmKeyOptionRight);
    } else if (key.shift && !key.option && !key.command) {
        code = ArrowCode(key.code, 264, 265, 266, 267);
    } else if (key.shift && key.command && !key.option) {
        // Left and Right have no code with this pair of modifiers; -1 leaves them their own key
        // code and the standard route.
        code = ArrowCode(key.code, kBmKeyShiftCommandUp, kBmKeyShiftCommandDown, -1, -1);
        if (key.code == 44) code = kBmKeyHelp;
    } else if (key.command && !key.shift && !key.option) {
        code = ArrowCode(key.code, kBmKeyCommandUp, kBmKeyCommandDown, kBmKeyCommandLeft, kBmKeyCommandRight);
        switch (key.code) {
        case 47: code = kBmKeyCommandPeriod; break;
        case 43: code = kBmKeyCommandComma; break;
        case 14: code = kBmKeyExport; break;
        case 51: code = kBmKeyMoveToTrash; break;
        case 15: if (viewMode != 3) code = kBmKeyRefresh; break;
        case 0: if (viewMode != 3) code = 275; break;
        default: break;
        }
    }
    // Without a match the result keeps the raw key code and deliverOnly false.
    if (code >= 0) {
        result.code = code;
        result.deliverOnly = true;
    }
    return result;
}

BmKeyCommand BmStandardKeyCommandFor(const KitKey& key, int32_t viewMode, bool textFieldFocused)
{
    constexpr int kEqual = 24, kMinus = 27, kKeypadPlus = 69, kKeypadMinus = 78;
    constexpr int kReturn = 36, kEnter = 76, kForwardDelete = 117;
    const bool plain = !key.command && !key.option && !key.shift && !key.control;
    if (key.command && !key.option && !key.control) {
        // Ctrl++ is Ctrl with Shift and = on most layouts.
        if (key.code == kEqual || key.code == kKeypadPlus) return {kBmKeyCommandPeriod, true};
        if (!key.shift && (key.code == kMinus || key.code == kKeypadMinus)) return {kBmKeyCommandComma, true};
    }
    if (viewMode != 3 && plain && !textFieldFocused) {
        if (key.code == kForwardDelete) return {kBmKeyMoveToTrash, true};
        if (key.code == kReturn || key.code == kEnter) return {kBmKeyOpenInEdit, true};
    }
    return {-1, false};
}
