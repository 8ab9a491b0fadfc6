// The document with the real engine on a small KPX: interactive developments
// into the display pixmap, stopping them, coalesced restarts and whole-image
// renders.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "document/document/BfResolutionPixmaps.h"
#include "document/document/BfWholeImageRender.h"
#include "imageio/pixmap/XpPixmapTools.h"
#include "quenor/core/QnPlanar.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/OneShotGate.h"

namespace {

using tavrin::fixture::DocumentRig;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 224;

std::vector<uint8_t> Bytes(const XpSharedPtr<BfPixmap>& pixmap) {
    const XpPixmapBase* p = pixmap->GetPixmapBase();
    return std::vector<uint8_t>(p->GetData(), p->GetData() + p->GetDataSize());
}

TEST(BfDocumentDevelop, PreviewFillsLowResolutionsThenTilesFillTheDisplay) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    EXPECT_EQ(rig.document->GetImageKind(), 0x1000);
    XpSharedPtr<BfPixmap> display = rig.PrepareDisplay();
    const vexo_quenor::QnRectT<int> rect = rig.document->GetDevelopRect();
    ASSERT_GT(rect.Width(), 0);

    rig.DevelopAndWait();
    rig.observer.WaitFor(kBfNotifyCoarseImageComplete, -1);

    // The one-eighth preview became resolutions 1 and 0, one pixmap for both.
    BfImage* image = rig.document->GetImage(0);
    const XpSharedPtr<BfPixmap> low = image->GetPixmap(bfPixmapTypeDisplay, bfImageResolution1);
    ASSERT_TRUE(low);
    EXPECT_EQ(image->GetPixmap(bfPixmapTypeDisplay, bfImageResolution0).get(), low.get());
    EXPECT_EQ(low->GetWidth(), rect.Width() / 8);
    EXPECT_EQ(low->GetHeight(), rect.Height() / 8);
    EXPECT_GT(image->GetHistogram(3)->GetMaxCount(0, 256), 0u);

    // The display equals what the kernels make of the engine's own tiles.
    const std::vector<uint8_t> expected =
        rig.ReferenceDisplay(*image->GetDevelopmentParameters().GetUserParameter());
    EXPECT_TRUE(Bytes(display) == expected);
    const std::vector<uint8_t> filled = rig.document->CopyFilledMap();
    ASSERT_EQ(filled.size(), size_t(rect.Width()) * size_t(rect.Height()));
    for (uint8_t f : filled) ASSERT_EQ(f, 1);
    EXPECT_TRUE(rig.document->IsImageAvailable());
    EXPECT_FALSE(rig.document->IsDevelopmentRunning());
    EXPECT_EQ(rig.document->GetFullDevelopTransaction(), kBfNoTransaction);
    EXPECT_EQ(rig.document->GetPreviewTransaction(), kBfNoTransaction);
    EXPECT_GE(rig.observer.Count(kBfNotifyDisplayPixmapChanged), 2);

    // The final histogram is a full recomputation of the display.
    BfImage reference;
    reference.ComputeHistograms(display->GetPixmapBase());
    rig.observer.WaitFor(kBfNotifyHistogramSource, -1);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(std::memcmp(reference.GetHistogram(c)->bins, image->GetHistogram(c)->bins,
                              sizeof(reference.GetHistogram(c)->bins)),
                  0);
}

