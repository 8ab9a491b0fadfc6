#pragma once
// The mosaic of a KPX fixture as an uncompressed DNG, so that a raw peer
// (LibRaw's dcraw_emu) develops the same scene in the same run. Black 512,
// white 16383 as the synthetic camera records; an identity colour matrix.

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/TiffIfdWriter.h"

namespace tavrin::bench {

inline bool WriteMosaicDng(const vexo_quenor::fixture::KpxMosaic& mosaic, const uint8_t cfa[4],
                           const std::string& path) {
    using namespace vexo_quenor::fixture;
    const uint32_t bytes = uint32_t(mosaic.samples.size() * 2);
    std::vector<uint8_t> file(8);
    ByteWriter out(file, false);
    out.PutBytes(0, "II*\0", 4);
    out.Put32(4, 8 + bytes);
    out.PutBytes(8, mosaic.samples.data(), bytes);

    TiffIfdWriter ifd;
    ifd.AddLongs(254, {0});
    ifd.AddLongs(256, {mosaic.width});
    ifd.AddLongs(257, {mosaic.height});
    ifd.AddShorts(258, {16});
    ifd.AddShorts(259, {1});
    ifd.AddShorts(262, {32803});
    ifd.AddAscii(271, "Tavrin");
    ifd.AddAscii(272, "Synthetic");
    ifd.AddLongs(273, {8});
    ifd.AddShorts(274, {1});
    ifd.AddShorts(277, {1});
    ifd.AddLongs(278, {mosaic.height});
    ifd.AddLongs(279, {bytes});
    ifd.AddShorts(284, {1});
    ifd.AddShorts(33421, {2, 2});
    ifd.AddBytes(33422, kTypeByte, {cfa[0], cfa[1], cfa[2], cfa[3]});
    ifd.AddBytes(50706, kTypeByte, {1, 4, 0, 0});
    ifd.AddAscii(50708, "Tavrin Synthetic");
    ifd.AddShorts(50714, {512});
    ifd.AddShorts(50717, {16383});
    ifd.AddRationals(50721, kTypeSRational, {1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1});
    ifd.AddRationals(50728, kTypeRational, {1, 1, 1, 1, 1, 1});
    ifd.AddShorts(50778, {21});
    IfdLayout layout;
    layout.sortByTag = true;
    ifd.WriteAt(file, 8 + bytes, 0, layout);

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace tavrin::bench
