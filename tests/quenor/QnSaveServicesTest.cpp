/*
 * Checks the Exif date text, the KPX save call and the factory for the KPX10 to QM2 converter. The
 * save and converter tests plug a fake in through a factory setter and take it out again at the
 * end, because a registered factory outlasts the test. Both begin by expecting the answer for no
 * factory, so they depend on that reset.
 */
#include "quenor/api/QnSaveServices.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

#include "quenor/api/QnEngine.h"

namespace vexo_quenor {
namespace {

TEST(QnSaveServicesTest, ExifDateTimeFormat) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    char buffer[kQnExifDateTimeSize];
    // The filler exposes a missing terminator: the comparison matches only if the formatter writes
    // its own zero after the 19 characters.
    std::memset(buffer, 'x', sizeof buffer);
    QnFormatExifDateTime(t, buffer);
    EXPECT_STREQ(buffer, "2026:12:14 07:05:09");

    // Out-of-range fields never make the text longer than 19 characters.
    t.tm_year = 20000;
    // The year 20000 + 1900 = 21900 is cut to 9999 and 1000 seconds to 99, so each field keeps its
    // width.
    t.tm_sec = 1000;
    QnFormatExifDateTime(t, buffer);
    EXPECT_EQ(std::strlen(buffer), 19u);
    EXPECT_STREQ(buffer, "9999:12:14 07:05:99");

    // The clock's value is unknown here, so only the shape is checked: colons at 4, 7, 13 and 16,
    // a space at 10, digits elsewhere.
    QnFormatExifDateTimeNow(buffer);
    const std::string now(buffer);
    ASSERT_EQ(now.size(), 19u);
    for (size_t i = 0; i < now.size(); ++i) {
        if (i == 4 || i == 7 || i == 13 || i == 16)
            EXPECT_EQ(now[i], ':');
        else if (i == 10)
            EXPECT_EQ(now[i], ' ');
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(now[i]))) << now;
    }
    QnFormatExifDateTimeNow(nullptr);
}

// A writer that records its one call and answers what it is told.
struct FakeWriter : KPXWriter::IKPXWriter {
    // Static because the writer is created and destroyed inside QnSaveKPX, so the test never holds
    // the object.
    static inline int made = 0, destroyed = 0;
    static inline error answer = kQnOk;
    static inline bool throwBadAlloc = false;
    FakeWriter() { ++made; }
    ~FakeWriter() override { ++destroyed; }
    error Save(const char* destination, const char*, const char* software, IQnImage*, IQnSaveCallback*) override {
        if (throwBadAlloc) throw std::bad_alloc();
        EXPECT_STREQ(destination, "out.kpx");
        EXPECT_STREQ(software, "Tavrin Ver. 5.1");
        return answer;
    }
    int32_t GetFileFailure() const override { return 0; }
};

TEST(QnSaveServicesTest, SaveKPXUsesOneWriterPerCallAndDestroysIt) {
    FakeWriter::made = FakeWriter::destroyed = 0;
    EXPECT_EQ(QnSaveKPX("out.kpx", "in.kpx", "Tavrin Ver. 5.1", nullptr, nullptr), kQnErrFormat);  // none linked in
    KPXWriter::SetKPXWriterFactory([]() -> KPXWriter::IKPXWriter* { return new FakeWriter; });
    FakeWriter::answer = kQnErrCancelled;
    EXPECT_EQ(QnSaveKPX("out.kpx", "in.kpx", "Tavrin Ver. 5.1", nullptr, nullptr), kQnErrCancelled);
    FakeWriter::answer = kQnOk;
    EXPECT_EQ(QnSaveKPX("out.kpx", "in.kpx", "Tavrin Ver. 5.1", nullptr, nullptr), kQnOk);
    FakeWriter::throwBadAlloc = true;
    EXPECT_EQ(QnSaveKPX("out.kpx", "in.kpx", "Tavrin Ver. 5.1", nullptr, nullptr), kQnErrNoMemory);
    FakeWriter::throwBadAlloc = false;
    // Three, not four: the first call had no factory. The throwing call counts too, so the writer
    // must be destroyed even when Save ends in an exception.
    EXPECT_EQ(FakeWriter::made, 3);
    EXPECT_EQ(FakeWriter::destroyed, 3);
    KPXWriter::SetKPXWriterFactory(nullptr);
}

TEST(QnSaveServicesTest, ConverterFactory) {
    EXPECT_EQ(CreateKPX10toQM2Converter(), nullptr);
    struct Fake : IKPX10toQM2Converter {
        error Convert(FILE* source, const char* destination) override {
            return source == nullptr || destination == nullptr ? kQnErrMissingObject : kQnOk;
        }
    };
    SetKPX10toQM2ConverterFactory([]() -> IKPX10toQM2Converter* { return new Fake; });
    auto converter = CreateKPX10toQM2Converter();
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(converter->Convert(nullptr, "x"), kQnErrMissingObject);
    SetKPX10toQM2ConverterFactory(nullptr);
}

}  // namespace
}  // namespace vexo_quenor
