/*
 * Draws channel histograms as translucent curves into a pixmap held by m_cache. The counts come
 * either from the source document, copied at each Draw, or from m_histograms, filled by
 * ComputeFromPixmap. Draw picks the source and clears the picture, DrawAll walks the channels from
 * back to front, and DrawChannel scales one histogram and paints it through Canvas. m_order holds
 * each channel's colour, visibility and place, frontmost first. Create has to succeed before Clear
 * or Draw has any effect.
 */
#include "document/view/BfHistogramImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "document/document/BfViewDocument.h"
#include "framework/app/BfApplication.h"

namespace {

// As an int32_t this is 32768, a positive number, so callers have to test for non-zero rather than
// for a negative result.
constexpr int32_t kGenericFailure = static_cast<int32_t>(0x8000);
constexpr int32_t kLightboxViewMode = 2;
constexpr uint8_t kGridGrey = 200;

// Alphas of the curve on top and of those beneath it.
constexpr int32_t kFrontAlpha = 128;
constexpr int32_t kBackAlpha = 64;

// ComputeFromPixmap steps four bytes per pixel, so a map with any other layout has to be turned
// away first.
bool IsRgba8(const XpPixmapBase* pixmap) {
    return pixmap && pixmap->GetData() && pixmap->GetPlane(0) &&
           pixmap->GetSamplesPerPixel(0) == 4 && pixmap->GetBitsPerSample(0) == 8;
}

}  // namespace

// The picture's pixels; every write is checked against its bounds.
struct BfHistogramImage::Canvas {
    uint8_t* data = nullptr;
    long width = 0;
    long height = 0;
    long rowBytes = 0;

