#pragma once

// The development-settings block at the end of a KPX file: a settings IFD (current version,
// the offsets of the version IFDs, the settings format 257), then one IFD per development
// version with every setting of the version and the version's preview JPEG. Offsets inside the
// block count from the start of the IFD that holds them.

#include <cstdint>
#include <vector>

#include "output/kpx/KWPixmap.h"

class XpAbstractFile;

namespace vexo_quenor {
class IQnImage;
class QnUserParameter;
}  // namespace vexo_quenor

namespace KPXWriter {

// The settings format this writer stores: the version IFDs carry the aberration, rotation and
// crop settings of their own.
inline constexpr uint32_t kKPXSettingsFormat = 257;
// Quality of a version's preview JPEG.
inline constexpr int32_t kKPXVersionJpegQuality = 85;

// One version's serialised IFD with its picture; empty when there is no picture or memory runs
// out. A picture that cannot be compressed leaves an empty stream (length 0).
std::vector<uint8_t> BuildVersionIFD(const vexo_quenor::QnUserParameter& parameters,
                                     const KWPixmap* picture);

// A version's settings as its IFD stores them, without the picture: two versions that give
// the same bytes are stored alike. Empty when memory runs out.
std::vector<uint8_t> StoredVersionForm(const vexo_quenor::QnUserParameter& parameters);

// The whole block, one picture per version in the image's order. 0, or 1 when the image is
// missing, a picture is missing or an IFD cannot be built.
int32_t BuildSettingsBlock(vexo_quenor::IQnImage* image, const std::vector<const KWPixmap*>& pictures,
                           std::vector<uint8_t>& block);

// Writes the block at the destination's current position. 0, 1 as above, or 7 when the write
// fails.
int32_t WriteSettingsBlock(XpAbstractFile& destination, vexo_quenor::IQnImage* image,
                           const std::vector<const KWPixmap*>& pictures);

}  // namespace KPXWriter
