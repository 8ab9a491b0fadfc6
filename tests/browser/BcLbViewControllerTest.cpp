// The lightbox controller following the current file with real files: JPEG
// and TIFF pictures arrive as preview and then screen-nail, a view left at
// 50 % comes back from its cached crop, a file rewritten on disk reloads, a
// turned file reloads upright, and KPX files (from the fixture builder and
// from the KPX writer) develop through the engine into the placeholder until
// the picture equals the engine's own develop. Switching files while
// develops run and closing the controller during one must stay clean under
// the sanitizers.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/time.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "browser/cache/BcCacheManager.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/lightbox/BcLbDocument.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/lightbox/BcLbViews.h"
#include "imageio/io/XpImageIo.h"
#include "output/kpx/KPXWriter.h"
#include "output/kpx/KWDecoder.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnSaveServices.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "tests/browser/LightboxTestSupport.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/TiffPictureWriter.h"
#include "tests/support/TileCanvas.h"

namespace {

using lightbox_test::LightboxFixture;
using Size = XpSizeTemplate<long>;
using Rect = XpRectTemplate<long>;
using namespace vexo_quenor;

void SetModificationTime(const std::string& path, time_t seconds)
{
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

void WriteJpeg(const std::string& path, int width, int height, int quality = 90)
{
    fixture::JpegFixtureRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.quality = quality;
    ASSERT_TRUE(imageio_fixture::WriteFileBytes(path, fixture::EncodeJpeg(recipe)));
}

// A reference-camera KPX whose embedded preview is 3:2, so the file is of
// the 3:2 class and develops uncropped.
void WriteKpx(const std::string& path, uint32_t width, uint32_t height)
{
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(width, height);
    recipe.previewWidth = 240;
    recipe.previewHeight = 160;
    std::string why;
    ASSERT_TRUE(fixture::WriteKpxFixture(recipe, path, &why)) << why;
}

// What the lightbox must end up showing for a raw file: the engine's full
// develop of the current version (cropped to the aspect class, 3:2 here, so
// uncropped) as 8-bit samples, (sample >> 6) & 0xFF.
std::vector<uint8_t> EngineDevelop(const std::string& path, Size size)
{
    std::vector<uint8_t> rgb;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return rgb;
    IQnImage* opened = nullptr;
    if (QnOpenImage(&opened, file, kQnKindRaw) != kQnOk || !opened || opened->Load(file) != kQnOk) {
        delete opened;
        std::fclose(file);
        return rgb;
    }
    std::unique_ptr<IQnImage> image(opened);
    std::fclose(file);
    QnUserParameter parameters(*image->GetVersion(image->GetCurrentVersion()));
    parameters.ClearCrop();
    fixture::TileCanvas canvas(int32_t(size.cx), int32_t(size.cy));
    QnDevelopRequest request;
    request.image = image.get();
    request.userParameter = &parameters;
    request.callback = &canvas;
    request.mode = kQnKindRaw | kQnQualityFull;
    int id = -1;
    if (QnDevelop(&request, &id) != kQnOk) return rgb;
    QnWait(id);
    request.image = nullptr;
    request.userParameter = nullptr;
    EXPECT_EQ(canvas.Malformed(), 0);
    EXPECT_EQ(canvas.Uncovered(), 0u);
    for (int32_t y = 0; y < canvas.Height(); ++y)
        for (int32_t x = 0; x < canvas.Width(); ++x)
            for (int c = 0; c < 3; ++c) rgb.push_back(uint8_t((canvas.At(x, y, c) >> 6) & 0xFF));
    return rgb;
}

// Pixels of the RGBA picture that differ from the RGB samples.
size_t Differences(const XpSharedPtr<BfPixmap>& shown, const std::vector<uint8_t>& rgb)
{
    if (!shown || !shown->GetPixmapBase()) return rgb.size() / 3 + 1;
    const XpPixmapBase* pixels = shown->GetPixmapBase();
    const size_t count = size_t(pixels->GetWidth()) * size_t(pixels->GetHeight());
    if (count * 3 != rgb.size()) return rgb.size() / 3 + 1;
    size_t differences = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = pixels->GetData() + i * 4;
        differences += p[0] != rgb[i * 3] || p[1] != rgb[i * 3 + 1] || p[2] != rgb[i * 3 + 2];
    }
    return differences;
}

class LightboxControllerTest : public LightboxFixture {
protected:
    void SetUp() override
    {
        LightboxFixture::SetUp();
        ASSERT_EQ(QnInitialize(), kQnOk);
        engineRunning = true;
        controller = std::make_unique<BcLbViewController>(XpStringT<char>(cacheFolder.Path().c_str()));
        controller->SetViewSize(Size(800, 600));
    }
    void TearDown() override
    {
        controller.reset();
        if (engineRunning) QnTerminate();
        LightboxFixture::TearDown();
    }

