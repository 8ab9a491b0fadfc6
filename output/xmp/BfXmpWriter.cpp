#include "output/xmp/BfXmpWriter.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpImageIoTiff.h"
#include "imageio/tags/XpTiffTagBytes.h"
#include "output/xmp/BfExempi.h"
#include "output/xmp/BfXmpPacket.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpReplacementFile.h"

namespace {

constexpr uint32_t kSerialOptions = XMP_SERIAL_OMITPACKETWRAPPER | XMP_SERIAL_USECOMPACTFORMAT;  // 0x50

struct XmpFree {
    void operator()(XmpPtr xmp) const { xmp_free(xmp); }
};
struct XmpStringFree {
    void operator()(XmpStringPtr text) const { xmp_string_free(text); }
};
using XmpHandle = std::unique_ptr<std::remove_pointer_t<XmpPtr>, XmpFree>;
using XmpText = std::unique_ptr<std::remove_pointer_t<XmpStringPtr>, XmpStringFree>;

bool SetValues(XmpPtr xmp, const bfXmpValues& values)
{
    bool ok = true;
    if (values.rating >= 0 && values.rating <= 5) ok = xmp_set_property_int32(xmp, NS_XAP, "Rating", values.rating, 0);
    if (!values.label.IsEmpty())
        ok = ok && xmp_set_property(xmp, NS_XAP, "Label", values.label.GetBuffer(), 0);
    else if (values.clearLabel && xmp_has_property(xmp, NS_XAP, "Label"))
        ok = ok && xmp_delete_property(xmp, NS_XAP, "Label");
    return ok;
}

// The picture file as it was opened: read by position, a piece at a time,
// never whole.
class Source {
public:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Only a regular file is opened: a FIFO in its place would hold the
    // thread for good.
    bool Open(const XpStringT<char>& path)
    {
        m_fd = XpOpenRegularFile(path.GetBuffer());
        return m_fd >= 0 && ::fstat(m_fd, &m_read) == 0;
    }
    uint64_t Size() const { return uint64_t(m_read.st_size); }
    // The file as it stood when it was opened.
    const struct stat& AsRead() const { return m_read; }
    // Exactly size bytes from at.
    bool Read(uint64_t at, void* out, size_t size) const
    {
        auto* bytes = static_cast<char*>(out);
        while (size > 0) {
            const ssize_t n = ::pread(m_fd, bytes, size, off_t(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            at += uint64_t(n);
            size -= size_t(n);
        }
        return true;
    }
    bool ReadText(uint64_t at, size_t size, std::string* out) const
    {
        out->resize(size);
        return Read(at, out->data(), size);
    }

private:
    int m_fd = -1;
    struct stat m_read = {};
};

// The new file: the old one with the ranges [from, to) of the changes (in
// order, apart) replaced by their bytes; an empty range inserts them.
struct Change {
    uint64_t from = 0;
    uint64_t to = 0;
    std::string bytes;
};
struct Plan {
    uint64_t size = 0;
    std::vector<Change> changes;
    void Add(uint64_t from, uint64_t to, std::string bytes)
    {
        Change change{from, to, std::move(bytes)};
        const auto at = std::upper_bound(changes.begin(), changes.end(), change, [](const Change& a, const Change& b) {
            return a.from < b.from || (a.from == b.from && a.to < b.to);
        });
        changes.insert(at, std::move(change));
    }
};

constexpr size_t kChunk = size_t(1) << 20;

// Hands the new file's bytes to take in order, the old file's in pieces of
// at most kChunk; false when a read or take fails.
bool Stream(const Source& source, const Plan& plan, const std::function<bool(const char*, size_t)>& take)
{
    std::vector<char> buffer;
    const auto kept = [&](uint64_t from, uint64_t to) {
        while (from < to) {
            const size_t n = size_t(std::min<uint64_t>(to - from, kChunk));
            buffer.resize(n);
            if (!source.Read(from, buffer.data(), n) || !take(buffer.data(), n)) return false;
            from += n;
        }
        return true;
    };
    uint64_t at = 0;
    for (const Change& change : plan.changes) {
        if (!kept(at, change.from) || (!change.bytes.empty() && !take(change.bytes.data(), change.bytes.size())))
            return false;
        at = change.to;
    }
    return kept(at, plan.size);
}

// Streams the new file into the replacement's temporary file; the
// replacement reads it back when it commits.
int32_t WritePlan(const Source& source, const Plan& plan, XpFile* out)
{
    int32_t status = kXpFileOK;
    const bool written = Stream(source, plan, [&](const char* bytes, size_t size) {
        status = out->Write(bytes, size, nullptr);
        return status == kXpFileOK;
    });
    if (status != kXpFileOK) return status;
    return written ? int32_t(kXpFileOK) : int32_t(kXpFileErrRead);  // the old file could not be read
}

std::atomic<BfXmpWriterTesting::BeforeReplace> g_beforeReplace{nullptr};

// Replaces the file at path by the complete replacement once it reads back
// as written, unless the rewrite is cancelled (asked right before the rename;
// the replacement then makes sure the file is still the one it was made for).
int32_t Commit(XpReplacementFile& replacement, const XpStringT<char>& path, const BfXmpCancel& cancel)
{
    return replacement.Commit([&]() -> int32_t {
        if (const BfXmpWriterTesting::BeforeReplace step = g_beforeReplace.load()) step(path.GetBuffer());
        if (cancel && cancel()) return kBfXmpCancelled;
        return kXpFileOK;
    });
}

// The file as the source saw it when it was opened.
XpFileAsRead AsRead(const Source& source)
{
    XpFileAsRead read;
    read.exists = true;
    read.status = source.AsRead();
    return read;
}

// The plan's new file in place of the source's, path; finish, when given,
// edits the complete new file through its stream before it replaces the old.
int32_t Replace(const XpStringT<char>& path, const Source& source, const Plan& plan, const BfXmpCancel& cancel,
                const std::function<int32_t(XpFile*)>& finish = {})
{
    XpReplacementFile replacement;
    XpFile* out = nullptr;
    int32_t status = replacement.Create(path.GetBuffer(), AsRead(source));
    if (status == kXpFileOK) status = replacement.OpenStream(&out);
    if (status == kXpFileOK) status = WritePlan(source, plan, out);
    if (status == kXpFileOK && finish) status = finish(out);
    if (status != kXpFileOK) return status;
    return Commit(replacement, path, cancel);
}

// The new packet from the old one (empty when the file has none). exact is
// the old one's room when the new one may take it in place (0 when it may
// not), fit the most any may take. kUnchanged: the file needs no new one.
using PacketEdit = std::function<int32_t(const std::string& old, size_t exact, size_t fit, std::string* packet)>;
constexpr int32_t kUnchanged = 1;

// The packet with the values set: the old one's other properties kept, or a
// new one. Serialised with its wrapper: in the old one's room when it fits
// there, else with room to edit in place for other programs, compact and
// unpadded when that is what fits; always in a form the reader takes back.
int32_t UpdatedPacket(const std::string& old, const bfXmpValues& values, size_t exact, size_t fit,
                      std::string* packet, std::string* why, BfXmpNamespaceBudget& budget)
{
    BfXmpDeclarations declarations;
    if (!old.empty() && !BfXmpIsWithinBounds(old.data(), old.size(), &declarations)) return kBfXmpTooComplex;
    BfExempiSession session;
    const auto failed = [&](int32_t status) {
        if (why) *why = session.Messages();
        return status;
    };
    if (!BfExempiReady()) return kBfXmpToolkitError;
    XmpHandle xmp(xmp_new_empty());
    if (!xmp) return kBfXmpToolkitError;
    if (!old.empty()) {
        const BfXmpParseStatus parsed = BfExempiParse(xmp.get(), old.data(), old.size(), declarations, budget);
        if (parsed == BfXmpParseStatus::kNamespacesSpent) return kBfXmpNamespacesSpent;
        if (parsed != BfXmpParseStatus::kParsed) return failed(kBfXmpToolkitError);
    }
    if (!SetValues(xmp.get(), values)) return failed(kBfXmpToolkitError);
    struct Form {
        uint32_t options;
        size_t padding;
    };
    std::vector<Form> forms;
    if (exact > 0 && exact <= std::numeric_limits<uint32_t>::max())
        for (const uint32_t options : {uint32_t(0), uint32_t(XMP_SERIAL_USECOMPACTFORMAT)})
            forms.push_back({options | XMP_SERIAL_EXACTPACKETLENGTH, exact});
    for (const uint32_t options : {uint32_t(0), uint32_t(XMP_SERIAL_USECOMPACTFORMAT)})
        for (const size_t padding : {size_t(2048), size_t(1)}) forms.push_back({options, padding});
    bool fitted = false;
    for (const Form& form : forms) {
        XmpText text(xmp_string_new());
        if (!text) return failed(kBfXmpToolkitError);
        // An exact length the packet does not fit into is refused.
        if (!xmp_serialize(xmp.get(), text.get(), form.options, uint32_t(form.padding))) {
            if (form.options & XMP_SERIAL_EXACTPACKETLENGTH) continue;
            return failed(kBfXmpToolkitError);
        }
        const char* bytes = xmp_string_cstr(text.get());
        const size_t length = bytes ? std::strlen(bytes) : 0;
        if (length > fit) continue;
        fitted = true;
        if (!BfXmpIsWithinBounds(bytes, length)) continue;
        packet->assign(bytes, length);
        return 0;
    }
    return fitted ? kBfXmpWouldBeTooComplex : kBfXmpDoesNotFit;
}

// JPEG: the XMP lives in an APP1 segment of its own. The new segment takes
// the old one's place (else follows the leading APP0 and APP1 segments);
// every other byte of the file is copied as it is.
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // and a NUL
constexpr size_t kXmpSignatureSize = sizeof kXmpSignature;
constexpr size_t kJpegPacketRoom = 65533 - kXmpSignatureSize;

// Where the EXIF block of a JPEG lies, as the image reader finds it: the
// first APP1 "Exif" segment among the application segments that open the
// stream. Empty when there is none.
struct JpegExif {
    uint64_t start = 0;
    uint64_t end = 0;
};

int32_t PlanJpeg(const Source& source, const PacketEdit& edit, Plan* plan, JpegExif* exif = nullptr)
{
    const uint64_t size = source.Size();
    uint8_t head[4];
    if (size < 4 || !source.Read(0, head, 2) || head[0] != 0xFF || head[1] != 0xD8) return kBfXmpCannotOpen;
    uint64_t pos = 2;
    uint64_t insertAt = 2;
    bool leading = true;
    bool applications = true;
    uint64_t oldStart = 0, oldEnd = 0;
    std::string oldPacket;
    JpegExif found;
    for (;;) {
        if (pos + 4 > size || !source.Read(pos, head, 4) || head[0] != 0xFF) return kBfXmpCannotOpen;
        const uint8_t marker = head[1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // the picture data follows
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) return kBfXmpCannotOpen;
        const uint64_t length = uint64_t(head[2]) << 8 | head[3];
        if (length < 2 || pos + 2 + length > size) return kBfXmpCannotOpen;
        const uint64_t payload = pos + 4;
        const uint64_t end = pos + 2 + length;
        char signature[kXmpSignatureSize];
        const bool xmp = marker == 0xE1 && oldEnd == 0 && length - 2 >= kXmpSignatureSize &&
                         source.Read(payload, signature, kXmpSignatureSize) &&
                         std::memcmp(signature, kXmpSignature, kXmpSignatureSize) == 0;
        if (xmp) {
            oldStart = pos;
            oldEnd = end;
            if (!source.ReadText(payload + kXmpSignatureSize, size_t(end - payload - kXmpSignatureSize), &oldPacket))
                return kBfXmpCannotOpen;
        }
        applications = applications && XpIsJpegMetadataMarker(marker);
        if (applications && found.end == 0 && marker == 0xE1 && length >= 8 && source.Read(payload, signature, 4) &&
            std::memcmp(signature, "Exif", 4) == 0)
            found = {pos, end};
        leading = leading && (marker == 0xE0 || marker == 0xE1);
        if (leading) insertAt = end;
        pos = end;
    }
    std::string packet;
    const size_t exact = oldEnd != 0 ? oldPacket.size() : 0;
    const int32_t status = edit(oldPacket, exact, kJpegPacketRoom, &packet);
    if (status != 0) return status;
    const size_t length = 2 + kXmpSignatureSize + packet.size();
    std::string segment = {char(0xFF), char(0xE1), char(length >> 8), char(length & 0xFF)};
    segment.append(kXmpSignature, kXmpSignatureSize);
    segment += packet;
    plan->size = size;
    if (oldEnd != 0)
        plan->Add(oldStart, oldEnd, std::move(segment));
    else
        plan->Add(insertAt, insertAt, std::move(segment));
    if (exif) *exif = found;
    return 0;
}

// TIFF (the classic form): the packet is tag 700 of IFD0. A new packet that
// takes the old one's room is written there; otherwise the file is extended,
// never rearranged: the packet and a copy of IFD0 that holds it are appended
// and the header points at the copy, so every other tag and every strip
// keeps its bytes and its place. An old packet and IFD0 that end the file
// (as such an append leaves them) give their room to the new ones.
int32_t PlanTiff(const Source& source, const PacketEdit& edit, Plan* plan)
{
    using namespace XpTiffTagBytes;
    const uint64_t size = source.Size();
    uint8_t header[8];
    if (size < 8 || !source.Read(0, header, 8)) return kBfXmpCannotOpen;
    bool big;
    if (header[0] == 'I' && header[1] == 'I')
        big = false;
    else if (header[0] == 'M' && header[1] == 'M')
        big = true;
    else
        return kBfXmpCannotOpen;
    if (Get16(header + 2, big) != 42) return kBfXmpCannotOpen;
    const uint64_t ifd = Get32(header + 4, big);
    uint8_t countBytes[2];
    if (ifd < 8 || ifd + 2 > size || !source.Read(ifd, countBytes, 2)) return kBfXmpCannotOpen;
    const uint32_t count = Get16(countBytes, big);
    const uint64_t ifdEnd = ifd + 2 + uint64_t(count) * 12 + 4;
    std::vector<uint8_t> entries(size_t(count) * 12 + 4);
    if (count == 0 || ifdEnd > size || !source.Read(ifd + 2, entries.data(), entries.size())) return kBfXmpCannotOpen;

    std::string oldPacket;
    uint64_t oldAt = 0;  // 0: none, or held in the entry itself
    std::vector<std::vector<uint8_t>> kept;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = &entries[size_t(i) * 12];
        if (Get16(entry, big) != 700) {
            kept.emplace_back(entry, entry + 12);
            continue;
        }
        const uint16_t type = Get16(entry + 2, big);
        const uint32_t length = Get32(entry + 4, big);
        if ((type != 1 && type != 7) || length == 0) continue;
        if (length > kBfXmpLargestPacket) return kBfXmpTooComplex;
        oldAt = 0;
        if (length <= 4) {
            oldPacket.assign(reinterpret_cast<const char*>(entry + 8), length);
            continue;
        }
        // A packet that overlaps the header or IFD0 is no room to write in.
        const uint64_t at = Get32(entry + 8, big);
        if (at < 8 || at + length > size || (at < ifdEnd && ifd < at + length) ||
            !source.ReadText(at, length, &oldPacket))
            return kBfXmpCannotOpen;
        oldAt = at;
    }
    // The room the packet stands in, when it is the only one.
    if (kept.size() + 1 != count) oldAt = 0;
    std::string packet;
    const int32_t status =
        edit(oldPacket, oldAt != 0 ? oldPacket.size() : 0, std::numeric_limits<uint32_t>::max(), &packet);
    if (status != 0) return status;
    plan->size = size;
    if (oldAt != 0 && packet.size() == oldPacket.size()) {
        const uint64_t oldEnd = oldAt + oldPacket.size();
        plan->Add(oldAt, oldEnd, std::move(packet));
        return 0;
    }

    // Where the appended part begins: the old packet and IFD0 go when they
    // end the file (a byte of padding after either aside).
    struct Range {
        uint64_t from, to;
    };
    std::vector<Range> reclaimable = {{ifd, ifdEnd}};
    if (oldAt != 0) reclaimable.push_back({oldAt, oldAt + oldPacket.size()});
    uint64_t end = size;
    for (bool taken = true; taken;) {
        taken = false;
        for (auto r = reclaimable.begin(); r != reclaimable.end(); ++r) {
            if (r->to == end || (r->to + 1 == end && (r->to & 1) != 0)) {
                end = r->from;
                reclaimable.erase(r);
                taken = true;
                break;
            }
        }
    }
    // The packet and then the new IFD, each on a word boundary.
    const uint64_t packetAt = (end + 1) & ~uint64_t(1);
    const uint64_t ifdAt = (packetAt + packet.size() + 1) & ~uint64_t(1);
    const uint64_t newCount = kept.size() + 1;
    if (newCount > 0xFFFF || ifdAt + 2 + newCount * 12 + 4 > std::numeric_limits<uint32_t>::max())
        return kBfXmpDoesNotFit;
    uint8_t xmpEntry[12];
    Put16(xmpEntry, 700, big);
    Put16(xmpEntry + 2, 1, big);  // BYTE
    Put32(xmpEntry + 4, uint32_t(packet.size()), big);
    Put32(xmpEntry + 8, uint32_t(packetAt), big);
    kept.emplace_back(xmpEntry, xmpEntry + 12);
    std::stable_sort(kept.begin(), kept.end(), [big](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return Get16(a.data(), big) < Get16(b.data(), big);
    });
    std::string tail(size_t(packetAt - end), '\0');
    tail += packet;
    tail.resize(size_t(ifdAt - end), '\0');
    uint8_t countField[2];
    Put16(countField, uint16_t(newCount), big);
    tail.append(reinterpret_cast<const char*>(countField), 2);
    for (const std::vector<uint8_t>& entry : kept) tail.append(reinterpret_cast<const char*>(entry.data()), 12);
    tail.append(reinterpret_cast<const char*>(entries.data() + entries.size() - 4), 4);  // the next IFD stays next
    uint8_t pointer[4];
    Put32(pointer, uint32_t(ifdAt), big);
    plan->Add(4, 8, std::string(reinterpret_cast<const char*>(pointer), 4));
    plan->Add(end, size, std::move(tail));
    return 0;
}

int32_t PlanPicture(const Source& source, const PacketEdit& edit, Plan* plan, bool* jpeg, JpegExif* exif = nullptr)
{
    uint8_t start[2] = {};
    *jpeg = source.Size() >= 2 && source.Read(0, start, 2) && start[0] == 0xFF && start[1] == 0xD8;
    return *jpeg ? PlanJpeg(source, edit, plan, exif) : PlanTiff(source, edit, plan);
}

}  // namespace

XpStringT<char> BfXmpSidecarPath(const XpStringT<char>& rawPath)
{
    XpStringT<char> folder = XpGetDirectoryPath(rawPath);
    if (!folder.IsEmpty()) XpAddTrailingSeparator(folder);
    return folder + XpGetFileTitle(rawPath) + ".xmp";
}

namespace {

// Replaces the file at path by exactly the text; with read, only while it is
// still as it was read (read as absent: while nothing is there).
int32_t WriteText(const XpStringT<char>& text, const XpStringT<char>& path, const BfXmpCancel& cancel,
                  const XpFileAsRead* read)
{
    XpReplacementFile replacement;
    int32_t status = read ? replacement.Create(path.GetBuffer(), *read, 0644) : replacement.Create(path.GetBuffer(), 0644);
    if (status == 0) status = replacement.Write(text.GetBuffer(), size_t(text.Length()));
    if (status != 0) return status;
    return Commit(replacement, path, cancel);
}

}  // namespace

int32_t BfWriteSidecarText(const XpStringT<char>& text, const XpStringT<char>& path, const BfXmpCancel& cancel)
{
    return WriteText(text, path, cancel, nullptr);
}

int32_t BfWriteXmpSidecar(const XpStringT<char>& rawPath, const bfXmpValues& values, const BfXmpCancel& cancel,
                          std::string* why, BfXmpNamespaceBudget& budget)
try {
    const XpStringT<char> sidecar = BfXmpSidecarPath(rawPath);
    std::string existing;
    XpFileAsRead read;
    read.exists = XpFileExists(sidecar);
    if (read.exists) {
        Source in;
        if (!in.Open(sidecar)) return kBfXmpCannotOpen;
        read.status = in.AsRead();
        // A sidecar beyond any real packet's size is not even read in.
        if (in.Size() > kBfXmpLargestPacket) return kBfXmpTooComplex;
        if (!in.ReadText(0, size_t(in.Size()), &existing)) return kBfXmpCannotOpen;
        // Read by lines before: a last line without its line end gets one.
        if (!existing.empty() && existing.back() != '\n') existing += '\n';
    }
    BfXmpDeclarations declarations;
    if (read.exists && !BfXmpIsWithinBounds(existing.data(), existing.size(), &declarations)) return kBfXmpTooComplex;
    XpStringT<char> text;
    {
        BfExempiSession session;
        const auto failed = [&](int32_t status) {
            if (why) *why = session.Messages();
            return status;
        };
        if (!BfExempiReady()) return kBfXmpToolkitError;
        XmpHandle xmp(xmp_new_empty());
        if (!xmp) return kBfXmpToolkitError;
        // A sidecar the toolkit cannot read is left as it is.
        if (read.exists) {
            const BfXmpParseStatus parsed =
                BfExempiParse(xmp.get(), existing.data(), existing.size(), declarations, budget);
            if (parsed == BfXmpParseStatus::kNamespacesSpent) return kBfXmpNamespacesSpent;
            if (parsed != BfXmpParseStatus::kParsed) return failed(kBfXmpToolkitError);
        }
        if (!SetValues(xmp.get(), values)) return failed(kBfXmpToolkitError);
        XmpText serialized(xmp_string_new());
        if (!serialized || !xmp_serialize(xmp.get(), serialized.get(), kSerialOptions, 0))
            return failed(kBfXmpToolkitError);
        const char* bytes = xmp_string_cstr(serialized.get());
        const size_t length = bytes ? std::strlen(bytes) : 0;
        if (!BfXmpIsWithinBounds(bytes, length)) return kBfXmpWouldBeTooComplex;
        text = bytes ? bytes : "";
    }
    return WriteText(text, sidecar, cancel, &read);
} catch (const std::bad_alloc&) {
    return kXpFileMemoryAllocFailed;
}

int32_t BfWriteXmpIntoFile(const XpStringT<char>& imagePath, const bfXmpValues& values, const BfXmpCancel& cancel,
                           std::string* why, BfXmpNamespaceBudget& budget)
try {
    Source source;
    if (!source.Open(imagePath)) return kBfXmpCannotOpen;
    Plan plan;
    bool jpeg = false;
    const int32_t planned = PlanPicture(
        source,
        [&](const std::string& old, size_t exact, size_t fit, std::string* packet) {
            return UpdatedPacket(old, values, exact, fit, packet, why, budget);
        },
        &plan, &jpeg);
    if (planned != 0) return planned;
    return Replace(imagePath, source, plan, cancel);
} catch (const std::bad_alloc&) {
    return kXpFileMemoryAllocFailed;
}

int32_t BfRotateOrientation(const XpStringT<char>& path, long quarterTurns)
try {
    const XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path.GetBuffer());
    if (!io) return kXpImageErrNotSupported;
    // Only JPEG and TIFF files carry a packet of their own.
    const auto turnOnly = [&] { return io->RotateOrientation(path, quarterTurns); };
    if (!dynamic_cast<XpImageIoJpeg*>(io.get()) && !dynamic_cast<XpImageIoTiff*>(io.get())) return turnOnly();
    // IFD0's orientation entry, read by the picture's own reader (a
    // temporary file's name tells no type): none when it has none.
    const auto orientation = [](const XpSharedPtr<XpTiffTagManager>& tags) -> std::optional<uint16_t> {
        uint16_t value = 0;
        if (!tags || XpImageIo::GetShortTag(tags->GetIFD(0), kXpTagOrientation, &value, false) != kXpImageOK)
            return std::nullopt;
        return value;
    };
    Source source;
    if (!source.Open(path)) return turnOnly();
    const std::optional<uint16_t> before = orientation(io->GetTagManager(path));
    BfWrittenPictureFacts facts;
    facts.orientation = XpTiffTagManager::TurnOrientation(before.value_or(1), quarterTurns);
    Plan plan;
    bool jpeg = false;
    JpegExif exif;
    const int32_t planned = PlanPicture(
        source,
        [&](const std::string& old, size_t, size_t fit, std::string* packet) {
            if (old.empty()) return kUnchanged;
            const std::vector<uint8_t> bytes(old.begin(), old.end());
            const std::vector<uint8_t> matched = BfXmpMatchWrittenPicture(bytes, facts, fit);
            if (matched == bytes) return kUnchanged;
            packet->assign(matched.begin(), matched.end());
            return int32_t(0);
        },
        &plan, &jpeg, &exif);
    // A packet in step already, or none, or one that cannot be read: the
    // turn alone.
    if (planned != 0) return turnOnly();
    // A JPEG whose EXIF block has no orientation entry gets one, as the turn
    // alone gives it.
    if (jpeg && !before && exif.end != 0) {
        std::string segment;
        if (!source.ReadText(exif.start, size_t(exif.end - exif.start), &segment)) return kBfXmpCannotOpen;
        std::vector<uint8_t> added;
        const int32_t status = XpImageIoJpeg::AddOrientationEntry(reinterpret_cast<const uint8_t*>(segment.data()),
                                                                  segment.size(), &added);
        if (status == kXpImageErrOutOfRange) return status;
        if (status == kXpImageOK) plan.Add(exif.start, exif.end, std::string(added.begin(), added.end()));
    }
    return Replace(path, source, plan, {}, [&](XpFile* written) {
        // The turn itself, in place in the new file (through its stream, so
        // that the read-back expects it), as it is made in the old one; it
        // must come out as the packet says.
        const int32_t status = io->XpImageIo::RotateOrientation(written, 0, quarterTurns);
        if (status != kXpImageOK) return status;
        return orientation(io->GetTagManager(written, 0)) == facts.orientation ? int32_t(kXpImageOK)
                                                                                : int32_t(kXpImageErrFormat);
    });
} catch (const std::bad_alloc&) {
    return kXpFileMemoryAllocFailed;
}

void BfXmpWriterTesting::SetBeforeReplace(BeforeReplace step) { g_beforeReplace.store(step); }
