#include "imageio/io/XpImageIoJpeg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE declared first; jerror.h follows it.
#include <jpeglib.h>
#include <jerror.h>
#include <lcms2.h>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpExifBlock.h"
#include "imageio/pixmap/XpPixmapTools.h"
#include "imageio/tags/XpTiffTagBytes.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpReplacementFile.h"

using XpTiffTagBytes::ReadAt;

namespace {

constexpr size_t kSourceBufferSize = 65536;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagColorSpace = 40961;
constexpr uint16_t kTagThumbnailOffset = 513;
constexpr int kApp1 = JPEG_APP0 + 1;
constexpr int kApp2 = JPEG_APP0 + 2;

// The XMP namespace identifier that opens an XMP APP1 segment, with its NUL.
constexpr char kXmpIdentifier[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpIdentifierSize = sizeof kXmpIdentifier;  // 29
constexpr char kIccIdentifier[] = "ICC_PROFILE";
constexpr size_t kIccIdentifierSize = sizeof kIccIdentifier;  // 12
constexpr size_t kIccChunkHeader = kIccIdentifierSize + 2;    // sequence number, count

// What a frame's declared size may cost against the bytes there to back it.
// A photograph carries a byte for every few pixels, and even a flat picture at
// ordinary settings one for 64; a stream with less may declare far more than
// it holds (a few hundred bytes can declare 20000 x 20000), so its data is
// first run through once to see that it reaches the frame's end, and what it
// may take is capped. Small frames are cheap whatever they hold.
constexpr uint64_t kPixelsAlwaysDecoded = uint64_t{1} << 20;
constexpr uint64_t kPixelsPerByte = 64;
constexpr uint64_t kMemoryPerByte = 256;
constexpr uint64_t kThinStreamMemory = uint64_t{256} << 20;

// An EXIF thumbnail shares one 64 KiB segment with the rest of the EXIF data;
// a frame larger than this is no thumbnail.
constexpr long kLargestThumbnailSide = 1024;

// ---------------------------------------------------------------------------
// Source manager: the abstract file through a 64 KiB buffer.

struct FileSource {
    jpeg_source_mgr pub;
    XpAbstractFile* file;
    JOCTET* buffer;
};

FileSource* SourceOf(j_decompress_ptr info)
{
    return reinterpret_cast<FileSource*>(info->src);
}

void InitSource(j_decompress_ptr info)
{
    FileSource* source = SourceOf(info);
    source->buffer = static_cast<JOCTET*>((*info->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE, kSourceBufferSize));
    source->pub.next_input_byte = nullptr;
    source->pub.bytes_in_buffer = 0;
}

// At the end of the file (or on a read error) the library is handed an
// end-of-image marker, so a cut-off stream ends cleanly instead of waiting
// for data that never comes.
boolean FillInput(j_decompress_ptr info)
{
    FileSource* source = SourceOf(info);
    uint64_t done = 0;
    (void)source->file->Read(source->buffer, kSourceBufferSize, &done);
    if (done == 0 || done > kSourceBufferSize) {
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        done = 2;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = static_cast<size_t>(done);
    return TRUE;
}

void SkipInput(j_decompress_ptr info, long count)
{
    if (count <= 0) return;
    FileSource* source = SourceOf(info);
    while (static_cast<size_t>(count) > source->pub.bytes_in_buffer) {
        count -= static_cast<long>(source->pub.bytes_in_buffer);
        (void)FillInput(info);
    }
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// ---------------------------------------------------------------------------
// Error manager: a library error jumps back to the step that called the
// library; messages are kept, never printed.

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    void (*libraryEmit)(j_common_ptr, int);
    // The library fills data that is not there with zeros and only warns;
    // a run that checks the data stops at that warning instead.
    bool stopWhenDataRunsOut;
};

[[noreturn]] void ExitOnError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void KeepMessage(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
}

void EmitMessage(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (level < 0 && errors->stopWhenDataRunsOut && info->err->msg_code == JWRN_HIT_MARKER) {
        (*info->err->error_exit)(info);
    }
    (*errors->libraryEmit)(info, level);
}

// One decompression: the library's record with the two managers above. Every
// library call runs inside Run, whose setjmp catches the library's errors;
// after a failed step only the destructor touches the record again.
class Decoder {
public:
    Decoder()
    {
        std::memset(&m_info, 0, sizeof m_info);
        m_info.err = jpeg_std_error(&m_errors.pub);
        m_errors.pub.error_exit = ExitOnError;
        m_errors.pub.output_message = KeepMessage;
        m_errors.libraryEmit = m_errors.pub.emit_message;
        m_errors.pub.emit_message = EmitMessage;
        m_errors.message[0] = '\0';
        m_errors.stopWhenDataRunsOut = false;
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    // Safe on a record that was never created or failed half-way: the
    // library frees only what it allocated.
    ~Decoder() { jpeg_destroy_decompress(&m_info); }

    // The step's frames hold nothing that needs destroying, so the jump out
    // of them is sound. False when the library reported an error.
    template <typename Step> bool Run(const Step& step)
    {
        if (setjmp(m_errors.jump) != 0) return false;
        step(&m_info);
        return true;
    }

    // From the file's position: the header check (the position is kept),
    // then the decompressor reading the file from there.
    int32_t Open(XpAbstractFile* file)
    {
        const int64_t position = file->Tell();
        if (position < 0) return kXpFileErrBadState;
        m_start = position;
        const int32_t check = XpImageIoJpeg::CheckJpegHeader(file);
        const int32_t seek = file->Seek(position, 0);
        if (check != kXpImageOK) return check;
        if (seek != kXpFileOK) return seek;
        const bool created = Run([file](j_decompress_ptr info) {
            jpeg_create_decompress(info);
            auto* source = static_cast<FileSource*>((*info->mem->alloc_small)(
                reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(FileSource)));
            source->pub.init_source = InitSource;
            source->pub.fill_input_buffer = FillInput;
            source->pub.skip_input_data = SkipInput;
            source->pub.resync_to_restart = jpeg_resync_to_restart;
            source->pub.term_source = TermSource;
            source->pub.next_input_byte = nullptr;
            source->pub.bytes_in_buffer = 0;
            source->file = file;
            source->buffer = nullptr;
            info->src = &source->pub;
        });
        return created ? kXpImageOK : FailureStatus();
    }

    // Saves the markers asked for and reads the header up to the first scan;
    // false for a library error or a stream without an image.
    bool ReadHeader(int marker)
    {
        int result = JPEG_SUSPENDED;
        const bool ran = Run([&result, marker](j_decompress_ptr info) {
            if (marker) jpeg_save_markers(info, marker, 0xFFFF);
            result = jpeg_read_header(info, TRUE);
        });
        return ran && result == JPEG_HEADER_OK;
    }

    int32_t FailureStatus() const
    {
        return m_errors.pub.msg_code == JERR_OUT_OF_MEMORY ? kXpImageErrNoMemory
                                                           : kXpImageErrFormat;
    }
    const char* Message() const { return m_errors.message; }
    j_decompress_ptr Info() { return &m_info; }
    // Where the stream starts in its file.
    int64_t Start() const { return m_start; }
    void StopWhenDataRunsOut() { m_errors.stopWhenDataRunsOut = true; }

private:
    jpeg_decompress_struct m_info;
    ErrorManager m_errors;
    int64_t m_start = 0;
};

// Output as the pixel map wants it: RGBA with opaque alpha, reduced by scale
// with the library's reduced-size IDCT and without fancy upsampling or block
// smoothing, so that thumbnails of large images stay cheap.
void SetOutput(j_decompress_ptr info, long scale)
{
    info->out_color_space = JCS_EXT_RGBA;
    info->dct_method = JDCT_ISLOW;
    info->quantize_colors = FALSE;
    info->dither_mode = JDITHER_NONE;
    if (scale > 1) {
        info->scale_num = 1;
        info->scale_denom = static_cast<unsigned int>(scale);
        info->do_fancy_upsampling = FALSE;
        info->do_block_smoothing = FALSE;
    }
    jpeg_calc_output_dimensions(info);
}

// The memory a decode of the frame takes: the pixel map, and for a frame of
// several scans the library's buffer of every block's coefficients.
uint64_t DecodeMemory(j_decompress_ptr info)
{
    uint64_t bytes = uint64_t{info->output_width} * info->output_height * 4;
    if (jpeg_has_multiple_scans(info)) {
        for (int c = 0; c < info->num_components; ++c) {
            const jpeg_component_info& component = info->comp_info[c];
            bytes += uint64_t{component.width_in_blocks} * component.height_in_blocks *
                     sizeof(JBLOCK);
        }
    }
    return bytes;
}

// Decodes the stream at 1/8 scale into one row and throws the rows away:
// true when its data reached the frame's last row. The file's position is
// kept for the decode that goes on after the check.
bool DataReachesFrameEnd(XpAbstractFile* file, int64_t start)
{
    const int64_t position = file->Tell();
    bool reached = false;
    if (position >= 0 && file->Seek(start, 0) == kXpFileOK) {
        Decoder check;
        check.StopWhenDataRunsOut();
        reached = check.Open(file) == kXpImageOK && check.ReadHeader(0) &&
                  check.Run([](j_decompress_ptr i) {
                      i->mem->max_memory_to_use = static_cast<long>(kThinStreamMemory);
                      SetOutput(i, 8);
                      JSAMPARRAY row = (*i->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(i),
                                                               JPOOL_IMAGE, i->output_width * 4, 1);
                      (void)jpeg_start_decompress(i);
                      while (i->output_scanline < i->output_height &&
                             jpeg_read_scanlines(i, row, 1) == 1) {
                      }
                  }) &&
                  check.Info()->output_scanline == check.Info()->output_height;
    }
    return file->Seek(position, 0) == kXpFileOK && reached;
}

// Whether the frame's declared size is backed by the stream's data, or cheap
// enough not to matter (see the limits above). A stream of arithmetic coding
// can describe any size in a few bytes, so a thin one is not taken.
bool FrameIsBacked(XpAbstractFile* file, int64_t start, j_decompress_ptr info)
{
    const int64_t available = file->GetSize() - start;
    const uint64_t pixels = uint64_t{info->image_width} * info->image_height;
    const uint64_t memory = DecodeMemory(info);
    const bool thin = available <= 0 || pixels / kPixelsPerByte > uint64_t(available) ||
                      memory / kMemoryPerByte > uint64_t(available);
    if (pixels <= kPixelsAlwaysDecoded || !thin) return true;
    return !info->arith_code && memory <= kThinStreamMemory && DataReachesFrameEnd(file, start);
}

// The first saved APP1 marker that carries EXIF ("Exif" 00 and a pad byte),
// read into tags from the TIFF header on. Null when there is none or its
// TIFF header is unreadable.
const jpeg_marker_struct* ReadExif(j_decompress_ptr info, XpTiffTagManager* tags)
{
    for (const jpeg_marker_struct* m = info->marker_list; m; m = m->next) {
        if (m->marker != kApp1 || m->data_length < 6 || std::memcmp(m->data, "Exif", 5) != 0) {
            continue;
        }
        XpMemoryFile block(m->data + 6, static_cast<int64_t>(m->data_length) - 6, false);
        return tags->Read(&block, kXpTagReadModeStandard) ? m : nullptr;
    }
    return nullptr;
}

uint16_t OrientationOf(const XpTiffTagIFD* ifd0)
{
    uint16_t orientation = 0;
    return XpImageIo::GetShortTag(ifd0, kTagOrientation, &orientation, true) == kXpImageOK
               ? orientation
               : 0;
}

// The description text of an ICC profile, through Little CMS; empty when the
// profile cannot be read or has none.
std::string ProfileDescription(const XpMemoryFile& data)
{
    if (data.GetSize() <= 0 || data.GetSize() > INT32_MAX) return std::string();
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(data.GetData(), static_cast<cmsUInt32Number>(data.GetSize()));
    if (!profile) return std::string();
    char text[256] = {};
    const cmsUInt32Number length = cmsGetProfileInfoASCII(
        profile, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, text, sizeof text);
    cmsCloseProfile(profile);
    return length > 0 ? std::string(text) : std::string();
}

}  // namespace

XpImageIoJpeg::~XpImageIoJpeg() = default;

// ---------------------------------------------------------------------------
// Decoding

XpPixmapBase* XpImageIoJpeg::DecodeJpeg(bool thumbnailOnly, XpAbstractFile* file,
                                        XpImageIoProgressCallback* progress, long scale)
{
    Decoder decoder;
    m_status = decoder.Open(file);
    if (m_status != kXpImageOK) return nullptr;
    const bool header = decoder.ReadHeader(kApp1);
    m_libraryMessage = decoder.Message();
    if (!header) {
        m_status = decoder.FailureStatus();
        return nullptr;
    }
    j_decompress_ptr info = decoder.Info();

    XpTiffTagManager exif;
    const jpeg_marker_struct* exifMarker = ReadExif(info, &exif);
    const XpTiffTagIFD* ifd0 = exifMarker ? exif.GetIFD(0) : nullptr;
    if (ifd0) {
        m_imageWidth = static_cast<int32_t>(info->image_width);
        m_imageHeight = static_cast<int32_t>(info->image_height);
        m_orientation = OrientationOf(ifd0);
        uint16_t colourSpace = 0;
        m_uncalibrated = GetShortTag(ifd0, kTagColorSpace, &colourSpace, true) == kXpImageOK &&
                         colourSpace == 0xFFFF;
    }

    if (thumbnailOnly) {
        const XpTiffTagIFD* ifd1 = exifMarker ? exif.GetIFD(1) : nullptr;
        if (!ifd1) {
            m_status = kXpImageErrMissing;
            return nullptr;
        }
        long start = 0;
        m_status = GetLongTag(ifd1, kTagThumbnailOffset, &start, false);
        if (m_status != kXpImageOK) return nullptr;
        // The stream runs from its offset (counted from the TIFF header) to
        // the end of the segment.
        const size_t blockSize = exifMarker->data_length - 6;
        if (start < 0 || static_cast<unsigned long>(start) >= blockSize) {
            m_status = kXpImageErrMissing;
            return nullptr;
        }
        XpMemoryFile stream(exifMarker->data + 6 + start,
                            static_cast<int64_t>(blockSize - static_cast<size_t>(start)), false);
        XpSizeTemplate<long> frame;
        m_status = ReadImageSize(&stream, 0, &frame, true);
        if (m_status != kXpImageOK) return nullptr;
        if (frame.cx > kLargestThumbnailSide || frame.cy > kLargestThumbnailSide) {
            m_status = kXpImageErrFormat;
            return nullptr;
        }
        (void)stream.Seek(0, 0);
        // The thumbnail's own EXIF (if any) must not replace the picture's.
        const uint16_t orientation = m_orientation;
        const int32_t width = m_imageWidth, height = m_imageHeight;
        const bool uncalibrated = m_uncalibrated;
        XpPixmapBase* thumbnail = DecodeJpeg(false, &stream, progress, 1);
        m_orientation = orientation;
        m_imageWidth = width;
        m_imageHeight = height;
        m_uncalibrated = uncalibrated;
        return thumbnail;
    }

    // The pixels come straight into the pixel map's rows.
    if (!decoder.Run([scale](j_decompress_ptr i) { SetOutput(i, scale); })) {
        m_libraryMessage = decoder.Message();
        m_status = decoder.FailureStatus();
        return nullptr;
    }
    if (!FrameIsBacked(file, decoder.Start(), info)) {
        m_status = kXpImageErrFormat;
        return nullptr;
    }
    const long width = static_cast<long>(info->output_width);
    const long height = static_cast<long>(info->output_height);
    auto* pixmap = new (std::nothrow) XpPixmapRGBA8();
    if (!pixmap) {
        m_status = kXpImageErrNoMemory;
        return nullptr;
    }
    // Every row is written below, by the decoder or as white.
    m_status = pixmap->CreateForOverwrite(width, height);
    if (m_status != kXpImageOK) {
        delete pixmap;
        return nullptr;
    }

    uint8_t* const pixels = pixmap->GetData();
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    bool complete = false;
    const bool decoded =
        decoder.Run([](j_decompress_ptr i) { (void)jpeg_start_decompress(i); }) &&
        info->output_width == static_cast<JDIMENSION>(width) &&
        info->output_height == static_cast<JDIMENSION>(height) && info->output_components == 4 &&
        decoder.Run([&](j_decompress_ptr i) {
            long reported = 0;
            JSAMPROW rows[16];
            while (i->output_scanline < i->output_height) {
                const JDIMENSION first = i->output_scanline;
                const JDIMENSION count = std::min<JDIMENSION>(16, i->output_height - first);
                for (JDIMENSION r = 0; r < count; ++r) rows[r] = pixels + (first + r) * rowBytes;
                if (jpeg_read_scanlines(i, rows, count) == 0) break;
                if (progress) {
                    const long percent =
                        static_cast<long>(uint64_t{i->output_scanline} * 100 / i->output_height);
                    if (percent >= reported + 5) {
                        (void)progress->OnProgress(percent);
                        reported = percent;
                    }
                }
            }
            complete = i->output_scanline == i->output_height;
        });
    if (decoded && complete) {
        // Every row is there; what follows the last scan (up to the end of
        // the image) does not change it, so a complaint about it is ignored.
        (void)decoder.Run([](j_decompress_ptr i) { (void)jpeg_finish_decompress(i); });
    } else if (decoded) {
        // Rows the library never delivered are opaque white, as a new
        // display picture starts.
        const size_t done = info->output_scanline;
        std::memset(pixels + done * rowBytes, 0xFF, (static_cast<size_t>(height) - done) * rowBytes);
    }
    m_libraryMessage = decoder.Message();
    if (!decoded) {
        m_status = decoder.FailureStatus();
        delete pixmap;
        return nullptr;
    }
    return pixmap;
}

XpPixmapBase* XpImageIoJpeg::Load(XpAbstractFile* file, int64_t offset, long scale,
                                  XpImageIoProgressCallback* progress, bool, bool)
{
    m_orientation = 0;
    m_uncalibrated = false;
    if (!file) {
        m_status = kXpImageErrFormat;
        return nullptr;
    }
    m_status = file->Seek(offset, 0);
    if (m_status != kXpFileOK) return nullptr;
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8) {
        m_status = kXpImageErrOutOfRange;
        return nullptr;
    }
    XpPixmapBase* pixmap = DecodeJpeg(false, file, progress, scale);
    if (!pixmap) return nullptr;
    if (m_uncalibrated) {
        // An uncalibrated camera file is Adobe RGB unless its profile names
        // Wide Gamut RGB.
        XpMemoryFile* profile = GetIccProfileData(file, offset);
        const bool wideGamut =
            profile && strcasecmp(ProfileDescription(*profile).c_str(), "Wide Gamut RGB") == 0;
        delete profile;
        if (wideGamut) {
            ConvertWideGamutRGBToSRGB(pixmap);
        } else {
            ConvertAdobeRGBToSRGB(pixmap);
        }
    }
    // The conversion is told by IsUncalibrated; the load itself succeeded.
    m_status = kXpImageOK;
    return ApplyOrientation(pixmap, m_orientation);
}

XpPixmapBase* XpImageIoJpeg::LoadThumbnail(XpAbstractFile* file, int64_t offset)
{
    m_orientation = 0;
    m_imageWidth = 0;
    m_imageHeight = 0;
    m_uncalibrated = false;
    if (!file) {
        m_status = kXpImageErrFormat;
        return nullptr;
    }
    m_status = file->Seek(offset, 0);
    if (m_status != kXpFileOK) return nullptr;
    XpPixmapBase* pixmap = DecodeJpeg(true, file, nullptr, 1);
    if (!pixmap) return nullptr;

    // A 160 x 120 thumbnail of a picture of another aspect carries black
    // bars; only the picture's part is kept.
    if (m_imageWidth > 0 && m_imageHeight > 0 && pixmap->GetWidth() == 160 &&
        pixmap->GetHeight() == 120) {
        long fw = 0, fh = 0;
        XpRectTemplate<long>::GetFitRect(m_imageWidth, m_imageHeight, 160, 120, &fw, &fh);
        // A picture far wider or taller than the box keeps one row or column.
        fw = std::max(fw, 1L);
        fh = std::max(fh, 1L);
        if (fw < 160 || fh < 120) {
            const long left = (160 - fw) / 2, top = (120 - fh) / 2;
            const int32_t status = XpPixmapTools::CropPixmap(
                static_cast<XpPixmapRGBA8*>(pixmap),
                XpRectTemplate<long>(left, top, left + fw, top + fh));
            if (status != kXpImageOK) {
                m_status = status;
                delete pixmap;
                return nullptr;
            }
        }
    }
    pixmap = ApplyOrientation(pixmap, m_orientation);
    if (m_uncalibrated) ConvertAdobeRGBToSRGB(pixmap);
    m_status = kXpImageOK;
    return pixmap;
}

// ---------------------------------------------------------------------------
// Size, profile and XMP

int32_t XpImageIoJpeg::ReadImageSize(XpAbstractFile* file, int64_t offset,
                                     XpSizeTemplate<long>* size, bool stored)
{
    if (!file) return kXpImageErrFormat;
    int32_t status = file->Seek(offset, 0);
    if (status != kXpFileOK) return status;
    Decoder decoder;
    status = decoder.Open(file);
    if (status != kXpImageOK) return status;
    if (!decoder.ReadHeader(stored ? 0 : kApp1)) {
        return decoder.FailureStatus() == kXpImageErrNoMemory ? kXpImageErrNoMemory
                                                              : kXpImageErrFormat;
    }
    j_decompress_ptr info = decoder.Info();
    long width = static_cast<long>(info->image_width);
    long height = static_cast<long>(info->image_height);
    if (!stored) {
        XpTiffTagManager exif;
        const uint16_t orientation =
            ReadExif(info, &exif) ? OrientationOf(exif.GetIFD(0)) : uint16_t{0};
        if (orientation >= 5 && orientation <= 8) std::swap(width, height);
    }
    if (size) {
        size->cx = width;
        size->cy = height;
    }
    return kXpImageOK;
}

XpMemoryFile* XpImageIoJpeg::ReadMarkerPayload(XpAbstractFile* file, int64_t offset, int marker,
                                               const char* identifier, size_t idSize,
                                               size_t headerSize, bool bySequence)
{
    if (!file) {
        m_status = kXpImageErrFormat;
        return nullptr;
    }
    m_status = file->Seek(offset, 0);
    if (m_status != kXpFileOK) return nullptr;
    Decoder decoder;
    m_status = decoder.Open(file);
    // A segment chain that runs past the end of the file is damage, as any
    // other broken chain is.
    if (m_status == kXpFileErrEndOfFile) m_status = kXpImageErrFormat;
    if (m_status != kXpImageOK) return nullptr;
    if (!decoder.ReadHeader(marker)) {
        m_status = decoder.FailureStatus() == kXpImageErrNoMemory ? kXpImageErrNoMemory
                                                                  : kXpImageErrFormat;
        return nullptr;
    }
    std::vector<const jpeg_marker_struct*> parts;
    for (const jpeg_marker_struct* m = decoder.Info()->marker_list; m; m = m->next) {
        if (m->marker != marker || m->data_length < idSize ||
            std::memcmp(m->data, identifier, idSize) != 0) {
            continue;
        }
        // A chunk whose data would start beyond its segment is damage, not an empty part.
        if (m->data_length < headerSize) {
            m_status = kXpImageErrFormat;
            return nullptr;
        }
        parts.push_back(m);
    }
    if (parts.empty()) {
        m_status = kXpImageErrMissing;
        return nullptr;
    }
    if (bySequence) {
        // Chunks join in the order of their sequence numbers, whatever the
        // order they were stored in; equal numbers keep the file order.
        std::stable_sort(parts.begin(), parts.end(),
                         [idSize](const jpeg_marker_struct* a, const jpeg_marker_struct* b) {
                             return a->data[idSize] < b->data[idSize];
                         });
    }
    auto* data = new (std::nothrow) XpMemoryFile();
    if (!data) {
        m_status = kXpImageErrNoMemory;
        return nullptr;
    }
    for (const jpeg_marker_struct* m : parts) {
        const size_t length = m->data_length - headerSize;
        if (length == 0) continue;
        uint64_t done = 0;
        m_status = data->Write(m->data + headerSize, length, &done);
        if (m_status != kXpFileOK) {
            delete data;
            return nullptr;
        }
    }
    (void)data->Seek(0, 0);
    m_status = kXpImageOK;
    return data;
}

XpMemoryFile* XpImageIoJpeg::GetIccProfileData(XpAbstractFile* file, int64_t offset)
{
    return ReadMarkerPayload(file, offset, kApp2, kIccIdentifier, kIccIdentifierSize,
                             kIccChunkHeader, true);
}

XpMemoryFile* XpImageIoJpeg::GetXmpData(XpAbstractFile* file)
{
    return ReadMarkerPayload(file, 0, kApp1, kXmpIdentifier, kXmpIdentifierSize,
                             kXmpIdentifierSize, false);
}

// ---------------------------------------------------------------------------
// Header walk

int32_t XpImageIoJpeg::CheckJpegHeader(XpAbstractFile* file)
{
    const int64_t start = file->Tell();
    if (start < 0) return kXpFileErrBadState;
    uint8_t bytes[2];
    int32_t status = ReadAt(file, start, bytes, 2);
    if (status != kXpFileOK) return status;
    if (bytes[0] != 0xFF || bytes[1] != 0xD8) return kXpImageErrFormat;
    int64_t position = start + 2;
    for (;;) {
        status = ReadAt(file, position, bytes, 2);
        if (status != kXpFileOK) return status;
        if (bytes[0] != 0xFF) return kXpImageErrFormat;
        if (!XpIsJpegMetadataMarker(bytes[1])) return kXpImageOK;
        status = ReadAt(file, position + 2, bytes, 2);
        if (status != kXpFileOK) return status;
        const uint32_t length = (uint32_t{bytes[0]} << 8) | bytes[1];
        if (length < 2) return kXpImageErrFormat;
        position += 2 + length;
    }
}

int32_t XpImageIoJpeg::LocateTiffHeader(XpAbstractFile* file, int64_t offset)
{
    m_structureEnd = -1;
    int32_t status = file->Seek(offset, 0);
    if (status != kXpFileOK) return status;
    status = CheckJpegHeader(file);
    if (status != kXpImageOK) return status;
    const int64_t size = file->GetSize();
    int64_t position = offset + 2;
    for (;;) {
        uint8_t bytes[6];
        status = ReadAt(file, position, bytes, 4);
        if (status != kXpFileOK) return status;
        if (bytes[0] != 0xFF || !XpIsJpegMetadataMarker(bytes[1])) return kXpImageErrMissing;
        const uint32_t length = (uint32_t{bytes[2]} << 8) | bytes[3];
        if (length < 2) return kXpImageErrFormat;
        const int64_t end = position + 2 + length;
        if (bytes[1] == 0xE1 && length >= 8) {
            status = ReadAt(file, position + 4, bytes, 6);
            if (status != kXpFileOK) return status;
            if (std::memcmp(bytes, "Exif", 4) == 0) {
                // The file is now at the TIFF header; the structure ends with the segment.
                m_structureEnd = std::min(end, size);
                return kXpImageOK;
            }
        }
        position = end;
    }
}

// ---------------------------------------------------------------------------
// An orientation entry for a file without one

namespace {

// With `read`, the file that was read, as it stood before and after the
// reading: one that changed while it was read is kXpFileErrChanged.
int32_t ReadWholeFile(const XpStringT<char>& path, std::vector<uint8_t>* out, struct stat* read = nullptr)
{
    const int fd = XpOpenRegularFile(path.GetBuffer());
    if (fd < 0) return XpFileStatusFromErrno(kXpOpenRead);
    if (read && ::fstat(fd, read) != 0) {
        const int32_t status = XpFileStatusFromErrno(kXpOpenRead);
        ::close(fd);
        return status;
    }
    out->clear();
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int32_t status = XpFileStatusFromErrno(kXpOpenRead);
            ::close(fd);
            return status;
        }
        if (n == 0) break;
        out->insert(out->end(), buffer, buffer + n);
    }
    struct stat after = {};
    const bool changed = read && (::fstat(fd, &after) != 0 || !XpIsSameFileAsRead(*read, after));
    ::close(fd);
    return changed ? kXpFileErrChanged : kXpFileOK;
}

// The first APP1 EXIF segment among the metadata segments that open the
// stream: [start, end) with the TIFF header at tiff.
struct ExifSegment {
    size_t start = 0;
    size_t end = 0;
    size_t tiff = 0;
};

int32_t FindExifSegment(const std::vector<uint8_t>& data, ExifSegment* out)
{
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return kXpImageErrFormat;
    size_t at = 2;
    for (;;) {
        if (at + 4 > data.size()) return kXpImageErrFormat;
        if (data[at] != 0xFF) return kXpImageErrFormat;
        if (!XpIsJpegMetadataMarker(data[at + 1])) return kXpImageErrMissing;
        const size_t length = (size_t{data[at + 2]} << 8) | data[at + 3];
        if (length < 2 || at + 2 + length > data.size()) return kXpImageErrFormat;
        if (data[at + 1] == 0xE1 && length >= 8 && std::memcmp(&data[at + 4], "Exif\0\0", 6) == 0) {
            out->start = at;
            out->end = at + 2 + length;
            out->tiff = at + 10;
            return kXpImageOK;
        }
        at += 2 + length;
    }
}

struct TiffIfd0 {
    bool big = false;
    uint32_t offset = 0;  // from the TIFF header
    uint32_t count = 0;
};

int32_t ReadIfd0(const uint8_t* tiff, size_t size, TiffIfd0* out)
{
    using namespace XpTiffTagBytes;
    if (size < 8) return kXpImageErrFormat;
    if (tiff[0] == 'M' && tiff[1] == 'M')
        out->big = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I')
        out->big = false;
    else
        return kXpImageErrFormat;
    if (Get16(tiff + 2, out->big) != 42) return kXpImageErrFormat;
    out->offset = Get32(tiff + 4, out->big);
    if (out->offset < 8 || uint64_t{out->offset} + 2 > size) return kXpImageErrFormat;
    out->count = Get16(tiff + out->offset, out->big);
    if (uint64_t{out->offset} + 2 + 12 * uint64_t{out->count} + 4 > size) return kXpImageErrFormat;
    return kXpImageOK;
}

// The file with the EXIF segment that AddOrientationEntry makes in place of
// its own.
int32_t WithOrientationEntry(const std::vector<uint8_t>& data, std::vector<uint8_t>* out, ExifSegment* where)
{
    ExifSegment segment;
    int32_t status = FindExifSegment(data, &segment);
    if (status != kXpImageOK) return status;
    std::vector<uint8_t> added;
    status = XpImageIoJpeg::AddOrientationEntry(data.data() + segment.start, segment.end - segment.start, &added);
    if (status != kXpImageOK) return status;
    out->assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(segment.start));
    out->insert(out->end(), added.begin(), added.end());
    out->insert(out->end(), data.begin() + static_cast<std::ptrdiff_t>(segment.end), data.end());
    *where = segment;
    return kXpImageOK;
}

