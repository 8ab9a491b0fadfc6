/*
 * Collects the facts of a picture file (size, orientation, dates, model, lens, rating, a mark of
 * its image data) from the few directories or markers that hold them. Read and ReadPath wrap the
 * file in a FileSource and call the format's ReadFacts, which resets the members and then runs
 * CheckHeader, ParseChain and DecodeCommon in that order, each relying on what the one before
 * stored. Entries pass between these steps in EntryMaps, which keep wanted tags only and are
 * cleared for each file. LoadThumbnail is a separate step that goes through the image readers.
 */
#include "imageio/properties/XpImagePropertyHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/lens/XpLensName.h"
#include "imageio/tags/XpTiffTagBytes.h"
#include "imageio/tags/XpTiffTagManager.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileUtil.h"

namespace {

// The file-type codes the helpers report.
constexpr int32_t kJpegHelperType = 0x10000101;
// Reported in place of kXpFileTypeKpx when the private data is read as a directory that may list
// several images; XpImagePropertyHelperRAW::ReadFacts makes the choice.
constexpr int32_t kKpxPrivateType = 0x10030402;

// Tags the helpers want.
enum : uint16_t {
    kTagSoftware = 305,
    kTagModel = 272,
    kTagLensModel = 42036,
    kTagSubSecTimeOriginal = 37521,
    // The two maker tags are a number space of their own: they are looked up in the maker note's
    // map, never in IFD0's or EXIF's.
    kMakerRating = 0x2002,
    kMakerImageSize = 0xB02B,
    kTagStripOffsets = 273,
    kTagStripByteCounts = 279,
    kTagTileOffsets = 324,
    kTagTileByteCounts = 325,
    kTagSubIFDs = 330,
    kTagBitsPerSample = 258,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagPlanarConfiguration = 284,
    kTagTileWidth = 322,
    kTagTileLength = 323,
};

// The tags that tell how an IFD's image lies in its strips or tiles.
constexpr uint16_t kLayoutTags[] = {kXpTagImageWidth,    kXpTagImageLength,       kTagBitsPerSample,
                                    kXpTagCompression,   kTagSamplesPerPixel,     kTagRowsPerStrip,
                                    kTagPlanarConfiguration, kTagTileWidth,       kTagTileLength,
                                    kTagStripOffsets,    kTagStripByteCounts,     kTagTileOffsets,
                                    kTagTileByteCounts};

// More strips or tiles than this is no picture this program reads.
constexpr uint32_t kMaxImageSpans = 1u << 20;

// Text fields longer than this are not a model or a date.
constexpr uint32_t kMaxShortText = 30;
constexpr uint32_t kMaxSoftwareText = 20;
// A lens model longer than this is cut.
constexpr size_t kMaxLensText = 255;
// The program stores at most ten versions in a raw file; a directory that
// claims more than this many images is taken as damaged.
constexpr uint32_t kMaxRawImages = 64;

// Bytes of a file read through one window: the facts of most files lie in
// a few kilobytes, so a file costs one or two reads instead of one per
// entry. The file is an open stream, or a descriptor read with positioned
// reads (no buffering beyond the window, no seeks).
class FileSource : public XpImagePropertyHelper::Source {
public:
    static constexpr size_t kWindow = 16 * 1024;
    static constexpr uint64_t kAlign = 4096;

    // The size is taken once. A null file, a failed size or an empty file all give 0, and Read
    // then refuses every request of a byte or more without touching the file.
    explicit FileSource(XpAbstractFile* file) : m_file(file)
    {
        const int64_t size = file ? file->GetSize() : -1;
        m_size = size > 0 ? static_cast<uint64_t>(size) : 0;
    }
    // The descriptor is borrowed: it is not closed here, so its owner must outlive this source.
    FileSource(int descriptor, uint64_t size) : m_descriptor(descriptor), m_size(size) {}

    // All or nothing: true only when exactly count bytes were delivered. A request comes from the
    // window, straight from the file, or from a newly filled window.
    bool Read(uint64_t offset, void* buffer, size_t count) override
    {
        // Written as a subtraction so that offset + count cannot wrap. With a size of 100, offset
        // 90 and count 20 fail because 20 > 10.
        if (offset > m_size || count > m_size - offset) return false;
        if (count == 0) return true;
        // An empty window has m_length 0 and can never match, since count is at least 1 here.
        if (offset >= m_start && offset - m_start + count <= m_length) {
            std::memcpy(buffer, m_window + (offset - m_start), count);
            return true;
        }
        // A block or more (image data a mark samples) is read where it lies,
        // not through the window.
        if (count >= kAlign) return Fetch(offset, buffer, count);
        // offset - start < kAlign and count <= kWindow / 2, so the window covers the request.
        const uint64_t start = offset - offset % kAlign;
        // Near the end of the file the window is shorter: with a size of 10000, offset 9000 gives
        // start 8192 and length 1808. The size check above already ensures that the request ends
        // within it.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kWindow, m_size - start));
        // The window counts as empty until the fetch succeeds, because a failure part way leaves
        // old and new bytes mixed in it. Start and length are set only once all of it is in.
        m_length = 0;
        if (!Fetch(start, m_window, length)) return false;
        m_start = start;
        m_length = length;
        std::memcpy(buffer, m_window + (offset - start), count);
        return true;
    }
    uint64_t Size() const override { return m_size; }

