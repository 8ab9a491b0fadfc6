// In-place edits of single tag values in a file's TIFF structure. The
// structure is walked entry by entry in the file; nothing is built in memory.
// Every edit first finds and checks all the bytes it will change, then writes
// them; when a later write fails the earlier ones are put back, so an edit
// lands whole or not at all as far as the file lets us.

#include <cstring>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/tags/XpTiffTagBytes.h"
#include "imageio/tags/XpTiffTagManager.h"

using namespace XpTiffTagBytes;

namespace {

constexpr uint32_t kAnyCount = 0xFFFFFFFFu;
constexpr size_t kExifDateBytes = 20;

struct Entry {
    int64_t entryPosition = 0;  // the 12-byte entry
    int64_t dataPosition = 0;   // start + the value field read as an offset
    uint32_t count = 0;
    uint8_t field[4] = {};
};

// What an entry search looks for.
struct Want {
    uint16_t tag;
    uint16_t type;
    uint16_t altType;
    uint32_t minCount;
    uint32_t maxCount;
    // Bytes that must lie inside the file from the data position on; 0 skips
    // the check (for values held in the entry itself).
    int64_t insideBytes;
};

class Structure {
public:
    // Seeks to the header and checks it: 0 or 0x8602.
    int32_t Open(XpAbstractFile* file, int64_t headerPosition)
    {
        m_file = file;
        if (!file || !CheckHeader(file, headerPosition, &m_header)) return kXpImageErrFormat;
        if (m_header.ifd0 + 2 >= m_header.fileSize) return kXpImageErrFormat;
        return kXpImageOK;
    }

    bool Big() const { return m_header.bigEndian; }
    int64_t Ifd0() const { return m_header.ifd0; }
    int64_t Start() const { return m_header.start; }
    int64_t Size() const { return m_header.fileSize; }
    XpAbstractFile* File() const { return m_file; }

    // The first acceptable entry with the wanted tag: 0, or 0x8601 when there
    // is none (a failed read ends the search).
    int32_t Find(int64_t ifd, const Want& want, Entry* out) const
    {
        uint8_t countBytes[2];
        if (ifd < 0 || ReadAt(m_file, ifd, countBytes, 2) != kXpFileOK) return kXpImageErrMissing;
        const uint32_t n = Get16(countBytes, Big());
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t e[12];
            const int64_t at = ifd + 2 + 12 * static_cast<int64_t>(i);
            if (ReadAt(m_file, at, e, 12) != kXpFileOK) break;
            if (Get16(e, Big()) != want.tag) continue;
            const uint16_t type = Get16(e + 2, Big());
            const uint32_t count = Get32(e + 4, Big());
            const int64_t data = Start() + Get32(e + 8, Big());
            if (want.insideBytes > 0 && data + want.insideBytes > Size()) continue;
            if (count < want.minCount || count > want.maxCount) continue;
            if (type != want.type && type != want.altType) continue;
            out->entryPosition = at;
            out->dataPosition = data;
            out->count = count;
            std::memcpy(out->field, e + 8, 4);
            return kXpImageOK;
        }
        return kXpImageErrMissing;
    }

    // IFD1's position, 0 when the chain ends after IFD0 (or cannot be read).
    int64_t Ifd1() const
    {
        uint8_t countBytes[2];
        if (ReadAt(m_file, Ifd0(), countBytes, 2) != kXpFileOK) return 0;
        const int64_t nextAt = Ifd0() + 2 + 12 * static_cast<int64_t>(Get16(countBytes, Big()));
        uint8_t next[4];
        if (ReadAt(m_file, nextAt, next, 4) != kXpFileOK) return 0;
        const uint32_t offset = Get32(next, Big());
        if (offset == 0 || Start() + offset == Ifd0()) return 0;
        return Start() + offset;
    }