    std::string File(const std::string& name) const { return folder.File(name); }
    void Show(const std::string& path) { controller->SetCurrentFilePath(XpStringT<char>(path.c_str())); }
    XpSharedPtr<BcLbDocument> Active() { return controller->GetActiveDoc(); }
    // Waits until the active document is the file's and its screen-nail (or,
    // without one, its preview) is decoded.
    XpSharedPtr<BcLbDocument> ShowAndWait(const std::string& path, int documentsBefore)
    {
        Show(path);
        EXPECT_TRUE(recorder.WaitCount(bfNotificationLightboxDocumentChanged, documentsBefore + 1)) << path;
        XpSharedPtr<BcLbDocument> document = Active();
        EXPECT_TRUE(document && std::string(document->GetFilePath().GetBuffer()) == path) << path;
        return document;
    }
    bool WaitForScreenNail(const XpSharedPtr<BcLbDocument>& document)
    {
        return recorder.WaitUntil([&] { return static_cast<bool>(document->GetSourcePixmap()); });
    }

    tavrin::fixture::TempFolder folder;
    tavrin::fixture::TempFolder cacheFolder;
    std::unique_ptr<BcLbViewController> controller;
    bool engineRunning = false;
};

TEST_F(LightboxControllerTest, JpegAndTiffShowThePreviewThenTheScreenNail)
{
    const std::string jpeg = File("a.jpg");
    WriteJpeg(jpeg, 2000, 1500);
    const std::string tiff = File("c.tif");
    fixture::TiffPictureRecipe picture;
    picture.width = 400;
    picture.height = 300;
    picture.rowsPerStrip = 300;
    picture.compression = 1;
    ASSERT_TRUE(imageio_fixture::WriteFileBytes(tiff, fixture::MakeTiffPicture(picture)));

    XpSharedPtr<BcLbDocument> document = ShowAndWait(jpeg, 0);
    ASSERT_TRUE(document);
    ASSERT_TRUE(recorder.WaitCount(bfNotificationLightboxScreenNailLoaded, 2));
    ASSERT_TRUE(WaitForScreenNail(document));
    EXPECT_EQ(document->GetDisplaySize(), Size(2000, 1500));
    // The preview of a large picture is its one-eighth decode.
    const XpSharedPtr<BfPixmap> preview = document->GetNavigatorPixmap();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->GetWidth(), 250);
    EXPECT_EQ(preview->GetHeight(), 188);
    EXPECT_EQ(document->GetHistogramPixmap(), document->GetDisplayPixmap());
    EXPECT_TRUE(document->IsFit());
    EXPECT_EQ(document->GetZoom(), 40);
    EXPECT_EQ(document->GetDrawRect(), Rect(0, 0, 800, 600));
    EXPECT_EQ(controller->GetMainPane()->GetDocument(), document);
    EXPECT_EQ(controller->GetCurrentFileType(), 2);

    // A JPEG never enters the raw stage, whatever the zoom.
    controller->SetZoomPercent(200);
    recorder.Drain();
    EXPECT_FALSE(document->GetRawDataPixmap());