    // Where the first run is not in memory, the rest likely is not either:
    // the file is asked for all of them at once, so that a disk or a network
    // file system fetches them together rather than one round after another.
    void Ahead(const std::vector<XpImageSpan>& runs) override
    {
        // Advice needs a descriptor; for a stream this does nothing, and the reads simply follow
        // one by one.
        if (m_descriptor < 0 || runs.empty()) return;
        uint8_t byte = 0;
        iovec one = {&byte, 1};
        // With RWF_NOWAIT the one byte comes back only if it is in memory already. Any other
        // outcome, a file system that does not know the flag included, goes on to the advice,
        // which is a hint and changes no result.
        if (::preadv2(m_descriptor, &one, 1, static_cast<off_t>(runs.front().offset), RWF_NOWAIT) == 1) return;
        for (const XpImageSpan& run : runs)
            (void)::posix_fadvise(m_descriptor, static_cast<off_t>(run.offset), static_cast<off_t>(run.length),
                                  POSIX_FADV_WILLNEED);
    }

private:
    // Reads exactly count bytes past the window. pread may deliver fewer than asked, so the loop
    // goes on where it stopped and repeats an interrupted call. A return of 0 means the file ended
    // before the size taken at the start, as when it was cut meanwhile, and counts as a failure.
    bool Fetch(uint64_t offset, void* buffer, size_t count)
    {
        if (m_descriptor < 0) {
            return XpTiffTagBytes::ReadAt(m_file, static_cast<int64_t>(offset), buffer, count) ==
                   kXpFileOK;
        }
        auto* bytes = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            const ssize_t n = ::pread(m_descriptor, bytes, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            offset += static_cast<uint64_t>(n);
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    XpAbstractFile* m_file = nullptr;
    int m_descriptor = -1;
    uint64_t m_size = 0;
    // The window holds the m_length bytes of the file from m_start on; a length of 0 means it
    // holds nothing.
    uint64_t m_start = 0;
    size_t m_length = 0;
    uint8_t m_window[kWindow];
};

// A part of another source: offsets count from base, reads stop at its end.
class PartSource : public XpImagePropertyHelper::Source {
public:
    // The whole is kept by reference and must outlive the part. Nothing is read or checked here.
    PartSource(XpImagePropertyHelper::Source& whole, uint64_t base, uint64_t size)
        : m_whole(whole), m_base(base), m_size(size)
    {
    }
    bool Read(uint64_t offset, void* buffer, size_t count) override
    {
        // A read that would cross the part's end fails outright instead of being shortened. The
        // whole's own Read then applies its limit too, so a part that claims more than the file
        // holds cannot reach past it.
        if (offset > m_size || count > m_size - offset) return false;
        return m_whole.Read(m_base + offset, buffer, count);
    }
    uint64_t Size() const override { return m_size; }

private:
    XpImagePropertyHelper::Source& m_whole;
    uint64_t m_base;
    uint64_t m_size;
};

// A regular file opened for positioned reads.
class Descriptor {
public:
    explicit Descriptor(const XpStringT<char>& path)
    {
        // Non-blocking, so that a FIFO or device behind an image name cannot stall the scan.
        m_fd = ::open(path.GetBuffer(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st;
        // The check is made on the open descriptor rather than the path, so the file checked is
        // the one read. Anything but a regular file is closed at once and leaves -1, as a failed
        // open does.
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd >= 0) {
            m_size = static_cast<uint64_t>(st.st_size);
            m_status = st;
        }
    }
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had gone to
    // another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    uint64_t Size() const { return m_size; }
    // The status as it was at opening; all zero when no regular file was opened.
    const struct stat& Status() const { return m_status; }

private:
    int m_fd = -1;
    struct stat m_status = {};
    uint64_t m_size = 0;
};

// Opens path for reading without a lock (readers never lock).
class ReadFile {
public:
    explicit ReadFile(const XpStringT<char>& path) : m_file(path)
    {
        m_open = m_file.Open(kXpOpenRead, true) == kXpFileOK;
    }
    ~ReadFile()
    {
        if (m_open) (void)m_file.Close();
    }
    bool IsOpen() const { return m_open; }
    XpFile* File() { return &m_file; }

private:
    XpFile m_file;
    bool m_open = false;
};

// The mark of the image data in the spans, read from the source.
XpImageMark MarkOfData(XpImagePropertyHelper::Source& source, const std::vector<XpImageSpan>& spans,
                       const XpImageLayout& layout)
{
    // Both lambdas borrow the source for the length of this call only. One failed read is enough
    // to make the whole mark unknown.
    return XpMarkImageData(
        spans, layout, [&](uint64_t at, void* buffer, size_t count) { return source.Read(at, buffer, count); },
        kXpImageMarkBudget, [&](const std::vector<XpImageSpan>& runs) { source.Ahead(runs); });
}

// JPEG segment lengths and frame sizes are big-endian even where the EXIF block inside is
// little-endian, so this does not look at m_bigEndian.
uint16_t BigEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry maps

XpImagePropertyHelper::EntryMap::EntryMap(std::initializer_list<uint16_t> tags)
{
    for (uint16_t tag : tags) Want(tag);
}

// A repeated tag is ignored, so kLayoutTags can be added to a list that names the strip tags
// already. A full map takes no more tags, so kMaxTags must cover the longest list: Find gives null
// for a tag that did not fit.
void XpImagePropertyHelper::EntryMap::Want(uint16_t tag)
{
    if (Wants(tag) || m_size == kMaxTags) return;
    m_tags[m_size++] = tag;
}

bool XpImagePropertyHelper::EntryMap::Wants(uint16_t tag) const
{
    for (size_t i = 0; i < m_size; ++i) {
        if (m_tags[i] == tag) return true;
    }
    return false;
}

// Copies the entry into its tag's slot. Where a directory repeats a tag, the last one read wins.
void XpImagePropertyHelper::EntryMap::Keep(const IFD& entry)
{
    for (size_t i = 0; i < m_size; ++i) {
        if (m_tags[i] == entry.tag) {
            m_entries[i] = entry;
            m_found[i] = true;
            return;
        }
    }
}

// Null both for a tag that was not asked for and for one the directory lacked. The pointer leads
// into the map itself, so a later Keep of the same tag changes what it shows.
const XpImagePropertyHelper::IFD* XpImagePropertyHelper::EntryMap::Find(uint16_t tag) const
{
    for (size_t i = 0; i < m_size; ++i) {
        if (m_tags[i] == tag) return m_found[i] ? &m_entries[i] : nullptr;
    }
    return nullptr;
}

// Only the found flags are dropped. The wanted tags stay, so one map serves file after file, and
// old entries cannot be reached because Find looks at the flag first.
void XpImagePropertyHelper::EntryMap::Clear()
{
    std::fill(std::begin(m_found), std::end(m_found), false);
}

// ---------------------------------------------------------------------------
// Common base

XpImagePropertyHelper::~XpImagePropertyHelper() = default;

// Reads through an open stream, which stays the caller's. No file status is recorded on this way;
// only ReadPath has one to give.
bool XpImagePropertyHelper::Read(XpAbstractFile* file, int32_t fileType)
{
    FileSource source(file);
    SizeFallback fallback;
    fallback.file = file;
    return ReadFacts(source, fileType, fallback);
}

bool XpImagePropertyHelper::ReadPath(const XpStringT<char>& path, int32_t fileType)
{
    Descriptor descriptor(path);
    if (descriptor.Get() < 0) {
        // The members may still describe the file read before, so they are reset even though this
        // one cannot be opened.
        ResetFacts();
        m_fileType = fileType;
        return false;
    }
    FileSource source(descriptor.Get(), descriptor.Size());
    SizeFallback fallback;
    fallback.path = &path;
    const bool read = ReadFacts(source, fileType, fallback);
    // Stored after ReadFacts, whose ResetFacts clears m_hasReadStatus. It belongs to the very
    // descriptor the facts came from, and it is kept also when the read failed.
    m_readStatus = descriptor.Status();
    m_hasReadStatus = true;
    return read;
}

// Asks the image reader for the stored size, from the stream when there is one, else by path. The
// result is written only when both sides are positive, so on false the caller's size is as it was.
bool XpImagePropertyHelper::SizeFromImageReader(const SizeFallback& from, int32_t fileType,
                                                XpSizeTemplate<long>* size)
{
    XpSharedPtr<XpImageIo> reader = XpImageIo::Create(static_cast<uint32_t>(fileType));
    if (!reader) return false;
    XpSizeTemplate<long> stored;
    int32_t status = kXpImageErrMissing;
    if (from.file) {
        status = reader->GetStoredSize(from.file, 0, &stored);
    } else if (from.path) {
        status = reader->GetStoredSize(*from.path, &stored);
    }
    if (status != kXpImageOK || stored.cx <= 0 || stored.cy <= 0) return false;
    *size = stored;
    return true;
}

// Each ReadFacts starts here, since one helper may read many files. The offsets go to -1 because 0
// is a value a file can hold. The formats' entry maps and the raw files' own offsets are not
// touched; ReadFacts clears those itself.
void XpImagePropertyHelper::ResetFacts()
{
    m_fileType = 0;
    m_imageCount = 0;
    m_rating = kUnknown;
    m_orientation = kUnknown;
    m_size = XpSizeTemplate<long>();
    m_dateTaken = XpDateTime();
    m_captureTime = "";
    m_imageMark = XpImageMark();
    m_hasReadStatus = false;
    m_dateTime = XpDateTime();
    m_model = "";
    m_lens = "";
    m_lensCode = -1;
    m_thumbnails.clear();
    m_bigEndian = false;
    m_ifd0Offset = -1;
    m_exifOffset = -1;
    m_makerNoteOffset = -1;
}

uint16_t XpImagePropertyHelper::Get16(const uint8_t* p) const
{
    return XpTiffTagBytes::Get16(p, m_bigEndian);
}

uint32_t XpImagePropertyHelper::Get32(const uint8_t* p) const
{
    return XpTiffTagBytes::Get32(p, m_bigEndian);
}

// Sets the byte order that Get16 and Get32 use from then on, and the offset of IFD0, so it must
// succeed before a directory is parsed.
bool XpImagePropertyHelper::CheckHeader(Source& source)
{
    uint8_t header[8];
    if (!source.Read(0, header, 8)) return false;
    if (header[0] == 'M' && header[1] == 'M') {
        m_bigEndian = true;
    } else if (header[0] == 'I' && header[1] == 'I') {
        m_bigEndian = false;
    } else {
        return false;
    }
    // The 42 is read in the order just set, which also tests that order: the bytes 2A 00 give 42
    // after "II" but 10752 after "MM".
    if (Get16(header + 2) != 42) return false;
    m_ifd0Offset = Get32(header + 4);
    return true;
}

// A directory is a two-byte count and then 12 bytes an entry. False means it was cut short,
// unreadable or held an impossible type, but the entries kept up to there stay in the map. The
// callers ignore the result and use what was found.
bool XpImagePropertyHelper::ParseIFD(Source& source, uint64_t offset, EntryMap& map) const
{
    uint8_t countBytes[2];
    if (!source.Read(offset, countBytes, 2)) return false;
    const uint32_t count = Get16(countBytes);
    const uint64_t first = offset + 2;
    // The whole entries that fit before the end of the source. With a size of 1000 and a directory
    // at 900, 98 bytes are left for 8 entries: a count of 20 is read as 8, and the result is
    // false.
    const uint64_t room = source.Size() > first ? (source.Size() - first) / 12 : 0;
    const uint32_t readable = static_cast<uint32_t>(std::min<uint64_t>(count, room));
    // A batch is at most 768 bytes, below FileSource::kAlign, so it is served through the window
    // rather than by a read of its own.
    constexpr uint32_t kBatch = 64;
    uint8_t entries[kBatch * 12];
    for (uint32_t done = 0; done < readable;) {
        const uint32_t n = std::min(kBatch, readable - done);
        if (!source.Read(first + uint64_t{done} * 12, entries, size_t{n} * 12)) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = entries + 12 * i;
            IFD entry;
            entry.tag = Get16(e);
            entry.type = Get16(e + 2);
            // An unknown type is a sign that these bytes are no directory, so parsing stops. The
            // test comes before Wants so that an entry nobody asked for can give the sign too.
            if ((entry.type < 1 || entry.type > 13) && entry.type != 0x8004) return false;
            if (!map.Wants(entry.tag)) continue;
            entry.count = Get32(e + 4);
            // The four bytes stay in file order: they hold either the value or an offset to it,
            // and only type and count tell which.
            std::memcpy(entry.value, e + 8, 4);
            map.Keep(entry);
        }
        done += n;
    }
    return readable == count;
}

// The names are compared over twelve bytes, their closing NULs included, hence memcmp. ParseChain
// relies on that length to find the directory right behind them.
bool XpImagePropertyHelper::CheckMakerNoteHeader(Source& source, uint64_t offset) const
{
    uint8_t header[12];
    if (!source.Read(offset, header, 12)) return false;
    return std::memcmp(header, "VEXO DSC \0\0\0", 12) == 0 ||
           std::memcmp(header, "VEXO CAM \0\0\0", 12) == 0;
}

// Takes the first value from the entry's own four bytes, so it is for values that fit there. The
// type matters because a SHORT fills the first two bytes in either byte order: a big-endian 3 read
// as a LONG would be 196608.
uint32_t XpImagePropertyHelper::NumberOf(const IFD& entry) const
{
    switch (entry.type) {
        case kXpTiffTypeLong:
        case kXpTiffTypeSLong: return Get32(entry.value);
        case kXpTiffTypeByte:
        case kXpTiffTypeSByte: return entry.value[0];
        default: return Get16(entry.value);
    }
}

// Copies at most max bytes of the value, still in file byte order, and returns how many, or -1
// when they cannot be read. A result below the expected length means the entry was shorter, so
// callers that need a fixed size compare it.
long XpImagePropertyHelper::ValueBytes(Source& source, const IFD& entry, void* out,
                                       size_t max) const
{
    const uint64_t unit = std::max<uint32_t>(1, XpTiffTagBytes::TypeSize(entry.type));
    // The product is made in 64 bits, so that a huge count cannot wrap to a small total and pass
    // for a value stored in the entry.
    const uint64_t total = unit * entry.count;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(total, max));
    // Two SHORTs take 4 bytes and lie in the entry; three take 6, and the entry then holds their
    // offset.
    if (total <= 4) {
        std::memcpy(out, entry.value, n);
        return static_cast<long>(n);
    }
    if (!source.Read(ValueOf(entry), out, n)) return -1;
    return static_cast<long>(n);
}

bool XpImagePropertyHelper::TextOf(Source& source, const IFD& entry, size_t max,
                                   XpStringT<char>* text) const
{
    char buffer[kMaxLensText + 1] = {};
    // Leaves one byte of the buffer for the NUL written below, whatever max the caller gives. Text
    // longer than max is cut, and text with a NUL inside ends there.
    max = std::min(max, kMaxLensText);
    const long n = ValueBytes(source, entry, buffer, max);
    if (n < 0) return false;
    buffer[n] = '\0';
    *text = buffer;
    return true;
}

// Gives the first pointer of an entry that may hold several. One pointer lies in the entry itself,
// while two take 8 bytes and are reached through its offset; ValueBytes covers both.
bool XpImagePropertyHelper::PointerOf(Source& source, const IFD& entry, uint32_t* offset) const
{
    if ((entry.type != kXpTiffTypeLong && entry.type != kXpTiffTypeIfd) || entry.count == 0) {
        return false;
    }
    uint8_t first[4];
    if (ValueBytes(source, entry, first, sizeof first) != sizeof first) return false;
    *offset = Get32(first);
    return true;
}

// Pairs the offsets with the byte counts of an IFD's tiles, or of its strips when either tile
// entry is missing. An unknown mark is returned unless both lists have the same, plausible length
// and can be read.
XpImageMark XpImagePropertyHelper::MarkOfStrips(Source& source, const EntryMap& ifd, bool sensorRows) const
{
    const IFD* offsets = ifd.Find(kTagTileOffsets);
    const IFD* counts = ifd.Find(kTagTileByteCounts);
    const bool tiled = offsets != nullptr && counts != nullptr;
    if (!tiled) {
        offsets = ifd.Find(kTagStripOffsets);
        counts = ifd.Find(kTagStripByteCounts);
    }
    if (offsets == nullptr || counts == nullptr || offsets->count != counts->count || offsets->count == 0 ||
        offsets->count > kMaxImageSpans)
        return {};
    // The numbers of a SHORT or LONG entry, read where they lie.
    const auto numbers = [&](const IFD& entry, std::vector<uint64_t>* out) {
        // Any type but SHORT and LONG gives a unit of 0 and so no mark.
        const size_t unit = entry.type == kXpTiffTypeShort ? 2 : entry.type == kXpTiffTypeLong ? 4 : 0;
        if (unit == 0) return false;
        // The count was held to kMaxImageSpans above, so a damaged entry can ask for 4 MiB at the
        // most.
        std::vector<uint8_t> bytes(size_t{entry.count} * unit);
        if (bytes.size() <= 4) {
            std::memcpy(bytes.data(), entry.value, bytes.size());
        } else if (!source.Read(ValueOf(entry), bytes.data(), bytes.size())) {
            return false;
        }
        out->resize(entry.count);
        for (size_t i = 0; i < out->size(); ++i)
            (*out)[i] = unit == 2 ? Get16(&bytes[i * 2]) : Get32(&bytes[i * 4]);
        return true;
    };
    std::vector<uint64_t> starts, lengths;
    if (!numbers(*offsets, &starts) || !numbers(*counts, &lengths)) return {};
    std::vector<XpImageSpan> spans(starts.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        // Image data that does not lie wholly in the file marks nothing.
        if (starts[i] > source.Size() || lengths[i] > source.Size() - starts[i]) return {};
        spans[i] = {starts[i], lengths[i]};
    }
    return MarkOfData(source, spans, LayoutOf(source, ifd, tiled, sensorRows, spans));
}

// Describes the rows in the spans so that samples can follow them down the picture. An empty
// layout is not an error: XpMarkImageData then samples the spans as one stream, so anything
// doubtful here returns one. Tags that are missing take the values TIFF gives them, such as one
// sample a pixel and no compression.
XpImageLayout XpImagePropertyHelper::LayoutOf(Source& source, const EntryMap& ifd, bool tiled, bool sensorRows,
                                              const std::vector<XpImageSpan>& spans) const
{
    const auto number = [&](uint16_t tag, uint32_t otherwise) {
        const IFD* e = ifd.Find(tag);
        return e != nullptr && e->count >= 1 ? NumberOf(*e) : otherwise;
    };
    XpImageLayout layout;
    layout.width = number(kXpTagImageWidth, 0);
    layout.height = number(kXpTagImageLength, 0);
    if (layout.width == 0 || layout.height == 0) return {};
    const uint32_t samples = number(kTagSamplesPerPixel, 1);
    const bool planar = number(kTagPlanarConfiguration, 1) == 2;
    constexpr uint32_t kMaxSamples = 16, kMaxBits = 64;
    if (samples == 0 || samples > kMaxSamples) return {};
    // In a planar file each sample has a plane with strips or tiles of its own, so RGB gives 3
    // planes; otherwise a single plane holds whole pixels.
    layout.planes = planar ? samples : 1;
    layout.rowsPerStrip = number(kTagRowsPerStrip, 0);
    if (tiled) {
        layout.tileWidth = number(kTagTileWidth, 0);
        layout.tileHeight = number(kTagTileLength, 0);
        if (layout.tileWidth == 0 || layout.tileHeight == 0) return {};
    }
    const uint32_t compression = number(kXpTagCompression, 1);
    if (compression == 1) {
        // Bits of every sample of a pixel; a plane holds one sample, and all its pixels alike.
        uint64_t bits = 0, first = 0;
        if (const IFD* e = ifd.Find(kTagBitsPerSample)) {
            // One value for each sample, or one for all as some writers give it.
            if (e->type != kXpTiffTypeShort || (e->count != samples && e->count != 1)) return {};
            uint8_t values[2 * kMaxSamples];
            // Two bytes are expected for each value, which also ensures that the loop below reads
            // only bytes that were filled in.
            if (ValueBytes(source, *e, values, sizeof values) != long{2} * e->count) return {};
            for (uint32_t i = 0; i < samples; ++i) {
                // A single value serves all samples: one 8 with three samples adds up to 24 bits.
                // Planes of different depth are refused, because one rowBytes cannot describe rows
                // of different lengths.
                const uint32_t b = Get16(values + (e->count == 1 ? 0 : 2 * i));
                if (b == 0 || b > kMaxBits || (planar && i > 0 && b != first)) return {};
                first = i == 0 ? b : first;
                bits += b;
            }
        } else {
            bits = samples;  // one bit a sample unless told otherwise
            first = 1;
        }
        // A tile's rows have the full tile width even where the picture ends inside the tile. Rows
        // are rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes, 10 of 12 bits take 15.
        const uint64_t pixels = tiled ? layout.tileWidth : layout.width;
        layout.rowBytes = (pixels * (planar ? first : bits) + 7) / 8;
    } else if (sensorRows && spans.size() == 1 && layout.planes == 1 && spans[0].length % layout.height == 0 &&
               spans[0].length / layout.height >= layout.width) {
        // A raw file's sensor data under its own compression code: rows of
        // one length, which the strip's length tells.
        layout.rowBytes = spans[0].length / layout.height;
        // The single span holds all the rows, so the strip height in the tag no longer counts and
        // 0 says so. For 4000 x 3000 pixels, a strip of 18,000,000 bytes gives rows of 6000 bytes.
        layout.rowsPerStrip = 0;
    }
    return layout;
}

// Follows IFD0 to the EXIF IFD and that to the maker note; where a link is missing, the later maps
// stay empty. CheckHeader must have set m_ifd0Offset. A damaged directory does not end the walk,
// as the entries before the damage may hold the next link. With headerRequired a note without a
// known header is left alone; otherwise it is parsed as a directory from its first byte.
void XpImagePropertyHelper::ParseChain(Source& source, EntryMap& ifd0, EntryMap& exif,
                                       EntryMap& maker, bool headerRequired)
{
    (void)ParseIFD(source, static_cast<uint64_t>(m_ifd0Offset), ifd0);
    uint32_t exifOffset = 0;
    if (const IFD* pointer = ifd0.Find(kXpTagExifIFD);
        pointer && PointerOf(source, *pointer, &exifOffset)) {
        m_exifOffset = exifOffset;
        (void)ParseIFD(source, static_cast<uint64_t>(m_exifOffset), exif);
    }
    if (const IFD* note = exif.Find(kXpTagMakerNote)) {
        // This offset, like those inside the maker directory, counts from the start of the source
        // and not from the note.
        m_makerNoteOffset = ValueOf(*note);
        const uint64_t at = static_cast<uint64_t>(m_makerNoteOffset);
        if (CheckMakerNoteHeader(source, at)) {
            (void)ParseIFD(source, at + 12, maker);
        } else if (!headerRequired) {
            (void)ParseIFD(source, at, maker);
        }
    }
}

// Turns the kept entries into members. With stopOnFailure an unreadable model, date, lens text or
// lens record ends the decoding, and the members after it keep their reset values; without it only
// that one fact is missing. The callers ignore the result either way.
bool XpImagePropertyHelper::DecodeCommon(Source& source, const EntryMap& ifd0,
                                         const EntryMap& exif, const EntryMap& maker,
                                         bool stopOnFailure)
{
    if (const IFD* e = ifd0.Find(kXpTagOrientation)) m_orientation = static_cast<int>(NumberOf(*e));

    // A longer entry is skipped, not cut: one with a count of 31 leaves the model empty.
    if (const IFD* e = ifd0.Find(kTagModel); e && e->count <= kMaxShortText) {
        XpStringT<char> text;
        if (TextOf(source, *e, kMaxShortText, &text)) {
            m_model = text;
        } else if (stopOnFailure) {
            return false;
        }
    }

    const char* dateFormat = "%04d:%02d:%02d %02d:%02d:%02d";
    const struct {
        const EntryMap& map;
        uint16_t tag;
        XpDateTime* date;
    } dates[] = {{exif, kXpTagDateTimeOriginal, &m_dateTaken}, {ifd0, kXpTagDateTime, &m_dateTime}};
    // The date of taking goes first, because the fraction of a second below is added to the
    // m_captureTime it sets.
    for (const auto& d : dates) {
        const IFD* e = d.map.Find(d.tag);
        if (!e || e->count > kMaxShortText) continue;
        XpStringT<char> text;
        if (!TextOf(source, *e, kMaxShortText, &text)) {
            if (stopOnFailure) return false;
            continue;
        }
        XpDateTime date;
        if (date.ParseDateTime(text.GetBuffer(), dateFormat)) *d.date = date;
        // The camera's own text is kept, not a date formatted anew, and only when it gave a valid
        // date. An empty m_captureTime therefore also keeps the fraction from being added to
        // nothing.
        if (d.date == &m_dateTaken && date.IsValid()) m_captureTime = text;
    }
    // The fraction of the second a camera adds: pictures of one burst share
    // their second.
    if (const IFD* e = exif.Find(kTagSubSecTimeOriginal); e && !m_captureTime.IsEmpty() && e->count <= kMaxShortText) {
        XpStringT<char> text;
        if (TextOf(source, *e, kMaxShortText, &text)) {
            // Blanks that pad the field are dropped: "45 " after "2020:01:02 03:04:05" gives
            // "2020:01:02 03:04:05.45". A field without digits adds nothing, not even the point.
            std::string digits;
            for (const char* c = text.GetBuffer(); *c != '\0'; ++c)
                if (*c >= '0' && *c <= '9') digits += *c;
            if (!digits.empty()) m_captureTime = m_captureTime + "." + digits.c_str();
        }
    }

    if (const IFD* e = maker.Find(kMakerRating)) m_rating = static_cast<int>(ValueOf(*e));

    if (const IFD* e = exif.Find(kTagLensModel)) {
        XpStringT<char> text;
        if (TextOf(source, *e, kMaxLensText, &text)) {
            m_lens = text;
        } else if (stopOnFailure) {
            return false;
        }
    }
    // The maker note is asked about the lens only when EXIF names none. The lens id is then stored
    // whether or not the record of eight bytes gave a name.
    if (m_lens.IsEmpty()) {
        if (const IFD* e = maker.Find(kXpMakerTagLensRecord); e && e->count == 8) {
            uint8_t record[8];
            if (ValueBytes(source, *e, record, 8) == 8) {
                (void)BuildLensName(m_lens, record, 8);
            } else if (stopOnFailure) {
                return false;
            }
        }
        if (const IFD* e = maker.Find(kXpMakerTagLensId)) m_lensCode = static_cast<int>(ValueOf(*e));
    }
    return true;
}

// ---------------------------------------------------------------------------
// JPEG

XpImagePropertyHelperJpeg::XpImagePropertyHelperJpeg()
    : m_ifd0{kXpTagOrientation, kTagModel, kXpTagExifIFD, kXpTagDateTime},
      m_exif{kXpTagDateTimeOriginal, kTagSubSecTimeOriginal, kXpTagMakerNote, kTagLensModel},
      m_maker{kMakerRating, kXpMakerTagLensRecord, kXpMakerTagLensId}
{
}

XpImagePropertyHelperJpeg::~XpImagePropertyHelperJpeg() = default;

// The name alone decides here. A refused name returns before ReadPath, so the members still hold
// the facts of the file read before. The TIFF and raw helpers do the same.
bool XpImagePropertyHelperJpeg::Open(const XpStringT<char>& path)
{
    if (!XpIsJpegFileName(path)) return false;
    return ReadPath(path, kJpegHelperType);
}

// Walks the markers up to the scan, noting where the EXIF block and the frame size are, and only
// then parses the block. True means that a size is known; missing or damaged EXIF data does not
// change the result.
bool XpImagePropertyHelperJpeg::ReadFacts(Source& source, int32_t, const SizeFallback& fallback)
{
    ResetFacts();
    m_fileType = kJpegHelperType;
    m_thumbnails.resize(1);
    m_ifd0.Clear();
    m_exif.Clear();
    m_maker.Clear();

    uint8_t bytes[5];
    uint64_t exifPayload = 0;
    size_t exifSize = 0;
    bool haveExif = false;
    long width = 0, height = 0;
    if (source.Read(0, bytes, 2) && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        // The markers up to the scan: the first EXIF segment and the baseline frame header.
        uint64_t position = 2;
        bool haveFrame = false;
        // Each segment is FF, a marker, a two-byte length that counts itself, and the payload.
        // From position 2, a length of 16 puts the payload at 6 and the next segment at 20. A byte
        // other than FF at position ends the walk, and what was found so far is used.
        while (source.Read(position, bytes, 2) && bytes[0] == 0xFF) {
            const uint8_t marker = bytes[1];
            if (marker == 0xFF) {  // fill byte
                // Steps one byte only, as the second FF may be the start of the real marker: FF FF
                // E1 is read again as FF E1.
                position += 1;
                continue;
            }
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
                position += 2;
                continue;
            }
            if (marker == 0xDA) {
                // The image: from the start of the scan to the end of the
                // file, which must end as a JPEG ends (one still being
                // written does not yet).
                uint8_t tail[2];
                const uint64_t size = source.Size();
                // At least four bytes must remain from the marker on, so that the two tail bytes
                // are not the FF DA itself.
                if (size >= position + 4 && source.Read(size - 2, tail, 2) && tail[0] == 0xFF && tail[1] == 0xD9)
                    m_imageMark = MarkOfData(source, {{position, size - position}}, XpImageLayout());
                // Compressed data follows, which is not a chain of segments with lengths, so the
                // walk cannot go on.
                break;
            }
            if (marker == 0xD9) break;  // end of image
            if (!source.Read(position + 2, bytes, 2)) break;
            const uint32_t length = BigEndian16(bytes);
            // The length includes its own two bytes; a smaller one would make payloadSize wrap to
            // a huge number.
            if (length < 2) break;
            const uint64_t payload = position + 4;
            const size_t payloadSize = length - 2;
            // The 6 bytes are "Exif" and its two NULs, the 8 a TIFF header. APP1 segments of
            // another kind, such as XMP, are passed over and the search goes on.
            if (marker == 0xE1 && !haveExif && payloadSize >= 6 + 8 &&
                source.Read(payload, bytes, 4) && std::memcmp(bytes, "Exif", 4) == 0) {
                // Only the bytes the structure needs are read, where they lie.
                exifPayload = payload;
                exifSize = payloadSize;
                haveExif = true;
            } else if (marker == 0xC0 && !haveFrame && payloadSize >= 5 &&
                       source.Read(payload, bytes, 5)) {
                // The payload begins with one byte of sample precision, then height and width: 08
                // 0B B8 0F A0 gives a height of 3000 and a width of 4000.
                height = BigEndian16(bytes + 1);
                width = BigEndian16(bytes + 3);
                haveFrame = true;
            }
            position = payload + payloadSize;
        }
    }

