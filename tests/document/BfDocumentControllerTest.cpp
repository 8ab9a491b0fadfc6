#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "document/document/BfResolutionPixmaps.h"
#include "document/info/BfImageInformation.h"
#include "framework/core/BfObject.h"
#include "platform/files/XpPath.h"
#include "tests/document/DocumentManagerTestSupport.h"
#include "tests/support/KpxFixtureBuilder.h"

namespace {

using namespace tavrin::fixture;

class DocumentControllerTest : public DocumentManagerTest {
protected:
    void SetUp() override {
        DocumentManagerTest::SetUp();
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
    }

    // Waits until every notification posted so far was delivered: they
    // arrive in the order they were posted, so a marker posted now comes last.
    void Settle() {
        constexpr int32_t kMarker = 0x7ffe0001;
        const int seen = observer.Count(kMarker);
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), kMarker, XpSharedPtr<BfObject>(), false, false)));
        observer.WaitFor(kMarker, -1, seen + 1);
    }

    // Asks for the display pixel map as the image view does and waits for the
    // full-quality development to end; the display pixels, row by row.
    std::vector<uint8_t> DevelopDisplay(const XpSharedPtr<BfDocument>& document) {
        Settle();
        observer.Clear();
        bfPixmapRequest request;
        request.colorCode = BfDocumentController::GetDisplayColorCode(document);
        controller->RequestDisplayPixmap(document, request, false);
        // The request's own develop: a progress report of 100 could still be
        // the late end of an earlier one. Once the coalesced restart has
        // started it, waiting for its transactions also lets the last tiles
        // land, which may be matched and placed after completion is reported.
        document->WaitForRequestedDevelops();
        document->WaitDevelop();
        Settle();
        const XpSharedPtr<BfPixmap> display =
            controller->GetPixmap(document, bfPixmapTypeDisplay, 0, bfImageResolutionFull, false);
        EXPECT_TRUE(display);
        if (!display) return {};
        EXPECT_EQ(display->GetColorCode(), request.colorCode);
        const XpPixmapBase* base = display->GetPixmapBase();
        std::vector<uint8_t> pixels;
        for (long y = 0; y < base->GetHeight(); ++y) {
            const uint8_t* row = base->GetPlane(0)->data + y * base->GetPlane(0)->GetRowBytes();
            pixels.insert(pixels.end(), row, row + base->GetWidth() * 4);
        }
        return pixels;
    }
};

// A display profile far from sRGB: wide primaries and gamma 1.8.
std::string WriteMonitorProfile(const std::string& path) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {
        {0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    EXPECT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
    return path;
}

// The working space to the display, as Little CMS does it for 8-bit RGBA.
std::vector<uint8_t> TransformToDisplay(const std::vector<uint8_t>& rgba,
                                        const std::string& display) {
    const XpStringT<char> internal = XpGetResourcePath("Vexo_QRB_Internal.icc");
    cmsHPROFILE source = internal.IsEmpty() ? cmsCreate_sRGBProfile()
                                            : cmsOpenProfileFromFile(internal.GetBuffer(), "r");
    cmsHPROFILE target = cmsOpenProfileFromFile(display.c_str(), "r");
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, TYPE_RGBA_8, target, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                           cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA);
    std::vector<uint8_t> out(rgba.size());
    cmsDoTransform(transform, rgba.data(), out.data(), cmsUInt32Number(rgba.size() / 4));
    cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    cmsCloseProfile(target);
    return out;
}

// Each byte within one of the expected one; more than an eighth of them moved.
void ExpectMatched(const std::vector<uint8_t>& shown, const std::vector<uint8_t>& engine,
                   const std::vector<uint8_t>& expected) {
    ASSERT_EQ(shown.size(), expected.size());
    size_t differing = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != engine[i]) ++differing;
        ASSERT_LE(std::abs(int(shown[i]) - int(expected[i])), 1) << "byte " << i;
    }
    EXPECT_GT(differing, shown.size() / 8);
}

