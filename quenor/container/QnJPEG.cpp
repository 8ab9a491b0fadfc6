#include "quenor/container/QnJPEG.h"

#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

namespace vexo_quenor {

namespace {

// libjpeg reports fatal errors through error_exit, which by default prints and calls exit().
// Here it jumps back into the decoder's frame instead, so a corrupt file becomes an error code.
struct JumpingErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    void (*libraryEmit)(j_common_ptr, int);
    // The stream ended before the picture did: the library ends it with an
    // end-of-image marker of its own and decodes the rest as flat grey.
    bool endedEarly;
};

[[noreturn]] void JumpOnError(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JumpingErrorManager*>(cinfo->err);
    std::longjmp(manager->jump, 1);
}

// Warnings (a truncated scan, stray bytes between markers) leave a usable picture; they are
// not printed.
void IgnoreMessage(j_common_ptr) {}

void NoteMessage(j_common_ptr cinfo, int level) {
    auto* manager = reinterpret_cast<JumpingErrorManager*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) manager->endedEarly = true;
    (*manager->libraryEmit)(cinfo, level);
}

// The decoding proper, below the frame that set the jump: a libjpeg error jumps out of it, so it
// holds no C++ objects with destructors (the jump would skip them). The plane is a member of
// the image; the caller releases it on failure.
__attribute__((noinline)) error DecodeBody(jpeg_decompress_struct* cinfo, FILE* stream,
                                           QnJPEG* image, QnPlanar* plane) {
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(*cinfo));
    jpeg_stdio_src(cinfo, stream);
    jpeg_read_header(cinfo, TRUE);
    cinfo->out_color_space = JCS_RGB;
    cinfo->dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(cinfo);

    // The plane of 3 x width 16-bit samples by height rows must be addressable; checking it
    // before starting also keeps the decoder from allocating for a picture that cannot be held.
    if (cinfo->output_components < 3) return kQnErrFormat;
    const int64_t planeBytes = QnPlanar::StrideFor(int64_t{3} * cinfo->output_width) *
                               static_cast<int64_t>(cinfo->output_height);
    if (planeBytes > std::numeric_limits<int32_t>::max()) return kQnErrNoMemory;
    jpeg_start_decompress(cinfo);

    const auto width = static_cast<int32_t>(cinfo->output_width);
    const auto height = static_cast<int32_t>(cinfo->output_height);
    image->SetSize(width, height);
    const error allocated = plane->Allocate(3 * width, height);
    if (allocated != kQnOk) return allocated;

    // The row buffer comes from libjpeg's own pool, released with the decompressor.
    const int components = cinfo->output_components;
    const JDIMENSION rowBytes = cinfo->output_width * static_cast<JDIMENSION>(components);
    JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                  JPOOL_IMAGE, rowBytes, 1);
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION y = cinfo->output_scanline;
        // The stdio source never suspends; a row that does not come ends the loop, and
        // finishing then reports the missing data.
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1) break;
        uint16_t* out = plane->Row(static_cast<int32_t>(y));
        const JSAMPLE* in = rows[0];
        for (JDIMENSION x = 0; x < cinfo->output_width; ++x, in += components, out += 3) {
            out[0] = static_cast<uint16_t>(in[0] << 8);
            out[1] = static_cast<uint16_t>(in[1] << 8);
            out[2] = static_cast<uint16_t>(in[2] << 8);
        }
    }
    jpeg_finish_decompress(cinfo);
    return kQnOk;
}

error Decode(FILE* stream, QnJPEG* image, QnPlanar* plane, bool* endedEarly) {
    // Zeroed, so that destroying after an error inside creation frees nothing that is not there.
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof(cinfo));
    JumpingErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JumpOnError;
    errors.base.output_message = IgnoreMessage;
    errors.libraryEmit = errors.base.emit_message;
    errors.base.emit_message = NoteMessage;
    errors.endedEarly = false;
    if (setjmp(errors.jump) != 0) {
        const bool outOfMemory = errors.base.msg_code == JERR_OUT_OF_MEMORY;
        jpeg_destroy_decompress(&cinfo);
        return outOfMemory ? kQnErrNoMemory : kQnErrFormat;
    }
    const error result = DecodeBody(&cinfo, stream, image, plane);
    jpeg_destroy_decompress(&cinfo);
    *endedEarly = errors.endedEarly;
    return result;
}

}  // namespace

error QnJPEG::Load(FILE* stream) {
    if (stream == nullptr) return kQnErrMissingObject;
    if (fseek(stream, 0, SEEK_SET) != 0) return kQnErrFile;
    incomplete_ = false;
    mirrored_ = false;
    const error result = Decode(stream, this, &plane_, &incomplete_);
    if (result != kQnOk) {
        plane_.Release();
        imageRect_ = QnRectT<int>();
        return result;
    }
    imageRect_ = QnRectT<int>(0, 0, width_, height_);
    return kQnOk;
}

error QnJPEG::AddVersion(const QnUserParameter* parameter) {
    if (parameter == nullptr) return kQnErrBadArgument;
    parameter_.SetDefaults();
    parameter_ = *parameter;
    return kQnOk;
}

}  // namespace vexo_quenor
