// The engine's save entry with this library's writer installed, the engine renderer that
// develops the versions for it, and first-version sources, which are converted before they are
// written.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "document/colour/KWOutputColour.h"
#include "output/kpx/KPXWriter.h"
#include "output/kpx/KWDecoder.h"
#include "quenor/container/QnKPX.h"
#include "tests/output/KpxOutputTestSupport.h"
#include "tests/support/KpxFirstVersionBuilder.h"

namespace kpxtest {
namespace {

// Records what the save reports and gives the same answer each time, so one class serves both the
// run that finishes (true) and the run that is stopped at its first report (false).
class Answer : public IQnSaveCallback {
public:
    explicit Answer(bool go) : go_(go) {}
    bool Progress(double fraction) override {
        last = fraction;
        ++calls;
        return go_;
    }
    // Stays at -1 until the first report, so a save that reports nothing cannot pass for one that
    // ended at 1.0.
    double last = -1;
    int calls = 0;

private:
    bool go_;
};

class KPXSaveEntryTest : public ::testing::Test {
protected:
    // Builds a source with two versions, the second current and at exposure 70, so that a save
    // falling back to version 0 would show. The writer goes in last, once the source is known to
    // open.
    void SetUp() override {
        ASSERT_TRUE(engine_.Started());
        fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(96, 64);
        recipe.versions.resize(2);
        recipe.versions[1].exposure = 70;
        recipe.currentVersion = 1;
        std::string why;
        ASSERT_TRUE(fixture::WriteKpxFixture(recipe, Source(), &why)) << why;
        source_ = std::make_unique<OpenedKpx>(Source());
        ASSERT_NE(source_->Image(), nullptr) << source_->Code();
        KWInstallKPXWriter();
    }
    // The factory is set through a free function and outlives the fixture object, so it is cleared
    // here to keep later tests from inheriting this writer. GoogleTest runs this even when an
    // assertion in SetUp fails.
    void TearDown() override { SetKPXWriterFactory(nullptr); }
    std::string Source() const { return dir_.File("source.KPX"); }
    std::string Saved() const { return dir_.File("saved.KPX"); }