// A picture wide enough for its one-eighth develop to be shared out among
// the engine's executors: the preview is the whole one-eighth picture,
// whichever tiles it came in.
TEST(BfDocumentDevelop, TheCoarsePreviewIsTheWholeOneEighthPicture) {
    DocumentRig rig(2112, 1040);
    ASSERT_NE(rig.Image(), nullptr);
    rig.PrepareDisplay();
    rig.observer.Clear();
    rig.document->StartDevelop();
    rig.observer.WaitFor(kBfNotifyCoarseImageComplete, -1);
    rig.document->StopAllDevelopments();
    // The notification may arrive while the preview is still being stored.
    { XpSingleLock stored(rig.document->GetRenderLock()); }

    BfImage* image = rig.document->GetImage(0);
    const XpSharedPtr<BfPixmap> low = image->GetPixmap(bfPixmapTypeDisplay, bfImageResolution1);
    ASSERT_TRUE(low);
    const vexo_quenor::QnUserParameter& settings =
        *image->GetDevelopmentParameters().GetUserParameter();
    const auto rough = tavrin::fixture::ReferenceDevelopOf(
        rig.Image(), rig.document->GetImageKind(), settings, vexo_quenor::kQnQualityRough);
    ASSERT_EQ(low->GetWidth(), rough->Width());
    ASSERT_EQ(low->GetHeight(), rough->Height());
    EXPECT_TRUE(Bytes(low) ==
                tavrin::fixture::ReferenceDisplayOf(rig.Image(), rig.document->GetImageKind(),
                                                    settings, vexo_quenor::kQnQualityRough));
}

// A picture wider than two of the engine's tiles: its tiles come from
// several engine threads and are copied into the display side by side. The
// display, turned or not, is the development's, every pixel is marked
// filled and the final histograms are those of the whole display.
TEST(BfDocumentDevelop, TilesOfSeveralThreadsFillTheDisplayTogether) {
    DocumentRig rig(4608, 40);
    ASSERT_NE(rig.Image(), nullptr);
    const vexo_quenor::QnRectT<int> rect = rig.document->GetDevelopRect();
    ASSERT_GT(rect.Width(), 4096);
    const std::vector<uint8_t> unturned = rig.ReferenceDisplay(
        *rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter());
    for (int32_t rotation : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "rotation " << rotation);
        XpSharedPtr<BfPixmap> display = rig.PrepareDisplay(rotation);
        rig.DevelopAndWait();
        const long W = display->GetWidth(), H = display->GetHeight();
        std::vector<uint8_t> wanted(unturned.size());
        for (long y = 0; y < rect.Height(); ++y)
            for (long x = 0; x < rect.Width(); ++x) {
                // A quarter turn clockwise: image pixel (x, y) lands at (W - 1 - y, x).
                const long at = rotation == 0 ? y * W + x : x * W + (W - 1 - y);
                std::memcpy(&wanted[size_t(at) * 4], &unturned[(size_t(y) * rect.Width() + x) * 4],
                            4);
            }
        EXPECT_TRUE(Bytes(display) == wanted);
        const std::vector<uint8_t> filled = rig.document->CopyFilledMap();
        ASSERT_EQ(filled.size(), size_t(W) * size_t(H));
        EXPECT_EQ(std::count(filled.begin(), filled.end(), uint8_t(1)),
                  std::ptrdiff_t(filled.size()));
        BfImage reference;
        reference.ComputeHistograms(display->GetPixmapBase());
        rig.observer.WaitFor(kBfNotifyHistogramSource, -1);
        BfImage* image = rig.document->GetImage(0);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(std::memcmp(reference.GetHistogram(c)->bins, image->GetHistogram(c)->bins,
                                  sizeof(reference.GetHistogram(c)->bins)),
                      0);
    }
}

TEST(BfDocumentDevelop, TurnedDisplayHoldsTheTurnedDevelopment) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    XpSharedPtr<BfPixmap> display = rig.PrepareDisplay(1);
    rig.DevelopAndWait();
    const std::vector<uint8_t> unturned = rig.ReferenceDisplay(
        *rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter());
    const vexo_quenor::QnRectT<int> rect = rig.document->GetDevelopRect();
    const long W = display->GetWidth(), H = display->GetHeight();
    ASSERT_EQ(W, rect.Height());
    const uint8_t* got = display->GetPixmapBase()->GetData();
    // A quarter turn anticlockwise: image pixel (x, y) lands at (y, H - 1 - x).
    for (long y = 0; y < rect.Height(); y += 7)
        for (long x = 0; x < rect.Width(); x += 5)
            ASSERT_EQ(std::memcmp(got + ((H - 1 - x) * W + y) * 4,
                                  &unturned[(size_t(y) * rect.Width() + x) * 4], 4),
                      0);
}

