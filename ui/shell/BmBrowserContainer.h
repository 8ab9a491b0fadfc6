#pragma once
// What the main window asks of the browser container (folder tree, grid,
// preview pane and bars) beyond being a widget. The container built under the
// name "LightboxViewController" implements it; a container without it shows,
// and the window does without these calls.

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
};
