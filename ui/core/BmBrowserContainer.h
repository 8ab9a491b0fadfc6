#pragma once
// What the main window asks of the browser container (folder tree, grid,
// preview pane and bars) beyond being a widget. The container built under the
// name "LightboxViewController" implements it; a container without it shows,
// and the window does without these calls.

#include <cstdint>
#include <functional>

#include "platform/strings/XpString.h"

class IBmBrowserContainer {
public:
    virtual ~IBmBrowserContainer() = default;
    // Once, when the window has loaded.
    virtual void Initialize() = 0;
    // The view mode or the panes changed.
    virtual void UpdateView() = 0;
    // A key command code of the browser modes.
    virtual void ReceiveKeyDown(int code) = 0;
    // Expands and selects the folder in the folder tree.
    virtual void ExpandFolder(const XpStringT<char>& path) = 0;
    // What the grid asks of the window: a view mode (a double click opens
    // the selected pictures in the edit mode) and the window's key commands.
    virtual void SetWindowHandlers(std::function<void(int32_t mode)> changeViewMode,
                                   std::function<void(int32_t code)> keyDown) = 0;
};
