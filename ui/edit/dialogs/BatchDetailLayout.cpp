/*
 * Turns three measured widths into the detail window's geometry.
 */
#include "ui/edit/dialogs/BatchDetailLayout.h"

BatchDetailLayout LayOutBatchDetail(int widestLabel, int widestQuality, int qualityPopupWidth)
{
    BatchDetailLayout layout;
    layout.labelRight = widestLabel + 48;
    layout.controlLeft = widestLabel + 57;
    // Labels of 100 and names of 90 give 140 < 150: popups 160, window 335, which still leaves 18
    // at the right.
    if (qualityPopupWidth < widestQuality + 60) {
        layout.popupWidth = widestQuality + 70;
        layout.windowWidth = widestLabel + widestQuality + 145;
        layout.popupsResize = true;
    } else {
        layout.popupWidth = qualityPopupWidth;
        layout.windowWidth = layout.controlLeft + 18 + qualityPopupWidth;
        layout.popupsResize = false;
    }
    return layout;
}
