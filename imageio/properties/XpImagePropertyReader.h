// The few facts the browser, the lightbox, the batch dialog and the document
// window need of many image files in a row: orientation, size, camera model,
// lens and dates, read quickly by a helper of the file's family without the
// full tag tree; the full tag tree only on request.
//
// A reader serves one file at a time on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "imageio/properties/XpImagePropertyHelper.h"
#include "imageio/tags/XpTiffTagManager.h"
#include "platform/data/XpDateTime.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class XpImagePropertyReader {
public:
    XpImagePropertyReader();
    XpImagePropertyReader(const XpImagePropertyReader&) = delete;
    XpImagePropertyReader& operator=(const XpImagePropertyReader&) = delete;
    ~XpImagePropertyReader();

    // Chooses the helper for the path (JPEG names, TIFF, QMF, QM2 and KPX
    // types) and reads the file's facts with it. False when no helper fits
    // (then there is none) or the helper could not read the file.
    bool Open(const XpStringT<char>& path);

    // The helper's file type; 0 without a helper.
    int32_t GetFileType() const;
    // The EXIF orientation: 0x7FFFFFFF when the file has none, 0 without a
    // helper.
    int GetOrientation() const;
    // The size as stored; displayed: width and height exchanged for the
    // orientations 5 to 8 (the picture shown upright). 0 x 0 without a helper.
    XpSizeTemplate<long> GetSize(bool displayed) const;
    XpStringT<char> GetModelName() const;
    XpStringT<char> GetLensName() const;
    // Date taken (36867) and date of the last change (306); invalid when
    // missing.
    XpDateTime GetDateTimeOriginal() const;
    XpDateTime GetDateTime() const;

    // The file's whole tag tree through its image reader, made on the first
    // call and kept; empty when the file has no image reader or no tree.
    XpSharedPtr<XpTiffTagManager> GetTagManager();

    // The helper of the last Open (its rating, lens code, image count and
    // thumbnails); null without one.
    XpImagePropertyHelper* GetHelper() const { return m_helper.get(); }
    const XpStringT<char>& GetPath() const { return m_path; }

private:
    XpStringT<char> m_path;
    std::unique_ptr<XpImagePropertyHelper> m_helper;
    XpSharedPtr<XpTiffTagManager> m_tagManager;
};
