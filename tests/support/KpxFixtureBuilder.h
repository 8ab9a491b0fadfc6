#pragma once

// Builds KPX raw files for tests and benchmarks, laid out as this program's KPX writer lays
// them out: the fixed offsets of the header region (IFD0, EXIF, maker note, interoperability
// IFD, IFD1 and thumbnail slot, the private IFD, its enciphered sub-IFD with the style blocks,
// the current-settings IFD, the raw IFD, the preview slot), then the 16-bit raw samples, then
// the development-settings block with the stored versions.
//
// The builder writes tags; it does not use the engine's KPX reader. Calibration values come
// from a KpxCalibration (tests/support/KpxReferenceCamera.h), so a reader's test can compare
// what it read against the same description.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quenor/container/QnPrivateBlockCipher.h"
#include "tests/support/KpxReferenceCamera.h"
#include "tests/support/TiffIfdWriter.h"  // type codes for KpxExtraTag

namespace vexo_quenor::fixture {

// Raw sensor samples, one 14-bit value per pixel in a 16-bit word, row after row.
struct KpxMosaic {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> samples;
};

// A deterministic synthetic scene (smooth colour gradients, a grey ramp and a few patches)
// sampled through the CFA pattern (row-major 2 x 2, 0 red, 1 green, 2 blue), with a black
// level of 512 and a little deterministic noise. `response` scales each colour the way a
// sensor's unequal channel sensitivities do (red, green, blue; 1.0 keeps the full range).
KpxMosaic MakeSyntheticMosaic(uint32_t width, uint32_t height, const uint8_t cfa[4],
                              uint32_t seed = 1,
                              const std::array<double, 3>& response = {1.0, 1.0, 1.0});

// Reads a binary PGM ("P5") of 8 or 16 bits per sample; values above 14 bits are scaled down
// to 0..16383.
bool ReadPgm16(const std::string& path, KpxMosaic& out, std::string* error);

struct KpxToneCurvePoint {
    uint16_t x;  // 0..511
    uint16_t y;  // 0..511
};

// One stored development version, as the writer stores it (values as written to the tags).
struct KpxVersionRecipe {
    uint32_t colorModeByNum = 1;
    uint32_t effectMode = 0;
    uint32_t whiteBalanceMode = 1;
    uint16_t colorTemperature = 5200;
    int32_t temperatureAdjust = 0;
    int32_t colorRendering = 0;
    int32_t saturation = 0;
    int32_t contrast = 0;
    int32_t exposure = 0;
    int32_t hue = 0;
    int32_t apConGain = 0;
    int32_t overShoot = 0;
    int32_t underShoot = 0;
    int32_t threshold = 0;
    uint16_t enableNR = 1;
    uint16_t grayPoints[8] = {};  // X0, Y0, X1, Y1, X2, Y2, X3, Y3
    uint16_t enableHVK = 0;
    int32_t hvkAnkle = 0;
    int32_t hvkShoulder = 50;
    uint16_t flagHueTurnBlock = 0;
    int32_t nrGain = 0;
    int32_t nrEdge = 0;
    int32_t nrChroma = 0;
    int32_t hvkShadowDetail = 50;
    int16_t centralRadius = 0;  // written as SHORT (low 16 bits)
    int16_t centralStrength = 0;
    int16_t peripheralStrength = 0;
    int32_t distortionCorrection = 0;
    // Curves R, G, B, Y; a curve without points leaves its two tags out.
    std::vector<KpxToneCurvePoint> toneCurves[4] = {
        {{0, 0}, {511, 511}}, {{0, 0}, {511, 511}}, {{0, 0}, {511, 511}}, {{0, 0}, {511, 511}}};
    int32_t aberrationCorrection = 0;
    uint32_t rotationEnable = 0;
    int32_t rotationAngle = 0;  // 1/1000 degree
    uint32_t cropEnable = 0;
    uint32_t cropRect[4] = {};  // left, top, right, bottom
    uint32_t cropPreview[2] = {};
    std::string name;  // at most 19 characters; written into a 20-byte field
    std::string date;
};

// A style block: its name (0x7770) and its look.
struct KpxStyleRecipe {
    std::string name;
    KpxCalibration calibration;
};

// A tag added at the end of an IFD, for tests that need what the writer never writes.
struct KpxExtraTag {
    uint16_t tag;
    uint16_t type;
    std::vector<int64_t> values;
};

struct KpxFixtureRecipe {
    KpxMosaic mosaic;
    uint8_t cfa[4] = {0, 1, 1, 2};
    // Layout of the raw strip: 0 16-bit samples, 1 12-bit packed (each sample / 4; the width
    // must be even). rawBigEndian stores 16-bit samples big-endian (raw IFD tag 0x7001 = 0).
    uint16_t rawType = 0;
    bool rawBigEndian = false;     // CFAPattern: R, G / G, B
    uint16_t formatCode = 0x3230;  // 0x3210, 0x3220 or 0x3230
    int32_t modelId = kReferenceModelId;
    std::string modelName = "TQ-300";  // IFD0 Model (at most 10 bytes are written)
    std::string software = "TQ-300 v1.00";
    int orientation = 0;  // engine orientation code 0..3