    if (haveExif) {
        // The TIFF header follows "Exif" and two NULs; offsets count from it.
        PartSource tiff(source, exifPayload + 6, exifSize - 6);
        if (CheckHeader(tiff)) {
            // Through the part, offset 0 is the TIFF header inside the segment, so the same parser
            // serves as for a TIFF file, and damaged offsets cannot lead out of the EXIF block.
            ParseChain(tiff, m_ifd0, m_exif, m_maker, true);
            (void)DecodeCommon(tiff, m_ifd0, m_exif, m_maker, false);
        }
    }

    if (width > 0 && height > 0) {
        m_size = XpSizeTemplate<long>(width, height);
        return true;
    }
    // No baseline frame header (a progressive or damaged stream): the decoder decides.
    return SizeFromImageReader(fallback, kXpFileTypeJpeg, &m_size);
}

// Fills the one slot once; later calls return at once until ReadFacts empties it. True means that
// the file could be opened, not that there is a picture: the slot stays empty when there is no
// reader or all attempts fail, so callers must check it.
bool XpImagePropertyHelperJpeg::LoadThumbnail(const XpStringT<char>& path)
{
    if (m_thumbnails.empty()) m_thumbnails.resize(1);
    if (m_thumbnails[0]) return true;
    ReadFile file(path);
    if (!file.IsOpen()) return false;
    XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.GetBuffer());
    if (!reader) return true;
    const XpSizeTemplate<long> box(160, 120);
    // The thumbnail stored in the file comes first, then the picture fitted into the box from the
    // open file, then the same by path. Each is tried only when the one before gave null.
    XpPixmapBase* pixmap = reader->LoadThumbnail(file.File(), 0);
    if (!pixmap) pixmap = reader->LoadFitted(file.File(), 0, box, nullptr, true, true);
    if (!pixmap) pixmap = reader->LoadFitted(path, box, nullptr, true, true);
    if (pixmap) m_thumbnails[0] = XpSharedPtr<XpPixmapBase>(pixmap);
    return true;
}

