// Random mutations of small EXIF structures fed to the tag reader in every mode, to the writer
// and to the in-place edits. The seed is fixed and the number of cases bounded, so a failure
// reproduces and the run stays short. Beyond "no bad read, leak, overflow or hang" (the
// sanitizers' part) each case checks that a tree read in the JPEG/TIFF mode writes back into a
// structure that reads as the same tree, and that an edit that fails leaves every byte alone.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <random>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/tags/XpTiffTagManager.h"
#include "tests/imageio/XpTiffTagTreeSupport.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

using imageio_fixture::BuildExifTiff;
using imageio_fixture::ExifRecipe;
using imageio_fixture::MakerNote;

std::vector<std::vector<uint8_t>> Seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    for (bool big : {false, true}) {
        ExifRecipe recipe;
        recipe.bigEndian = big;
        recipe.orientation = big ? 5 : 6;
        recipe.makerDateCopy = "2020:01:02 03:04:05";
        recipe.makerNote = big ? MakerNote::kCam : MakerNote::kDsc;
        seeds.push_back(BuildExifTiff(recipe));
        recipe.makerNote = MakerNote::kForeign;
        recipe.gps = false;
        seeds.push_back(BuildExifTiff(recipe));
    }
    return seeds;
}

void Mutate(std::vector<uint8_t>& bytes, std::mt19937& rng) {
    const int mutations = 1 + static_cast<int>(rng() % 6);
    for (int m = 0; m < mutations; ++m) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 6) {
            case 0: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 1: bytes[at] = static_cast<uint8_t>(rng()); break;
            case 2: bytes[at] = (rng() & 1) ? 0xFF : 0x00; break;
            case 3: bytes.resize(std::max<size_t>(at, 1)); break;
            case 4:  // a small number where offsets and counts live
                bytes[at] = static_cast<uint8_t>(rng() % 64);
                break;
            default: bytes.resize(bytes.size() + rng() % 48, static_cast<uint8_t>(rng())); break;
        }
    }
}

void ExerciseTree(const XpTiffTagManager& tags) {
    volatile int64_t sink = 0;
    uint32_t n = 0, d = 0;
    bool current = false;
    sink = sink + tags.GetRawFileKind() + tags.IsColorSpaceUncalibrated() + tags.HasMakerTag1003() +
           tags.IsMakerNoteDateCurrent(&current) + tags.GetExposureTime(&n, &d) +
           tags.GetExposureTimeString().Length();
    for (const XpTiffTagIFD* ifd : {tags.GetIFD(0), tags.GetIFD(1), tags.GetExifIFD(),
                                    tags.GetGPSIFD(), tags.GetMakerNoteIFD(), tags.GetSubIFD(),
                                    tags.GetDNGPrivateSubIFD(), tags.GetDNGPrivateRawIFD(1)}) {
        if (!ifd) continue;
        for (size_t i = 0; i < ifd->GetCount(); ++i) {
            const XpTiffTagDataBase* v = ifd->GetAt(i);
            sink = sink + v->Dump().Length() + v->ValueToString(v->GetCount()).Length() +
                   ifd->GetLong(v->GetTag(), true, 1) + ifd->GetAsciiString(v->GetTag(), true).Length();
        }
    }
}

// Runs one edit on a copy; a failure must leave the bytes as they were.
template <typename Edit> void ExpectCleanEdit(const std::vector<uint8_t>& bytes, int64_t header, Edit edit) {
    XpMemoryFile file;
    file.Write(bytes.data(), bytes.size(), nullptr);
    const int32_t status = edit(&file, header);
    const auto* after = static_cast<const uint8_t*>(file.GetData());
    ASSERT_EQ(file.GetSize(), static_cast<int64_t>(bytes.size()));
    if (status != kXpImageOK) {
        ASSERT_EQ(std::memcmp(after, bytes.data(), bytes.size()), 0) << "status " << status;
    }
}