    XpSharedPtr<BcLbDocument> second = ShowAndWait(tiff, 1);
    ASSERT_TRUE(second);
    ASSERT_TRUE(WaitForScreenNail(second));
    EXPECT_EQ(second->GetDisplaySize(), Size(400, 300));
    // Below 1280 pixels the preview is fitted into 160 x 160.
    const XpSharedPtr<BfPixmap> small = second->GetNavigatorPixmap();
    ASSERT_TRUE(small);
    EXPECT_EQ(small->GetWidth(), 160);
    EXPECT_EQ(small->GetHeight(), 120);
    EXPECT_EQ(controller->GetCurrentFileType(), 3);
    EXPECT_FALSE(second->GetRawDataPixmap());
    document = XpSharedPtr<BcLbDocument>();
    second = XpSharedPtr<BcLbDocument>();
}

// A large picture's loading stage goes on from the one-eighth preview the
// document decoded when it was made instead of decoding it again; a small
// picture's preview is replaced by its fitted decode. The file lock held
// over the open keeps a second decode from being stored before the first
// preview is taken.
TEST_F(LightboxControllerTest, TheLoadingStageKeepsTheOneEighthPreviewOfALargePicture)
{
    BfChangeViewMode(1);  // the controller's thread stays idle; the test opens the files
    struct Case {
        const char* name;
        int width, height;
        bool kept;
        Size preview;
    } cases[] = {
        {"large.jpg", 2000, 1500, true, Size(250, 188)},
        {"small.jpg", 1200, 900, false, Size(160, 120)},
    };
    int loaded = 0;
    for (const Case& c : cases) {
        const std::string path = File(c.name);
        WriteJpeg(path, c.width, c.height);
        Show(path);
        XpSharedPtr<BfPixmap> first;
        // The picture before is closed first: closing cancels its develops
        // under "LbDoc", which is never taken inside the file lock.
        controller->OpenPath(XpStringT<char>());
        ASSERT_FALSE(Active());
        {
            XpSingleLock fileLock(&BcThumbnailItem::GetFileLock());
            controller->OpenPath(XpStringT<char>(path.c_str()));
            ASSERT_TRUE(Active());
            first = Active()->GetNavigatorPixmap();
        }
        ASSERT_TRUE(first);
        loaded += 2;
        ASSERT_TRUE(recorder.WaitCount(bfNotificationLightboxScreenNailLoaded, loaded)) << c.name;
        ASSERT_TRUE(WaitForScreenNail(Active()));
        const XpSharedPtr<BfPixmap> preview = Active()->GetNavigatorPixmap();
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview.get() == first.get(), c.kept) << c.name;
        EXPECT_EQ(Size(preview->GetWidth(), preview->GetHeight()), c.preview) << c.name;
    }
}

TEST_F(LightboxControllerTest, LeavingAtFiftyPercentAndReturningRestoresTheCrop)
{
    const std::string a = File("a.jpg"), b = File("b.jpg");
    WriteJpeg(a, 2000, 1500);
    WriteJpeg(b, 2400, 1800);
    XpSharedPtr<BcLbDocument> document = ShowAndWait(a, 0);
    ASSERT_TRUE(document && WaitForScreenNail(document));
    controller->SetZoomPercent(50);
    controller->Scroll(-10000, -10000);
    controller->Scroll(100, 60);
    const Rect visible = document->GetSourceRect();
    ASSERT_EQ(visible, Rect(200, 120, 1800, 1320));
    std::unique_ptr<XpPixmapRGBA8> expected(
        BcLbCropPixmap(document->GetSourcePixmap()->GetPixmapBase(), visible));
    ASSERT_TRUE(expected);
    document = XpSharedPtr<BcLbDocument>();

    XpSharedPtr<BcLbDocument> other = ShowAndWait(b, 1);
    ASSERT_TRUE(other && WaitForScreenNail(other));
    BcCacheEntry entry = controller->GetLightboxCache()->Find(XpStringT<char>(a.c_str()));
    auto* item = dynamic_cast<BcLightboxCacheItem*>(entry.get());
    ASSERT_NE(item, nullptr);
    XpSharedPtr<XpPixmapBase> cached = item->GetPixmap();
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->GetWidth(), expected->GetWidth());
    ASSERT_EQ(cached->GetHeight(), expected->GetHeight());
    EXPECT_EQ(std::memcmp(cached->GetData(), expected->GetData(), expected->GetDataSize()), 0);
    EXPECT_EQ(item->GetViewState().zoom, 50);
    other = XpSharedPtr<BcLbDocument>();

    XpSharedPtr<BcLbDocument> back = ShowAndWait(a, 2);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetZoom(), 50);
    EXPECT_FALSE(back->IsFit());
    EXPECT_EQ(back->GetImageSourceRect(), Rect(200, 120, 1800, 1320));
    // The other file was left fitted at 33 %: no crop of it was kept.
    EXPECT_FALSE(controller->GetLightboxCache()->Find(XpStringT<char>(b.c_str())));
    BcLbDocSummary summary;
    ASSERT_TRUE(controller->GetSummary(XpStringT<char>(b.c_str()), &summary));
    EXPECT_EQ(summary.zoom, 33);
    EXPECT_TRUE(summary.fit);
}