// ---------------------------------------------------------------------------
// TIFF

XpImagePropertyHelperTiff::XpImagePropertyHelperTiff()
    : m_ifd0{kXpTagOrientation, kTagModel, kXpTagExifIFD, kXpTagDateTime},
      m_exif{kXpTagDateTimeOriginal, kTagSubSecTimeOriginal, kXpTagMakerNote, kTagLensModel},
      m_maker{kMakerRating, kXpMakerTagLensRecord, kXpMakerTagLensId}
{
    // The strips or tiles of a TIFF are taken from IFD0, so its map alone needs the layout tags.
    for (const uint16_t tag : kLayoutTags) m_ifd0.Want(tag);
}

XpImagePropertyHelperTiff::~XpImagePropertyHelperTiff() = default;

bool XpImagePropertyHelperTiff::Open(const XpStringT<char>& path)
{
    if (!XpIsTiffFileName(path)) return false;
    return ReadPath(path, kXpFileTypeTiff);
}

// Unlike a JPEG, a file that fails the header test is given up without asking the image reader for
// a size. After that only the size can make the result false; texts, dates and the mark are
// optional.
bool XpImagePropertyHelperTiff::ReadFacts(Source& source, int32_t, const SizeFallback& fallback)
{
    ResetFacts();
    m_fileType = kXpFileTypeTiff;
    m_thumbnails.resize(1);
    m_ifd0.Clear();
    m_exif.Clear();
    m_maker.Clear();

    if (!CheckHeader(source)) return false;
    ParseChain(source, m_ifd0, m_exif, m_maker, false);
    if (const IFD* e = m_ifd0.Find(kXpTagImageWidth)) m_size.cx = NumberOf(*e);
    if (const IFD* e = m_ifd0.Find(kXpTagImageLength)) m_size.cy = NumberOf(*e);
    // sensorRows is false: the length of a compressed strip may divide by the height by chance,
    // and its bytes must not be taken for rows of equal length.
    m_imageMark = MarkOfStrips(source, m_ifd0, false);
    (void)DecodeCommon(source, m_ifd0, m_exif, m_maker, true);
    if (m_size.cx == 0 && m_size.cy == 0) {
        return SizeFromImageReader(fallback, kXpFileTypeTiff, &m_size);
    }
    return true;
}

