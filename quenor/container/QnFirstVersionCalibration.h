#pragma once

// The calibration of a first-version KPX file. Such a file carries no private calibration tags,
// only a block of camera settings; the converter fills the values of the two private sub-IFDs
// (A: the camera, B: its one look) with the fixed values of the first-version camera and then
// works out the colour matrix, the white-balance gains and presets, the gains along a
// colour-temperature line and the values its settings codes choose.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <vector>

namespace vexo_quenor {

// One entry of a private sub-IFD: tag, TIFF type and value count.
struct QnFirstVersionEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
};

// The entries of sub-IFD A (109) and sub-IFD B (132), in the order they are written.
std::span<const QnFirstVersionEntry> QnFirstVersionSubIfdA();
std::span<const QnFirstVersionEntry> QnFirstVersionSubIfdB();

// The camera-settings block of a first-version file, as read.
struct QnFirstVersionCameraSettings {
    uint8_t gainScale = 0;         // 0 to 3
    uint16_t gains[4] = {};        // g0 to g3
    int8_t adjust[3] = {};         // A1, A2, A3, each -2 to +2
    uint8_t colourByte = 0;        // colour mode in the low four bits
    int8_t k = 0;                  // below 89
    uint8_t s = 0;                 // 0 to 7
    uint16_t presets[10][2] = {};  // P0 to P9
    uint8_t c1 = 0;                // below 3
    int8_t c2 = 0;                 // -2 to +2
};

// The 16-bit values of every SHORT and SSHORT entry of the two sub-IFDs, all zero at first.
// The LONG, RATIONAL and ASCII entries (0x74A0 to 0x74A3, 0x74C0, 0x7770) are written by the
// converter itself.
class QnFirstVersionCalibration {
public:
    QnFirstVersionCalibration();
    // The values of a tag (count as in the entry table); empty for a tag not held.
    const std::vector<uint16_t>& Values(uint16_t tag) const;
    uint16_t Get(uint16_t tag, size_t index = 0) const;
    // Sets the first values of a tag; a tag not held is ignored.
    void Set(uint16_t tag, std::initializer_list<uint16_t> values);
    void Set(uint16_t tag, const uint16_t* values, size_t count);
    // Sets every tag from first to last (inclusive) to one value each.
    void SetRange(uint16_t first, uint16_t last, uint16_t value);

private:
    std::map<uint16_t, std::vector<uint16_t>> values_;
};

// A number in the fixed-point form (intBits, fracBits): a negative number first has
// 2^(intBits + 1) added; the value is the number times 2^fracBits, rounded down, kept to
// intBits + fracBits + 1 bits.
uint16_t QnFirstVersionFixed(double x, int intBits, int fracBits);
// 1024 times the base-2 logarithm of a value (values below 2 count as 2), the fraction from a
// 64-step table.
int32_t QnFirstVersionLog2(uint32_t value);
// 2 to the power of log / 1024, in units of 1/256 (so 0 gives 256), limited to 16 to 2047.
int32_t QnFirstVersionGainFromLog(int32_t log);

// The fixed values of the first-version camera.
void QnFirstVersionDefaults(QnFirstVersionCalibration& record);
// Checks the settings (bad values are replaced as the camera would) and works the record's
// derived values out of them.
void QnApplyFirstVersionSettings(QnFirstVersionCameraSettings settings,
                                 QnFirstVersionCalibration& record);

}  // namespace vexo_quenor