TEST(BfDocumentDevelop, ACropDevelopsOnlyTheCropAndRendersAtItsSize) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    const vexo_quenor::QnRectT<int> crop(16, 8, 208, 136);
    rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter()->SetCrop(crop);
    const vexo_quenor::QnRectT<int> rect = rig.document->GetDevelopRect();
    EXPECT_EQ(rect.Width(), crop.Width());
    EXPECT_EQ(rect.Height(), crop.Height());
    XpSharedPtr<BfPixmap> display = rig.PrepareDisplay();
    rig.DevelopAndWait();
    vexo_quenor::QnUserParameter settings(
        *rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter());
    EXPECT_TRUE(Bytes(display) == rig.ReferenceDisplay(settings));
    EXPECT_EQ(rig.document->CopyFilledMap().size(), size_t(crop.Width()) * size_t(crop.Height()));

    const XpSharedPtr<XpPixmapBase> full = BfDocument::RenderToPixmapFull(
        rig.document, rig.Image(), bfPixmapTypeRGB8, 1, 0.0, &settings, 0);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->GetWidth(), crop.Width());
    EXPECT_EQ(full->GetHeight(), crop.Height());
    const XpSharedPtr<XpPixmapBase> rough = BfDocument::RenderToPixmap(
        rig.document, rig.Image(), bfPixmapTypeRGB8, 1, 0.0, &settings, 2, 0);
    ASSERT_TRUE(rough);
    EXPECT_EQ(rough->GetWidth(), crop.Width() / 8);
    EXPECT_EQ(rough->GetHeight(), crop.Height() / 8);
}

TEST(BfDocumentDevelop, TilesOfABackgroundDocumentAreDropped) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    XpSharedPtr<BfPixmap> display = rig.PrepareDisplay();
    std::memset(display->GetPixmapBase()->GetData(), 0x11, display->GetPixmapBase()->GetDataSize());
    rig.environment.current.reset();  // another tab is current
    rig.DevelopAndWait();
    const std::vector<uint8_t> bytes = Bytes(display);
    for (uint8_t b : bytes) ASSERT_EQ(b, 0x11);
    EXPECT_FALSE(rig.document->IsImageAvailable());
}

TEST(BfDocumentDevelop, StopCancelsEverySlotAndPostsTheFinalProgress) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    rig.PrepareDisplay();
    rig.document->StartDevelop();
    EXPECT_TRUE(rig.document->IsDevelopmentRunning() || rig.document->IsImageAvailable());
    rig.observer.Clear();
    const bool wasRunning = rig.document->IsDevelopmentRunning();
    EXPECT_EQ(rig.document->StopDevelop(), wasRunning);
    EXPECT_EQ(rig.document->GetFullDevelopTransaction(), kBfNoTransaction);
    EXPECT_EQ(rig.document->GetPreviewTransaction(), kBfNoTransaction);
    EXPECT_EQ(rig.document->GetRenderTransaction(), kBfNoTransaction);
    if (wasRunning) {
        // The running flag stays set after a cancel: a second stop posts again.
        EXPECT_TRUE(rig.document->StopDevelop());
        rig.observer.WaitFor(kBfNotifyRenderProgress, 100, 2);
    }

    // While terminating, stopping still cancels but posts nothing.
    rig.document->StartDevelop();
    BfGetApplication()->SetTerminating(true);
    EXPECT_FALSE(rig.document->StopDevelop());
    EXPECT_EQ(rig.document->GetFullDevelopTransaction(), kBfNoTransaction);
    BfGetApplication()->SetTerminating(false);
    EXPECT_EQ(rig.document->StopAllDevelopments(), 1);
}

