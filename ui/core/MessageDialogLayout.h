#pragma once
// How the message dialog adapts its laid-out window to one prompt: a taller
// message grows the window, a missing check box shrinks it, and the offered
// buttons stand from the right edge in a fixed order, touching each other.
// Plain arithmetic in points, y growing upward, so the numbers stay those of
// the layout rules.

#include <cstdint>

struct MessageDialogRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const MessageDialogRect&) const = default;
};

// The buttons in the order they are placed from the right.
enum : int { kMessageDialogButtonCount = 5 };
extern const int32_t kMessageDialogButtonOrder[kMessageDialogButtonCount];  // Ok, Yes, Yes to all, No, Cancel

// The frames as the window was built, in the content's coordinates.
struct MessageDialogFrames {
    MessageDialogRect content;  // only its size counts
    MessageDialogRect title;
    MessageDialogRect message;
    MessageDialogRect icon;
    MessageDialogRect checkBox;
    MessageDialogRect okButton;  // the size and row of every button
};

struct MessageDialogLayout {
    MessageDialogRect content, title, message, icon, checkBox;
    bool checkBoxShown = false;
    // By kMessageDialogButtonOrder; a button not offered has an empty frame.
    MessageDialogRect buttons[kMessageDialogButtonCount];
    bool offered[kMessageDialogButtonCount] = {};
    int32_t defaultButton = 0;  // the default button's bit, 0 for none
};

// `neededMessageHeight`: what the message text needs at the laid-out message
// width. `checkText`: whether there is a check-box text to show.
MessageDialogLayout LayOutMessageDialog(const MessageDialogFrames& laidOut, int32_t promptType,
                                        double neededMessageHeight, bool checkText);
