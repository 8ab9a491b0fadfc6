#pragma once

#include <cstdint>

namespace vexo_quenor {

template <typename T>
struct QnPointT {
    T x = 0;
    T y = 0;
};

template <typename T>
struct QnSizeT {
    T width = 0;
    T height = 0;
};

// The engine's rectangle: left, top, right, bottom with right and bottom
// exclusive. The engine keeps its own geometry so that it depends on nothing
// outside itself.
template <typename T>
class QnRectT {
public:
    T left = 0;
    T top = 0;
    T right = 0;
    T bottom = 0;

    QnRectT() = default;
    QnRectT(T l, T t, T r, T b) : left(l), top(t), right(r), bottom(b) {}
    QnRectT(const QnRectT&) = default;
    QnRectT& operator=(const QnRectT&) = default;
    virtual ~QnRectT() = default;

    virtual T Width() const { return right - left; }
    virtual T Height() const { return bottom - top; }
    virtual T CenterX() const { return (left + right) / 2; }
    virtual T CenterY() const { return (top + bottom) / 2; }
    virtual QnSizeT<T> Size() const { return {Width(), Height()}; }

    virtual void Inflate(T l, T t, T r, T b) {
        left -= l;
        top -= t;
        right += r;
        bottom += b;
    }
    virtual void Inflate(T dx, T dy) { Inflate(dx, dy, dx, dy); }
    virtual void Inflate(T d) { Inflate(d, d, d, d); }

    virtual void Deflate(T l, T t, T r, T b) {
        left += l;
        top += t;
        right -= r;
        bottom -= b;
    }
    virtual void Deflate(T dx, T dy) { Deflate(dx, dy, dx, dy); }
    virtual void Deflate(T d) { Deflate(d, d, d, d); }

    virtual void Offset(T dx, T dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }

    virtual bool IsInside(T l, T t, T r, T b) const {
        return left >= l && top >= t && right <= r && bottom <= b;
    }
    virtual bool IsInside(const QnRectT& other) const {
        return IsInside(other.left, other.top, other.right, other.bottom);
    }
    // The size's last column and row are the bounds, so a rectangle as large
    // as the size itself is not inside it.
    virtual bool IsInside(QnSizeT<T> size) const { return IsInside(0, 0, size.width - 1, size.height - 1); }

    virtual bool PtInRect(T x, T y) const { return left <= x && x < right && top <= y && y < bottom; }
    virtual bool PtInRect(QnPointT<T> point) const { return PtInRect(point.x, point.y); }

    // Largest rectangle of this one's aspect ratio, centred inside target.
    virtual void AspectFitInto(const QnRectT& target) { Fit(target, false); }
    // Smallest rectangle of this one's aspect ratio, centred over target and covering it.
    virtual void AspectFillInto(const QnRectT& target) { Fit(target, true); }

    bool operator==(const QnRectT& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }

private:
    void Fit(const QnRectT& target, bool fill) {
        // Products in 64 bits: image sizes multiplied together overflow 32.
        const int64_t w = Width(), h = Height();
        const int64_t W = target.Width(), H = target.Height();
        if (w <= 0 || h <= 0) {
            // No aspect ratio to keep: collapse to the target's centre rather
            // than divide by zero.
            left = right = static_cast<T>(target.left + W / 2);
            top = bottom = static_cast<T>(target.top + H / 2);
            return;
        }
        const bool fullHeight = fill ? (w * H > W * h) : (w * H < W * h);
        if (fullHeight) {
            const int64_t nw = w * H / h;
            left = static_cast<T>(target.left + (W - nw) / 2);
            right = static_cast<T>(left + nw);
            top = target.top;
            bottom = target.bottom;
        } else {
            const int64_t nh = h * W / w;
            top = static_cast<T>(target.top + (H - nh) / 2);
            bottom = static_cast<T>(top + nh);
            left = target.left;
            right = target.right;
        }
    }
};

using QnRect = QnRectT<int>;

}  // namespace vexo_quenor
