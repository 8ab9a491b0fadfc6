/*
 * Stands in for the view document control in tests and builds a document that geometry tests can
 * run on without decoding a photo. Creating the control installs it as the global one, after which
 * views that call through that global leave Call entries, and a test reads them back with Calls.
 * ViewDocument supplies the other half: AddDisplay puts a pixmap into an image, and GetPixmap of
 * the control later finds it there. One mutex guards both the log and the current document, so
 * views may call from other threads.
 */
#pragma once

// A document control that records what the image, navigator and information
// views ask of it, and a small JPEG document with display pixmaps of chosen
// sizes, made without the engine.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "document/document/BfDocument.h"
#include "document/image/BfImage.h"
#include "document/view/BfViewDocumentControl.h"
#include "tests/document/DocumentTestSupport.h"

namespace tavrin::fixture {

class RecordingViewControl final : public IBfViewDocumentControl {
public:
    struct Call {
        // Only the name is required. A method fills in just the fields its arguments have and the
        // rest keep their defaults, so a test should compare only fields that belong to the named
        // call.
        explicit Call(std::string w, XpRectTemplate<long> r = {}, double z = 0.0, double px = 0.0,
                      double py = 0.0)
            : what(std::move(w)), rect(r), zoom(z), x(px), y(py) {}
        std::string what;
        XpRectTemplate<long> rect;
        double zoom = 0.0;
        double x = 0.0;
        double y = 0.0;
        bfViewPixmapRequest request;
        bool fallBack = false;
    };

    // The constructor replaces the global control and the destructor sets it to null instead of
    // restoring an earlier one, so two of these must not overlap in lifetime: the first to go
    // would unhook the other.
    RecordingViewControl() { BfSetViewDocumentControl(this); }
    ~RecordingViewControl() override { BfSetViewDocumentControl(nullptr); }
    RecordingViewControl(const RecordingViewControl&) = delete;
    RecordingViewControl& operator=(const RecordingViewControl&) = delete;

    XpSharedPtr<BfDocument> GetCurrentDocument() override {
        std::lock_guard<std::mutex> lock(m_lock);
        return current;
    }
    XpSharedPtr<BfPixmap> GetPixmap(const XpSharedPtr<BfDocument>& document, int32_t type,
                                    int32_t index, int32_t resolution, bool fallBack) override {
        Call call("GetPixmap");
        call.fallBack = fallBack;
        // Logged before the search, so a request that finds nothing still shows up in the log, and
        // the mutex is not held while the image is read.
        record(call);
        BfImage* image = document->GetImage(index);
        // Steps down one resolution at a time towards 0. Asked for 2 with fallBack, it tries 2, 1
        // and 0 and returns the first pixmap present; without fallBack the first pass returns
        // whatever 2 holds, even null. A missing image or a negative resolution skips the loop.
        for (int32_t r = resolution; image && r >= 0; --r) {
            XpSharedPtr<BfPixmap> pixmap =
                image->GetPixmap(bfPixmapType(type), bfImageResolution(r));
            if (pixmap || !fallBack) return pixmap;
        }
        return {};
    }
    void RequestDisplayPixmap(const XpSharedPtr<BfDocument>&, const bfViewPixmapRequest& request,
                              bool) override {
        Call call("RequestDisplayPixmap");
        call.request = request;
        record(call);
    }
    void RedevelopDisplay(const XpSharedPtr<BfDocument>&) override {
        record(Call("RedevelopDisplay"));
    }
    void SetViewRect(const XpSharedPtr<BfDocument>&, const XpRectTemplate<long>& rect) override {
        Call call("SetViewRect");
        call.rect = rect;
        record(call);
    }
    void ZoomInAt(const XpSharedPtr<BfDocument>&, double x, double y) override {
        record(Call("ZoomInAt", {}, 0.0, x, y));
    }
    void ZoomOutAt(const XpSharedPtr<BfDocument>&, double x, double y) override {
        record(Call("ZoomOutAt", {}, 0.0, x, y));
    }
    void SetZoomAt(const XpSharedPtr<BfDocument>&, double zoom, double x, double y) override {
        record(Call("SetZoomAt", {}, zoom, x, y));
    }
    void ZoomIn(const XpSharedPtr<BfDocument>&) override { record(Call("ZoomIn")); }
    void ZoomOut(const XpSharedPtr<BfDocument>&) override { record(Call("ZoomOut")); }
    void SetZoomRatio(const XpSharedPtr<BfDocument>&, double zoom) override {
        record(Call("SetZoomRatio", {}, zoom));
    }
    void ApplyFitRatio(const XpSharedPtr<BfDocument>&, double zoom) override {
        record(Call("ApplyFitRatio", {}, zoom));
    }
    void PickPoint(const XpSharedPtr<BfDocument>&, const XpRectTemplate<long>& rect) override {
        Call call("PickPoint");
        call.rect = rect;
        record(call);
    }
    void SelectArea(const XpSharedPtr<BfDocument>&, int32_t,
                    const XpRectTemplate<long>& rect) override {
        Call call("SelectArea");
        call.rect = rect;
        record(call);
    }
    void UnselectArea(const XpSharedPtr<BfDocument>&) override { record(Call("UnselectArea")); }

    // Returns copies taken under the lock, so the result stays valid while views go on recording.
    std::vector<Call> Calls(const std::string& what = "") const {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Call> out;
        for (const Call& c : m_calls)
            if (what.empty() || c.what == what) out.push_back(c);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.clear();
    }
    void SetCurrent(const XpSharedPtr<BfDocument>& document) {
        std::lock_guard<std::mutex> lock(m_lock);
        current = document;
    }

private:
    void record(const Call& call) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(call);
    }
    mutable std::mutex m_lock;
    std::vector<Call> m_calls;
    XpSharedPtr<BfDocument> current;
};

// A document over a JPEG path with no source opened: enough for geometry.
struct ViewDocument {
    explicit ViewDocument(const std::string& path = "/photos/a.jpg")
        : summary(new FakeSummary(path)),
          document(BfDocument::Create(XpSharedPtr<IBfDocSummary>(summary))) {
        document->SetValid(true);
    }
    ~ViewDocument() { document->StopAllDevelopments(); }

    // Stores a display pixmap of the size at the resolution of the image.
    void AddDisplay(long width, long height, bfImageResolution resolution, int32_t index = 0) {
        XpSharedPtr<BfPixmap> display(new BfPixmapCache(bfPixmapTypeDisplay));
        // A failed ASSERT leaves only this helper, not the test that called it. It comes before
        // LockWrite, so that early return cannot leave the document locked.
        ASSERT_EQ(display->Create(int(width), int(height)), 0);
        document->LockWrite();
        document->GetImage(index)->SetPixmap(display, resolution);
        document->UnlockWrite();
    }
    BfViewSettings* Settings() { return document->GetViewSettings(); }
    XpSharedPtr<BfDocumentObject> Object() const { return XpSharedPtr<BfDocumentObject>(document); }

    XpSharedPtr<FakeSummary> summary;
    XpSharedPtr<BfDocument> document;
};

inline XpSharedPtr<BfNotification> Internal(const XpSharedPtr<BfDocumentObject>& sender,
                                            int32_t code, const XpSharedPtr<BfObject>& data = {}) {
    // The last two arguments make the notification asynchronous and broadcast.
    return XpSharedPtr<BfNotification>(new BfNotificationInternal(sender, code, data, false, true));
}

}  // namespace tavrin::fixture
