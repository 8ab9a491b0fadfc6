/*
 * Counts channel and luminance histograms from RGBA pixels, draws histograms as a picture, and
 * moves such pictures to and from PNG files. The drawing starts on opaque white, lays down the
 * dashed grid, then takes the curves in turn: bins become column tops, the tops a fill, and the
 * outline goes over it. Grid and outline share one line routine and differ in the callback that
 * paints. Curves blend with what is already there, so the order of these steps shows in the
 * result.
 */
#include "tests/document/HistogramReference.h"

#include <png.h>

#include <algorithm>
#include <cmath>

namespace tavrin::fixture {

namespace {

struct Painter {
    RgbaPicture& picture;

    bool Inside(long x, long y) const {
        return x >= 0 && y >= 0 && x < picture.width && y < picture.height;
    }
    // Does no bounds check; callers ask Inside first.
    uint8_t* At(long x, long y) const {
        return &picture.pixels[size_t((y * picture.width + x) * 4)];
    }

    // Moves each channel alpha/256 of the way to the curve's colour, rounding down rather than
    // towards zero: at alpha 128, 255 towards 0 moves by floor(-127.5) = -128 and gives 127.
    // Pixels outside the picture are dropped, so callers need not clip.
    void Blend(long x, long y, const ReferenceCurve& curve, int alpha) const {
        if (!Inside(x, y)) return;
        uint8_t* p = At(x, y);
        const uint8_t colour[3] = {curve.red, curve.green, curve.blue};
        for (int c = 0; c < 3; ++c)
            p[c] = uint8_t(p[c] + long(std::floor((colour[c] - p[c]) * double(alpha) / 256.0)));
        p[3] = 255;
    }
    void Grey(long x, long y) const {
        if (!Inside(x, y)) return;
        uint8_t* p = At(x, y);
        p[0] = p[1] = p[2] = 200;
        p[3] = 255;
    }
};

// A line's pixels as the closed form: step k (from 0) along the longer axis from the end with
// the smaller coordinate, the other coordinate rounded to nearest with exact halves staying
// back; the far end left out.
template <typename Plot>
void ClosedFormLine(long x0, long y0, long x1, long y1, Plot plot) {
    // A single point gets index 0, while longer lines count from 1. Returning here also keeps b
    // above zero for the division below.
    if (x0 == x1 && y0 == y1) {
        plot(0, x0, y0);
        return;
    }
    const long dx = std::labs(x1 - x0);
    const long dy = std::labs(y1 - y0);
    const bool alongX = dx >= dy;
    // After a swap, the end left out is the caller's start.
    if (alongX ? x0 > x1 : y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const long a = alongX ? dy : dx;
    const long b = alongX ? dx : dy;
    for (long k = 0; k < b; ++k) {
        // Adding b - 1 instead of b holds halves back: a = 1, b = 2, k = 1 gives 3 / 4 = 0, while
        // a = 3, b = 4, k = 1 gives 9 / 8 = 1.
        const long offset = (2 * k * a + b - 1) / (2 * b);
        if (alongX)
            plot(k + 1, x0 + k, y0 + (y1 > y0 ? offset : -offset));
        else
            plot(k + 1, x0 + (x1 > x0 ? offset : -offset), y0 + k);
    }
}

}  // namespace

void ReferenceHistograms(const RgbaPicture& picture, XpHistogram out[4]) {
    for (int c = 0; c < 4; ++c) out[c].Clear();
    for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
        const int r = picture.pixels[i], g = picture.pixels[i + 1], b = picture.pixels[i + 2];
        ++out[0].bins[r];
        ++out[1].bins[g];
        ++out[2].bins[b];
        // The weights sum to 1023, so white falls in bin 254 (254.75 rounded down).
        ++out[3].bins[int(std::floor((306.0 * r + 600.0 * g + 117.0 * b) / 1024.0))];
    }
}

RgbaPicture ReferenceHistogramPicture(long width, long height, int32_t flags,
                                      const std::vector<ReferenceCurve>& curves) {
    RgbaPicture picture{width, height, std::vector<uint8_t>(size_t(width * height * 4), 255)};
    const Painter paint{picture};
    if (flags & 4) {
        const long xs[] = {(width - 2) / 4 + 1, (width - 2) / 2 + 1, 3 * (width - 2) / 4 + 1};
        const long ys[] = {height / 4, height / 2, 3 * height / 4};
        for (long x : xs)
            ClosedFormLine(x, 0, x, height - 1, [&](long k, long px, long py) {
                // Dashes cover indices 4 to 7, 12 to 15 and so on, after a gap of three pixels.
                // Index 0 keeps a one-pixel line visible.
                if (k == 0 || (k / 4) % 2 == 1) paint.Grey(px, py);
            });
        for (long y : ys)
            ClosedFormLine(0, y, width - 3, y, [&](long k, long px, long py) {
                if (k == 0 || (k / 4) % 2 == 1) paint.Grey(px, py);
            });
    }
    const long n = width - 2;
    for (size_t index = 0; index < curves.size(); ++index) {
        const ReferenceCurve& curve = curves[index];
        const int alpha = index + 1 == curves.size() ? 128 : 64;
        const uint32_t* bins = curve.histogram->bins;
        const uint32_t max = *std::max_element(bins, bins + 256);
        // A maximum of 1 would make the divisor m zero.
        if (max < 2 || n < 1) continue;
        // Column j covers the bins from ceil(256 j / n) up to before ceil(256 (j + 1) / n).
        std::vector<long> tops(static_cast<size_t>(n));
        for (long j = 0; j < n; ++j) {
            uint32_t value = 0;
            // Beyond 256 columns some ranges are empty and keep value 0: with n = 512, column 1
            // runs from 1 to 1.
            for (long i = (256 * j + n - 1) / n; i < (256 * (j + 1) + n - 1) / n && i < 256; ++i)
                value = std::max(value, bins[i]);
            // With max 101 and height 100, a count of 1 gives top 99 (one filled row), 0 gives 100
            // (none), and 101 gives -1, hence the clamping below.
            const double m = double(max) - 1.0;
            tops[size_t(j)] = long(std::trunc((m - double(value)) * double(height) / m));
        }
        if ((flags & 2) && width >= 3)
            for (long j = 0; j < n; ++j)
                for (long y = std::max(tops[size_t(j)], 0L); y < height; ++y)
                    paint.Blend(j + 1, y, curve, alpha);
        if ((flags & 1) && n >= 2) {
            long previous = height - 1;
            for (long j = 1; j < n; ++j) {
                const long y = std::min(std::max(tops[size_t(j)], 0L), height - 1);
                // A rise of two rows or more is plotted from its upper end, so a peak's joint
                // pixel is blended twice.
                ClosedFormLine(j, previous, j + 1, y,
                               [&](long, long px, long py) { paint.Blend(px, py, curve, alpha); });
                previous = y;
            }
        }
    }
    return picture;
}

RgbaPicture HistogramTestPhotograph() {
    RgbaPicture picture{96, 72, {}};
    picture.pixels.resize(size_t(96 * 72 * 4));
    for (long y = 0; y < 72; ++y) {
        for (long x = 0; x < 96; ++x) {
            uint8_t* p = &picture.pixels[size_t((y * 96 + x) * 4)];
            // The largest sum, 95 + 2 * 71 = 237, maps to 255; green peaks at no more than 230, so
            // neither wraps.
            p[0] = uint8_t((x + 2 * y) * 255 / 237);           // a broad hump
            p[1] = uint8_t(96 + ((x * 7 + y * 13) % 64) + y);  // a hump in the middle
            p[2] = uint8_t(y < 40 ? 48 : 210);                 // two flat areas
            p[3] = 255;
            if (x < 4 && y < 4) p[0] = p[1] = p[2] = 255;  // clipped highlights
            if (x > 91 && y > 67) p[0] = p[1] = p[2] = 0;  // blocked shadows
        }
    }
    return picture;
}

bool WriteRgbaPng(const std::string& path, const RgbaPicture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(),
                                   png_int_32(picture.width * 4), nullptr) != 0;
}

bool ReadRgbaPng(const std::string& path, RgbaPicture* picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    picture->width = long(image.width);
    picture->height = long(image.height);
    // The size macro depends on the format set above.
    picture->pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, picture->pixels.data(), png_int_32(image.width * 4),
                               nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace tavrin::fixture
