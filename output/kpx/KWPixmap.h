#pragma once

// The 8-bit picture of a development version as the KPX writer handles it: red, green and blue
// at fixed byte positions of each pixel, rows top first. It can be cropped, halved, resampled
// and fitted into a thumbnail canvas.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "quenor/core/QnRect.h"

namespace KPXWriter {

template <class T, int kBytesPerPixel, int kRed, int kGreen, int kBlue>
class KWPixmapT {
public:
    KWPixmapT() = default;
    KWPixmapT(const KWPixmapT&) = delete;
    KWPixmapT& operator=(const KWPixmapT&) = delete;
    virtual ~KWPixmapT() = default;

    // A zero-filled picture; false (nothing changed) for an empty or impossibly large size or
    // when memory runs out.
    bool Allocate(int32_t width, int32_t height) {
        std::vector<T> pixels;
        if (!Make(width, height, pixels)) return false;
        width_ = width;
        height_ = height;
        pixels_ = std::move(pixels);
        return true;
    }

    std::unique_ptr<KWPixmapT> Clone() const {
        try {
            std::unique_ptr<KWPixmapT> copy(new KWPixmapT());
            copy->width_ = width_;
            copy->height_ = height_;
            copy->pixels_ = pixels_;
            return copy;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }

    void SetPixel(int32_t x, int32_t y, T red, T green, T blue) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        T* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * kBytesPerPixel];
        p[kRed] = red;
        p[kGreen] = green;
        p[kBlue] = blue;
    }
    T* GetRow(int32_t y) { return &pixels_[static_cast<size_t>(y) * width_ * kBytesPerPixel]; }
    const T* GetRow(int32_t y) const {
        return &pixels_[static_cast<size_t>(y) * width_ * kBytesPerPixel];
    }

    // Keeps the part of the picture inside the rectangle (clipped to the picture). False, with
    // nothing changed, for an empty part or when memory runs out.
    bool Crop(const vexo_quenor::QnRectT<int>& rect) {
        const int32_t left = std::max(0, rect.left), top = std::max(0, rect.top);
        const int32_t right = std::min(width_, rect.right), bottom = std::min(height_, rect.bottom);
        std::vector<T> pixels;
        if (right <= left || bottom <= top || !Make(right - left, bottom - top, pixels)) return false;
        const size_t rowBytes = static_cast<size_t>(right - left) * kBytesPerPixel;
        for (int32_t y = top; y < bottom; ++y) {
            std::memcpy(&pixels[static_cast<size_t>(y - top) * rowBytes],
                        GetRow(y) + static_cast<size_t>(left) * kBytesPerPixel, rowBytes * sizeof(T));
        }
        width_ = right - left;
        height_ = bottom - top;
        pixels_ = std::move(pixels);
        return true;
    }

    // Row k becomes the average of rows 2k and 2k + 1; an odd last row is dropped.
    void HalveHeight() {
        if (height_ < 2) return;
        const size_t rowValues = static_cast<size_t>(width_) * kBytesPerPixel;
        const int32_t half = height_ / 2;
        for (int32_t k = 0; k < half; ++k) {
            const T* a = GetRow(2 * k);
            const T* b = GetRow(2 * k + 1);
            T* out = &pixels_[static_cast<size_t>(k) * rowValues];
            for (size_t i = 0; i < rowValues; ++i) out[i] = static_cast<T>((a[i] + b[i]) >> 1);
        }
        height_ = half;
        pixels_.resize(static_cast<size_t>(half) * rowValues);
    }

    // The same with columns.
    void HalveWidth() {
        if (width_ < 2) return;
        const int32_t half = width_ / 2;
        std::vector<T> pixels;
        if (!Make(half, height_, pixels)) return;
        for (int32_t y = 0; y < height_; ++y) {
            const T* row = GetRow(y);
            T* out = &pixels[static_cast<size_t>(y) * half * kBytesPerPixel];
            for (int32_t k = 0; k < half; ++k) {
                for (int c = 0; c < kBytesPerPixel; ++c) {
                    out[k * kBytesPerPixel + c] = static_cast<T>(
                        (row[2 * k * kBytesPerPixel + c] + row[(2 * k + 1) * kBytesPerPixel + c]) >> 1);
                }
            }
        }
        width_ = half;
        pixels_ = std::move(pixels);
    }

