/*
 * Encodes pixels into a JPEG held in memory and makes the payload bytes for Exif and ICC segments.
 * A payload from ExifPayload or IccPayload goes into a JpegSegment of the recipe, and EncodeJpeg
 * writes those segments ahead of the scan data. The functions share no state, so they can be
 * called in any order.
 */
#include "tests/support/JpegFixtureWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

#include "tests/support/TiffIfdWriter.h"

namespace vexo_quenor::fixture {

std::vector<uint8_t> EncodeJpeg(const JpegFixtureRecipe& recipe) {
    std::vector<uint8_t> pixels = recipe.pixels;
    const size_t rowBytes = static_cast<size_t>(recipe.width) * static_cast<size_t>(recipe.components);
    // The gradient wraps at 256: the default 16 x 16 RGB picture peaks at 15 * 8 + 47 * 2 = 214,
    // while larger ones can start again from 0.
    if (pixels.empty()) {
        pixels.resize(rowBytes * static_cast<size_t>(recipe.height));
        for (int y = 0; y < recipe.height; ++y)
            for (size_t i = 0; i < rowBytes; ++i)
                pixels[static_cast<size_t>(y) * rowBytes + i] = static_cast<uint8_t>(y * 8 + i * 2);
    }
    // Thrown before libjpeg is set up, so nothing needs freeing. The row pointers below rely on
    // this size.
    if (pixels.size() != rowBytes * static_cast<size_t>(recipe.height))
        throw std::invalid_argument("pixel count");

    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(recipe.width);
    cinfo.image_height = static_cast<JDIMENSION>(recipe.height);
    cinfo.input_components = recipe.components;
    cinfo.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, recipe.quality, TRUE);
    // Has to follow jpeg_set_defaults, which sets this flag itself.
    cinfo.write_JFIF_header = recipe.jfif ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes extra markers only after the start and before the first scanline.
    for (const JpegSegment& s : recipe.segments)
        jpeg_write_marker(&cinfo, s.marker, s.payload.data(),
                          static_cast<unsigned int>(s.payload.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels.data() + cinfo.next_scanline * rowBytes;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> file(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    // The memory destination allocated this buffer, and jpeg_destroy_compress leaves it to the
    // caller.
    free(out);
    return file;
}

std::vector<uint8_t> ExifPayload(bool bigEndian, std::optional<uint16_t> colorSpace) {
    std::vector<uint8_t> tiff;
    ByteWriter w(tiff, bigEndian);
    w.Put16(0, bigEndian ? 0x4D4D : 0x4949);
    w.Put16(2, 42);
    w.Put32(4, 8);
    TiffIfdWriter ifd0(bigEndian);
    ifd0.AddShorts(0x0112, {1});
    TiffIfdWriter exif(bigEndian);
    exif.AddShorts(0x9000 + 1, {0});  // an unrelated entry before ColorSpace
    if (colorSpace) exif.AddShorts(0xA001, {*colorSpace});
    // IFD0 takes 2 + 2 * 12 + 4 = 30 bytes from offset 8 and so ends at 38, short of 64.
    constexpr uint32_t kExifOffset = 64;  // behind IFD0's two in-line entries
    ifd0.AddLongs(0x8769, {kExifOffset});
    exif.WriteAt(tiff, kExifOffset, 0);
    ifd0.WriteAt(tiff, 8, 0);
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.reserve(payload.size() + tiff.size());
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return payload;
}

std::vector<uint8_t> AdobeRGBProfileHeader() {
    return {0x00, 0x00, 0x02, 0x30, 'A',  'D',  'B',  'E',  0x02, 0x10, 0x00, 0x00,
            'm',  'n',  't',  'r',  'R',  'G',  'B',  ' ',  'X',  'Y',  'Z',  ' ',
            0x07, 0xD0, 0x00, 0x08, 0x00, 0x0B, 0x00, 0x13, 0x00, 0x37, 0x00, 0x27,
            'a',  'c',  's',  'p',  'A',  'P',  'P',  'L',  0x00, 0x00, 0x00, 0x00};
}

std::vector<uint8_t> AdobeRGBProfile(size_t size) {
    std::vector<uint8_t> profile = AdobeRGBProfileHeader();
    profile.resize(size, 0);
    return profile;
}

// Differs from AdobeRGBProfile in bytes 4 to 7 and 40 to 43, the preferred CMM and primary
// platform fields of an ICC header. size must be at least 44 for the second copy to stay inside
// the profile.
std::vector<uint8_t> OtherProfile(size_t size) {
    std::vector<uint8_t> profile = AdobeRGBProfile(size);
    std::memcpy(profile.data() + 4, "lcms", 4);
    std::memcpy(profile.data() + 40, "MSFT", 4);
    return profile;
}

// The 14 bytes in front leave 65533 - 14 = 65519 for the profile in one segment; a longer one is
// not split here.
std::vector<uint8_t> IccPayload(const std::vector<uint8_t>& profile) {
    std::vector<uint8_t> payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    payload.reserve(payload.size() + profile.size());
    payload.insert(payload.end(), profile.begin(), profile.end());
    return payload;
}

}  // namespace vexo_quenor::fixture
