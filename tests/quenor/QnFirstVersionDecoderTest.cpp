// The first-version raw stream: its prefix code, the order the samples fill the picture in, the
// border, and what an early end of the stream leaves.

#include "quenor/container/QnFirstVersionDecoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/KpxFirstVersionBuilder.h"

namespace vexo_quenor {
namespace {

using fixture::EncodeFirstVersionDifferences;
using fixture::FirstVersionDifferencesFor;

// A stream over bytes in memory.
class MemoryStream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        if (bytes_.empty()) bytes_.push_back(0);  // fmemopen needs a buffer; size 0 below
        file_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
    }
    ~MemoryStream() {
        if (file_ != nullptr) std::fclose(file_);
    }
    FILE* Get() const { return file_; }

private:
    std::vector<uint8_t> bytes_;
    FILE* file_ = nullptr;
};

// Bits written as text ("0110 1"), spaces ignored, filled to whole bytes with zeros.
std::vector<uint8_t> Bits(const std::string& text) {
    std::vector<uint8_t> out;
    int used = 0;
    uint8_t current = 0;
    for (const char c : text) {
        if (c != '0' && c != '1') continue;
        current = static_cast<uint8_t>(current << 1 | (c == '1'));
        if (++used == 8) {
            out.push_back(current);
            current = 0;
            used = 0;
        }
    }
    if (used != 0) out.push_back(static_cast<uint8_t>(current << (8 - used)));
    return out;
}

std::vector<int32_t> DecodeAll(const std::vector<uint8_t>& bytes) {
    MemoryStream stream(bytes);
    QnFirstVersionBitReader reader(stream.Get());
    std::vector<int32_t> out;
    int32_t d = 0;
    while (out.size() < 100000 && reader.Next(&d)) out.push_back(d);
    return out;
}

struct CodeCase {
    const char* bits;
    std::vector<int32_t> expected;
};

class QnFirstVersionCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(QnFirstVersionCodeTest, Decodes) {
    EXPECT_EQ(DecodeAll(Bits(GetParam().bits)), GetParam().expected) << GetParam().bits;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, QnFirstVersionCodeTest,
    ::testing::Values(
        CodeCase{"011", {0}}, CodeCase{"111", {1}}, CodeCase{"110", {-1}},
        // Two extra bits: a set top bit gives the value, a clear one the value less 3.
        CodeCase{"10 10  10 11  10 00  10 01", {2, 3, -3, -2}},
        CodeCase{"010 100  010 111  010 000  010 011", {4, 7, -7, -4}},
        CodeCase{"001 1000  001 1111  001 0000  001 0111", {8, 15, -15, -8}},
        CodeCase{"0001 10000  0001 11111  0001 00000", {16, 31, -31}},
        // k zeros and a one take k + 2 extra bits.
        CodeCase{"00001 100000  00001 011111", {32, -32}},
        CodeCase{"000000000000001 1111111111111111", {65535}},
        CodeCase{"000000000000001 0000000000000000", {-65535}},
        CodeCase{"000000000000001 1000000000000000", {32768}},
        // Fifteen zero bits end the stream; what follows is never read.
        CodeCase{"111 000000000000000 111", {1}},
        // A code the file ends inside of ends it too; the zero fill of the last byte is no code.
        CodeCase{"111 0000000001 1", {1}}, CodeCase{"", {}}),
    [](const ::testing::TestParamInfo<CodeCase>& info) {
        return "Case" + std::to_string(info.index);
    });

TEST(QnFirstVersionDecoderTest, EncodedDifferencesDecodeBack) {
    std::mt19937 random(7);
    std::vector<int32_t> differences;
    for (int i = 0; i < 5000; ++i) {
        const int32_t magnitude = static_cast<int32_t>(random() % (1u << (random() % 17)));
        differences.push_back(random() % 2 ? magnitude : -magnitude);
    }
    EXPECT_EQ(DecodeAll(EncodeFirstVersionDifferences(differences)), differences);
}

class QnFirstVersionPictureTest : public ::testing::Test {
protected:
    error Decode(const std::vector<int32_t>& differences, uint32_t offset = 0) {
        std::vector<uint8_t> bytes(offset, 0xFF);
        const std::vector<uint8_t> coded = EncodeFirstVersionDifferences(differences);
        bytes.insert(bytes.end(), coded.begin(), coded.end());
        MemoryStream stream(bytes);
        return QnDecodeFirstVersionRaw(stream.Get(), offset, samples_.get());
    }
    uint16_t At(int32_t x, int32_t y) const {
        return samples_[static_cast<size_t>(y) * kQnFirstVersionRawWidth + x];
    }
    std::unique_ptr<uint16_t[]> samples_{new uint16_t[kQnFirstVersionRawSamples]};
};

