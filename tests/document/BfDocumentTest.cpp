// The document object: its kind from the file type, write-back refusal, the
// screen cache, the summary write-back, version thumbnails and JPEG sources.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/document/DocumentTestSupport.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/TiffPictureWriter.h"

namespace {

using tavrin::fixture::DocumentRig;
using tavrin::fixture::FakeSummary;
using tavrin::fixture::TempFolder;
using tavrin::fixture::ValueCommand;

// The summary pointer, when given, receives the same fake the document holds, so a test can set
// the fake's fields before a call and read what the document wrote into it afterwards.
XpSharedPtr<BfDocument> Bare(const std::string& path, XpSharedPtr<FakeSummary>* summary = nullptr) {
    XpSharedPtr<FakeSummary> made(new FakeSummary(path));
    if (summary) *summary = made;
    return BfDocument::Create(XpSharedPtr<IBfDocSummary>(made));
}

TEST(BfDocument, ImageKindFollowsTheFileType) {
    // Mixed-case extensions must match as well as lower-case ones. The last entry has its dot in
    // the folder name, so it checks that only the file name is searched for an extension. A
    // recognised kind is the type times 0x1000, for example type 2 gives 0x2000.
    const struct {
        const char* path;
        int32_t type, kind;
    } cases[] = {{"/p/a.KPX", 1, 0x1000}, {"/p/a.qm2", 1, 0x1000}, {"/p/a.jpeg", 2, 0x2000},
                 {"/p/a.JPE", 2, 0x2000}, {"/p/a.JFIF", 2, 0x2000}, {"/p/a.tif", 3, 0x3000}, {"/p/a.png", 0, 0},
                 {"/p.kpx/a", 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(BfGetDocumentFileType(c.path), c.type) << c.path;
        const XpSharedPtr<BfDocument> document = Bare(c.path);
        EXPECT_EQ(document->GetImageKind(), c.kind) << c.path;
    }
    const XpSharedPtr<BfDocument> document = Bare("/p/a.kpx");
    ASSERT_NE(document->GetImage(1), nullptr);  // the before image exists, empty
    EXPECT_FALSE(document->GetImage(1)->HasResolution(bfImageResolutionFull));
    EXPECT_EQ(document->GetImage(2), nullptr);
    EXPECT_TRUE(document->IsValid());
    EXPECT_EQ(document->GetFullDevelopTransaction(), kBfNoTransaction);
    EXPECT_EQ(document->GetQnImage(), nullptr);
    EXPECT_FALSE(document->IsColorModeAvailable(0));
    EXPECT_TRUE(document->GetDevelopRect().Width() == 0);
    // Without a source image nothing is developed.
    document->StartDevelop();
    EXPECT_FALSE(document->IsDevelopmentRunning());
}

TEST(BfDocument, MustAvoidWriteBack) {
    TempFolder folder;
    vexo_quenor::fixture::KpxFixtureRecipe first = vexo_quenor::fixture::ReferenceKpxRecipe(64, 48);
    // The software string is the only difference between the two recipes, so the refusal expected
    // for first.kpx rests on it and not on the picture.
    first.software = "TK-100 v1.02";
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(first, folder.File("first.kpx"), &why))
        << why;
    ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(
        vexo_quenor::fixture::ReferenceKpxRecipe(64, 48), folder.File("later.KPX"), &why))
        << why;
    // x.qm2 and missing.kpx are never written to the folder. The first is refused on its name
    // alone, while a KPX file that cannot be read is not refused.
    const struct {
        std::string path;
        bool avoid;
    } cases[] = {{folder.File("x.qm2"), true},      {folder.File("first.kpx"), true},
                 {folder.File("later.KPX"), false}, {folder.File("missing.kpx"), false},
                 {folder.File("a.jpg"), false},     {folder.File("a.tif"), false}};
    for (const auto& c : cases) EXPECT_EQ(Bare(c.path)->MustAvoidWriteBack(), c.avoid) << c.path;
}