    // The Exif IFD's position through IFD0's pointer entry: 0 or 0x8601.
    int32_t ExifIfd(int64_t* position) const
    {
        Entry e;
        const int32_t status =
            Find(Ifd0(), {kXpTagExifIFD, kXpTiffTypeLong, kXpTiffTypeIfd, 1, 1, 2}, &e);
        if (status == kXpImageOK) *position = e.dataPosition;
        return status;
    }

    // The maker note's data through the Exif IFD: 0 or 0x8601.
    int32_t MakerNote(int64_t* data) const
    {
        int64_t exif = 0;
        int32_t status = ExifIfd(&exif);
        if (status != kXpImageOK) return status;
        Entry e;
        status = Find(exif, {kXpTagMakerNote, kXpTiffTypeUndefined, kXpTiffTypeUndefined, 5, 65536, 12},
                      &e);
        if (status == kXpImageOK) *data = e.dataPosition;
        return status;
    }

    // The maker-note IFD behind a usable header ("VE" and an eleventh byte
    // that is not positive): 0, 0x8601, or a read status.
    int32_t MakerNoteIfdWithHeader(int64_t* ifd) const
    {
        int64_t data = 0;
        int32_t status = MakerNote(&data);
        if (status != kXpImageOK) return status;
        uint8_t head[12];
        status = ReadAt(m_file, data, head, 12);
        if (status != kXpFileOK) return status;
        if (head[0] != 'V' || head[1] != 'E' || static_cast<int8_t>(head[10]) > 0) {
            return kXpImageErrMissing;
        }
        *ifd = data + 12;
        return kXpImageOK;
    }

private:
    XpAbstractFile* m_file = nullptr;
    Header m_header;
};

// A set of byte replacements applied together.
class PatchSet {
public:
    void Add(int64_t position, const void* bytes, size_t size)
    {
        Patch p;
        p.position = position;
        p.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        m_patches.push_back(std::move(p));
    }

    // Reads every old value first (so that a patch that cannot even be read
    // writes nothing), then writes; a failed write puts back what was written.
    int32_t Apply(XpAbstractFile* file)
    {
        for (Patch& p : m_patches) {
            p.old.resize(p.bytes.size());
            const int32_t status = ReadAt(file, p.position, p.old.data(), p.old.size());
            if (status != kXpFileOK) return status;
        }
        for (size_t i = 0; i < m_patches.size(); ++i) {
            const Patch& p = m_patches[i];
            const int32_t status = WriteAt(file, p.position, p.bytes.data(), p.bytes.size());
            if (status != kXpFileOK) {
                for (size_t k = 0; k < i; ++k) {
                    (void)WriteAt(file, m_patches[k].position, m_patches[k].old.data(),
                                  m_patches[k].old.size());
                }
                return status;
            }
        }
        return kXpFileOK;
    }

private:
    struct Patch {
        int64_t position = 0;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> old;
    };
    std::vector<Patch> m_patches;
};

// Orientation values as a turn (anticlockwise quarter turns) applied after an
// optional horizontal mirror. The eight values form a group, so turning only
// changes the turn and a mirror is never lost.
constexpr uint16_t kPlain[4] = {1, 8, 3, 6};
constexpr uint16_t kMirrored[4] = {2, 5, 4, 7};

}  // namespace

uint16_t XpTiffTagManager::TurnOrientation(uint16_t value, long quarterTurns)
{
    bool mirrored = false;
    int turn = 0;  // values outside 1 to 8 count as 1
    for (int r = 0; r < 4; ++r) {
        if (value == kPlain[r]) turn = r;
        if (value == kMirrored[r]) {
            turn = r;
            mirrored = true;
        }
    }
    const int total = static_cast<int>(((turn + quarterTurns % 4) % 4 + 4) % 4);
    return mirrored ? kMirrored[total] : kPlain[total];
}

