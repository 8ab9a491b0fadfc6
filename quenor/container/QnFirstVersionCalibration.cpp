/*
 * Fills the 16-bit values of two fixed lists of TIFF entries from constants and a block of camera
 * settings. The constructor walks the entry tables and gives each SHORT or SSHORT tag a zeroed
 * slot of its listed count; later writes go through Set, which can neither add a tag nor lengthen
 * one. QnFirstVersionDefaults must run before QnApplyFirstVersionSettings, since both write 0x7364
 * and the second relies on the first's value for low k codes. The settings step first repairs its
 * input, then derives matrices, gains and code-chosen values with the fixed-point and integer log
 * helpers.
 */
#include "quenor/container/QnFirstVersionCalibration.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vexo_quenor {

namespace {

// These are the field type codes of the TIFF standard, so their numbers must not change.
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;
constexpr uint16_t kSShort = 8;

// The count of each row also sets the slot size in the calibration, so changing it changes how
// many values Set accepts. The tags are not in ascending order throughout: 0x7465 and 0x7466 stand
// between 0x7325 and 0x7340, so a search must not assume a sorted list.
constexpr QnFirstVersionEntry kSubIfdA[] = {
    {0x7300, kShort, 4},    {0x7301, kShort, 1},    {0x7302, kShort, 4},    {0x7303, kShort, 4},
    {0x7304, kShort, 3},    {0x7305, kShort, 3},    {0x7306, kShort, 4},    {0x7307, kShort, 4},
    {0x7308, kShort, 8},    {0x7320, kShort, 80},   {0x7321, kShort, 1},    {0x7322, kShort, 1},
    {0x7323, kShort, 1},    {0x7324, kSShort, 1},   {0x7325, kSShort, 1},   {0x7465, kShort, 1},
    {0x7466, kShort, 1},    {0x7340, kShort, 1},    {0x7341, kShort, 1},    {0x7360, kShort, 1},
    {0x7361, kShort, 1},    {0x7362, kShort, 1},    {0x7363, kShort, 1},    {0x7364, kShort, 1},
    {0x7365, kShort, 1},    {0x7366, kShort, 1},    {0x7367, kShort, 1},    {0x7368, kShort, 1},
    {0x7369, kShort, 1},    {0x736A, kShort, 1},    {0x736B, kShort, 1},    {0x736C, kShort, 1},
    {0x736D, kShort, 1},    {0x736E, kShort, 1},    {0x736F, kShort, 1},    {0x7370, kShort, 1},
    {0x7371, kShort, 1},    {0x7372, kShort, 1},    {0x7390, kShort, 1},    {0x7391, kShort, 1},
    {0x7392, kShort, 1},    {0x7393, kShort, 1},    {0x7394, kShort, 1},    {0x7395, kShort, 1},
    {0x7396, kShort, 1},    {0x7397, kShort, 1},    {0x73B0, kShort, 1},    {0x73B1, kShort, 1},
    {0x73B2, kShort, 1},    {0x73B3, kShort, 1},    {0x73B4, kShort, 1},    {0x73B5, kShort, 1},
    {0x73B6, kShort, 1},    {0x73D0, kShort, 1},    {0x73D1, kShort, 1},    {0x73D2, kShort, 1},
    {0x73D3, kShort, 1},    {0x73D4, kShort, 1},    {0x73F0, kShort, 1},    {0x73F1, kShort, 1},
    {0x73F2, kShort, 1},    {0x73F3, kShort, 1},    {0x7410, kShort, 1},    {0x7411, kShort, 1},
    {0x7412, kShort, 1},    {0x7413, kShort, 1},    {0x7430, kShort, 3},    {0x7431, kShort, 1},
    {0x7432, kShort, 1},    {0x7433, kShort, 1},    {0x7434, kShort, 1},    {0x7435, kShort, 1},
    {0x7436, kShort, 1},    {0x7437, kShort, 1},    {0x7438, kShort, 1},    {0x7439, kShort, 1},
    {0x743A, kShort, 1},    {0x743B, kShort, 1},    {0x743C, kShort, 1},    {0x743D, kShort, 1},
    {0x743E, kShort, 1},    {0x743F, kShort, 1},    {0x7460, kShort, 1},    {0x7461, kShort, 1},
    {0x7462, kShort, 1},    {0x7463, kShort, 1},    {0x7464, kShort, 1},    {0x7480, kShort, 3},
    {0x7481, kShort, 3},    {0x7482, kShort, 3},    {0x7483, kShort, 3},    {0x7484, kShort, 3},
    {0x7485, kShort, 3},    {0x7486, kShort, 3},    {0x7487, kShort, 3},    {0x7488, kShort, 3},
    {0x7489, kShort, 3},    {0x748A, kShort, 3},    {0x748B, kShort, 3},    {0x748C, kShort, 3},
    {0x748D, kShort, 3},    {0x74A0, kRational, 1}, {0x74A1, kRational, 1}, {0x74A2, kRational, 1},
    {0x74A3, kRational, 1}, {0x74C0, kLong, 1},     {0x74C1, kShort, 1110}, {0x74C2, kShort, 1},
    {0x74C3, kShort, 4},
};
// Here 0x7770 is the one entry that is not SHORT; it gets no slot in the calibration, and Set on
// it does nothing.
constexpr QnFirstVersionEntry kSubIfdB[] = {
    {0x7600, kShort, 12}, {0x7601, kShort, 1},  {0x7602, kShort, 1},  {0x7603, kShort, 1},
    {0x7604, kShort, 1},  {0x7605, kShort, 1},  {0x7606, kShort, 1},  {0x7607, kShort, 1},
    {0x7608, kShort, 1},  {0x7609, kShort, 8},  {0x760A, kShort, 8},  {0x760B, kShort, 8},
    {0x760C, kShort, 8},  {0x760D, kShort, 8},  {0x7630, kShort, 96}, {0x7631, kShort, 96},
    {0x7632, kShort, 96}, {0x7633, kShort, 80}, {0x7650, kShort, 1},  {0x7651, kShort, 1},
    {0x7652, kShort, 1},  {0x7653, kShort, 1},  {0x7654, kShort, 1},  {0x7655, kShort, 1},
    {0x7656, kShort, 1},  {0x7657, kShort, 3},  {0x7658, kShort, 1},  {0x7659, kShort, 1},
    {0x765A, kShort, 1},  {0x765B, kShort, 1},  {0x765C, kShort, 1},  {0x765D, kShort, 1},
    {0x765E, kShort, 1},  {0x765F, kShort, 1},  {0x7660, kShort, 1},  {0x7661, kShort, 4},
    {0x7662, kShort, 1},  {0x7663, kShort, 1},  {0x7664, kShort, 1},  {0x7665, kShort, 1},
    {0x7680, kShort, 1},  {0x7681, kShort, 1},  {0x7682, kShort, 1},  {0x7683, kShort, 1},
    {0x7684, kShort, 1},  {0x7685, kShort, 1},  {0x7686, kShort, 1},  {0x7687, kShort, 1},
    {0x7688, kShort, 1},  {0x7689, kShort, 1},  {0x768A, kShort, 1},  {0x768B, kShort, 1},
    {0x768C, kShort, 1},  {0x768D, kShort, 1},  {0x768E, kShort, 8},  {0x76C0, kShort, 1},
    {0x76C1, kShort, 1},  {0x76C2, kShort, 1},  {0x76C3, kShort, 1},  {0x76C4, kShort, 1},
    {0x76C5, kShort, 4},  {0x76C6, kShort, 4},  {0x76C7, kShort, 4},  {0x76C8, kShort, 4},
    {0x76C9, kShort, 4},  {0x76CA, kShort, 1},  {0x76D0, kShort, 1},  {0x76D1, kShort, 1},
    {0x76D2, kShort, 1},  {0x76D3, kShort, 1},  {0x76D4, kShort, 1},  {0x76D5, kShort, 1},
    {0x76D6, kShort, 1},  {0x76D7, kShort, 1},  {0x76D8, kShort, 1},  {0x76D9, kShort, 1},
    {0x76DA, kShort, 1},  {0x76DB, kShort, 1},  {0x76DC, kShort, 1},  {0x76DD, kShort, 1},
    {0x76DE, kShort, 1},  {0x76DF, kShort, 1},  {0x76E0, kShort, 1},  {0x7700, kShort, 1},
    {0x7701, kShort, 1},  {0x7702, kShort, 1},  {0x7703, kShort, 1},  {0x7704, kShort, 1},
    {0x7705, kShort, 1},  {0x7706, kShort, 8},  {0x7707, kShort, 8},  {0x7708, kShort, 8},
    {0x7709, kShort, 8},  {0x770A, kShort, 1},  {0x770B, kShort, 1},  {0x7720, kShort, 1},
    {0x7721, kShort, 1},  {0x7722, kShort, 1},  {0x7723, kShort, 1},  {0x7724, kShort, 1},
    {0x7725, kShort, 1},  {0x7726, kShort, 1},  {0x7727, kShort, 1},  {0x7728, kShort, 1},
    {0x7729, kShort, 1},  {0x772A, kShort, 1},  {0x772B, kShort, 1},  {0x772C, kShort, 1},
    {0x7740, kShort, 1},  {0x7741, kShort, 1},  {0x7742, kShort, 1},  {0x7743, kShort, 1},
    {0x7744, kShort, 1},  {0x7745, kShort, 1},  {0x7746, kShort, 1},  {0x7747, kShort, 1},
    {0x7748, kShort, 1},  {0x7749, kShort, 1},  {0x774A, kShort, 1},  {0x774B, kShort, 1},
    {0x774C, kShort, 1},  {0x774D, kShort, 1},  {0x774E, kShort, 1},  {0x774F, kShort, 1},
    {0x7750, kShort, 1},  {0x7751, kShort, 1},  {0x7752, kShort, 1},  {0x7753, kShort, 1},
    {0x7754, kShort, 1},  {0x7755, kShort, 1},  {0x7770, kAscii, 16}, {0x7771, kShort, 1},
};

// 1024 x log2(1 + i / 64), to a multiple of 16.
constexpr int32_t kLogFraction[65] = {
    0,   16,  48,  64,  96,  112, 128, 160, 176, 192, 208, 240,  256,  272, 288, 304, 336,
    352, 368, 384, 400, 416, 432, 448, 464, 480, 496, 512, 544,  560,  560, 576, 592, 608,
    624, 640, 656, 672, 688, 704, 720, 736, 752, 752, 768, 784,  800,  816, 832, 832, 848,
    864, 880, 896, 896, 912, 928, 944, 960, 960, 976, 992, 1008, 1008, 1024};

// 256 x 2^(k / 128), rounded.
constexpr int32_t kExpFraction[128] = {
    256, 257, 259, 260, 262, 263, 264, 266, 267, 269, 270, 272, 273, 275, 276, 278, 279, 281, 282,
    284, 285, 287, 288, 290, 292, 293, 295, 296, 298, 300, 301, 303, 304, 306, 308, 309, 311, 313,
    314, 316, 318, 320, 321, 323, 325, 327, 328, 330, 332, 334, 336, 337, 339, 341, 343, 345, 347,
    349, 350, 352, 354, 356, 358, 360, 362, 364, 366, 368, 370, 372, 374, 376, 378, 380, 382, 384,
    386, 388, 391, 393, 395, 397, 399, 401, 403, 406, 408, 410, 412, 415, 417, 419, 421, 424, 426,
    428, 431, 433, 435, 438, 440, 442, 445, 447, 450, 452, 454, 457, 459, 462, 464, 467, 470, 472,
    475, 477, 480, 482, 485, 488, 490, 493, 496, 498, 501, 504, 506, 509};

using Matrix = int32_t[3][3];

// Our own fixed tables. The first-version camera's measured tables are not known here; these
// are neutral, so a converted file develops with a plain, unaltered rendering:
// - the tone tables of 0x7630 to 0x7632 are the identity on the 12-bit range, sampled at the
//   curve's knots (spacing 8 up to 256, then doubling every 16 knots up to 4096);
// - the tone table of 0x7633 is a straight line, 32 per entry;
// - the look matrices of codes s = 1 to 7 and the colour-mode matrices are identities.
uint16_t IdentityKnot(int32_t index) {
    // The first 32 knots are 8 apart, giving 0 to 248.
    int32_t x;
    if (index < 32) {
        x = 8 * index;
    } else {
        // From 256 on, each group of 16 knots starts at twice the previous start and has twice the
        // step. Index 50, for example, is group 1, offset 2: 512 + 2 * 32 = 576.
        const int32_t group = (index - 32) / 16;  // 0: 256.., 1: 512.., 2: 1024.., 3: 2048..
        x = (256 << group) + (16 << group) * ((index - 32) % 16);
    }
    // The limit matters for index 96, which falls in group 4 and would give 4096, one past the
    // 12-bit range.
    return static_cast<uint16_t>(std::min(x, 4095));
}

// The table leaves out knot 0 and starts at knot 1, so out[0] is 8, out[31] is 256 and out[95] is
// the limited 4095.
void IdentityToneTable(uint16_t (&out)[96]) {
    for (int32_t j = 0; j < 96; ++j) out[j] = IdentityKnot(j + 1);
}

// Entries are in units of 1/256. Each row of kStandard adds up to 256 (312 - 17 - 39 in the
// first), so equal inputs come out unchanged; keep that sum when editing a row, or greys take on a
// tint.
void LookMatrix(int32_t s, Matrix& m) {
    static constexpr Matrix kStandard = {{312, -17, -39}, {-18, 312, -38}, {0, -14, 270}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = s == 0 ? kStandard[i][j] : (i == j ? 256 : 0);
    }
}

// Entries are in units of 1/1024, unlike the 1/256 of LookMatrix; the product of the two is
// therefore in units of 2^-18, which the caller's scaling depends on.
void ColourModeMatrix(int32_t mode, uint8_t colourByte, Matrix& m) {
    // Modes 2, 3, 4 and 6, mode 5 (diagonal, or full for the colour byte 0x85) and every other
    // mode: all neutral here.
    (void)mode;
    (void)colourByte;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1024 : 0;
    }
}

}  // namespace

