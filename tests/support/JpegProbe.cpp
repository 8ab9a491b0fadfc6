/*
 * Takes JPEG bytes apart for checking and runs shell commands. ListSegments walks the marker chain
 * by its length fields without libjpeg, while Decode hands a byte range to libjpeg and turns a
 * library error into a message in the result. RunCommand is independent of both and collects what
 * a command prints.
 */
#include "tests/support/JpegProbe.h"

#include <csetjmp>
#include <cstdio>
#include <sys/wait.h>

#include <jpeglib.h>

namespace imageio_probe {

std::vector<Segment> ListSegments(const std::vector<uint8_t>& data, size_t start) {
    std::vector<Segment> out;
    if (data.size() < start + 2 || data[start] != 0xFF || data[start + 1] != 0xD8) return out;
    size_t p = start + 2;
    while (p + 4 <= data.size()) {
        if (data[p] != 0xFF) return {};
        const int marker = data[p + 1];
        // The length is big-endian and counts its own two bytes: 00 10 means 16, so the payload
        // has 14 bytes and the next marker stands at p + 18.
        const size_t length = (size_t{data[p + 2]} << 8) | data[p + 3];
        if (length < 2 || p + 2 + length > data.size()) return {};
        out.push_back({marker, p, std::vector<uint8_t>(data.begin() + p + 4, data.begin() + p + 2 + length)});
        // Entropy-coded data follow the SOS header and carry no length, so the walk cannot go on.
        if (marker == 0xDA) break;
        p += 2 + length;
    }
    return out;
}

namespace {
// base must stay the first member: Fail casts the jpeg_error_mgr pointer back to Errors.
struct Errors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// info is still intact.
[[noreturn]] void Fail(j_common_ptr info) {
    auto* e = reinterpret_cast<Errors*>(info->err);
    info->err->format_message(info, e->message);
    std::longjmp(e->jump, 1);
}

// Kept apart so that no object with a destructor lives between setjmp and longjmp.
bool DecodeInto(const uint8_t* bytes, size_t size, bool ycc, Decoded* out, Errors* errors) {
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&errors->base);
    errors->base.error_exit = Fail;
    errors->message[0] = '\0';
    if (setjmp(errors->jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, const_cast<uint8_t*>(bytes), static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // Has its place between reading the header, which picks the default output space, and the
    // start of decompression, which uses it.
    if (ycc) info.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&info);
    out->width = static_cast<int>(info.output_width);
    out->height = static_cast<int>(info.output_height);
    out->components = info.output_components;
    out->samples.resize(size_t(out->width) * out->height * out->components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->samples.data() + size_t(info.output_scanline) * out->width * out->components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}
}  // namespace

Decoded Decode(const std::vector<uint8_t>& data, bool ycc, size_t start, size_t end) {
    Decoded out;
    if (end == 0) end = data.size();
    if (start >= end || end > data.size()) {
        out.error = "range outside the data";
        return out;
    }
    Errors errors;
    out.ok = DecodeInto(data.data() + start, end - start, ycc, &out, &errors);
    if (!out.ok) out.error = errors.message;
    return out;
}

std::string RunCommand(const std::string& command, int* exitStatus) {
    std::string out;
    // The redirection joins the end of the line, so in a list such as "a; b" it covers b alone.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        if (exitStatus) *exitStatus = -1;
        return out;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit code and is reported as -1.
    if (exitStatus) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace imageio_probe