TEST(BfDocument, ScreenCacheFollowsTheEditViewCache) {
    const XpSharedPtr<BfDocument> document = Bare("/p/a.kpx");
    XpSharedPtr<BfPixmap> out;
    EXPECT_FALSE(document->GetScreenCache(&out));
    XpSharedPtr<XpPixmapBase> picture(static_cast<XpPixmapBase*>(new XpPixmapRGBA8));
    ASSERT_EQ(picture->Create(6, 4), 0);
    // One value in every byte lets a single byte of the copy show that the pixels were carried
    // over.
    std::memset(picture->GetData(), 0x42, picture->GetDataSize());
    // The callback is static and receives the document as its last argument, which is why the null
    // case further down has to be handled inside it.
    BfDocument::OnScreenCacheUpdated(picture, 0.5, document.get());
    ASSERT_TRUE(document->GetScreenCache(&out));
    EXPECT_EQ(out->GetWidth(), 6);
    EXPECT_EQ(out->GetPixmapBase()->GetData()[5], 0x42);
    EXPECT_NE(out->GetPixmapBase()->GetData(), picture->GetData());  // a copy
    // The 0.5 given to the callback does not turn up as render progress, which stays at 0.
    EXPECT_EQ(document->GetRenderProgress(), 0.0);
    // A second argument of 0 drops the cached picture even though a valid pixmap comes with it, so
    // GetScreenCache fails again.
    BfDocument::OnScreenCacheUpdated(picture, 0.0, document.get());
    EXPECT_FALSE(document->GetScreenCache(&out));
    BfDocument::OnScreenCacheUpdated(picture, 0.5, nullptr);  // no document: nothing
}

TEST(BfDocument, BackupCopiesStateIntoTheSummary) {
    XpSharedPtr<FakeSummary> summary;
    const XpSharedPtr<BfDocument> document = Bare("/p/a.kpx", &summary);
    document->GetImageInformation()->SetRotation(3);
    document->GetImageInformation()->SetAspectClass(0x02000000u);
    // The full size is set as a size without an origin and is expected back as rect2, (0, 0, 300,
    // 200). The two smaller resolutions are set as rectangles and are expected back as rect0 and
    // rect1.
    document->GetImage(0)->SetSize(XpSizeTemplate<long>(300, 200));
    document->GetImage(0)->SetRect(bfImageResolution0, XpRectTemplate<long>(0, 0, 37, 25));
    document->GetImage(0)->SetRect(bfImageResolution1, XpRectTemplate<long>(0, 0, 75, 50));
    document->GetImage(0)->GetDevelopmentParameters().NrOption = 2;
    summary->sourceRedefined = true;  // only JPEG and TIFF documents act on it
    summary->selectionSet = true;
    summary->selection = XpRectTemplate<long>(10, 10, 20, 20);
    int value = 0;
    XpSharedPtr<IBfCommandDocument> key(document);
    // A single undo entry is enough for the backup to mark the summary as edited. The JPEG test
    // below leaves the history empty and expects the flag to stay false.
    summary->history.PushUndo(XpSharedPtr<BfCommand>(new ValueCommand(key, 10011, &value, 0, 1)));

    document->BakupToSummary();
    EXPECT_TRUE(summary->backedUp);
    EXPECT_TRUE(summary->edited);
    EXPECT_EQ(summary->backup.rotation, 3);
    EXPECT_EQ(summary->backup.aspectClass, 0x02000000u);
    EXPECT_EQ(summary->backup.rect2, XpRectTemplate<long>(0, 0, 300, 200));
    EXPECT_EQ(summary->backup.rect0, XpRectTemplate<long>(0, 0, 37, 25));
    EXPECT_EQ(summary->backup.rect1, XpRectTemplate<long>(0, 0, 75, 50));
    EXPECT_EQ(summary->backup.parameters.NrOption, 2);
    EXPECT_TRUE(summary->backup.selectionSet);
    EXPECT_EQ(summary->selectionResolution, -1);  // a raw document leaves the selection alone
}

TEST(BfDocument, BackupOfARedefinedJpegMovesTheSelection) {
    XpSharedPtr<FakeSummary> summary;
    const XpSharedPtr<BfDocument> document = Bare("/p/a.jpg", &summary);
    // The full image starts at (40, 30), and the backup subtracts that origin from the selection:
    // (50, 40, 90, 80) becomes (10, 10, 50, 50). An origin of (0, 0) would hide a missing shift.
    document->GetImage(0)->SetRect(bfImageResolutionFull, XpRectTemplate<long>(40, 30, 240, 180));
    summary->sourceRedefined = true;
    summary->selectionSet = true;
    summary->selection = XpRectTemplate<long>(50, 40, 90, 80);
    document->BakupToSummary();
    EXPECT_EQ(summary->selectionResolution, 0);
    EXPECT_EQ(summary->selection, XpRectTemplate<long>(10, 10, 50, 50));
    EXPECT_FALSE(summary->edited);  // nothing in the history
}