// The span points at a constant table with static lifetime, so callers may keep it.
std::span<const QnFirstVersionEntry> QnFirstVersionSubIfdA() {
    return kSubIfdA;
}
std::span<const QnFirstVersionEntry> QnFirstVersionSubIfdB() {
    return kSubIfdB;
}

QnFirstVersionCalibration::QnFirstVersionCalibration() {
    for (std::span<const QnFirstVersionEntry> list :
         {QnFirstVersionSubIfdA(), QnFirstVersionSubIfdB()}) {
        for (const QnFirstVersionEntry& e : list) {
            // This is the one place where tags are added. SSHORT values share the unsigned
            // storage, so a negative one has to be held as its 16-bit pattern.
            if (e.type == kShort || e.type == kSShort) values_[e.tag].assign(e.count, 0);
        }
    }
}

// Uses find rather than operator[], so asking for an unknown tag does not create it. The static
// empty vector gives such a tag a reference that stays valid; for a held tag the reference shows
// later Set calls and lasts as long as the object.
const std::vector<uint16_t>& QnFirstVersionCalibration::Values(uint16_t tag) const {
    static const std::vector<uint16_t> kNone;
    const auto it = values_.find(tag);
    return it != values_.end() ? it->second : kNone;
}

// An unknown tag or an index past the tag's count reads as 0, which cannot be told apart from a
// stored 0.
uint16_t QnFirstVersionCalibration::Get(uint16_t tag, size_t index) const {
    const std::vector<uint16_t>& v = Values(tag);
    return index < v.size() ? v[index] : 0;
}

