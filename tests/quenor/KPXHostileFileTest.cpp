// Small hostile KPX files must open quickly and must not make the engine take memory out of
// proportion to their size: declared raw sizes far beyond the strip, and development-settings
// blocks whose versions point many times into one huge directory, or whose many small
// directories all carry long tone curves.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quenor/api/QnUserParameter.h"
#include "quenor/container/KPXParser.h"
#include "quenor/container/QnKPX.h"
#include "quenor/core/QnResourceManager.h"
#include "tests/quenor/KpxTestFile.h"
#include "tests/support/ThreadCpuTime.h"
#include "tests/support/TiffIfdWriter.h"

namespace vexo_quenor {
namespace {

using namespace kpxtest;
using fixture::ByteWriter;
using fixture::KpxFixtureRecipe;

// ---------------------------------------------------------------------------------------------
// Declared raw sizes

TEST(KPXHostileFileTest, DeclaredRawSizeIsCheckedBeforeThePlaneIsTaken) {
    struct Case {
        const char* what;
        int32_t model;
        uint32_t rawType;
        uint32_t width, height;
        int64_t stripCount;  // -1: keep the built one
        error want;
    } cases[] = {
        {"16-bit, 2 GB declared over a small strip", 300, 0, 32768, 32000, -1, kQnErrFormat},
        {"16-bit, strip one sample short", 300, 0, 64, 48, 64 * 48 * 2 - 2, kQnErrFormat},
        {"12-bit, 2 GB declared over a small strip", 300, 1, 32768, 32000, -1, kQnErrFormat},
        {"compressed, 1 GB strip declared beyond the file", 300, 2, 32768, 32000,
         int64_t{32768} * 32000, kQnErrMissingObject},
        {"coded differences, plane beyond the model's geometry", 259, 3, 32768, 32000, -1,
         kQnErrFormat},
        {"coded differences, the model's size over a small strip", 259, 3, 3880, 2600, -1,
         kQnErrFormat},
    };
    for (const Case& c : cases) {
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.modelId = c.model;
        fixture::KpxFixture built = Build(recipe);
        std::vector<uint8_t>& b = built.bytes;
        SetValueField(b, built.layout.rawIfd, 0x7000, c.rawType);
        SetValueField(b, built.layout.rawIfd, 0x0100, c.width);
        SetValueField(b, built.layout.rawIfd, 0x0101, c.height);
        if (c.stripCount >= 0) {
            SetValueField(b, built.layout.rawIfd, 0x0117, static_cast<uint32_t>(c.stripCount));
        }
        Parsed p = ParseBytes(b);
        ASSERT_EQ(p.result, kQnOk) << c.what;
        ASSERT_EQ(p.image->GetWidth(), static_cast<int32_t>(c.width)) << c.what;
        QnResourceManager::ResetPeaks();
        EXPECT_EQ(p.image->Load(p.file->Get()), c.want) << c.what;
        EXPECT_EQ(p.image->GetPixelPlane()->buffer, nullptr) << c.what;
        // Nothing near the declared size was ever taken.
        EXPECT_LT(QnResourceManager::Stats().peakLiveLargeBytes, size_t{64} << 20) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Settings blocks

constexpr size_t kFileLimit = 1000 * 1000;  // every file here stays below 1 MB
// Opening such a file takes well under a second of processor time in a plain build (a few
// tenths under the sanitizers); before directories were indexed once it took minutes. The
// sanitizers slow the work itself, so their builds get room to spare.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kOpenLimitSeconds = 10.0;
#else
constexpr double kOpenLimitSeconds = 1.0;
#endif
constexpr uint32_t kVersions = 1000;
constexpr uint32_t kCurvePoints = 512;  // stored; far more than are read
constexpr uint32_t kEntrySize = 12;

void PutEntry(ByteWriter& w, size_t at, uint16_t tag, uint16_t type, uint32_t count,
              uint32_t field) {
    w.Put16(at, tag);
    w.Put16(at + 2, type);
    w.Put32(at + 4, count);
    w.Put32(at + 8, field);
}

// The settings IFD at the block's start: current version 0, kVersions version offsets
// (counted from the block's start, as the writer counts them), settings format 257. Returns
// where the block's free space begins.
size_t PutSettingsIfd(std::vector<uint8_t>& block, const std::vector<uint32_t>& offsets) {
    ByteWriter w(block, false);
    w.Put16(0, 3);
    const uint32_t values = 2 + 3 * kEntrySize + 4;
    PutEntry(w, 2, 0xD000, fixture::kTypeLong, 1, 0);
    PutEntry(w, 2 + kEntrySize, 0xD001, fixture::kTypeLong, static_cast<uint32_t>(offsets.size()),
             values);
    PutEntry(w, 2 + 2 * kEntrySize, 0xD002, fixture::kTypeLong, 1, 257);
    w.Put32(2 + 3 * kEntrySize, 0);
    for (size_t i = 0; i < offsets.size(); ++i) w.Put32(values + 4 * i, offsets[i]);
    return values + 4 * offsets.size();
}

// Curve coordinates: x runs 1, 2, ... (all inside the curve), y follows it.
size_t PutCurveData(std::vector<uint8_t>& block, size_t at) {
    ByteWriter w(block, false);
    for (uint32_t i = 0; i < kCurvePoints; ++i) {
        w.Put16(at + 2 * i, static_cast<uint16_t>(1 + i % 510));
        w.Put16(at + 2 * kCurvePoints + 2 * i, static_cast<uint16_t>(510 - i % 510));
    }
    return at + 4 * kCurvePoints;
}

// The eight curve entries of a directory at dir whose values lie at data (both counted from
// the block's start; the directory's offsets count from its own start).
void PutCurveEntries(ByteWriter& w, size_t at, size_t dir, size_t data) {
    for (uint16_t i = 0; i < 4; ++i) {
        PutEntry(w, at + kEntrySize * (2 * i), static_cast<uint16_t>(0x9000 + i),
                 fixture::kTypeShort, kCurvePoints, static_cast<uint32_t>(data - dir));
        PutEntry(w, at + kEntrySize * (2 * i + 1), static_cast<uint16_t>(0x9004 + i),
                 fixture::kTypeShort, kCurvePoints,
                 static_cast<uint32_t>(data + 2 * kCurvePoints - dir));
    }
}

// A file whose raw and header take `base` bytes and whose settings block is `block`.
std::vector<uint8_t> FileWithBlock(std::vector<uint8_t> block) {
    KpxFixtureRecipe recipe = SmallRecipe(16, 16);
    recipe.makePreview = false;
    recipe.settingsBlock = std::move(block);
    return Build(recipe).bytes;
}

size_t BaseFileSize() {
    KpxFixtureRecipe recipe = SmallRecipe(16, 16);
    recipe.makePreview = false;
    return Build(recipe).bytes.size();
}

// One huge directory: junk entries first, then the version's tags (curves among them) at its
// end, so that a linear scan walks all of it for every tag.
struct HugeDirectory {
    size_t at = 0;
    uint32_t entries = 0;
};

HugeDirectory PutHugeDirectory(std::vector<uint8_t>& block, size_t at, size_t room,
                               bool overlapping) {
    HugeDirectory d;
    d.at = at;
    const size_t tail = 2 + 4 + 4 * kCurvePoints;
    d.entries = static_cast<uint32_t>(std::min<size_t>(65535, (room - tail) / kEntrySize));
    ByteWriter w(block, false);
    w.Put16(at, static_cast<uint16_t>(d.entries));
    const size_t first = at + 2;
    const size_t data = first + size_t{kEntrySize} * d.entries + 4;
    const uint32_t own = 10;  // version tags at the end: 0x8000 .. 0x8001 and the 8 curves
    for (uint32_t j = 0; j + own < d.entries; ++j) {
        // With overlapping directories, the last two bytes of entry j are the entry count of
        // the directory that starts there: the entries from j + 1 to the end.
        const uint32_t field = overlapping ? (d.entries - j - 1) << 16 : 0;
        PutEntry(w, first + size_t{kEntrySize} * j, static_cast<uint16_t>(0x0100 + j % 0x7000),
                 fixture::kTypeLong, 1, field);
    }
    const size_t tags = first + size_t{kEntrySize} * (d.entries - own);
    PutEntry(w, tags, 0x8000, fixture::kTypeLong, 1, 2);
    PutEntry(w, tags + kEntrySize, 0x8031, fixture::kTypeShort, 1, 0xFFEC);  // -20
    PutCurveEntries(w, tags + 2 * kEntrySize, at, data);
    w.Put32(data - 4, 0);
    PutCurveData(block, data);
    return d;
}

// The processor time the open takes: a busy machine does not lengthen it.
double OpenSeconds(const std::vector<uint8_t>& bytes, Parsed* out) {
    const double start = tavrin::fixture::ThreadCpuSeconds();
    *out = ParseBytes(bytes);
    return tavrin::fixture::ThreadCpuSeconds() - start;
}

TEST(KPXHostileFileTest, VersionsSharingOneHugeDirectoryOpenQuickly) {
    const size_t room = kFileLimit - BaseFileSize() - 64;
    std::vector<uint8_t> block;
    const size_t settingsEnd = 2 + 3 * kEntrySize + 4 + 4 * kVersions;
    const HugeDirectory dir = PutHugeDirectory(block, settingsEnd, room - settingsEnd, false);
    PutSettingsIfd(block, std::vector<uint32_t>(kVersions, static_cast<uint32_t>(dir.at)));
    const std::vector<uint8_t> bytes = FileWithBlock(block);
    ASSERT_LT(bytes.size(), kFileLimit);
    EXPECT_GT(dir.entries, 20000u);

    Parsed p;
    const double seconds = OpenSeconds(bytes, &p);
    ASSERT_EQ(p.result, kQnOk);
    EXPECT_LT(seconds, kOpenLimitSeconds) << bytes.size() << " bytes";
    ASSERT_EQ(p.image->GetVersionCount(), static_cast<int32_t>(kVersions));
    for (int32_t i : {0, 1, 999}) {
        const QnUserParameter* v = p.image->GetVersion(i);
        EXPECT_EQ(v->ColorModeByNum, 2) << i;
        int32_t radius = 0, central = 0, peripheral = 0;
        v->PeripheralIllumination.Get(&radius, &central, &peripheral);
        EXPECT_EQ(central, -20) << i;
        // The first points of the long list, the two ends dropped as unmarked.
        EXPECT_EQ(v->ToneCurve_Y.GetPointCount(), static_cast<int>(KPXParser::kMaxCurvePoints))
            << i;
    }
}

TEST(KPXHostileFileTest, VersionsAtOverlappingHugeDirectoriesOpenQuickly) {
    const size_t room = kFileLimit - BaseFileSize() - 64;
    std::vector<uint8_t> block;
    const size_t settingsEnd = 2 + 3 * kEntrySize + 4 + 4 * kVersions;
    const HugeDirectory dir = PutHugeDirectory(block, settingsEnd, room - settingsEnd, true);
    // Version k starts k entries further on: a directory of all the entries that follow.
    std::vector<uint32_t> offsets;
    for (uint32_t k = 0; k < kVersions; ++k)
        offsets.push_back(static_cast<uint32_t>(dir.at + size_t{kEntrySize} * k));
    PutSettingsIfd(block, offsets);
    const std::vector<uint8_t> bytes = FileWithBlock(block);
    ASSERT_LT(bytes.size(), kFileLimit);

    Parsed p;
    const double seconds = OpenSeconds(bytes, &p);
    ASSERT_EQ(p.result, kQnOk);
    EXPECT_LT(seconds, kOpenLimitSeconds) << bytes.size() << " bytes";
    // The first directories are read whole; the file does not pay for all of them.
    ASSERT_GE(p.image->GetVersionCount(), 2);
    EXPECT_EQ(p.image->GetVersion(0)->ColorModeByNum, 2);
}

TEST(KPXHostileFileTest, ManySmallVersionsWithLongCurvesOpenQuickly) {
    std::vector<uint8_t> block;
    const size_t settingsEnd = 2 + 3 * kEntrySize + 4 + 4 * kVersions;
    const size_t dirs = settingsEnd;
    const size_t dirSize = 2 + 8 * kEntrySize + 4;
    // The curve values after the directories: a directory's offsets count from its own start.
    const size_t data = dirs + dirSize * kVersions;
    PutCurveData(block, data);
    std::vector<uint32_t> offsets;
    ByteWriter w(block, false);
    for (uint32_t k = 0; k < kVersions; ++k) {
        const size_t at = dirs + dirSize * k;
        offsets.push_back(static_cast<uint32_t>(at));
        w.Put16(at, 8);
        PutCurveEntries(w, at + 2, at, data);
        w.Put32(at + 2 + 8 * kEntrySize, 0);
    }
    PutSettingsIfd(block, offsets);
    const std::vector<uint8_t> bytes = FileWithBlock(block);
    ASSERT_LT(bytes.size(), kFileLimit);

    Parsed p;
    const double seconds = OpenSeconds(bytes, &p);
    ASSERT_EQ(p.result, kQnOk);
    EXPECT_LT(seconds, kOpenLimitSeconds) << bytes.size() << " bytes";
    ASSERT_EQ(p.image->GetVersionCount(), static_cast<int32_t>(kVersions));
    EXPECT_EQ(p.image->GetVersion(999)->ToneCurve_R.GetPointCount(),
              static_cast<int>(KPXParser::kMaxCurvePoints));
}

}  // namespace
}  // namespace vexo_quenor
