// The private structures of a KPX file as written: the private IFD, its enciphered sub-IFD with
// the style blocks, and the current-settings IFD.
//
// The sub-IFD and the style blocks are written so that the engine's reader fills the same
// calibration records again: a value comes from the source's own entry where the file keeps
// one, else from the record the reader filled (which holds the reader's default for a tag the
// source lacked), and the blocks written for a style are written from that style's record.

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "output/kpx/KPXBlockIFD.h"
#include "output/kpx/KPXContainerBuilder.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnKPX.h"
#include "quenor/container/QnPrivateBlockCipher.h"

namespace KPXWriter {

namespace {

using vexo_quenor::Property;

// TIFF field type codes. Type 7, UNDEFINED, is passed as a plain number where 0x7221 is written.
enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kSShort = 8, kSLong = 9 };

// Widens a fixed array to int32_t. N is deduced from the array, so the list has the record's own
// length, and CalibrationWriter::P then cuts or pads it to the count the entry asks for.
template <class T, size_t N>
std::vector<int32_t> Values(const T (&a)[N]) {
    return std::vector<int32_t>(a, a + N);
}

// Rows of the white-balance presets by tag, 0x7820 to 0x782D.
constexpr int kWbRowOfTag[14] = {0, 1, 2, 3, 11, 4, 5, 6, 7, 8, 15, 13, 10, 9};

// The values the engine's reader took from a private tag into a calibration record.
std::vector<int32_t> RecordValues(const Property& p, uint16_t tag) {
    const auto& d = p.detailCalibration;
    const auto& raw = p.rawNrCalibration;
    const auto& cn = p.chromaNrCalibration;
    const auto& h = p.hvkCalibration;
    const auto& cc = p.ccnrCalibration;
    const auto& comp = p.compCalibration;
    const auto& cs = p.chromaSuppressCalibration;
    // The presets are not stored in tag order: 0x7824 is index 4 of kWbRowOfTag and so takes row
    // 11 of wbPresetGains, while 0x7823 takes row 3.
    if (tag >= 0x7820 && tag <= 0x782D) return Values(p.wbPresetGains[kWbRowOfTag[tag - 0x7820]]);
    // In the range cases the tag minus the first tag of the range is the index, so the members
    // must be listed in tag order without gaps: 0x78B5 gives v[5], which is t78B5.
    if (tag >= 0x78B0 && tag <= 0x78BC) {
        const int16_t v[13] = {d.t78B0, d.t78B1, d.t78B2, d.t78B3, d.t78B4, d.t78B5, d.t78B6,
                               d.t78B7, d.t78B8, d.t78B9, d.t78BA, d.t78BB, d.t78BC};
        return {v[tag - 0x78B0]};
    }
    if (tag >= 0x78C0 && tag <= 0x78D1) {
        const int32_t v[18] = {raw.t78C0, raw.t78C1, raw.t78C2, raw.t78C3, raw.t78C4, raw.t78C5,
                               raw.t78C6, raw.t78C7, raw.t78C8, raw.t78C9, raw.t78CA, raw.t78CB,
                               raw.t78CC, raw.t78CD, raw.t78CE, raw.t78CF, raw.t78D0, raw.t78D1};
        return {v[tag - 0x78C0]};
    }
    // The change of record lies between 0x78D1 and 0x78D2, but the writers loop from 0x78C0 to
    // 0x78D7 in one go, so a single loop there draws on two calibration records.
    if (tag >= 0x78D2 && tag <= 0x78DF) {
        const int32_t v[14] = {cn.t78D2, cn.t78D3, cn.t78D4, cn.t78D5, cn.t78D6, cn.t78D7, cn.t78D8,
                               cn.t78D9, cn.t78DA, cn.t78DB, cn.t78DC, cn.t78DD, cn.t78DE, cn.t78DF};
        return {v[tag - 0x78D2]};
    }
    if (tag >= 0x794A && tag <= 0x795E) {
        const int16_t v[21] = {cc.t794A, cc.t794B, cc.t794C, cc.t794D, cc.t794E, cc.t794F, cc.t7950,
                               cc.t7951, cc.t7952, cc.t7953, cc.t7954, cc.t7955, cc.t7956, cc.t7957,
                               cc.t7958, cc.t7959, cc.t795A, cc.t795B, cc.t795C, cc.t795D, cc.t795E};
        return {v[tag - 0x794A]};
    }
    if (tag >= 0x7909 && tag <= 0x791A) {
        const int16_t v[18] = {h.t7909, h.t790A, h.t790B, h.t790C, h.t790D, h.t790E,
                               h.t790F, h.t7910, h.t7911, h.t7912, h.t7913, h.t7914,
                               h.t7915, h.t7916, h.t7917, h.t7918, h.t7919, h.t791A};
        return {v[tag - 0x7909]};
    }
    switch (tag) {
        case 0x7310: return Values(p.channelLevels);
        case 0x7311: return {p.rawGain};
        case 0x7312: return Values(p.wbLevelsSecondary);
        case 0x7313: return Values(p.wbLevelsPrimary);
        case 0x7314: return Values(p.wbLevelsSecondaryRgb);
        case 0x7315: return Values(p.wbLevelsPrimaryRgb);
        case 0x7841: return Values(p.hueGainsAsShot);
        case 0x7842: return Values(p.hueGainsBase);
        case 0x7843: return Values(p.hueGainsSetA);
        case 0x7844: return Values(p.hueGainsSetB);
        case 0x7845: return Values(p.hueGainsSetC);
        case 0x7846: return Values(p.hueGainsSetD);
        case 0x7847: return Values(p.hueGainWeightsCustom);
        case 0x7848: return Values(p.hueGainWeightsAsShot);
        case 0x7849: return {p.pullWeightAt32};
        case 0x784A: return {p.pullWeightAt16};
        case 0x784B: return {p.pullWeightAt0};
        case 0x784C: return Values(p.pullQuadrantStrength);
        case 0x784D: return Values(p.pullQuadrantScale);
        // Flattens the centres into pairs: centre i stands at 2i and 2i + 1. The writers ask for 8
        // values, which is four centres.
        case 0x784E: {
            std::vector<int32_t> v;
            for (const auto& c : p.pullQuadrantCentre) {
                v.push_back(c[0]);
                v.push_back(c[1]);
            }
            return v;
        }
        // This pair is fixed and does not come from the record. A style block gets it when its
        // source block has no 0x784F; the sub-IFD puts the same two numbers itself, so both places
        // must agree.
        case 0x784F: return {6395, 33};
        case 0x7850: return {0};
        case 0x7861: return Values(comp.t7861);
        case 0x7862: return Values(comp.t7862);
        case 0x7863: return Values(comp.t7863);
        case 0x7864: return Values(comp.t7864);
        case 0x7865: return Values(comp.t7865);
        case 0x7866: return Values(comp.t7866);
        case 0x7867: return Values(comp.t7867);
        case 0x7868: return Values(comp.t7868);
        case 0x7800: return Values(p.colorMatrix);
        case 0x7801: return Values(p.toningParams);
        case 0x7802: return Values(p.gammaTableA);
        case 0x7803: return Values(p.gammaTableB);
        case 0x7804: return Values(p.matrixColumn);
        case 0x78BD: return Values(d.t78BD);
        case 0x78BE: return Values(d.t78BE);
        case 0x78BF: return {d.t78BF};
        case 0x78A0: return {p.rawNrSwitches[0]};
        case 0x78A1: return {p.rawNrSwitches[1]};
        case 0x7870: return {p.toneCarriedA};
        case 0x7871: return {p.toneCarriedB};
        case 0x787A: return {p.compCurve[0]};
        case 0x787B: return {p.compCurve[1]};
        case 0x787D: return {p.toneSwitch};
        case 0x787E: return Values(cs.t787E);
        case 0x787F: return Values(cs.t787F);
        case 0x7880: return {cs.t7880};
        case 0x7881: return {cs.t7881};
        case 0x7882: case 0x7883: case 0x7884: case 0x7885: return {p.sscsCalibration[tag - 0x7882]};
        case 0x7886: case 0x7887: case 0x7888: return {p.toneTableParams[tag - 0x7886]};
        case 0x7889: return {p.ycCompMode};
        case 0x788A: return Values(p.ycCompPoints);
        case 0x788B: return Values(p.ycCompCurveA);
        case 0x788C: return Values(p.ycCompCurveB);
        // compCurve is split over two tag ranges: 0x787A and 0x787B hold elements 0 and 1, and
        // 0x788D to 0x7890 go on with elements 2 to 5.
        case 0x788D: case 0x788E: case 0x788F: case 0x7890: return {p.compCurve[2 + tag - 0x788D]};
        case 0x7771: return {p.colorSpace};
        case 0x78E1: return Values(h.t78E1);
        case 0x78EB: return {h.t78EB};
        case 0x78EC: return {h.t78EC};
        case 0x78ED: return {h.t78ED};
        case 0x78EE: return {h.t78EE};
        case 0x78EF: return {h.t78EF};
        case 0x78F0: return Values(h.t78F0);
        case 0x78F1: return Values(h.t78F1);
        case 0x78F2: return Values(h.t78F2);
        case 0x78F3: return Values(h.t78F3);
        case 0x78F4: return Values(h.t78F4);
        case 0x78F5: return Values(h.t78F5);
        case 0x78F6: return Values(h.t78F6);
        case 0x78F7: return Values(h.t78F7);
        case 0x78F8: return {h.t78F8};
        case 0x78F9: return {h.t78F9};
        case 0x78FA: return {h.t78FA};
        case 0x78FB: return {h.t78FB};
        case 0x78FC: return Values(h.t78FC);
        // Takes 25 elements whatever the array's own length, to match the count of 25 that the
        // sub-IFD asks for.
        case 0x78FD: return std::vector<int32_t>(h.t78FD, h.t78FD + 25);
        case 0x78FE: return {h.t78FE};
        case 0x7901: return {h.t7901};
        case 0x7902: return {h.t7902};
        case 0x7903: return {h.t7903};
        case 0x7908: return {h.t7908};
        case 0x791B: return {h.t791B};
        case 0x791C: return {h.t791C};
        case 0x791D: return {h.t791D};
        case 0x791E: return {h.t791E};
        case 0x791F: return {h.t791F};
        case 0x7920: return {h.t7920};
        case 0x74C5: return Values(p.toningOffsets);
        case 0x797F: return {p.lensAberrationSetting};
        case 0x7981: return {p.lensDistortionSetting};
        // A tag without a case gives an empty list, which P pads with zeros. An entry added to a
        // writer through P or CP therefore needs its case here, or it is stored as zeros without
        // any error.
        default: return {};
    }
}

// Writes calibration entries into one IFD: from the record, or copied from a source IFD.
class CalibrationWriter {
public:
    // copyFrom may be null; CP and CF then always use their fallback. The writers pass the source
    // IFD that matches the one being built: the sub-IFD or one style block.
    CalibrationWriter(KPXBlockIFD& ifd, const Property& record, const KPXSourceIFD* copyFrom)
        : ifd_(ifd), record_(record), source_(copyFrom) {}