// Extra input values are dropped, and a short input leaves the remaining values as they were
// instead of clearing them. The pointer must give at least the smaller of count and the tag's own
// count.
void QnFirstVersionCalibration::Set(uint16_t tag, const uint16_t* values, size_t count) {
    const auto it = values_.find(tag);
    if (it == values_.end()) return;
    std::copy_n(values, std::min(count, it->second.size()), it->second.begin());
}

void QnFirstVersionCalibration::Set(uint16_t tag, std::initializer_list<uint16_t> values) {
    Set(tag, values.begin(), values.size());
}

void QnFirstVersionCalibration::SetRange(uint16_t first, uint16_t last, uint16_t value) {
    // The counter is wider than the tag type so that a last of 0xFFFF still ends the loop; a
    // 16-bit counter would wrap to 0. Tags in a gap of the range are ignored by Set, and a tag
    // with several values has just its first one changed.
    for (uint32_t tag = first; tag <= last; ++tag) Set(static_cast<uint16_t>(tag), {value});
}

// Adding 2^(intBits + 1) gives the two's complement pattern of a negative number in the kept
// width. With (4, 10), -1 becomes 31, then 31 * 1024 = 31744, or 0x7C00 in 15 bits. The width
// intBits + fracBits + 1 must not exceed 16, or the return type cuts off the top bits.
uint16_t QnFirstVersionFixed(double x, int intBits, int fracBits) {
    if (x < 0) x += std::ldexp(1.0, intBits + 1);
    const double scaled = std::floor(std::ldexp(x, fracBits));
    // Converting a double outside the int64_t range is undefined, so the value is limited first,
    // and an infinity or NaN gives 0.
    const int64_t v =
        std::isfinite(scaled) ? static_cast<int64_t>(std::clamp(scaled, -1e15, 1e15)) : 0;
    const int bits = intBits + fracBits + 1;
    // Too large a number wraps rather than stopping at the maximum: 32 in the form (4, 8) is 8192,
    // which the 13-bit mask turns into 0.
    return static_cast<uint16_t>(static_cast<uint64_t>(v) & ((uint64_t{1} << bits) - 1));
}