TEST(BfDocumentDevelop, ABurstOfChangesEndsWithOneDevelopOfTheLastParameters) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    XpSharedPtr<BfPixmap> display = rig.PrepareDisplay();
    BfImage* image = rig.document->GetImage(0);
    {
        // Restarts wait for the pixmap lock, as they would behind a
        // controller that is still preparing the display.
        XpSingleLock held(rig.document->GetCriticalSection());
        for (int step = 1; step <= 50; ++step) {
            rig.document->LockWrite();
            image->GetDevelopmentParameters().GetUserParameter()->Exposure = step * 20;
            rig.document->UnlockWrite();
            rig.document->RequestDevelop();
        }
    }
    rig.document->WaitForRequestedDevelops();
    EXPECT_EQ(rig.document->GetRestartCount(), 1u);
    rig.observer.WaitFor(kBfNotifyRenderProgress, 100);
    rig.document->WaitDevelop();

    vexo_quenor::QnUserParameter last(*image->GetDevelopmentParameters().GetUserParameter());
    EXPECT_EQ(last.Exposure, 1000);
    EXPECT_TRUE(Bytes(display) == rig.ReferenceDisplay(last));
}

// A development view whose parameters the restart thread reads; the first
// read holds until the test lets it go.
class HeldView final : public IBfBoundDevelopmentView {
public:
    bool CopyCurrentParameters(BfDevelopmentParameters* out) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            *out = parameters;
            ++reads;
        }
        if (!entered.IsOpen()) {
            holding.store(true);
            entered.Open();
            release.Wait();
            holding.store(false);
        }
        return true;
    }
    void SetExposure(int32_t exposure) {
        std::lock_guard<std::mutex> lock(m_lock);
        parameters.GetUserParameter()->Exposure = exposure;
    }

    BfDevelopmentParameters parameters;
    OneShotGate entered, release;
    std::atomic<bool> holding{false};  // the first read is under way
    int reads = 0;

private:
    std::mutex m_lock;
};

TEST(BfDocumentDevelop, ARequestDuringARunningRestartGetsARedevelopOfItsOwn) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    XpSharedPtr<BfPixmap> display = rig.PrepareDisplay();
    HeldView view;
    view.parameters = rig.document->GetImage(0)->GetDevelopmentParameters();
    rig.document->SetBoundView(&view);

    view.SetExposure(-500);
    rig.document->RequestDevelop();
    view.entered.Wait();  // the first restart is reading the parameters
    view.SetExposure(700);
    rig.document->RequestDevelop();
    view.release.Open();
    rig.document->WaitForRequestedDevelops();
    EXPECT_EQ(rig.document->GetRestartCount(), 2u);
    rig.observer.WaitFor(kBfNotifyRenderProgress, 100);
    rig.document->WaitDevelop();
    rig.document->SetBoundView(nullptr);

    vexo_quenor::QnUserParameter last(*view.parameters.GetUserParameter());
    EXPECT_EQ(last.Exposure, 700);
    EXPECT_TRUE(Bytes(display) == rig.ReferenceDisplay(last));
}

// The view is let go (the development view destroyed at quit) while the
// restart thread reads its parameters: the detach returns only once the read
// is over, so the view may go right after it, and no later restart calls it.
TEST(BfDocumentDevelop, DetachingTheViewWaitsForTheRestartReadingIt) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    (void)rig.PrepareDisplay();
    auto view = std::make_unique<HeldView>();
    view->parameters = rig.document->GetImage(0)->GetDevelopmentParameters();
    rig.document->SetBoundView(view.get());
    rig.document->RequestDevelop();
    view->entered.Wait();  // the restart is inside the view

    OneShotGate detaching;
    bool readingAfterDetach = true;
    std::thread letGo([&] {
        detaching.Open();
        rig.document->ClearBoundView(view.get());
        readingAfterDetach = view->holding.load();
    });
    detaching.Wait();
    view->release.Open();
    letGo.join();
    EXPECT_FALSE(readingAfterDetach);
    EXPECT_EQ(rig.document->GetBoundView(), nullptr);

    rig.document->RequestDevelop();
    rig.document->WaitForRequestedDevelops();
    EXPECT_EQ(view->reads, 1);
    view.reset();
    rig.document->WaitDevelop();
}

