/*
 * Turns an image's versions into a development-settings block and writes it at the destination's
 * current position. Each version becomes an IFD of its own with its settings and a JPEG of its
 * picture, and a small IFD in front gives the current version, the offsets of the version IFDs and
 * the format number. The offsets count from the start of the block, so the size of the front IFD
 * is worked out before it is built. The same tag list also serves to give a version's stored form
 * without a picture. Running out of memory while building gives an empty result or code 1.
 */
#include "output/kpx/KPXSettingsBlock.h"

#include <new>

#include "output/kpx/KWJpeg.h"
#include "output/kpx/TIFFTagSet.h"
#include "platform/files/XpMemoryFile.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"

namespace KPXWriter {

namespace {

using vexo_quenor::QnUserParameter;

// Control points on the stored scale of 0 to 511, truncated.
void AddCurve(TIFFWriter::TIFFTagSet& set, int channel, const vexo_quenor::QnToneCurve& curve) {
    const int n = curve.GetPointCount();
    // A curve without points adds neither of its tags.
    if (n <= 0) return;
    std::vector<int32_t> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const vexo_quenor::QnCurvePoint p = curve.GetPoint(k);
        // Truncation, not rounding: 1.0 gives 511, and 0.5 gives 255.5, stored as 255.
        xs[static_cast<size_t>(k)] = static_cast<int32_t>(p.x * 511);
        ys[static_cast<size_t>(k)] = static_cast<int32_t>(p.y * 511);
    }
    // The channel must be 0 to 3: x tags end at 0x9003, and a channel of 4 would fall on 0x9004,
    // the first y tag.
    set.AddShorts(static_cast<uint16_t>(0x9000 + channel), xs.data(), static_cast<uint32_t>(n));
    set.AddShorts(static_cast<uint16_t>(0x9004 + channel), ys.data(), static_cast<uint32_t>(n));
}

// Every setting of a version, as its IFD stores it.
void AddVersionTags(TIFFWriter::TIFFTagSet& set, const QnUserParameter& v) {
    set.AddLong(0x8000, static_cast<uint32_t>(v.ColorModeByNum));
    set.AddLong(0x8001, static_cast<uint32_t>(v.EffectMode));
    set.AddLong(0x8002, static_cast<uint32_t>(v.WhiteBalanceMode));
    set.AddShort(0x8013, v.ColorTemperature);
    const int32_t slongs[10] = {v.TemperatureAdjust, v.ColorRendering, v.Saturation,
                                v.Contrast,          v.Exposure,       v.Hue,
                                v.ApConGain,         v.OverShoot,      v.UnderShoot,
                                v.Threshold};
    for (int i = 0; i < 10; ++i) set.AddSLong(static_cast<uint16_t>(0x8014 + i), slongs[i]);
    set.AddShort(0x801E, v.enableNR);
    const int32_t gray[8] = {v.GrayPointX0, v.GrayPointY0, v.GrayPointX1, v.GrayPointY1,
                             v.GrayPointX2, v.GrayPointY2, v.GrayPointX3, v.GrayPointY3};
    set.AddShorts(0x8021, gray, 8);
    set.AddShort(0x8022, v.enableHVK);
    set.AddSLong(0x8023, v.HVKAnkle);
    set.AddSLong(0x8024, v.HVKShoulder);
    set.AddShort(0x8026, v.FlagHueTurnBlock);
    set.AddSLong(0x8027, v.nrGain);
    set.AddSLong(0x8028, v.nrEdge);
    set.AddSLong(0x8029, v.nrChroma);
    set.AddSLong(0x802D, v.HVKShadowDetail);
    int32_t shading[3] = {0, 0, 0};
    v.PeripheralIllumination.Get(&shading[0], &shading[1], &shading[2]);
    // Single SHORTs carry their sign extension, so negative strengths read back negative.
    for (int i = 0; i < 3; ++i) set.AddShort(static_cast<uint16_t>(0x8030 + i), shading[i]);
    set.AddSLong(0x8040, v.DistortionCorrection);
    AddCurve(set, 0, v.ToneCurve_R);
    AddCurve(set, 1, v.ToneCurve_G);
    AddCurve(set, 2, v.ToneCurve_B);
    AddCurve(set, 3, v.ToneCurve_Y);
    set.AddSLong(0x900D, v.AberrationCorrection);
    set.AddLong(0x900E, static_cast<uint32_t>(v.RotationEnable));
    set.AddSLong(0x900F, v.RotationAngle);
    set.AddLong(0x9010, static_cast<uint32_t>(v.CropEnable));
    const uint32_t crop[4] = {static_cast<uint32_t>(v.CropRect.left),
                              static_cast<uint32_t>(v.CropRect.top),
                              static_cast<uint32_t>(v.CropRect.right),
                              static_cast<uint32_t>(v.CropRect.bottom)};
    set.AddLongs(0x9011, crop, 4);
    const uint32_t preview[2] = {static_cast<uint32_t>(v.CropPreviewWidth),
                                 static_cast<uint32_t>(v.CropPreviewHeight)};
    set.AddLongs(0x9012, preview, 2);
    set.AddAscii(0xD100, v.VersionName, QnUserParameter::kTextLength);
    set.AddAscii(0xD101, v.VersionDate, QnUserParameter::kTextLength);
}

}  // namespace

