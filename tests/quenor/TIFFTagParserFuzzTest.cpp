// Random mutations of valid TIFFs fed to the tag reader with every getter. The seed is fixed
// and the number of cases bounded, so a failure reproduces and the run stays short; the point
// is that the sanitizers see no bad read, leak or overflow and that nothing hangs.

#include "quenor/container/TIFFTagParser.h"

#include <gtest/gtest.h>

#include <random>

#include "quenor/container/QnPrivateBlock.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/TiffIfdWriter.h"

namespace vexo_quenor::TIFFTagParser {
namespace {

using fixture::ByteWriter;
using fixture::TiffIfdWriter;

// Builds a small TIFF in either byte order with a mix of value types, in-line and out of line. The
// second IFD is reachable both through tag 0x8769 and through the next link of the first, and
// links back to offset 8, so even the unmutated seed contains a loop.
std::vector<uint8_t> SeedTiff(bool big) {
    std::vector<uint8_t> buf;
    ByteWriter w(buf, big);
    w.Put8(0, big ? 'M' : 'I');
    w.Put8(1, big ? 'M' : 'I');
    w.Put16(2, 42);
    w.Put32(4, 8);
    TiffIfdWriter ifd0(big);
    ifd0.AddShorts(0x0100, {640, 480});
    ifd0.AddShorts(0x0101, {1, 2, 3, 4, 5});
    ifd0.AddSShorts(0x0102, {-7});
    ifd0.AddLongs(0x0103, {0xDEADBEEF, 5});
    ifd0.AddAscii(0x0110, "TQ-300 model text");
    ifd0.AddBytes(0x828E, fixture::kTypeByte, {1, 0, 2, 1});
    ifd0.AddRationals(0x011A, fixture::kTypeRational, {350, 1});
    ifd0.AddSLongs(0x0109, {-1, 2, -3});
    ifd0.AddBytes(0x927C, fixture::kTypeUndefined, std::vector<uint8_t>(40, 0x5A));
    ifd0.AddLongs(0x8769, {0});  // patched below to the second IFD
    const size_t end0 = ifd0.WriteAt(buf, 8, 0);
    // Rounds up to an even offset: 301 becomes 302, 300 stays.
    const uint32_t second = static_cast<uint32_t>((end0 + 1) & ~size_t{1});
    TiffIfdWriter ifd1(big);
    ifd1.AddShorts(0x8827, {400});
    ifd1.AddShorts(0x9209, {1});
    ifd1.AddAscii(0x9003, "2026:01:02 03:04:05");
    ifd1.WriteAt(buf, second, 8);  // links back to IFD0: a loop
    // Patch the Exif link and IFD0's next link.
    const size_t n0 = 10;
    // The entry is found by its tag, so the patch does not depend on the order in which the writer
    // places entries. n0 has to equal the number of Add calls on ifd0, because the next link is
    // located from it too.
    for (size_t i = 0; i < n0; ++i) {
        const size_t e = 8 + 2 + 12 * i;
        const uint16_t tag = big ? (buf[e] << 8) | buf[e + 1] : buf[e] | (buf[e + 1] << 8);
        if (tag == 0x8769) w.Put32(e + 8, second);
    }
    // The next link sits behind the entry count and the ten 12-byte entries, at 8 + 2 + 120 = 130.
    w.Put32(8 + 2 + 12 * n0, second);
    return buf;
}

// Opens up to three IFDs from the bytes and calls each getter on known tags and one absent tag.
// Results are not compared; the reads themselves are the test.
void Exercise(const std::vector<uint8_t>& bytes) {
    TIFFSourceAccessorMemory source(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TIFF tiff;
    tiff.SetAccessor(&source);
    std::unique_ptr<ITIFFIFD> ifd0 = tiff.GetFirstIFD();
    std::vector<uint32_t> chain;
    // Runs before the null check, so the chain walk is also tried on files whose header gives no
    // IFD.
    tiff.CollectIFDChain(8, chain);
    if (!ifd0) return;
    std::vector<std::unique_ptr<ITIFFIFD>> ifds;
    ifds.push_back(std::move(ifd0));
    ifds.push_back(tiff.GetIFD(ifds[0]->GetLong(0x8769, 0), 0));
    // Treats the filler bytes of 0x927C as an IFD, with the second LONG of 0x0103 (5 in the seed)
    // as its base, so that an implausible entry count and an odd base are covered.
    ifds.push_back(tiff.GetIFD(ifds[0]->GetValueOffset(0x927C), ifds[0]->GetLong(0x0103, 1)));
    const uint16_t tags[] = {0x0100, 0x0101, 0x0102, 0x0103, 0x0110, 0x828E, 0x011A,
                             0x0109, 0x927C, 0x8769, 0x8827, 0x9209, 0x9003, 0x1234};
    std::vector<uint8_t> out;
    // Being volatile, the sum has to be stored, which keeps the compiler from dropping getter
    // calls whose results are otherwise unused.
    volatile int64_t sink = 0;
    for (const auto& ifd : ifds) {
        if (!ifd) continue;
        for (uint16_t tag : tags) {
            const uint32_t count = ifd->GetCount(tag);
            // Goes two indexes past the end of short values: count 3 reads indexes 0 to 4. Longer
            // values stop at index 6, so a mutated huge count cannot make the loop long.
            const uint32_t last = count < 6 ? count + 1 : 6;
            for (uint32_t i = 0; i <= last; ++i) {
                sink = sink + ifd->GetByte(tag, i) + ifd->GetShort(tag, i) + ifd->GetLong(tag, i) +
                       ifd->GetInteger(tag, i) + ifd->GetSByte(tag, i) + ifd->GetSShort(tag, i) +
                       ifd->GetSLong(tag, i) + ifd->GetSignedInteger(tag, i);
            }
            // For an absent or empty tag count - 1 wraps to 0xFFFFFFFF, which must be refused like
            // any other index out of range.
            sink = sink + ifd->GetByte(tag, count - 1) + ifd->GetLong(tag, 0xFFFFFFFFu);
            if (ifd->GetData(tag, out)) sink = sink + static_cast<int64_t>(out.size());
            if (ifd->GetString(tag, out)) sink = sink + static_cast<int64_t>(out.size());
            sink = sink + ifd->GetValueOffset(tag) + ifd->HasTag(tag);
        }
    }
}

TEST(TIFFTagParserFuzz, RandomMutationsReadCleanly) {
    std::mt19937 rng(0x5EED1234u);
    const std::vector<uint8_t> seeds[2] = {SeedTiff(false), SeedTiff(true)};
    for (const auto& seed : seeds) Exercise(seed);
    constexpr int kCases = 20000;
    for (int n = 0; n < kCases; ++n) {
        // Each case starts from a fresh seed, alternating little and big endian, so damage does
        // not add up between cases.
        std::vector<uint8_t> bytes = seeds[n & 1];
        const int mutations = 1 + static_cast<int>(rng() % 8);
        for (int m = 0; m < mutations; ++m) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 5) {
                case 0:  // flip a bit
                    bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 1:  // random byte
                    bytes[at] = static_cast<uint8_t>(rng());
                    break;
                case 2:  // extreme byte
                    bytes[at] = (rng() & 1) ? 0xFF : 0x00;
                    break;
                case 3:  // truncate
                    bytes.resize(at);
                    break;
                default:  // grow with junk
                    bytes.resize(bytes.size() + rng() % 64, static_cast<uint8_t>(rng()));
                    break;
            }
            // Truncation at 0 empties the buffer, and the next mutation takes rng() modulo its
            // size, so one byte is put back.
            if (bytes.empty()) bytes.push_back('I');
        }
        Exercise(bytes);
    }
    SUCCEED();
}

// Mutations of a small KPX in the region of its private IFD and enciphered sub-IFD, read the
// way the KPX reader reads them: the block deciphered, the sub-IFD and its style blocks read
// through the deciphering byte source.
void ExercisePrivate(const std::vector<uint8_t>& bytes, uint32_t privateIfd) {
    TIFFSourceAccessorMemory file(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TIFF tiff;
    tiff.SetAccessor(&file);
    std::unique_ptr<ITIFFIFD> priv = tiff.GetIFD(privateIfd, 0);
    if (!priv) return;
    uint32_t size = 0, offset = 0;
    std::unique_ptr<uint8_t[]> block = ReadPrivateBlock(priv.get(), &file, &size, &offset);
    if (!block) return;
    QnPrivateBlockSource source(&file, block.get(), size, offset);
    // From here the same TIFF reads through the deciphering source. The file and the block have to
    // outlive it, as both were handed over by pointer.
    tiff.SetAccessor(source.Get());
    std::unique_ptr<ITIFFIFD> sub = tiff.GetIFD(offset, 0);
    const uint16_t tags[] = {0x7310, 0x7311, 0x7312, 0x7800, 0x7802, 0x7820, 0x78B0, 0x78BD,
                             0x78C0, 0x78D8, 0x784E, 0x787E, 0x788B, 0x7770, 0x7771, 0x78E1,
                             0x78FC, 0x78FD, 0x794A, 0x7980, 0x7982, 0x74C3, 0x74C5, 0x74C0};
    std::vector<uint8_t> out;
    volatile int64_t sink = 0;
    // The count comes from mutated data, so it is capped at 16. It must be read before sub is
    // moved into the vector.
    const uint32_t blocks = std::min<uint32_t>(sub->GetCount(0x74C0), 16);
    std::vector<std::unique_ptr<ITIFFIFD>> ifds;
    ifds.push_back(std::move(sub));
    for (uint32_t i = 0; i < blocks; ++i) {
        ifds.push_back(tiff.GetIFD(static_cast<uint32_t>(ifds[0]->GetInteger(0x74C0, i)), 0));
    }
    for (const auto& ifd : ifds) {
        if (!ifd) continue;
        for (uint16_t tag : tags) {
            const uint32_t count = ifd->GetCount(tag);
            // Covers first, second, middle, last and one past the end: count 10 gives 0, 1, 5, 9
            // and 10.
            for (uint32_t i : {0u, 1u, count / 2, count - 1, count}) {
                sink =
                    sink + ifd->GetInteger(tag, i) + ifd->GetShort(tag, i) + ifd->GetLong(tag, i);
            }
            if (ifd->GetData(tag, out)) sink = sink + static_cast<int64_t>(out.size());
            if (ifd->GetString(tag, out)) sink = sink + static_cast<int64_t>(out.size());
        }
    }
}

TEST(TIFFTagParserFuzz, KpxPrivateBlockMutationsReadCleanly) {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(16, 16);
    recipe.formatCode = 0x3210;
    recipe.makePreview = false;
    fixture::KpxFixture kpx;
    std::string error;
    ASSERT_TRUE(fixture::BuildKpxFixture(recipe, kpx, &error)) << error;
    const uint32_t privateIfd = kpx.layout.privateIfd;
    const uint32_t regionEnd = kpx.privateContentEnd;
    ExercisePrivate(kpx.bytes, privateIfd);
    std::mt19937 rng(0xB10C5EEDu);
    std::vector<uint8_t> bytes = kpx.bytes;
    constexpr int kCases = 400;
    for (int n = 0; n < kCases; ++n) {
        // Records the bytes about to change, so each case can be undone without copying the whole
        // file again. The length never changes here, which keeps privateIfd and regionEnd valid.
        std::vector<std::pair<size_t, uint8_t>> saved;
        const int mutations = 1 + static_cast<int>(rng() % 6);
        for (int m = 0; m < mutations; ++m) {
            // Mostly the private IFD and the sub-IFD's entries, sometimes anywhere in the block.
            const size_t span = (rng() % 4 == 0) ? regionEnd - privateIfd : 2800;
            const size_t at = privateIfd + rng() % span;
            saved.emplace_back(at, bytes[at]);
            bytes[at] = (rng() % 3 == 0) ? static_cast<uint8_t>(bytes[at] ^ (1u << (rng() % 8)))
                                         : static_cast<uint8_t>(rng());
        }
        ExercisePrivate(bytes, privateIfd);
        // Undone newest first, because one byte may be hit twice: going from 0x10 to 0x22 to 0x33
        // saves 0x10, then 0x22, and only the reverse order ends at 0x10.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) bytes[it->first] = it->second;
    }
    SUCCEED();
}

}  // namespace
}  // namespace vexo_quenor::TIFFTagParser