TEST(BfDocumentRender, FormatsSizesAndTurns) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    vexo_quenor::QnUserParameter settings(
        *rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter());
    const vexo_quenor::QnRectT<int> rect = rig.document->GetDevelopRect();
    struct Case {
        int32_t format;
        int bitsPerPixel;
    };
    const Case cases[] = {{bfPixmapTypeRGB8, 24},
                          {bfPixmapTypeRGB16, 48},
                          {bfPixmapTypeYCbCr8, 24},
                          {bfPixmapTypeDisplay, 32}};
    for (const Case& c : cases)
        for (int32_t space : {1, 2, 3}) {
            const XpSharedPtr<XpPixmapBase> out = BfDocument::RenderToPixmapFull(
                rig.document, rig.Image(), c.format, space, 0.0, &settings, 0);
            ASSERT_TRUE(out) << c.format << " " << space;
            EXPECT_EQ(out->GetWidth(), rect.Width());
            EXPECT_EQ(out->GetHeight(), rect.Height());
            EXPECT_EQ(out->GetBitsPerPixel(0), c.bitsPerPixel);
        }
    // The render slot keeps its transaction until a stop.
    EXPECT_NE(rig.document->GetRenderTransaction(), kBfNoTransaction);
    rig.document->StopDevelop();
    EXPECT_EQ(rig.document->GetRenderTransaction(), kBfNoTransaction);

    // A quarter turn and an angle: sides swap, the size stays.
    const XpSharedPtr<XpPixmapBase> turned = BfDocument::RenderToPixmap(
        rig.document, rig.Image(), bfPixmapTypeRGB8, 1, 2.5, &settings, 4, 1);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->GetWidth(), rect.Height());
    EXPECT_EQ(turned->GetHeight(), rect.Width());

    // Another quality is made at one eighth.
    const XpSharedPtr<XpPixmapBase> rough = BfDocument::RenderToPixmap(
        XpSharedPtr<BfDocument>(), rig.Image(), bfPixmapTypeDisplay, 1, 0.0, &settings, 2, 0);
    ASSERT_TRUE(rough);
    EXPECT_EQ(rough->GetWidth(), rect.Width() / 8);

    // Formats 3 and 4, and missing input, give nothing.
    EXPECT_FALSE(
        BfDocument::RenderToPixmapFull(rig.document, rig.Image(), 3, 1, 0.0, &settings, 0));
    EXPECT_FALSE(
        BfDocument::RenderToPixmapFull(rig.document, rig.Image(), 4, 1, 0.0, &settings, 0));
    EXPECT_FALSE(BfDocument::RenderToPixmapFull(rig.document, nullptr, 1, 1, 0.0, &settings, 0));
    EXPECT_FALSE(BfDocument::RenderToPixmapFull(rig.document, rig.Image(), 1, 1, 0.0, nullptr, 0));
    // A raw document's render reports its progress from the engine's threads.
    rig.observer.WaitFor(kBfNotifyWriteProgress, 100);
}

// A kept output is the memory of the next render of its kind and size, once
// nobody else holds it; that render writes every pixel afresh.
TEST(BfDocumentRender, AKeptOutputIsReusedByTheNextRenderOfItsKindAndSize) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    vexo_quenor::QnUserParameter settings(
        *rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter());
    auto render = [&](int32_t format) {
        return BfDocument::RenderWithParameters(rig.document, rig.Image(), format, 1, &settings, 0);
    };
    XpSharedPtr<XpPixmapBase> first = render(bfPixmapTypeRGB16);
    ASSERT_TRUE(first);
    const std::vector<uint8_t> pixels(first->GetData(), first->GetData() + first->GetDataSize());
    const uint8_t* memory = first->GetData();

    // Still held by its user: the next render gets memory of its own.
    BfKeepRenderOutput(first);
    XpSharedPtr<XpPixmapBase> second = render(bfPixmapTypeRGB16);
    ASSERT_TRUE(second);
    EXPECT_NE(second->GetData(), memory);

    // Let go, spoiled and kept: another kind does not take it, the same kind does.
    std::memset(first->GetData(), 0x5A, first->GetDataSize());
    first.reset();
    second.reset();
    const XpSharedPtr<XpPixmapBase> other = render(bfPixmapTypeRGB8);
    ASSERT_TRUE(other);
    EXPECT_NE(other->GetData(), memory);
    const XpSharedPtr<XpPixmapBase> third = render(bfPixmapTypeRGB16);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->GetData(), memory);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), third->GetData()));
    BfDropRenderOutput();
}

