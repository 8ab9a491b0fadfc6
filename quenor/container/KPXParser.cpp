/*
 * Reads a KPX file's IFDs and fills a QnKPX image with its format, geometry and calibration
 * records. Parse opens the first IFD, swaps in a converted copy when the software text marks a
 * first-version source, then follows the links to the other IFDs and loads the private block.
 * While the records are read, the TIFF reader looks through that block instead of the file, and
 * subIfd_ points into it. Image fields are set as they are read, so a failed parse can leave the
 * image partly filled, and later steps depend on the model id, format code and default style set
 * earlier.
 */
#include "quenor/container/KPXParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnSaveServices.h"
#include "quenor/container/KPX10toQM2Converter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/colour/QnPropertyRead.h"
#include "quenor/container/QnKPX.h"
#include "quenor/container/QnPrivateBlock.h"
#include "quenor/stages/QnIsoNoise.h"

namespace vexo_quenor {

using TIFFTagParser::ITIFFIFD;

namespace {

// Tags of IFD0, the raw IFD, the Exif IFD and the maker note.
enum : uint16_t {
    kTagImageWidth = 0x0100,
    kTagImageLength = 0x0101,
    kTagCompression = 0x0103,
    kTagModel = 0x0110,
    kTagStripOffsets = 0x0111,
    kTagOrientation = 0x0112,
    kTagStripByteCounts = 0x0117,
    kTagSoftware = 0x0131,
    kTagSubIFDs = 0x014A,
    kTagCFARepeatPatternDim = 0x828D,
    kTagCFAPattern = 0x828E,
    kTagExifIFD = 0x8769,
    kTagIso = 0x8827,
    kTagFlash = 0x9209,
    kTagMakerNote = 0x927C,
    kTagPrivateIFD = 0xC634,
    kTagRawType = 0x7000,
    kTagRawByteOrder = 0x7001,
    kTagCurveThresholds = 0x7010,
    kTagCurveOffsets = 0x7011,
    kTagMakerWhiteBalance = 0x0115,
    kTagMakerNoiseMode = 0x2009,
    kTagMakerFileFormat = 0xB000,
    kTagMakerModelId = 0xB001,
    kTagMakerStyleName = 0xB020,
    kTagMakerPreviewSize = 0xB02C,
    kTagActiveArea = 0x74C3,
    kTagColourEffect = 0x74C4,
    kTagStyleBlocks = 0x74C0,
    kTagStyleName = 0x7770,
    kTagColourSpace = 0x7771,
    kTagSettingsOffset = 0x7241,
};

constexpr uint16_t kCompressionPrivate = 0x7FFF;

// The text of a byte-valued tag, cut at its first zero byte; empty (and false) when absent.
bool ReadText(const ITIFFIFD* ifd, uint16_t tag, std::string* out) {
    out->clear();
    std::vector<uint8_t> data;
    if (ifd == nullptr || !ifd->GetData(tag, data)) return false;
    size_t n = 0;
    while (n < data.size() && data[n] != 0) ++n;
    out->assign(reinterpret_cast<const char*>(data.data()), n);
    return true;
}

bool StartsWith(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && std::memcmp(text.data(), prefix, n) == 0;
}

// Creates the folder when missing and checks that it is ours: a folder, not a link, owned by
// the effective user; group and other access is removed.
bool EnsurePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // O_NOFOLLOW makes the open fail on a link, and fstat and fchmod then work on the descriptor,
    // so owner and mode belong to the very folder that was opened even if the path changes
    // meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    // Mode 0755 gives 0755 & 077 = 055, so the folder is set to 0700; one that cannot be narrowed
    // is refused.
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

std::string WithSlash(const char* base) {
    std::string s(base);
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

}  // namespace

// Tries tavrin under XDG_RUNTIME_DIR first, then a folder under TMPDIR or /tmp whose name ends in
// the effective user id, for example /tmp/tavrin-1000, which keeps the users of a shared folder
// apart. Variables that do not hold an absolute path are ignored. An empty result means that no
// candidate passed EnsurePrivateFolder.
std::string QnPrivateTempFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        const std::string path = WithSlash(runtime) + "tavrin";
        if (EnsurePrivateFolder(path)) return path;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = WithSlash(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "tavrin-" +
                             std::to_string(static_cast<unsigned long>(geteuid()));
    if (EnsurePrivateFolder(path)) return path;
    return std::string();
}

// tiff_ reads through file_, so putting another stream into file_ after a conversion redirects it
// without another SetAccessor.
KPXParser::KPXParser(FILE* stream) : file_(stream) { tiff_.SetAccessor(&file_); }

KPXParser::~KPXParser() = default;

// Maps the version bytes to a format code: 3, 3, 2 gives kQnFormatKPX330 + 2; 3, 3, 4 gives
// kQnFormatKPX33Later; 3, 4 with any third byte gives kQnFormatKPXLater. A first byte other than
// 1, 2 or 3 gives 0. The addition needs the four codes from kQnFormatKPX330 on to be consecutive.
int32_t KPXParser::FormatCodeFromBytes(uint8_t b0, uint8_t b1, uint8_t b2) {
    if (b0 == 1 || b0 == 2) return kQnFormatKPXEarly;
    if (b0 != 3) return 0;
    switch (b1) {
        case 0: return kQnFormatKPX30;
        case 1: return kQnFormatKPX31;
        case 2: return kQnFormatKPX32;
        case 3: return b2 <= 3 ? kQnFormatKPX330 + b2 : kQnFormatKPX33Later;
        default: return kQnFormatKPXLater;
    }
}

int32_t KPXParser::ModelGroupOf(int32_t modelId) {
    if (modelId == 2 || modelId == 256) return 1;
    if ((modelId >= 257 && modelId <= 266) || modelId == 269 || modelId == 270 ||
        modelId == 273 || modelId == 274 || modelId == 275 || modelId == 277) {
        return 4;
    }
    return 0;
}

bool KPXParser::OpenFirstIFD() {
    if (ifd0_ == nullptr) ifd0_ = tiff_.GetFirstIFD();
    return ifd0_ != nullptr;
}

bool KPXParser::IsFirstVersionFile() {
    std::string software;
    return ReadText(ifd0_.get(), kTagSoftware, &software) && StartsWith(software, "TK-100 v");
}

// Converts the source into a temporary file and makes this parser read that file from then on,
// starting again at its first IFD. On success the image owns the converted stream.
error KPXParser::ConvertFirstVersionFile(QnKPX* image) {
    const std::string folder = QnPrivateTempFolder();
    if (folder.empty()) return kQnErrFormat;
    // The converted copy never has a name, so that a run ended at any moment leaves nothing
    // behind: an unnamed file, else one unlinked the moment it is made. The converter writes it
    // through the descriptor's own path.
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string path = folder + "/kpx-XXXXXX";
        std::vector<char> name(path.begin(), path.end());
        name.push_back('\0');
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return kQnErrFormat;
        unlink(name.data());
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    error result;
    {
        std::unique_ptr<IKPX10toQM2Converter> converter = QnMakeFirstVersionConverter();
        result = converter == nullptr ? kQnErrFormat : converter->Convert(file_.GetFile(), path.c_str());
    }
    // fdopen takes over fd, so closing the stream closes it too; the descriptor is closed by hand
    // just when no stream was made.
    FILE* converted = result == kQnOk && lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
    if (converted == nullptr) {
        close(fd);
        return kQnErrFormat;
    }
    // The image closes the stream, and with it the file, once it has read the samples or when
    // it is destroyed.
    image->ReleaseConverted();
    image->convertedStream_ = converted;
    file_.SetFile(converted);
    // The old IFD0 was read from the source stream; without the reset OpenFirstIFD would keep it
    // and not read the converted file's own.
    ifd0_.reset();
    return OpenFirstIFD() ? kQnOk : kQnErrFormat;
}

// Needs ifd0_ open. Ends with either all four IFDs held or none of them, so a failure leaves no
// partial set behind.
bool KPXParser::OpenIFDs() {
    ReleaseIFDs();
    // Every link must be present and point past the header: a missing link is a broken file,
    // not an IFD at the start of the file.
    const uint32_t rawOffset = ifd0_->HasTag(kTagSubIFDs) ? ifd0_->GetLong(kTagSubIFDs, 0) : 0;
    const uint32_t exifOffset = ifd0_->HasTag(kTagExifIFD) ? ifd0_->GetLong(kTagExifIFD, 0) : 0;
    // The entry need not be a LONG: the converter writes it as four BYTEs, so the value field is
    // asked for as an offset.
    const uint32_t privateOffset = ifd0_->GetValueOffset(kTagPrivateIFD);
    if (rawOffset == 0 || exifOffset == 0 || privateOffset == 0) return false;
    rawIfd_ = tiff_.GetIFD(rawOffset, 0);
    exifIfd_ = tiff_.GetIFD(exifOffset, 0);
    if (rawIfd_ == nullptr || exifIfd_ == nullptr) {
        ReleaseIFDs();
        return false;
    }
    const uint32_t makerOffset = exifIfd_->GetValueOffset(kTagMakerNote);
    if (makerOffset == 0) {
        ReleaseIFDs();
        return false;
    }
    makerNoteIfd_ = tiff_.GetIFD(makerOffset, 0);
    privateIfd_ = tiff_.GetIFD(privateOffset, 0);
    if (makerNoteIfd_ == nullptr || privateIfd_ == nullptr) {
        ReleaseIFDs();
        return false;
    }
    return true;
}

void KPXParser::ReleaseIFDs() {
    rawIfd_.reset();
    exifIfd_.reset();
    makerNoteIfd_.reset();
    privateIfd_.reset();
}

int32_t KPXParser::GetFormatCode() {
    if (makerNoteIfd_ == nullptr || !makerNoteIfd_->HasTag(kTagMakerFileFormat)) return 0;
    return FormatCodeFromBytes(makerNoteIfd_->GetByte(kTagMakerFileFormat, 0),
                               makerNoteIfd_->GetByte(kTagMakerFileFormat, 1),
                               makerNoteIfd_->GetByte(kTagMakerFileFormat, 2));
}

// Tag 0x7000 is consulted just for files of the 0x3000 family with the private compression; the
// rest are taken as 16-bit samples without a look at it.
int32_t KPXParser::ReadRawType(int32_t formatCode) {
    if ((formatCode & kQnFormatFamilyMask) != 0x3000) return kQnRawType16Bit;
    if (rawIfd_->GetShort(kTagCompression, 0) != kCompressionPrivate) return kQnRawType16Bit;
    return static_cast<int32_t>(rawIfd_->GetLong(kTagRawType, 0));
}

void KPXParser::ReadOrientation(QnKPX* image) {
    image->SetOrientation(QnOrientationFromExif(ifd0_->GetShort(kTagOrientation, 0)));
}

// A missing name gives kQnStyleUnknown here, while ReadStyleBlock takes a block without a name as
// style 0.
void KPXParser::ReadDefaultStyle(QnKPX* image) {
    std::string name;
    image->defaultStyle_ = ReadText(makerNoteIfd_.get(), kTagMakerStyleName, &name)
                               ? QnStyleIndexFromName(name.c_str())
                               : kQnStyleUnknown;
}

// Four models have fixed areas, given as left, top, right and bottom; the others read tag 0x74C3
// from the private block, so subIfd_ must be set. Model 256 on a converted 3888 x 2608 plane
// passes the test below, as 3880 <= 3888 and 2600 <= 2608.
bool KPXParser::ReadActiveArea(QnKPX* image) {
    int32_t a[4];
    switch (image->modelId_) {
        case 0: a[0] = 16; a[1] = 6; a[2] = 3280; a[3] = 2454; break;
        case 1: a[0] = 64; a[1] = 6; a[2] = 3136; a[3] = 2310; break;
        case 2: a[0] = 16; a[1] = 8; a[2] = 3904; a[3] = 2600; break;
        case 256: a[0] = 8; a[1] = 8; a[2] = 3880; a[3] = 2600; break;
        default:
            for (uint32_t i = 0; i < 4; ++i)
                a[i] = static_cast<uint16_t>(subIfd_->GetInteger(kTagActiveArea, i));
            break;
    }
    // The picture must lie inside the raw plane on every side and hold at least one pixel.
    if (a[0] < 0 || a[1] < 0 || a[0] >= a[2] || a[1] >= a[3] || a[2] > image->width_ ||
        a[3] > image->height_) {
        return false;
    }
    image->activeArea_ = QnRectT<int>(a[0], a[1], a[2], a[3]);
    return true;
}

const char* KPXParser::ModelText() {
    if (!modelRead_) {
        ReadText(ifd0_.get(), kTagModel, &model_);
        modelRead_ = true;
    }
    return model_.c_str();
}

// special_ below 0 means not decided yet. The first call settles the answer and later ones do not
// look at modelId again, so one parser must serve one model.
bool KPXParser::IsSpecialModel(int32_t modelId) {
    if (special_ < 0) {
        const std::string model = ModelText();
        special_ = (StartsWith(model, "TM-51") || StartsWith(model, "TK-165") ||
                    StartsWith(model, "TK-177") || modelId == 297)
                       ? 1
                       : 0;
    }
    return special_ == 1;
}

void KPXParser::ApplySunsetLevels(Property* record) { QnApplySunsetLevels(makerNoteIfd_.get(), record); }

// Builds the record of one style from the calibration tags shared by the styles and then from the
// style's own block. Null means out of memory, a zero offset, a block that cannot be opened or an
// unknown style name; ParseRecords then fails the parse. The caller takes ownership of the record.
Property* KPXParser::ReadStyleBlock(QnKPX* image, uint32_t index) {
    std::unique_ptr<Property> record(new (std::nothrow) Property());
    if (record == nullptr) return nullptr;
    const uint32_t offset = static_cast<uint32_t>(subIfd_->GetInteger(kTagStyleBlocks, index));
    if (offset == 0) return nullptr;
    std::unique_ptr<ITIFFIFD> block = tiff_.GetIFD(offset, 0);
    if (block == nullptr) return nullptr;
    std::string name;
    const color_mode style =
        ReadText(block.get(), kTagStyleName, &name) ? QnStyleIndexFromName(name.c_str()) : 0;
    if (style == kQnStyleUnknown) return nullptr;

    const int32_t format = image->formatCode_;
    const int32_t model = image->modelId_;
    record->styleId = style;
    record->modelId = model;
    record->colorClass = image->modelGroup_;
    record->colorSpace = block->GetInteger(kTagColourSpace, 0);
    record->isDefaultStyle = 0;
    record->effectiveLook = style;
    QnReadCalibration(subIfd_, format, model, record.get(), cameraTable_.get());
    QnReadStyleBlockTags(block.get(), format, record.get());
    // A file saved from a first-version source keeps that source's chroma pull (the first-version
    // read below takes it from the same tags).
    if (image->fileFormatCode_ != kQnFormatKPXEarly)
        QnReadLegacyChromaPull(record.get(), block.get());
    if (format == kQnFormatKPX30) record->SetFormat3200Tone();
    ApplySunsetLevels(record.get());
    for (int i = 0; i < 4; ++i) record->cfaPattern[i] = cfa_[i];
    // Model 2 marks just the as-shot style as default, while model 256 marks every style. Other
    // models keep the 0 set above.
    if (model == 2) {
        record->isDefaultStyle = style == image->defaultStyle_ ? 1 : 0;
        if (image->fileFormatCode_ == kQnFormatKPXEarly)
            QnReadFirstVersionCalibration(record.get(), image->defaultStyle_, subIfd_, block.get());
    } else if (model == 256) {
        record->isDefaultStyle = 1;
        const int32_t effect = subIfd_->GetInteger(kTagColourEffect, 0);
        // The effect overrides the look of every style block: 3 becomes look 17, 4 becomes look
        // 16, and other values fall back to the as-shot style.
        record->effectiveLook = effect == 3 ? 17 : effect == 4 ? 16 : image->defaultStyle_;
        if (image->fileFormatCode_ == kQnFormatKPXEarly)
            QnReadFirstVersionCalibration(record.get(), image->defaultStyle_, subIfd_, block.get());
    }
    return record.release();
}

// Opens the first IFD, converts when needed and hands over to ParseSteps. IsFirstVersionFile reads
// ifd0_, so that IFD has to be open before it is asked. A bad_alloc from the steps ends here as
// kQnErrNoMemory.
error KPXParser::Parse(QnKPX* image) {
    if (image == nullptr) return kQnErrBadArgument;
    try {
        cameraTable_ = QnShareCameraDataTable();
        if (!OpenFirstIFD()) return kQnErrFormat;
        bool converted = false;
        if (IsFirstVersionFile()) {
            const error e = ConvertFirstVersionFile(image);
            if (e != kQnOk) return e == kQnErrNoMemory ? e : kQnErrFormat;
            converted = true;
        }
        return ParseSteps(image, converted);
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
}

// Fills in identity, geometry, raw layout and colour pattern from the open IFDs, then points tiff_
// at the private block for ParseRecords. The format and model fields come first because branches
// further down depend on them.
error KPXParser::ParseSteps(QnKPX* image, bool converted) {
    if (!OpenIFDs()) {
        ifd0_.reset();
        return kQnErrFormat;
    }
    const int32_t fileFormat = GetFormatCode();
    image->fileFormatCode_ = fileFormat;
    // fileFormatCode_ keeps what the maker note says, formatCode_ what the source was: the
    // converter writes the bytes 2, 0, 0, so a converted file has kQnFormatKPXEarly in the first
    // and kQnFormatKPXFirstVersion in the second.
    image->formatCode_ = converted ? kQnFormatKPXFirstVersion : fileFormat;
    const int32_t format = image->formatCode_;

    image->modelId_ = static_cast<int32_t>(makerNoteIfd_->GetLong(kTagMakerModelId, 0));
    image->modelGroup_ = ModelGroupOf(image->modelId_);

    // Raw geometry: a plane of at least one pixel whose sides fit 16 bits.
    const uint32_t width = rawIfd_->GetLong(kTagImageWidth, 0);
    const uint32_t height = rawIfd_->GetLong(kTagImageLength, 0);
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return kQnErrFormat;
    image->stripOffset_ = rawIfd_->GetLong(kTagStripOffsets, 0);
    image->width_ = static_cast<int32_t>(width);
    image->height_ = static_cast<int32_t>(height);

    if (makerNoteIfd_->HasTag(kTagMakerPreviewSize)) {
        image->previewHeight_ = makerNoteIfd_->GetInteger(kTagMakerPreviewSize, 0);
        image->previewWidth_ = makerNoteIfd_->GetInteger(kTagMakerPreviewSize, 1);
    } else {
        image->previewHeight_ = 1080;
        image->previewWidth_ = 1616;
    }

    if ((format & kQnFormatFamilyMask) == 0x3000) {
        image->stripByteCount_ = rawIfd_->GetLong(kTagStripByteCounts, 0);
    } else {
        // Outside the 0x3000 family the size is computed as two bytes per sample. The largest
        // sides allowed above, 65535 x 65535, give 8589672450, which is beyond 32 bits, hence the
        // 64-bit product and the test.
        const uint64_t bytes = uint64_t{width} * height * 2;
        if (bytes > UINT32_MAX) return kQnErrFormat;
        image->stripByteCount_ = static_cast<uint32_t>(bytes);
    }
    image->rawType_ = ReadRawType(format);
    ReadOrientation(image);
    if (image->rawType_ == kQnRawTypeCompressedBlocks || format == kQnFormatKPX30) {
        for (uint32_t i = 0; i < 4; ++i) {
            image->curve_.thresholds[i] = rawIfd_->GetInteger(kTagCurveThresholds, i);
            image->curve_.offsets[i] = rawIfd_->GetInteger(kTagCurveOffsets, i);
        }
    }
    image->rawByteOrder_ =
        rawIfd_->GetInteger(kTagRawByteOrder, 0) != 0 ? kQnRawLittleEndian : kQnRawBigEndian;

    // Models 2 and 256 keep these codes, as does a file whose pattern is not 2 x 2. With fewer
    // than four stored codes, the remaining positions keep their defaults.
    const uint8_t defaults[4] = {1, 0, 2, 1};
    std::memcpy(cfa_, defaults, 4);
    if (image->modelId_ != 2 && image->modelId_ != 256 &&
        rawIfd_->GetSShort(kTagCFARepeatPatternDim, 0) == 2 &&
        rawIfd_->GetSShort(kTagCFARepeatPatternDim, 1) == 2) {
        const uint32_t n = rawIfd_->GetCount(kTagCFAPattern);
        for (uint32_t i = 0; i < 4 && i < n; ++i) {
            cfa_[i] = rawIfd_->GetByte(kTagCFAPattern, i);
            // Stages index their per-colour tables by these codes.
            if (cfa_[i] > 2) return kQnErrFormat;
        }
    }

    uint32_t blockSize = 0, blockOffset = 0;
    std::unique_ptr<uint8_t[]> block =
        ReadPrivateBlock(privateIfd_.get(), &file_, &blockSize, &blockOffset);
    if (block == nullptr) return kQnErrFormat;
    QnPrivateBlockSource source(&file_, block.get(), blockSize, blockOffset);
    tiff_.SetAccessor(source.Get());
    std::unique_ptr<ITIFFIFD> subIfd = tiff_.GetIFD(blockOffset, 0);
    error result = kQnErrFormat;
    if (subIfd != nullptr) {
        // Borrowed from the local owner for the length of ParseRecords; ReadStyleBlock and
        // ReadActiveArea depend on it.
        subIfd_ = subIfd.get();
        result = ParseRecords(image);
        subIfd_ = nullptr;
    }
    subIfd.reset();
    // source and block are destroyed at the return, so tiff_ has to be back on file_ before that;
    // the IFD made through source is dropped first.
    tiff_.SetAccessor(&file_);
    return result;
}

// Creates the camera record and one record per style block, then applies the corrections that need
// the whole list. A bad active area skips the styles but still reaches the flash step at the end;
// result carries the error out.
error KPXParser::ParseRecords(QnKPX* image) {
    ReadDefaultStyle(image);
    image->colorSpace_ = subIfd_->GetInteger(kTagColourSpace, 0);

    Property* camera = new (std::nothrow) Property();
    if (camera == nullptr) return kQnErrNoMemory;
    delete image->cameraRecord_;
    image->cameraRecord_ = camera;

    const int32_t model = image->modelId_;
    const int32_t format = image->formatCode_;
    const color_mode asShot = image->defaultStyle_;
    const int32_t effect = subIfd_->GetInteger(kTagColourEffect, 0);
    camera->isDefaultStyle = 1;
    camera->colorSpace = image->colorSpace_;
    camera->modelId = model;
    camera->colorClass = image->modelGroup_;
    if (model >= 258 && model <= 261) {
        camera->styleId = kQnStyleAsShot;
        camera->effectiveLook = effect == 3 ? 17 : effect == 4 ? 16 : asShot;
    } else if (model == 2 || model == 256) {
        camera->styleId = asShot;
        camera->effectiveLook = effect == 4 ? 16 : asShot;
    } else {
        camera->styleId = kQnStyleAsShot;
        camera->effectiveLook = asShot;
    }

    error result = kQnOk;
    if (!ReadActiveArea(image)) result = kQnErrFormat;

    const bool hasFlash = exifIfd_->HasTag(kTagFlash);
    const int16_t flash = static_cast<int16_t>(exifIfd_->GetInteger(kTagFlash, 0));
    const bool hasIso = exifIfd_->HasTag(kTagIso);
    const uint16_t iso = static_cast<uint16_t>(exifIfd_->GetInteger(kTagIso, 0));
    const QnRectT<int>& area = image->activeArea_;
    const int16_t areaValues[4] = {static_cast<int16_t>(area.left), static_cast<int16_t>(area.top),
                                   static_cast<int16_t>(area.right),
                                   static_cast<int16_t>(area.bottom)};
    // An absent flash or ISO tag leaves the record's own value alone. The lambda is applied to the
    // camera first and to the styles once their list is complete.
    auto applyShot = [&](Property* r) {
        if (hasFlash) r->flashFired = flash;
        if (hasIso) r->isoSpeed = iso;
        std::memcpy(r->activeArea, areaValues, sizeof areaValues);
    };

    if (result == kQnOk) {
        applyShot(camera);
        for (int i = 0; i < 4; ++i) camera->cfaPattern[i] = cfa_[i];
        QnReadCalibration(subIfd_, format, model, camera, cameraTable_.get());
        if (format == kQnFormatKPX30) camera->SetFormat3200Tone();
        const bool special = IsSpecialModel(model);
        if (special && camera->chromaSuppressCalibration.t787E[0] == 8192)
            camera->chromaSuppressCalibration.t787E[0] = 512;

        const uint32_t n = subIfd_->GetCount(kTagStyleBlocks);
        // Bounds how many records the loop can append; the sunset copy further down can add one
        // more.
        if (n > kMaxStyleBlocks) result = kQnErrFormat;
        bool hasSunset = false;
        for (uint32_t i = 0; result == kQnOk && i < n; ++i) {
            Property* style = ReadStyleBlock(image, i);
            if (style == nullptr) {
                result = kQnErrFormat;
                break;
            }
            image->styles_[image->styleCount_++] = style;
            if (style->styleId == kQnStyleSunset) hasSunset = true;
            if (image->fileFormatCode_ == kQnFormatKPXEarly && style->styleId == asShot)
                *camera = *style;
            if (special && style->chromaSuppressCalibration.t787E[0] == 8192)
                style->chromaSuppressCalibration.t787E[0] = 512;
        }
        if (result == kQnOk) {
            // Models 258 to 261 get a sunset style even when no block held one: the first style is
            // copied, given the sunset id and then the sunset levels. Doing this before the loop
            // below lets the copy receive the shot values too.
            if (model >= 258 && model <= 261 && !hasSunset && image->styleCount_ > 0) {
                Property* sunset = new (std::nothrow) Property(*image->styles_[0]);
                if (sunset == nullptr) return kQnErrNoMemory;
                sunset->styleId = kQnStyleSunset;
                ApplySunsetLevels(sunset);
                image->styles_[image->styleCount_++] = sunset;
            }
            for (int32_t i = 0; i < image->styleCount_; ++i) applyShot(image->styles_[i]);
            // Comes after the loop that fills in the styles' ISO speed and after the list has
            // reached its final length.
            QnApplyIsoNoiseSettingsToRecords(model, makerNoteIfd_->GetInteger(kTagMakerNoiseMode, 0),
                                             camera, image->styles_,
                                             static_cast<size_t>(image->styleCount_));
            // Stored versions that cannot be read do not fail the parse: the image opens with
            // the ones that could be, and notes the others (HasUnreadVersions).
            ReadVersions(image);
        }
    }

    // Bit 0 of the Exif flash value says that the flash fired: 0x19 & 1 = 1 goes on, 0x10 & 1 = 0
    // does not.
    if ((exifIfd_->GetShort(kTagFlash, 0) & 1) != 0) {
        std::string software;
        if (ReadText(ifd0_.get(), kTagSoftware, &software) &&
            IsAffectedFirmware(model, software.c_str())) {
            FixFlashWhiteBalance(image);
        }
    }
    return result;
}

// Decides whether FixFlashWhiteBalance has to run. Models 286 to 311 are considered: for one in
// the table the listed texts decide; for the others, such as 300, any text counts except one that
// starts with Tavrin, which counts only for version 4.0.
bool KPXParser::IsAffectedFirmware(int32_t modelId, const char* software) {
    // An empty or missing text names no firmware at all.
    if (software == nullptr || software[0] == '\0') return false;
    if (modelId < 286 || modelId > 311) return false;
    struct Firmware {
        int32_t model;
        const char* texts[4];
    };
    static const Firmware kAffected[] = {
        {294, {"TK-199 v1.00", "TK-199 v1.01", "TK-199 v1.02", "QZ v1.02"}},
        {295, {"TM-60 v1.00", "TM-60 v1.01", "TM-60 v1.02", nullptr}},
        {296, {"TM-52 v1.00", "TM-52 v1.01", "TM-52 v1.02", nullptr}},
        {298, {"TQ-301 v1.00", nullptr, nullptr, nullptr}},
        {306, {"TN-700 v1.00", "TN-700 v1.01", nullptr, nullptr}},
        {307, {"TM-53 v1.00", nullptr, nullptr, nullptr}},
        {308, {"TQ-310 v1.00", "Norvik2 v1.01", nullptr, nullptr}},
        {309, {"TQ-320 v1.00", nullptr, nullptr, nullptr}},
        {310, {"TQ-302 v1.00", nullptr, nullptr, nullptr}},
        {311, {"TN-701 v1.00", "TN-701 v1.01", nullptr, nullptr}},
    };
    const size_t length = std::strlen(software);
    for (const Firmware& f : kAffected) {
        if (f.model != modelId) continue;
        // Compared over the text's own length: a leading part of a listed text matches too.
        for (const char* text : f.texts) {
            if (text != nullptr && length <= std::strlen(text) &&
                std::memcmp(software, text, length) == 0) {
                return true;
            }
        }
        return false;
    }
    static const char kProduct[] = "Tavrin";
    const size_t productLength = sizeof kProduct - 1;
    if (length < productLength || std::memcmp(software, kProduct, productLength) != 0) return true;
    // Only version 4.0 of this program wrote the flash levels wrongly ("Tavrin Ver. 4.0").
    const char* after = software + productLength;
    // after points behind the product name, at the nine characters " Ver. 4.0", where index 6 is
    // the major digit and index 8 the minor one. Version 4.1 gives false, and so does the bare
    // word Tavrin, which leaves nothing to look at.
    return length - productLength >= 9 && after[6] == '4' && after[8] == '0';
}

// Replaces white-balance levels in the camera and style records. Four cases are tested in order: a
// settings offset in the private IFD, a white balance in the maker note, a sunset as-shot style,
// and the rest. Records whose style is sunset are left alone in all of them.
void KPXParser::FixFlashWhiteBalance(QnKPX* image) {
    Property* camera = image->cameraRecord_;
    if (camera == nullptr) return;
    const int16_t* row = camera->wbPresetGains[3];
    // The row supplies three gains and the levels need four, so the middle gain is used twice:
    // 2000, 1024, 1500 becomes 2000, 1024, 1024, 1500.
    const int16_t flash[4] = {row[0], row[1], row[1], row[2]};
    auto set = [](int16_t* dst, const int16_t* src) { std::memcpy(dst, src, 4 * sizeof(int16_t)); };
    const bool stored = privateIfd_ != nullptr && privateIfd_->GetInteger(kTagSettingsOffset, 0) != 0;
    const bool makerWb = makerNoteIfd_->GetInteger(kTagMakerWhiteBalance, 0) != 0;
    const bool asShotSunset = image->defaultStyle_ == kQnStyleSunset;
    int16_t cameraPrimary[4];
    std::memcpy(cameraPrimary, camera->wbLevelsPrimary, sizeof cameraPrimary);

    auto forStyles = [&](auto&& change) {
        for (int32_t i = 0; i < image->styleCount_; ++i) {
            Property* r = image->styles_[i];
            if (r != nullptr && r->styleId != kQnStyleSunset) change(r);
        }
    };
    const bool cameraChangeable = camera->styleId != kQnStyleSunset;
    if (stored) {
        if (cameraChangeable) {
            set(camera->wbLevelsSecondary, flash);
            set(camera->wbLevelsPrimary, flash);
        }
        forStyles([&](Property* r) {
            set(r->wbLevelsSecondary, flash);
            set(r->wbLevelsPrimary, flash);
        });
    } else if (makerWb) {
        // Here the primary levels are kept and just the secondary ones get the flash gains.
        if (!asShotSunset && cameraChangeable) set(camera->wbLevelsSecondary, flash);
        forStyles([&](Property* r) { set(r->wbLevelsSecondary, flash); });
    } else if (asShotSunset) {
        forStyles([&](Property* r) {
            set(r->wbLevelsSecondary, flash);
            set(r->wbLevelsPrimary, flash);
        });
    } else {
        // No flash gains in this case: the camera's primary levels are copied to its secondary
        // ones and to both sets of the styles.
        if (cameraChangeable) set(camera->wbLevelsSecondary, cameraPrimary);
        forStyles([&](Property* r) {
            set(r->wbLevelsSecondary, cameraPrimary);
            set(r->wbLevelsPrimary, cameraPrimary);
        });
    }
}

}  // namespace vexo_quenor