// IFD0's orientation value in a whole file; 0 when it has none.
uint16_t Ifd0Orientation(const std::vector<uint8_t>& data)
{
    using namespace XpTiffTagBytes;
    ExifSegment segment;
    TiffIfd0 ifd0;
    if (FindExifSegment(data, &segment) != kXpImageOK ||
        ReadIfd0(data.data() + segment.tiff, segment.end - segment.tiff, &ifd0) != kXpImageOK)
        return 0;
    const uint8_t* tiff = data.data() + segment.tiff;
    for (uint32_t i = 0; i < ifd0.count; ++i) {
        const uint8_t* entry = tiff + ifd0.offset + 2 + 12 * size_t{i};
        if (Get16(entry, ifd0.big) == kXpTagOrientation && Get16(entry + 2, ifd0.big) == kXpTiffTypeShort &&
            Get32(entry + 4, ifd0.big) == 1)
            return Get16(entry + 8, ifd0.big);
    }
    return 0;
}

}  // namespace

int32_t XpImageIoJpeg::AddOrientationEntry(const uint8_t* segment, size_t size, std::vector<uint8_t>* out)
{
    using namespace XpTiffTagBytes;
    if (size < 10 || segment[0] != 0xFF || segment[1] != 0xE1 || std::memcmp(segment + 4, "Exif\0\0", 6) != 0 ||
        ((size_t{segment[2]} << 8) | segment[3]) + 2 != size)
        return kXpImageErrFormat;
    const uint8_t* tiff = segment + 10;
    const size_t tiffSize = size - 10;
    TiffIfd0 ifd0;
    int32_t status = ReadIfd0(tiff, tiffSize, &ifd0);
    if (status != kXpImageOK) return status;
    const size_t place = tiffSize + (tiffSize & 1);
    const size_t newSize = place + 2 + 12 * (size_t{ifd0.count} + 1) + 4;
    // The segment's length field counts itself and "Exif" 00 00.
    if (ifd0.count >= 0xFFFF || 2 + 6 + newSize > 0xFFFF) return kXpImageErrOutOfRange;
    std::vector<uint8_t> block(tiff, tiff + tiffSize);
    block.resize(newSize, 0);
    Put32(&block[4], static_cast<uint32_t>(place), ifd0.big);
    uint8_t* copy = &block[place];
    Put16(copy, static_cast<uint16_t>(ifd0.count + 1), ifd0.big);
    uint8_t orientation[12] = {};
    Put16(orientation, kXpTagOrientation, ifd0.big);
    Put16(orientation + 2, kXpTiffTypeShort, ifd0.big);
    Put32(orientation + 4, 1, ifd0.big);
    Put16(orientation + 8, 1, ifd0.big);
    size_t written = 0;
    bool inserted = false;
    for (uint32_t i = 0; i < ifd0.count; ++i) {
        const uint8_t* entry = tiff + ifd0.offset + 2 + 12 * size_t{i};
        const uint16_t tag = Get16(entry, ifd0.big);
        // An entry that is there but could not be used is not doubled.
        if (tag == kXpTagOrientation) return kXpImageErrFormat;
        if (!inserted && tag > kXpTagOrientation) {
            std::memcpy(copy + 2 + 12 * written++, orientation, 12);
            inserted = true;
        }
        std::memcpy(copy + 2 + 12 * written++, entry, 12);
    }
    if (!inserted) std::memcpy(copy + 2 + 12 * written++, orientation, 12);
    // The chain goes on to IFD1 as before.
    std::memcpy(copy + 2 + 12 * written, tiff + ifd0.offset + 2 + 12 * size_t{ifd0.count}, 4);

    const size_t length = 2 + 6 + newSize;
    const uint8_t head[10] = {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF),
                              'E', 'x', 'i', 'f', 0, 0};
    out->assign(head, head + sizeof head);
    out->insert(out->end(), block.begin(), block.end());
    return kXpImageOK;
}