TEST_F(DocumentControllerTest, DisplayPixelsFollowTheMonitorProfile) {
    XpSharedPtr<BfDocument> document = Open(Jpeg("a.jpg"));
    ASSERT_TRUE(document);
    // Before the window prepares the display, the engine's pixels as they are.
    EXPECT_EQ(BfDocumentController::GetDisplayColorCode(document), 1);
    const std::vector<uint8_t> engine = DevelopDisplay(document);
    ASSERT_FALSE(engine.empty());

    // Without a monitor profile the display is taken as sRGB: the engine's
    // wide-gamut output is converted to it, never shown as if it were sRGB.
    controller->OnColorManagementChanged(false, "");
    EXPECT_EQ(BfDocumentController::GetDisplayColorCode(document), 1);
    const std::vector<uint8_t> srgb = DevelopDisplay(document);
    ExpectMatched(srgb, engine,
                  TransformToDisplay(engine, XpGetResourcePath("Vexo_sRGB.icc").GetBuffer()));

    const std::string monitor = WriteMonitorProfile(folder.File("monitor.icc"));
    controller->OnColorManagementChanged(true, monitor.c_str());
    EXPECT_EQ(BfDocumentController::GetDisplayColorCode(document), 2);
    ExpectMatched(DevelopDisplay(document), engine, TransformToDisplay(engine, monitor));

    // The monitor profile switched off again: sRGB again.
    controller->OnColorManagementChanged(false, "");
    EXPECT_EQ(BfDocumentController::GetDisplayColorCode(document), 1);
    EXPECT_EQ(DevelopDisplay(document), srgb);
}

TEST_F(DocumentControllerTest, TheScreenShowsWhatASavedSRGBFileHolds) {
    const std::string path = folder.File("shot.kpx");
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(
        vexo_quenor::fixture::ReferenceKpxRecipe(160, 112), path, &why))
        << why;
    XpSharedPtr<BfDocument> document = Open(path);
    ASSERT_TRUE(document);
    controller->OnColorManagementChanged(false, "");  // the window prepares the display
    const std::vector<uint8_t> shown = DevelopDisplay(document);
    const XpSharedPtr<XpPixmapBase> saved = BfDocument::RenderWithDocumentParameters(
        document, bfPixmapTypeRGB8, bfColorSpaceSRGB, 0.0, 0);
    ASSERT_TRUE(saved);
    const size_t pixels = size_t(saved->GetWidth()) * size_t(saved->GetHeight());
    ASSERT_EQ(shown.size(), pixels * 4);
    // Two conversions made differently (8-bit screen pixels through Little
    // CMS, 16-bit samples through the writer's tables) agree closely.
    int worst = 0;
    double total = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(int(shown[i * 4 + size_t(c)]) - int(saved->GetData()[i * 3 + size_t(c)]));
            worst = std::max(worst, d);
            total += d;
        }
    EXPECT_LE(worst, 3);
    EXPECT_LT(total / double(pixels * 3), 0.5);
    controller->CloseDocument(document);
}

TEST_F(DocumentControllerTest, EveryRequestRestartsTheDevelopment) {
    XpSharedPtr<BfDocument> document = Open(Jpeg("a.jpg"));
    ASSERT_TRUE(document);
    DevelopDisplay(document);
    // Nothing changed, yet the second request develops the picture again,
    // through the document's coalesced restarts.
    const uint64_t before = document->GetRestartCount();
    DevelopDisplay(document);
    document->WaitForRequestedDevelops();
    EXPECT_EQ(observer.Count(kBfNotifyRenderProgress, 100), 1);
    EXPECT_EQ(document->GetRestartCount(), before + 1);
}

TEST_F(DocumentControllerTest, GetPixmapFallsBackToLowerResolutions) {
    XpSharedPtr<BfDocument> document = Open(Jpeg("a.jpg"));
    ASSERT_TRUE(document);
    XpSharedPtr<BfPixmap> small(new BfPixmapCache(bfPixmapTypeDisplay));
    ASSERT_EQ(small->Create(6, 4), 0);
    document->LockWrite();
    document->GetImage(1)->SetPixmap(small, bfImageResolution0);
    document->UnlockWrite();
    EXPECT_EQ(
        controller->GetPixmap(document, bfPixmapTypeDisplay, 1, bfImageResolutionFull, true).get(),
        small.get());
    EXPECT_FALSE(
        controller->GetPixmap(document, bfPixmapTypeDisplay, 1, bfImageResolutionFull, false));
    controller->CloseDocument(document);
    EXPECT_FALSE(controller->GetPixmap(document, bfPixmapTypeDisplay, 0, bfImageResolution0, true));
    EXPECT_EQ(controller->StopDevelopment(document), int32_t(0x8000));
}

TEST_F(DocumentControllerTest, DevelopmentProgressBecomesOneBroadcastOnlyForAValidDocument) {
    XpSharedPtr<BfDocument> document = Open(Jpeg("a.jpg"));
    ASSERT_TRUE(document);
    observer.Clear();
    XpSharedPtr<BfNotification> progress(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(document), kBfNotifyDisplayPixmapChanged, {}, false, false));
    controller->OnNotification(progress);
    EXPECT_TRUE(progress->IsHandled());
    observer.WaitFor(kBfNotifyDevelopmentProgress, -1);

    controller->CloseDocument(document);
    observer.WaitFor(kBfNotifyDocumentClosed, -1);
    XpSharedPtr<BfNotification> late(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(document), kBfNotifyDisplayPixmapChanged, {}, false, false));
    controller->OnNotification(late);
    EXPECT_TRUE(late->IsHandled());
    // Closing posted 20004 after the first 20009; a second 20009 would come after it.
    XpSharedPtr<BfNotification> marker(
        new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), 20999, {}, false, true));
    BfPostNotification(marker);
    observer.WaitFor(20999, -1);
    EXPECT_EQ(observer.Count(kBfNotifyDevelopmentProgress), 1);
}

