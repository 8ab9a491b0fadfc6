/*
 * Feeds rows of pixels to libjpeg and passes the compressed bytes on to a stream. Start opens an
 * image, WriteMarker and WriteRows add to it, and Finish closes it. libjpeg fills the buffer in
 * State and calls the destination callbacks, which find State through client_data and empty the
 * buffer with Drain. Stream failures collect in streamStatus, whereas fatal library errors jump
 * back into the running operation and set broken.
 */
#include "imageio/io/XpJpegCompressor.h"

#include <csetjmp>
#include <cstdio>
#include <new>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "imageio/XpImageStatus.h"

namespace {

constexpr size_t kBufferSize = 65536;

// base has to stay the first member: OnFatalError turns the library's pointer to it back into an
// ErrorManager.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// The library's fatal errors come here; control goes back to the jump point
// of the operation that called into the library.
[[noreturn]] void OnFatalError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(errors->jump, 1);
}

// Warnings and trace messages are not errors of a compression; they are dropped.
void OnMessage(j_common_ptr, int) {}
void OnOutputMessage(j_common_ptr) {}

}  // namespace

struct XpJpegCompressor::State {
    jpeg_compress_struct info;
    ErrorManager errors;
    jpeg_destination_mgr destination;
    XpAbstractFile* out = nullptr;
    uint8_t* buffer = nullptr;
    int32_t streamStatus = kXpImageOK;
    bool created = false;
    bool started = false;
    // Never cleared once set, so Start, WriteMarker, WriteRows and Finish refuse from then on.
    bool broken = false;

    // Writes count bytes of the buffer; the first failure is kept.
    void Drain(size_t count)
    {
        if (count == 0 || !out) return;
        uint64_t done = 0;
        const int32_t status = out->Write(buffer, count, &done);
        if (streamStatus != kXpImageOK) return;
        if (status != kXpFileOK)
            streamStatus = status;
        else if (done != count)
            streamStatus = kXpFileErrWrite;
    }
};

namespace {

XpJpegCompressor::State* StateOf(j_compress_ptr info)
{
    return static_cast<XpJpegCompressor::State*>(info->client_data);
}

void InitDestination(j_compress_ptr info)
{
    XpJpegCompressor::State* s = StateOf(info);
    s->destination.next_output_byte = s->buffer;
    s->destination.free_in_buffer = kBufferSize;
}

// libjpeg calls this when the buffer is full, so all 65536 bytes go out whatever free_in_buffer
// says. The result is TRUE even after a failed write, because FALSE would ask the library to
// suspend; the operations find the failure in streamStatus.
boolean EmptyBuffer(j_compress_ptr info)
{
    XpJpegCompressor::State* s = StateOf(info);
    s->Drain(kBufferSize);
    s->destination.next_output_byte = s->buffer;
    s->destination.free_in_buffer = kBufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr info)
{
    XpJpegCompressor::State* s = StateOf(info);
    // Only the used part is written: with 65000 bytes still free, 65536 - 65000 = 536 go out.
    s->Drain(kBufferSize - s->destination.free_in_buffer);
    s->destination.next_output_byte = s->buffer;
    s->destination.free_in_buffer = kBufferSize;
}

}  // namespace

XpJpegCompressor::XpJpegCompressor(XpAbstractFile* out) : m_state(new (std::nothrow) State())
{
    if (!m_state) return;
    State* s = m_state.get();
    s->out = out;
    s->buffer = new (std::nothrow) uint8_t[kBufferSize];
    s->info.err = jpeg_std_error(&s->errors.base);
    s->errors.base.error_exit = OnFatalError;
    s->errors.base.emit_message = OnMessage;
    s->errors.base.output_message = OnOutputMessage;
    if (setjmp(s->errors.jump)) {
        s->broken = true;
        return;
    }
    jpeg_CreateCompress(&s->info, JPEG_LIB_VERSION, sizeof(s->info));
    s->created = true;
    s->info.client_data = s;
    s->destination.init_destination = InitDestination;
    s->destination.empty_output_buffer = EmptyBuffer;
    s->destination.term_destination = TermDestination;
    // jpeg_CreateCompress clears dest, so it can only be set afterwards.
    s->info.dest = &s->destination;
}