    // The record's values, as many as count (padded with zeros).
    void P(uint16_t tag, uint16_t type, uint32_t count) {
        // The resize cuts as well as pads: in format 0x3210, 0x787E is asked for with count 1, so
        // only the first value of the record is stored. The source's own entry is not consulted
        // here.
        std::vector<int32_t> v = RecordValues(record_, tag);
        v.resize(count, 0);
        Put(tag, type, v);
    }
    // A copy of the source's entry, else the record's values.
    void CP(uint16_t tag, uint16_t type, uint32_t count) {
        // The copy keeps the source's type, so the type and count given by the caller matter only
        // when the source lacks the tag.
        if (const KPXTagEntry* e = Source(tag)) return ifd_.Copy(*e, e->type);
        P(tag, type, count);
    }
    // A copy of the source's entry, else fixed values.
    void CF(uint16_t tag, uint16_t type, const std::vector<int32_t>& values) {
        // Meant for tags RecordValues has no case for, where P would store zeros; the caller
        // supplies the fallback instead, such as 255 for 0x797C.
        if (const KPXTagEntry* e = Source(tag)) return ifd_.Copy(*e, e->type);
        Put(tag, type, values);
    }
    // Anything that is not kByte goes out as 16-bit values, signed or not. LONG entries do not fit
    // this path and are put on the IFD directly.
    void Put(uint16_t tag, uint16_t type, const std::vector<int32_t>& v) {
        if (type == kByte) {
            ifd_.Bytes(tag, type, v);
        } else {
            ifd_.Shorts(tag, type, v);
        }
    }
    const KPXTagEntry* Source(uint16_t tag) const {
        return source_ != nullptr ? source_->Find(tag) : nullptr;
    }

private:
    // The writer holds references and a plain pointer, so the IFD, the record and the source IFD
    // must outlive it.
    KPXBlockIFD& ifd_;
    const Property& record_;
    const KPXSourceIFD* source_;
};

}  // namespace

