#include "output/xmp/BfXmpWriter.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "imageio/tags/XpTiffTagBytes.h"
#include "output/xmp/BfExempi.h"
#include "output/xmp/BfXmpPacket.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpReplacementFile.h"
#include "platform/files/XpRegularFile.h"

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

bool ReadFile(const XpStringT<char>& path, std::string* bytes)
{
    std::unique_ptr<FILE, int (*)(FILE*)> in(XpOpenRegularFileStream(path.GetBuffer(), "rb"), &std::fclose);
    if (!in) return false;
    std::string all;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) all.append(buffer, n);
    if (std::ferror(in.get())) return false;
    *bytes = std::move(all);
    return true;
}

// The packet with the values set: the old one's other properties kept, or a
// new one. Serialised with its wrapper; `fit` is the most it may take.
int32_t UpdatedPacket(const std::string& old, const bfXmpValues& values, size_t fit, std::string* packet,
                      std::string* why, BfXmpNamespaceBudget& budget)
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
    // Room to edit in place for other programs; compact and unpadded when
    // that is what fits.
    for (const uint32_t options : {uint32_t(0), uint32_t(XMP_SERIAL_USECOMPACTFORMAT)}) {
        for (const uint32_t padding : {uint32_t(2048), uint32_t(1)}) {
            XmpText text(xmp_string_new());
            if (!text || !xmp_serialize(xmp.get(), text.get(), options, padding)) return failed(kBfXmpToolkitError);
            const char* bytes = xmp_string_cstr(text.get());
            const size_t length = bytes ? std::strlen(bytes) : 0;
            if (length <= fit) {
                packet->assign(bytes ? bytes : "", length);
                return 0;
            }
        }
    }
    return kBfXmpDoesNotFit;
}

// JPEG: the XMP lives in an APP1 segment of its own. The new segment takes
// the old one's place (else follows the leading APP0 and APP1 segments);
// every other byte of the file is copied as it is.
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // and a NUL
constexpr size_t kXmpSignatureSize = sizeof kXmpSignature;

int32_t PutIntoJpeg(const std::string& file, const bfXmpValues& values, std::string* out, std::string* why,
                    BfXmpNamespaceBudget& budget)
{
    const auto byte = [&](size_t at) { return uint8_t(file[at]); };
    if (file.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return kBfXmpCannotOpen;
    size_t pos = 2;
    size_t insertAt = 2;
    bool leading = true;
    size_t oldStart = 0, oldEnd = 0;
    std::string oldPacket;
    for (;;) {
        if (pos + 4 > file.size() || byte(pos) != 0xFF) return kBfXmpCannotOpen;
        const uint8_t marker = byte(pos + 1);
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // the picture data follows
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) return kBfXmpCannotOpen;
        const size_t length = size_t(byte(pos + 2) << 8 | byte(pos + 3));
        if (length < 2 || pos + 2 + length > file.size()) return kBfXmpCannotOpen;
        const size_t payload = pos + 4;
        const size_t end = pos + 2 + length;
        const bool xmp = marker == 0xE1 && length - 2 >= kXmpSignatureSize &&
                         file.compare(payload, kXmpSignatureSize, kXmpSignature, kXmpSignatureSize) == 0;
        if (xmp && oldEnd == 0) {
            oldStart = pos;
            oldEnd = end;
            oldPacket = file.substr(payload + kXmpSignatureSize, end - payload - kXmpSignatureSize);
        }
        leading = leading && (marker == 0xE0 || marker == 0xE1);
        if (leading) insertAt = end;
        pos = end;
    }
    std::string packet;
    const int32_t status = UpdatedPacket(oldPacket, values, 65533 - kXmpSignatureSize, &packet, why, budget);
    if (status != 0) return status;
    const size_t length = 2 + kXmpSignatureSize + packet.size();
    std::string segment = {char(0xFF), char(0xE1), char(length >> 8), char(length & 0xFF)};
    segment.append(kXmpSignature, kXmpSignatureSize);
    segment += packet;
    if (oldEnd != 0)
        *out = file.substr(0, oldStart) + segment + file.substr(oldEnd);
    else
        *out = file.substr(0, insertAt) + segment + file.substr(insertAt);
    return 0;
}