    // Members are destroyed in reverse order: the open image goes first, then the folder that
    // holds its file, then the engine. Keep the engine declared first.
    Engine engine_;
    TempDir dir_;
    std::unique_ptr<OpenedKpx> source_;
};

TEST_F(KPXSaveEntryTest, SaveKPXWritesThroughTheInstalledWriter) {
    Answer answer(true);
    ASSERT_EQ(
        QnSaveKPX(Saved().c_str(), Source().c_str(), "Tavrin Ver. 5.1", source_->Image(), &answer),
        kQnOk);
    // The last report must be the complete fraction, not merely some progress.
    EXPECT_DOUBLE_EQ(answer.last, 1.0);
    OpenedKpx saved(Saved());
    ASSERT_NE(saved.Image(), nullptr) << saved.Code();
    EXPECT_EQ(saved.Image()->GetVersionCount(), 2);
    EXPECT_EQ(saved.Image()->GetCurrentVersion(), 1);
    EXPECT_EQ(saved.Image()->GetVersion(1)->Exposure, 70);
}

TEST_F(KPXSaveEntryTest, StopAnswerAndMissingImageLeaveNoFile) {
    Answer stop(false);
    EXPECT_EQ(
        QnSaveKPX(Saved().c_str(), Source().c_str(), "Tavrin Ver. 5.1", source_->Image(), &stop),
        kQnErrCancelled);
    // Shows that the callback was really asked, so the cancelled code comes from its answer.
    EXPECT_GT(stop.calls, 0);
    EXPECT_EQ(QnSaveKPX(Saved().c_str(), Source().c_str(), "Tavrin Ver. 5.1", nullptr, nullptr),
              kQnErrMissingObject);
    // Both refused saves name the same destination, so this one check covers the two of them.
    EXPECT_FALSE(std::filesystem::exists(Saved()));
}

// The engine renderer's picture is the develop converted to 8-bit sRGB, pixel for pixel.
TEST_F(KPXSaveEntryTest, EngineRendererConvertsEveryDevelopedPixel) {
    IQnImage* image = source_->Image();
    KWDecoder decoder;
    std::unique_ptr<KWPixmap> picture = decoder.RenderVersion(image, *image->GetVersion(1), 0, 0);
    ASSERT_NE(picture, nullptr);
    const QnRectT<int> rect = image->GetImageRect(0);
    // The loop below takes its bounds from the rectangle, so the picture must have exactly this
    // size before its rows are read.
    ASSERT_EQ(picture->GetWidth(), rect.Width());
    ASSERT_EQ(picture->GetHeight(), rect.Height());

    // The request takes a pointer to changeable settings, so it is given a copy and the image's
    // own version is left alone.
    QnUserParameter settings(*image->GetVersion(1));
    fixture::TileCanvas canvas(rect.Width(), rect.Height());
    QnDevelopRequest request;
    request.image = image;
    request.userParameter = &settings;
    request.callback = &canvas;
    request.mode = kQnKindRaw | kQnQualityFull;
    request.tileSelector = 1;
    int id = -1;
    ASSERT_EQ(QnDevelop(&request, &id), kQnOk);
    // The canvas may be read only after this wait, and the settings and canvas must live until
    // then because the request points at both.
    QnWait(id);
    request.image = nullptr;
    request.userParameter = nullptr;
    int differences = 0;
    for (int32_t y = 0; y < rect.Height(); ++y) {
        const uint8_t* row = picture->GetRow(y);
        for (int32_t x = 0; x < rect.Width(); ++x) {
            uint16_t r = 0, g = 0, b = 0;
            KWConvert16ToSRGB8(canvas.At(x, y, 0), canvas.At(x, y, 1), canvas.At(x, y, 2), &r, &g,
                               &b);
            // Picture pixels are four bytes apart, so x = 5 starts at byte 20. The fourth byte is
            // not compared.
            const uint8_t* p = row + 4 * static_cast<size_t>(x);
            // Adds 1 for a pixel however many of its channels differ. A wrong conversion then
            // gives one failure with a count instead of one failure per pixel.
            differences += p[0] != r || p[1] != g || p[2] != b;
        }
    }
    EXPECT_EQ(differences, 0);
}

// A progress answer of false cancels the develop: no picture.
TEST_F(KPXSaveEntryTest, EngineRendererStopsWhenTold) {
    // Declared before the decoder, which is given its address, so that it is destroyed after it.
    struct No : IKWProgressCallback {
        bool Progress(double) override { return false; }
    } no;
    KWDecoder decoder;
    decoder.SetProgressCallback(&no);
    IQnImage* image = source_->Image();
    EXPECT_EQ(decoder.RenderVersion(image, *image->GetVersion(0), 0, 0), nullptr);
}

// Every entry below the folder, as paths relative to it.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    // Directory iteration has no fixed order. Sorting also puts a folder ahead of its contents,
    // since a name sorts before longer names that begin with it; the index checks below rely on
    // that.
    std::sort(names.begin(), names.end());
    return names;
}

// A first-version source is converted into a temporary file in the private temporary folder
// (never loose in a shared one), written from there, and the temporary file is removed whether
// the save succeeds or fails.
class FlatPictures : public IKWVersionRenderer {
public:
    std::unique_ptr<KWPixmap> RenderVersion(IQnImage*, const QnUserParameter&, int32_t width,
                                            int32_t height) override {
        // Looks at the folder while the save is still running, the only time the converted file
        // can be seen. Once something has been found, later calls keep that first listing.
        if (watched.empty() == false && whileWriting.empty()) whileWriting = Tree(watched);
        auto picture = std::make_unique<KWPixmap>();
        // Sizes below 8 are raised to 8, so a request of 0 by 0 still gets a picture, while 160 by
        // 120 stays as asked. No engine develop takes part.
        if (!picture->Allocate(std::max(width, 8), std::max(height, 8))) return nullptr;
        return picture;
    }
    std::string watched;                    // the folder looked at during the first develop
    std::vector<std::string> whileWriting;  // what it held then
};

TEST(KPXFirstVersionSaveTest, ConvertsWritesAndRemovesItsTemporaryFile) {
    TempDir dir;
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied at once, because the setenv below may invalidate the text that getenv returned.
    // Afterwards the old pointer serves only to tell set from unset.
    const std::string keptTmp = oldTmp != nullptr ? oldTmp : "";
    const std::string tmp = dir.File("tmp");
    std::filesystem::create_directory(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keptRuntime = oldRuntime != nullptr ? oldRuntime : "";
    unsetenv("XDG_RUNTIME_DIR");
    // The expected folder name ends in the effective user id, for example tavrin-1000 for user
    // 1000.
    const std::string privateFolder = "tavrin-" + std::to_string(geteuid());
    {
        Engine engine;
        ASSERT_TRUE(engine.Started());
        fixture::KpxFirstVersionRecipe wanted;
        wanted.differences = std::vector<int32_t>(20000, 1);
        const std::string source = dir.File("first.KPX");
        ASSERT_TRUE(WriteAll(source, fixture::BuildKpxFirstVersionFile(wanted).bytes));
        OpenedKpx opened(source);
        ASSERT_NE(opened.Image(), nullptr) << opened.Code();
        ASSERT_EQ(opened.Image()->GetFormatCode(), 0x3100);

        FlatPictures renderer;
        renderer.watched = tmp;
        CKPXWriter writer(renderer);
        const std::string destination = dir.File("saved.KPX");
        ASSERT_EQ(writer.Save(destination.c_str(), source.c_str(), "Tavrin Ver. 5.1",
                              opened.Image(), nullptr),
                  kQnOk);
        ASSERT_EQ(renderer.whileWriting.size(), 2u);
        EXPECT_EQ(renderer.whileWriting[0], privateFolder);
        // rfind with position 0 tests for a prefix. The rest of the file name is left open.
        EXPECT_EQ(renderer.whileWriting[1].rfind(privateFolder + "/.converted.KPX.", 0), 0u)
            << renderer.whileWriting[1];
        // The private folder itself stays behind; only the converted file must be gone.
        EXPECT_EQ(Tree(tmp), std::vector<std::string>{privateFolder});
        OpenedKpx saved(destination);
        ASSERT_NE(saved.Image(), nullptr) << saved.Code();
        EXPECT_EQ(saved.Image()->GetVersionCount(), opened.Image()->GetVersionCount());
        EXPECT_EQ(saved.Image()->GetModelId(), 256);

        // A save that fails after the conversion removes the converted file too.
        const std::string locked = dir.File("no/such/folder/saved.KPX");
        EXPECT_EQ(
            writer.Save(locked.c_str(), source.c_str(), "Tavrin Ver. 5.1", opened.Image(), nullptr),
            kQnErrFile);
        EXPECT_EQ(Tree(tmp), std::vector<std::string>{privateFolder});
    }
    if (oldRuntime != nullptr) setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    if (oldTmp != nullptr) {
        setenv("TMPDIR", keptTmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}


// The engine's develop of an image's current version at one eighth, as 14-bit samples.
std::vector<uint16_t> DevelopRough(IQnImage* image) {
    QnUserParameter settings(*image->GetVersion(image->GetCurrentVersion()));
    const QnSizeT<int> size = image->GetRoughSizeOfCurrentVersion();
    fixture::TileCanvas canvas(size.width, size.height);
    QnDevelopRequest request;
    request.image = image;
    request.userParameter = &settings;
    request.callback = &canvas;
    request.mode = kQnKindRaw | kQnQualityRough;
    int id = -1;
    if (QnDevelop(&request, &id) != kQnOk) return {};
    QnWait(id);
    // An empty result stands for a failed develop, including one that left pixels uncovered, so
    // callers must check for it before comparing.
    if (!canvas.Errors().empty() || canvas.Uncovered() != 0) return {};
    std::vector<uint16_t> samples;
    for (int32_t y = 0; y < canvas.Height(); ++y) {
        for (int32_t x = 0; x < canvas.Width(); ++x) {
            // Samples run row by row with three channels together: at width 10, channel 1 of x =
            // 2, y = 1 is sample (10 + 2) * 3 + 1 = 37.
            for (int c = 0; c < 3; ++c) samples.push_back(canvas.At(x, y, c));
        }
    }
    return samples;
}

// A first-version file saved as KPX is written in a later layout, which has no tags for the
// chroma pull's switch and split of the first-version calibration: the saved file must still
// develop to the very pixels of the document it was saved from.
TEST(KPXFirstVersionSaveTest, TheSavedFileDevelopsAsTheOpenedDocument) {
    TempDir dir;
    Engine engine;
    ASSERT_TRUE(engine.Started());
    // This test saves through the engine's entry, which needs the installed writer; the test above
    // calls the writer directly.
    KWInstallKPXWriter();
    fixture::KpxFirstVersionRecipe wanted;
    // Strong colours: the green sites of one row kind raised against the others.
    wanted.differences = fixture::FirstVersionDifferencesFor(640, [](int32_t column, int32_t row) {
        // Numbers the four column and row parities 0 to 3. Column 65, row 49 is site 3 and gives
        // 300 + 20 + 15 + 400 = 735; its neighbour in column 64 is site 1 and gives 300 + 0 + 15 +
        // 200 = 515.
        const int32_t site = (column % 2) * 2 + row % 2;
        return 300 + (column % 64) * 20 + (row % 48) * 15 + (site == 3 ? 400 : site == 1 ? 200 : 0);
    });
    const std::string source = dir.File("first.KPX");
    ASSERT_TRUE(WriteAll(source, fixture::BuildKpxFirstVersionFile(wanted).bytes));
    OpenedKpx opened(source);
    ASSERT_NE(opened.Image(), nullptr) << opened.Code();
    ASSERT_EQ(opened.Image()->GetFormatCode(), 0x3100);
    const std::string saved = dir.File("saved.KPX");
    ASSERT_EQ(QnSaveKPX(saved.c_str(), source.c_str(), "Tavrin Ver. 5.1", opened.Image(), nullptr),
              kQnOk);
    OpenedKpx reopened(saved);
    ASSERT_NE(reopened.Image(), nullptr) << reopened.Code();
    EXPECT_EQ(reopened.Image()->GetFormatCode(), 0x3210);

    const std::vector<uint16_t> document = DevelopRough(opened.Image());
    const std::vector<uint16_t> file = DevelopRough(reopened.Image());
    // Without this check two failed develops would both be empty and compare as equal.
    ASSERT_FALSE(document.empty());
    ASSERT_EQ(file.size(), document.size());
    size_t differing = 0;
    int worst = 0;
    for (size_t i = 0; i < document.size(); ++i) {
        const int d = std::abs(int{document[i]} - int{file[i]});
        // Counts samples, not pixels, so one pixel can add up to three. The worst difference only
        // helps to explain a failure; the test allows none.
        differing += d != 0;
        worst = std::max(worst, d);
    }
    EXPECT_EQ(differing, 0u) << "worst difference " << worst << " of 16383";
    // A plain TEST has no TearDown, so the factory is cleared by hand.
    SetKPXWriterFactory(nullptr);
}

}  // namespace
}  // namespace kpxtest