    bool Contains(long x, long y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // Does no bounds check; Set and Blend call Contains first. Rows are rowBytes apart, which may
    // be more than width * 4.
    uint8_t* At(long x, long y) const { return data + y * rowBytes + x * 4; }

    void Set(long x, long y, uint8_t red, uint8_t green, uint8_t blue) const {
        if (!Contains(x, y)) return;
        uint8_t* pixel = At(x, y);
        pixel[0] = red;
        pixel[1] = green;
        pixel[2] = blue;
        pixel[3] = 0xFF;
    }

    // Each channel moves alpha/256 of the way toward the colour.
    void Blend(long x, long y, uint8_t red, uint8_t green, uint8_t blue, int32_t alpha) const {
        if (!Contains(x, y)) return;
        uint8_t* pixel = At(x, y);
        const auto mix = [alpha](uint8_t c, uint8_t colour) {
            // The subtraction is done in signed arithmetic and the shift rounds down. Black over
            // white at alpha 128 gives -32640 >> 8 = -128, so 255 becomes 127; at alpha 64 it
            // becomes 191.
            return uint8_t(int32_t(c) + ((int32_t(colour) - int32_t(c)) * alpha >> 8));
        };
        pixel[0] = mix(pixel[0], red);
        pixel[1] = mix(pixel[1], green);
        pixel[2] = mix(pixel[2], blue);
        pixel[3] = 0xFF;
    }

    // Steps along the longer axis (x when both are equal) from the end with the
    // smaller coordinate to the other, leaving that one out, and moves the
    // other coordinate by the midpoint rule (an exact half stays). Calls
    // plot(step, x, y) with steps counted from 1; equal ends give step 0.
    template <typename Plot>
    static void Line(long x0, long y0, long x1, long y1, Plot plot) {
        // Handled apart because the loop below runs zero times when both distances are 0.
        if (x0 == x1 && y0 == y1) {
            plot(0L, x0, y0);
            return;
        }
        const long dx = x1 > x0 ? x1 - x0 : x0 - x1;
        const long dy = y1 > y0 ? y1 - y0 : y0 - y1;
        const bool alongX = dx >= dy;
        // Both coordinates are swapped together, so the end left out is the one farther along the
        // longer axis, which need not be the second point passed in.
        if ((alongX && x0 > x1) || (!alongX && y0 > y1)) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const long major = alongX ? dx : dy;
        const long minor = alongX ? dy : dx;
        const long minorStep = alongX ? (y1 > y0 ? 1 : -1) : (x1 > x0 ? 1 : -1);
        long x = x0;
        long y = y0;
        // From (0,0) to (4,2) the decision starts at 2 * 2 - 4 = 0 and the points plotted are
        // (0,0), (1,0), (2,1) and (3,1).
        long decision = 2 * minor - major;
        for (long step = 1; step <= major; ++step) {
            plot(step, x, y);
            if (decision > 0) {
                (alongX ? y : x) += minorStep;
                decision -= 2 * major;
            }
            decision += 2 * minor;
            (alongX ? x : y) += 1;
        }
    }

    void BlendedLine(long x0, long y0, long x1, long y1, uint8_t red, uint8_t green, uint8_t blue,
                     int32_t alpha) const {
        Line(x0, y0, x1, y1, [&](long, long x, long y) { Blend(x, y, red, green, blue, alpha); });
    }

    // Drawn on steps 4 to 7, 12 to 15 ...; equal ends set their pixel.
    void DottedLine(long x0, long y0, long x1, long y1, uint8_t red, uint8_t green,
                    uint8_t blue) const {
        Line(x0, y0, x1, y1, [&](long step, long x, long y) {
            if (step == 0 || (step & 4)) Set(x, y, red, green, blue);
        });
    }
};

BfHistogramImage::BfHistogramImage() : m_cache(new BfPixmapCache(bfPixmapTypeDisplay)) {}

BfHistogramImage::~BfHistogramImage() = default;

int32_t BfHistogramImage::Create(long width, long height) {
    const int32_t result = m_cache->Create(width, height);
    // A new pixmap is painted at once, so it shows the blank background before the first Draw.
    if (result == 0) Clear();
    return result;
}

bool BfHistogramImage::HasPixmap() const {
    const XpPixmapBase* pixmap = m_cache->GetPixmapBase();
    return pixmap && pixmap->GetData();
}

void BfHistogramImage::Clear() {
    if (!HasPixmap()) return;
    XpPixmapBase* pixmap = m_cache->GetPixmapBase();
    // Filling every byte with 0xFF makes each pixel opaque white, alpha included.
    std::memset(pixmap->GetData(), 0xFF, pixmap->GetDataSize());
    if (!(m_flags & kFlagGrid)) return;

    const XpPlaneBase* plane = pixmap->GetPlane(0);
    const Canvas canvas{pixmap->GetData(), pixmap->GetWidth(), pixmap->GetHeight(),
                        plane->GetRowBytes()};
    const long w = canvas.width;
    const long h = canvas.height;
    // The curves use the w - 2 columns starting at x = 1, so the grid divides that span and adds
    // 1. For w = 258 the lines stand at 65, 129 and 193. Rows use the full height: 25, 50 and 75
    // for h = 100.
    const long columns[] = {((w - 2) >> 2) + 1, ((w - 2) >> 1) + 1, ((3 * (w - 2)) >> 2) + 1};
    for (long x : columns) canvas.DottedLine(x, 0, x, h - 1, kGridGrey, kGridGrey, kGridGrey);
    const long rows[] = {h >> 2, h >> 1, (3 * h) >> 2};
    for (long y : rows) canvas.DottedLine(0, y, w - 3, y, kGridGrey, kGridGrey, kGridGrey);
}

void BfHistogramImage::AddChannel(int32_t channel, uint8_t red, uint8_t green, uint8_t blue) {
    // New entries go to the back, so the channel added first is on top until another is brought
    // forward.
    m_order.push_back(HistogramOrder{true, channel, red, green, blue});
}

void BfHistogramImage::SetChannelVisible(int32_t channel, bool visible) {
    for (HistogramOrder& entry : m_order) {
        if (entry.channel == channel) {
            entry.enabled = visible;
            return;
        }
    }
}

void BfHistogramImage::BringChannelToFront(int32_t channel) {
    for (auto it = m_order.begin(); it != m_order.end(); ++it) {
        if (it->channel == channel) {
            // Splicing moves the list node itself and keeps the order of the others: red, green,
            // blue becomes blue, red, green when blue is brought forward.
            m_order.splice(m_order.begin(), m_order, it);
            return;
        }
    }
}

void BfHistogramImage::SetSource(const XpSharedPtr<BfDocumentObject>& document, int32_t imageIndex,
                                 bool secondSet) {
    // Just records where to read from; the picture changes at the next Draw.
    m_source = document;
    m_sourceImage = imageIndex;
    m_secondSet = secondSet;
}

int32_t BfHistogramImage::ComputeFromPixmap(const XpPixmapBase* pixmap,
                                            const XpRectTemplate<long>* rect) {
    // Cleared before any check, so a rejected pixmap or a rectangle outside it leaves zero counts
    // instead of those of an earlier picture.
    for (XpHistogram& histogram : m_histograms) histogram.Clear();
    if (!IsRgba8(pixmap)) return kGenericFailure;

    const XpRectTemplate<long> whole(0, 0, pixmap->GetWidth(), pixmap->GetHeight());
    XpRectTemplate<long> area = whole;
    // A rectangle that reaches outside the map would read outside its buffer.
    if (rect && !area.Intersect(*rect, whole)) return 0;

    const long rowBytes = pixmap->GetPlane(0)->GetRowBytes();
    const uint8_t* data = pixmap->GetData();
    uint32_t* red = m_histograms[kRed].bins;
    uint32_t* green = m_histograms[kGreen].bins;
    uint32_t* blue = m_histograms[kBlue].bins;
    uint32_t* luminance = m_histograms[kLuminance].bins;
    for (long y = area.top; y < area.bottom; ++y) {
        const uint8_t* pixel = data + y * rowBytes + area.left * 4;
        for (long x = area.left; x < area.right; ++x, pixel += 4) {
            const uint32_t r = pixel[0];
            const uint32_t g = pixel[1];
            const uint32_t b = pixel[2];
            ++red[r];
            ++green[g];
            ++blue[b];
            // The weights add up to 1023 and the shift divides by 1024, so the index stays inside
            // the 256 bins. Pure red gives 78030 >> 10 = 76, white 260865 >> 10 = 254.
            ++luminance[(306 * r + 600 * g + 117 * b) >> 10];
        }
    }
    return 0;
}

void BfHistogramImage::DrawChannel(Canvas& canvas, const XpHistogram& histogram,
                                   const HistogramOrder& entry, int32_t alpha) const {
    const long w = canvas.width;
    const long h = canvas.height;
    const long n = w - 2;
    const uint32_t max = histogram.GetMaxCount(0, XpHistogram::GetBinCount());
    // The scaling below divides by max - 1, so a tallest bin of 1 would divide by zero. An empty
    // histogram also ends here.
    if (max < 2 || n < 1) return;

    // Each column shows the tallest bin that falls into it; the buffer then
    // holds each column's top. Counts reach the pixel total, so the product
    // with the height needs 64 bits.
    std::vector<int64_t> tops(static_cast<size_t>(n), 0);
    for (long i = 0; i < long(XpHistogram::GetBinCount()); ++i) {
        // With n = 128, bins 0 and 1 share column 0 and bin 255 lands in column 127; i below 256
        // keeps the index below n.
        int64_t& value = tops[size_t((i * n) / 256)];
        value = std::max(value, int64_t(histogram.bins[i]));
    }
    const int64_t m = int64_t(max) - 1;
    // Turns a count into a row, counted from the top. With h = 100 and max = 101, a count of 1
    // gives row 99, 51 gives 49, 101 gives -1 and 0 gives 100, one past the bottom.
    for (int64_t& top : tops) top = ((m - top) * h) / m;

    if ((m_flags & kFlagFill) && w >= 3) {
        for (long j = 0; j < n; ++j) {
            // The tallest column can come out as -1 and is raised to 0. An empty column keeps h,
            // so the loop below paints nothing for it.
            const long top = long(std::max<int64_t>(tops[size_t(j)], 0));
            for (long y = top; y < h; ++y)
                canvas.Blend(j + 1, y, entry.red, entry.green, entry.blue, alpha);
        }
    }
    if ((m_flags & kFlagOutline) && n >= 2) {
        // The outline starts on the bottom row at x = 1 and runs from point to point; column j is
        // plotted at x = j + 1, as in the fill.
        long previous = h - 1;
        for (long j = 1; j < n; ++j) {
            // Here an empty column is pulled up to the last row, so the line runs along the bottom
            // edge. The inner max keeps the upper limit from falling below 0, which std::clamp
            // requires.
            const long y = long(std::clamp<int64_t>(tops[size_t(j)], 0, std::max(h - 1, 0L)));
            canvas.BlendedLine(j, previous, j + 1, y, entry.red, entry.green, entry.blue, alpha);
            previous = y;
        }
    }
}

// histogramOf maps a channel number to its histogram, or to null for a channel to skip, so the
// same drawing serves both sources.
template <typename Source>
void BfHistogramImage::DrawAll(Canvas& canvas, Source histogramOf) const {
    // The enabled entry nearest the front is drawn last and strongest.
    const HistogramOrder* front = nullptr;
    for (const HistogramOrder& entry : m_order) {
        if (entry.enabled) {
            front = &entry;
            break;
        }
    }
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
        if (!it->enabled) continue;
        // Entries are compared by address further down, so two entries for the same channel would
        // still be told apart. With a hidden first entry, the second becomes the front and gets
        // alpha 128.
        const XpHistogram* histogram = histogramOf(it->channel);
        if (histogram)
            DrawChannel(canvas, *histogram, *it, &*it == front ? kFrontAlpha : kBackAlpha);
    }
}

