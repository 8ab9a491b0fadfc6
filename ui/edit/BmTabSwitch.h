#pragma once
// Set while the edit window switches to another file tab: from the release of
// the mouse on a tab until the window has been set up for the new document.
// Meanwhile typed palette values are ignored, so that a value field losing
// the keyboard focus during the switch cannot change the newly shown
// document. Main thread only.
extern bool g_bmTabSwitchPending;