// Works as the JPEG helper's does: one slot, filled once, and true even when it stays empty, as
// long as the file could be opened.
bool XpImagePropertyHelperTiff::LoadThumbnail(const XpStringT<char>& path)
{
    if (m_thumbnails.empty()) m_thumbnails.resize(1);
    if (m_thumbnails[0]) return true;
    ReadFile file(path);
    if (!file.IsOpen()) return false;
    XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.GetBuffer());
    if (!reader) return true;
    const XpSizeTemplate<long> box(160, 120);
    XpPixmapBase* pixmap = reader->LoadThumbnail(file.File(), 0);
    if (!pixmap) pixmap = reader->LoadFitted(file.File(), 0, box, nullptr, true, true);
    if (!pixmap) pixmap = reader->LoadFitted(path, box, nullptr, true, true);
    if (pixmap) m_thumbnails[0] = XpSharedPtr<XpPixmapBase>(pixmap);
    return true;
}

// ---------------------------------------------------------------------------
// Raw files

XpImagePropertyHelperRAW::XpImagePropertyHelperRAW()
    : m_ifd0{kXpTagOrientation, kTagModel, kTagSoftware, kXpTagExifIFD, kXpTagDngPrivateData, kXpTagDateTime,
             kTagSubIFDs},
      m_exif{kXpTagDateTimeOriginal, kTagSubSecTimeOriginal, kXpTagMakerNote, kTagLensModel},
      m_maker{kMakerRating, kXpMakerTagLensRecord, kXpMakerTagLensId, kMakerImageSize},
      m_private{kXpTagRawPrivateIFD},
      m_directory{kXpTagRawImageIFDs},
      m_raw{kTagStripOffsets, kTagStripByteCounts}
{
    // The sensor data may be described in IFD0 or in the first sub-IFD, so both maps want the
    // layout tags.
    for (const uint16_t tag : kLayoutTags) {
        m_ifd0.Want(tag);
        m_raw.Want(tag);
    }
}

