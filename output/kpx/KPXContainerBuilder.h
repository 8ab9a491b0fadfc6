#pragma once

// Builds the header region of a KPX file as this program writes it: IFD0, the EXIF IFD, the
// maker note, the GPS IFD when the source has one, the interoperability IFD, IFD1 with the
// thumbnail slot, the private IFD with its enciphered sub-IFD and style blocks, the
// current-settings IFD and the raw IFD with the preview slot, each at the fixed offset of the
// layout. Values come from the source file's tags, the image's calibration records and
// development versions, and fixed defaults.
//
// Every block has a fixed span up to the next one. A source whose values do not fit their
// block is refused: nothing is ever written past a block or the header buffer.

#include <cstdint>
#include <string>
#include <vector>

#include "output/kpx/KPXLayout.h"
#include "output/kpx/KPXSourceTree.h"

class XpAbstractFile;

namespace vexo_quenor {
class IQnImage;
class QnKPX;
class Property;
}  // namespace vexo_quenor

namespace KPXWriter {

class KPXBlockIFD;

class KPXContainerBuilder {
public:
    // Reads the source tree and the raw image's width and height.
    bool ReadSource(XpAbstractFile& source);
    // Lays out and fills the header buffer for the image (a raw image) and the software text.
    // The image's format code must have a layout of its own (0x3210, 0x3220, 0x3230, or a
    // converted first-version file laid out as 0x3210); any other is refused, since the file
    // would reopen with a different format and develop differently.
    bool Build(vexo_quenor::IQnImage* image, const char* software);
    void GetSlots(uint32_t* previewOffset, uint32_t* previewSize, uint32_t* thumbnailOffset,
                  uint32_t* thumbnailSize) const;

    // Writes the header buffer at the start of the destination, then copies the raw samples
    // from the source behind it in pieces of 16,384 bytes. 0, or 7 when a read or write fails.
    int32_t WriteContainer(XpAbstractFile& destination, XpAbstractFile& source) const;

    const std::vector<uint8_t>& GetHeader() const { return header_; }
    const KPXLayout& GetLayout() const { return layout_; }
    const KPXSourceTree& GetSourceTree() const { return tree_; }
    // Where the development-settings block goes: the end of the raw samples.
    uint32_t GetSettingsOffset() const { return layout_.end + stripByteCount_; }
    // Why ReadSource or Build failed.
    const std::string& GetFailure() const { return failure_; }

    // The private structures, in the order Build writes them.
    bool WritePrivateIFD();
    bool WritePrivateSubIFD();
    // Writes one style block at position; returns its end, or 0 when it does not fit.
    uint32_t WriteStyleBlock(uint32_t position, const KPXSourceIFD& block, uint32_t limit);
    bool WriteCurrentSettingsIFD();

private:
    bool Fail(const std::string& why);
    bool Place(const KPXBlockIFD& ifd, uint32_t at, uint32_t limit, uint32_t next,
               const char* what);
    bool WriteIFD0(const char* software);
    bool WriteExif();
    bool WriteMakerNote();
    bool WriteGps();
    bool WriteInterop();
    bool WriteIFD1();
    bool WriteRawIFD();
    uint32_t OrientationValue() const;

    KPXSourceTree tree_;
    KPXLayout layout_;
    std::vector<uint8_t> header_;
    vexo_quenor::IQnImage* image_ = nullptr;
    vexo_quenor::QnKPX* raw_ = nullptr;
    int32_t format_ = 0x3210;
    uint32_t rawWidth_ = 0;
    uint32_t rawHeight_ = 0;
    uint32_t stripOffset_ = 0;
    uint32_t stripByteCount_ = 0;
    char now_[20] = {};
    std::string failure_;
};

}  // namespace KPXWriter
