#pragma once
// Draws up to four 256-bin histograms (red, green, blue, luminance) as
// coloured, partly transparent curves into an RGBA picture, optionally over a
// dotted grid. The histograms come from a document's image or, without a
// document, from four of its own computed from any display pixel map (the
// lightbox's picture).
//
// No lock of its own: drawing from a document needs that document's read
// lock, which the caller holds, and one picture must not be drawn from two
// threads at once.

#include <cstdint>
#include <list>

#include "document/pixmap/BfPixmap.h"
#include "imageio/pixmap/XpHistogram.h"
#include "platform/geometry/XpRect.h"
#include "platform/sync/XpSharedPtr.h"

class BfHistogramImage {
public:
    // Channels: the histogram index in an image and in the own set.
    enum : int32_t { kRed = 0, kGreen = 1, kBlue = 2, kLuminance = 3, kChannelCount = 4 };
    // Drawing flags.
    enum : int32_t { kFlagOutline = 1, kFlagFill = 2, kFlagGrid = 4 };

    struct HistogramOrder {
        bool enabled;
        int32_t channel;
        uint8_t red;
        uint8_t green;
        uint8_t blue;
    };

    BfHistogramImage();
    virtual ~BfHistogramImage();
    BfHistogramImage(const BfHistogramImage&) = delete;
    BfHistogramImage& operator=(const BfHistogramImage&) = delete;

    // Gives the picture width x height pixels and clears it. 0, or the pixel
    // map's error (the picture then has no pixels).
    int32_t Create(long width, long height);
    // Opaque white; with the grid flag also the grid.
    void Clear();

    // Appends an enabled entry at the back of the order list (the front is
    // drawn last, on top).
    void AddChannel(int32_t channel, uint8_t red, uint8_t green, uint8_t blue);
    // Sets the enabled flag of the first entry of that channel.
    void SetChannelVisible(int32_t channel, bool visible);
    // Moves the first entry of that channel to the front.
    void BringChannelToFront(int32_t channel);
    const std::list<HistogramOrder>& GetOrder() const { return m_order; }

    int32_t GetFlags() const { return m_flags; }
    void SetFlags(int32_t flags) { m_flags = flags; }

    // The document whose image (0 main, 1 second pane) supplies the
    // histograms: its display set, or with secondSet its second set. Empty
    // for none. The document must implement the view-document interface.
    void SetSource(const XpSharedPtr<BfDocumentObject>& document, int32_t imageIndex,
                   bool secondSet);
    XpSharedPtr<BfDocumentObject> GetSourceDocument() const { return m_source; }

    // Refills the own four histograms from the pixels of an 8-bit RGBA pixel
    // map (red first) inside rect, or the whole map when rect is null. The
    // rectangle is clipped to the map, so a rectangle reaching outside it
    // counts only the pixels inside. 0; 0x8000, with the histograms zeroed,
    // for a missing pixel map or buffer or one that is not 8-bit RGBA.
    int32_t ComputeFromPixmap(const XpPixmapBase* pixmap,
                              const XpRectTemplate<long>* rect = nullptr);
    const XpHistogram& GetOwnHistogram(int32_t channel) const { return m_histograms[channel & 3]; }

    // Redraws the picture from the source document when it is set and valid,
    // else, in the lightbox view mode, from the own histograms; otherwise
    // leaves it alone. Always 0.
    int32_t Draw();

    // Whether the picture has pixels.
    bool HasPixmap() const;
    // The picture the owners copy to the screen.
    const XpSharedPtr<BfPixmap>& GetPixmapCache() const { return m_cache; }

private:
    struct Canvas;
    void DrawChannel(Canvas& canvas, const XpHistogram& histogram, const HistogramOrder& entry,
                     int32_t alpha) const;
    // Walks the order list from back to front, drawing each enabled entry's
    // histogram from the source (null skips the entry).
    template <typename Source>
    void DrawAll(Canvas& canvas, Source histogramOf) const;

    XpSharedPtr<BfPixmap> m_cache;
    int32_t m_flags = kFlagOutline | kFlagFill | kFlagGrid;
    std::list<HistogramOrder> m_order;
    XpSharedPtr<BfDocumentObject> m_source;
    int32_t m_sourceImage = 0;
    bool m_secondSet = false;
    XpHistogram m_histograms[kChannelCount];
};
