#pragma once
// The rules of the batch detail window in plain numbers: which bit-depth
// cell stands for a bit count, and how the window sizes itself to its
// longest label and quality name (points, whole numbers).

#include <cstdint>

// Cell 0 is 8 bits, cell 1 is 16 bits.
inline int BatchDetailBitCell(int32_t bitCount) { return bitCount / 8 - 1; }
inline int32_t BatchDetailBitCount(int cell) { return cell * 8 + 8; }

struct BatchDetailLayout {
    int labelRight = 0;    // every label ends here; a label is its text width + 30 wide
    int controlLeft = 0;   // the three controls start here
    int popupWidth = 0;    // both popups (unchanged when wide enough)
    int windowWidth = 0;
    bool popupsResize = false;  // whether the popups keep following the window's width
};

// widestLabel: W, the widest of the three label texts; widestQuality: T, the
// widest quality name; qualityPopupWidth: the quality popup's width as built.
BatchDetailLayout LayOutBatchDetail(int widestLabel, int widestQuality, int qualityPopupWidth);