void Exercise(const std::vector<uint8_t>& bytes) {
    for (int mode : {kXpTagReadModeStandard, kXpTagReadModeQmf, kXpTagReadModeRaw}) {
        bool ok = false;
        auto tags = imageio_test::ReadTree(bytes, mode, 0, &ok);
        if (!ok) {
            ASSERT_EQ(tags->GetRoot(), nullptr);
            continue;
        }
        ExerciseTree(*tags);
        if (tags->GetIFDCount() == 0) continue;  // a bare header: nothing to read back
        std::unique_ptr<XpTiffTagManager> copy(tags->Clone());
        const std::vector<uint8_t> written = imageio_test::WriteTree(*copy);
        ASSERT_FALSE(written.empty());
        bool again = false;
        auto reread = imageio_test::ReadTree(written, mode, 0, &again);
        ASSERT_TRUE(again);
        if (mode == kXpTagReadModeStandard) {
            ASSERT_EQ(reread->GetReadStatus(), kXpImageOK);
            ASSERT_EQ(imageio_test::Describe(*reread), imageio_test::Describe(*tags));
        }
    }
    XpDateTime date;
    date.ParseDateTime("2030:01:01 00:00:00", "%d:%d:%d %d:%d:%d");
    ExpectCleanEdit(bytes, 0, [](XpAbstractFile* f, int64_t h) {
        return XpTiffTagManager::SetOrientationInFile(f, h, 1, false);
    });
    ExpectCleanEdit(bytes, 0, [&](XpAbstractFile* f, int64_t h) {
        return XpTiffTagManager::SetDateTimeInFile(f, h, date, false);
    });
    ExpectCleanEdit(bytes, 0, [&](XpAbstractFile* f, int64_t h) {
        return XpTiffTagManager::SetDateTimeOriginalInFile(f, h, date);
    });
    ExpectCleanEdit(bytes, 0, [](XpAbstractFile* f, int64_t h) {
        return XpTiffTagManager::SetPreviewInFile(f, h, 7, 9);
    });
    ExpectCleanEdit(bytes, 0, [](XpAbstractFile* f, int64_t h) {
        uint32_t v = 5;
        return XpTiffTagManager::AccessRatingInFile(f, h, true, &v, false);
    });
}

TEST(TiffTagFuzz, RandomMutationsReadWriteAndEditCleanly) {
    std::setlocale(LC_ALL, "C");
    const std::vector<std::vector<uint8_t>> seeds = Seeds();
    for (const auto& seed : seeds) Exercise(seed);
    std::mt19937 rng(0x7A65EEDu);
    constexpr int kCases = 3000;
    const double begin = tavrin::fixture::ThreadCpuSeconds();
    for (int n = 0; n < kCases; ++n) {
        std::vector<uint8_t> bytes = seeds[n % seeds.size()];
        Mutate(bytes, rng);
        SCOPED_TRACE(n);
        Exercise(bytes);
        if (HasFatalFailure()) return;
    }
    // A generous bound on the processor time (a busy machine does not lengthen
    // it): the whole run takes a few seconds even under the sanitizers.
    EXPECT_LT(tavrin::fixture::ThreadCpuSeconds() - begin, 60.0);
}

TEST(TiffTagFuzz, MutatedJpegSegmentsLocateCleanly) {
    ExifRecipe recipe;
    const std::vector<uint8_t> jpeg = imageio_fixture::WrapInJpeg(BuildExifTiff(recipe), true);
    std::mt19937 rng(0x1E6u);
    for (int n = 0; n < 2000; ++n) {
        std::vector<uint8_t> bytes = jpeg;
        // Mostly the segment headers and the first IFD.
        const int mutations = 1 + static_cast<int>(rng() % 4);
        for (int m = 0; m < mutations; ++m) {
            const size_t at = (rng() % 3 == 0) ? rng() % bytes.size() : rng() % 64;
            bytes[at] = static_cast<uint8_t>(rng());
        }
        XpMemoryFile file;
        file.Write(bytes.data(), bytes.size(), nullptr);
        XpImageIoJpeg reader;
        XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager(&file, 0);
        if (tags) ExerciseTree(*tags);
        const int32_t status = reader.RotateOrientation(&file, 0, 1);
        if (status != kXpImageOK) {
            ASSERT_EQ(std::memcmp(file.GetData(), bytes.data(), bytes.size()), 0);
        }
    }
}

}  // namespace
