#include "tests/support/TiffPictureWriter.h"

#include <algorithm>

#include "tests/support/TiffIfdWriter.h"

namespace vexo_quenor::fixture {

uint16_t TiffPictureSample(uint32_t x, uint32_t y, uint32_t c, uint16_t bitsPerSample) {
    const uint32_t v = x * 7 + y * 31 + c * 85;
    return static_cast<uint16_t>(bitsPerSample == 8 ? (v & 0xFF) : ((v * 251 + 3) & 0xFFFF));
}

std::vector<uint8_t> MakeTiffPicture(const TiffPictureSpec& spec) {
    const uint32_t spp = spec.samplesPerPixel;
    const uint32_t bytesPerSample = spec.bitsPerSample / 8;
    const size_t rowBytes = static_cast<size_t>(spec.width) * spp * bytesPerSample;
    const uint32_t rps =
        std::max<uint32_t>(1, std::min(spec.rowsPerStrip.value_or(spec.height), spec.height));
    const uint32_t strips = (spec.height + rps - 1) / rps;

    std::vector<uint8_t> file;
    ByteWriter w(file, spec.bigEndian);
    w.Put16(0, spec.bigEndian ? 0x4D4D : 0x4949);
    w.Put16(2, 42);

    // Strips from offset 8, in file order or reversed.
    std::vector<uint32_t> offsets(strips), counts(strips);
    size_t cursor = 8;
    for (uint32_t n = 0; n < strips; ++n) {
        const uint32_t s = spec.reverseStrips ? strips - 1 - n : n;
        const uint32_t first = s * rps;
        const uint32_t rows = std::min(rps, spec.height - first);
        offsets[s] = static_cast<uint32_t>(cursor);
        counts[s] = static_cast<uint32_t>(rows * rowBytes);
        for (uint32_t y = first; y < first + rows; ++y) {
            for (uint32_t x = 0; x < spec.width; ++x) {
                for (uint32_t c = 0; c < spp; ++c) {
                    const size_t index = (static_cast<size_t>(y) * spec.width + x) * spp + c;
                    const uint16_t v = spec.samples.empty()
                                           ? TiffPictureSample(x, y, c, spec.bitsPerSample)
                                           : spec.samples.at(index);
                    if (bytesPerSample == 1) {
                        w.Put8(cursor, static_cast<uint8_t>(v));
                    } else {
                        w.Put16(cursor, v);
                    }
                    cursor += bytesPerSample;
                }
            }
        }
    }
    cursor = (cursor + 1) & ~size_t{1};

    uint32_t exifOffset = 0;
    if (spec.exif) {
        TiffIfdWriter exif(spec.bigEndian);
        exif.AddShorts(0xA002, {static_cast<uint16_t>(spec.width)});
        if (spec.colorSpace) exif.AddShorts(0xA001, {*spec.colorSpace});
        exifOffset = static_cast<uint32_t>(cursor);
        cursor = exif.WriteAt(file, cursor, 0);
        cursor = (cursor + 1) & ~size_t{1};
    }

    TiffIfdWriter ifd0(spec.bigEndian);
    ifd0.AddLongs(0x0100, {spec.width});
    ifd0.AddLongs(0x0101, {spec.declaredHeight.value_or(spec.height)});
    ifd0.AddShorts(0x0102, std::vector<uint16_t>(spp, spec.bitsPerSample));
    if (spec.compression) ifd0.AddShorts(0x0103, {*spec.compression});
    ifd0.AddShorts(0x0106, {static_cast<uint16_t>(spp == 1 ? 1 : 2)});
    const uint32_t offsetCount = spec.stripOffsetCount.value_or(strips);
    std::vector<uint32_t> listed(offsets.begin(), offsets.begin() + std::min(offsetCount, strips));
    if (spec.shortStripOffsets) {
        std::vector<uint16_t> shorts(listed.begin(), listed.end());
        ifd0.AddShorts(0x0111, shorts);
    } else {
        ifd0.AddLongs(0x0111, listed);
    }
    if (spec.orientation) ifd0.AddShorts(0x0112, {*spec.orientation});
    ifd0.AddShorts(0x0115, {spec.samplesPerPixel});
    if (spec.rowsPerStrip) ifd0.AddLongs(0x0116, {*spec.rowsPerStrip});
    ifd0.AddLongs(0x0117, std::vector<uint32_t>(counts.begin(), counts.begin() + listed.size()));
    if (spec.planarConfiguration) ifd0.AddShorts(0x011C, {*spec.planarConfiguration});
    if (spec.exif) ifd0.AddLongs(0x8769, {exifOffset});
    if (!spec.iccProfile.empty())
        ifd0.AddEntry(0x8773, kTypeUndefined, static_cast<uint32_t>(spec.iccProfile.size()),
                      spec.iccProfile);

    w.Put32(4, static_cast<uint32_t>(cursor));
    ifd0.WriteAt(file, cursor, 0);
    return file;
}

}  // namespace vexo_quenor::fixture
