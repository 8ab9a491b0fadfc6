// The engine's camera data table singleton: loaded, replaced and freed through the engine's
// free functions.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/core/QnCameraDataTable.h"

namespace vexo_quenor {
namespace {

// A version-1 table whose record for model id holds id % 7 as its first value.
std::vector<uint8_t> Table(const std::vector<uint16_t>& ids, uint32_t declared) {
    std::vector<uint8_t> out(24 + 24 * ids.size(), 0);
    const char magic[] = "VEXOTAVA";
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(magic[i]);
    out[8] = 1;
    for (size_t i = 0; i < 4; ++i) out[20 + i] = static_cast<uint8_t>(declared >> (8 * i));
    for (size_t r = 0; r < ids.size(); ++r) {
        uint8_t* record = out.data() + 24 + 24 * r;
        record[0] = static_cast<uint8_t>(ids[r]);
        record[1] = static_cast<uint8_t>(ids[r] >> 8);
        record[4] = static_cast<uint8_t>(ids[r] % 7);
    }
    return out;
}

class QnEngineCameraTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/tavrin-engine-tava-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/vexotava.tava";
    }
    void TearDown() override {
        QnTerminate();
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    void Write(const std::vector<uint8_t>& bytes) {
        FILE* f = fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    std::string dir_;
    std::string path_;
};

TEST_F(QnEngineCameraTableTest, LoadsReplacesAndIsFreedAtTerminate) {
    EXPECT_EQ(QnGetCameraDataTable(), nullptr);
    Write(Table({300, 301}, 2));
    ASSERT_EQ(QnLoadCameraDataTable(path_.c_str()), kQnOk);
    QnCameraDataTable* table = QnGetCameraDataTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetCount(), 2u);
    ASSERT_NE(table->Find(301), nullptr);
    EXPECT_EQ(table->Find(301)->values[0], 301 % 7);

    // A second load replaces the table (the first is freed: the leak checker would tell).
    Write(Table({302}, 1));
    ASSERT_EQ(QnLoadCameraDataTable(path_.c_str()), kQnOk);
    ASSERT_NE(QnGetCameraDataTable(), nullptr);
    EXPECT_EQ(QnGetCameraDataTable()->GetCount(), 1u);
    EXPECT_EQ(QnGetCameraDataTable()->Find(300), nullptr);

    // The table lives apart from the engine's running state and goes at QnTerminate.
    ASSERT_EQ(QnInitialize(), kQnOk);
    EXPECT_NE(QnGetCameraDataTable(), nullptr);
    EXPECT_EQ(QnTerminate(), kQnOk);
    EXPECT_EQ(QnGetCameraDataTable(), nullptr);
    EXPECT_EQ(QnTerminate(), kQnOk);
}

TEST_F(QnEngineCameraTableTest, AFailedLoadStillInstallsATable) {
    Write(Table({300, 301}, 2));
    ASSERT_EQ(QnLoadCameraDataTable(path_.c_str()), kQnOk);

    // Missing file: 6, and an empty table replaces the loaded one.
    EXPECT_EQ(QnLoadCameraDataTable((dir_ + "/missing.tava").c_str()), kQnErrBadArgument);
    ASSERT_NE(QnGetCameraDataTable(), nullptr);
    EXPECT_EQ(QnGetCameraDataTable()->GetCount(), 0u);
    EXPECT_EQ(QnGetCameraDataTable()->Find(300), nullptr);

    EXPECT_EQ(QnLoadCameraDataTable(nullptr), kQnErrBadArgument);
    ASSERT_NE(QnGetCameraDataTable(), nullptr);
    EXPECT_EQ(QnGetCameraDataTable()->GetCount(), 0u);

    // A short last record: 6, with the records read before it usable.
    std::vector<uint8_t> bytes = Table({300, 301, 302}, 3);
    bytes.resize(bytes.size() - 5);
    Write(bytes);
    EXPECT_EQ(QnLoadCameraDataTable(path_.c_str()), kQnErrBadArgument);
    ASSERT_NE(QnGetCameraDataTable(), nullptr);
    EXPECT_NE(QnGetCameraDataTable()->Find(301), nullptr);
    EXPECT_EQ(QnGetCameraDataTable()->Find(302), nullptr);
}

}  // namespace
}  // namespace vexo_quenor
