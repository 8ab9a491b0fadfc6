#include "output/xmp/BfXmpWriter.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>

#include "output/xmp/BfExempi.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpReplacementFile.h"

namespace {

constexpr uint32_t kSerialOptions = XMP_SERIAL_OMITPACKETWRAPPER | XMP_SERIAL_USECOMPACTFORMAT;  // 0x50
constexpr uint32_t kTemporaryNames = 100;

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

// The temporary file keeps the target's extension, by which the toolkit
// picks its file handler.
void NameLikeTarget(XpReplacementFile* replacement, const XpStringT<char>& target)
{
    const std::string title = XpGetFileTitle(target).GetBuffer();
    const std::string extension = XpGetFileExtension(target).GetBuffer();
    replacement->SetNaming(
        [title, extension](uint32_t attempt) { return "." + title + ".xmp" + std::to_string(attempt) + extension; },
        kTemporaryNames);
}

int32_t CopyInto(const XpStringT<char>& source, const std::string& destination)
{
    const int from = open(source.GetBuffer(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return kBfXmpCannotOpen;
    const int to = open(destination.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (to < 0) {
        close(from);
        return kXpFileErrWrite;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = write(to, buffer + done, size_t(got - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                ok = false;
                break;
            }
            done += written;
        }
        if (!ok) break;
    }
    close(from);
    ok = close(to) == 0 && ok;
    return ok ? 0 : kXpFileErrWrite;
}

// The packet of the file at path (a copy of the image) updated in place by
// the toolkit's file handler.
int32_t UpdateWithToolkit(const std::string& path, const bfXmpValues& values)
{
    std::lock_guard<std::mutex> guard(BfExempiLock());
    if (!BfExempiReady()) return kBfXmpToolkitError;
    XmpFilePtr file = xmp_files_open_new(path.c_str(), XmpOpenFileOptions(XMP_OPEN_FORUPDATE | XMP_OPEN_USESMARTHANDLER));
    if (!file) file = xmp_files_open_new(path.c_str(), XmpOpenFileOptions(XMP_OPEN_FORUPDATE | XMP_OPEN_ONLYXMP));
    if (!file) return kBfXmpCannotOpen;
    XmpHandle xmp(xmp_files_get_new_xmp(file));
    if (!xmp) xmp.reset(xmp_new_empty());
    int32_t status = 0;
    if (!xmp || !SetValues(xmp.get(), values)) {
        status = kBfXmpToolkitError;
    } else if (!xmp_files_can_put_xmp(file, xmp.get())) {
        status = kBfXmpDoesNotFit;
    } else if (!xmp_files_put_xmp(file, xmp.get())) {
        status = kBfXmpToolkitError;
    }
    if (!xmp_files_close(file, XMP_CLOSE_NOOPTION) && status == 0) status = kBfXmpToolkitError;
    xmp_files_free(file);
    return status;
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
    if (status != 0) return status;
    const int fd = open(replacement.Path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kXpFileErrWrite;
    const char* data = text.GetBuffer();
    size_t left = size_t(text.Length());
    bool ok = true;
    while (left > 0 && ok) {
        const ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        ok = written > 0;
        if (ok) {
            data += written;
            left -= size_t(written);
        }
    }
    ok = close(fd) == 0 && ok;
    if (!ok) return kXpFileErrWrite;
    if (cancel && cancel()) return kBfXmpCancelled;
    return replacement.Commit();
}

int32_t BfWriteXmpSidecar(const XpStringT<char>& rawPath, const bfXmpValues& values, const BfXmpCancel& cancel)
{
    const XpStringT<char> sidecar = BfXmpSidecarPath(rawPath);
    std::string existing;
    const bool exists = XpFileExists(sidecar);
    if (exists) {
        std::ifstream in(sidecar.GetBuffer(), std::ios::binary);
        if (!in) return kBfXmpCannotOpen;
        std::string line;
        while (std::getline(in, line)) existing += line + "\n";
        if (in.bad()) return kBfXmpCannotOpen;
    }
    XpStringT<char> text;
    {
        std::lock_guard<std::mutex> guard(BfExempiLock());
        if (!BfExempiReady()) return kBfXmpToolkitError;
        XmpHandle xmp(xmp_new_empty());
        if (!xmp) return kBfXmpToolkitError;
        // A sidecar the toolkit cannot read is left as it is.
        if (exists && !xmp_parse(xmp.get(), existing.data(), existing.size())) return kBfXmpToolkitError;
        if (!SetValues(xmp.get(), values)) return kBfXmpToolkitError;
        XmpText serialized(xmp_string_new());
        if (!serialized || !xmp_serialize(xmp.get(), serialized.get(), kSerialOptions, 0)) return kBfXmpToolkitError;
        const char* bytes = xmp_string_cstr(serialized.get());
        text = bytes ? bytes : "";
    }
    return BfWriteSidecarText(text, sidecar, cancel);
}

int32_t BfWriteXmpIntoFile(const XpStringT<char>& imagePath, const bfXmpValues& values, const BfXmpCancel& cancel)
{
    if (!XpFileExists(imagePath)) return kBfXmpCannotOpen;
    XpReplacementFile replacement;
    NameLikeTarget(&replacement, imagePath);
    int32_t status = replacement.Create(imagePath.GetBuffer());
    if (status != 0) return status;
    status = CopyInto(imagePath, replacement.Path());
    if (status != 0) return status;
    status = UpdateWithToolkit(replacement.Path(), values);
    if (status != 0) return status;
    if (cancel && cancel()) return kBfXmpCancelled;
    return replacement.Commit();
}
