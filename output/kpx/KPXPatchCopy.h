#pragma once

// The patch path of the KPX writer, for files whose layout the writer does not rebuild: the
// source is copied as it stands up to its development-settings block (the old block, which lies
// at the end, is left behind), its orientation is set in the copy, and the new settings block
// goes at the end. The preview and thumbnail are then written into the source's own slots.

#include <cstdint>
#include <string>

class XpAbstractFile;

namespace KPXWriter {

// What the patch path needs of the source, read from its IFD0, IFD1, private IFD and raw IFD.
struct KPXPatchSource {
    uint32_t orientationEntry = 0;  // file position of IFD0's Orientation entry
    uint32_t rawIfd = 0;
    uint32_t previewOffset = 0;
    uint32_t previewSize = 0;
    uint32_t privateIfd = 0;
    uint32_t thumbnailOffset = 0;
    uint32_t thumbnailSize = 0;
    uint32_t settingsField = 0;   // file position of the 0x7241 value field
    uint32_t settingsOffset = 0;  // its value; 0 when the file has no settings block
    uint64_t rawEnd = 0;          // end of the raw samples
    uint64_t size = 0;            // the source's size
};

// Reads the source's structure: a little-endian TIFF file whose IFD0 follows its header, with
// every link the patch path needs present and non-zero, and a settings block (if any) that does
// not start inside the raw samples. False, with the reason, otherwise.
bool KPXReadPatchSource(XpAbstractFile& source, KPXPatchSource* out, std::string* why);

// The value the Orientation tag stores for an engine orientation code (quarter turns).
uint32_t KPXOrientationTagValue(int32_t orientation);

// Copies the source into the destination (from its start) up to its settings block, or whole
// when it has none, in which case the copy's 0x7241 value becomes the source's size; then writes
// the orientation into the copy and leaves the destination's position at its end, where the new
// settings block goes. 0, or 7 when the source is not as required or a read or write fails.
int32_t KPXPatchCopy(XpAbstractFile& source, XpAbstractFile& destination, int32_t orientation,
                     KPXPatchSource* out);

// The format codes that take the patch path.
inline bool KPXIsPatchFormat(int32_t formatCode) {
    return formatCode >= 0x3231 && formatCode <= 0x323F;
}

}  // namespace KPXWriter