// Writes the IFD that links the private parts together. The links are taken from layout_ and
// GetSettingsOffset, so the layout must be settled before this runs. Values come from the source
// for 0x7250 and 0x7251, with a zero entry when the source has none.
bool KPXContainerBuilder::WritePrivateIFD() {
    const KPXSourceIFD& s = tree_.privateIfd;
    KPXBlockIFD ifd;
    ifd.Field(0x7200, kLong, 1, layout_.privateSubIfd);
    // This is the length declared for the whole block, not the length in use: WritePrivateSubIFD
    // may encipher fewer bytes and leave zeros behind them.
    ifd.Field(0x7201, kLong, 1, layout_.privateBlockLength);
    ifd.Field(0x7202, kShort, 1, 0);
    ifd.Field(0x7220, kShort, 1, 1);
    // The four key bytes stand in the field itself. WritePrivateSubIFD enciphers with the key from
    // the same call, and the two must stay the same, or a reader that takes the key from here
    // cannot decipher the sub-IFD.
    ifd.Field(0x7221, 7, 4, vexo_quenor::QnGetPrivateBlockKey());
    ifd.Field(0x7240, kLong, 1, layout_.currentSettings);
    ifd.Field(0x7241, kLong, 1, GetSettingsOffset());
    if (const KPXTagEntry* e = s.Find(0x7250)) {
        const std::vector<uint8_t> bytes = e->Bytes();
        // Widened before the multiplication, so that a huge count cannot wrap: 0x80000000 shorts
        // would come to 0 bytes in 32 bits and pass as a value that fits the field.
        const uint64_t size = uint64_t{e->count} * 2;
        // A TIFF field holds 4 bytes: two shorts stay inside it, while three shorts need 6 bytes
        // and go to the area at values7250.
        if (size > 4) {
            // The values must end before the current-settings IFD, which WriteCurrentSettingsIFD
            // places right at that limit.
            if (e->byteSize == 0 || layout_.values7250 + size > layout_.currentSettings)
                return Fail("the 0x7250 values do not fit their block");
            // The source may hold fewer bytes than its count declares; the smaller of the two
            // sizes keeps the copy from reading past the end of bytes.
            std::memcpy(&header_[layout_.values7250], bytes.data(), std::min<size_t>(bytes.size(), size));
            ifd.Field(0x7250, kShort, e->count, layout_.values7250);
        } else {
            // The field's bytes are carried over as they stand, so no conversion between value and
            // byte order comes in.
            ifd.FieldBytes(0x7250, kShort, e->count, e->field);
        }
    } else {
        ifd.Field(0x7250, kShort, 0, 0);
    }
    if (const KPXTagEntry* e = s.Find(0x7251)) {
        ifd.CopyRaw(*e, kShort);
    } else {
        ifd.Field(0x7251, kShort, 1, 0);
    }
    // The private IFD has no value area: every value above stands in its field.
    return Place(ifd, layout_.privateIfd, layout_.privateSubIfd, 0, "private IFD");
}