// The highest set bit gives the whole part and the six bits below it pick the table step. For 384,
// top is 8 and the six bits are 32, so the result is 8192 + 592 = 8784. Raising the input to at
// least 2 also keeps 0 away from the bit count, where top would be -1.
int32_t QnFirstVersionLog2(uint32_t value) {
    value = std::max(value, 2u);
    const int32_t top = 31 - std::countl_zero(value);
    // Values below 64 have fewer than six bits under the top one, so they are shifted up instead:
    // 3 becomes 96, whose low six bits are 32.
    const uint32_t next = top >= 6 ? (value >> (top - 6)) & 63u : (value << (6 - top)) & 63u;
    return 1024 * top + kLogFraction[next];
}

// Undoes QnFirstVersionLog2 in the same units: 8192 gives 256 back. The fraction is cut to 128
// steps, so a round trip is not exact: 384 goes to 8784, whose fraction 592 picks entry 74, giving
// 382.
int32_t QnFirstVersionGainFromLog(int32_t log) {
    const int32_t whole = log >> 10;  // rounds toward minus infinity
    // Because whole is rounded down, the remainder is 0 to 1023 even for a negative log, and the
    // index stays within 0 to 127.
    const int32_t fraction = (log - whole * 1024) >> 3;
    const int64_t base = kExpFraction[fraction];
    int64_t gain;
    if (whole >= 8) {
        // The table is scaled by 2^8, so whole parts from 8 up shift left and smaller ones shift
        // right. The guards here and below keep the shift count in range for extreme logs; the
        // final limits then give 2047 or 16.
        gain = whole - 8 > 20 ? INT64_MAX : base << (whole - 8);
    } else {
        gain = 8 - whole > 30 ? 0 : base >> (8 - whole);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(gain, 16, 2047));
}