int32_t BfHistogramImage::Draw() {
    if (!HasPixmap()) return 0;
    XpPixmapBase* pixmap = m_cache->GetPixmapBase();
    // The canvas points straight into the pixmap. Clear rewrites those bytes in place, so the
    // pointer is still good after it.
    Canvas canvas{pixmap->GetData(), pixmap->GetWidth(), pixmap->GetHeight(),
                  pixmap->GetPlane(0)->GetRowBytes()};

    const XpSharedPtr<IBfViewDocument> document = BfGetViewDocument(m_source);
    if (document && document->IsValid()) {
        Clear();
        // The render thread refills the display set as tiles arrive: draw from
        // one consistent copy of it.
        XpHistogram histograms[kChannelCount];
        // When no copy can be had, the picture stays cleared, with the grid if that is switched
        // on.
        if (!document->CopyImageHistograms(m_sourceImage, m_secondSet, histograms)) return 0;
        DrawAll(canvas, [&](int32_t channel) -> const XpHistogram* {
            // The range check lets m_order hold channel numbers that have no histogram; they are
            // skipped.
            return channel >= 0 && channel < kChannelCount ? &histograms[channel] : nullptr;
        });
    } else if (BfIsApplicationCreated() && BfGetViewMode() == kLightboxViewMode) {
        // Without a valid document, lightbox mode shows the counts of the last ComputeFromPixmap.
        // In any other mode neither branch runs and the previous picture stays.
        Clear();
        DrawAll(canvas, [&](int32_t channel) -> const XpHistogram* {
            return channel >= 0 && channel < kChannelCount ? &m_histograms[channel] : nullptr;
        });
    }
    return 0;
}
