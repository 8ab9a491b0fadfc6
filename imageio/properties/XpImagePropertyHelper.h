// The per-family readers behind XpImagePropertyReader. A helper learns a few
// facts of one image file (orientation, stored size, model, lens, dates,
// rating) without building the tag tree: it walks only IFD0, the Exif IFD
// and the maker note (and a raw file's private IFDs), keeps the 12-byte
// entries of the few tag numbers it wants and decodes just those. Every
// offset is checked against the bytes it points into; what lies outside is
// treated as missing.
//
// A helper serves one file on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <sys/stat.h>

#include "imageio/pixmap/XpPixmap.h"
#include "imageio/properties/XpImageMark.h"
#include "platform/data/XpDateTime.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class XpImagePropertyHelper {
public:
    static constexpr int kUnknown = 0x7FFFFFFF;

    // One kept IFD entry: tag, type and count in host order, the value field
    // as stored (file byte order: the value itself when its data is 4 bytes
    // or less, else the data's offset from the TIFF header).
    struct IFD {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        uint8_t value[4] = {};
    };

    // The entries of one IFD whose tag numbers were asked for. A later
    // duplicate of a wanted tag replaces the earlier entry.
    class EntryMap {
    public:
        static constexpr size_t kMaxTags = 24;
        EntryMap(std::initializer_list<uint16_t> tags);
        void Want(uint16_t tag);
        bool Wants(uint16_t tag) const;
        void Keep(const IFD& entry);
        const IFD* Find(uint16_t tag) const;
        void Clear();

    private:
        uint16_t m_tags[kMaxTags] = {};
        IFD m_entries[kMaxTags];
        bool m_found[kMaxTags] = {};
        size_t m_size = 0;
    };

    // Bytes of a TIFF structure, addressed by offset from its header.
    class Source {
    public:
        virtual ~Source() = default;
        // Exactly count bytes at offset; false when they do not all lie
        // inside the structure or cannot be read.
        virtual bool Read(uint64_t offset, void* buffer, size_t count) = 0;
        virtual uint64_t Size() const = 0;
        // The runs about to be read, each given by its offset and length.
        virtual void Ahead(const std::vector<XpImageSpan>&) {}
    };

    XpImagePropertyHelper() = default;
    XpImagePropertyHelper(const XpImagePropertyHelper&) = delete;
    XpImagePropertyHelper& operator=(const XpImagePropertyHelper&) = delete;
    virtual ~XpImagePropertyHelper();

    // Opens the file at path and reads its facts; false when the path is not
    // of the helper's family, cannot be opened or yields no size.
    virtual bool Open(const XpStringT<char>& path) = 0;
    // The same on a stream that is already open, for a file of the given
    // type (the type of the file the stream holds).
    bool Read(XpAbstractFile* file, int32_t fileType);
    // Fills the thumbnail slots (160 x 120 at most for JPEG and TIFF).
    virtual bool LoadThumbnail(const XpStringT<char>& path) = 0;

    int32_t GetFileType() const { return m_fileType; }
    int GetImageCount() const { return m_imageCount; }
    int GetRating() const { return m_rating; }
    int GetOrientation() const { return m_orientation; }
    const XpSizeTemplate<long>& GetStoredSize() const { return m_size; }
    const XpDateTime& GetDateTaken() const { return m_dateTaken; }
    const XpDateTime& GetDateTime() const { return m_dateTime; }
    // The moment the picture was taken as the file writes it (date taken,
    // with its fraction of a second when the file has one, "2024:05:01
    // 12:00:00.25"); empty when the file has no valid date taken. Two files
    // of one picture agree on it; two pictures rarely do.
    const XpStringT<char>& GetCaptureTime() const { return m_captureTime; }
    // The mark of the picture's image data (unknown when the file's image
    // data cannot be located, or a JPEG does not end where its image ends,
    // as one still being written does not).
    const XpImageMark& GetImageMark() const { return m_imageMark; }
    // The status of the file the facts were read from, taken from the open
    // file itself; null when they were not read from a path.
    const struct stat* GetReadStatus() const { return m_hasReadStatus ? &m_readStatus : nullptr; }
    const XpStringT<char>& GetModel() const { return m_model; }
    const XpStringT<char>& GetLens() const { return m_lens; }
    int GetLensCode() const { return m_lensCode; }
    const std::vector<XpSharedPtr<XpPixmapBase>>& GetThumbnails() const { return m_thumbnails; }
    bool IsBigEndian() const { return m_bigEndian; }
    int64_t GetIfd0Offset() const { return m_ifd0Offset; }
    int64_t GetExifOffset() const { return m_exifOffset; }
    int64_t GetMakerNoteOffset() const { return m_makerNoteOffset; }

