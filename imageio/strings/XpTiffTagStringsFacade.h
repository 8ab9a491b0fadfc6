// Display texts from the TIFF, EXIF, GPS and maker-note tags of one image
// file, for two consumers: the information panel (an ordered list of label
// and value lines, labels under "InformationPanel/<n>") and the browser's
// property loader (eleven values under fixed English keys that are also the
// columns of the folder database).
//
// Every label, value name and unit comes from the string tables; the code
// holds only keys. Value names live under a parent key made of a prefix
// ("ExifTag", "TiffTag", "VexoTag", "GPSTag", "GPSList", "ColorMode") and a
// tag number, with the parent's "Other" entry for values it does not list.
// Missing tags, IFDs or texts give empty values; nothing reports an error.
//
// A facade is built on the caller's stack for one list request and reads the
// already parsed tags; it opens the file only for a JPEG's size. Different
// facades may run on different threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "imageio/tags/XpTiffTagManager.h"
#include "platform/data/XpStringsManager.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class XpTiffTagStringsFacade {
public:
    struct TagDataPair {
        TagDataPair(const XpStringT<char>& label, const XpStringT<char>& value)
            : label(label), value(value)
        {
        }
        XpStringT<char> label;
        XpStringT<char> value;
    };
    using PanelList = std::vector<TagDataPair>;
    using SummaryList = std::map<XpStringT<char>, XpStringT<char>>;

    // tags, strings and lensTable are not owned and may be null (or an empty
    // tag pointer); wideGamut is non-zero when the image's embedded profile
    // is the Wide Gamut RGB one (XpImageHasIccProfile).
    XpTiffTagStringsFacade(const XpStringT<char>& path, const XpSharedPtr<XpTiffTagManager>* tags,
                           const XpStringsManagerList* strings, const XpStringsManager* lensTable,
                           int wideGamut);
    virtual ~XpTiffTagStringsFacade();

    // Appends the panel lines in their fixed order; always 0.
    int32_t GetPanelList(PanelList* list);
    // Inserts the eleven summary values; a key already present keeps its value.
    void GetSummaryList(SummaryList* list);

    // Texts of single tags; empty without a tag manager.
    XpStringT<char> ExifToString(long tag, const XpTiffTagIFD* ifd) const;
    XpStringT<char> TiffToString(long tag, const XpTiffTagIFD* ifd) const;
    XpStringT<char> MakerNoteToString(long tag, const XpTiffTagIFD* ifd) const;
    // The texts of a tag that splits into several lines (the flash tag).
    void ExifToStrings(long tag, const XpTiffTagIFD* ifd, std::vector<XpStringT<char>>* out) const;

private:
    struct Ifds;
    Ifds FindIfds(bool withGps) const;
    int TypeByte() const;
    XpStringT<char> Text(const char* key) const;

    XpStringT<char> GetFileTypeString(int typeByte, const Ifds& ifds) const;
    // The size as shown (width and height exchanged for orientations 5 to 8).
    void GetImageSize(int typeByte, const Ifds& ifds, XpStringT<char>* width,
                      XpStringT<char>* height) const;
    // TIFF and raw files: the size as stored in the tags.
    void GetStoredImageSize(int typeByte, const Ifds& ifds, XpStringT<char>* width,
                            XpStringT<char>* height) const;
    XpStringT<char> GetMeteringString(const Ifds& ifds) const;
    XpStringT<char> GetIsoString(const Ifds& ifds) const;
    XpStringT<char> GetWhiteBalanceString(const Ifds& ifds) const;
    XpStringT<char> GetSaturationString(const Ifds& ifds) const;
    XpStringT<char> GetContrastString(const Ifds& ifds) const;
    XpStringT<char> GetSharpnessString(const Ifds& ifds) const;
    XpStringT<char> GetColorSpaceString(int typeByte, const Ifds& ifds) const;
    XpStringT<char> GetColorModeString(int typeByte, const Ifds& ifds) const;
    XpStringT<char> GetMakerTag258String(int typeByte, const Ifds& ifds) const;
    XpStringT<char> GetDegreeString(const XpTiffTagDataBase* value) const;
    void AppendGpsLines(const XpTiffTagIFD* gps, PanelList* list) const;

    XpStringT<char> m_path;
    const XpSharedPtr<XpTiffTagManager>* m_tags;
    const XpStringsManagerList* m_strings;
    const XpStringsManager* m_lensTable;
    int m_wideGamut;
};

// The rules behind the facade's single-tag texts, on a tag manager (null:
// empty) and the string tables (null: no texts).
XpStringT<char> ExifTagToString(const XpTiffTagManager* tags, long tag, const XpTiffTagIFD* ifd,
                                const XpStringsManagerList* strings);
XpStringT<char> TiffTagToString(const XpTiffTagManager* tags, long tag, const XpTiffTagIFD* ifd,
                                const XpStringsManagerList* strings);
XpStringT<char> MakerNoteTagToString(const XpTiffTagManager* tags, long tag, const XpTiffTagIFD* ifd,
                                     const XpStringsManagerList* strings,
                                     const XpStringsManager* lensTable);
void ExifTagToStrings(const XpTiffTagManager* tags, long tag, const XpTiffTagIFD* ifd,
                      const XpStringsManagerList* strings, std::vector<XpStringT<char>>* out);

// Whether the JPEG or TIFF file at path carries an embedded ICC profile whose
// description equals description, ignoring case; false on any failure.
bool XpImageHasIccProfile(const XpStringT<char>& path, const XpStringT<char>& description);
