#include "document/info/BfImageInformation.h"

#include "imageio/io/XpImageIo.h"
#include "imageio/tags/XpTiffTagData.h"

BfImageInformation::BfImageInformation() = default;
BfImageInformation::~BfImageInformation() = default;

namespace {

constexpr uint16_t kTagPreviewSize = 45100;
constexpr uint16_t kTagOrientation = 274;

// Value index of a LONG tag; 0 when missing, of another type or beyond its count.
uint32_t LongAt(const XpTiffTagIFD& ifd, uint16_t tag, uint32_t index) {
    const XpTiffTagDataBase* value = ifd.Find(tag, false);
    if (!value || value->GetType() != kXpTiffTypeLong || index >= value->GetCount()) return 0;
    return ifd.GetLong(tag, false, index);
}

}  // namespace

uint32_t BfGetRawAspectCode(const XpSharedPtr<XpTiffTagManager>& tags) {
    if (!tags) return 0;
    const XpTiffTagIFD* maker = tags->GetMakerNoteIFD();
    if (!maker) return kBfAspectClass3x2;
    const uint32_t b = LongAt(*maker, kTagPreviewSize, 0);  // height
    const uint32_t a = LongAt(*maker, kTagPreviewSize, 1);  // width
    if (b == 1080) {
        switch (a) {
            case 1440:
                return 0x045A0438;
            case 1616:
                return 0x01650438;
            case 1620:
                return 0x01654438;
            case 1920:
                return 0x02780438;
            default:
                break;
        }
    }
    // The values are unsigned here; a stored value with its top bit set
    // stands for a negative count and is no size.
    if (int32_t(a) <= 0 || int32_t(b) <= 0) return kBfAspectClass3x2;
    const double r = double(a) / double(b);
    if (r >= 1.6888888888888889 && r <= 1.8713450292397664) return kBfAspectClass16x9;
    if (r >= 1.2666666666666666 && r <= 1.4035087719298247) return kBfAspectClass4x3;
    if (r >= 0.95 && r <= 1.0526315789473684) return kBfAspectClass1x1;
    return kBfAspectClass3x2;
}

uint32_t BfGetQnImageKind(uint32_t documentType) {
    return documentType >= 1 && documentType <= 3 ? documentType * 0x1000 : 0;
}

uint32_t BfGetQnImageKindFromFormatCode(uint32_t formatCode) {
    if (formatCode == 0x2100 || (formatCode & 0xFFFFF000u) == 0x3000) return 0x1000;
    if (formatCode == 0x5000) return 0x2000;
    if (formatCode == 0x4000) return 0x3000;
    return 0;
}

int32_t BfGetTrimAspectPreset(const XpRectTemplate<long>& rect) {
    const long w = rect.Width(), h = rect.Height();
    if (w == h) return 1;
    if (h == 0) return 0;  // a line has no shape to match
    const double r = double(w) / double(h);
    struct Band {
        double low, high;
        int32_t preset;
    };
    static const Band kBands[] = {
        {1.24, 1.26, 2}, {1.32, 1.34, 3}, {1.49, 1.51, 4}, {1.76, 1.78, 5},
        {0.79, 0.81, 6}, {0.74, 0.76, 7}, {0.66, 0.68, 8}, {0.55, 0.57, 9},
    };
    for (const Band& band : kBands)
        if (band.low < r && r < band.high) return band.preset;
    return 0;
}

float BfGetTrimAspectRatio(uint32_t index) {
    static const float kRatios[10] = {0.0f,       1.0f, 1.25f, 1.3333334f, 1.5f,
                                      1.7777778f, 0.8f, 0.75f, 0.6666667f, 0.5625f};
    return index <= 9 ? kRatios[index] : 0.0f;
}

bool BfOrientationIsMirrored(uint32_t orientation) {
    return orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7;
}

int32_t BfRotationForOrientation(uint32_t orientation) {
    // 4 is a mirror top to bottom: left to right, then a half turn; 5 (the
    // stored rows are the shown columns) and 7 likewise end with a quarter
    // turn.
    switch (orientation) {
        case 3:
        case 4:
            return 2;
        case 6:
        case 7:
            return 3;
        case 5:
        case 8:
            return 1;
        default:
            return 0;
    }
}

int32_t BfImageInformation::GetFileRotation() const {
    uint16_t orientation = 0;
    if (!m_tags || m_tags->GetIFDCount() == 0 ||
        XpImageIo::GetShortTag(m_tags->GetIFD(0), kTagOrientation, &orientation, false) != 0)
        return 0;
    return BfRotationForOrientation(orientation);
}
