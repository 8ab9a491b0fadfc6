// Random mutations of small ICC profiles fed to the profile reader, and of a
// JPEG carrying a profile in APP2 chunks fed to the embedded-profile lookup.
// The seed is fixed and the number of cases bounded, so a failure reproduces
// and the run stays short. Beyond "no bad read, leak, overflow or hang" (the
// sanitizers' part) each case checks that a failure carries one of the
// reader's statuses and that a description is no longer than its bytes allow.

#include <gtest/gtest.h>

#include <clocale>
#include <random>

#include "imageio/XpImageStatus.h"
#include "imageio/colour/XpIccProfile.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "platform/files/XpMemoryFile.h"
#include "tests/imageio/IccTestProfiles.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

using imageio_test::BuildIccProfile;
using imageio_test::IccRecipe;
using imageio_test::Sig;

std::vector<std::vector<uint8_t>> Seeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    IccRecipe v2;
    v2.version = 0x02100000;
    v2.tags.push_back({Sig("cprt"), imageio_test::TextDescription("x"), {}, {}});
    v2.tags.push_back({Sig("desc"), imageio_test::TextDescription("sRGB IEC61966-2.1"), {}, {}});
    seeds.push_back(BuildIccProfile(v2));
    IccRecipe v4;
    v4.tags.push_back({Sig("desc"),
                       imageio_test::LocalizedText({{"en", "US", u"Wide Gamut RGB"},
                                                    {"ja", "JP", u"高色域 RGB"},
                                                    {"zh", "TW", u"廣色域 RGB"}}),
                       {}, {}});
    seeds.push_back(BuildIccProfile(v4));
    seeds.push_back(imageio_test::ReadFileBytes(imageio_test::GeneratedProfile("WideGamutRGB.icc")));
    return seeds;
}

void Mutate(std::vector<uint8_t>& bytes, std::mt19937& rng)
{
    const int mutations = 1 + static_cast<int>(rng() % 6);
    for (int m = 0; m < mutations; ++m) {
        // Mostly the header's end, the tag table and the description's counts.
        const size_t at = (rng() % 2) ? 124 + rng() % 100 : rng() % bytes.size();
        if (at >= bytes.size()) continue;
        switch (rng() % 6) {
            case 0: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 1: bytes[at] = static_cast<uint8_t>(rng()); break;
            case 2: bytes[at] = (rng() & 1) ? 0xFF : 0x00; break;
            case 3: bytes.resize(std::max<size_t>(at, 1)); break;
            case 4: bytes[at] = static_cast<uint8_t>(rng() % 64); break;
            default: bytes.resize(bytes.size() + rng() % 48, static_cast<uint8_t>(rng())); break;
        }
    }
}

void Exercise(const std::vector<uint8_t>& bytes, const char* language)
{
    imageio_test::ScopedLanguage scope(language);
    XpMemoryFile file;
    file.Write(bytes.data(), bytes.size(), nullptr);
    file.Seek(0, 0);
    icc_profile profile;
    const int32_t status = profile.Read(&file);
    if (status != kXpImageOK) {
        ASSERT_TRUE(status == kXpImageErrIccType || (status & 0xFF00) == 0x8100 ||
                    status == kXpImageErrNoMemory)
            << std::hex << status;
        return;
    }
    const icc_tag tag = profile.FindTag("desc");
    const XpStringT<char> text = tag.GetTextDescription().GetAscii();
    // At most three UTF-8 bytes for every two stored bytes.
    ASSERT_LE(text.Length(), static_cast<long>(bytes.size()) * 3 / 2);
}

TEST(IccProfileFuzz, RandomMutationsReadCleanly)
{
    std::setlocale(LC_ALL, "C");
    const std::vector<std::vector<uint8_t>> seeds = Seeds();
    const char* languages[] = {"en_US.UTF-8", "ja_JP.UTF-8", "zh_TW", "C"};
    for (const auto& seed : seeds) Exercise(seed, "en_US.UTF-8");
    std::mt19937 rng(0x1CC0FEEDu);
    constexpr int kCases = 12000;
    const double begin = tavrin::fixture::ThreadCpuSeconds();
    for (int n = 0; n < kCases; ++n) {
        std::vector<uint8_t> bytes = seeds[n % seeds.size()];
        Mutate(bytes, rng);
        SCOPED_TRACE(n);
        Exercise(bytes, languages[n % 4]);
        if (HasFatalFailure()) return;
    }
    // A generous bound on the processor time (a busy machine does not lengthen
    // it): the run takes a few seconds even under the sanitizers.
    EXPECT_LT(tavrin::fixture::ThreadCpuSeconds() - begin, 60.0);
}

TEST(IccProfileFuzz, MutatedJpegChunksJoinCleanly)
{
    const std::vector<uint8_t> profile = Seeds()[1];
    vexo_quenor::fixture::JpegFixtureRecipe wanted;
    const size_t half = profile.size() / 2;
    for (int sequence : {2, 1}) {
        vexo_quenor::fixture::JpegSegment segment{0xE2, {}};
        const char id[] = "ICC_PROFILE";
        segment.payload.assign(id, id + 12);
        segment.payload.push_back(static_cast<uint8_t>(sequence));
        segment.payload.push_back(2);
        const size_t start = sequence == 1 ? 0 : half;
        const size_t end = sequence == 1 ? half : profile.size();
        segment.payload.insert(segment.payload.end(), profile.begin() + start, profile.begin() + end);
        wanted.segments.push_back(segment);
    }
    const std::vector<uint8_t> jpeg = vexo_quenor::fixture::EncodeJpeg(wanted);
    {
        XpMemoryFile file;
        file.Write(jpeg.data(), jpeg.size(), nullptr);
        XpImageIoJpeg reader;
        std::unique_ptr<icc_profile> read(reader.GetIccProfile(&file, 0));
        ASSERT_NE(read, nullptr);  // the seed itself reads
    }
    std::mt19937 rng(0xA992u);
    for (int n = 0; n < 6000; ++n) {
        std::vector<uint8_t> bytes = jpeg;
        const int mutations = 1 + static_cast<int>(rng() % 4);
        for (int m = 0; m < mutations; ++m) {
            // Mostly the segment headers and the start of the profile.
            const size_t at = (rng() % 3 == 0) ? rng() % bytes.size() : rng() % 200;
            bytes[at] = static_cast<uint8_t>(rng());
        }
        XpMemoryFile file;
        file.Write(bytes.data(), bytes.size(), nullptr);
        XpImageIoJpeg reader;
        std::unique_ptr<icc_profile> read(reader.GetIccProfile(&file, 0));
        if (read) {
            ASSERT_EQ(reader.GetLastStatus(), kXpImageOK);
            (void)read->FindTag("desc").GetTextDescription().GetAscii().Length();
        } else {
            ASSERT_NE(reader.GetLastStatus(), kXpImageOK);
        }
    }
}

}  // namespace
