#pragma once
// The view behind the trimming and inclination dialogue: a preview of the
// whole image, a trim rectangle kept in image coordinates (full-size pixels in
// display orientation) and in view coordinates (pixels of the dialogue's
// canvas, y downwards), moved and resized by dragging or by typed sizes
// within fixed limits (no side below 100 image pixels, nothing outside the
// image), and an inclination of at most 10 degrees either way at a tenth of
// a degree. Accepting hands both to the document's development view as one
// edit. Everything runs on the main thread.

#include <cstdint>
#include <memory>

#include "framework/app/BfView.h"
#include "platform/geometry/XpRect.h"
#include "platform/sync/XpSharedPtr.h"

class BfDocument;
class BfPixmap;

namespace vexo_quenor {
class QnUserParameter;
}

// The trimming and inclination state of a document's development, as the
// development view hands it out and takes it back.
struct _tagTrimmingInclinationStatus {
    bool trimming = false;
    XpRectTemplate<long> rect;  // image coordinates; empty while trimming is off
    double angle = 0.0;         // degrees; 0 while straightening is off
    int32_t preset = 0;         // trimming aspect preset of the rectangle
};

// What the view needs of the document's development view.
class IBfTrimAndInclinationHost {
public:
    virtual ~IBfTrimAndInclinationHost() = default;
    // A copy of the current development parameters; false without any.
    virtual bool CopyUserParameter(vexo_quenor::QnUserParameter* out) = 0;
    // The engine image's active area (0 x 0 without an image).
    virtual XpSizeTemplate<long> GetImageSize() = 0;
    virtual _tagTrimmingInclinationStatus GetTrimAndInclination() = 0;
    // Records the crop and the inclination as one development edit.
    virtual void SetTrimAndInclination(const _tagTrimmingInclinationStatus& status) = 0;
    // Ends the document's before/after display.
    virtual void EndTwoPane() = 0;
};

class BfViewTrimAndInclination : public BfView {
public:
    static constexpr long kMinimumSide = 100;
    static constexpr long kCanvasWidth = 600;
    static constexpr long kCanvasHeight = 400;
    static constexpr int32_t kNoHandle = 8;

    BfViewTrimAndInclination();
    ~BfViewTrimAndInclination() override;

    // Renders the preview and chooses the first trim rectangle (the host's
    // crop when trimming is on, else a preset from the image's aspect class,
    // else the whole image).
    void Initialize(const XpSharedPtr<BfDocument>& document, IBfTrimAndInclinationHost* host);
    // The same over the development view bound to the document and the
    // application's document controller, kept for the view's life.
    void Initialize(const XpSharedPtr<BfDocument>& document);

    void SetViewSize(long width, long height);
    // The canvas grown by the dialogue: 600 + dx by 400 + dy.
    void AdjustViewSize(long dx, long dy);
    bool SelectAspectPreset(uint32_t preset);
    // A centred rectangle of the ratio (0: free, half the image); false, with
    // the rectangle unchanged, when a side would be below 100 pixels or the
    // image has no height.
    bool SetAspectRatio(float ratio);
    // Rounded to a tenth of a degree, clamped to -10..10, below 0.1 is 0.
    void SetInclination(double degrees);
    // A typed width (isWidth) or height in image pixels; any value is safe.
    void SetTrimSize(double size, bool isWidth);
    void SetDragState(int32_t handle, bool wholeRect);
    // View pixels moved since the last call.
    void Drag(double x, double y);
    // Empty stands for the whole image. The view rectangle is not recomputed.
    void SetRealTrimRect(const XpRectTemplate<long>& rect);
    // Hands the result to the host when something changed.
    void Apply(bool trimming, int32_t preset);
    void UpdateViewTrimRect();

    const XpRectTemplate<long>& GetPreviewRect() const { return m_previewRect; }
    const XpRectTemplate<long>& GetTrimRect() const { return m_viewTrimRect; }
    const XpRectTemplate<long>& GetRealTrimRect() const { return m_trimRect; }
    XpRectTemplate<long> GetHandleRect(int32_t index) const;
    XpSharedPtr<BfPixmap> GetPreviewPixmap() const { return m_rotatedPreview; }
    const _tagTrimmingInclinationStatus& GetStatus() const { return m_status; }
    double GetInclination() const { return m_inclination; }
    float GetAspectRatio() const { return m_aspectRatio; }
    float GetScaleX() const { return m_scaleX; }
    float GetScaleY() const { return m_scaleY; }
    // The image size in display orientation (for hosts and tests that set
    // no document).
    void SetImageSize(long width, long height) { m_imageSize = XpSizeTemplate<long>(width, height); }
    const XpSizeTemplate<long>& GetImageSize() const { return m_imageSize; }
    void SetHost(IBfTrimAndInclinationHost* host) { m_host = host; }

private:
    enum class Check { None, Minimum, Inside };
    Check checkBottom();
    Check checkTop();
    Check checkLeft();
    Check checkRight();
    void dragHandle(long dx, long dy);
    void centre(long w, long h);

    _tagTrimmingInclinationStatus m_status;
    float m_aspectRatio = 0.0f;
    XpRectTemplate<long> m_previewRect{10, 10, 10, 10};
    XpRectTemplate<long> m_viewTrimRect;
    XpRectTemplate<long> m_trimRect;
    float m_scaleX = 0.0f;
    float m_scaleY = 0.0f;
    XpSizeTemplate<long> m_imageSize{0, 0};
    bool m_wholeDrag = false;
    int32_t m_handle = kNoHandle;
    double m_inclination = 0.0;
    XpSharedPtr<BfPixmap> m_sourcePreview;
    XpSharedPtr<BfPixmap> m_rotatedPreview;
    IBfTrimAndInclinationHost* m_host = nullptr;
    std::unique_ptr<IBfTrimAndInclinationHost> m_ownedHost;
};
