/*
 * Assembles the header region of a KPX file in memory and later writes it out ahead of raw samples
 * copied from a source file. ReadSource parses the source into tree_ and locates its samples;
 * Build relies on that having succeeded, picks a layout from the format code and the presence of
 * GPS data, and runs the block writers in turn. The writers gather fields from tree_, the image or
 * defaults, and Place emits them into header_ between two layout offsets. Since the offsets are
 * settled first, a block can link to another that is not written yet. WriteContainer needs the
 * header of a successful Build.
 */
#include "output/kpx/KPXContainerBuilder.h"

#include <algorithm>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <set>

#include "output/kpx/KPXBlockIFD.h"
#include "output/kpx/KPXPatchCopy.h"
#include "platform/files/XpAbstractFile.h"
#include "quenor/api/QnSaveServices.h"
#include "quenor/container/QnKPX.h"

namespace KPXWriter {

namespace {

// TIFF field type codes. They are stored as they stand in the emitted entries, so the numbers must
// not change.
enum : uint16_t {
    kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7,
    kSLong = 9, kSRational = 10,
};

// Kept as uint32_t because std::min in WriteContainer needs both arguments to have the same type
// as the remaining byte count.
constexpr uint32_t kCopyPiece = 16384;

}  // namespace

// Returns false so that a check can record its reason and leave the caller in one statement.
bool KPXContainerBuilder::Fail(const std::string& why) {
    failure_ = why;
    return false;
}

// Emits one finished IFD into header_ between at and limit. The limit is the start of the
// following block, and an Emit result of 0 becomes a failure naming the block. A next of 0 ends
// the IFD chain; IFD0 is the block here that passes a real one, the offset of IFD1.
bool KPXContainerBuilder::Place(const KPXBlockIFD& ifd, uint32_t at, uint32_t limit, uint32_t next,
                                const char* what) {
    if (ifd.Emit(header_, at, limit, next) == 0)
        return Fail(std::string("the ") + what + " does not fit its block");
    return true;
}

bool KPXContainerBuilder::ReadSource(XpAbstractFile& source) {
    failure_.clear();
    if (!ReadKPXSourceTree(source, tree_, &failure_)) return false;
    const KPXTagEntry* width = tree_.rawIfd.Find(256);
    const KPXTagEntry* height = tree_.rawIfd.Find(257);
    // A missing width or height is not an error here; it becomes 0, and that 0 then goes into the
    // raw IFD and the defaults that use these sizes.
    rawWidth_ = width != nullptr ? static_cast<uint32_t>(width->Integer(0)) : 0;
    rawHeight_ = height != nullptr ? static_cast<uint32_t>(height->Integer(0)) : 0;
    const KPXTagEntry* offsets = tree_.rawIfd.Find(273);
    const KPXTagEntry* counts = tree_.rawIfd.Find(279);
    if (offsets == nullptr || counts == nullptr)
        return Fail("the raw IFD lacks StripOffsets or StripByteCounts");
    // Only element 0 of each tag is used, so the samples are treated as one contiguous strip.
    stripOffset_ = static_cast<uint32_t>(offsets->Integer(0));
    stripByteCount_ = static_cast<uint32_t>(counts->Integer(0));
    const int64_t size = source.GetSize();
    // The sum is made in 64 bits because two 32-bit values can wrap: 0xFFFFFFF0 + 0x20 would
    // become 0x10 and pass the test.
    if (size < 0 || uint64_t{stripOffset_} + stripByteCount_ > static_cast<uint64_t>(size))
        return Fail("the raw samples lie outside the source");
    return true;
}

// Reads image_, so it can be called only after Build has stored the image. IFD0 and IFD1 both use
// it, which keeps the preview and the thumbnail turned the same way.
uint32_t KPXContainerBuilder::OrientationValue() const {
    return KPXOrientationTagValue(image_->GetOrientation());
}

bool KPXContainerBuilder::Build(vexo_quenor::IQnImage* image, const char* software) {
    failure_.clear();
    if (image == nullptr || software == nullptr) return Fail("no image or no software text");
    if (!tree_.ifd0.present) return Fail("the source has not been read");
    image_ = image;
    raw_ = dynamic_cast<vexo_quenor::QnKPX*>(image);
    if (raw_ == nullptr) return Fail("the image is not a raw image");
    const int32_t code = image->GetFormatCode();
    // 0x3100 is accepted although it has no layout of its own; KPXLayoutFormat turns it into
    // 0x3210 below.
    if (code != 0x3210 && code != 0x3220 && code != 0x3230 && code != 0x3100)
        return Fail("the image's format has no layout this writer keeps");
    format_ = KPXLayoutFormat(code);
    layout_ = KPXLayoutFor(format_, tree_.hasGps);
    // File offsets are 32 bits wide. This also keeps the sum in GetSettingsOffset from wrapping,
    // since it adds the same two numbers without widening them.
    if (uint64_t{layout_.end} + stripByteCount_ > UINT32_MAX)
        return Fail("the raw samples are too large for a KPX file");
    try {
        // Zero filling matters: bytes that no block writes, such as padding between blocks, come
        // out as zeros and not as leftovers of an earlier Build.
        header_.assign(layout_.end, 0);
    } catch (const std::bad_alloc&) {
        return Fail("no memory for the header region");
    }
    vexo_quenor::QnFormatExifDateTimeNow(now_);
    // The eight-byte TIFF header: II for little-endian, the number 42, then the offset of IFD0,
    // which is 8 and so directly behind these bytes.
    header_[0] = 'I';
    header_[1] = 'I';
    KPXPut16(header_, 2, 42);
    KPXPut32(header_, 4, layout_.ifd0);
    // The chain stops at the first writer that returns false, so a later one cannot replace its
    // reason in failure_.
    const bool built = WriteIFD0(software) && WriteExif() && WriteMakerNote() && WriteGps() &&
                       WriteInterop() && WriteIFD1() && WritePrivateIFD() && WritePrivateSubIFD() &&
                       WriteCurrentSettingsIFD() && WriteRawIFD();
    // An empty header_ is what makes WriteContainer refuse, so a half-filled header never reaches
    // a file.
    if (!built) header_.clear();
    return built;
}

// Tells the caller where the preview and thumbnail data belong and how many bytes each may take.
// The values come from the layout, so they mean something only after Build; a null pointer skips
// that result.
void KPXContainerBuilder::GetSlots(uint32_t* previewOffset, uint32_t* previewSize,
                                   uint32_t* thumbnailOffset, uint32_t* thumbnailSize) const {
    if (previewOffset) *previewOffset = layout_.preview;
    if (previewSize) *previewSize = layout_.PreviewSlotSize();
    if (thumbnailOffset) *thumbnailOffset = layout_.thumbnail;
    if (thumbnailSize) *thumbnailSize = layout_.ThumbnailSlotSize();
}

bool KPXContainerBuilder::WriteIFD0(const char* software) {
    KPXBlockIFD ifd;
    ifd.Field(254, kLong, 1, 1);
    ifd.Field(259, kShort, 1, 6);
    ifd.Ascii(270, "VEXO DSC", 9);
    ifd.Ascii(271, "VEXO ", 6);
    // The model text is limited to 10 bytes. A 14-byte value is cut to its first 10, while a
    // shorter one gains a zero only if it lacks it, so 5 letters without a terminator become 6
    // bytes.
    if (const KPXTagEntry* model = tree_.ifd0.Find(272)) {
        std::vector<uint8_t> text = model->Bytes();
        if (text.size() >= 10) {
            text.resize(10);
        } else if (text.empty() || text.back() != 0) {
            text.push_back(0);
        }
        // The count is taken before the call, because the order in which arguments are evaluated
        // is not fixed and the move could empty text first.
        const uint32_t n = static_cast<uint32_t>(text.size());
        ifd.Value(272, kAscii, n, std::move(text));
    } else {
        ifd.Ascii(272, "         ", 10);
    }
    ifd.Field(274, kShort, 1, OrientationValue());
    for (uint16_t tag : {282, 283}) {
        if (const KPXTagEntry* e = tree_.ifd0.Find(tag)) {
            ifd.Copy(*e, kRational);
        } else {
            ifd.Rationals(tag, kRational, {350, 1});
        }
    }
    ifd.Field(296, kShort, 1, 2);
    const size_t length = std::strlen(software);
    // Bounds length + 1 at 65535. The real limit is tighter: without GPS data IFD0 has 322 - 8 =
    // 314 bytes for its entries and all longer values, and Place refuses what exceeds that.
    if (length >= 0xFFFF) return Fail("the software text is too long");
    ifd.Ascii(305, software, static_cast<uint32_t>(length + 1));
    ifd.Ascii(306, now_, 20);
    ifd.Field(330, kLong, 1, layout_.rawIfd);
    ifd.Field(513, kLong, 1, layout_.preview);
    ifd.Field(514, kLong, 1, layout_.PreviewSlotSize());
    ifd.Field(34665, kLong, 1, layout_.exif);
    // This optional entry is the reason the layout moves the EXIF IFD by 12 bytes when GPS data is
    // present.
    if (tree_.hasGps) ifd.Field(34853, kLong, 1, layout_.gps);
    // Four BYTEs fill the value field exactly, so the 32-bit offset is stored in place.
    // KPXReadPatchSource finds the private IFD through the same tag, 0xC634.
    ifd.Field(50740, kByte, 4, layout_.privateIfd);
    return Place(ifd, layout_.ifd0, layout_.exif, layout_.ifd1, "IFD0");
}

bool KPXContainerBuilder::WriteExif() {
    const KPXSourceIFD& s = tree_.exif;
    // The later formats carry extra exposure and lens tags, and their EXIF block is 32 bytes
    // longer to help hold them: 1062 bytes instead of 1030.
    const bool later = format_ != 0x3210;
    KPXBlockIFD ifd;
    auto fieldOr = [&](uint16_t tag, uint16_t type, uint32_t fallback) {
        const KPXTagEntry* e = s.Find(tag);
        ifd.Field(tag, type, 1, e != nullptr ? e->Field32() : fallback);
    };
    // Copy with the source's count, else a default value.
    auto copyOr = [&](uint16_t tag, uint16_t type, auto fallback) {
        // The default is a callable and not a value, so it can add text, bytes or rationals and
        // runs only when the source lacks the tag.
        if (const KPXTagEntry* e = s.Find(tag)) {
            ifd.Copy(*e, type);
        } else {
            fallback();
        }
    };
    auto rawOr = [&](uint16_t tag, uint16_t type, uint32_t fallback) {
        if (const KPXTagEntry* e = s.Find(tag)) {
            ifd.CopyRaw(*e, type);
        } else {
            ifd.Field(tag, type, 1, fallback);
        }
    };
    auto rational = [&](uint16_t tag, uint16_t type, uint32_t num, uint32_t den) {
        copyOr(tag, type, [&] { ifd.Rationals(tag, type, {num, den}); });
    };
    for (uint16_t tag : {33434, 33437}) {
        const KPXTagEntry* e = s.Find(tag);
        // Exactly one rational is kept. A 16-byte value with two of them is cut to the first, and
        // anything under 8 bytes is replaced by 0/0.
        if (e != nullptr && e->byteSize >= 8) {
            std::vector<uint8_t> b = e->Bytes();
            b.resize(8);
            ifd.Value(tag, kRational, 1, std::move(b));
        } else {
            ifd.Rationals(tag, kRational, {0, 0});
        }
    }
    fieldOr(34850, kShort, 0);
    fieldOr(34855, kShort, 0);
    if (later) {
        fieldOr(34864, kShort, 2);
        const KPXTagEntry* rei = s.Find(34866);
        const KPXTagEntry* iso = s.Find(34855);
        uint32_t v = 0;
        // Takes tag 34866 if it is a single LONG, else the ISO value if that is a single SHORT,
        // else 0. A source with only ISO 400 therefore gets 400 here.
        if (rei != nullptr && rei->type == kLong && rei->count == 1) {
            v = rei->Field32();
        } else if (iso != nullptr && iso->type == kShort && iso->count == 1) {
            v = static_cast<uint32_t>(iso->Integer(0));
        }
        ifd.Field(34866, kLong, 1, v);
    }
    if (const KPXTagEntry* e = s.Find(36864)) {
        ifd.CopyRaw(*e, kUndefined);
    } else {
        ifd.Value(36864, kUndefined, 4, {'0', '2', '2', '1'});
    }
    for (uint16_t tag : {36867, 36868})
        copyOr(tag, kAscii, [&] { ifd.Ascii(tag, "0000:00:00 00:00:00", 20); });
    copyOr(37121, kUndefined, [&] { ifd.Value(37121, kUndefined, 4, {1, 2, 3, 0}); });
    rational(37122, kRational, 8, 1);
    rational(37379, kSRational, 0, 1);
    rational(37380, kSRational, 0, 10);
    rational(37381, kRational, 0, 100);
    rawOr(37383, kShort, 0);
    rawOr(37384, kShort, 0);
    rawOr(37385, kShort, 0);
    rational(37386, kRational, 0, 10);
    // The declared length runs up to the interoperability IFD, without GPS data 49664 - 1352 =
    // 48312 bytes in the 0x3210 layout, however little of it the maker note fills.
    ifd.Field(37500, kUndefined, layout_.interop - layout_.makerNote, layout_.makerNote);
    // Always written blank; the source's text in this tag is not carried over.
    ifd.Value(37510, kUndefined, 64, std::vector<uint8_t>(64, 0));
    ifd.Value(40960, kUndefined, 4, {'0', '1', '0', '0'});
    rawOr(40961, kShort, 1);
    rawOr(40962, kLong, rawWidth_);
    rawOr(40963, kLong, rawHeight_);
    ifd.Field(40965, kLong, 1, layout_.interop);
    rawOr(41728, kUndefined, 3);
    rawOr(41729, kUndefined, 1);
    rawOr(41985, kShort, 0);
    rawOr(41986, kShort, 0);
    rawOr(41987, kShort, 0);
    rational(41988, kRational, 0, 1);
    for (uint16_t tag : {41989, 41990, 41992, 41993, 41994}) rawOr(tag, kShort, 0);
    if (later) {
        if (const KPXTagEntry* e = s.Find(42034)) {
            ifd.Copy(*e, e->type);
        } else {
            ifd.Rationals(42034, kRational, {0, 1, 0, 1, 0, 1, 0, 1});
        }
        if (const KPXTagEntry* e = s.Find(42036)) {
            ifd.Field(42036, e->type, 1, 0);
        } else {
            ifd.Value(42036, kAscii, 40, std::vector<uint8_t>(40, 0));
        }
    }
    return Place(ifd, layout_.exif, layout_.makerNote, 0, "EXIF IFD");
}

bool KPXContainerBuilder::WriteMakerNote() {
    const KPXSourceIFD& s = tree_.makerNote;
    KPXBlockIFD ifd;
    // Every source tag and every tag written always, in ascending order.
    std::set<uint16_t> tags;
    // The set merges the two groups without duplicates and sorts them, so a tag that is both in
    // the source and in the fixed list is written once.
    for (const KPXTagEntry& e : s.entries) tags.insert(e.tag);
    for (uint16_t tag : {0x0010, 0x0018, 0x0020, 0x0114, 0x0116, 0x0102, 0x0105, 0x0112, 0x0115,
                         0x2002, 0x0104, 0x2000, 0x2003, 0xB000, 0xB001, 0xB020, 0xB02A, 0xB02B,
                         0xB02C, 0xB029}) {
        tags.insert(tag);
    }
    for (uint16_t tag = 0xB021; tag <= 0xB027; ++tag) tags.insert(tag);
    // Goes into the second byte of tag 0xB000, which is built from the chosen layout format and
    // not copied, so a 0x3220 image gets 3, 2, 0, 0.
    const uint8_t version = format_ == 0x3230 ? 3 : format_ == 0x3220 ? 2 : 1;
    for (uint16_t tag : tags) {
        const KPXTagEntry* e = s.Find(tag);
        switch (tag) {
            case 0x0010: case 0x0018: case 0x0020: case 0x0114: case 0x0116:
                if (e) ifd.Copy(*e, kUndefined); else ifd.Field(tag, kUndefined, 0, 0);
                break;
            case 0x0102: case 0x0105: case 0x0112: case 0x0115: case 0x2002: case 0xB021:
            case 0xB022: case 0xB023: case 0xB024: case 0xB025: case 0xB026: case 0xB027:
            case 0xB029:
                if (e) ifd.CopyRaw(*e, kLong); else ifd.Field(tag, kLong, 1, 0);
                break;
            case 0x0104:
                if (e) ifd.Copy(*e, kSRational); else ifd.Rationals(tag, kSRational, {0, 1});
                break;
            // These two tags are dropped even when the source has them.
            case 0x1003: case 0xFFFF:
                break;
            case 0x2000:
                if (e) ifd.CopyRaw(*e, kUndefined); else ifd.Field(tag, kUndefined, 1, 0);
                break;
            case 0x2003:
                if (e) ifd.Copy(*e, kAscii);
                else ifd.Value(tag, kAscii, 256, std::vector<uint8_t>(256, 0));
                break;
            case 0x2004: case 0x2005: case 0x2006: case 0x2007:
                // No null check is needed for this tag or the other cases that dereference e
                // directly: they are not in the fixed list, so they got into the set from a source
                // entry. A tag added to the fixed list needs a case with a default.
                ifd.CopyRaw(*e, kSLong);
                break;
            case 0x2008:
                ifd.CopyRaw(*e, kLong);
                break;
            case 0x2009:
                ifd.CopyRaw(*e, kShort);
                break;
            case 0xB000:
                ifd.Value(tag, kByte, 4, {3, version, 0, 0});
                break;
            case 0xB001:
                if (e) ifd.CopyRaw(*e, kShort); else ifd.Field(tag, kShort, 1, 256);
                break;
            case 0xB020:
                if (e) ifd.Copy(*e, kAscii); else ifd.Ascii(tag, "-", 2);
                break;
            case 0xB02A:
                if (e) ifd.Copy(*e, kByte); else ifd.Value(tag, kByte, 8, std::vector<uint8_t>(8, 0));
                break;
            case 0xB02B:
                if (e) ifd.Copy(*e, kLong); else ifd.Longs(tag, kLong, {rawHeight_, rawWidth_});
                break;
            case 0xB02C:
                if (e) ifd.Copy(*e, kLong); else ifd.Longs(tag, kLong, {1080, 1616});
                break;
            default:
                ifd.Copy(*e, e->type);
                break;
        }
    }
    // The maker note must stop before the GPS block if there is one. Without GPS data layout_.gps
    // is 0 and cannot serve as a limit.
    const uint32_t limit = tree_.hasGps ? layout_.gps : layout_.interop;
    return Place(ifd, layout_.makerNote, limit, 0, "maker note");
}

bool KPXContainerBuilder::WriteGps() {
    // Returns true so that Build goes on. Without GPS data layout_.gps is 0, and placing a block
    // there would hit the file header.
    if (!tree_.hasGps) return true;
    KPXBlockIFD ifd;
    // Only tags 0 to 30 are taken over; a source entry with a higher number is left out.
    for (uint16_t tag = 0; tag <= 30; ++tag) {
        if (const KPXTagEntry* e = tree_.gps.Find(tag)) ifd.Copy(*e, e->type);
    }
    return Place(ifd, layout_.gps, layout_.interop, 0, "GPS IFD");
}

bool KPXContainerBuilder::WriteInterop() {
    KPXBlockIFD ifd;
    if (const KPXTagEntry* e = tree_.interop.Find(1)) {
        ifd.Copy(*e, kAscii);
    } else {
        ifd.Value(1, kAscii, 4, {'R', '9', '8', 0});
    }
    if (const KPXTagEntry* e = tree_.interop.Find(2)) {
        ifd.Copy(*e, kUndefined);
    } else {
        ifd.Value(2, kUndefined, 4, {'0', '1', '0', '0'});
    }
    // The block spans just 32 bytes. Two entries take 2 + 24 + 4 = 30, so a source value longer
    // than the four bytes inside its entry finds no room and the build fails.
    return Place(ifd, layout_.interop, layout_.ifd1, 0, "interoperability IFD");
}

bool KPXContainerBuilder::WriteIFD1() {
    const KPXSourceIFD& s = tree_.ifd1;
    KPXBlockIFD ifd;
    if (const KPXTagEntry* e = s.Find(254)) ifd.CopyRaw(*e, kLong); else ifd.Field(254, kLong, 1, 1);
    ifd.Field(259, kShort, 1, 6);
    if (const KPXTagEntry* e = s.Find(271)) ifd.Copy(*e, kAscii); else ifd.Ascii(271, "VEXO ", 6);
    if (const KPXTagEntry* e = s.Find(272)) {
        ifd.Copy(*e, kAscii);
    } else {
        ifd.Ascii(272, "         ", 10);
    }
    ifd.Field(274, kShort, 1, OrientationValue());
    for (uint16_t tag : {282, 283}) {
        if (const KPXTagEntry* e = s.Find(tag)) {
            ifd.Copy(*e, kRational);
        } else {
            ifd.Rationals(tag, kRational, {72, 1});
        }
    }
    ifd.Field(296, kShort, 1, 2);
    ifd.Ascii(306, now_, 20);
    // The thumbnail link points at the slot reserved in the header, and the length below is the
    // whole slot, not the size of the JPEG stored in it.
    ifd.Field(513, kLong, 1, layout_.thumbnail);
    ifd.Field(514, kLong, 1, layout_.ThumbnailSlotSize());
    return Place(ifd, layout_.ifd1, layout_.thumbnail, 0, "IFD1");
}

bool KPXContainerBuilder::WriteRawIFD() {
    const KPXSourceIFD& s = tree_.rawIfd;
    KPXBlockIFD ifd;
    auto rawOr = [&](uint16_t tag, uint16_t type, uint32_t fallback) {
        if (const KPXTagEntry* e = s.Find(tag)) {
            ifd.CopyRaw(*e, type);
        } else {
            ifd.Field(tag, type, 1, fallback);
        }
    };
    ifd.Field(254, kLong, 1, 0);
    ifd.Field(256, kShort, 1, rawWidth_);
    ifd.Field(257, kShort, 1, rawHeight_);
    rawOr(258, kShort, 12);
    rawOr(259, kShort, 0);
    rawOr(262, kShort, 0);
    rawOr(277, kShort, 1);
    rawOr(284, kShort, 1);
    for (uint16_t tag : {282, 283}) {
        if (const KPXTagEntry* e = s.Find(tag)) {
            ifd.Copy(*e, kRational);
        } else {
            ifd.Rationals(tag, kRational, {350, 1});
        }
    }
    ifd.Field(296, kShort, 1, 2);
    if (const KPXTagEntry* e = s.Find(33421)) {
        ifd.CopyRaw(*e, kShort);
    } else {
        ifd.Shorts(33421, kShort, {2, 2});
    }
    if (const KPXTagEntry* e = s.Find(33422)) {
        ifd.CopyRaw(*e, kByte);
    } else {
        // The TIFF colour codes 0, 1, 1, 2 stand for red, green, green, blue across the 2 by 2
        // cell declared above.
        ifd.Value(33422, kByte, 4, {0, 1, 1, 2});
    }
    rawOr(0x7000, kShort, 1);
    rawOr(0x7001, kShort, 1);
    if (const KPXTagEntry* e = s.Find(0x7010)) {
        ifd.Copy(*e, kShort);
    } else {
        ifd.Shorts(0x7010, kShort, {8000, 10400, 12900, 14100});
    }
    if (const KPXTagEntry* e = s.Find(0x7011)) {
        ifd.Copy(*e, kShort);
    } else {
        ifd.Shorts(0x7011, kShort, {4000, 7200, 10050, 12075});
    }
    rawOr(0x7020, 8, 3);
    // The samples move: their new offset is the end of the header, where WriteContainer puts them,
    // not the source's own offset.
    ifd.Field(273, kLong, 1, layout_.end);
    rawOr(278, kShort, rawHeight_);
    // Find is dereferenced unchecked because ReadSource returns false when the raw IFD has no tag
    // 279.
    ifd.CopyRaw(*s.Find(279), kLong);
    return Place(ifd, layout_.rawIfd, layout_.preview, 0, "raw IFD");
}

int32_t KPXContainerBuilder::WriteContainer(XpAbstractFile& destination,
                                            XpAbstractFile& source) const {
    // An empty header means that no Build has completed. The source must be the file ReadSource
    // parsed, since stripOffset_ and stripByteCount_ describe that file.
    if (header_.empty()) return vexo_quenor::kQnErrMissingObject;
    uint64_t done = 0;
    if (destination.Seek(0, 0) != 0 || destination.Write(header_.data(), header_.size(), &done) != 0 ||
        done != header_.size()) {
        return vexo_quenor::kQnErrFile;
    }
    if (source.Seek(stripOffset_, 0) != 0) return vexo_quenor::kQnErrFile;
    std::vector<uint8_t> piece(kCopyPiece);
    uint32_t left = stripByteCount_;
    while (left > 0) {
        // The last piece may be short: 40000 bytes go as 16384, 16384 and 7232. A read or write
        // that moves fewer bytes than asked counts as a failure and leaves the destination
        // incomplete.
        const uint32_t n = std::min(left, kCopyPiece);
        if (source.Read(piece.data(), n, &done) != 0 || done != n) return vexo_quenor::kQnErrFile;
        if (destination.Write(piece.data(), n, &done) != 0 || done != n) return vexo_quenor::kQnErrFile;
        left -= n;
    }
    return vexo_quenor::kQnOk;
}

}  // namespace KPXWriter
