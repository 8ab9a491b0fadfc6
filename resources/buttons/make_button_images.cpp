// Draws the images of the browser's small buttons (rating stars, colour-label
// boxes, the filter bar's toggles) as PNG files into the folder given as the
// only argument. Our own simple shapes, 4 x 4 supersampled.
//
// usage: tavrin_make_button_images <folder>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Components run from 0 to 1 and the colour is not premultiplied; Draw does the weighting by alpha
// itself.
struct Rgba {
    double r, g, b, a;
};

// A shape answers how much of colour it puts at a point (x, y in pixels).
using Painter = std::function<Rgba(double x, double y)>;

// Four bytes per pixel in R, G, B, A order, rows from the top down without padding, which is the
// layout Write tells libpng to expect.
struct Image {
    int width, height;
    std::vector<uint8_t> pixels;
};

// Averages 16 samples per pixel, taken at the offsets 0.125, 0.375, 0.625 and 0.875 on both axes.
// Colour is summed weighted by alpha, so a transparent sample lowers the coverage without
// darkening the edge.
Image Draw(int width, int height, const Painter& paint)
{
    Image image{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
    constexpr int kSamples = 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Rgba c = paint(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            uint8_t* p = &image.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            const double n = kSamples * kSamples;
            // Colour is divided by the summed alpha, alpha by the sample count. If 8 of 16 samples
            // are opaque with red 0.86, red becomes 219 and alpha 128. A pixel without coverage
            // would divide by zero, hence the test.
            p[0] = a > 0 ? uint8_t(std::lround(255 * r / a)) : 0;
            p[1] = a > 0 ? uint8_t(std::lround(255 * g / a)) : 0;
            p[2] = a > 0 ? uint8_t(std::lround(255 * b / a)) : 0;
            p[3] = uint8_t(std::lround(255 * a / n));
        }
    }
    return image;
}