TEST_F(LightboxControllerTest, FileRewrittenOnDiskIsLoadedAgain)
{
    const std::string a = File("a.jpg");
    WriteJpeg(a, 640, 480);
    SetModificationTime(a, 1700000000);
    XpSharedPtr<BcLbDocument> first = ShowAndWait(a, 0);
    ASSERT_TRUE(first && WaitForScreenNail(first));

    WriteJpeg(a, 320, 200);
    SetModificationTime(a, 1700000100);
    ASSERT_TRUE(recorder.WaitCount(bfNotificationLightboxRefreshed, 1));
    XpSharedPtr<BcLbDocument> second = Active();
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(second->GetPropertyImageSize(), Size(320, 200));
    ASSERT_TRUE(WaitForScreenNail(second));
    EXPECT_EQ(second->GetDisplaySize(), Size(320, 200));
    first = XpSharedPtr<BcLbDocument>();
    second = XpSharedPtr<BcLbDocument>();
}

// A camera TIFF whose layout the reader refuses (LZW strips with an alpha
// channel) decodes to nothing: the document says why, so the view can tell
// the user; a picture that loads has no such reason.
TEST_F(LightboxControllerTest, APictureThatCannotBeDecodedTellsWhy)
{
    const std::string refused = File("Arbitro.tiff");
    std::filesystem::copy_file(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/Arbitro.tiff", refused);
    const std::string good = File("good.jpg");
    WriteJpeg(good, 320, 200);

    XpSharedPtr<BcLbDocument> document = ShowAndWait(refused, 0);
    ASSERT_TRUE(document);
    ASSERT_TRUE(recorder.WaitUntil([&] { return document->GetLoadFailure() != 0; }));
    EXPECT_EQ(document->GetLoadFailure(), 0x8603);
    EXPECT_FALSE(document->GetDisplayPixmap());
    // Its size is known from its tags all the same.
    EXPECT_EQ(document->GetPropertyImageSize(), Size(174, 38));

    XpSharedPtr<BcLbDocument> second = ShowAndWait(good, 1);
    ASSERT_TRUE(second && WaitForScreenNail(second));
    EXPECT_EQ(second->GetLoadFailure(), 0);
    document = XpSharedPtr<BcLbDocument>();
    second = XpSharedPtr<BcLbDocument>();
}

TEST_F(LightboxControllerTest, ClearingThePathOrLosingTheFileClosesTheDocument)
{
    const std::string a = File("a.jpg"), b = File("b.jpg");
    WriteJpeg(a, 320, 200);
    WriteJpeg(b, 320, 200);
    ASSERT_TRUE(ShowAndWait(a, 0));
    Show("");
    ASSERT_TRUE(recorder.WaitCount(bfNotificationLightboxDocumentChanged, 2));
    EXPECT_FALSE(Active());
    EXPECT_FALSE(controller->GetMainPane()->GetDocument());
    recorder.Drain();
    EXPECT_EQ(recorder.Count(bfNotificationLightboxDocumentChanged), 2);
    EXPECT_TRUE(controller->GetSummary(XpStringT<char>(a.c_str()), nullptr));

    // The shown file goes away: the document closes and its summary goes.
    ASSERT_TRUE(ShowAndWait(b, 2));
    ASSERT_EQ(std::remove(b.c_str()), 0);
    ASSERT_TRUE(recorder.WaitCount(bfNotificationLightboxDocumentChanged, 4));
    EXPECT_FALSE(Active());
    EXPECT_TRUE(controller->GetCurrentFilePath().IsEmpty());
    EXPECT_FALSE(controller->GetSummary(XpStringT<char>(b.c_str()), nullptr));
    EXPECT_TRUE(controller->GetSummary(XpStringT<char>(a.c_str()), nullptr));
}

TEST_F(LightboxControllerTest, TurnedFileIsShownTurned)
{
    const std::string a = File("a.jpg");
    lightbox_test::WriteOrientedJpeg(a, 1, 320, 200);
    XpSharedPtr<BcLbDocument> document = ShowAndWait(a, 0);
    ASSERT_TRUE(document && WaitForScreenNail(document));
    ASSERT_EQ(document->GetRotation(), 0);
    {
        // As the thumbnail item turns it: the orientation rewritten in place.
        XpSingleLock fileLock(&BcThumbnailItem::GetFileLock());
        XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(a.c_str());
        ASSERT_TRUE(io);
        ASSERT_EQ(io->RotateOrientation(XpStringT<char>(a.c_str()), 3), 0);
    }
    controller->RotateRight();
    ASSERT_TRUE(recorder.WaitCount(bfNotificationLightboxDevelopCancelled, 1));
    EXPECT_EQ(document->GetRotation(), 3);
    EXPECT_EQ(document->GetPropertyImageSize(), Size(200, 320));
    ASSERT_TRUE(recorder.WaitUntil([&] {
        return document->GetSourcePixmap() && document->GetDisplaySize() == Size(200, 320) &&
               !controller->IsRotationPending();
    }));
    EXPECT_TRUE(document->IsFit());
    EXPECT_EQ(Active(), document);
    document = XpSharedPtr<BcLbDocument>();
}

// A KPX from the fixture builder and one saved by the KPX writer: the
// tiles fill the placeholder, 22013 arrives once, and the picture ends as
// the engine's own develop of the file.
TEST_F(LightboxControllerTest, KpxDevelopsIntoThePlaceholder)
{
    const std::string built = File("built.kpx"), saved = File("saved.kpx");
    WriteKpx(built, 2112, 640);
    {
        FILE* file = std::fopen(built.c_str(), "rb");
        ASSERT_TRUE(file);
        IQnImage* image = nullptr;
        ASSERT_EQ(QnOpenImage(&image, file, kQnKindRaw), kQnOk);
        std::unique_ptr<IQnImage> owned(image);
        ASSERT_EQ(image->Load(file), kQnOk);
        std::fclose(file);
        KPXWriter::KWInstallKPXWriter();
        ASSERT_EQ(QnSaveKPX(saved.c_str(), built.c_str(), "Tavrin Ver. 5.1", image, nullptr), kQnOk);
        KPXWriter::SetKPXWriterFactory(nullptr);
    }
    int documents = 0;
    for (const std::string& path : {built, saved}) {
        SCOPED_TRACE(path);
        const int finished = recorder.Count(bfNotificationLightboxTilesArrived);
        const int tiles = recorder.Tiles();
        XpSharedPtr<BcLbDocument> document = ShowAndWait(path, documents++);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->GetFullSize(), Size(2112, 640));
        // At 100 % the view needs more than either file's screen-nail holds
        // (the writer's preview is 1616 pixels wide): the raw stage starts.
        controller->ZoomActualPixels();
        ASSERT_TRUE(recorder.WaitUntil([&] {
            return recorder.Count(bfNotificationLightboxTilesArrived) > finished && recorder.Tiles() > tiles;
        })) << recorder.Count(bfNotificationLightboxTilesArrived) << " " << recorder.Tiles();
        const XpSharedPtr<BfPixmap> raw = document->GetRawDataPixmap();
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->GetWidth(), 2112);
        EXPECT_EQ(raw->GetHeight(), 640);
        EXPECT_EQ(document->GetDisplayPixmap(), raw);
        ASSERT_TRUE(document->GetRawImage());
        const std::vector<uint8_t> expected = EngineDevelop(path, Size(2112, 640));
        ASSERT_FALSE(expected.empty());
        // The last tiles may still be on their way when the end is reported.
        EXPECT_TRUE(recorder.WaitUntil([&] { return Differences(document->GetRawDataPixmap(), expected) == 0; }))
            << Differences(document->GetRawDataPixmap(), expected) << " pixels differ";
        QnWait(document->GetRegionDevelopId());
        recorder.Drain();
        EXPECT_EQ(recorder.Count(bfNotificationLightboxTilesArrived), finished + 1);
        EXPECT_GE(recorder.Tiles() - tiles, 3) << "the region and at least two full tiles";
        EXPECT_FALSE(document->IsDeveloping());
        EXPECT_EQ(recorder.LastProgress(), 100);
    }
}