// TIFF (the classic form): the packet is tag 700 of IFD0. The file is
// extended, never rearranged: the packet and a copy of IFD0 that holds it
// are appended and the header points at the copy, so every other tag and
// every strip keeps its bytes and its place.
int32_t PutIntoTiff(std::string* file, const bfXmpValues& values, std::string* why, BfXmpNamespaceBudget& budget)
{
    using namespace XpTiffTagBytes;
    const uint64_t size = file->size();
    const auto* bytes = reinterpret_cast<const uint8_t*>(file->data());
    if (size < 8) return kBfXmpCannotOpen;
    bool big;
    if (bytes[0] == 'I' && bytes[1] == 'I')
        big = false;
    else if (bytes[0] == 'M' && bytes[1] == 'M')
        big = true;
    else
        return kBfXmpCannotOpen;
    if (Get16(bytes + 2, big) != 42) return kBfXmpCannotOpen;
    const uint64_t ifd = Get32(bytes + 4, big);
    if (ifd < 8 || ifd + 2 > size) return kBfXmpCannotOpen;
    const uint32_t count = Get16(bytes + ifd, big);
    if (count == 0 || ifd + 2 + uint64_t(count) * 12 + 4 > size) return kBfXmpCannotOpen;
    const std::vector<uint8_t> entries(bytes + ifd + 2, bytes + ifd + 2 + size_t(count) * 12 + 4);

    std::string oldPacket;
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
        if (length <= 4) {
            oldPacket.assign(reinterpret_cast<const char*>(entry + 8), length);
        } else {
            const uint64_t at = Get32(entry + 8, big);
            if (at + length > size) return kBfXmpCannotOpen;
            oldPacket.assign(file->data() + at, length);
        }
    }
    std::string packet;
    const int32_t status = UpdatedPacket(oldPacket, values, std::numeric_limits<uint32_t>::max(), &packet, why, budget);
    if (status != 0) return status;

    // The packet and then the new IFD, each on a word boundary.
    const uint64_t packetAt = (size + 1) & ~uint64_t(1);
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
    std::vector<uint8_t> newIfd(2);
    Put16(newIfd.data(), uint16_t(newCount), big);
    for (const std::vector<uint8_t>& entry : kept) newIfd.insert(newIfd.end(), entry.begin(), entry.end());
    newIfd.insert(newIfd.end(), entries.end() - 4, entries.end());  // the next IFD stays next

    file->resize(size_t(packetAt), '\0');
    *file += packet;
    file->resize(size_t(ifdAt), '\0');
    file->append(reinterpret_cast<const char*>(newIfd.data()), newIfd.size());
    uint8_t pointer[4];
    Put32(pointer, uint32_t(ifdAt), big);
    file->replace(4, 4, reinterpret_cast<const char*>(pointer), 4);
    return 0;
}

}  // namespace

XpStringT<char> BfXmpSidecarPath(const XpStringT<char>& rawPath)
{
    XpStringT<char> folder = XpGetDirectoryPath(rawPath);
    if (!folder.IsEmpty()) XpAddTrailingSeparator(folder);
    return folder + XpGetFileTitle(rawPath) + ".xmp";
}

int32_t BfWriteSidecarText(const XpStringT<char>& text, const XpStringT<char>& path, const BfXmpCancel& cancel)
{
    XpReplacementFile replacement;
    int32_t status = replacement.Create(path.GetBuffer(), 0644);
    if (status == 0) status = replacement.Write(text.GetBuffer(), size_t(text.Length()));
    if (status != 0) return status;
    if (cancel && cancel()) return kBfXmpCancelled;
    return replacement.Commit();
}

int32_t BfWriteXmpSidecar(const XpStringT<char>& rawPath, const bfXmpValues& values, const BfXmpCancel& cancel,
                          std::string* why, BfXmpNamespaceBudget& budget)
{
    const XpStringT<char> sidecar = BfXmpSidecarPath(rawPath);
    std::string existing;
    const bool exists = XpFileExists(sidecar);
    if (exists) {
        // Only a regular file is read: a FIFO in its place would hold the
        // thread for good.
        std::unique_ptr<FILE, int (*)(FILE*)> in(XpOpenRegularFileStream(sidecar.GetBuffer(), "rb"), &std::fclose);
        if (!in) return kBfXmpCannotOpen;
        // A sidecar beyond any real packet's size is not even read in.
        struct stat status = {};
        if (::fstat(fileno(in.get()), &status) == 0 && uint64_t(status.st_size) > kBfXmpLargestPacket)
            return kBfXmpTooComplex;
        char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) existing.append(buffer, n);
        if (std::ferror(in.get())) return kBfXmpCannotOpen;
        // Read by lines before: a last line without its line end gets one.
        if (!existing.empty() && existing.back() != '\n') existing += '\n';
    }
    BfXmpDeclarations declarations;
    if (exists && !BfXmpIsWithinBounds(existing.data(), existing.size(), &declarations)) return kBfXmpTooComplex;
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
        if (exists) {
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
        text = bytes ? bytes : "";
    }
    return BfWriteSidecarText(text, sidecar, cancel);
}

int32_t BfWriteXmpIntoFile(const XpStringT<char>& imagePath, const bfXmpValues& values, const BfXmpCancel& cancel,
                           std::string* why, BfXmpNamespaceBudget& budget)
{
    std::string file;
    if (!XpFileExists(imagePath) || !ReadFile(imagePath, &file)) return kBfXmpCannotOpen;
    const bool jpeg = file.size() >= 2 && uint8_t(file[0]) == 0xFF && uint8_t(file[1]) == 0xD8;
    std::string rewritten;
    const int32_t put = jpeg ? PutIntoJpeg(file, values, &rewritten, why, budget)
                             : PutIntoTiff(&file, values, why, budget);
    if (put != 0) return put;
    if (jpeg) file.swap(rewritten);
    rewritten = std::string();

    XpReplacementFile replacement;
    int32_t status = replacement.Create(imagePath.GetBuffer());
    if (status == 0) status = replacement.Write(file.data(), file.size());
    if (status != 0) return status;
    if (cancel && cancel()) return kBfXmpCancelled;
    return replacement.Commit();
}
