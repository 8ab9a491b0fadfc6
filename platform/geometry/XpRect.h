// Integer point, size and rectangle of the user-interface and document layers.
//
// Rectangles hold left, top, right, bottom with right and bottom exclusive.
// The templates are meant for long only; arithmetic is plain integer
// arithmetic, division truncating toward zero.
#pragma once

namespace detail_xprect {
// Largest (inside) or smallest (outside) size of the aspect w:h against a box.
// Every degenerate extent (zero width, zero height, zero box height) gives 0 x 0
// rather than dividing by zero.
template <class T>
void FitSize(bool outside, T w, T h, T boxW, T boxH, T* outW, T* outH)
{
    T rw = 0;
    T rh = 0;
    if (w != 0 && h != 0 && boxH != 0) {
        const bool taller = w * boxH < h * boxW;  // the aspect is narrower than the box
        if (taller != outside) {
            rw = w * boxH / h;
            rh = boxH;
        } else {
            rw = boxW;
            rh = h * boxW / w;
        }
    }
    if (outW) *outW = rw;
    if (outH) *outH = rh;
}
}  // namespace detail_xprect

template <class T>
struct XpPointTemplate {
    T x;
    T y;

    XpPointTemplate() : x(0), y(0) {}
    XpPointTemplate(T x_, T y_) : x(x_), y(y_) {}
};

template <class T>
struct XpSizeTemplate {
    T cx;
    T cy;

    XpSizeTemplate() : cx(0), cy(0) {}
    XpSizeTemplate(T cx_, T cy_) : cx(cx_), cy(cy_) {}
    XpSizeTemplate(const XpSizeTemplate&) = default;
    XpSizeTemplate& operator=(const XpSizeTemplate&) = default;

    bool operator==(const XpSizeTemplate& o) const { return cx == o.cx && cy == o.cy; }
    bool operator!=(const XpSizeTemplate& o) const { return !(*this == o); }
};

template <class T>
struct XpRectTemplate {
    T left;
    T top;
    T right;
    T bottom;

    XpRectTemplate() : left(0), top(0), right(0), bottom(0) {}
    XpRectTemplate(T l, T t, T r, T b) : left(l), top(t), right(r), bottom(b) {}
    XpRectTemplate(const XpPointTemplate<T>& pt, const XpSizeTemplate<T>& sz)
        : left(pt.x), top(pt.y), right(pt.x + sz.cx), bottom(pt.y + sz.cy) {}
    XpRectTemplate(const XpRectTemplate&) = default;
    XpRectTemplate& operator=(const XpRectTemplate&) = default;

    void SetRect(T l, T t, T r, T b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    void SetRect(const XpPointTemplate<T>& pt, const XpSizeTemplate<T>& sz)
    {
        SetRect(pt.x, pt.y, pt.x + sz.cx, pt.y + sz.cy);
    }

    T Width() const { return right - left; }
    T Height() const { return bottom - top; }
    XpSizeTemplate<T> Size() const { return XpSizeTemplate<T>(Width(), Height()); }
    bool IsEmpty() const { return left >= right || top >= bottom; }

    bool IsEqual(const XpRectTemplate& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator==(const XpRectTemplate& o) const { return IsEqual(o); }
    bool operator!=(const XpRectTemplate& o) const { return !IsEqual(o); }

    void Normalize()
    {
        if (right < left) {
            T t = left;
            left = right;
            right = t;
        }
        if (bottom < top) {
            T t = top;
            top = bottom;
            bottom = t;
        }
    }

    // This rectangle becomes the overlap of a and b; all zeros and false when
    // they do not overlap (touching edges do not overlap).
    bool Intersect(const XpRectTemplate& a, const XpRectTemplate& b)
    {
        const T l = a.left > b.left ? a.left : b.left;
        const T t = a.top > b.top ? a.top : b.top;
        const T r = a.right < b.right ? a.right : b.right;
        const T bt = a.bottom < b.bottom ? a.bottom : b.bottom;
        if (l >= r || t >= bt) {
            SetRect(0, 0, 0, 0);
            return false;
        }
        SetRect(l, t, r, bt);
        return true;
    }

    // The lower edge is inside and the upper edge outside, whichever way
    // round the rectangle's edges are stored.
    bool PtInRect(T x, T y) const
    {
        const bool inX = (left <= x && x < right) || (right <= x && x < left);
        const bool inY = (top <= y && y < bottom) || (bottom <= y && y < top);
        return inX && inY;
    }
    bool PtInRect(const XpPointTemplate<T>& pt) const { return PtInRect(pt.x, pt.y); }

    void Offset(T dx, T dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    void Inflate(T dx, T dy)
    {
        left -= dx;
        top -= dy;
        right += dx;
        bottom += dy;
    }

    static void GetFitRect(T w, T h, T boxW, T boxH, T* outW, T* outH)
    {
        detail_xprect::FitSize<T>(false, w, h, boxW, boxH, outW, outH);
    }
    static void GetFitRectOutside(T w, T h, T boxW, T boxH, T* outW, T* outH)
    {
        detail_xprect::FitSize<T>(true, w, h, boxW, boxH, outW, outH);
    }

    // Keeps the size and centres the rectangle on r; an odd difference leaves
    // the extra unit on the right or bottom side.
    void ArrangeCenter(const XpRectTemplate& r)
    {
        const T w = Width();
        const T h = Height();
        left = r.left + (r.Width() - w) / 2;
        top = r.top + (r.Height() - h) / 2;
        right = left + w;
        bottom = top + h;
    }

    void FitInsideAndArrangeCenter(const XpRectTemplate& r)
    {
        T w = 0;
        T h = 0;
        GetFitRect(Width(), Height(), r.Width(), r.Height(), &w, &h);
        right = left + w;
        bottom = top + h;
        ArrangeCenter(r);
    }
    void FitOutsideAndArrangeCenter(const XpRectTemplate& r)
    {
        T w = 0;
        T h = 0;
        GetFitRectOutside(Width(), Height(), r.Width(), r.Height(), &w, &h);
        right = left + w;
        bottom = top + h;
        ArrangeCenter(r);
    }

    // Maps the rectangle from a frame frameW x frameH into that frame turned by
    // n quarter turns counter-clockwise (y pointing down); n is taken modulo 4.
    void RotateRect(int n, T frameW, T frameH)
    {
        const T l = left, t = top, r = right, b = bottom;
        switch (n & 3) {
        case 1: SetRect(t, frameW - r, b, frameW - l); break;
        case 2: SetRect(frameW - r, frameH - b, frameW - l, frameH - t); break;
        case 3: SetRect(frameH - b, l, frameH - t, r); break;
        default: break;
        }
    }
    // Undoes RotateRect(n, W, H) when given the turned frame's width and height.
    void ReverseRotateRect(int n, T frameW, T frameH) { RotateRect(4 - (n & 3), frameW, frameH); }
};