// The image pane names the stored settings of the shown raw file for the
// parameter window; a raw file without any keeps the previous ones.
TEST_F(LightboxControllerTest, PaneReadsTheStoredSettingsOfARawFile)
{
    const std::string stored = File("stored.kpx"), plain = File("plain.kpx");
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(480, 320);
    recipe.previewWidth = 240;
    recipe.previewHeight = 160;
    recipe.versions.resize(1);
    recipe.versions[0].exposure = 70;
    std::string why;
    ASSERT_TRUE(fixture::WriteKpxFixture(recipe, stored, &why)) << why;
    WriteKpx(plain, 480, 320);
    BcLbViewImage* pane = controller->GetMainPane();

    ASSERT_TRUE(ShowAndWait(stored, 0));
    controller->SetParametersAvailable(false);
    pane->LoadDocumentParameters();
    EXPECT_TRUE(controller->IsParametersAvailable());
    EXPECT_EQ(std::string(pane->GetParameters().GetName().GetBuffer()), "stored: Current");

    ASSERT_TRUE(ShowAndWait(plain, 1));
    pane->LoadDocumentParameters();
    EXPECT_FALSE(controller->IsParametersAvailable());
    EXPECT_EQ(std::string(pane->GetParameters().GetName().GetBuffer()), "stored: Current");
}

