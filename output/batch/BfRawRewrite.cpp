#include "output/batch/BfRawRewrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/data/XpDateTime.h"
#include "platform/files/XpFileUtil.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"

namespace {

std::atomic<IBfBrowserItems*> g_browser{nullptr};
std::atomic<BfRenameStep> g_renameStep{nullptr};

int PlainRename(const char* from, const char* to)
{
    return ::rename(from, to) == 0 ? 0 : errno;
}

bool IsRefusedFormat(int32_t format)
{
    switch (format) {
    case 0:
    case 0x1100:
    case 0x2100:
    case 0x3100:
    case 0x4000:
    case 0x5000:
        return true;
    default:
        return false;
    }
}

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f != nullptr)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens and loads a raw file through the engine; the image, or null with the code.
std::unique_ptr<vexo_quenor::IQnImage> OpenRaw(const char* path, const char* mode, int32_t* code)
{
    FilePtr file(std::fopen(path, mode));
    if (!file) {
        *code = kBfRewriteCheckFailed;
        return nullptr;
    }
    vexo_quenor::IQnImage* opened = nullptr;
    *code = vexo_quenor::QnOpenImage(&opened, file.get(), vexo_quenor::kQnKindRaw);
    std::unique_ptr<vexo_quenor::IQnImage> image(opened);
    if (*code == 0 && image == nullptr)
        *code = kBfRewriteCheckFailed;
    if (*code == 0)
        *code = image->Load(file.get());
    if (*code != 0)
        image.reset();
    return image;
}

void StampNow(vexo_quenor::QnUserParameter* version)
{
    const XpDateTime now = XpDateTime::GetCurrentTime();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
    now.GetDateTimeParts(&year, &month, &day, &hour, &minute, &second, &weekday);
    // The fields are clamped so the text always fits its 20 bytes.
    auto clamp = [](int v, int lo, int hi) { return static_cast<long>(v < lo ? lo : v > hi ? hi : v); };
    XpStringT<char> text;
    text.Format("%04ld:%02ld:%02ld %02ld:%02ld:%02ld", clamp(year, 0, 9999), clamp(month, 0, 99),
                clamp(day, 0, 99), clamp(hour, 0, 99), clamp(minute, 0, 99), clamp(second, 0, 99));
    std::snprintf(version->VersionDate, sizeof version->VersionDate, "%s", text.GetBuffer());
}

}  // namespace

void BfSetBrowserItems(IBfBrowserItems* items)
{
    g_browser.store(items);
}

IBfBrowserItems* BfGetBrowserItems()
{
    return g_browser.load();
}

void BfSetRewriteRenameStep(BfRenameStep step)
{
    g_renameStep.store(step);
}

void BfRecordFileState(int32_t* state, int32_t value, bool always)
{
    if (state == nullptr)
        return;
    if (always || *state == kBfFileStateNone)
        *state = value;
}

XpStringT<char> BfMakeRewriteTemporary(const XpStringT<char>& destination)
{
    for (int n = 0; n < 1000; ++n) {
        XpStringT<char> suffix;
        suffix.Format("tmp_%d%s", n, ".KPXtmp");
        XpStringT<char> candidate = destination + suffix;
        if (candidate == destination)
            continue;
        const int fd = ::open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            break;
    }
    return XpStringT<char>();
}

int32_t BfRewriteRawFile(const BfRawRewriteRequest& request)
{
    const XpStringT<char>& path = request.source;
    int32_t* state = request.fileState;

    bool haveItem = false;
    bool unreadable = false;
    bool openInEditor = false;
    if (IBfBrowserItems* browser = BfGetBrowserItems())
        haveItem = browser->FindItem(path, &unreadable, &openInEditor);

    if (haveItem && unreadable) {
        BfRecordFileState(state, kBfFileStateUnsupported, false);
        if (state != nullptr && *state == kBfFileStateUnsupported && !XpIsReadableFile(path))
            *state = kBfFileStateNoAccess;
        return request.batch ? kBfRewriteRefused : kBfRewriteCheckFailed;
    }
    if (!request.batch && !XpCanWriteFile(path)) {
        BfRecordFileState(state, kBfFileStateReadOnly, false);
        return kBfRewriteCheckFailed;
    }

    FilePtr file(std::fopen(path, request.batch ? "r" : "rb"));
    if (!file) {
        const bool exists = XpFileExists(path);
        BfRecordFileState(state, exists ? kBfFileStateNoAccess : kBfFileStateMissing, false);
        return kBfRewriteCheckFailed;
    }

    vexo_quenor::IQnImage* opened = nullptr;
    int32_t code = vexo_quenor::QnOpenImage(&opened, file.get(), vexo_quenor::kQnKindRaw);
    std::unique_ptr<vexo_quenor::IQnImage> image(opened);
    int32_t result = 0;
    bool stop = false;
    if (!request.batch && haveItem && openInEditor) {
        BfRecordFileState(state, kBfFileStateOpenInEditor, true);
        result = kBfRewriteCheckFailed;
        stop = true;
    }
    if (code != 0) {
        BfRecordFileState(state, kBfFileStateUnsupported, false);
        result = code;
        stop = true;
    } else if (image == nullptr) {
        // An open that reports success without an image is a file we cannot use.
        BfRecordFileState(state, kBfFileStateUnsupported, false);
        result = kBfRewriteCheckFailed;
        stop = true;
    }
    if (image != nullptr && IsRefusedFormat(image->GetFormatCode())) {
        BfRecordFileState(state, kBfFileStateUnsupported, true);
        result = kBfRewriteRefused;
        stop = true;
    }
    if (stop)
        return result;

    code = image->Load(file.get());
    file.reset();
    if (code != 0)
        return code;

    if (request.newVersion != nullptr) {
        vexo_quenor::QnUserParameter version(*request.newVersion);
        StampNow(&version);
        code = image->AddVersion(&version);
        if (code != 0)
            return code;
        image->SetCurrentVersion(image->GetVersionCount() - 1);
    }
    if (!request.batch && request.onLoaded)
        request.onLoaded();
    const int32_t expectedVersions = image->GetVersionCount();
    const int32_t expectedCurrent = image->GetCurrentVersion();

    if (request.cancel != nullptr && request.cancel->load())
        return kBfRewriteCancelled;

    // The temporary file lies beside the destination, so that putting it in
    // place is one rename on one file system.
    const XpStringT<char> temporary = BfMakeRewriteTemporary(request.destination);
    if (temporary.IsEmpty())
        return kBfRewriteCheckFailed;
    result = vexo_quenor::QnSaveKPX(temporary, path, "Tavrin Ver. 5.1", image.get(),
                                    request.callback);
    image.reset();

    if (result == 0 && !request.batch) {
        // The file is replaced only by one that opens with the versions it
        // was written with.
        int32_t check = 0;
        std::unique_ptr<vexo_quenor::IQnImage> written = OpenRaw(temporary, "rb", &check);
        if (written == nullptr || written->GetVersionCount() != expectedVersions ||
            written->GetCurrentVersion() != expectedCurrent)
            result = kBfRewriteCheckFailed;
    }
    if (result == 0) {
        BfRenameStep step = g_renameStep.load();
        result = (step != nullptr ? step : &PlainRename)(temporary, request.destination);
    }
    // Whatever happened, no temporary file stays behind (after a successful
    // rename this finds nothing).
    ::unlink(temporary);
    return result;
}
