#pragma once

// The JPEG pictures of a KPX file: version pictures compressed into memory, and the file's
// preview and thumbnail written into their fixed slots at the highest quality that fits.

#include <cstddef>
#include <cstdint>

#include "output/kpx/KWPixmap.h"

class XpAbstractFile;
class XpMemoryFile;

namespace vexo_quenor {
class IQnSaveCallback;
}

namespace KPXWriter {

// A save whose preview or thumbnail fits its slot at no size: the engine's codes leave 14 free.
inline constexpr int32_t kKWErrNoRoom = 14;

// The thumbnail canvas: 159 x 119 pixels.
inline constexpr int32_t kKWThumbnailWidth = 159;
inline constexpr int32_t kKWThumbnailHeight = 119;

// Compresses the picture into the memory file as a baseline JPEG (red-green-blue input, the
// first component sampled 2 x 1, no JFIF or Adobe marker). 0; 1 when libjpeg fails; 7 when the
// memory file cannot take the bytes.
int32_t KWCompressJpeg(const KWPixmap& pixmap, XpMemoryFile& memory, int32_t quality);

// Compresses at falling qualities (q - 10, q - 20, ... down to 10) until the stream fits the
// slot, then writes it at the slot's offset. When not even quality 10 fits, a smaller copy of
// the picture goes through the same qualities, and so on until one fits. 0 or the write's
// code (7); 1 when libjpeg fails; 3 without memory for a smaller copy; 14 when the picture
// fits the slot at no size (the slot is then left untouched).
int32_t KWWriteJpegIntoSlot(const KWPixmap& pixmap, XpAbstractFile& file, uint32_t slotOffset,
                            uint32_t slotSize, int32_t startingQuality);

// Whether the bytes are one whole baseline or progressive JPEG stream that decodes without a
// warning; its width and height when it does (0, 0 otherwise).
bool KWJpegDecodes(const uint8_t* data, size_t size, int32_t* width, int32_t* height);

// Writes the current version's picture into the preview slot and its thumbnail into the
// thumbnail slot, reporting 0.98 and 1.0 to the callback (false from it gives 11). 1 without
// a picture, 3 when no copy can be made for the thumbnail; otherwise 0 or the first failing
// write's code.
int32_t KWWritePreviews(const KWPixmap* picture, XpAbstractFile& file, uint32_t previewOffset,
                        uint32_t previewSize, uint32_t thumbnailOffset, uint32_t thumbnailSize,
                        vexo_quenor::IQnSaveCallback* callback);

}  // namespace KPXWriter
