/*
 * Compresses pictures through libjpeg into memory, and copies a stream into a fixed region of the
 * output file only once its length is known to fit. KWWritePreviews does this for the preview and
 * then for a shrunken copy, and each slot write calls KWCompressJpeg again and again with a fresh
 * memory file. Errors take two routes: libjpeg's own end in a longjmp back to the function that
 * called it, while a failed memory write is noted in Destination and checked between rows.
 * KWJpegDecodes goes the other way, from bytes to rows, and shares only the error handling.
 */
#include "output/kpx/KWJpeg.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/files/XpMemoryFile.h"
#include "quenor/api/QnEngine.h"

namespace KPXWriter {

namespace {

constexpr size_t kDestinationBuffer = 65536;

// The base must stay the first member: ErrorExit turns libjpeg's pointer to it back into the whole
// structure to find the jump buffer.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

// libjpeg's standard handler would end the process, and libjpeg does not expect this function to
// return. The jump buffer must therefore be set before the first call that can fail.
void ErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Silences the text only. libjpeg still counts warnings in num_warnings, which KWJpegDecodes
// depends on.
void NoMessage(j_common_ptr) {}

// Collects the stream in a buffer from libjpeg's image pool and hands every full buffer, and
// the rest at the end, to the memory file.
struct Destination {
    // First member for the same reason as in ErrorManager: the callbacks cast cinfo->dest back to
    // Destination.
    jpeg_destination_mgr base;
    XpMemoryFile* memory;
    JOCTET* buffer;
    // 0, or 7 from the first write that failed or came up short.
    int32_t failure;
};

// The first failure sticks: later calls write nothing more and return false. A count of 0 writes
// nothing and only reports the state so far.
bool Flush(Destination* d, size_t count) {
    if (count == 0 || d->failure != 0) return d->failure == 0;
    uint64_t done = 0;
    if (d->memory->Write(d->buffer, count, &done) != 0 || done != count) d->failure = 7;
    return d->failure == 0;
}

void InitDestination(j_compress_ptr cinfo) {
    Destination* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kDestinationBuffer));
    d->base.next_output_byte = d->buffer;
    d->base.free_in_buffer = kDestinationBuffer;
}

// libjpeg calls this when the buffer is full, so the whole 65536 bytes go out whatever
// free_in_buffer says. It returns TRUE even after a failed write, because FALSE would mean
// suspension to libjpeg; the row loop in KWCompressJpeg notices the failure instead.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    Destination* d = reinterpret_cast<Destination*>(cinfo->dest);
    Flush(d, kDestinationBuffer);
    d->base.next_output_byte = d->buffer;
    d->base.free_in_buffer = kDestinationBuffer;
    return TRUE;
}

// Writes only the used part: with 65000 bytes still free, 536 go out.
void TermDestination(j_compress_ptr cinfo) {
    Destination* d = reinterpret_cast<Destination*>(cinfo->dest);
    Flush(d, kDestinationBuffer - d->base.free_in_buffer);
}

}  // namespace

int32_t KWCompressJpeg(const KWPixmap& pixmap, XpMemoryFile& memory, int32_t quality) {
    const int32_t width = pixmap.GetWidth(), height = pixmap.GetHeight();
    if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return 1;
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
    jpeg_compress_struct cinfo;
    ErrorManager err;
    Destination dest{};
    dest.memory = &memory;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = ErrorExit;
    err.base.output_message = NoMessage;
    // Everything a longjmp may reach is set before setjmp and not changed after it.
    volatile int32_t result = 0;
    // Entered a second time when libjpeg fails. Bytes flushed by then stay in the memory file, so
    // a caller has to discard it after a non-zero result.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return 1;
    }
    jpeg_create_compress(&cinfo);
    dest.base.init_destination = InitDestination;
    dest.base.empty_output_buffer = EmptyOutputBuffer;
    dest.base.term_destination = TermDestination;
    cinfo.dest = &dest.base;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand, and itself sets the sampling factors and marker flags,
    // so the changes below must come after it.
    jpeg_set_defaults(&cinfo);
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 1;
    for (int c = 1; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.write_JFIF_header = FALSE;
    cinfo.write_Adobe_marker = FALSE;
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int32_t y = 0; y < height && dest.failure == 0; ++y) {
        const unsigned char* src = pixmap.GetRow(y);
        for (int32_t x = 0; x < width; ++x) {
            // The picture has four bytes per pixel and the scanline three: for x = 2, bytes 8 to
            // 10 go to 6 to 8 and byte 11 is dropped.
            row[3 * x] = src[4 * x];
            row[3 * x + 1] = src[4 * x + 1];
            row[3 * x + 2] = src[4 * x + 2];
        }
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_write_scanlines(&cinfo, rows, 1) != 1) {
            result = 1;
            break;
        }
    }
    if (dest.failure == 0 && result == 0) {
        // Finishing sends the last partial buffer through TermDestination, which can still fail;
        // that is why dest.failure is looked at again for the return value. After an early stop it
        // is skipped, since libjpeg treats finishing with rows missing as an error.
        jpeg_finish_compress(&cinfo);
        memory.Flush();
    }
    jpeg_destroy_compress(&cinfo);
    return dest.failure != 0 ? dest.failure : result;
}