TEST(BfDocumentRender, TheDisplayFormatEqualsTheSRGBConversionOfTheDevelopment) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    vexo_quenor::QnUserParameter settings(
        *rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter());
    const XpSharedPtr<XpPixmapBase> rgb8 = BfDocument::RenderWithParameters(
        rig.document, rig.Image(), bfPixmapTypeRGB8, 1, &settings, 0);
    const XpSharedPtr<XpPixmapBase> rgba = BfDocument::RenderWithParameters(
        rig.document, rig.Image(), bfPixmapTypeDisplay, 1, &settings, 0);
    ASSERT_TRUE(rgb8 && rgba);
    const size_t n = size_t(rgb8->GetWidth()) * size_t(rgb8->GetHeight());
    for (size_t i = 0; i < n; i += 13) {
        ASSERT_EQ(std::memcmp(rgb8->GetData() + i * 3, rgba->GetData() + i * 4, 3), 0);
        ASSERT_EQ(rgba->GetData()[i * 4 + 3], 255);
    }
}

// What a render gave before tiles were turned as they arrive: the engine's
// whole develop at 16 bits, quarter-turned, turned by the angle, converted
// (format -1: left at 16 bits as it is).
XpSharedPtr<XpPixmapBase> TurnedThenConverted(const XpPixmapRGB16& develop, int32_t rotation,
                                              double angle, int32_t format, int32_t space) {
    using namespace XpPixmapTools;
    std::unique_ptr<XpPixmapRGB16> turned;
    if (rotation == 1)
        turned.reset(RotatePixmap(&develop, RotateLeft90<XpPixmapRGB16>(), CopyRGBA()));
    if (rotation == 2)
        turned.reset(RotatePixmap(&develop, RotateLeft180<XpPixmapRGB16>(), CopyRGBA()));
    if (rotation == 3)
        turned.reset(RotatePixmap(&develop, RotateRight90<XpPixmapRGB16>(), CopyRGBA()));
    if (!turned) turned.reset(develop.Clone());
    if (!turned || RotatePixmap(turned.get(), angle) != kXpPixmapOk)
        return XpSharedPtr<XpPixmapBase>();
    if (format < 0) return XpSharedPtr<XpPixmapBase>(static_cast<XpPixmapBase*>(turned.release()));
    return BfConvertRender(*turned, format, space);
}

// Tiles are converted straight into the output and placed by the quarter
// turn as they arrive; a turn by an angle collects the develop first. Every
// format (8 and 16 bits, YCbCr, display) in every orientation must give what
// converting the engine's own whole develop, turned, gives: byte for byte.
TEST(BfDocumentRender, EveryFormatAndTurnEqualsTheConversionOfTheEnginesDevelop) {
    // A height that is no multiple of the rows turned together.
    DocumentRig rig(kWidth, 218);
    ASSERT_NE(rig.Image(), nullptr);
    vexo_quenor::QnUserParameter settings(
        *rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter());
    const auto canvas = tavrin::fixture::ReferenceDevelopOf(
        rig.Image(), rig.document->GetImageKind(), settings);
    const long w = canvas->Width(), h = canvas->Height();
    XpPixmapRGB16 develop;
    ASSERT_EQ(develop.Create(w, h), kXpPixmapOk);
    auto* samples = reinterpret_cast<uint16_t*>(develop.GetData());
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                samples[(y * w + x) * 3 + c] = canvas->At(int32_t(x), int32_t(y), c);
    struct Case {
        int32_t rotation;
        double angle;
        int32_t space;
    };
    std::vector<Case> cases;
    for (int32_t space : {0, 1, 2, 3}) cases.push_back({0, 0.0, space});
    for (int32_t rotation : {1, 2, 3}) cases.push_back({rotation, 0.0, rotation});
    cases.push_back({0, 2.5, 1});
    cases.push_back({1, -3.0, 3});
    for (int32_t format :
         {bfPixmapTypeRGB8, bfPixmapTypeRGB16, bfPixmapTypeYCbCr8, bfPixmapTypeDisplay})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << format << " rotation " << c.rotation
                                            << " angle " << c.angle << " space " << c.space);
            const XpSharedPtr<XpPixmapBase> wanted =
                TurnedThenConverted(develop, c.rotation, c.angle, format, c.space);
            const XpSharedPtr<XpPixmapBase> made = BfDocument::RenderToPixmapFull(
                rig.document, rig.Image(), format, c.space, c.angle, &settings, c.rotation);
            ASSERT_TRUE(wanted && made);
            ASSERT_EQ(made->GetWidth(), wanted->GetWidth());
            ASSERT_EQ(made->GetHeight(), wanted->GetHeight());
            ASSERT_EQ(made->GetDataSize(), wanted->GetDataSize());
            EXPECT_EQ(std::memcmp(made->GetData(), wanted->GetData(), wanted->GetDataSize()), 0);
        }
}