// Builds the sub-IFD in the header buffer in this order: emit it once to learn where it ends,
// write the style blocks behind it, enter their offsets in 0x74C0, emit it again, and encipher the
// whole range. The cipher must come last, since each earlier step writes plain bytes into that
// range. False when there is no calibration record or something does not fit.
bool KPXContainerBuilder::WritePrivateSubIFD() {
    const Property* camera = raw_->GetCameraRecord();
    if (camera == nullptr) return Fail("the image has no calibration record");
    // Each format but 0x3210 gets the longer layout: three values instead of one in 0x787E and
    // 0x787F, and the entries 0x794A to 0x795E.
    const bool later = format_ != 0x3210;
    const KPXSourceIFD& s = tree_.privateSubIfd;
    KPXBlockIFD ifd;
    CalibrationWriter w(ifd, *camera, &s);

    // Entries written with P take the record's value even where the source has its own entry, and
    // those written with CP prefer the source's. Swapping one for the other changes which value
    // ends up in the file.
    w.P(0x7310, kShort, 4);
    w.P(0x7311, kShort, 1);
    w.P(0x7312, kSShort, 4);
    w.P(0x7313, kSShort, 4);
    w.P(0x7314, kSShort, 3);
    w.P(0x7315, kSShort, 3);
    ifd.Field(0x7316, kShort, 1, 0);
    for (uint16_t t = 0x7841; t <= 0x7846; ++t) w.P(t, kSShort, 8);
    w.P(0x7847, kSShort, 4);
    w.P(0x7848, kSShort, 4);
    for (uint16_t t = 0x7861; t <= 0x7866; ++t) w.P(t, kSShort, 9);
    w.P(0x7867, kSShort, 4);
    w.P(0x7868, kSShort, 4);
    w.P(0x7800, kSShort, 9);
    w.P(0x7801, kSShort, 3);
    w.P(0x7802, kSShort, 512);
    w.P(0x7803, kSShort, 512);
    w.P(0x7804, kSShort, 3);
    {
        // The source's 0x74C6 comes first, then its 0x7771, then 0. The 0x7771 entry is still
        // written separately further down.
        const KPXTagEntry* e = s.Find(0x74C6);
        if (e == nullptr) e = s.Find(0x7771);
        ifd.Field(0x74C6, kShort, 1, e != nullptr ? e->Field32() : 0);
    }
    for (uint16_t t = 0x7820; t <= 0x782D; ++t) w.P(t, kSShort, 3);
    for (uint16_t t = 0x78B0; t <= 0x78BC; ++t) w.P(t, kShort, 1);
    w.P(0x78BD, kShort, 2);
    w.P(0x78BE, kShort, 2);
    w.P(0x78BF, kShort, 1);
    w.P(0x78A0, kShort, 1);
    w.P(0x78A1, kShort, 1);
    // The two loops split at 0x78D8 because the type changes from unsigned to signed there; the
    // values come from RecordValues either way.
    for (uint16_t t = 0x78C0; t <= 0x78D7; ++t) w.P(t, kShort, 1);
    for (uint16_t t = 0x78D8; t <= 0x78DF; ++t) w.P(t, kSShort, 1);
    for (uint16_t t = 0x7849; t <= 0x784B; ++t) w.CP(t, kSShort, 1);
    w.CP(0x784C, kSShort, 4);
    w.CP(0x784D, kSShort, 4);
    w.CP(0x784E, kSShort, 8);
    // Put writes the fixed pair even when the source has a 0x784F of its own, unlike the style
    // blocks, which copy theirs.
    w.Put(0x784F, kSShort, {6395, 33});
    w.P(0x7850, kShort, 1);
    for (uint16_t t : {0x7870, 0x7871, 0x787A, 0x787B, 0x787D}) w.P(t, kShort, 1);
    w.P(0x787E, kShort, later ? 3 : 1);
    w.P(0x787F, kShort, later ? 3 : 1);
    w.P(0x7880, kShort, 1);
    w.P(0x7881, kShort, 1);
    for (uint16_t t = 0x7882; t <= 0x7889; ++t) w.P(t, kSShort, 1);
    w.P(0x788A, kShort, 8);
    w.P(0x788B, kShort, 29);
    w.P(0x788C, kShort, 29);
    for (uint16_t t = 0x788D; t <= 0x7890; ++t) w.P(t, kShort, 1);
    // The count of 7 is the six letters and the terminating NUL.
    ifd.Ascii(0x7770, "AsShot", 7);
    w.CP(0x7771, kShort, 1);
    w.CP(0x78E1, kShort, 20);
    w.CP(0x78EB, kShort, 1);
    w.CP(0x78EC, kByte, 1);
    w.CP(0x78ED, kByte, 1);
    w.CP(0x78EE, kByte, 1);
    w.CP(0x78EF, kByte, 1);
    w.CP(0x78F0, kShort, 7);
    w.CP(0x78F1, kShort, 7);
    w.CP(0x78F2, kShort, 7);
    w.CP(0x78F3, kShort, 21);
    w.CP(0x78F4, kByte, 7);
    w.CP(0x78F5, kByte, 7);
    w.CP(0x78F6, kByte, 7);
    w.CP(0x78F7, kByte, 4);
    w.CP(0x78F8, kShort, 1);
    w.CP(0x78F9, kShort, 1);
    w.CP(0x78FA, kByte, 1);
    w.CP(0x78FB, kByte, 1);
    w.CP(0x78FC, kByte, 2);
    w.CP(0x78FD, kByte, 25);
    w.CP(0x78FE, kShort, 1);
    w.CP(0x7901, kByte, 1);
    w.CP(0x7902, kByte, 1);
    w.CP(0x7903, kShort, 1);
    w.CP(0x7908, kByte, 1);
    for (uint16_t t = 0x7909; t <= 0x790C; ++t) w.CP(t, kSShort, 1);
    for (uint16_t t = 0x790D; t <= 0x7918; ++t) w.CP(t, kShort, 1);
    w.CP(0x7919, kSShort, 1);
    w.CP(0x791A, kShort, 1);
    for (uint16_t t = 0x791B; t <= 0x791D; ++t) w.CP(t, kByte, 1);
    for (uint16_t t = 0x791E; t <= 0x7920; ++t) w.CP(t, kShort, 1);
    if (later) {
        for (uint16_t t = 0x794A; t <= 0x795E; ++t) {
            // These three tags are signed among unsigned neighbours. The choice matters only for
            // values from the record, since a copied entry keeps its source's type.
            const bool isSigned = t == 0x794C || t == 0x794E || t == 0x7950;
            w.CP(t, isSigned ? kSShort : kShort, 1);
        }
    }
    // These entries belong to format 0x3230 alone. The CF ones have no case in RecordValues, so
    // their fallbacks are spelled out with their full counts of 1, 17 and 33.
    if (format_ == 0x3230) {
        w.CF(0x797C, kShort, {255});
        w.CF(0x797D, kShort, std::vector<int32_t>(17, 0));
        w.CP(0x797F, kShort, 1);
        w.CF(0x7980, kShort, std::vector<int32_t>(33, 0));
        w.CP(0x7981, kShort, 1);
        w.CF(0x7982, kShort, std::vector<int32_t>(17, 0));
    }
    if (const KPXTagEntry* e = s.Find(0x74C3)) {
        ifd.Copy(*e, e->type);
    } else {
        // Without a source entry the area is the image's own rectangle, as left, top, right,
        // bottom in 16-bit values.
        const vexo_quenor::QnRectT<int> area = image_->GetImageRect(-1);
        w.Put(0x74C3, kShort, {area.left, area.top, area.right, area.bottom});
    }
    w.CP(0x74C5, kSShort, 2);

    // The style blocks, behind the sub-IFD's value area and one offset slot per block.
    const KPXTagEntry* list = s.Find(0x74C0);
    // An empty 0x74C0 is entered before the first Emit so that the IFD already has its final size.
    // Patch then changes just its count and value, and the positions worked out from the first end
    // stay right.
    ifd.Field(0x74C0, kLong, 0, 0);
    const uint32_t at = layout_.privateSubIfd;
    // The 0x7250 values follow the private block, so neither the sub-IFD nor a style block may run
    // past their start.
    const uint32_t limit = layout_.values7250;
    uint32_t end = ifd.Emit(header_, at, limit, 0);
    if (end == 0) return Fail("the private sub-IFD does not fit its block");
    std::vector<uint32_t> offsets;
    if (list != nullptr && !tree_.styleBlocks.empty()) {
        // TIFF wants values and IFDs on even positions, so an end of 1001 becomes 1002.
        const uint32_t slots = (end + 1) & ~uint32_t{1};
        // Slots are reserved for all source blocks, because it is not known yet how many will be
        // left out: six blocks take 24 bytes, even if four are written in the end.
        uint32_t position = slots + 4 * static_cast<uint32_t>(tree_.styleBlocks.size());
        if (position > limit) return Fail("the style blocks do not fit the private block");
        for (const KPXSourceIFD& block : tree_.styleBlocks) {
            position = (position + 1) & ~uint32_t{1};
            const uint32_t blockEnd = WriteStyleBlock(position, block, limit);
            // 1 can stand for a block left out because a real end lies beyond position. Nothing
            // has been written in that case, so the next block takes the same place.
            if (blockEnd == 1) continue;  // left out: no name or no record for its style
            if (blockEnd == 0) return Fail("the style blocks do not fit the private block");
            offsets.push_back(position);
            position = blockEnd;
        }
        // The blocks left out free their places: move the written ones up.
        if (offsets.size() == 1) {
            // A single offset is a LONG that fits the field, so the entry holds the block's
            // position itself. With two or more, the entry holds the position of the slots.
            ifd.Patch(0x74C0, 1, offsets[0]);
        } else if (offsets.size() > 1) {
            for (size_t i = 0; i < offsets.size(); ++i) KPXPut32(header_, slots + 4 * i, offsets[i]);
            ifd.Patch(0x74C0, static_cast<uint32_t>(offsets.size()), slots);
        }
        // Patch changes the IFD object and not the bytes already in header_, so the IFD has to be
        // emitted once more at the same place.
        ifd.Emit(header_, at, limit, 0);
        // position is now behind the last block written, or behind the slots when none was, so the
        // range to be enciphered covers all of it.
        end = std::max(end, position);
        if (offsets.size() <= 1) {
            // No slots are needed: clear them.
            std::memset(&header_[slots], 0, 4 * tree_.styleBlocks.size());
        }
    }
    // Everything written for the sub-IFD is enciphered in place; the rest of the block's
    // declared length stays zero.
    vexo_quenor::QnPrivateBlockCipherTransform(vexo_quenor::QnGetPrivateBlockKey(),
                                               &header_[at], end - at);
    return true;
}