    KpxCalibration camera = ReferenceCalibration();
    std::vector<KpxStyleRecipe> styles;
    std::string asShotStyle = "Standard";  // maker note 0xB020
    // Active area (0x74C3): left, top, right, bottom; right 0 means the whole mosaic.
    uint16_t activeArea[4] = {0, 0, 0, 0};

    std::vector<KpxVersionRecipe> versions;  // none: no settings block (0x7241 is 0)
    // When not empty: the development-settings block as it stands, written in place of one
    // made from `versions` (offsets inside it count from its start), for tests that need a
    // block the writer never writes.
    std::vector<uint8_t> settingsBlock;
    uint32_t currentVersion = 0;
    uint32_t settingsFormat = 257;  // 0: 0xD002 left out

    uint16_t iso = 200;
    uint16_t flash = 0;
    std::string dateTimeOriginal = "2026:01:02 10:20:30";
    uint32_t makerNote0115 = 0;
    bool hasMakerNote2009 = true;
    uint16_t makerNote2009 = 0;
    uint32_t makerNoteB025 = 0;

    bool makePreview = true;
    uint32_t previewWidth = 160;
    uint32_t previewHeight = 120;
    // IFD1's small preview (left zero when its JPEG does not fit the writer's slot).
    uint32_t thumbnailWidth = 40;
    uint32_t thumbnailHeight = 30;
    int thumbnailQuality = 60;

    uint32_t key = kQnPrivateBlockDefaultKey;  // private block key (0x7221)
    // Declared length of the private block (0x7201); 0: the writer's length for the format.
    uint32_t privateBlockLength = 0;
    std::vector<KpxExtraTag> extraSubIfdTags;
    std::vector<KpxExtraTag> extraRawIfdTags;
    // GPS tags; with any, IFD0 gets a GPS IFD between the maker note and the interoperability
    // IFD, and the blocks after it move as the writer's GPS layout moves them.
    std::vector<KpxExtraTag> gpsTags;
};

// The writer's block offsets for a format code (files without GPS data).
struct KpxLayout {
    uint32_t ifd0 = 8;
    uint32_t exif = 0;
    uint32_t makerNote = 0;
    uint32_t gps = 0;  // 0 without GPS data
    uint32_t interop = 0;
    uint32_t ifd1 = 0;
    uint32_t thumbnail = 0;
    uint32_t privateIfd = 0;
    uint32_t privateSubIfd = 0;
    uint32_t values7250 = 0;
    uint32_t currentSettings = 0;
    uint32_t rawIfd = 0;
    uint32_t preview = 0;
    uint32_t end = 0;  // start of the raw samples
    uint32_t privateBlockLength = 0;
};
KpxLayout KpxLayoutFor(uint16_t formatCode);
// The same for a file with GPS data (EXIF, maker note and GPS IFD 12 bytes on, every later block
// 2060 bytes on).
KpxLayout KpxLayoutFor(uint16_t formatCode, bool hasGps);

struct KpxFixture {
    std::vector<uint8_t> bytes;
    KpxLayout layout;
    uint32_t privateBlockLength = 0;  // as declared in 0x7201
    uint32_t privateContentEnd = 0;   // end of the enciphered bytes
    std::vector<uint32_t> styleBlockOffsets;
    uint32_t settingsOffset = 0;           // 0x7241; 0 without versions
    std::vector<uint32_t> versionOffsets;  // absolute offsets of the version IFDs
    uint32_t previewSize = 0;              // bytes of the preview JPEG
};

bool BuildKpxFixture(const KpxFixtureRecipe& recipe, KpxFixture& out, std::string* error);
bool WriteKpxFixture(const KpxFixtureRecipe& recipe, const std::string& path, std::string* error);

// The reference camera at a size: synthetic mosaic, complete calibration, the styles
// "Standard" and "Portrait", no stored version.
KpxFixtureRecipe ReferenceKpxRecipe(uint32_t width, uint32_t height);

// Encodes interleaved 8-bit RGB as a baseline JPEG (libjpeg-turbo).
bool EncodeJpegRgb(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, int quality,
                   std::vector<uint8_t>& out);

}  // namespace vexo_quenor::fixture
