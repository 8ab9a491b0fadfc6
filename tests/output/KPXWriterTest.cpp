// The KPX writer's whole save: the versions develop through the render seam, the file is written
// beside the destination and renamed over it, and a cancel or a failure leaves the destination as
// it was with no temporary file behind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "output/kpx/KPXWriter.h"
#include "quenor/container/QnKPX.h"
#include "tests/output/KpxOutputTestSupport.h"
#include "tests/support/ReadBackFault.h"

namespace kpxtest {
namespace {

// A flat picture of the asked size; reports progress halfway through each render and stops when
// the answer is false.
class FlatRenderer : public IKWVersionRenderer {
public:
    std::unique_ptr<KWPixmap> RenderVersion(IQnImage*, const QnUserParameter&, int32_t width,
                                            int32_t height) override {
        ++renders;
        if (progress_ != nullptr && !progress_->Progress(0.5)) return nullptr;
        auto picture = std::make_unique<KWPixmap>();
        if (!picture->Allocate(width, height)) return nullptr;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) picture->SetPixel(x, y, 90, 120, 150);
        }
        return picture;
    }
    void SetProgressCallback(IKWProgressCallback* progress) override { progress_ = progress; }
    int renders = 0;

private:
    IKWProgressCallback* progress_ = nullptr;
};

// Records every fraction and answers false inside [stopFrom, stopTo).
class RecordingCallback : public IQnSaveCallback {
public:
    bool Progress(double fraction) override {
        seen.push_back(fraction);
        return !(fraction >= stopFrom && fraction < stopTo);
    }
    std::vector<double> seen;
    double stopFrom = 2.0;
    double stopTo = 2.0;
};

// Files in the folder whose name ends in ".KPXtmp".
std::vector<std::string> TemporaryFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".KPXtmp")
            names.push_back(entry.path().filename().string());
    }
    return names;
}

class KPXWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.Started());
        fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(96, 64);
        recipe.orientation = 1;
        std::string why;
        ASSERT_TRUE(fixture::WriteKpxFixture(recipe, Source(), &why)) << why;
        source_ = std::make_unique<OpenedKpx>(Source());
        ASSERT_NE(source_->Image(), nullptr) << source_->Code();
    }
    // Gives the source image `count` versions with different exposures, the second current.
    void MakeVersions(int32_t count) {
        IQnImage* image = source_->Image();
        while (image->GetVersionCount() > 1) image->RemoveVersion(image->GetVersionCount() - 1);
        QnUserParameter base(*image->GetVersion(0));
        for (int32_t i = 1; i < count; ++i) image->AddVersion(&base);
        for (int32_t i = 0; i < count; ++i) image->GetVersion(i)->Exposure = -100 + 50 * i;
        image->SetCurrentVersion(1);
    }
    std::string Source() const { return dir_.File("source.KPX"); }
    std::string Folder() const { return dir_.File(""); }
    IQnImage* Image() const { return source_->Image(); }

    Engine engine_;
    TempDir dir_;
    std::unique_ptr<OpenedKpx> source_;
};

TEST_F(KPXWriterTest, SavedFileReopensWithItsVersionsCurrentIndexAndOrientation) {
    MakeVersions(3);
    EngineRenderer renderer;
    CKPXWriter writer(renderer);
    RecordingCallback callback;
    const std::string destination = dir_.File("saved.KPX");
    ASSERT_EQ(
        writer.Save(destination.c_str(), Source().c_str(), "Tavrin Ver. 5.1", Image(), &callback),
        kQnOk);
    EXPECT_EQ(renderer.renders, 3);
    EXPECT_TRUE(TemporaryFiles(Folder()).empty());

    OpenedKpx saved(destination);
    ASSERT_NE(saved.Image(), nullptr) << saved.Code();
    EXPECT_EQ(saved.Image()->GetVersionCount(), 3);
    EXPECT_EQ(saved.Image()->GetCurrentVersion(), 1);
    EXPECT_EQ(saved.Image()->GetOrientation(), Image()->GetOrientation());
    EXPECT_EQ(saved.Image()->GetFormatCode(), Image()->GetFormatCode());
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(saved.Image()->GetVersion(i)->Exposure, -100 + 50 * i);
    // The preview and thumbnail report their points last.
    ASSERT_GE(callback.seen.size(), 2u);
    EXPECT_DOUBLE_EQ(callback.seen[callback.seen.size() - 2], 0.98);
    EXPECT_DOUBLE_EQ(callback.seen.back(), 1.0);
}