// Writes one style's block at position, in plain form, since WritePrivateSubIFD enciphers it later
// together with the sub-IFD. Returns the block's end, 0 when it would pass limit, or 1 when the
// block is left out; the caller tells these apart, so both special values must keep their meaning.
uint32_t KPXContainerBuilder::WriteStyleBlock(uint32_t position, const KPXSourceIFD& block,
                                              uint32_t limit) {
    const KPXTagEntry* name = block.Find(0x7770);
    if (name == nullptr) return 1;
    std::vector<uint8_t> text = name->Bytes();
    // The stored name need not end in a NUL, but the lookup takes a C string. If it does end in
    // one, the extra byte changes nothing.
    text.push_back(0);
    const vexo_quenor::color_mode style =
        vexo_quenor::QnStyleIndexFromName(reinterpret_cast<const char*>(text.data()));
    // Style index 0 is not looked up: such a block counts as having no record and is left out.
    const Property* record = style != 0 ? image_->GetProperty(style) : nullptr;
    if (record == nullptr) return 1;
    const bool later = format_ != 0x3210;
    KPXBlockIFD ifd;
    // The source here is the style's own block and the record is the style's own, so CP never
    // falls back on the sub-IFD's entries.
    CalibrationWriter w(ifd, *record, &block);
    // The loops start one tag later than in the sub-IFD: 0x7841 and 0x7861 are written there and
    // not repeated in the style blocks.
    for (uint16_t t = 0x7842; t <= 0x7846; ++t) w.P(t, kSShort, 8);
    for (uint16_t t = 0x7862; t <= 0x7866; ++t) w.CP(t, kSShort, 9);
    w.P(0x7312, kSShort, 4);
    w.P(0x7313, kSShort, 4);
    w.CP(0x7314, kSShort, 3);
    w.CP(0x7315, kSShort, 3);
    w.CP(0x7800, kSShort, 9);
    w.CP(0x7801, kSShort, 3);
    w.CP(0x7802, kSShort, 512);
    w.CP(0x7803, kSShort, 512);
    w.CP(0x7804, kSShort, 3);
    for (uint16_t t = 0x78B0; t <= 0x78BC; ++t) w.CP(t, kShort, 1);
    w.CP(0x78BD, kShort, 2);
    w.CP(0x78BE, kShort, 2);
    w.CP(0x78BF, kShort, 1);
    w.CP(0x78A0, kShort, 1);
    w.CP(0x78A1, kShort, 1);
    for (uint16_t t = 0x78C0; t <= 0x78D7; ++t) w.CP(t, kShort, 1);
    for (uint16_t t = 0x78D8; t <= 0x78DF; ++t) w.CP(t, kSShort, 1);
    for (uint16_t t = 0x7849; t <= 0x784B; ++t) w.CP(t, kSShort, 1);
    w.CP(0x784C, kSShort, 4);
    w.CP(0x784D, kSShort, 4);
    w.CP(0x784E, kSShort, 8);
    w.CP(0x784F, kSShort, 2);
    w.CP(0x7850, kShort, 1);
    for (uint16_t t : {0x7870, 0x7871, 0x787A, 0x787B, 0x787D}) w.CP(t, kShort, 1);
    w.CP(0x787E, kShort, later ? 3 : 1);
    w.CP(0x787F, kShort, later ? 3 : 1);
    w.CP(0x7880, kShort, 1);
    w.CP(0x7881, kShort, 1);
    for (uint16_t t = 0x7882; t <= 0x7889; ++t) w.CP(t, kSShort, 1);
    w.CP(0x788A, kShort, 8);
    w.CP(0x788B, kShort, 29);
    w.CP(0x788C, kShort, 29);
    // The reader fills these from the sub-IFD and then from the block: the block repeats the
    // sub-IFD's entries.
    for (uint16_t t = 0x788D; t <= 0x7890; ++t) {
        // The source's sub-IFD is asked and the block's own entry is passed over. If the sub-IFD
        // lacks the tag, the style's record serves, with compCurve[2] for 0x788D.
        if (const KPXTagEntry* e = tree_.privateSubIfd.Find(t)) {
            ifd.Copy(*e, e->type);
        } else {
            w.P(t, kShort, 1);
        }
    }
    // The name is copied unchanged, because it is what ties the block to its style when the block
    // is looked up by name, as above.
    ifd.Copy(*name, name->type);
    w.CP(0x7771, kShort, 1);
    if (later) {
        for (uint16_t t = 0x794A; t <= 0x795E; ++t) {
            const bool isSigned = t == 0x794C || t == 0x794E || t == 0x7950;
            w.CP(t, isSigned ? kSShort : kShort, 1);
        }
    }
    // The chroma pull's switch and split have no tags in this layout: a block that holds them in
    // the first-version tags (a first-version source) keeps them there, so that the saved file
    // develops as its source did.
    for (uint16_t t : {0x76C3, 0x76C4, 0x76CA}) {
        if (const KPXTagEntry* e = block.Find(t)) ifd.Copy(*e, e->type);
    }
    // Emit's 0 for lack of room passes straight through as this method's own failure value.
    const uint32_t end = ifd.Emit(header_, position, limit, 0);
    return end;
}