TEST_F(DocumentControllerTest, RedevelopDocumentWithoutSourceImageOnlyStops) {
    XpSharedPtr<BfDocSummary> summary(new BfDocSummary(2, folder.File("none.jpg").c_str()));
    XpSharedPtr<BfDocument> document = BfDocument::Create(XpSharedPtr<IBfDocSummary>(summary));
    observer.Clear();
    EXPECT_EQ(controller->RedevelopDocument(document), 0);
    // The read-write lock is free again.
    document->LockWrite();
    document->UnlockWrite();
    XpSharedPtr<BfNotification> marker(
        new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), 20999, {}, false, true));
    BfPostNotification(marker);
    observer.WaitFor(20999, -1);
    EXPECT_EQ(observer.Count(kBfNotifyParametersApplied), 0);
}

TEST_F(DocumentControllerTest, RedevelopDisplayInvalidatesAndTellsTheViews) {
    XpSharedPtr<BfDocument> document = Open(Jpeg("a.jpg"));
    ASSERT_TRUE(document);
    DevelopDisplay(document);
    observer.Clear();
    EXPECT_EQ(controller->RedevelopDisplay(document), 0);
    observer.WaitFor(kBfNotifyParametersApplied, -1);
}

}  // namespace

namespace {

using namespace tavrin::fixture;

class EngineSettingTest : public DocumentControllerTest {
protected:
    // 20010 notifications seen once a marker posted after them has arrived.
    int AppliedAfterMarker() {
        XpSharedPtr<BfNotification> marker(
            new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), 20999, {}, false, true));
        BfPostNotification(marker);
        observer.WaitFor(20999, -1);
        return observer.Count(kBfNotifyParametersApplied);
    }
};

TEST_F(EngineSettingTest, ChangingAnEngineSwitchRedevelopsOnlyARawCurrentDocument) {
    vexo_quenor::fixture::KpxFixtureRecipe wanted = vexo_quenor::fixture::ReferenceKpxRecipe(64, 48);
    wanted.versions = {vexo_quenor::fixture::KpxVersionRecipe()};
    const std::string raw = folder.File("shot.kpx");
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(wanted, raw, &why)) << why;
    BfConfiguration* configuration = BfGetConfiguration();
    ASSERT_NE(configuration, nullptr);

    ASSERT_TRUE(Open(Jpeg("a.jpg")));
    observer.Clear();
    configuration->SetUseOldEngine(!configuration->GetUseOldEngine());
    EXPECT_EQ(AppliedAfterMarker(), 0);

    XpSharedPtr<BfDocument> document = Open(raw);
    ASSERT_TRUE(document);
    observer.Clear();
    configuration->SetUseOldEngine(!configuration->GetUseOldEngine());
    // The active version's parameters are applied (flags 7), then the display
    // is developed again (flags 6): one redevelop.
    EXPECT_EQ(AppliedAfterMarker(), 2);
    controller->CloseDocument(document);
}

}  // namespace

namespace {

using namespace tavrin::fixture;

TEST_F(DocumentControllerTest, RedefiningTheSourceOfAJpegReadsTheNewFile) {
    const std::string first = Jpeg("a.jpg");
    JpegRecipe turned;
    turned.orientation = 6;
    turned.width = 40;
    turned.height = 24;
    const std::string second = Jpeg("saved.jpg", turned);
    XpSharedPtr<BfDocument> document = Open(first);
    ASSERT_TRUE(document);
    observer.Clear();
    EXPECT_EQ(controller->RedefineSourceFile(document, second.c_str()), 0);
    observer.WaitFor(kBfNotifyDocumentChanged, -1);
    XpSharedPtr<BfDocSummary> summary = manager->GetSummary(0);
    EXPECT_STREQ(summary->GetDocumentPath().GetBuffer(), second.c_str());
    EXPECT_STREQ(summary->GetFileName().GetBuffer(), "saved.jpg");
    EXPECT_EQ(document->GetImageInformation()->GetRotation(), 3);
    EXPECT_EQ(document->GetImage(0)->GetSize(bfImageResolutionFull).cx, 40);
    EXPECT_TRUE(document->IsValid());
}

}  // namespace
