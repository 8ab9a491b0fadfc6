#pragma once
// How an image is written out: the output file type, colour space, bit depth
// and JPEG quality, with a name and a path. The same record describes a
// registered "send to" application, the save panel's last choices and the
// batch settings, always stored as one dictionary "ExportParameters".

#include <cstdint>

#include "platform/data/XpSerialize.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"

class BfExportParameters : public XpSerialize {
public:
    // Output file types.
    enum : int32_t { kTypeRaw = 1, kTypeJpeg = 2, kTypeTiff = 3 };

    BfExportParameters() = default;
    BfExportParameters(const BfExportParameters&) = default;
    BfExportParameters& operator=(const BfExportParameters&) = default;
    ~BfExportParameters() override;

    // Reads the child "ExportParameters" of the element. The values are kept
    // only when every one reads and Type < 4, 1 <= ColorSpace <= 3 and
    // Quality <= 3 (any bit count); otherwise nothing changes. 0 or 0x8000.
    // The target rectangle is never read.
    int32_t Load(XpIniElement* parent) override;
    int32_t Load(const XpIniElement* parent);
    // Adds "ExportParameters" to the element and writes the six values;
    // 0, or 0x8000 at the first value that cannot be written.
    int32_t Save(XpIniElement* parent) override;

    // A property-list file whose root holds only "ExportParameters": 0, the
    // file's read or write status, or 0x8000. Saving replaces the file
    // atomically.
    int32_t LoadFromFile(const XpStringT<char>& path);
    int32_t SaveToFile(const XpStringT<char>& path);

    const XpStringT<char>& GetName() const { return m_name; }
    void SetName(const XpStringT<char>& name) { m_name = name; }
    const XpStringT<char>& GetPath() const { return m_path; }
    void SetPath(const XpStringT<char>& path) { m_path = path; }
    int32_t GetType() const { return m_type; }
    void SetType(int32_t type) { m_type = type; }
    // 1 sRGB, 2 Adobe RGB, 3 Wide Gamut RGB D50.
    int32_t GetColorSpace() const { return m_colorSpace; }
    void SetColorSpace(int32_t colorSpace) { m_colorSpace = colorSpace; }
    // Bits per sample of TIFF output: 8 or 16.
    int32_t GetBitCount() const { return m_bitCount; }
    void SetBitCount(int32_t bitCount) { m_bitCount = bitCount; }
    // JPEG quality level: 0 low, 1 middle, 2 high, 3 maximum.
    int32_t GetQuality() const { return m_quality; }
    void SetQuality(int32_t quality) { m_quality = quality; }
    // The output rectangle the save panel chose; never stored in files.
    const XpRectTemplate<long>& GetTargetRect() const { return m_targetRect; }
    void SetTargetRect(const XpRectTemplate<long>& rect) { m_targetRect = rect; }

private:
    XpStringT<char> m_name;
    XpStringT<char> m_path;
    int32_t m_type = kTypeJpeg;
    int32_t m_colorSpace = 1;
    int32_t m_bitCount = 8;
    int32_t m_quality = 2;
    XpRectTemplate<long> m_targetRect;
};