XpJpegCompressor::~XpJpegCompressor()
{
    if (!m_state) return;
    // Freeing the library's data writes nothing, so without Finish the bytes still buffered are
    // lost.
    if (m_state->created) jpeg_destroy_compress(&m_state->info);
    delete[] m_state->buffer;
}

int32_t XpJpegCompressor::GetStreamStatus() const
{
    return m_state ? m_state->streamStatus : kXpImageErrNoMemory;
}

int32_t XpJpegCompressor::Start(long width, long height, int quality)
{
    State* s = m_state.get();
    if (!s || !s->buffer) return kXpImageErrNoMemory;
    if (s->broken || !s->created || s->started) return kXpImageErrCompressor;
    if (width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return kXpImageErrOutOfRange;
    if (setjmp(s->errors.jump)) {
        s->broken = true;
        return kXpImageErrCompressor;
    }
    s->info.image_width = static_cast<JDIMENSION>(width);
    s->info.image_height = static_cast<JDIMENSION>(height);
    s->info.input_components = 3;
    s->info.in_color_space = JCS_YCbCr;
    // Needs the colour space set above and resets other parameters, among them the JFIF flag and
    // the sampling factors, so the lines that change those must come after it.
    jpeg_set_defaults(&s->info);
    s->info.write_JFIF_header = FALSE;
    s->info.write_Adobe_marker = FALSE;
    jpeg_set_quality(&s->info, quality, TRUE);
    s->info.dct_method = JDCT_ISLOW;
    // Luma keeps its full width and chroma half: a row of 6000 pixels stores 3000 Cb and 3000 Cr
    // samples.
    s->info.comp_info[0].h_samp_factor = 2;
    s->info.comp_info[0].v_samp_factor = 1;
    for (int c = 1; c < 3; ++c) {
        s->info.comp_info[c].h_samp_factor = 1;
        s->info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&s->info, TRUE);
    s->started = true;
    return s->streamStatus;
}

int32_t XpJpegCompressor::WriteMarker(int marker, const uint8_t* payload, uint32_t length)
{
    State* s = m_state.get();
    if (!s || s->broken || !s->started) return kXpImageErrCompressor;
    // The segment's 16-bit length counts its own two bytes, so 65535 - 2 = 65533 remain for the
    // payload.
    if (length > 65533 || (length > 0 && !payload)) return kXpImageErrCompressor;
    if (setjmp(s->errors.jump)) {
        s->broken = true;
        return kXpImageErrCompressor;
    }
    jpeg_write_marker(&s->info, marker, payload, length);
    return s->streamStatus;
}

int32_t XpJpegCompressor::WriteRows(const uint8_t* rows, long rowCount, long rowBytes)
{
    State* s = m_state.get();
    if (!s || s->broken || !s->started) return kXpImageErrCompressor;
    if (s->streamStatus != kXpImageOK) return s->streamStatus;
    if (setjmp(s->errors.jump)) {
        s->broken = true;
        return kXpImageErrCompressor;
    }
    for (long r = 0; r < rowCount; ++r) {
        JSAMPROW row = const_cast<JSAMPROW>(rows + r * rowBytes);
        // A row beyond the image height is not taken and gives 0 here; that returns an error
        // without setting broken.
        if (jpeg_write_scanlines(&s->info, &row, 1) != 1) return kXpImageErrCompressor;
        if (s->streamStatus != kXpImageOK) return s->streamStatus;
    }
    return kXpImageOK;
}

int32_t XpJpegCompressor::Finish()
{
    State* s = m_state.get();
    if (!s || s->broken || !s->started) return kXpImageErrCompressor;
    if (s->streamStatus != kXpImageOK) return s->streamStatus;
    if (setjmp(s->errors.jump)) {
        s->broken = true;
        return kXpImageErrCompressor;
    }
    // Fails fatally when fewer rows than the image height were written. It also empties the buffer
    // through TermDestination, so the result of the last write is known only after this call.
    jpeg_finish_compress(&s->info);
    s->started = false;
    return s->streamStatus;
}