TEST(BfDocument, EachVersionGetsItsOwnThumbnail) {
    vexo_quenor::fixture::KpxFixtureRecipe recipe = vexo_quenor::fixture::ReferenceKpxRecipe(256, 192);
    recipe.versions.resize(3);
    // Version 1 keeps the recipe's exposure, so the three thumbnails can be told apart by
    // brightness alone. A thumbnail delivered to the wrong version would break the rising order
    // checked at the end.
    recipe.versions[0].exposure = -2000;
    recipe.versions[2].exposure = 2000;
    DocumentRig rig(recipe);
    ASSERT_NE(rig.Image(), nullptr);
    rig.summary->versions.SetOwner(1);
    rig.summary->versions.LoadFromImage(rig.Image());
    ASSERT_EQ(rig.summary->versions.GetVersionCount(), 3);
    rig.document->RenderVersionThumbnails();
    // The thumbnails may be read only after this wait, because the render call does not promise
    // that they are finished when it returns.
    rig.document->WaitVersionThumbnails();
    uint32_t mean[3] = {};
    for (int i = 0; i < 3; ++i) {
        const XpSharedPtr<XpPixmapBase> thumbnail =
            rig.summary->versions.GetVersionAt(i)->GetThumbnail();
        ASSERT_TRUE(thumbnail) << i;
        EXPECT_LE(thumbnail->GetWidth(), 48);
        uint64_t sum = 0;
        // Averages the second byte of each four-byte pixel, the green channel, as a cheap measure
        // of brightness. The sum is 64 bits wide so that it cannot overflow, and it is divided by
        // the number of pixels, not bytes.
        for (size_t b = 0; b < thumbnail->GetDataSize(); b += 4) sum += thumbnail->GetData()[b + 1];
        mean[i] = uint32_t(sum / (thumbnail->GetDataSize() / 4));
    }
    // Darker, as shot, brighter: each arrived at its own version.
    EXPECT_LT(mean[0], mean[1]);
    EXPECT_LT(mean[1], mean[2]);
}

TEST(BfDocument, JpegAndTiffSourcesGetNoPreviewAndEveryTileCompletesTheCoarseImage) {
    vexo_quenor::fixture::JpegFixtureRecipe jpeg;
    jpeg.width = 96;
    jpeg.height = 64;
    vexo_quenor::fixture::TiffPictureRecipe tiff;
    tiff.width = 80;
    tiff.height = 48;
    tiff.bitsPerSample = 16;
    // The kind serves twice: it tells the rig how to open the bytes, and it is the value
    // GetImageKind must return for the path.
    const struct {
        std::vector<uint8_t> bytes;
        int kind;
        const char* path;
    } sources[] = {
        {vexo_quenor::fixture::EncodeJpeg(jpeg), vexo_quenor::kQnKindJPEG, "/photos/a.jpg"},
        {vexo_quenor::fixture::MakeTiffPicture(tiff), vexo_quenor::kQnKindTIFF, "/photos/a.tif"}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.path);
        DocumentRig rig(source.bytes, source.kind, source.path);
        ASSERT_NE(rig.Image(), nullptr);
        EXPECT_EQ(rig.document->GetImageKind(), source.kind);
        // The display pixmap is set up before development starts, so that the developed tiles have
        // somewhere to land. Its content is compared at the end.
        XpSharedPtr<BfPixmap> display = rig.PrepareDisplay();
        rig.DevelopAndWait();
        // Both waits come before any pixel or counter is read, since a tile still in flight would
        // change the display and the notification counts.
        rig.observer.WaitFor(kBfNotifyCoarseImageComplete, -1);
        rig.document->WaitDevelop();
        EXPECT_FALSE(rig.document->GetImage(0)->HasResolution(bfImageResolution1));  // no preview
        // The reference is computed from the parameters the document itself ended up with, so the
        // comparison covers the tile pipeline and not the choice of defaults.
        const std::vector<uint8_t> expected = rig.ReferenceDisplay(
            *rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter());
        const XpPixmapBase* p = display->GetPixmapBase();
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both pixel arrays into the
        // test log.
        EXPECT_TRUE(std::vector<uint8_t>(p->GetData(), p->GetData() + p->GetDataSize()) ==
                    expected);
        // Equal totals mean that the coarse image was reported complete as often as the display
        // changed, and not just once at the end.
        EXPECT_EQ(rig.observer.Count(kBfNotifyCoarseImageComplete),
                  rig.observer.Count(kBfNotifyDisplayPixmapChanged));
        // The histograms end as a full recomputation of the display.
        BfImage reference;
        reference.ComputeHistograms(p);
        // Covers red, green, blue and luminance. Comparing the raw bins catches a tile that was
        // counted twice or left out, even where the picture itself is right.
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(std::memcmp(reference.GetHistogram(c)->bins,
                                  rig.document->GetImage(0)->GetHistogram(c)->bins,
                                  sizeof(reference.GetHistogram(c)->bins)),
                      0);
    }
}

