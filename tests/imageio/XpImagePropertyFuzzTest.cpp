// Random mutations of small JPEG, TIFF and KPX files fed to the quick property readers. The seed
// is fixed and the number of cases bounded, so a failure reproduces and the run stays short.
// Beyond "no bad read, leak, overflow or hang" (the sanitizers' part) each case checks what a
// reader promises whatever its input: bounded texts, a size whenever it reports success, and as
// many thumbnail slots as images.

#include <gtest/gtest.h>

#include <clocale>
#include <random>

#include "imageio/properties/XpImagePropertyHelper.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpMemoryFile.h"
#include "tests/imageio/XpImagePropertyFixtures.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

using namespace property_fixture;

struct Seed {
    std::vector<uint8_t> bytes;
    int family;  // 0 JPEG, 1 TIFF, 2 KPX
};

std::vector<Seed> Seeds() {
    std::vector<Seed> seeds;
    for (bool big : {false, true}) {
        CameraRecipe r;
        r.bigEndian = big;
        r.rating = 3;
        r.lensId = 2550;
        r.lensRecord = {0x81, 0x00, 0x18, 0x00, 0x55, 0x35, 0x56, 0x4A};
        seeds.push_back({CameraJpeg(16, 8, {{0xE1, ExifSegment(BuildCameraTiff(r))}}), 0});
        r.width = 640;
        r.height = 480;
        r.longSize = big;
        r.lensModel = "Some lens";
        seeds.push_back({BuildCameraTiff(r), 1});
    }
    vexo_quenor::fixture::KpxFixtureRecipe wanted = vexo_quenor::fixture::ReferenceKpxRecipe(16, 12);
    wanted.versions.resize(2);
    wanted.makePreview = false;
    vexo_quenor::fixture::KpxFixture kpx;
    std::string error;
    EXPECT_TRUE(vexo_quenor::fixture::BuildKpxFixture(wanted, kpx, &error)) << error;
    seeds.push_back({kpx.bytes, 2});
    return seeds;
}

// One case: mutations of a seed's bytes, undone afterwards, so that a large seed (a KPX file
// is over half a megabyte) is never copied per case.
class MutableCase {
public:
    explicit MutableCase(const std::vector<uint8_t>& seed) : m_bytes(seed), m_seedSize(seed.size())
    {
        m_bytes.resize(seed.size() + kSlack, 0);
    }

    void Mutate(std::mt19937& rng) {
        m_size = m_seedSize;
        const int mutations = 1 + static_cast<int>(rng() % 6);
        for (int m = 0; m < mutations && m_size > 0; ++m) {
            // Mostly where headers, entries and offsets live.
            const size_t span = (rng() % 3 == 0) ? m_size : std::min<size_t>(m_size, 2048);
            const size_t at = rng() % span;
            switch (rng() % 6) {
                case 0: Set(at, m_bytes[at] ^ static_cast<uint8_t>(1u << (rng() % 8))); break;
                case 1: Set(at, static_cast<uint8_t>(rng())); break;
                case 2: Set(at, (rng() & 1) ? 0xFF : 0x00); break;
                case 3: m_size = std::max<size_t>(at, 1); break;
                case 4: Set(at, static_cast<uint8_t>(rng() % 64)); break;
                default: {
                    const size_t more = std::min<size_t>(rng() % 48, m_seedSize + kSlack - m_size);
                    const uint8_t fill = static_cast<uint8_t>(rng());
                    for (size_t i = 0; i < more; ++i) Set(m_size + i, fill);
                    m_size += more;
                    break;
                }
            }
        }
    }

    void Undo() {
        for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it) m_bytes[it->first] = it->second;
        m_undo.clear();
        m_size = m_seedSize;
    }

    uint8_t* Data() { return m_bytes.data(); }
    size_t Size() const { return m_size; }

private:
    static constexpr size_t kSlack = 64;
    void Set(size_t at, uint8_t value) {
        m_undo.emplace_back(at, m_bytes[at]);
        m_bytes[at] = value;
    }
    std::vector<uint8_t> m_bytes;
    size_t m_seedSize;
    size_t m_size = 0;
    std::vector<std::pair<size_t, uint8_t>> m_undo;
};

void Exercise(uint8_t* data, size_t size, int family) {
    XpMemoryFile file(data, static_cast<int64_t>(size), false);
    XpImagePropertyHelperJpeg jpeg;
    XpImagePropertyHelperTiff tiff;
    XpImagePropertyHelperRAW raw;
    XpImagePropertyHelper* helpers[] = {&jpeg, &tiff, &raw};
    const int32_t types[] = {0x10000101, kXpFileTypeTiff, kXpFileTypeKpx};
    // Each file through its own reader and, now and then, through the others too.
    for (int h = 0; h < 3; ++h) {
        if (h != family && (size & 3) != 0) continue;
        XpImagePropertyHelper* helper = helpers[h];
        const bool read = helper->Read(&file, types[h]);
        if (read && h != 2) {
            ASSERT_GT(helper->GetStoredSize().cx + helper->GetStoredSize().cy, 0);
        }
        ASSERT_LE(helper->GetModel().Length(), 30);
        ASSERT_LE(helper->GetLens().Length(), 255);
        // JPEG and TIFF files have one thumbnail slot, raw files one per stored image.
        const size_t slots = h == 2 ? static_cast<size_t>(helper->GetImageCount()) : 1;
        ASSERT_EQ(helper->GetThumbnails().size(), slots);
        ASSERT_LE(helper->GetImageCount(), 64);
        volatile int64_t sink = int64_t{helper->GetOrientation()} + helper->GetRating() +
                                helper->GetLensCode() + helper->GetDateTaken().GetYear() +
                                helper->GetDateTime().GetYear();
        (void)sink;
    }
}

TEST(PropertyReaderFuzz, RandomMutationsReadCleanly) {
    std::setlocale(LC_ALL, "C");
    std::vector<Seed> seeds = Seeds();
    std::vector<MutableCase> cases;
    for (Seed& seed : seeds) {
        Exercise(seed.bytes.data(), seed.bytes.size(), seed.family);
        cases.emplace_back(seed.bytes);
    }
    std::mt19937 rng(0x9E7A11u);
    constexpr int kCases = 12000;
    const double begin = tavrin::fixture::ThreadCpuSeconds();
    for (int n = 0; n < kCases; ++n) {
        MutableCase& bytes = cases[n % seeds.size()];
        bytes.Mutate(rng);
        SCOPED_TRACE(n);
        Exercise(bytes.Data(), bytes.Size(), seeds[n % seeds.size()].family);
        bytes.Undo();
        if (HasFatalFailure()) return;
    }
    // A generous bound on the processor time (a busy machine does not lengthen
    // it): the whole run takes a few seconds even under the sanitizers.
    EXPECT_LT(tavrin::fixture::ThreadCpuSeconds() - begin, 60.0);
}

}  // namespace
