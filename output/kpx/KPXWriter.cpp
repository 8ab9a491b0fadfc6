#include "output/kpx/KPXWriter.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "output/kpx/KPXContainerBuilder.h"
#include "output/kpx/KPXPatchCopy.h"
#include "output/kpx/KPXSettingsBlock.h"
#include "output/kpx/KWJpeg.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpReplacementFile.h"
#include "platform/files/XpTempFolder.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnOpenKPX.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/KPXParser.h"
#include "quenor/container/KPX10toQM2Converter.h"
#include "quenor/container/QnImage.h"
#include "platform/files/XpRegularFile.h"

namespace KPXWriter {

using namespace vexo_quenor;

namespace {

constexpr int32_t kFirstVersionFormat = 0x3100;

// The writer's temporary files: "<folder>/%08u.KPXtmp" for the first counter from 1 whose
// name is free.
void NameTemporary(XpReplacementFile& file) {
    file.SetNaming(
        [](uint32_t attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "%08u.KPXtmp", attempt + 1);
            return std::string(name);
        },
        99999999u);
}

uint32_t Get(const uint8_t* p, bool big, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{p[big ? bytes - 1 - i : i]} << (8 * i);
    return v;
}

bool ReadAt(FILE* file, uint64_t offset, void* into, size_t size) {
    return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(into, 1, size, file) == size;
}

// The JPEG that an IFD's 0x0201/0x0202 pair frames decodes inside the file; `next` gets the
// IFD's link to the one after it.
bool IfdPictureDecodes(FILE* file, uint64_t fileSize, bool big, uint32_t at, uint32_t* next) {
    uint8_t count[2];
    if (at < 8 || at + uint64_t{2} > fileSize || !ReadAt(file, at, count, 2)) return false;
    const uint32_t n = Get(count, big, 2);
    if (at + 2 + uint64_t{n} * 12 + 4 > fileSize) return false;
    std::vector<uint8_t> entries(size_t{n} * 12 + 4);
    if (!ReadAt(file, at + uint64_t{2}, entries.data(), entries.size())) return false;
    uint64_t offset = 0, length = 0;
    bool haveOffset = false, haveLength = false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = &entries[size_t{i} * 12];
        const uint32_t tag = Get(e, big, 2), type = Get(e + 2, big, 2), values = Get(e + 4, big, 4);
        if ((tag != 0x0201 && tag != 0x0202) || values != 1 || (type != 3 && type != 4)) continue;
        const uint32_t value = type == 3 ? Get(e + 8, big, 2) : Get(e + 8, big, 4);
        if (tag == 0x0201) {
            offset = value;
            haveOffset = true;
        } else {
            length = value;
            haveLength = true;
        }
    }
    if (next != nullptr) *next = Get(&entries[size_t{n} * 12], big, 4);
    if (!haveOffset || !haveLength || length == 0 || offset + length > fileSize) return false;
    std::vector<uint8_t> jpeg(static_cast<size_t>(length));
    if (!ReadAt(file, offset, jpeg.data(), jpeg.size())) return false;
    return KWJpegDecodes(jpeg.data(), jpeg.size(), nullptr, nullptr);
}

// The preview (IFD0) and the thumbnail (IFD1) of the file decode inside their slots.
bool WrittenPicturesDecode(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(file);
    if (end < 8) return false;
    uint8_t header[8];
    if (!ReadAt(file, 0, header, sizeof header)) return false;
    if (!(header[0] == header[1] && (header[0] == 'I' || header[0] == 'M'))) return false;
    const bool big = header[0] == 'M';
    uint32_t ifd1 = 0;
    return IfdPictureDecodes(file, static_cast<uint64_t>(end), big, Get(header + 4, big, 4), &ifd1) &&
           IfdPictureDecodes(file, static_cast<uint64_t>(end), big, ifd1, nullptr);
}

}  // namespace

bool KWWrittenVersionsMatch(const std::string& path, IQnImage* image) {
    if (image == nullptr) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(XpOpenRegularFileStream(path.c_str(), "rb"), &std::fclose);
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
    return WrittenPicturesDecode(file.get());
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
    // The converted copy lies in the private temporary folder, where no one else looks.
    const XpStringT<char> folder = XpGetPrivateTempFolder();
    if (folder.IsEmpty()) return kQnErrFile;
    XpReplacementFile converted;
    if (converted.Create(std::string(folder.GetBuffer()) + "/converted.KPX", 0600) != kXpFileOK) return kQnErrFile;
    std::unique_ptr<IKPX10toQM2Converter> converter = QnMakeFirstVersionConverter();
    if (converter == nullptr) return kQnErrFile;
    FILE* in = XpOpenRegularFileStream(source, "rb");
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
    fileFailure_ = kXpFileOK;

    XpFile in;
    // A source that cannot be opened for reading gives 1, as an unreadable source does.
    if (in.OpenPath(XpStringT<char>(source), 1, true) != 0) return kQnErrMissingObject;
    // Beside the destination, with its permissions when it exists.
    XpReplacementFile temporary;
    NameTemporary(temporary);
    fileFailure_ = temporary.Create(destination);
    if (fileFailure_ != kXpFileOK) return kQnErrFile;
    const std::string temporaryPath = temporary.Path();
    XpFile* stream = nullptr;
    fileFailure_ = temporary.OpenStream(&stream);
    if (fileFailure_ != kXpFileOK) return kQnErrFile;
    XpFile& out = *stream;
    // A step that gives up at a failed write of the file says only 7: the stream keeps why.
    struct NoteWhy {
        int32_t& why;
        const XpReplacementFile& file;
        ~NoteWhy() {
            if (why == kXpFileOK) why = file.StreamFailure();
        }
    } noteWhy{fileFailure_, temporary};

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
    // The destination is replaced only by a file that opens again with every version as it
    // was meant to be stored and whose preview and thumbnail decode; its bytes reach the disk before it takes the destination's
    // name, so a crash leaves either the old file or the whole new one.
    if (!KWWrittenVersionsMatch(temporaryPath, image)) return kQnErrFile;
    fileFailure_ = temporary.Commit();
    if (fileFailure_ != kXpFileOK) return kQnErrFile;
    step_ = 0;
    return kQnOk;
}

bool CKPXWriter::Progress(double fraction) {
    if (callback_ == nullptr) return true;
    if (step_ == 1) return callback_->Progress(rangeStart_ + (rangeEnd_ - rangeStart_) * fraction);
    return callback_->Progress(0.0);
}

}  // namespace KPXWriter
