// The whole TIFF/EXIF structure of one file: the chain of main IFDs (IFD0,
// IFD1, ...) with their sub-IFDs (Exif, GPS, interoperability, sub-images, the
// maker note and the raw formats' private IFDs). It reads the structure from a
// stream at the stream's current position (a TIFF or raw file at 0, the TIFF
// block of a JPEG's EXIF segment) and writes a tree back as a new TIFF block.
//
// The static operations patch single values of a structure where they lie in
// a file (orientation, dates, the maker-note preview pointer, the rating)
// without moving any other byte.
//
// A manager is used by one thread at a time and is shared as
// XpSharedPtr<XpTiffTagManager>.
#pragma once

#include <cstdint>
#include <memory>

#include "imageio/tags/XpTiffTagData.h"
#include "platform/data/XpDateTime.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/strings/XpString.h"

// How Read treats the maker note, chosen by the kind of file.
enum : int {
    kXpTagReadModeStandard = 0,  // JPEG, TIFF: a maker note is an IFD only behind our header
    kXpTagReadModeQmf = 1,       // first-generation raw: the maker note stays a block of bytes
    kXpTagReadModeRaw = 2,       // QM2, KPX: the maker note is always an IFD
};

// Maker-note tags the in-place edits reach.
enum : uint16_t {
    kXpMakerTagPreview = 0x2001,
    kXpMakerTagRating = 0x2002,
    kXpMakerTagDateBlock = 0x3000,
};

class XpTiffTagManager {
public:
    XpTiffTagManager();
    XpTiffTagManager(const XpTiffTagManager&) = delete;
    XpTiffTagManager& operator=(const XpTiffTagManager&) = delete;
    virtual ~XpTiffTagManager();

    // Replaces the tree with the structure starting at the file's current
    // position. False only for an invalid header (then there is no root);
    // otherwise true, even when parts could not be read: those end their IFD
    // and GetReadStatus tells that the structure is damaged.
    bool Read(XpAbstractFile* file, int mode);
    // 0 after a complete read; 0x8602 when an IFD, a value or a sub-IFD could
    // not be read, or a pointer led back into an IFD already read.
    int32_t GetReadStatus() const { return m_readStatus; }

    // Writes the tree at the file's current position; the number of bytes
    // written, 0 (nothing written) without a root or when the write fails.
    // Every IFD of the tree is sorted on the way.
    int32_t Write(XpAbstractFile* file);

    // An empty root: writers add IFDs to GetRoot.
    bool Reset();
    // Same byte order, deep copy of the tree; null without a root.
    XpTiffTagManager* Clone() const;

    // 1 big endian, anything else little endian.
    void SetByteOrder(int order) { m_bigEndian = (order == 1); }
    bool IsBigEndian() const { return m_bigEndian; }

    XpTiffTagDataIFD* GetRoot() const { return m_root.get(); }
    size_t GetIFDCount() const;
    XpTiffTagIFD* GetIFD(size_t index) const;
    XpTiffTagDataBase* FindTag(uint16_t tag, bool recursive) const;

    XpTiffTagIFD* GetExifIFD() const;
    XpTiffTagIFD* GetGPSIFD() const;
    XpTiffTagIFD* GetSubIFD() const;
    XpTiffTagIFD* GetMakerNoteIFD() const;
    XpTiffTagIFD* GetDNGPrivateIFD() const;
    XpTiffTagIFD* GetDNGPrivateSubIFD() const;
    XpTiffTagIFD* GetDNGPrivateRawIFD(size_t index) const;

    // The raw-file kind from the sub-image IFD's 0x7000 (0 when it or the
    // compression there is 1, or without the IFD).
    uint16_t GetRawFileKind() const;
    bool IsColorSpaceUncalibrated() const;
    bool HasMakerTag1003() const;
    // The LONG values of maker-note tag 0x1003 when its first is not 0; null otherwise.
    const uint32_t* GetMakerTag1003() const;
    // False without a maker note or its date block 0x3000; otherwise true, and
    // current tells whether the block's copy equals IFD0's DateTime (any case).
    bool IsMakerNoteDateCurrent(bool* current) const;
    bool GetExposureTime(uint32_t* numerator, uint32_t* denominator) const;
    XpStringT<char> GetExposureTimeString() const;

    static XpStringT<char> FormatExposureTime(int64_t numerator, int64_t denominator);
    static int DecodeBcdNumber(uint8_t high, uint8_t low);
    static XpStringT<char> FormatNibblePair(uint8_t value);

    // "YYYY:MM:DD HH:MM:SS" (19 characters).
    static XpStringT<char> FormatExifDate(const XpDateTime& date);
    // The same for XpDateTime::GetCurrentTime (whose clock tests can pin).
    static XpStringT<char> FormatExifDateNow();

    // In-place edits. headerPosition is the file position of the TIFF header;
    // every offset counts from it. Each operation checks every patch it will
    // make before it writes the first byte, and writes only its own bytes.
    // 0x8602: bad header or IFD0 outside the file; 0x8601: a tag, IFD or
    // maker note it needs is missing (nothing is written); file statuses pass
    // through.

    // Turns the picture by quarter turns anticlockwise (IFD0 and IFD1);
    // absolute starts from orientation 1. Mirrored orientations stay mirrored.
    static int32_t SetOrientationInFile(XpAbstractFile* file, int64_t headerPosition,
                                        long quarterTurns, bool absolute);
    // The orientation value a picture of orientation value takes when it is
    // turned so (values outside 1 to 8 count as 1).
    static uint16_t TurnOrientation(uint16_t value, long quarterTurns);
    // DateTime (306) of IFD0 and IFD1, and the maker note's copy when it was
    // current. setFileTime asks the file to take the date as its modification
    // time (files answer that they cannot; that answer is ignored).
    static int32_t SetDateTimeInFile(XpAbstractFile* file, int64_t headerPosition,
                                     const XpDateTime& date, bool setFileTime);
    // A 20-byte date tag of the Exif IFD.
    static int32_t SetExifDateInFile(XpAbstractFile* file, int64_t headerPosition, uint16_t tag,
                                     const XpDateTime& date);
    static int32_t SetDateTimeOriginalInFile(XpAbstractFile* file, int64_t headerPosition,
                                             const XpDateTime& date);
    // The maker-note preview entry 0x2001: its count becomes length and its
    // value field offset (counted from the TIFF header).
    static int32_t SetPreviewInFile(XpAbstractFile* file, int64_t headerPosition, uint32_t offset,
                                    uint32_t length);
    // Reads (a value above 15 reads as 0) or writes the maker-note rating
    // 0x2002. headerRequired: the maker note must begin with our header.
    static int32_t AccessRatingInFile(XpAbstractFile* file, int64_t headerPosition, bool write,
                                      uint32_t* value, bool headerRequired);

private:
    std::unique_ptr<XpTiffTagDataIFD> m_root;
    bool m_bigEndian = false;
    int32_t m_readStatus = 0;
};
