/*
 * Assembles a whole uncompressed TIFF file in memory from a recipe. MakeTiffPicture writes the
 * 8-byte header, the strips and the directories into one growing buffer, with a running cursor as
 * the next free offset. Two lambdas build the Exif directory and IFD0 afresh on each call, so they
 * can serve first to measure and later to write with the real offsets. Samples come from the
 * recipe or, when it gives none, from TiffPictureSample.
 */
#include "tests/support/TiffPictureWriter.h"

#include <algorithm>

#include "tests/support/TiffIfdWriter.h"

namespace vexo_quenor::fixture {

uint16_t TiffPictureSample(uint32_t x, uint32_t y, uint32_t c, uint16_t bitsPerSample) {
    const uint32_t v = x * 7 + y * 31 + c * 85;
    // At (1, 1, 1) v is 123, stored as it is for 8 bits; for 16 bits it becomes 123 * 251 + 3 =
    // 30876, or 0x789C, whose unequal bytes show a wrong byte order.
    return static_cast<uint16_t>(bitsPerSample == 8 ? (v & 0xFF) : ((v * 251 + 3) & 0xFFFF));
}

std::vector<uint8_t> MakeTiffPicture(const TiffPictureRecipe& recipe) {
    const uint32_t spp = recipe.samplesPerPixel;
    const uint32_t bytesPerSample = recipe.bitsPerSample / 8;
    const size_t rowBytes = static_cast<size_t>(recipe.width) * spp * bytesPerSample;
    // The lower bound keeps 0 rows from dividing by zero below; the RowsPerStrip tag still gets
    // the recipe's own value. Height 20 with 16 rows gives (20 + 15) / 16 = 2 strips, the second
    // of 4 rows.
    const uint32_t rps =
        std::max<uint32_t>(1, std::min(recipe.rowsPerStrip.value_or(recipe.height), recipe.height));
    const uint32_t strips = (recipe.height + rps - 1) / rps;

    std::vector<uint8_t> file;
    ByteWriter w(file, recipe.bigEndian);
    // Both bytes of the order mark are equal, so it reads alike in either order; the 42 after it
    // follows the file's own order.
    w.Put16(0, recipe.bigEndian ? 0x4D4D : 0x4949);
    w.Put16(2, 42);

    auto buildExif = [&]() {
        TiffIfdWriter exif(recipe.bigEndian);
        exif.AddShorts(0xA002, {static_cast<uint16_t>(recipe.width)});
        if (recipe.colorSpace) exif.AddShorts(0xA001, {*recipe.colorSpace});
        if (!recipe.dateTimeOriginal.empty()) exif.AddAscii(0x9003, recipe.dateTimeOriginal);
        return exif;
    };
    auto buildIfd0 = [&](const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts,
                         uint32_t exifOffset) {
        TiffIfdWriter ifd0(recipe.bigEndian);
        ifd0.AddLongs(0x0100, {recipe.width});
        ifd0.AddLongs(0x0101, {recipe.declaredHeight.value_or(recipe.height)});
        ifd0.AddShorts(0x0102, std::vector<uint16_t>(spp, recipe.bitsPerSample));
        if (recipe.compression) ifd0.AddShorts(0x0103, {*recipe.compression});
        ifd0.AddShorts(0x0106,
                       {recipe.photometric.value_or(static_cast<uint16_t>(spp == 1 ? 1 : 2))});
        const uint32_t offsetCount = recipe.stripOffsetCount.value_or(strips);
        // A stripOffsetCount above the number of strips adds nothing; a smaller one shortens the
        // list of byte counts below too.
        std::vector<uint32_t> listed(offsets.begin(),
                                     offsets.begin() + std::min(offsetCount, strips));
        if (recipe.shortStripOffsets) {
            // Offsets keep only their low 16 bits here, so strips must start below 65536.
            std::vector<uint16_t> shorts(listed.begin(), listed.end());
            ifd0.AddShorts(0x0111, shorts);
        } else {
            ifd0.AddLongs(0x0111, listed);
        }
        if (recipe.orientation) ifd0.AddShorts(0x0112, {*recipe.orientation});
        ifd0.AddShorts(0x0115, {recipe.samplesPerPixel});
        if (recipe.rowsPerStrip) ifd0.AddLongs(0x0116, {*recipe.rowsPerStrip});
        ifd0.AddLongs(0x0117,
                      std::vector<uint32_t>(counts.begin(), counts.begin() + listed.size()));
        if (recipe.planarConfiguration) ifd0.AddShorts(0x011C, {*recipe.planarConfiguration});
        if (recipe.exif) ifd0.AddLongs(0x8769, {exifOffset});
        if (!recipe.iccProfile.empty())
            ifd0.AddEntry(0x8773, kTypeUndefined, static_cast<uint32_t>(recipe.iccProfile.size()),
                          recipe.iccProfile);
        return ifd0;
    };

    // With the strips at the end, the IFDs come first: their sizes do not depend on the values.
    size_t cursor = 8;
    uint32_t exifOffset = 0;
    size_t ifd0Offset = 0;
    if (recipe.stripsAfterIfd) {
        if (recipe.exif) {
            exifOffset = static_cast<uint32_t>(cursor);
            cursor += buildExif().Size();
            cursor = (cursor + 1) & ~size_t{1};
        }
        ifd0Offset = cursor;
        // Zeros stand in for the real offsets and counts: the lists already have their final
        // lengths, which is what the size depends on.
        cursor += buildIfd0(std::vector<uint32_t>(strips), std::vector<uint32_t>(strips), 0).Size();
        cursor = (cursor + 1) & ~size_t{1};
    }

    // Strips in file order or reversed.
    std::vector<uint32_t> offsets(strips), counts(strips);
    for (uint32_t n = 0; n < strips; ++n) {
        // n is the place in the file and s the strip's number in the picture: with 3 strips
        // reversed, s runs 2, 1, 0, while offsets and counts stay indexed by s.
        const uint32_t s = recipe.reverseStrips ? strips - 1 - n : n;
        const uint32_t first = s * rps;
        const uint32_t rows = std::min(rps, recipe.height - first);
        offsets[s] = static_cast<uint32_t>(cursor);
        counts[s] = static_cast<uint32_t>(rows * rowBytes);
        for (uint32_t y = first; y < first + rows; ++y) {
            for (uint32_t x = 0; x < recipe.width; ++x) {
                for (uint32_t c = 0; c < spp; ++c) {
                    const size_t index = (static_cast<size_t>(y) * recipe.width + x) * spp + c;
                    const uint16_t v = recipe.samples.empty()
                                           ? TiffPictureSample(x, y, c, recipe.bitsPerSample)
                                           : recipe.samples.at(index);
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

    if (recipe.stripsAfterIfd) {
        if (recipe.exif) buildExif().WriteAt(file, exifOffset, 0);
        w.Put32(4, static_cast<uint32_t>(ifd0Offset));
        buildIfd0(offsets, counts, exifOffset).WriteAt(file, ifd0Offset, 0);
        return file;
    }

    // 8-bit strips can end at an odd offset: 5 x 5 x 3 samples end at 8 + 75 = 83, so the next
    // directory starts at 84.
    cursor = (cursor + 1) & ~size_t{1};
    if (recipe.exif) {
        exifOffset = static_cast<uint32_t>(cursor);
        cursor = buildExif().WriteAt(file, cursor, 0);
        cursor = (cursor + 1) & ~size_t{1};
    }
    w.Put32(4, static_cast<uint32_t>(cursor));
    buildIfd0(offsets, counts, exifOffset).WriteAt(file, cursor, 0);
    return file;
}

}  // namespace vexo_quenor::fixture