TEST_F(LightboxControllerTest, SwitchingFilesWhileDevelopsRun)
{
    const std::vector<std::string> files = {File("a.kpx"), File("b.kpx"), File("c.jpg")};
    WriteKpx(files[0], 1024, 680);
    WriteKpx(files[1], 1024, 680);
    WriteJpeg(files[2], 1200, 800);
    for (int i = 0; i < 50; ++i) {
        Show(files[size_t(i) % files.size()]);
        ASSERT_TRUE(recorder.WaitCount(bfNotificationLightboxDocumentChanged, i + 1)) << i;
        // Now and then let a develop get going before the next switch. A
        // picture shown again may come back from the cache, fitted, and then
        // loads no further until the user zooms or scrolls: so zoom, as the
        // user would.
        if (i % 10 == 3) {
            controller->ZoomActualPixels();
            ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.Tiles() > 0; }));
        }
    }
    EXPECT_GT(recorder.Tiles(), 0);
    Show("");
    ASSERT_TRUE(recorder.WaitCount(bfNotificationLightboxDocumentChanged, 51));
    EXPECT_FALSE(Active());
    EXPECT_EQ(controller->GetSummaryCount(), 3u);
}

TEST_F(LightboxControllerTest, ClosingTheControllerDuringADevelop)
{
    const std::string path = File("a.kpx");
    WriteKpx(path, 2112, 640);
    XpWeakPtr<BcLbDocument> watched;
    {
        XpSharedPtr<BcLbDocument> document = ShowAndWait(path, 0);
        ASSERT_TRUE(document);
        watched = XpWeakPtr<BcLbDocument>(document);
        ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.Tiles() > 0; }));
    }
    controller.reset();
    EXPECT_FALSE(watched.lock());
}

}  // namespace
