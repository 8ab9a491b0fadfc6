// No KPX rewrite loses a stored version: the writer stores no more versions than the reader
// takes back and replaces its destination only with a file that reopens with every version as
// meant, and a file whose stored versions could not all be read is never written over itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "output/batch/BfRawRewrite.h"
#include "output/kpx/KPXWriter.h"
#include "output/kpx/KWDecoder.h"
#include "quenor/container/KPXParser.h"
#include "quenor/container/QnKPX.h"
#include "tests/output/KpxOutputTestSupport.h"

namespace kpxtest {
namespace {

// A blank picture of the asked size (at least 8 x 8).
class FlatRenderer : public IKWVersionRenderer {
public:
    std::unique_ptr<KWPixmap> RenderVersion(IQnImage*, const QnUserParameter&, int32_t width,
                                            int32_t height) override {
        ++renders;
        auto picture = std::make_unique<KWPixmap>();
        if (!picture->Allocate(std::max(width, 8), std::max(height, 8))) return nullptr;
        return picture;
    }
    int renders = 0;
};

// An image that claims one version more than a file keeps (each one a copy of its first).
class OverfullImage : public QnKPX {
public:
    int32_t GetVersionCount() override { return static_cast<int32_t>(KPXParser::kMaxStoredVersions) + 1; }
    QnUserParameter* GetVersion(int32_t) override { return QnKPX::GetVersion(0); }
};

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Three stored versions; the second one's directory is emptied when `damaged`.
std::vector<uint8_t> ThreeVersionFile(bool damaged) {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(64, 48);
    recipe.versions.resize(3);
    for (size_t i = 0; i < 3; ++i) recipe.versions[i].exposure = static_cast<int32_t>(10 * i);
    fixture::KpxFixture built;
    std::string why;
    EXPECT_TRUE(fixture::BuildKpxFixture(recipe, built, &why)) << why;
    if (damaged) {
        built.bytes[built.versionOffsets[1]] = 0;
        built.bytes[built.versionOffsets[1] + 1] = 0;
    }
    return built.bytes;
}

class KPXVersionSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.Started());
        KPXWriter::KWInstallKPXWriter();
    }
    Engine engine_;
    TempDir dir_;
};

TEST_F(KPXVersionSafetyTest, WriterRefusesMoreVersionsThanAFileKeeps) {
    const std::string source = dir_.File("source.KPX");
    ASSERT_TRUE(WriteAll(source, ThreeVersionFile(false)));
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(source.c_str(), "rb"), &std::fclose);
    OverfullImage image;
    {
        KPXParser parser(file.get());
        ASSERT_EQ(parser.Parse(&image), kQnOk);
    }
    ASSERT_EQ(image.Load(file.get()), kQnOk);
    FlatRenderer renderer;
    CKPXWriter writer(renderer);
    const std::string destination = dir_.File("saved.KPX");
    EXPECT_EQ(writer.Save(destination.c_str(), source.c_str(), "Tavrin Ver. 5.1", &image, nullptr),
              kQnErrMissingObject);
    EXPECT_EQ(renderer.renders, 0);
    EXPECT_EQ(Names(dir_.File("")), std::vector<std::string>{"source.KPX"});
}

TEST_F(KPXVersionSafetyTest, DestinationIsReplacedOnlyByAFileThatReadsBackEveryVersion) {
    const std::string source = dir_.File("source.KPX");
    ASSERT_TRUE(WriteAll(source, ThreeVersionFile(false)));
    OpenedKpx opened(source);
    ASSERT_NE(opened.Image(), nullptr) << opened.Code();
    IQnImage* image = opened.Image();
    const std::string destination = dir_.File("saved.KPX");
    const std::vector<uint8_t> old(64, 0x5A);
    ASSERT_TRUE(WriteAll(destination, old));

    // A curve longer than the reader takes would come back cut short.
    std::vector<QnCurvePoint> points;
    for (uint32_t i = 0; i <= KPXParser::kMaxCurvePoints; ++i) {
        const double x = (i + 1.0) / (KPXParser::kMaxCurvePoints + 2.0);
        points.push_back({x, x});
    }
    image->GetVersion(1)->ToneCurve_G.SetPoints(points);
    FlatRenderer renderer;
    {
        CKPXWriter writer(renderer);
        EXPECT_EQ(writer.Save(destination.c_str(), source.c_str(), "Tavrin Ver. 5.1", image, nullptr), kQnErrFile);
    }
    EXPECT_EQ(ReadAll(destination), old);
    EXPECT_EQ(Names(dir_.File("")), (std::vector<std::string>{"saved.KPX", "source.KPX"}));

    // Within what the reader takes, the same save goes through and reads back whole.
    points.pop_back();
    image->GetVersion(1)->ToneCurve_G.SetPoints(points);
    image->SetCurrentVersion(2);
    {
        CKPXWriter writer(renderer);
        ASSERT_EQ(writer.Save(destination.c_str(), source.c_str(), "Tavrin Ver. 5.1", image, nullptr), kQnOk);
    }
    EXPECT_TRUE(KWWrittenVersionsMatch(destination, image));
    image->GetVersion(2)->Exposure += 1;
    EXPECT_FALSE(KWWrittenVersionsMatch(destination, image));
    image->GetVersion(2)->Exposure -= 1;
    image->SetCurrentVersion(0);
    EXPECT_FALSE(KWWrittenVersionsMatch(destination, image));
    image->SetCurrentVersion(2);
    image->RemoveVersion(1);
    EXPECT_FALSE(KWWrittenVersionsMatch(destination, image));
}

TEST_F(KPXVersionSafetyTest, FileWithUnreadVersionsIsNeverRewrittenOverItself) {
    const std::string path = dir_.File("damaged.KPX");
    const std::vector<uint8_t> bytes = ThreeVersionFile(true);
    ASSERT_TRUE(WriteAll(path, bytes));
    QnUserParameter added;
    added.Exposure = 33;

    // Applying settings in place, and a batch whose target is the file itself, are refused.
    for (const bool batch : {false, true}) {
        int32_t state = kBfFileStateReadOnly;  // an earlier, lesser problem of the run
        BfRawRewriteRequest request;
        request.source = path.c_str();
        request.destination = path.c_str();
        request.batch = batch;
        request.newVersion = &added;
        request.fileState = &state;
        EXPECT_EQ(BfRewriteRawFile(request), kBfRewriteCheckFailed) << batch;
        EXPECT_EQ(state, kBfFileStateVersionsUnread) << batch;
        EXPECT_EQ(ReadAll(path), bytes) << batch;
    }
    EXPECT_EQ(Names(dir_.File("")), std::vector<std::string>{"damaged.KPX"});

    // Into another file it is a conversion: the versions that could be read, and the new one.
    const std::string copy = dir_.File("copy.KPX");
    BfRawRewriteRequest request;
    request.source = path.c_str();
    request.destination = copy.c_str();
    request.batch = true;
    request.newVersion = &added;
    ASSERT_EQ(BfRewriteRawFile(request), 0);
    OpenedKpx written(copy);
    ASSERT_NE(written.Image(), nullptr) << written.Code();
    EXPECT_FALSE(written.Image()->HasUnreadVersions());
    ASSERT_EQ(written.Image()->GetVersionCount(), 3);
    EXPECT_EQ(written.Image()->GetVersion(2)->Exposure, 33);
    EXPECT_EQ(ReadAll(path), bytes);
}

}  // namespace
}  // namespace kpxtest