    // Halves while the result stays at least the target, then interpolates linearly, rows
    // first. A target of 0 in either direction is refused (false, nothing changed).
    bool Resize(int32_t width, int32_t height) {
        if (width <= 0 || height <= 0 || width_ <= 0 || height_ <= 0) return false;
        while (height_ / 2 >= height) HalveHeight();
        while (width_ / 2 >= width) HalveWidth();
        if (width_ == width && height_ == height) return true;
        std::vector<T> rows, out;
        if (!Make(width_, height, rows) || !Make(width, height, out)) return false;
        const size_t srcRow = static_cast<size_t>(width_) * kBytesPerPixel;
        for (int32_t y = 0; y < height; ++y) {
            const double e = static_cast<double>(height_) * y / height;
            const int32_t f = static_cast<int32_t>(std::floor(e));
            const double t = e - f;
            const int32_t g = std::min(f + 1, height_ - 1);
            const T* a = GetRow(f);
            const T* b = GetRow(g);
            T* o = &rows[static_cast<size_t>(y) * srcRow];
            for (int32_t x = 0; x < width_; ++x) {
                for (int c : {kRed, kGreen, kBlue}) {
                    const size_t i = static_cast<size_t>(x) * kBytesPerPixel + c;
                    o[i] = static_cast<T>(a[i] * (1 - t) + b[i] * t);
                }
            }
        }
        const size_t dstRow = static_cast<size_t>(width) * kBytesPerPixel;
        for (int32_t x = 0; x < width; ++x) {
            const double e = static_cast<double>(width_) * x / width;
            const int32_t f = static_cast<int32_t>(std::floor(e));
            const double t = e - f;
            const int32_t g = std::min(f + 1, width_ - 1);
            for (int32_t y = 0; y < height; ++y) {
                const T* row = &rows[static_cast<size_t>(y) * srcRow];
                T* o = &out[static_cast<size_t>(y) * dstRow + static_cast<size_t>(x) * kBytesPerPixel];
                for (int c : {kRed, kGreen, kBlue}) {
                    o[c] = static_cast<T>(row[static_cast<size_t>(f) * kBytesPerPixel + c] * (1 - t) +
                                          row[static_cast<size_t>(g) * kBytesPerPixel + c] * t);
                }
            }
        }
        width_ = width;
        height_ = height;
        pixels_ = std::move(out);
        return true;
    }

    // Places the picture on a black canvas of the rectangle's size, shrunk to its own aspect
    // ratio when it is larger. 0, or 3 when memory runs out.
    int32_t FitInto(const vexo_quenor::QnRectT<int>& rect) {
        const int32_t cw = rect.Width(), ch = rect.Height();
        std::vector<T> canvas;
        if (!Make(cw, ch, canvas)) return 3;
        vexo_quenor::QnRectT<int> own(0, 0, width_ - 1, height_ - 1);
        if (cw < width_ || ch < height_) {
            own.AspectFitInto(vexo_quenor::QnRectT<int>(0, 0, cw, ch));
            if (!Resize(own.Width(), own.Height())) return 3;
        }
        const int32_t w = std::min({own.Width(), width_, cw - std::max(0, own.left)});
        const int32_t h = std::min({own.Height(), height_, ch - std::max(0, own.top)});
        for (int32_t y = 0; y < h; ++y) {
            const T* src = GetRow(y);
            T* dst = &canvas[(static_cast<size_t>(own.top + y) * cw + own.left) * kBytesPerPixel];
            for (int32_t x = 0; x < w; ++x) {
                for (int c : {kRed, kGreen, kBlue})
                    dst[x * kBytesPerPixel + c] = src[x * kBytesPerPixel + c];
            }
        }
        width_ = cw;
        height_ = ch;
        pixels_ = std::move(canvas);
        return 0;
    }

private:
    static bool Make(int32_t width, int32_t height, std::vector<T>& pixels) {
        if (width <= 0 || height <= 0) return false;
        const uint64_t count = uint64_t{static_cast<uint32_t>(width)} *
                               static_cast<uint32_t>(height) * kBytesPerPixel;
        if (count > (uint64_t{1} << 32)) return false;
        try {
            pixels.assign(static_cast<size_t>(count), T{0});
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<T> pixels_;
};

using KWPixmap = KWPixmapT<unsigned char, 4, 0, 1, 2>;

}  // namespace KPXWriter