// Tags whose values depend on the camera settings are left out here, apart from 0x7364. Tags set
// by neither function, such as 0x74C1 and 0x7706 to 0x7709, keep the constructor's zeros.
void QnFirstVersionDefaults(QnFirstVersionCalibration& r) {
    uint16_t ramp[80];
    // Runs from 16 to 1280 in even steps; the zero point is not stored, as in the tone tables.
    for (int i = 0; i < 80; ++i) ramp[i] = static_cast<uint16_t>(16 * (i + 1));
    r.Set(0x7320, ramp, 80);
    uint16_t curveA[96];
    IdentityToneTable(curveA);
    r.Set(0x7630, curveA, 96);
    uint16_t curveB[80];
    for (int i = 0; i < 80; ++i) curveB[i] = static_cast<uint16_t>(32 * (i + 1));
    r.Set(0x7633, curveB, 80);

    // Sub-IFD A.
    r.Set(0x7300, {510, 512, 512, 513});
    r.Set(0x7302, {256, 504, 373, 256});
    r.Set(0x7304, {256, 256, 256});
    r.Set(0x7305, {256, 256, 256});
    r.Set(0x7306, {0, 16384, 0, 0});
    r.Set(0x7307, {0, 16384, 0, 0});
    r.SetRange(0x7324, 0x7325, 0);
    r.SetRange(0x7465, 0x7466, 0);
    r.SetRange(0x7340, 0x7341, 15);
    r.Set(0x7360, {1});
    r.SetRange(0x7361, 0x7363, 0);
    // A starting value: QnApplyFirstVersionSettings replaces it for k of 72 and above and leaves
    // it alone below that. Running the defaults second would undo the replacement.
    r.Set(0x7364, {64});
    r.SetRange(0x7365, 0x7367, 1);
    r.SetRange(0x7368, 0x7369, 128);
    r.Set(0x736A, {0});
    r.Set(0x736B, {1});
    r.SetRange(0x736C, 0x736E, 0);
    r.SetRange(0x736F, 0x7372, 1);
    r.SetRange(0x7390, 0x7392, 0);
    r.Set(0x7393, {5});
    r.Set(0x7394, {0});
    r.Set(0x7395, {1});
    r.Set(0x7396, {6});
    r.Set(0x7397, {5});
    r.SetRange(0x73B0, 0x73B1, 2);
    r.Set(0x73B2, {4});
    r.Set(0x73B3, {0});
    r.Set(0x73B4, {2});
    r.SetRange(0x73B5, 0x73B6, 0);
    r.SetRange(0x73D0, 0x73D1, 0);
    r.SetRange(0x73D2, 0x73D3, 2);
    r.Set(0x73D4, {0});
    r.Set(0x73F0, {2});
    r.SetRange(0x73F1, 0x73F2, 0);
    r.Set(0x73F3, {124});
    r.SetRange(0x7410, 0x7413, 0);
    r.SetRange(0x7431, 0x7432, 0);
    r.Set(0x7433, {2});
    r.Set(0x7434, {15});
    r.SetRange(0x7435, 0x7439, 0);
    r.Set(0x743A, {128});
    r.SetRange(0x743B, 0x743E, 0);
    r.Set(0x743F, {3});
    r.Set(0x7460, {1});
    r.SetRange(0x7461, 0x7464, 0);
    r.Set(0x74C2, {0});
    r.Set(0x74C3, {8, 8, 3880, 2600});

    // Sub-IFD B.
    r.SetRange(0x7601, 0x7607, 0);
    r.Set(0x7608, {2});
    r.Set(0x7609, {231, 224, 235, 3, 84, 81, 87, 87});
    r.Set(0x760A, {211, 6, 238, 221, 1, 241, 0, 248});
    r.Set(0x760B, {252, 251, 251, 197, 254, 243, 247, 251});
    r.Set(0x760C, {238, 242, 250, 196, 243, 2, 239, 4});
    r.Set(0x760D, {241, 251, 253, 203, 12, 248, 255, 1});
    r.Set(0x7650, {1});
    r.Set(0x7651, {6});
    r.Set(0x7652, {240});
    r.Set(0x7653, {4});
    r.Set(0x7654, {16});
    r.Set(0x7655, {160});
    r.Set(0x7656, {255});
    r.Set(0x7657, {0, 1, 2});
    r.SetRange(0x7658, 0x7660, 0);
    r.Set(0x7661, {0, 0, 0, 0});
    r.SetRange(0x7662, 0x7665, 0);
    r.Set(0x7680, {0});
    r.Set(0x7681, {1});
    r.Set(0x7682, {0});
    r.Set(0x7683, {1});
    r.Set(0x7684, {0});
    // The tags skipped around here, 0x7685 to 0x768A and 0x768C, are set from the settings step.
    r.Set(0x768B, {0});
    r.Set(0x768D, {1});
    r.Set(0x768E, {0, 0, 0, 0, 0, 0, 0, 0});
    r.Set(0x76C0, {16});
    r.Set(0x76C1, {32});
    r.Set(0x76C2, {64});
    r.Set(0x76C3, {252});
    r.Set(0x76C4, {251});
    r.Set(0x76C5, {64, 0, 0, 0});
    r.Set(0x76C6, {255, 85, 80, 107});
    r.Set(0x76C7, {0, 236, 30, 221});
    r.Set(0x76C8, {0, 24, 231, 238});
    r.Set(0x76C9, {1, 1, 1, 0});
    r.Set(0x76D0, {1});
    r.Set(0x76D7, {64});
    r.Set(0x76D8, {0});
    r.Set(0x76D9, {64});
    r.SetRange(0x76DA, 0x76DB, 0);
    r.SetRange(0x76DC, 0x76DD, 1);
    r.Set(0x76DE, {16});
    r.SetRange(0x76DF, 0x76E0, 1);
    r.SetRange(0x7700, 0x7705, 0);
    r.SetRange(0x770A, 0x770B, 0);
    r.SetRange(0x7720, 0x772C, 0);
    r.Set(0x7746, {0});
    r.Set(0x7748, {1});
    r.Set(0x774C, {0});
    r.Set(0x774F, {1});
    r.Set(0x7751, {1});
    r.Set(0x7754, {1});
    r.Set(0x7755, {15});
}

