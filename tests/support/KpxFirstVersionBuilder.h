#pragma once

// Builds first-version KPX files for tests: the camera's own layout, a little-endian TIFF file
// whose IFD0 carries the texts, the previews, the EXIF IFD with its maker note, the offset of
// the coded raw stream (tag 330) and the offset of the camera-settings block (tag 0xC634). The
// raw stream is made from a list of sample differences by the prefix-code encoder below.

#include <cstdint>
#include <string>
#include <vector>

#include "quenor/container/QnFirstVersionCalibration.h"

namespace vexo_quenor::fixture {

// Appends the codes of the differences, most significant bit first; the last byte is filled
// with zero bits (too few to form a code). Differences lie within -65535 to 65535.
std::vector<uint8_t> EncodeFirstVersionDifferences(const std::vector<int32_t>& differences);

struct KpxFirstVersionRecipe {
    std::string description = "First-version test picture";
    std::string make = "VEXO CORPORATION";
    std::string model = "TK-100";
    std::string software = "TK-100 v1.02";
    std::string date = "2026:03:04 05:06:07";
    uint16_t orientation = 1;  // the EXIF value
    uint16_t iso = 100;
    uint32_t makerNoteB029 = 3;
    std::vector<uint8_t> preview = std::vector<uint8_t>(300, 0xA5);    // IFD0's JPEG stream
    std::vector<uint8_t> thumbnail = std::vector<uint8_t>(120, 0x5A);  // IFD1's JPEG stream
    QnFirstVersionCameraSettings settings = DefaultSettings();
    uint8_t whiteBalanceLength = 12;   // the length the white-balance sub-block declares
    std::vector<int32_t> differences;  // the raw stream, coded
    // When set, used as the raw stream as it stands instead of the coded differences.
    std::vector<uint8_t> rawStream;
    bool useRawStream = false;

    static QnFirstVersionCameraSettings DefaultSettings();
};

struct KpxFirstVersionFile {
    std::vector<uint8_t> bytes;
    uint32_t rawOffset = 0;       // where the coded stream starts
    uint32_t settingsOffset = 0;  // where the camera-settings block starts
};

KpxFirstVersionFile BuildKpxFirstVersionFile(const KpxFirstVersionRecipe& wanted);

// The differences of a picture in the order the stream carries them: 2608 that only prime the
// predictor (all 0), then for each pair of columns from the right edge of the active area
// (3883 and 3882, then 3881 and 3880, ...) the even rows of the right column, its odd rows,
// the even rows of the left column and its odd rows, 1300 samples each followed by 4 dropped
// ones. `value(column, row)` gives the predictor (sample / 4, at most 4096) wanted there.
template <class F>
std::vector<int32_t> FirstVersionDifferencesFor(int32_t pairs, F value) {
    std::vector<int32_t> out(2608, 0);
    int32_t predictor = 0;
    for (int32_t p = 0; p < pairs; ++p) {
        const int32_t column = 3883 - 2 * p;
        for (int32_t run = 0; run < 4; ++run) {
            for (int32_t j = 0; j < 1304; ++j) {
                const int32_t wanted =
                    j < 1300 ? value(column - run / 2, 4 + 2 * j + run % 2) : predictor;
                out.push_back(wanted - predictor);
                predictor = wanted;
            }
        }
    }
    return out;
}

}  // namespace vexo_quenor::fixture
