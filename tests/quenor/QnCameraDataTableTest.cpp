/*
 * Checks how the camera data table is loaded from a file, searched by model id and resized.
 * MakeTable composes the bytes of a table, the test fixture writes them to a file in a fresh
 * temporary directory, and the tests load that file and query the records. Damaged inputs come
 * from the same bytes with a wrong header field or a cut end. Two tests work without the fixture:
 * one fills a table in memory, the other loads the table found in the build directory.
 */
#include "quenor/core/QnCameraDataTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vexo_quenor {
namespace {

struct TinyRecord {
    uint16_t id;
    int16_t first;  // value 0; the others are first + k
};

// Writes a 24-byte header (magic, version, a second value, 8 filler bytes, count) and 24 bytes for
// each record, all little-endian. The count is written as passed and not taken from records, so a
// test can make the two disagree.
std::vector<uint8_t> MakeTable(uint16_t version, uint32_t count,
                               const std::vector<TinyRecord>& records,
                               const char* magic = "VEXOTAVA") {
    std::vector<uint8_t> out(magic, magic + 8);
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    put16(version);
    put16(0x1234);
    out.insert(out.end(), 8, 0xAA);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
    for (const TinyRecord& r : records) {
        put16(r.id);
        put16(0xBEEF);
        // The nine values count up from first, so a record made with 20 holds 20 to 28.
        for (int k = 0; k < 9; ++k) put16(static_cast<uint16_t>(r.first + k));
        put16(0xBEEF);
    }
    return out;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

class QnCameraDataTableTest : public ::testing::Test {
protected:
    // Creates only the directory. The file appears when a test calls Write.
    void SetUp() override {
        char dir[] = "/tmp/tavrin-tava-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/vexotava.tava";
    }
    void TearDown() override {
        // The file has to go first because rmdir only removes an empty directory. If a test wrote
        // no file, remove just fails and nothing depends on it.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    void Write(const std::vector<uint8_t>& bytes) {
        FILE* f = fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // With no bytes the file is still created, which is what the "empty file" case needs.
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    std::string dir_;
    std::string path_;
};

TEST_F(QnCameraDataTableTest, CountZeroLoadsAnEmptyTable) {
    Write(MakeTable(1, 0, {}));
    QnCameraDataTable table;
    EXPECT_TRUE(table.Load(path_.c_str()));
    EXPECT_EQ(table.GetCount(), 0u);
    EXPECT_EQ(table.GetVersion(), 1);
    EXPECT_EQ(table.GetSecondHeaderValue(), 0x1234);
    EXPECT_EQ(table.Find(300), nullptr);
}

TEST_F(QnCameraDataTableTest, HeaderChecks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
    };
    // Enough records to back a count of 32768, the highest one accepted here. The header that
    // claims 32769 gets the same records.
    std::vector<TinyRecord> many(QnCameraDataTable::kMaxRecords, TinyRecord{7, 1});
    const Case cases[] = {
        {"version 0", MakeTable(0, 1, {{300, 1}}), true},
        {"version 2", MakeTable(2, 1, {{300, 1}}), false},
        {"bad magic", MakeTable(1, 0, {}, "VEXOTAVB"), false},
        {"count 32768", MakeTable(1, 0x8000, many), true},
        {"count 32769", MakeTable(1, 0x8001, many), false},
        {"header cut in the count", Cut(MakeTable(1, 0, {}), 22), false},
        {"empty file", {}, false},
    };
    for (const Case& c : cases) {
        Write(c.bytes);
        QnCameraDataTable table;
        EXPECT_EQ(table.Load(path_.c_str()), c.ok) << c.what;
        if (!c.ok) {
            // A refused header must leave the version at -1.
            EXPECT_EQ(table.GetVersion(), -1) << c.what;
        }
    }
}

TEST_F(QnCameraDataTableTest, TruncatedLastRecordFailsButEarlierRecordsStay) {
    std::vector<uint8_t> bytes = MakeTable(1, 3, {{300, 10}, {301, 20}, {302, 30}});
    // Leaves 19 of the last record's 24 bytes, which cuts it in the middle of its eighth value.
    bytes.resize(bytes.size() - 5);
    Write(bytes);
    QnCameraDataTable table;
    EXPECT_FALSE(table.Load(path_.c_str()));
    EXPECT_EQ(QnLoadCameraDataTableFile(table, path_.c_str()), kQnErrBadArgument);
    ASSERT_EQ(table.GetCount(), 3u);
    const QnCameraDataRecord* r = table.Find(301);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->values[0], 20);
    EXPECT_EQ(r->values[8], 28);
    EXPECT_EQ(table.Find(302), nullptr);
    // The count stays at 3, but the incomplete record keeps the id of an unfilled one, so
    // Find(302) misses it.
    EXPECT_EQ(table.GetRecord(2)->modelId, 0xFFFF);
}

TEST_F(QnCameraDataTableTest, FindTakesTheFirstOfDuplicatesAndTheLow16Bits) {
    Write(MakeTable(1, 3, {{300, -5}, {300, 40}, {65535, 1}}));
    QnCameraDataTable table;
    ASSERT_EQ(QnLoadCameraDataTableFile(table, path_.c_str()), kQnOk);
    const QnCameraDataRecord* r = table.Find(300);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->values[0], -5);
    // Only the low 16 bits of the id count: 65836 becomes 300, and -1 becomes 65535, the id of the
    // last record.
    EXPECT_EQ(table.Find(300 + 0x10000), r);
    EXPECT_EQ(table.Find(-1), table.GetRecord(2));
}

TEST_F(QnCameraDataTableTest, MissingFileFails) {
    QnCameraDataTable table;
    EXPECT_EQ(QnLoadCameraDataTableFile(table, (dir_ + "/none.tava").c_str()), kQnErrBadArgument);
    EXPECT_EQ(QnLoadCameraDataTableFile(table, nullptr), kQnErrBadArgument);
    EXPECT_EQ(table.GetCount(), 0u);
}

TEST(QnCameraDataTable, ResizeKeepsRecordsAndSetRecordChecksTheIndex) {
    QnCameraDataTable table;
    ASSERT_TRUE(table.Resize(2));
    QnCameraDataRecord r;
    r.modelId = 12;
    r.values[3] = 9;
    EXPECT_TRUE(table.SetRecord(1, r));
    // After Resize(2) the valid indexes are 0 and 1.
    EXPECT_FALSE(table.SetRecord(2, r));
    ASSERT_TRUE(table.Resize(4));
    EXPECT_EQ(table.GetRecord(1)->values[3], 9);
    // Slots added by growing carry the id 0xFFFF until they are set.
    EXPECT_EQ(table.GetRecord(3)->modelId, 0xFFFF);
    ASSERT_TRUE(table.Resize(1));
    // Shrinking to one record drops index 1, the only one with id 12.
    EXPECT_EQ(table.Find(12), nullptr);
}

TEST(QnCameraDataTable, TheGeneratedTableHoldsTheReferenceCamera) {
    // Depends on the build having put this table under its binary directory; without it the load
    // fails and the test stops.
    const std::string path = std::string(TAVRIN_BINARY_DIR) + "/share/tavrin/vexotava.tava";
    QnCameraDataTable table;
    ASSERT_EQ(QnLoadCameraDataTableFile(table, path.c_str()), kQnOk);
    EXPECT_EQ(table.GetCount(), 1u);
    const QnCameraDataRecord* r = table.Find(300);
    ASSERT_NE(r, nullptr);
    for (int16_t v : r->values) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace vexo_quenor
