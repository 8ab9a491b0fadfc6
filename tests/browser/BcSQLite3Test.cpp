/*
 * Tests a SQLite wrapper and the MD5 helper that comes with it, using real database files in a
 * temporary folder. ExecDML returns the number of changed rows, or -1 on failure; GetTable returns
 * a result whose row count is likewise -1 when the query failed and 0 when it merely found
 * nothing. SQL errors are read from the connection afterwards, while asking a result for a row or
 * column it does not have throws.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser/database/BcSQLite3.h"
#include "tests/browser/FolderTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using tavrin::browsertest::Md5Sum;

TEST(BcGetMD5String, GivesTheDigestAnyMd5ToolGives)
{
    // RFC 1321's own examples, then texts as folder paths come.
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The last text has 80 characters, more than MD5's 64-byte block, so it checks that the digest
    // carries on from one block to the next.
    for (const auto& c : cases)
        EXPECT_STREQ(BcGetMD5String(c.text).GetBuffer(), c.digest) << c.text;
    // Paths are hashed byte for byte. Case, UTF-8 bytes and a trailing newline all count, so
    // /a/Photos and /a/photos have different digests.
    for (const char* path : {"/a/Photos", "/a/photos", "/home/u/it's 100% Fotos \xc3\xbc/", "/tmp/x\n"})
        EXPECT_EQ(std::string(BcGetMD5String(path).GetBuffer()), Md5Sum(path)) << path;
}

class BcSQLite3DBTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db.Open(folder.File("t.db").c_str()), 0); }

    tavrin::fixture::TempFolder folder;
    // Declared after the folder, so it is destroyed before the folder that holds its file.
    BcSQLite3DB db;
};

TEST_F(BcSQLite3DBTest, BoundValuesKeepEveryCharacter)
{
    ASSERT_EQ(db.ExecDML("CREATE TABLE t(a VARCHAR, b VARCHAR)"), 0);
    // A quote, a semicolon, comment dashes and UTF-8 in one value. Bound to a ? it reaches the
    // table as data; pasted into the statement, its first quote would end the literal.
    const char* awkward = "it's 100%; DROP TABLE t; -- \"x\" \xc3\xbc";
    EXPECT_EQ(db.ExecDML("INSERT INTO t(a, b) VALUES (?, ?);", {awkward, ""}), 1);
    EXPECT_EQ(db.ExecDML("INSERT INTO t(a, b) VALUES (?, NULL);", {"second"}), 1);

    BcSQLite3Table table = db.GetTable("select a, b from t where a=?;", {awkward});
    ASSERT_EQ(table.NumRows(), 1);
    // A new result stands on its first row, so it can be read without SetRow. The bound empty text
    // comes back as an empty string, not as null.
    EXPECT_STREQ(table.FieldValue(0), awkward);
    EXPECT_STREQ(table.FieldValue(1), "");

    BcSQLite3Table all = db.GetTable("select * from t order by rowid;");
    ASSERT_EQ(all.NumRows(), 2);
    EXPECT_EQ(all.NumFields(), 2);
    all.SetRow(1);
    EXPECT_STREQ(all.FieldValue(0), "second");
    EXPECT_EQ(all.FieldValue(1), nullptr);  // SQL NULL
    EXPECT_STREQ(all.FieldValue(1, "default"), "default");
    // Rowid 2 is the second insert, as SQLite numbers the rows of a new table from 1. The DELETE
    // below matches no row and gives 0, which is not a failure.
    EXPECT_EQ(db.ExecDML("UPDATE t SET b=? WHERE rowid=?;", {"changed", int64_t(2)}), 1);
    EXPECT_EQ(db.ExecDML("DELETE FROM t WHERE a=?;", {"nobody"}), 0);
}

TEST_F(BcSQLite3DBTest, AFailedStatementIsReportedAndTheConnectionStaysUsable)
{
    EXPECT_EQ(db.ExecDML("SELEC 1;"), -1);
    EXPECT_EQ(db.GetLastError(), 1);  // SQLITE_ERROR
    EXPECT_NE(db.GetLastErrorMessage().find("syntax"), std::string::npos) << db.GetLastErrorMessage();
    EXPECT_EQ(db.ExecDML("INSERT INTO missing VALUES (1);"), -1);
    EXPECT_NE(db.GetLastErrorMessage().find("no such table"), std::string::npos);
    EXPECT_EQ(db.GetTable("select * from missing;").NumRows(), -1);

    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(db.ExecDML("CREATE TABLE t(a)"), 0);
    // A statement that succeeds clears the error left by the failed ones.
    EXPECT_EQ(db.GetLastError(), 0);
    EXPECT_EQ(db.GetTable("select * from t;").NumRows(), 0);

    db.Close();
    EXPECT_EQ(db.ExecDML("CREATE TABLE u(a)"), -1);
    EXPECT_EQ(db.GetTable("select * from t;").NumRows(), -1);
    EXPECT_EQ(db.GetLastError(), 21);  // SQLITE_MISUSE: nothing was run
}

TEST_F(BcSQLite3DBTest, RowsAndColumnsOutsideTheResultThrow)
{
    ASSERT_EQ(db.ExecDML("CREATE TABLE t(a, b)"), 0);
    ASSERT_EQ(db.ExecDML("INSERT INTO t VALUES ('x', 'y');"), 1);
    BcSQLite3Table table = db.GetTable("select * from t;");
    ASSERT_EQ(table.NumRows(), 1);
    // Turns a throw into its text, so that one comparison covers both; a call that does not throw
    // shows up as "no exception".
    auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const BcSQLite3Exception& e) {
            EXPECT_EQ(e.GetErrorCode(), 1000);
            return e.GetErrorMessage();
        }
        return "no exception";
    };
    // With two columns, 0 and 1 are valid and 2 is the first past the end. In the same way the
    // single row makes 1 the first bad row.
    EXPECT_EQ(message([&] { table.FieldValue(2); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    EXPECT_EQ(message([&] { table.FieldValue(-1); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    EXPECT_EQ(message([&] { table.SetRow(1); }), "CPPSQLITE_ERROR[1000]: Invalid row index requested");

    // A table without rows, or a failed query, holds no value to read.
    BcSQLite3Table none = db.GetTable("select * from t where a='z';");
    EXPECT_EQ(none.NumRows(), 0);
    // Without a row even column 0 is out of range, and the error names the field, not the row.
    EXPECT_EQ(message([&] { none.FieldValue(0); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    BcSQLite3Table failed = db.GetTable("select nothing from t;");
    EXPECT_EQ(failed.NumRows(), -1);
    EXPECT_EQ(message([&] { failed.FieldValue(0); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
}

TEST_F(BcSQLite3DBTest, AFileThatIsNotADatabaseFailsItsFirstStatement)
{
    db.Close();
    // 4096 bytes without the header a SQLite file begins with. A caller learns of it from the
    // first query, not from Open.
    tavrin::browsertest::WriteFile(folder.File("junk.db"), std::string(4096, 'x'));
    ASSERT_EQ(db.Open(folder.File("junk.db").c_str()), 0);  // SQLite reads the file lazily
    EXPECT_EQ(db.GetTable("select * from sqlite_master;").NumRows(), -1);
    EXPECT_EQ(db.GetLastError(), 26);  // SQLITE_NOTADB
}

TEST_F(BcSQLite3DBTest, AReaderNeverBringsBackARemovedFile)
{
    db.Close();
    const std::string gone = folder.File("gone.db");
    // With false as the second argument, Open does not create a missing file; with the default it
    // does, which is what SetUp relies on.
    EXPECT_NE(db.Open(gone.c_str(), false), 0);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(gone));

    // An existing database opens for reading, and refuses writes.
    ASSERT_EQ(db.Open(folder.File("t.db").c_str()), 0);
    ASSERT_GE(db.ExecDML("create table k (v);"), 0);
    db.Close();
    ASSERT_EQ(db.Open(folder.File("t.db").c_str(), false), 0);
    // 0 and not -1: the query ran and found the table empty.
    EXPECT_EQ(db.GetTable("select * from k;").NumRows(), 0);
    EXPECT_LT(db.ExecDML("insert into k values (1);"), 0);
}

} // namespace