// An empty result means failure: no picture or no memory. A picture that fails to compress is no
// failure; the version is kept with its settings and a JPEG length of 0.
std::vector<uint8_t> BuildVersionIFD(const QnUserParameter& v, const KWPixmap* picture) {
    if (picture == nullptr) return {};
    try {
        TIFFWriter::TIFFTagSet set;
        AddVersionTags(set, v);
        XpMemoryFile jpeg;
        const bool compressed = KWCompressJpeg(*picture, jpeg, kKPXVersionJpegQuality) == 0;
        const uint32_t length = compressed ? static_cast<uint32_t>(jpeg.GetSize()) : 0;
        set.AddData(0x0201, jpeg.GetData(), length);
        set.AddLong(0x0202, length);
        return set.Serialize();
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Returns 0, or 1 on any failure, with block left empty then. One version that cannot be built
// fails the whole block, so a null entry in pictures does too.
int32_t BuildSettingsBlock(vexo_quenor::IQnImage* image, const std::vector<const KWPixmap*>& pictures,
                           std::vector<uint8_t>& block) {
    block.clear();
    if (image == nullptr) return 1;
    const int32_t n = image->GetVersionCount();
    if (n <= 0 || pictures.size() != static_cast<size_t>(n)) return 1;
    try {
        std::vector<std::vector<uint8_t>> versions;
        std::vector<uint32_t> offsets;
        // The front IFD takes 2 bytes for its count, 3 entries of 12 and 4 for the next-IFD link,
        // 42 in all. One offset fits its field; more go behind the IFD at 4 bytes each, so three
        // versions start at 42 + 12 = 54. Another entry below would need 12 more here.
        uint64_t offset = n < 2 ? 42 : 42 + 4 * static_cast<uint64_t>(n);
        for (int32_t i = 0; i < n; ++i) {
            const QnUserParameter* parameters = image->GetVersion(i);
            if (parameters == nullptr) return 1;
            std::vector<uint8_t> ifd = BuildVersionIFD(*parameters, pictures[static_cast<size_t>(i)]);
            // The running offset is kept in 64 bits and checked before it is narrowed to the 32
            // bits a LONG holds.
            if (ifd.empty() || offset > UINT32_MAX) return 1;
            offsets.push_back(static_cast<uint32_t>(offset));
            // The size must be read before the move below, which leaves ifd without dependable
            // contents.
            offset += ifd.size();
            versions.push_back(std::move(ifd));
        }
        // Built after the loop, because the offsets are known only once every version has been
        // serialized.
        TIFFWriter::TIFFTagSet settings;
        settings.AddLong(0xD000, static_cast<uint32_t>(image->GetCurrentVersion()));
        settings.AddLongs(0xD001, offsets.data(), static_cast<uint32_t>(offsets.size()));
        settings.AddLong(0xD002, kKPXSettingsFormat);
        block = settings.Serialize();
        if (block.empty()) return 1;
        // The versions must follow in the order of the loop above, since that is how their offsets
        // were counted.
        for (const std::vector<uint8_t>& ifd : versions) block.insert(block.end(), ifd.begin(), ifd.end());
        return 0;
    } catch (const std::bad_alloc&) {
        block.clear();
        return 1;
    }
}

// Gives the settings as bytes, with the rounding that storing brings: curve points at 0.5 and
// 0.5005 both become 255 and look the same here. Empty when memory runs out.
std::vector<uint8_t> StoredVersionForm(const QnUserParameter& parameters) {
    try {
        TIFFWriter::TIFFTagSet set;
        AddVersionTags(set, parameters);
        return set.Serialize();
    } catch (const std::bad_alloc&) {
        return {};
    }
}

int32_t WriteSettingsBlock(XpAbstractFile& destination, vexo_quenor::IQnImage* image,
                           const std::vector<const KWPixmap*>& pictures) {
    std::vector<uint8_t> block;
    // The block is complete in memory before anything is written, so a failed build leaves the
    // destination untouched.
    const int32_t code = BuildSettingsBlock(image, pictures, block);
    if (code != 0) return code;
    uint64_t done = 0;
    // A write that reports success but stores fewer bytes counts as a failure too.
    if (destination.Write(block.data(), block.size(), &done) != 0 || done != block.size()) return 7;
    return 0;
}

}  // namespace KPXWriter