// Writes the settings of the current version into the header's own IFD, between its place in the
// layout and the raw IFD. The list is shorter than the one AddVersionTags stores in the settings
// block, and it differs from it in a few tags.
bool KPXContainerBuilder::WriteCurrentSettingsIFD() {
    const int32_t current = image_->GetCurrentVersion();
    const vexo_quenor::QnUserParameter* found = image_->GetVersion(current);
    const vexo_quenor::QnUserParameter defaults;
    // With no current version to be found, the IFD is filled from default settings, so it is
    // written in either case.
    const vexo_quenor::QnUserParameter& v = found != nullptr ? *found : defaults;
    KPXBlockIFD ifd;
    ifd.Longs(0x8000, kLong, {static_cast<uint32_t>(v.ColorModeByNum)});
    ifd.Longs(0x8002, kLong, {static_cast<uint32_t>(v.WhiteBalanceMode)});
    ifd.Shorts(0x8013, kShort, {v.ColorTemperature});
    const int32_t slongs[10] = {v.TemperatureAdjust, v.ColorRendering, v.Saturation, v.Contrast,
                                v.Exposure,          v.Hue,            v.ApConGain,  v.OverShoot,
                                v.UnderShoot,        v.Threshold};
    // The order of slongs is the tag order: Contrast, at index 3, goes to 0x8017 and Threshold to
    // 0x801D. The cast keeps the bits, so -5 is stored as 0xFFFFFFFB and reads back as -5 in an
    // SLONG.
    for (int i = 0; i < 10; ++i)
        ifd.Longs(static_cast<uint16_t>(0x8014 + i), kSLong, {static_cast<uint32_t>(slongs[i])});
    ifd.Shorts(0x801E, kShort, {v.enableNR});
    // Two grey points are stored here, against four in the settings block. The mask keeps the low
    // 16 bits, so -1 becomes 65535.
    ifd.Shorts(0x8021, kShort,
               {v.GrayPointX0 & 0xFFFF, v.GrayPointY0 & 0xFFFF, v.GrayPointX1 & 0xFFFF,
                v.GrayPointY1 & 0xFFFF});
    ifd.Shorts(0x8022, kShort, {v.enableHVK});
    ifd.Longs(0x8023, kSLong, {static_cast<uint32_t>(v.HVKAnkle)});
    ifd.Longs(0x8024, kSLong, {static_cast<uint32_t>(v.HVKShoulder)});
    ifd.Shorts(0x8026, kShort, {v.FlagHueTurnBlock});
    // Here 0x8028 carries the chroma strength and 0x8029 the edge setting.
    ifd.Longs(0x8027, kSLong, {static_cast<uint32_t>(v.nrGain)});
    // AddVersionTags stores these two the other way round, with the edge in 0x8028 and the chroma
    // in 0x8029, so the two lists cannot simply be shared.
    ifd.Longs(0x8028, kSLong, {static_cast<uint32_t>(v.nrChroma)});
    ifd.Longs(0x8029, kSLong, {static_cast<uint32_t>(v.nrEdge)});
    ifd.Longs(0x802D, kSLong, {static_cast<uint32_t>(v.HVKShadowDetail)});
    int32_t shading[3] = {0, 0, 0};
    v.PeripheralIllumination.Get(&shading[0], &shading[1], &shading[2]);
    for (int i = 0; i < 3; ++i)
        ifd.Longs(static_cast<uint16_t>(0x8030 + i), kSLong, {static_cast<uint32_t>(shading[i])});
    const vexo_quenor::QnToneCurve* curves[4] = {&v.ToneCurve_R, &v.ToneCurve_G, &v.ToneCurve_B,
                                                 &v.ToneCurve_Y};
    // Curve i has its x values in 0x9000 + i and its y values in 0x9004 + i, so the order R, G, B,
    // Y of the array decides the tags.
    for (int i = 0; i < 4; ++i) {
        std::vector<int32_t> xs, ys;
        for (int k = 0; k < curves[i]->GetPointCount(); ++k) {
            const vexo_quenor::QnCurvePoint point = curves[i]->GetPoint(k);
            // Scales a coordinate from 0 to 1 onto 0 to 511 and truncates it: 0.5 gives 255.5 and
            // is stored as 255.
            xs.push_back(static_cast<int32_t>(point.x * 511) & 0xFFFF);
            ys.push_back(static_cast<int32_t>(point.y * 511) & 0xFFFF);
        }
        // A curve without points still gets both its entries, with count 0, whereas the settings
        // block leaves the two tags out.
        if (xs.empty()) {
            ifd.Field(static_cast<uint16_t>(0x9000 + i), kShort, 0, 0);
            ifd.Field(static_cast<uint16_t>(0x9004 + i), kShort, 0, 0);
        } else {
            ifd.Shorts(static_cast<uint16_t>(0x9000 + i), kShort, xs);
            ifd.Shorts(static_cast<uint16_t>(0x9004 + i), kShort, ys);
        }
    }
    ifd.Field(0x9008, kLong, 1, 0);
    return Place(ifd, layout_.currentSettings, layout_.rawIfd, 0, "current-settings IFD");
}

}  // namespace KPXWriter