// Tiles that come in pieces, from planes with margins, each placed by the
// turn: together they make the turned picture, and only a picture every
// pixel of which came is complete.
TEST(BfDocumentRender, TurnedTilesFromPlanesWithMarginsMakeTheTurnedPicture) {
    constexpr int kW = 37, kH = 21, kMargin = 3;
    vexo_quenor::QnPlanarSet planes;
    ASSERT_EQ(planes.Allocate(vexo_quenor::kQnLayoutRGB, kW + 2 * kMargin, kH + 2 * kMargin),
              vexo_quenor::kQnOk);
    XpPixmapRGB16 develop;
    ASSERT_EQ(develop.Create(kW, kH), kXpPixmapOk);
    auto* samples = reinterpret_cast<uint16_t*>(develop.GetData());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint16_t v = uint16_t((x * 131 + y * 17 + c * 5000) & 0x3FFF);
                planes.GetPlane(c)->Row(y + kMargin)[x + kMargin] = v;
                samples[(y * kW + x) * 3 + c] = v;
            }
    // Uneven tiles: a band of rows split across tiles, a last column of one.
    const vexo_quenor::QnRectT<int> tiles[] = {
        {0, 0, 20, 18}, {20, 0, 36, 18}, {36, 0, 37, 18}, {0, 18, 37, 21}};
    for (int32_t turn : {0, 1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "turn " << turn);
        // The samples as they came (no conversion), turned as before.
        const XpSharedPtr<XpPixmapBase> wanted = TurnedThenConverted(develop, turn, 0.0, -1, 0);
        ASSERT_TRUE(wanted);
        XpSharedPtr<XpPixmapBase> target(static_cast<XpPixmapBase*>(new XpPixmapRGB16()));
        ASSERT_EQ(target->Create(wanted->GetWidth(), wanted->GetHeight()), kXpPixmapOk);
        BfDocumentQnRenderCallback callback(target, nullptr, 0, XpSharedPtr<BfDocument>(), turn);
        for (const auto& tile : tiles) {
            EXPECT_FALSE(callback.IsComplete());
            vexo_quenor::QnRectT<int> source(tile.left + kMargin, tile.top + kMargin,
                                             tile.right + kMargin, tile.bottom + kMargin);
            vexo_quenor::QnRectT<int> destination = tile;
            callback.TileDone(1, vexo_quenor::kQnQualityFull, &planes, &source, &destination);
        }
        EXPECT_TRUE(callback.IsComplete());
        // A tile reaching beyond the picture writes nothing outside it.
        vexo_quenor::QnRectT<int> source(kMargin, kMargin, kW + 2 * kMargin, kH + 2 * kMargin);
        vexo_quenor::QnRectT<int> destination(0, 0, kW + kMargin, kH + kMargin);
        callback.TileDone(1, vexo_quenor::kQnQualityFull, &planes, &source, &destination);
        ASSERT_EQ(target->GetDataSize(), wanted->GetDataSize());
        EXPECT_EQ(std::memcmp(target->GetData(), wanted->GetData(), wanted->GetDataSize()), 0);
    }
}