int32_t KWWriteJpegIntoSlot(const KWPixmap& pixmap, XpAbstractFile& file, uint32_t slotOffset,
                            uint32_t slotSize, int32_t startingQuality) {
    std::unique_ptr<KWPixmap> smaller;
    const KWPixmap* picture = &pixmap;
    for (;;) {
        int32_t last = 0;
        int64_t lowest = 0;  // the stream's length at the lowest quality tried
        // A start of 100 tries 90, 80 and so on down to 10. A start of 10 or less tries nothing,
        // leaves lowest at 0 and ends in kKWErrNoRoom.
        for (int32_t q = startingQuality; q > 10;) {
            q -= 10;
            XpMemoryFile memory;
            last = KWCompressJpeg(*picture, memory, q);
            // A failed compression does not end the search; its code is returned only if the last
            // quality tried failed too.
            if (last != 0) continue;
            lowest = memory.GetSize();
            if (memory.GetSize() > static_cast<int64_t>(slotSize)) continue;
            const uint64_t size = static_cast<uint64_t>(memory.GetSize());
            uint64_t done = 0;
            if (file.Seek(slotOffset, 0) != 0 || file.Write(memory.GetData(), size, &done) != 0 ||
                done != size) {
                return vexo_quenor::kQnErrFile;
            }
            return 0;
        }
        if (last != 0) return last;
        // Not even the lowest quality fits: the picture is made smaller, by about the share
        // the slot leaves (never less than a quarter, never more than nine tenths each way),
        // until it fits. The slot is never left holding what the new file's tags do not
        // describe, so a picture that fits at no size fails the write.
        const int32_t w = picture->GetWidth(), h = picture->GetHeight();
        if (lowest <= 0 || (w <= 1 && h <= 1)) return kKWErrNoRoom;
        // Stream size goes roughly with area, hence the square root. A slot of 10000 bytes and a
        // lowest stream of 40000 give 0.9 * 0.5 = 0.45, so 1000 x 800 becomes 450 x 360. Each side
        // above 1 shrinks every round, so the loop ends at 1 x 1 at the latest.
        double factor = 0.9 * std::sqrt(static_cast<double>(slotSize) / static_cast<double>(lowest));
        factor = std::clamp(factor, 0.25, 0.9);
        const int32_t nw = std::max(1, static_cast<int32_t>(w * factor));
        const int32_t nh = std::max(1, static_cast<int32_t>(h * factor));
        // The copy is taken from the current picture before smaller is replaced, because picture
        // may point into smaller.
        std::unique_ptr<KWPixmap> next = picture->Clone();
        if (next == nullptr || !next->Resize(nw, nh)) return vexo_quenor::kQnErrNoMemory;
        smaller = std::move(next);
        picture = smaller.get();
    }
}

bool KWJpegDecodes(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    if (data == nullptr || size == 0) return false;
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = ErrorExit;
    err.base.output_message = NoMessage;
    // Declared before setjmp so that the error return still destroys it.
    std::vector<JSAMPLE> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    row.resize(static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    }
    // A stream cut short is padded by libjpeg with a warning: taken as not decoding.
    const bool whole = cinfo.output_scanline == cinfo.output_height && cinfo.err->num_warnings == 0;
    const int32_t w = static_cast<int32_t>(cinfo.output_width), h = static_cast<int32_t>(cinfo.output_height);
    // Only a completely read picture is finished; otherwise destroying the object is enough to
    // release everything.
    if (whole) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (!whole) return false;
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    return true;
}

int32_t KWWritePreviews(const KWPixmap* picture, XpAbstractFile& file, uint32_t previewOffset,
                        uint32_t previewSize, uint32_t thumbnailOffset, uint32_t thumbnailSize,
                        vexo_quenor::IQnSaveCallback* callback) {
    if (picture == nullptr) return vexo_quenor::kQnErrMissingObject;
    int32_t code = KWWriteJpegIntoSlot(*picture, file, previewOffset, previewSize, 100);
    // The callback is asked before the write's code is looked at, so a cancel takes precedence
    // over a failed write. What has already been written stays in the file.
    if (callback != nullptr && !callback->Progress(0.98)) return vexo_quenor::kQnErrCancelled;
    if (code != 0) return code;
    // A thumbnail slot left as built would hold zeros under a JPEG tag.
    std::unique_ptr<KWPixmap> thumbnail = picture->Clone();
    if (thumbnail == nullptr) return vexo_quenor::kQnErrNoMemory;
    // FitInto changes the picture in place, which is why it works on a copy and the caller's
    // picture stays as it was.
    code = thumbnail->FitInto(vexo_quenor::QnRectT<int>(0, 0, kKWThumbnailWidth, kKWThumbnailHeight));
    if (code != 0) return code;
    code = KWWriteJpegIntoSlot(*thumbnail, file, thumbnailOffset, thumbnailSize, 100);
    if (callback != nullptr && !callback->Progress(1.0)) return vexo_quenor::kQnErrCancelled;
    return code;
}

}  // namespace KPXWriter