// Takes the settings by value, so the repairs in step 1 do not reach the caller's copy. Step 1
// must stay first: later steps use the codes as array indexes and shift counts without checking
// them again.
void QnApplyFirstVersionSettings(QnFirstVersionCameraSettings c, QnFirstVersionCalibration& r) {
    // 1. Values the camera could not have written are replaced.
    if (c.gainScale >= 4) c.gainScale = 2;
    // The two middle gains have to agree; if they differ, all four are discarded. The scale code
    // is repaired before this because it is the shift count here. With code 2 the replacement is
    // 256, which step 4 scales to 1.0.
    if (c.gains[1] != c.gains[2]) {
        const uint16_t neutral = static_cast<uint16_t>(64u << c.gainScale);
        std::fill(std::begin(c.gains), std::end(c.gains), neutral);
    }
    // Steps 3 and 8 index five-entry tables with adjustment + 2, so a value outside -2 to 2 would
    // read past them.
    for (int8_t& a : c.adjust) {
        if (a < -2 || a > 2) a = 0;
    }
    if (c.c2 < -2 || c.c2 > 2) c.c2 = 0;
    int32_t mode = c.colourByte & 0x0F;
    if (mode > 10) mode = 0;
    // A negative k is kept and takes the lowest branch of step 9.
    if (c.k >= 89) c.k = 48;
    if (c.s >= 8) c.s = 0;
    // Covers P0 to P5; P6 to P9 are used as read. The replacement 256 stands for a factor of 1.0,
    // since the presets are in units of 1/256.
    for (int i = 0; i < 6; ++i) {
        for (uint16_t& v : c.presets[i]) {
            if (v == 0) v = 256;
        }
    }
    if (c.c1 >= 3) c.c1 = 0;
    const int32_t s = c.s;

    // 2. The colour matrix: the look matrix times the colour-mode matrix, in units of 2^-18.
    Matrix look, colour;
    LookMatrix(s, look);
    ColourModeMatrix(mode, c.colourByte, colour);
    // Three rows of four values: the loops fill the first three columns and the fourth stays 0.
    uint16_t matrix[12] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            int64_t sum = 0;
            // With this index order the colour-mode matrix acts on the input first and the look
            // matrix on its result; swapping them would change the outcome once neither is a
            // multiple of the identity.
            for (int k = 0; k < 3; ++k) sum += int64_t{look[i][k]} * colour[k][j];
            // A product of 256 * 1024 is 2^18 and so means 1.0. For s = 0 the first entry is 312 /
            // 256 = 1.21875, stored as 1248, and the second is -17 / 256, stored as 32768 - 68 =
            // 32700.
            matrix[i * 4 + j] =
                QnFirstVersionFixed(std::ldexp(static_cast<double>(sum), -18), 4, 10);
        }
    }
    r.Set(0x7600, matrix, 12);

    // 3. 0x7308 by the look code and the first adjustment.
    if (s == 6) {
        r.Set(0x7308, {0, 0, 0, 0, 0, 0, 0, 0});
    } else {
        // The starting values serve s = 0, 5 and 7; the branches below change what differs for the
        // other codes.
        int32_t a = -56, cc = 152, d = 152, e = -18;
        if (s == 1 || s == 3 || s == 4) {
            cc = 156;
            d = 158;
            e = -22;
        } else if (s == 2) {
            a = -60;
            cc = 163;
            d = 163;
            e = -20;
        }
        static constexpr int32_t kFactor[5] = {214, 239, 256, 295, 321};
        const int32_t f = kFactor[c.adjust[0] + 2];
        // With s = 0 and no adjustment, -18 / 152 gives 240 and -56 / 152 gives 208 after the
        // negative offset and rounding down. The adjustment scales cv and dv but not these two
        // ratios; 152 * 256 / 65536 = 0.59375 is stored as 76.
        const uint16_t x = QnFirstVersionFixed(static_cast<double>(e) / d, 0, 7);
        const uint16_t y = QnFirstVersionFixed(static_cast<double>(a) / cc, 0, 7);
        const uint16_t cv = QnFirstVersionFixed(cc * f / 65536.0, 1, 7);
        const uint16_t dv = QnFirstVersionFixed(d * f / 65536.0, 1, 7);
        r.Set(0x7308, {x, y, x, y, cv, dv, cv, dv});
    }

    // 4. White-balance gains.
    const double scale = std::ldexp(1.0, c.gainScale == 0 ? -6 : c.gainScale == 1 ? -7 : -8);
    // Kept unrounded because the triples of steps 5 and 6 are also multiplied by it.
    const double q = c.gains[1] * scale;
    // The stored order is g1, g0, g3, g2, not the order of the settings block. Step 1 made g1 and
    // g2 equal, so the first and last values match.
    r.Set(0x7303, {QnFirstVersionFixed(q, 4, 8), QnFirstVersionFixed(c.gains[0] * scale, 4, 8),
                   QnFirstVersionFixed(c.gains[3] * scale, 4, 8),
                   QnFirstVersionFixed(c.gains[2] * scale, 4, 8)});
    r.Set(0x7301, {QnFirstVersionFixed(1.0, 2, 7)});
    // In 1/64 steps these are 16, 43 and 5, which add up to 64.
    r.Set(0x7430, {QnFirstVersionFixed(0.25, 0, 6), QnFirstVersionFixed(172 / 256.0, 0, 6),
                   QnFirstVersionFixed(20 / 256.0, 0, 6)});

    // 5. Preset triples.
    auto triple = [&](uint16_t tag, double p, double second) {
        r.Set(tag, {QnFirstVersionFixed(p * q / 256, 4, 8), QnFirstVersionFixed(q, 4, 8),
                    QnFirstVersionFixed(second * q / 256, 4, 8)});
    };
    // Entry i names the preset that goes to kPresetTags[i]; 0x7482, for example, gets P0. The two
    // arrays must be edited together. P5 is absent because it serves only as an end point in step
    // 6, and 0x7484 is absent because that step writes it.
    static constexpr int kPresetOrder[9] = {1, 2, 0, 4, 6, 3, 8, 7, 9};
    static constexpr uint16_t kPresetTags[9] = {0x7480, 0x7481, 0x7482, 0x7483, 0x7485,
                                                0x7486, 0x7487, 0x7488, 0x7489};
    for (int i = 0; i < 9; ++i)
        triple(kPresetTags[i], c.presets[kPresetOrder[i]][0], c.presets[kPresetOrder[i]][1]);

    // 6. Gains along the line through the presets P0 (357 mired) and P5 (149 mired), in log
    //    units; slopes are held in 1/256 steps.
    const int64_t l0a = QnFirstVersionLog2(c.presets[0][0]);
    const int64_t l0b = QnFirstVersionLog2(c.presets[0][1]);
    const int64_t l5a = QnFirstVersionLog2(c.presets[5][0]);
    const int64_t l5b = QnFirstVersionLog2(c.presets[5][1]);
    // Change of the first gain's log per mired, times 256. If the first gain goes from 256 at P0
    // to 512 at P5, this is 1024 * 256 / -208, cut to -1260.
    const int64_t slopeFirst = (l5a - l0a) * 256 / (149 - 357);
    // Two presets with the same first gain give no slope for the second: it stays at P0's.
    const int64_t slopeSecond = l5a != l0a ? (l5b - l0b) * 256 / (l5a - l0a) : 0;
    static constexpr int32_t kTemperatures[5] = {2500, 3200, 4500, 6000, 8500};
    static constexpr uint16_t kTemperatureTags[5] = {0x748D, 0x748C, 0x7484, 0x748B, 0x748A};
    for (int i = 0; i < 5; ++i) {
        // Converts kelvin to mired, rounded to nearest: 4500 gives 222. The five temperatures give
        // 400, 313, 222, 167 and 118, so the first and last lie beyond P0 and P5 and are
        // extrapolated.
        const int64_t m = (1000000 + kTemperatures[i] / 2) / kTemperatures[i];
        // Continuing the example from 256 to 512, 4500 K gives 8192 + (-135 * -1260) / 256 = 8856,
        // which becomes a gain of 401. The multiplication comes before the division so that the
        // slope's fraction is not lost.
        const int64_t first = l0a + (m - 357) * slopeFirst / 256;
        // The second gain follows how far the first one moved, not the temperature directly, so
        // each point stays on the line between the two presets in log space, apart from rounding.
        const int64_t second = l0b + (first - l0a) * slopeSecond / 256;
        // Makes the narrowing to 32 bits harmless. The bounds are 1024 powers of two either way,
        // far past where QnFirstVersionGainFromLog limits its result, so they do not alter a gain.
        auto clampLog = [](int64_t v) {
            return static_cast<int32_t>(std::clamp<int64_t>(v, -(1 << 20), 1 << 20));
        };
        triple(kTemperatureTags[i], QnFirstVersionGainFromLog(clampLog(first)),
               QnFirstVersionGainFromLog(clampLog(second)));
    }

    // 7. The tone table of 0x7631 and 0x7632, chosen by C1, or by s and A2 when C1 is 0. Every
    //    choice is the same neutral table here (see the fixed tables above).
    uint16_t curve[96];
    IdentityToneTable(curve);
    r.Set(0x7631, curve, 96);
    r.Set(0x7632, curve, 96);

    // 8. The gain of 0x7323.
    static constexpr double kGain[5] = {0.57421875, 0.7578125, 1.0, 1.3203125, 1.7421875};
    // Look code 3 ignores the third adjustment and uses the same gain as +1. Rounded down to 1/32
    // steps, the table gives 18, 24, 32, 42 and 55.
    r.Set(0x7323, {QnFirstVersionFixed(s == 3 ? 1.3203125 : kGain[c.adjust[2] + 2], 3, 5)});

    // 9. Values by code k.
    const int32_t k = c.k;
    // This branch does not touch 0x7364, so the default of 64 stays in force.
    if (k < 72) {
        r.SetRange(0x7740, 0x7741, 8);
        // The level rises at k = 56 and k = 64, and look code 2 adds one: k = 60 with s = 2 gives
        // 3.
        const uint16_t level = k <= 55 ? 1 : k <= 63 ? 2 : 3;
        r.Set(0x7749, {static_cast<uint16_t>(level + (s == 2 ? 1 : 0))});
    } else if (k < 80) {
        r.SetRange(0x7740, 0x7741, 6);
        r.Set(0x7749, {static_cast<uint16_t>(s == 2 ? 6 : 5)});
        r.Set(0x7364, {32});
    } else {
        r.SetRange(0x7740, 0x7741, 1);
        r.Set(0x7749, {15});
        r.SetRange(0x7685, 0x7686, 1);
        r.SetRange(0x7687, 0x768A, 31);
        // After step 1 the largest k is 88, so 0 is written for that one code and 32 for 80 to 87.
        r.Set(0x7364, {static_cast<uint16_t>(k < 88 ? 32 : 0)});
    }
    r.Set(0x7742, {32});
    // The counterpart of the 0x7685 to 0x768A values set above for k of 80 and more. Without the
    // condition it would overwrite them.
    if (k < 80) {
        r.Set(0x7685, {12});
        r.Set(0x7686, {14});
        r.SetRange(0x7687, 0x768A, 15);
    }
    r.Set(0x76CA, {1});

    // 10. Further values.
    r.SetRange(0x7321, 0x7322, 0);
    r.Set(0x768C, {0});
    r.SetRange(0x76D1, 0x76D6, 0);
    r.Set(0x7743, {0});
    r.Set(0x7744, {255});
    r.Set(0x7745, {0});
    r.Set(0x7747, {0});
    r.SetRange(0x774A, 0x774B, 0);
    r.Set(0x7750, {1});
    r.Set(0x7752, {1});
    r.Set(0x7753, {0});
    // These two copy values set just above, so they must stay after the lines for 0x7750 and
    // 0x7752; placed earlier they would pick up whatever the record held before.
    r.Set(0x774D, {r.Get(0x7750)});
    r.Set(0x774E, {r.Get(0x7752)});
    r.Set(0x7771, {static_cast<uint16_t>(s == 7 ? 1 : 0)});
}

}  // namespace vexo_quenor