TEST(BfDocumentRender, AnEngineThatRefusesGivesNoPicture) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    vexo_quenor::QnUserParameter settings(
        *rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter());
    vexo_quenor::QnTerminate();
    rig.started = false;
    EXPECT_FALSE(BfDocument::RenderToPixmapFull(rig.document, rig.Image(), bfPixmapTypeRGB8, 1, 0.0,
                                                &settings, 0));
    // An interactive development is refused the same way and runs nothing.
    rig.PrepareDisplay();
    rig.document->StartDevelop();
    EXPECT_FALSE(rig.document->IsDevelopmentRunning());
    EXPECT_EQ(rig.document->GetFullDevelopTransaction(), kBfNoTransaction);
}

TEST(BfDocumentRender, VersionPreviewSizes) {
    struct Case {
        long dw, dh, tagH, tagW;
        bool haveTag;
        long w, h, made;
    };
    const Case cases[] = {
        {6000, 4000, 0, 0, true, 1620, 1080, 1080},        // maker note without the size
        {6000, 3000, 0, 0, true, 2160, 1080, 1080},        // wider than 1.7, cut is the whole map
        {6000, 4000, 0, 0, false, 1616, 1080, 1080},       // no maker note
        {6000, 4000, 1080, 1920, true, 1920, 1080, 1280},  // 16:9 from a 3:2 map: made taller, cut
    };
    for (const Case& c : cases) {
        long w = 0, h = 0, t = 0;
        BfVersionPreviewSize(c.dw, c.dh, c.tagH, c.tagW, c.haveTag, &w, &h, &t);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(t, c.made);
    }
}

TEST(BfDocumentRender, VersionPreviewOfTheDisplayPixmap) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    EXPECT_FALSE(rig.document->MakeVersionPreview());  // no display pixmap yet
    rig.PrepareDisplay(1);
    const XpSharedPtr<XpPixmapBase> preview = rig.document->MakeVersionPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->GetWidth(), 1616);
    EXPECT_EQ(preview->GetHeight(), 1080);
    // The display pixmap was turned back to rotation 0.
    EXPECT_EQ(rig.document->GetImage(0)
                  ->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull)
                  ->GetRotation(),
              0);
}

TEST(BfResolutionPixmaps, OriginalsGetRenderedTilesAndTheDisplayKindIsReady) {
    DocumentRig rig(kWidth, kHeight);
    ASSERT_NE(rig.Image(), nullptr);
    // Nothing stored: ready everywhere.
    EXPECT_TRUE(BfBuildResolutionPixmaps(rig.document, bfPixmapTypeDisplay, 0, false));

    XpSharedPtr<BfPixmap> full = rig.PrepareDisplay();
    XpSharedPtr<BfPixmap> low(new BfPixmapCache(bfPixmapTypeDisplay));
    ASSERT_EQ(low->Create(40, 28), 0);
    rig.document->GetImage(0)->SetPixmap(low, bfImageResolution0);
    EXPECT_TRUE(BfBuildResolutionPixmaps(rig.document, bfPixmapTypeDisplay, 0, false));
    ASSERT_EQ(low->GetTileArray()->size(), 1u);
    EXPECT_EQ((*low->GetTileArray())[0]->GetRect(), XpRectTemplate<long>(0, 0, 40, 28));
    EXPECT_TRUE(low->GetTileArray()->IsAllRendered());
    const size_t fullTiles = full->GetTileArray()->size();
    EXPECT_EQ(fullTiles,
              size_t((full->GetWidth() + 255) / 256) * size_t((full->GetHeight() + 255) / 256));
    EXPECT_TRUE(full->GetTileArray()->IsAllRendered());
    // Tiles that exist are kept.
    const BfTile* first = (*full->GetTileArray())[0].get();
    EXPECT_TRUE(BfBuildResolutionPixmaps(rig.document, bfPixmapTypeDisplay, 0, true));
    EXPECT_EQ((*full->GetTileArray())[0].get(), first);
    // Another kind is missing where there are pixels.
    EXPECT_FALSE(BfBuildResolutionPixmaps(rig.document, bfPixmapTypeRGB8, 0, false));
}

}  // namespace
