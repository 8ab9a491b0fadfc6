// The EXIF block of a written image, derived from the source file's tags:
// tags that no longer describe the new picture are removed, those that do are
// set, the maker note is adjusted and a new 160 x 120 thumbnail goes into
// IFD1. Also the maker-note rules the TIFF writer shares: the frame-area test
// and the shot-date copy, and the removal of a tag.
#pragma once

#include <cstdint>

#include "imageio/pixmap/XpPixmap.h"
#include "imageio/tags/XpTiffTagManager.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

// Maker-note tags these rules touch.
enum : uint16_t {
    kXpMakerTagFrameArea = 0x1003,
};

// Removes every value with the tag number from the IFD (not from its sub-IFDs).
void XpRemoveTag(XpTiffTagIFD* ifd, uint16_t tag);

// EXIF orientation code of a picture turned by quarter turns anticlockwise
// (0 -> 1, 1 -> 8, 2 -> 3, 3 -> 6; taken modulo 4).
uint16_t XpOrientationForRotation(long rotation);

// Overwrites the maker note's copy of the shot date (20 bytes at byte 6 of
// tag 0x3000) with the first 20 bytes of dateText (zero-filled), only while
// that copy equals IFD0's DateTime and the block holds at least 72 bytes.
// Call it before IFD0's DateTime changes. Nothing happens without a structure.
void UpdateMakerNoteShotDate(const XpSharedPtr<XpTiffTagManager>& tags,
                             const XpStringT<char>& dateText);

// Whether maker-note tag 0x1003 (eight LONGs: valid flag, frame width and
// height, unused, left, top, right, bottom) describes a valid frame of a
// picture of exactly size: flag set, the sizes equal, left < width,
// right <= width, top < height, bottom <= height (unsigned).
bool IsMakerFrameAreaValid(const XpSizeTemplate<long>& size,
                           const XpSharedPtr<XpTiffTagManager>& tags);

// Whether maker-note tag 0x3000 (the shot information) records picture
// dimensions other than width x height, so that it no longer describes the
// written picture. The block's first two bytes "MM" mean big endian: width
// at byte 26 and height at 28; otherwise height at 26 and width at 28. A
// block of fewer than 30 bytes records no dimensions and is kept (false).
bool IsMakerShotInfoForOtherSize(const XpTiffTagIFD& makerNote, long width, long height);

// Removes from an Exif IFD whose ExifVersion is below "0230" (or missing) the tags later
// versions brought (sensitivity type and its values, owner and serial numbers, the lens
// focal and aperture range (LensInfo), make, model and serial number, time offsets, ambient values, composite
// image), so that the version written agrees with the tags written.
void RemoveExifTagsNewerThanVersion(XpTiffTagIFD* exif);

// The thumbnail of IFD1: source fitted into 160 x 120, centred between black
// bars, baseline JPEG of quality 80. out is opened for writing and closed.
// 0, 0x8401, 0x8600 or a stream or pixel-map status.
int32_t EncodeExifThumbnail(XpAbstractFile* out, const XpPixmapYCbCr8& source);

// Builds the EXIF block ("Exif" 00 00, the TIFF structure, the thumbnail
// JPEG after it, one fill byte FF when the length would be odd) into out, from
// tags, the writer's private copy of the source's structure, which is changed.
//   software: the application name (Model when missing, Software);
//   source, rect: the picture being written and its rectangle (0, 0, w, h);
//   rotation: quarter turns (never negative), stored as the orientation;
//   sRGB: the picture is neither Adobe RGB nor carries an ICC profile;
//   dropFrameTags: the picture was trimmed (the maker's frame tags go);
//   withThumbnail: false leaves out IFD1 and its thumbnail (for a block that
//   must shrink to fit one segment).
// A failed thumbnail returns its status and writes nothing to out.
int32_t BuildExifBlock(const XpStringT<char>& software, XpMemoryFile* out,
                       const XpPixmapYCbCr8& source, const XpRectTemplate<long>& rect,
                       const XpSharedPtr<XpTiffTagManager>& tags, long rotation, bool sRGB,
                       bool dropFrameTags, bool withThumbnail = true);