XpImagePropertyHelperRAW::~XpImagePropertyHelperRAW() = default;

bool XpImagePropertyHelperRAW::Open(const XpStringT<char>& path)
{
    const int32_t type = XpGetFileType(path);
    // The second lowest byte of a type code is 4 for raw files: 0x10030402 passes, while the JPEG
    // code 0x10000101 gives 1 and is refused.
    if (((type >> 8) & 0xFF) != 4) return false;
    return ReadPath(path, type);
}

// Reads the shared facts, then finds how many images the file holds and sizes m_thumbnails to
// match, and last settles the size. The image reader is never asked for it, so the fallback is
// unused. Once the type and header pass, the result is true, because a size is then always set.
bool XpImagePropertyHelperRAW::ReadFacts(Source& source, int32_t fileType, const SizeFallback&)
{
    ResetFacts();
    m_dngPrivateOffset = -1;
    m_rawDirectoryOffset = -1;
    for (EntryMap* map : {&m_ifd0, &m_exif, &m_maker, &m_private, &m_directory, &m_raw}) map->Clear();
    if (((fileType >> 8) & 0xFF) != 4) return false;
    m_fileType = fileType;

    if (!CheckHeader(source)) return false;
    ParseChain(source, m_ifd0, m_exif, m_maker, false);
    if (const IFD* e = m_ifd0.Find(kXpTagDngPrivateData)) m_dngPrivateOffset = ValueOf(*e);
    // The sensor data: the strips of the raw IFD the first sub-IFD is, else IFD0's.
    uint32_t rawIfd = 0;
    if (const IFD* e = m_ifd0.Find(kTagSubIFDs); e && PointerOf(source, *e, &rawIfd) && rawIfd != 0)
        (void)ParseIFD(source, rawIfd, m_raw);
    // m_raw has strip offsets only if a sub-IFD was found and parsed. sensorRows is true here, so
    // a single strip under an unknown compression code may still be sampled row by row.
    m_imageMark = MarkOfStrips(source, m_raw.Find(kTagStripOffsets) ? m_raw : m_ifd0, true);

    if (m_dngPrivateOffset != -1 && fileType == kXpFileTypeKpx) {
        // First-generation files keep their type and are read as one image.
        XpStringT<char> software;
        const IFD* e = m_ifd0.Find(kTagSoftware);
        if (e && e->count <= kMaxSoftwareText) (void)TextOf(source, *e, kMaxSoftwareText, &software);
        // An empty text does not match either, so a file whose software entry is missing, too long
        // or unreadable gets the private type.
        if (std::strncmp(software.GetBuffer(), "TK-100 v", 8) != 0) {
            m_fileType = kKpxPrivateType;
            (void)ParseIFD(source, static_cast<uint64_t>(m_dngPrivateOffset), m_private);
            if (const IFD* d = m_private.Find(kXpTagRawPrivateIFD)) {
                m_rawDirectoryOffset = ValueOf(*d);
            }
        }
    }

    m_imageCount = 1;
    // Both -1, never found, and 0, an empty pointer, mean that there is no directory; the count of
    // 1 then stands.
    if (m_rawDirectoryOffset != -1 && m_rawDirectoryOffset != 0) {
        (void)ParseIFD(source, static_cast<uint64_t>(m_rawDirectoryOffset), m_directory);
        if (const IFD* d = m_directory.Find(kXpTagRawImageIFDs)) {
            // The image offsets must fit in the file, and the program stores only a few.
            const bool plausible =
                d->count <= kMaxRawImages && uint64_t{d->count} * 4 <= source.Size();
            // An implausible count falls back to 1, so that it cannot drive the resize below. A
            // count of 0 is taken as it is and leaves no slots; LoadThumbnail then makes one.
            m_imageCount = plausible ? static_cast<int>(d->count) : 1;
        }
    }
    m_thumbnails.resize(static_cast<size_t>(m_imageCount));

    (void)DecodeCommon(source, m_ifd0, m_exif, m_maker, true);

    // The size: the maker note's height and width, else the model's sensor.
    const IFD* e = m_maker.Find(kMakerImageSize);
    uint8_t pair[8];
    if (e && e->type == kXpTiffTypeLong && e->count == 2 && ValueBytes(source, *e, pair, 8) == 8) {
        // The entry holds two LONGs, the height before the width. A zero in either sends the
        // choice on to the model table.
        const uint32_t height = Get32(pair);
        const uint32_t width = Get32(pair + 4);
        if (width != 0 && height != 0) {
            // This camera records its 16:9 crop; the file holds the whole 3:2 sensor.
            m_size = width == 4912 && height == 2760 ? XpSizeTemplate<long>(4912, 3264)
                                                      : XpSizeTemplate<long>(width, height);
            return true;
        }
    }
    static const struct {
        const char* model;
        long width, height;
    } kSensors[] = {
        {"TQ-201", 3264, 2448},
        {"TQ-202", 3072, 2304},
        {"TQ-203", 3888, 2592},
        {"TK-100", 3872, 2592},
    };
    // Stands for a model that is not in the table or was not read. The lookup needs m_model, so
    // DecodeCommon must have run before.
    m_size = XpSizeTemplate<long>(1500, 1000);
    for (const auto& s : kSensors) {
        if (m_model.CompareNoCase(s.model) == 0) m_size = XpSizeTemplate<long>(s.width, s.height);
    }
    return true;
}

