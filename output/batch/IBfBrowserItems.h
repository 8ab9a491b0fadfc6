#pragma once
// What saving and batch work need of the thumbnail browser. The browser
// library's thumbnail browser implements this beside the framework's
// IBfThumbnailBrowser; the work below reaches it through the application's
// registered browser, so "no browser" simply means none is registered.

#include "platform/strings/XpString.h"

class IBfBrowserItems {
public:
    virtual ~IBfBrowserItems() = default;
    // Finds the first item whose path equals the path: false when there is
    // none. unreadable: its file did not open for reading when it was listed;
    // openInEditor: its file is open in the edit window.
    virtual bool FindItem(const XpStringT<char>& path, bool* unreadable, bool* openInEditor) = 0;
    // Makes the selected items load their thumbnails again (their files
    // were rewritten).
    virtual void ResetSelectedThumbnails() = 0;
};

// The application's thumbnail browser as IBfBrowserItems; null without an
// application, without a browser, or when the browser does not offer it.
IBfBrowserItems* BfGetBrowserItems();