// Two pairs of columns, each sample telling where it stands; the rest keeps the fill value.
TEST_F(QnFirstVersionPictureTest, SamplesFillColumnPairsFromTheRightAndTheBorderRepeatsThem) {
    auto value = [](int32_t column, int32_t row) { return (column - 3876) * 500 + row % 500; };
    ASSERT_EQ(Decode(FirstVersionDifferencesFor(2, value), 5), kQnOk);
    for (const int32_t column : {3883, 3882, 3881, 3880}) {
        for (const int32_t row : {4, 5, 6, 7, 1000, 1001, 2602, 2603}) {
            EXPECT_EQ(At(column, row), 4 * value(column, row)) << column << ", " << row;
        }
    }
    EXPECT_EQ(At(3879, 4), kQnFirstVersionFillSample);
    EXPECT_EQ(At(100, 1000), kQnFirstVersionFillSample);
    // Border: the same row and column parity.
    EXPECT_EQ(At(3883, 0), At(3883, 4));
    EXPECT_EQ(At(3883, 2), At(3883, 4));
    EXPECT_EQ(At(3882, 1), At(3882, 5));
    EXPECT_EQ(At(3882, 3), At(3882, 5));
    EXPECT_EQ(At(3880, 2606), At(3880, 2602));
    EXPECT_EQ(At(3881, 2607), At(3881, 2603));
    EXPECT_EQ(At(3884, 100), At(3882, 100));
    EXPECT_EQ(At(3887, 101), At(3883, 101));
    EXPECT_EQ(At(3886, 0), At(3882, 4));  // a corner: both parities even
    EXPECT_EQ(At(3887, 2607), At(3883, 2603));
    // The left border copies columns 4 and 5, which the stream never reached.
    EXPECT_EQ(At(0, 500), kQnFirstVersionFillSample);
    EXPECT_EQ(At(3, 501), kQnFirstVersionFillSample);
}

// A stream that ends inside the lead-in or inside a column leaves the rest at the fill value.
TEST_F(QnFirstVersionPictureTest, EarlyEndLeavesTheFillValue) {
    ASSERT_EQ(Decode(std::vector<int32_t>(100, 3)), kQnOk);
    EXPECT_EQ(At(3883, 4), kQnFirstVersionFillSample);
    EXPECT_EQ(At(0, 0), kQnFirstVersionFillSample);

    std::vector<int32_t> d(2608, 0);
    d.insert(d.end(), 10, 2);  // the first ten even rows of column 3883
    ASSERT_EQ(Decode(d), kQnOk);
    EXPECT_EQ(At(3883, 4), 8);
    EXPECT_EQ(At(3883, 22), 80);
    EXPECT_EQ(At(3883, 0), 8);
    EXPECT_EQ(At(3883, 24), kQnFirstVersionFillSample);
    EXPECT_EQ(At(3883, 5), kQnFirstVersionFillSample);
    EXPECT_EQ(At(3887, 2), 8);
}

// The lead-in primes the predictor; a predictor above 4096, also one that wrapped below 0,
// stores 16384.
TEST_F(QnFirstVersionPictureTest, PredictorAboveTheRangeStoresTheCeiling) {
    std::vector<int32_t> d(2608, 0);
    d[0] = 4000;                               // the lead-in's sum carries on
    d.insert(d.end(), {96, 1, -4097, -1, 3});  // 4096, 4097, 0, 65535 (wrapped), 2
    ASSERT_EQ(Decode(d), kQnOk);
    EXPECT_EQ(At(3883, 4), 16384);  // 4 x 4096
    EXPECT_EQ(At(3883, 6), 16384);  // 4097
    EXPECT_EQ(At(3883, 8), 0);
    EXPECT_EQ(At(3883, 10), 16384);  // below 0
    EXPECT_EQ(At(3883, 12), 8);
}

// Exactly as many differences as the active area needs: every active sample is written, the
// border repeats it, and the stream ends cleanly.
TEST_F(QnFirstVersionPictureTest, AFullStreamFillsTheActiveArea) {
    auto value = [](int32_t column, int32_t row) { return (column * 7 + row * 3) % 4000 + 1; };
    const std::vector<int32_t> d = FirstVersionDifferencesFor(1940, value);
    ASSERT_EQ(d.size(), 2608u + 1940u * 5216u);
    ASSERT_EQ(Decode(d), kQnOk);
    for (int32_t y = 4; y < 2604; y += 37) {
        for (int32_t x = 4; x < 3884; x += 41)
            ASSERT_EQ(At(x, y), 4 * value(x, y)) << x << ", " << y;
    }
    EXPECT_EQ(At(4, 4), 4 * value(4, 4));
    EXPECT_EQ(At(0, 0), At(4, 4));
    EXPECT_EQ(At(1, 3), At(5, 5));
    EXPECT_EQ(At(2, 2607), At(4, 2603));
    size_t fill = 0;
    for (size_t i = 0; i < kQnFirstVersionRawSamples; ++i)
        fill += samples_[i] == kQnFirstVersionFillSample;
    EXPECT_EQ(fill, 0u);
}

TEST_F(QnFirstVersionPictureTest, SourceEndingBeforeTheStreamIsRefused) {
    MemoryStream stream(std::vector<uint8_t>(10, 0));
    EXPECT_EQ(QnDecodeFirstVersionRaw(stream.Get(), 11, samples_.get()), kQnErrMissingObject);
    MemoryStream exact(std::vector<uint8_t>(10, 0));
    EXPECT_EQ(QnDecodeFirstVersionRaw(exact.Get(), 10, samples_.get()), kQnOk);
    EXPECT_EQ(At(2000, 1000), kQnFirstVersionFillSample);
}

}  // namespace
}  // namespace vexo_quenor
