/*
 * Works out the frames of a message box for one prompt by arithmetic alone, touching no widget. It
 * copies the built frames, corrects heights for the message and then the check box, and last sets
 * the width and places the buttons.
 */
#include "ui/core/MessageDialogLayout.h"

#include <algorithm>
#include <bit>

#include "framework/notify/BfNotification.h"

const int32_t kMessageDialogButtonOrder[kMessageDialogButtonCount] = {bfPromptOk, bfPromptYes, bfPromptYesToAll,
                                                                      bfPromptNo, bfPromptCancel};

MessageDialogLayout LayOutMessageDialog(const MessageDialogFrames& laidOut, int32_t promptType,
                                        double neededMessageHeight, bool checkText)
{
    MessageDialogLayout layout;
    layout.content = laidOut.content;
    layout.title = laidOut.title;
    layout.message = laidOut.message;
    layout.icon = laidOut.icon;
    layout.checkBox = laidOut.checkBox;

    // A longer message grows upward, taking the icon and the title with it; a
    // short one never shrinks the window.
    const double grow = neededMessageHeight - laidOut.message.height;
    if (grow > 0) {
        layout.content.height += grow;
        layout.icon.y += grow;
        layout.title.y += grow;
        layout.message.height = neededMessageHeight;
    }

    layout.checkBoxShown = checkText;
    if (!checkText) {
        // This comes on top of any growth above: a message 40 too tall and a check box 18 high
        // leave the window 22 taller. The buttons keep their row.
        const double drop = laidOut.checkBox.height;
        layout.checkBox = MessageDialogRect();
        layout.content.height -= drop;
        layout.icon.y -= drop;
        layout.title.y -= drop;
        layout.message.y -= drop;
    }

    const MessageDialogRect& ok = laidOut.okButton;
    const int offeredCount = std::popcount(static_cast<uint32_t>(promptType) & 0xFFu);
    // Three buttons 90 wide need 3 * 90 + 36 = 306 and stand at x 198, 108 and 18, so 18 stays
    // free on either side. In a wider window the spare room falls on the left.
    layout.content.width = std::max(layout.content.width, offeredCount * ok.width + 36);
    double x = layout.content.width - ok.width - 18;
    for (int i = 0; i < kMessageDialogButtonCount; ++i) {
        if (!(promptType & kMessageDialogButtonOrder[i])) continue;
        layout.offered[i] = true;
        layout.buttons[i] = MessageDialogRect{x, ok.y, ok.width, ok.height};
        x -= ok.width;
    }
    // Yes wins over Ok when both are offered.
    if (promptType & bfPromptOk) layout.defaultButton = bfPromptOk;
    if (promptType & bfPromptYes) layout.defaultButton = bfPromptYes;
    return layout;
}
