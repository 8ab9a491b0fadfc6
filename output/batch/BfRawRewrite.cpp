#include "output/batch/BfRawRewrite.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "platform/data/XpDateTime.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpReplacementFile.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"

namespace {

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

void BfRecordFileState(int32_t* state, int32_t value, bool always)
{
    if (state == nullptr)
        return;
    if (always || *state == kBfFileStateNone)
        *state = value;
}

namespace {

// Why the file was not replaced, when the replacement refused it.
void RecordRefusal(int32_t* state, int32_t status)
{
    if (status == kXpFileErrProtected)
        BfRecordFileState(state, kBfFileStateReadOnly, false);
    else if (status == kXpFileErrChanged)
        BfRecordFileState(state, kBfFileStateChanged, false);
    else if (status == kXpFileErrNotFound)
        BfRecordFileState(state, kBfFileStateMissing, false);
}

}  // namespace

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
    if (!request.batch && (XpIsProtectedTarget(path) || !XpCanWriteFile(path))) {
        BfRecordFileState(state, kBfFileStateReadOnly, false);
        return kBfRewriteCheckFailed;
    }

    FilePtr file(XpOpenRegularFileStream(path, request.batch ? "r" : "rb"));
    if (!file) {
        const bool exists = XpFileExists(path);
        BfRecordFileState(state, exists ? kBfFileStateNoAccess : kBfFileStateMissing, false);
        return kBfRewriteCheckFailed;
    }

    // The file as it is read: written back over itself, it is replaced only while it is still so.
    XpFileAsRead read;
    read.exists = ::fstat(fileno(file.get()), &read.status) == 0;
    const bool overItself = read.exists && (path == request.destination || XpIsSameFile(path, request.destination));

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
    if (!stop && image->HasUnreadVersions() && XpIsSameFile(path, request.destination)) {
        // Writing it back would keep only the versions that could be read.
        BfRecordFileState(state, kBfFileStateVersionsUnread, true);
        result = kBfRewriteCheckFailed;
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

    if (request.cancel != nullptr && request.cancel->load())
        return kBfRewriteCancelled;

    // The temporary file lies beside the destination, so that putting it in
    // place is one rename on one file system; it goes away on every path
    // that does not commit it.
    XpReplacementFile replacement;
    const std::string destination(request.destination.GetBuffer());
    const XpFileAsRead* asRead = overItself ? &read : request.destinationAsRead;
    const int32_t created = asRead ? replacement.Create(destination, *asRead) : replacement.Create(destination);
    // A refusal of the file that was read is the run's to tell; one of another destination
    // (a batch's output) is told with that file.
    if (created != kXpFileOK) {
        if (overItself)
            RecordRefusal(state, created);
        return created;
    }
    const XpStringT<char> temporary(replacement.Path().c_str());
    // The writer puts a file of its own in the temporary's place, with the
    // temporary's (the replaced file's) permissions.
    int32_t fileFailure = kXpFileOK;
    result = vexo_quenor::QnSaveKPX(temporary, path, "Tavrin Ver. 5.1", image.get(),
                                    request.callback, &fileFailure);
    image.reset();
    if (result == vexo_quenor::kQnErrFile && fileFailure != kXpFileOK)
        result = fileFailure;
    if (result == 0) {
        result = replacement.Commit();
        if (overItself)
            RecordRefusal(state, result);
    }
    return result;
}