protected:
    // Where the stored size comes from when the file's structure does not
    // tell it: the family's image reader, on the open stream or on the path.
    struct SizeFallback {
        XpAbstractFile* file = nullptr;
        const XpStringT<char>* path = nullptr;
    };
    static bool SizeFromImageReader(const SizeFallback& from, int32_t fileType,
                                    XpSizeTemplate<long>* size);
    // Reads the facts of a file of the given type from its bytes.
    virtual bool ReadFacts(Source& source, int32_t fileType, const SizeFallback& fallback) = 0;
    // Reads the file at path with positioned reads of just the bytes needed;
    // false when it is not a regular file that can be opened.
    bool ReadPath(const XpStringT<char>& path, int32_t fileType);

    // Back to the state before any file.
    void ResetFacts();
    // "II" or "MM", 42 and IFD0's offset at the header; false otherwise.
    bool CheckHeader(Source& source);
    // Keeps the wanted entries of the IFD at offset. False when the entry
    // count cannot be read or an entry has a type outside 1 to 13 (and not
    // 0x8004), which ends the walk; entries kept so far stay.
    bool ParseIFD(Source& source, uint64_t offset, EntryMap& map) const;
    // The 12 bytes at offset are "VEXO DSC " or "VEXO CAM " and three NULs.
    bool CheckMakerNoteHeader(Source& source, uint64_t offset) const;

    uint16_t Get16(const uint8_t* p) const;
    uint32_t Get32(const uint8_t* p) const;
    // The value field read as an offset or a 32-bit number.
    uint32_t ValueOf(const IFD& entry) const { return Get32(entry.value); }
    // The first value of a SHORT or LONG entry (BYTE widened); other types
    // give the first 16 bits of the value field.
    uint32_t NumberOf(const IFD& entry) const;
    // At most max of the entry's bytes, from the value field when the data
    // fits there, else from its offset; the number read, or -1 when the
    // bytes lie outside the structure.
    long ValueBytes(Source& source, const IFD& entry, void* out, size_t max) const;
    // The entry's bytes (at most max) as text up to the first NUL; false
    // when they could not be read.
    bool TextOf(Source& source, const IFD& entry, size_t max, XpStringT<char>* text) const;
    // Where an IFD pointer leads, taken as the tag tree takes it: only a
    // LONG or IFD entry with values points, and at its first value.
    bool PointerOf(Source& source, const IFD& entry, uint32_t* offset) const;

    // The mark of the image data an IFD's strips or tiles hold (the
    // entries of StripOffsets and StripByteCounts, or TileOffsets and
    // TileByteCounts, kept in `ifd`, with the layout tags). sensorRows: a
    // raw file's one strip under its own compression code holds rows of
    // one length.
    XpImageMark MarkOfStrips(Source& source, const EntryMap& ifd, bool sensorRows) const;
    // How the image lies in its spans, as the IFD's tags tell; no size
    // where they do not tell it whole.
    XpImageLayout LayoutOf(Source& source, const EntryMap& ifd, bool tiled, bool sensorRows,
                           const std::vector<XpImageSpan>& spans) const;
    // Follows IFD0's Exif pointer and the maker note, as every family does.
    // headerRequired: the maker note is parsed only behind our header;
    // otherwise at the offset itself when the header is absent.
    void ParseChain(Source& source, EntryMap& ifd0, EntryMap& exif, EntryMap& maker,
                    bool headerRequired);
    // Decodes orientation, model, dates, rating and lens from the maps.
    // stopOnFailure: a value whose bytes cannot be read ends the decoding
    // (else only that value is skipped). False when decoding stopped.
    bool DecodeCommon(Source& source, const EntryMap& ifd0, const EntryMap& exif,
                      const EntryMap& maker, bool stopOnFailure);

    int32_t m_fileType = 0;
    int m_imageCount = 0;
    int m_rating = kUnknown;
    int m_orientation = kUnknown;
    XpSizeTemplate<long> m_size;
    XpDateTime m_dateTaken;
    XpStringT<char> m_captureTime;
    XpImageMark m_imageMark;
    XpDateTime m_dateTime;
    XpStringT<char> m_model;
    XpStringT<char> m_lens;
    int m_lensCode = -1;
    std::vector<XpSharedPtr<XpPixmapBase>> m_thumbnails;
    bool m_bigEndian = false;
    int64_t m_ifd0Offset = -1;
    int64_t m_exifOffset = -1;
    int64_t m_makerNoteOffset = -1;
    struct stat m_readStatus = {};
    bool m_hasReadStatus = false;
};

// JPEG files: the TIFF structure of the first EXIF segment, the size of the
// baseline frame header.
class XpImagePropertyHelperJpeg : public XpImagePropertyHelper {
public:
    XpImagePropertyHelperJpeg();
    ~XpImagePropertyHelperJpeg() override;
    bool Open(const XpStringT<char>& path) override;
    bool LoadThumbnail(const XpStringT<char>& path) override;

protected:
    bool ReadFacts(Source& source, int32_t fileType, const SizeFallback& fallback) override;

private:
    EntryMap m_ifd0, m_exif, m_maker;
};

// TIFF files: the structure from the file's start; width and height from IFD0.
class XpImagePropertyHelperTiff : public XpImagePropertyHelper {
public:
    XpImagePropertyHelperTiff();
    ~XpImagePropertyHelperTiff() override;
    bool Open(const XpStringT<char>& path) override;
    bool LoadThumbnail(const XpStringT<char>& path) override;

protected:
    bool ReadFacts(Source& source, int32_t fileType, const SizeFallback& fallback) override;

private:
    EntryMap m_ifd0, m_exif, m_maker;
};

// The maker's raw files (QMF, QM2, KPX): the structure from the file's start,
// the private IFD with its directory of stored images, the size from the
// maker note or the model.
class XpImagePropertyHelperRAW : public XpImagePropertyHelper {
public:
    XpImagePropertyHelperRAW();
    ~XpImagePropertyHelperRAW() override;
    bool Open(const XpStringT<char>& path) override;
    bool LoadThumbnail(const XpStringT<char>& path) override;

    int64_t GetDngPrivateOffset() const { return m_dngPrivateOffset; }
    int64_t GetRawDirectoryOffset() const { return m_rawDirectoryOffset; }

protected:
    bool ReadFacts(Source& source, int32_t fileType, const SizeFallback& fallback) override;

private:
    EntryMap m_ifd0, m_exif, m_maker, m_private, m_directory, m_raw;
    int64_t m_dngPrivateOffset = -1;
    int64_t m_rawDirectoryOffset = -1;
};