TEST_F(KPXWriterTest, ReplacesAnExistingDestination) {
    MakeVersions(2);
    const std::string destination = dir_.File("saved.KPX");
    ASSERT_TRUE(WriteAll(destination, std::vector<uint8_t>(100, 0xAB)));
    FlatRenderer renderer;
    CKPXWriter writer(renderer);
    ASSERT_EQ(
        writer.Save(destination.c_str(), Source().c_str(), "Tavrin Ver. 5.1", Image(), nullptr),
        kQnOk);
    OpenedKpx saved(destination);
    ASSERT_NE(saved.Image(), nullptr) << saved.Code();
    EXPECT_EQ(saved.Image()->GetVersionCount(), 2);
    EXPECT_TRUE(TemporaryFiles(Folder()).empty());
}

// Five versions share 0.0 to 0.9; a callback that answers false inside the third one's share
// (0.36 to 0.54) cancels the save.
TEST_F(KPXWriterTest, CancelDuringAVersionLeavesTheDestinationAndNoTemporaryFile) {
    MakeVersions(5);
    const std::string destination = dir_.File("saved.KPX");
    const std::vector<uint8_t> before(333, 0x5A);
    ASSERT_TRUE(WriteAll(destination, before));
    FlatRenderer renderer;
    CKPXWriter writer(renderer);
    RecordingCallback callback;
    callback.stopFrom = 0.36;
    callback.stopTo = 0.54;
    EXPECT_EQ(
        writer.Save(destination.c_str(), Source().c_str(), "Tavrin Ver. 5.1", Image(), &callback),
        kQnErrCancelled);
    EXPECT_EQ(renderer.renders, 3);
    ASSERT_EQ(callback.seen.size(), 3u);
    EXPECT_DOUBLE_EQ(callback.seen[0], 0.09);
    EXPECT_DOUBLE_EQ(callback.seen[1], 0.27);
    EXPECT_DOUBLE_EQ(callback.seen[2], 0.45);
    EXPECT_EQ(ReadAll(destination), before);
    EXPECT_TRUE(TemporaryFiles(Folder()).empty());
}

TEST_F(KPXWriterTest, CancelAfterThePreviewLeavesTheDestination) {
    MakeVersions(2);
    const std::string destination = dir_.File("saved.KPX");
    const std::vector<uint8_t> before(64, 0x11);
    ASSERT_TRUE(WriteAll(destination, before));
    FlatRenderer renderer;
    CKPXWriter writer(renderer);
    RecordingCallback callback;
    callback.stopFrom = 0.95;
    callback.stopTo = 0.99;
    EXPECT_EQ(
        writer.Save(destination.c_str(), Source().c_str(), "Tavrin Ver. 5.1", Image(), &callback),
        kQnErrCancelled);
    EXPECT_EQ(ReadAll(destination), before);
    EXPECT_TRUE(TemporaryFiles(Folder()).empty());
}

// A name already taken in the folder is neither written over nor removed.
TEST_F(KPXWriterTest, TakenTemporaryNameIsNeitherUsedNorRemoved) {
    MakeVersions(2);
    const std::string taken = dir_.File("00000001.KPXtmp");
    const std::vector<uint8_t> theirs(10, 0x77);
    ASSERT_TRUE(WriteAll(taken, theirs));

    FlatRenderer renderer;
    CKPXWriter writer(renderer);
    const std::string destination = dir_.File("saved.KPX");
    ASSERT_EQ(
        writer.Save(destination.c_str(), Source().c_str(), "Tavrin Ver. 5.1", Image(), nullptr),
        kQnOk);
    EXPECT_EQ(ReadAll(taken), theirs);
    EXPECT_EQ(TemporaryFiles(Folder()), std::vector<std::string>{"00000001.KPXtmp"});
}