bool Write(const std::string& folder, const std::string& name, const Image& image)
{
    // libpng's simplified interface wants the structure zeroed and its version set before any
    // other use.
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGBA;
    const std::string path = folder + "/" + name + ".png";
    // The row stride 0 means tightly packed rows; a null colour map fits because the format is
    // plain RGBA.
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

constexpr Rgba kClear{0, 0, 0, 0};

// Counts the polygon edges that a ray from the point towards greater x crosses; an odd count means
// inside.
bool InStar(double x, double y, double cx, double cy, double outer, double inner)
{
    // Point in the ten-cornered star polygon (even-odd rule).
    double px[10], py[10];
    for (int i = 0; i < 10; ++i) {
        // Starts at the top, since y grows downwards, and goes on in steps of 36 degrees: even
        // corners are tips, odd ones the notches between them.
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const double radius = i % 2 ? inner : outer;
        px[i] = cx + radius * std::cos(angle);
        py[i] = cy + radius * std::sin(angle);
    }
    bool inside = false;
    for (int i = 0, j = 9; i < 10; j = i++) {
        // The first test passes only edges whose ends lie on different sides of the ray, so the
        // divisor py[j] - py[i] cannot be zero and a horizontal edge is never counted.
        if ((py[i] > y) != (py[j] > y) && x < (px[j] - px[i]) * (y - py[i]) / (py[j] - py[i]) + px[i])
            inside = !inside;
    }
    return inside;
}

// Inside a rectangle with rounded corners.
bool InRoundRect(double x, double y, double l, double t, double r, double b, double radius)
{
    if (x < l || x > r || y < t || y > b) return false;
    // The nearest point of the rectangle inset by the radius. Beside a straight side the distance
    // to it stays within the radius, so only the corners are cut. Both sides must be at least
    // twice the radius long, or std::clamp gets its bounds reversed.
    const double cx = std::clamp(x, l + radius, r - radius);
    const double cy = std::clamp(y, t + radius, b - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// The name becomes part of the image file names, so changing it renames the files.
struct Colour {
    const char* name;
    Rgba fill;
};

const Colour kColours[] = {
    {"Red", {0.86, 0.16, 0.16, 1}},
    {"Yellow", {0.95, 0.80, 0.10, 1}},
    {"Green", {0.20, 0.68, 0.25, 1}},
    {"Blue", {0.18, 0.40, 0.86, 1}},
};

// The glyphs of "RAW", five rows each, one column apart.
const char* const kGlyphs[3][5] = {
    {"##.", "#.#", "##.", "#.#", "#.#"},
    {".#.", "#.#", "###", "#.#", "#.#"},
    {"#...#", "#...#", "#.#.#", "#.#.#", ".#.#."},
};
// The three glyph widths and the two gaps, 13 columns; it has to follow any change to kGlyphs
// because the button's width is computed from it.
constexpr int kTextColumns = 3 + 1 + 3 + 1 + 5;

// Maps the point to a cell of the glyph grid, `scale` pixels per cell. With left 4 and scale 2, x
// = 12.5 falls in column 4, the first column of the second glyph.
bool InText(double x, double y, double left, double top, double scale)
{
    // Floor, not a plain cast: a cast would turn -0.25 into 0 and count points just left of the
    // text as its first column.
    const int gx = int(std::floor((x - left) / scale));
    const int gy = int(std::floor((y - top) / scale));
    if (gy < 0 || gy >= 5 || gx < 0) return false;
    int start = 0;
    for (const auto& glyph : kGlyphs) {
        // The first row gives the width for the whole glyph, so all rows of a glyph must be
        // equally long.
        const int width = int(std::strlen(glyph[0]));
        if (gx < start + width) return glyph[gy][gx - start] == '#';
        if (gx == start + width) return false;  // the gap
        start += width + 1;
    }
    return false;
}

// The filter bar's button face: light when resting, darker while pushed.
Rgba Face(double x, double y, int width, int height, bool pushed)
{
    // The outer outline is inset by half a pixel and the inner one by 1.5, which leaves a ring one
    // pixel wide; the radius shrinks from 4 to 3 so the ring keeps its width round the corners.
    if (!InRoundRect(x, y, 0.5, 0.5, width - 0.5, height - 0.5, 4)) return kClear;
    const bool edge = !InRoundRect(x, y, 1.5, 1.5, width - 1.5, height - 1.5, 3);
    if (edge) return {0.45, 0.45, 0.45, 1};
    const double shade = pushed ? 0.62 : 0.86;
    return {shade, shade, shade, 1};
}

}  // namespace

// Exits with 2 on wrong usage, 1 when an image could not be written and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrin_make_button_images <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // `&=` does not short-circuit, so one failed file does not keep the others from being drawn.
    bool ok = true;
    constexpr int kSmall = 12;

    ok &= Write(folder, "RateDotSmall", Draw(kSmall, kSmall, [](double x, double y) {
        const double d = std::hypot(x - 6, y - 6);
        return d <= 1.6 ? Rgba{0.55, 0.55, 0.55, 1} : kClear;
    }));
    ok &= Write(folder, "RateStar", Draw(kSmall, kSmall, [](double x, double y) {
        // The centre sits a little low because the lower tips reach less far than the top one: the
        // star spans y from 0.6 to about 11.1 of the 12 pixels.
        if (InStar(x, y, 6, 6.4, 5.8, 2.4)) return Rgba{0.98, 0.72, 0.10, 1};
        return kClear;
    }));

    for (const Colour& colour : kColours) {
        const std::string name = colour.name;
        // Off is a frame 1.5 pixels wide, On the same box filled.
        ok &= Write(folder, "ColorLabel_" + name + "_Off", Draw(kSmall, kSmall, [&](double x, double y) {
            const bool outer = x >= 1.5 && x <= 10.5 && y >= 1.5 && y <= 10.5;
            const bool inner = x >= 3 && x <= 9 && y >= 3 && y <= 9;
            return outer && !inner ? colour.fill : kClear;
        }));
        ok &= Write(folder, "ColorLabel_" + name + "_On", Draw(kSmall, kSmall, [&](double x, double y) {
            return x >= 1.5 && x <= 10.5 && y >= 1.5 && y <= 10.5 ? colour.fill : kClear;
        }));
        for (const bool on : {false, true}) {
            for (const bool pushed : {false, true}) {
                const std::string file = std::string("ButtonLabel") + name + (on ? "_On" : "_Off") +
                                         (pushed ? "_Push" : "_Normal");
                ok &= Write(folder, file, Draw(22, 18, [&](double x, double y) {
                    const bool swatch = x >= 6 && x <= 16 && y >= 4 && y <= 14;
                    const bool hole = x >= 7.5 && x <= 14.5 && y >= 5.5 && y <= 12.5;
                    // The swatch covers the face, so pushing changes only the grey around it and,
                    // when off, the grey seen through its hole.
                    if (swatch && (on || !hole)) return colour.fill;
                    return Face(x, y, 22, 18, pushed);
                }));
            }
        }
    }
    for (const bool on : {false, true}) {
        for (const bool pushed : {false, true}) {
            const std::string file = std::string("ButtonRAW") + (on ? "_On" : "_Off") + (pushed ? "_Push" : "_Normal");
            // 13 columns of 2 pixels plus a margin of 4 on either side, 34 in all; the five rows
            // likewise leave 4 above and below in a height of 18.
            constexpr int kWidth = 2 * kTextColumns + 8;
            ok &= Write(folder, file, Draw(kWidth, 18, [&](double x, double y) {
                if (InText(x, y, 4, 4, 2)) return on ? Rgba{0.10, 0.10, 0.10, 1} : Rgba{0.55, 0.55, 0.55, 1};
                return Face(x, y, kWidth, 18, pushed);
            }));
        }
    }
    return ok ? 0 : 1;
}