namespace {

// Finds the orientation entry of one IFD and adds the patch that turns it: 0,
// 0x8601 without the entry, or a read status.
int32_t PlanOrientation(const Structure& s, int64_t ifd, long quarterTurns, bool absolute,
                        PatchSet* patches)
{
    Entry e;
    const int32_t status =
        s.Find(ifd, {kXpTagOrientation, kXpTiffTypeShort, kXpTiffTypeShort, 1, 1, 0}, &e);
    if (status != kXpImageOK) return status;
    const uint16_t current = absolute ? 1 : Get16(e.field, s.Big());
    uint8_t bytes[2];
    Put16(bytes, XpTiffTagManager::TurnOrientation(current, quarterTurns), s.Big());
    patches->Add(e.entryPosition + 8, bytes, 2);
    return kXpImageOK;
}

// The 19 characters and NUL of an EXIF date; false for a date that does not
// format to exactly that (an invalid or out-of-range one).
bool ExifDateBytes(const XpDateTime& date, uint8_t out[kExifDateBytes])
{
    const XpStringT<char> text = XpTiffTagManager::FormatExifDate(date);
    if (!date.IsValid() || text.Length() != 19) return false;
    std::memcpy(out, static_cast<const char*>(text), kExifDateBytes);
    return true;
}

const Want kDateTimeWant = {kXpTagDateTime, kXpTiffTypeAscii, kXpTiffTypeAscii, 20, 20, 20};

bool SameTextIgnoringCase(const uint8_t* a, const uint8_t* b, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        uint8_t x = a[i];
        uint8_t y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Whether the maker note's date block (0x3000) holds a copy of IFD0's
// current DateTime; its position when it does.
bool MakerNoteDateCopy(const Structure& s, const Entry& dateTime0, int64_t* copyAt)
{
    int64_t makerIfd = 0;
    if (s.MakerNoteIfdWithHeader(&makerIfd) != kXpImageOK) return false;
    Entry block;
    if (s.Find(makerIfd,
               {kXpMakerTagDateBlock, kXpTiffTypeUndefined, kXpTiffTypeUndefined, 72, kAnyCount, 72},
               &block) != kXpImageOK) {
        return false;
    }
    uint8_t head[72];
    uint8_t current[kExifDateBytes];
    if (ReadAt(s.File(), block.dataPosition, head, sizeof head) != kXpFileOK ||
        ReadAt(s.File(), dateTime0.dataPosition, current, sizeof current) != kXpFileOK) {
        return false;
    }
    if (!SameTextIgnoringCase(head + 6, current, kExifDateBytes)) return false;
    *copyAt = block.dataPosition + 6;
    return true;
}

}  // namespace

int32_t XpTiffTagManager::SetOrientationInFile(XpAbstractFile* file, int64_t headerPosition,
                                               long quarterTurns, bool absolute)
{
    Structure s;
    int32_t status = s.Open(file, headerPosition);
    if (status != kXpImageOK) return status;
    PatchSet patches;
    status = PlanOrientation(s, s.Ifd0(), quarterTurns, absolute, &patches);
    if (status != kXpImageOK) return status;
    if (const int64_t ifd1 = s.Ifd1()) {
        status = PlanOrientation(s, ifd1, quarterTurns, absolute, &patches);
        if (status != kXpImageOK && status != kXpImageErrMissing) return status;
    }
    return patches.Apply(file);
}

int32_t XpTiffTagManager::SetDateTimeInFile(XpAbstractFile* file, int64_t headerPosition,
                                            const XpDateTime& date, bool setFileTime)
{
    uint8_t text[kExifDateBytes];
    if (!ExifDateBytes(date, text)) return kXpImageErrOutOfRange;
    Structure s;
    int32_t status = s.Open(file, headerPosition);
    if (status != kXpImageOK) return status;
    Entry dateTime0;
    status = s.Find(s.Ifd0(), kDateTimeWant, &dateTime0);
    if (status != kXpImageOK) return status;
    PatchSet patches;
    patches.Add(dateTime0.dataPosition, text, sizeof text);
    if (const int64_t ifd1 = s.Ifd1()) {
        Entry dateTime1;
        if (s.Find(ifd1, kDateTimeWant, &dateTime1) == kXpImageOK) {
            patches.Add(dateTime1.dataPosition, text, sizeof text);
        }
    }
    int64_t copyAt = 0;
    if (MakerNoteDateCopy(s, dateTime0, &copyAt)) patches.Add(copyAt, text, sizeof text);
    status = patches.Apply(file);
    if (status == kXpImageOK && setFileTime) (void)file->SetTimes(nullptr, &date, nullptr);
    return status;
}

int32_t XpTiffTagManager::SetExifDateInFile(XpAbstractFile* file, int64_t headerPosition,
                                            uint16_t tag, const XpDateTime& date)
{
    uint8_t text[kExifDateBytes];
    if (!ExifDateBytes(date, text)) return kXpImageErrOutOfRange;
    Structure s;
    int32_t status = s.Open(file, headerPosition);
    if (status != kXpImageOK) return status;
    int64_t exif = 0;
    status = s.ExifIfd(&exif);
    if (status != kXpImageOK) return status;
    Entry e;
    status = s.Find(exif, {tag, kXpTiffTypeAscii, kXpTiffTypeAscii, 20, 20, 20}, &e);
    if (status != kXpImageOK) return status;
    PatchSet patches;
    patches.Add(e.dataPosition, text, sizeof text);
    return patches.Apply(file);
}

int32_t XpTiffTagManager::SetDateTimeOriginalInFile(XpAbstractFile* file, int64_t headerPosition,
                                                    const XpDateTime& date)
{
    return SetExifDateInFile(file, headerPosition, kXpTagDateTimeOriginal, date);
}

int32_t XpTiffTagManager::SetPreviewInFile(XpAbstractFile* file, int64_t headerPosition,
                                           uint32_t offset, uint32_t length)
{
    Structure s;
    int32_t status = s.Open(file, headerPosition);
    if (status != kXpImageOK) return status;
    int64_t makerIfd = 0;
    status = s.MakerNoteIfdWithHeader(&makerIfd);
    if (status != kXpImageOK) return status;
    Entry e;
    status = s.Find(makerIfd,
                    {kXpMakerTagPreview, kXpTiffTypeUndefined, kXpTiffTypeUndefined, 0, kAnyCount, 0},
                    &e);
    if (status != kXpImageOK) return status;
    uint8_t bytes[8];
    Put32(bytes, length, s.Big());
    Put32(bytes + 4, offset, s.Big());
    PatchSet patches;
    patches.Add(e.entryPosition + 4, bytes, sizeof bytes);
    return patches.Apply(file);
}

int32_t XpTiffTagManager::AccessRatingInFile(XpAbstractFile* file, int64_t headerPosition,
                                             bool write, uint32_t* value, bool headerRequired)
{
    if (!value) return kXpImageErrOutOfRange;
    Structure s;
    int32_t status = s.Open(file, headerPosition);
    if (status != kXpImageOK) return status;
    int64_t data = 0;
    status = s.MakerNote(&data);
    if (status != kXpImageOK) return status;
    uint8_t head[12];
    status = ReadAt(file, data, head, sizeof head);
    if (status != kXpFileOK) return status;
    int64_t makerIfd = data;
    if (head[0] == 'V' && head[1] == 'E') {
        // A header whose eleventh byte is positive is a layout we do not know.
        if (static_cast<int8_t>(head[10]) > 0) return kXpImageErrMissing;
        makerIfd = data + 12;
    } else if (headerRequired) {
        return kXpImageErrMissing;
    }
    Entry e;
    status = s.Find(makerIfd, {kXpMakerTagRating, kXpTiffTypeLong, kXpTiffTypeLong, 1, 1, 0}, &e);
    if (status != kXpImageOK) return status;
    if (write) {
        uint8_t bytes[4];
        Put32(bytes, *value, s.Big());
        PatchSet patches;
        patches.Add(e.entryPosition + 8, bytes, sizeof bytes);
        return patches.Apply(file);
    }
    const uint32_t stored = Get32(e.field, s.Big());
    *value = stored <= 15 ? stored : 0;
    return kXpImageOK;
}
