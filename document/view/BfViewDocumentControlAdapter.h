/*
 * Declares the bridge between the views and the application. View code such as BfViewImage fetches
 * the installed IBfViewDocumentControl through BfGetViewDocumentControl and calls it without
 * knowing this class. The object's lifetime decides how long the application answers those calls,
 * so it should exist before the views need it.
 */
#pragma once
// The views' document control over the application's document manager and
// document controller: every request goes to the application's controller;
// without one, nothing happens.

#include "document/view/BfViewDocumentControl.h"

class BfViewDocumentControlAdapter final : public IBfViewDocumentControl {
public:
    // Installs itself as the views' control; removes itself again when it
    // is still the installed one.
    BfViewDocumentControlAdapter();
    ~BfViewDocumentControlAdapter() override;
    // The constructor installs the object's own address; a copy would be an adapter that was never
    // installed, so copying is ruled out.
    BfViewDocumentControlAdapter(const BfViewDocumentControlAdapter&) = delete;
    BfViewDocumentControlAdapter& operator=(const BfViewDocumentControlAdapter&) = delete;

    XpSharedPtr<BfDocument> GetCurrentDocument() override;
    XpSharedPtr<BfPixmap> GetPixmap(const XpSharedPtr<BfDocument>& document, int32_t pixmapType,
                                    int32_t imageIndex, int32_t resolution, bool fallBack) override;
    void RequestDisplayPixmap(const XpSharedPtr<BfDocument>& document,
                              const bfViewPixmapRequest& request, bool unrotated) override;
    void RedevelopDisplay(const XpSharedPtr<BfDocument>& document) override;

    void SetViewRect(const XpSharedPtr<BfDocument>& document,
                     const XpRectTemplate<long>& rect) override;
    // BfViewImage passes x and y in image pixels, as the centre of a rectangle, so halves such as
    // 10.5 occur.
    void ZoomInAt(const XpSharedPtr<BfDocument>& document, double x, double y) override;
    void ZoomOutAt(const XpSharedPtr<BfDocument>& document, double x, double y) override;
    void SetZoomAt(const XpSharedPtr<BfDocument>& document, double zoom, double x,
                   double y) override;
    void ZoomIn(const XpSharedPtr<BfDocument>& document) override;
    void ZoomOut(const XpSharedPtr<BfDocument>& document) override;
    void SetZoomRatio(const XpSharedPtr<BfDocument>& document, double zoom) override;
    void ApplyFitRatio(const XpSharedPtr<BfDocument>& document, double zoom) override;
    // The rectangle is in image pixels and may reach outside the image, since BfViewImage does not
    // clip it before this call.
    void PickPoint(const XpSharedPtr<BfDocument>& document,
                   const XpRectTemplate<long>& rect) override;
    void SelectArea(const XpSharedPtr<BfDocument>& document, int32_t imageIndex,
                    const XpRectTemplate<long>& rect) override;
    void UnselectArea(const XpSharedPtr<BfDocument>& document) override;
};