// Relies on m_imageCount and m_orientation, so ReadFacts must have run on the same file. A file
// with one image is decoded through its reader; one with several yields the JPEG stored with each
// version. Nothing is reused from an earlier call: each call loads again.
bool XpImagePropertyHelperRAW::LoadThumbnail(const XpStringT<char>& path)
{
    XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.GetBuffer());
    if (m_imageCount <= 1) {
        if (m_thumbnails.empty()) m_thumbnails.resize(1);
        XpPixmapBase* pixmap = reader ? reader->Load(path, 8, nullptr, true, true) : nullptr;
        if (!pixmap) return false;
        m_thumbnails[0] = XpSharedPtr<XpPixmapBase>(pixmap);
        return true;
    }

    ReadFile file(path);
    if (!file.IsOpen()) return false;
    XpTiffTagManager tags;
    if (file.File()->Seek(0, 0) != kXpFileOK || !tags.Read(file.File(), kXpTagReadModeRaw) ||
        !tags.GetDNGPrivateSubIFD()) {
        return false;
    }
    // One slot for each version, so index i means the same image here and in the private
    // directory.
    m_thumbnails.resize(static_cast<size_t>(m_imageCount));
    for (int i = 0; i < m_imageCount; ++i) {
        // A directory entry without its image IFD is skipped; its slot stays empty.
        const XpTiffTagIFD* ifd = tags.GetDNGPrivateRawIFD(static_cast<size_t>(i));
        if (!ifd || !ifd->Has(kXpTagJpegInterchangeFormat, false)) continue;
        // The tag's offset counts from the position of the image's IFD, not from the start of the
        // file: an IFD at 50000 with the value 1200 puts the JPEG at 51200.
        const int64_t position = static_cast<int64_t>(ifd->GetPosition()) +
                                 ifd->GetLong(kXpTagJpegInterchangeFormat, false);
        XpImageIoJpeg jpeg;
        XpPixmapBase* pixmap = jpeg.Load(file.File(), position, 8, nullptr, false, true);
        if (!pixmap) continue;
        // The map returned takes the place of the one loaded. It may be null, and the slot is then
        // left as it was.
        pixmap = jpeg.ApplyOrientation(pixmap, static_cast<unsigned short>(m_orientation));
        if (pixmap) m_thumbnails[static_cast<size_t>(i)] = XpSharedPtr<XpPixmapBase>(pixmap);
    }
    return true;
}
