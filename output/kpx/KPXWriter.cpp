#include "output/kpx/KPXWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "output/kpx/KPXContainerBuilder.h"
#include "output/kpx/KPXPatchCopy.h"
#include "output/kpx/KPXSettingsBlock.h"
#include "output/kpx/KWJpeg.h"
#include "platform/files/XpFile.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnOpenKPX.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/KPXParser.h"
#include "quenor/container/KPX10toQM2Converter.h"
#include "quenor/container/QnImage.h"

namespace KPXWriter {

using namespace vexo_quenor;

namespace {

constexpr int32_t kFirstVersionFormat = 0x3100;

bool SyncToDisk(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Deletes the temporary file on every way out unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& Path() const { return path_; }
    void Keep() { path_.clear(); }

private:
    std::string path_;
};

}  // namespace

bool KWWrittenVersionsMatch(const std::string& path, IQnImage* image) {
    if (image == nullptr) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (file == nullptr) return false;
    IQnImage* opened = nullptr;
    const error code = QnOpenKPX(&opened, file.get());
    const std::unique_ptr<IQnImage> written(opened);
    if (code != kQnOk || written == nullptr || written->HasUnreadVersions()) return false;
    const int32_t count = image->GetVersionCount();
    if (written->GetVersionCount() != count) return false;
    // The reader takes an index outside the list as the first version.
    int32_t current = image->GetCurrentVersion();
    if (current < 0 || current >= count) current = 0;
    if (written->GetCurrentVersion() != current) return false;
    for (int32_t i = 0; i < count; ++i) {
        const QnUserParameter* meant = image->GetVersion(i);
        const QnUserParameter* stored = written->GetVersion(i);
        if (meant == nullptr || stored == nullptr) return false;
        const std::vector<uint8_t> form = StoredVersionForm(*meant);
        if (form.empty() || form != StoredVersionForm(*stored)) return false;
    }
    return true;
}

std::string KWMakeTemporaryBeside(const std::string& destination) {
    const size_t slash = destination.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string folder = destination.substr(0, slash);
    char name[32];
    for (uint32_t counter = 1; counter <= 99999999u; ++counter) {
        std::snprintf(name, sizeof name, "/%08u.KPXtmp", counter);
        const std::string candidate = folder + name;
        // An exclusive create: a name someone else holds, or takes between our look and our
        // open, is never written over.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

CKPXWriter::CKPXWriter(IKWVersionRenderer& renderer) : renderer_(renderer) {}

CKPXWriter::~CKPXWriter() {
    renderer_.SetProgressCallback(nullptr);
}

error CKPXWriter::Save(const char* destination, const char* source, const char* software,
                       IQnImage* image, IQnSaveCallback* callback) {
    if (image == nullptr || destination == nullptr || source == nullptr) return kQnErrMissingObject;
    if (image->GetFormatCode() != kFirstVersionFormat) {
        return WriteFile(destination, source, image, software, callback);
    }
    // A first-version source is converted into the newer layout first and written from there.
    std::string pattern = "/tmp/tavrin-kpx10-XXXXXX";
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
        pattern = std::string(tmp) + "/tavrin-kpx10-XXXXXX";
    }
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return kQnErrFile;
    ::close(fd);
    TemporaryFile converted(pattern);
    std::unique_ptr<IKPX10toQM2Converter> converter = QnMakeFirstVersionConverter();
    if (converter == nullptr) return kQnErrFile;
    FILE* in = std::fopen(source, "rb");
    if (in == nullptr) return kQnErrFile;
    const error code = converter->Convert(in, converted.Path().c_str());
    std::fclose(in);
    if (code != kQnOk) return code;
    return WriteFile(destination, converted.Path().c_str(), image, software, callback);
}

error CKPXWriter::WriteFile(const char* destination, const char* source, IQnImage* image,
                            const char* software, IQnSaveCallback* callback) {
    if (destination == nullptr || source == nullptr || image == nullptr) return kQnErrMissingObject;
    const int32_t count = image->GetVersionCount();
    // More versions than the reader takes back would be written and then lost.
    if (count <= 0 || static_cast<uint32_t>(count) > KPXParser::kMaxStoredVersions) return kQnErrMissingObject;
    callback_ = callback;

    XpFile in;
    // A source that cannot be opened for reading gives 1, as an unreadable source does.
    if (in.OpenPath(XpStringT<char>(source), 1, true) != 0) return kQnErrMissingObject;
    const std::string temporaryPath = KWMakeTemporaryBeside(destination);
    if (temporaryPath.empty()) return kQnErrFile;
    TemporaryFile temporary(temporaryPath);
    XpFile out;
    if (out.OpenPath(XpStringT<char>(temporaryPath.c_str()), 2, true) != 0) return kQnErrFile;

    // Every version develops into its picture before anything is written, so a failed or
    // cancelled develop leaves no output.
    step_ = 1;
    renderer_.SetProgressCallback(this);
    std::vector<std::unique_ptr<KWPixmap>> pictures;
    std::vector<const KWPixmap*> views;
    for (int32_t i = 0; i < count; ++i) {
        rangeStart_ = kDevelopEnd * i / count;
        rangeEnd_ = kDevelopEnd * (i + 1) / count;
        pictures.push_back(KWMakeVersionPicture(renderer_, image, i));
        if (pictures.back() == nullptr) {
            renderer_.SetProgressCallback(nullptr);
            return kQnErrCancelled;
        }
        views.push_back(pictures.back().get());
    }
    renderer_.SetProgressCallback(nullptr);

    step_ = 2;
    uint32_t previewOffset = 0, previewSize = 0, thumbnailOffset = 0, thumbnailSize = 0;
    if (KPXIsPatchFormat(image->GetFormatCode())) {
        // A layout this writer does not rebuild: the source is copied up to its old settings
        // block and only the orientation, the settings block and the pictures change.
        KPXPatchSource patch;
        if (KPXPatchCopy(in, out, image->GetOrientation(), &patch) != 0) return kQnErrFile;
        const int32_t code = WriteSettingsBlock(out, image, views);
        if (code != 0) return code;
        previewOffset = patch.previewOffset;
        previewSize = patch.previewSize;
        thumbnailOffset = patch.thumbnailOffset;
        thumbnailSize = patch.thumbnailSize;
    } else {
        KPXContainerBuilder builder;
        if (!builder.ReadSource(in) || !builder.Build(image, software != nullptr ? software : "")) {
            return kQnErrMissingObject;
        }
        int32_t code = builder.WriteContainer(out, in);
        if (code == 0) code = WriteSettingsBlock(out, image, views);
        if (code != 0) return code;
        builder.GetSlots(&previewOffset, &previewSize, &thumbnailOffset, &thumbnailSize);
    }
    step_ = 3;
    int32_t current = image->GetCurrentVersion();
    if (current < 0 || current >= count) current = 0;
    const int32_t code = KWWritePreviews(views[static_cast<size_t>(current)], out, previewOffset, previewSize,
                           thumbnailOffset, thumbnailSize, callback_);
    if (code != 0) return code;
    step_ = 4;
    if (out.Flush() != 0) return kQnErrFile;
    if (out.Close() != 0) return kQnErrFile;
    in.Close();
    // The new file's bytes reach the disk before it takes the original's name, so a crash
    // leaves either the old file or the whole new one.
    if (!SyncToDisk(temporaryPath)) return kQnErrFile;
    // The destination is replaced only by a file that opens again with every version as it
    // was meant to be stored.
    if (!KWWrittenVersionsMatch(temporaryPath, image)) return kQnErrFile;

    if (std::rename(temporaryPath.c_str(), destination) != 0) return kQnErrFile;
    temporary.Keep();
    step_ = 0;
    return kQnOk;
}

bool CKPXWriter::Progress(double fraction) {
    if (callback_ == nullptr) return true;
    if (step_ == 1) return callback_->Progress(rangeStart_ + (rangeEnd_ - rangeStart_) * fraction);
    return callback_->Progress(0.0);
}

}  // namespace KPXWriter