int32_t XpImageIoJpeg::CanAddOrientation(const XpStringT<char>& path)
{
    std::vector<uint8_t> original;
    int32_t status = ReadWholeFile(path, &original);
    if (status != kXpFileOK) return status;
    std::vector<uint8_t> rewritten;
    ExifSegment segment;
    return WithOrientationEntry(original, &rewritten, &segment);
}

int32_t XpImageIoJpeg::RotateOrientation(const XpStringT<char>& path, long quarterTurns)
{
    int32_t status = XpImageIo::RotateOrientation(path, quarterTurns);
    if (status != kXpImageErrMissing) return status;
    std::vector<uint8_t> original;
    struct stat read = {};
    status = ReadWholeFile(path, &original, &read);
    if (status != kXpFileOK) return status;
    std::vector<uint8_t> rewritten;
    ExifSegment segment;
    status = WithOrientationEntry(original, &rewritten, &segment);
    if (status != kXpImageOK) return status;
    // The rewrite takes the place of the file it was made from, and of no
    // other: a file another program removed, replaced or changed since it
    // was read stays as that program left it.
    XpFileAsRead asRead;
    asRead.exists = true;
    asRead.status = read;
    XpReplacementFile replacement;
    status = replacement.Create(path.GetBuffer(), asRead);
    if (status != kXpFileOK) return status;
    status = replacement.Write(rewritten.data(), rewritten.size());
    if (status != kXpFileOK) return status;
    // The new entry is turned like any other, with IFD1's and the date.
    status = XpImageIo::RotateOrientation(XpStringT<char>(replacement.Path().c_str()), quarterTurns);
    if (status != kXpImageOK) return status;
    // Read back whole: the picture's own bytes are those of the original,
    // and the orientation is the one asked for.
    std::vector<uint8_t> written;
    status = ReadWholeFile(XpStringT<char>(replacement.Path().c_str()), &written);
    if (status != kXpFileOK) return status;
    const size_t tail = original.size() - segment.end;
    if (written.size() != rewritten.size() || written.size() < tail ||
        !std::equal(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(segment.start), written.begin()) ||
        !std::equal(original.end() - static_cast<std::ptrdiff_t>(tail), original.end(),
                    written.end() - static_cast<std::ptrdiff_t>(tail)) ||
        Ifd0Orientation(written) != XpOrientationForRotation(quarterTurns))
        return kXpImageErrFormat;
    return replacement.Commit();
}
