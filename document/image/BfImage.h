#pragma once
// What one pane of a document shows: per resolution, the pixel maps of each
// kind with the resolution's geometry; four histograms of the display pixel
// map; and the development parameters the pixel maps were developed with.
//
// The document's locks serialise writers and readers of the pixel maps; the
// image's own lock additionally guards the map of resolutions and the
// histograms, so that a histogram view or a pane reading geometry never sees
// them half written by a tile thread.

#include <cstdint>
#include <map>

#include "document/parameters/BfDevelopmentParameters.h"
#include "document/pixmap/BfPixmap.h"
#include "imageio/pixmap/XpHistogram.h"
#include "platform/geometry/XpRect.h"
#include "platform/sync/XpLock.h"
#include "platform/sync/XpSharedPtr.h"

class BfImage {
public:
    // One resolution: its pixel maps by kind, its extent, the image rectangle
    // within it and the margin around the image inside its pixel maps.
    struct ResolutionPixmaps {
        std::map<bfPixmapType, XpSharedPtr<BfPixmap>> pixmaps;
        XpSizeTemplate<long> size;
        XpRectTemplate<long> rect;
        int border = 0;
    };

    enum : int {
        kHistogramRed = 0,
        kHistogramGreen = 1,
        kHistogramBlue = 2,
        kHistogramLuminance = 3
    };

    BfImage() = default;
    virtual ~BfImage() = default;
    BfImage(const BfImage&) = delete;
    BfImage& operator=(const BfImage&) = delete;

    // Full resolution gets the size, rectangle (0, 0, cx, cy) and border 0.
    void SetSize(const XpSizeTemplate<long>& size);
    // Stores the pixmap under its own kind, replacing that kind; an original
    // pixmap also sets the resolution's size and rectangle. A display RGBA
    // pixmap stored at resolution 1 refills the histograms.
    void SetPixmap(XpSharedPtr<BfPixmap>& pixmap, bfImageResolution resolution);
    void RemovePixmap(bfPixmapType type, bfImageResolution resolution);
    void RemovePixmapType(bfPixmapType type);
    void Clear();

    XpSharedPtr<BfPixmap> GetPixmap(bfPixmapType type, bfImageResolution resolution) const;
    // The first pixmap (in kind order) that has no source; empty when none.
    XpSharedPtr<BfPixmap> GetOriginalPixmap(bfImageResolution resolution) const;
    // The pixmap of the lowest kind; empty when none.
    XpSharedPtr<BfPixmap> GetFirstPixmap(bfImageResolution resolution) const;
    bool HasResolution(bfImageResolution resolution) const;

    XpRectTemplate<long> GetRect(bfImageResolution resolution) const;
    void SetRect(bfImageResolution resolution, const XpRectTemplate<long>& rect);
    // The rectangle turned into the orientation of the resolution's pixmap of
    // the kind (unturned when there is no such pixmap); empty when the
    // resolution is absent.
    XpRectTemplate<long> GetRotatedRect(bfPixmapType type, bfImageResolution resolution) const;
    int GetBorder(bfImageResolution resolution) const;
    XpSizeTemplate<long> GetSize(bfImageResolution resolution) const;

    // Scales a point from one resolution's pixmap of the kind to another's,
    // in place. True when from == to or when converted; false (point
    // untouched) when a pixmap is missing or the source leaves no width or
    // height inside its border.
    bool ConvertPoint(XpPointTemplate<long>& point, bfPixmapType type, bfImageResolution from,
                      bfImageResolution to) const;

    // Refills red, green, blue and luminance ((306 r + 600 g + 117 b) >> 10)
    // from an 8-bit RGBA pixel map; anything else zeroes them.
    void ComputeHistograms(const XpPixmapBase* pixmap);
    void ClearHistograms();
    // index 0..3; null outside. The pointers stay valid for the image's life;
    // a reader on another thread uses CopyHistograms.
    XpHistogram* GetHistogram(int index);
    XpHistogram* GetSourceHistogram(int index);
    // The four display histograms, or the four source histograms, as one
    // consistent copy.
    void CopyHistograms(XpHistogram out[4]) const;
    void CopySourceHistograms(XpHistogram out[4]) const;

    // Clears the rendered marks of every derived pixmap, then of every pixmap
    // whose chain of sources holds one not wholly rendered.
    void InvalidateDerivedPixmaps();
    // The same, starting from the pixmaps of one kind (original or not).
    void InvalidatePixmapType(bfPixmapType type);
    void SetPixmapColorSpace(bfPixmapType type, int colorSpace);

    BfDevelopmentParameters& GetDevelopmentParameters() { return m_parameters; }
    const BfDevelopmentParameters& GetDevelopmentParameters() const { return m_parameters; }
    void SetDevelopmentParameters(const BfDevelopmentParameters& parameters);

    // The destination shares this image's pixmaps and copies its geometry,
    // histograms and parameters.
    void CopyTo(BfImage& destination) const;
    // CopyTo, then the destination's first pixmaps become deep copies. 0.
    int DuplicateTo(BfImage& destination) const;
    void DetachFirstPixmaps();

    XpCriticalSection* GetLock() const { return &m_lock; }

private:
    const ResolutionPixmaps* find(bfImageResolution resolution) const;
    void secondInvalidationPass();

    std::map<bfImageResolution, ResolutionPixmaps> m_resolutions;
    XpHistogram m_histograms[4];
    XpHistogram m_sourceHistograms[4];
    BfDevelopmentParameters m_parameters;
    mutable XpCriticalSection m_lock;
};
