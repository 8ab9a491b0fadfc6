// Random and mutated input for the first-version raw stream decoder and the converter, for a
// few seconds. The seed is fixed, so a failure reproduces; the point is that the sanitizers see
// no bad access and that every run ends.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quenor/container/KPX10toQM2Converter.h"
#include "quenor/container/QnFirstVersionDecoder.h"
#include "tests/support/KpxFirstVersionBuilder.h"

namespace vexo_quenor {
namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<FILE, int (*)(FILE*)> Stream(std::vector<uint8_t>& bytes) {
    if (bytes.empty()) bytes.push_back(0);
    return {fmemopen(bytes.data(), bytes.size(), "rb"), &std::fclose};
}

TEST(QnFirstVersionFuzzTest, DecoderTakesAnyStream) {
    std::mt19937 random(20261214);
    const std::vector<uint8_t> seed =
        fixture::EncodeFirstVersionDifferences(fixture::FirstVersionDifferencesFor(
            3, [](int32_t c, int32_t r) { return (c + r) % 4097; }));
    std::unique_ptr<uint16_t[]> samples(new uint16_t[kQnFirstVersionRawSamples]);
    const auto stop = Clock::now() + std::chrono::seconds(3);
    int cases = 0;
    while (Clock::now() < stop && cases < 400) {
        std::vector<uint8_t> bytes;
        switch (cases % 3) {
            case 0:  // random bytes, often with long runs of one value
                bytes.resize(random() % 70000);
                for (uint8_t& b : bytes)
                    b = random() % 4 == 0 ? static_cast<uint8_t>(random()) : 0xFF;
                break;
            case 1:  // a valid stream with flipped bits, cut anywhere
                bytes = seed;
                for (int i = 0; i < 20; ++i)
                    bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
                bytes.resize(random() % (bytes.size() + 1));
                break;
            default:  // nearly all zero bits: long prefixes and the end code
                bytes.resize(random() % 5000);
                for (uint8_t& b : bytes)
                    b = random() % 16 == 0 ? static_cast<uint8_t>(random()) : 0;
                break;
        }
        const uint32_t offset = static_cast<uint32_t>(random() % 64);
        auto stream = Stream(bytes);
        const size_t size = bytes.size();
        ASSERT_NE(stream, nullptr);
        const error code = QnDecodeFirstVersionRaw(stream.get(), offset, samples.get());
        EXPECT_EQ(code, offset > size ? kQnErrMissingObject : kQnOk);
        for (size_t i = 0; i < kQnFirstVersionRawSamples; i += 99991) ASSERT_LE(samples[i], 16384);
        ++cases;
    }
    EXPECT_GT(cases, 0);
}

TEST(QnFirstVersionFuzzTest, ConverterTakesMutatedFiles) {
    char pattern[] = "/tmp/tavrin-kpx10-fuzz-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string out = dir + "/out.KPX";
    fixture::KpxFirstVersionRecipe wanted;
    wanted.differences = std::vector<int32_t>(3000, 1);
    const std::vector<uint8_t> seed = fixture::BuildKpxFirstVersionFile(wanted).bytes;
    std::mt19937 random(38);
    const auto stop = Clock::now() + std::chrono::seconds(3);
    int cases = 0;
    while (Clock::now() < stop && cases < 60) {
        std::vector<uint8_t> bytes = seed;
        // The structures lie in the first 8 KiB: mutate there, sometimes cut the file short.
        const int flips = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < flips; ++i) bytes[random() % 8192] = static_cast<uint8_t>(random());
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        auto stream = Stream(bytes);
        ASSERT_NE(stream, nullptr);
        KPX10toQM2Converter converter;
        const error code = converter.Convert(stream.get(), out.c_str());
        EXPECT_TRUE(code == kQnOk || code == kQnErrMissingObject || code == kQnErrFormat) << code;
        if (code == kQnOk) {
            EXPECT_EQ(std::filesystem::file_size(out), kKPX10FileSize);
        }
        std::filesystem::remove(out);
        ++cases;
    }
    std::filesystem::remove_all(dir);
    EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace vexo_quenor