// The rename over the destination fails (a folder stands at its path): 7, the folder and its
// content stay, and the temporary file is removed.
TEST_F(KPXWriterTest, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
    MakeVersions(2);
    const std::string destination = dir_.File("saved.KPX");
    ASSERT_TRUE(std::filesystem::create_directory(destination));
    ASSERT_TRUE(WriteAll(destination + "/inside", {1, 2, 3}));
    FlatRenderer renderer;
    CKPXWriter writer(renderer);
    EXPECT_EQ(
        writer.Save(destination.c_str(), Source().c_str(), "Tavrin Ver. 5.1", Image(), nullptr),
        kQnErrFile);
    EXPECT_TRUE(std::filesystem::is_directory(destination));
    EXPECT_EQ(ReadAll(destination + "/inside"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(TemporaryFiles(Folder()).empty());
}

// A written file that does not read back as it was written: 7, the destination keeps its bytes
// and no temporary file stays.
TEST_F(KPXWriterTest, AFileThatDoesNotReadBackAsWrittenReplacesNothing) {
    MakeVersions(2);
    const std::string destination = dir_.File("saved.KPX");
    const std::vector<uint8_t> before(50, 0x42);
    ASSERT_TRUE(WriteAll(destination, before));
    FlatRenderer renderer;
    CKPXWriter writer(renderer);
    tavrin::fixture::ReadBackFault fault;
    EXPECT_EQ(
        writer.Save(destination.c_str(), Source().c_str(), "Tavrin Ver. 5.1", Image(), nullptr),
        kQnErrFile);
    EXPECT_EQ(fault.Turned(), 1);
    EXPECT_EQ(ReadAll(destination), before);
    EXPECT_TRUE(TemporaryFiles(Folder()).empty());
}

// A folder the writer may not write into: 7 and the existing target keeps its bytes.
TEST_F(KPXWriterTest, ReadOnlyFolderLeavesTheTarget) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    MakeVersions(2);
    const std::string folder = dir_.File("locked");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string destination = folder + "/saved.KPX";
    const std::vector<uint8_t> before(50, 0x42);
    ASSERT_TRUE(WriteAll(destination, before));
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    FlatRenderer renderer;
    CKPXWriter writer(renderer);
    const int code =
        writer.Save(destination.c_str(), Source().c_str(), "Tavrin Ver. 5.1", Image(), nullptr);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(code, kQnErrFile);
    EXPECT_EQ(ReadAll(destination), before);
    EXPECT_EQ(renderer.renders, 0);
}

TEST_F(KPXWriterTest, MissingArgumentsAndUnreadableSourceGiveOne) {
    FlatRenderer renderer;
    CKPXWriter writer(renderer);
    const std::string destination = dir_.File("saved.KPX");
    EXPECT_EQ(writer.Save(nullptr, Source().c_str(), "s", Image(), nullptr), kQnErrMissingObject);
    EXPECT_EQ(writer.Save(destination.c_str(), nullptr, "s", Image(), nullptr),
              kQnErrMissingObject);
    EXPECT_EQ(writer.Save(destination.c_str(), Source().c_str(), "s", nullptr, nullptr),
              kQnErrMissingObject);
    EXPECT_EQ(
        writer.Save(destination.c_str(), dir_.File("absent.KPX").c_str(), "s", Image(), nullptr),
        kQnErrMissingObject);
    // A source that is not a KPX file: its structure cannot be read.
    ASSERT_TRUE(WriteAll(dir_.File("junk.KPX"), std::vector<uint8_t>(200, 0)));
    EXPECT_EQ(
        writer.Save(destination.c_str(), dir_.File("junk.KPX").c_str(), "s", Image(), nullptr),
        kQnErrMissingObject);
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_TRUE(TemporaryFiles(Folder()).empty());
}

}  // namespace
}  // namespace kpxtest