TEST(BfDocument, ThePreviewBecomesTheActiveVersionsThumbnail) {
    vexo_quenor::fixture::KpxFixtureRecipe recipe = vexo_quenor::fixture::ReferenceKpxRecipe(256, 192);
    recipe.versions.resize(2);
    // Making the second version current separates "the active version" from "the first version".
    // Version 0 must still be without a thumbnail at the end.
    recipe.currentVersion = 1;
    DocumentRig rig(recipe);
    ASSERT_NE(rig.Image(), nullptr);
    rig.summary->versions.SetOwner(1);
    rig.summary->versions.LoadFromImage(rig.Image());
    ASSERT_EQ(rig.summary->versions.GetActiveVersionId(), 1u);
    rig.PrepareDisplay();
    rig.DevelopAndWait();
    // The thumbnail is announced by its own notification, so the test waits for that one and does
    // not rely on the end of development.
    rig.observer.WaitFor(kBfNotifyVersionThumbnail, -1);
    EXPECT_TRUE(rig.summary->versions.FindVersion(1)->GetThumbnail());
    EXPECT_FALSE(rig.summary->versions.FindVersion(0)->GetThumbnail());
}

// Stands in for a development view: it hands out whatever parameters the test has stored in it,
// and returns true to say that the copy was made.
class FixedView final : public IBfBoundDevelopmentView {
public:
    bool CopyCurrentParameters(BfDevelopmentParameters* out) override {
        *out = parameters;
        return true;
    }
    BfDevelopmentParameters parameters;
};

// The bound view's copy stands for the document's current parameters when
// no version is active, so a development covers the view's crop. (The
// trimming status itself is the development view's own, tested there.)
TEST(BfDocument, DevelopRectFollowsTheBoundViewsCrop) {
    DocumentRig rig(256, 192);
    ASSERT_NE(rig.Image(), nullptr);
    const vexo_quenor::QnRectT<int> whole = rig.document->GetDevelopRect();
    // The uncropped width has to exceed 160, otherwise the crop set below could not be told from
    // the whole picture.
    EXPECT_GT(whole.Width(), 160);

    FixedView view;
    // Starting from the document's own parameters leaves the crop as the only difference between
    // the bound and the unbound case.
    view.parameters = rig.document->GetImage(0)->GetDevelopmentParameters();
    view.parameters.GetUserParameter()->SetCrop(vexo_quenor::QnRectT<int>(0, 0, 160, 90));
    rig.document->SetBoundView(&view);
    const vexo_quenor::QnRectT<int> crop = rig.document->GetDevelopRect();
    EXPECT_EQ(crop.Width(), 160);
    EXPECT_EQ(crop.Height(), 90);
    // Unbinding brings back the full rectangle. It is also needed for lifetime: view is declared
    // after rig and so is destroyed first, and the document must not keep a pointer to it.
    rig.document->SetBoundView(nullptr);
    EXPECT_EQ(rig.document->GetDevelopRect().Width(), whole.Width());
}

}  // namespace

TEST(BfDocument, ViewsReachTheDocumentsHistograms) {
    const XpSharedPtr<BfDocument> document = Bare("/p/a.jpg");
    const XpSharedPtr<IBfViewDocument> view =
        BfGetViewDocument(XpSharedPtr<BfDocumentObject>(document));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->IsValid());
    EXPECT_EQ(view->GetImageInformation(), document->GetImageInformation());

    // A 2x1 picture: one red pixel and one white one.
    XpPixmapRGBA8 picture;
    ASSERT_EQ(picture.Create(2, 1), 0);
    // Bytes are in the order red, green, blue, alpha. Both pixels have red 255, so that bin counts
    // 2, while green splits into one count at 0 and one at 255.
    const uint8_t pixels[2][4] = {{255, 0, 0, 255}, {255, 255, 255, 255}};
    std::memcpy(picture.GetData(), pixels, sizeof pixels);
    document->GetImage(0)->ComputeHistograms(&picture);

    XpHistogram display[4], second[4];
    ASSERT_TRUE(view->CopyImageHistograms(0, false, display));
    EXPECT_EQ(display[0].bins[255], 2u);  // red
    EXPECT_EQ(display[1].bins[0], 1u);    // green
    EXPECT_EQ(display[1].bins[255], 1u);
    ASSERT_TRUE(view->CopyImageHistograms(0, true, second));
    EXPECT_EQ(second[0].bins[255], 0u);  // the second set is untouched
    // Index 2 has no image behind it, so the copy reports failure instead of filling the array.
    EXPECT_FALSE(view->CopyImageHistograms(2, false, display));
}
