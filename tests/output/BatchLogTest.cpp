/*
 * Checks the batch log through the bytes it leaves on disk. The fixture gives a test its own
 * temporary folder and pins the program's clock, so the log's name, which is built from the time,
 * can be known in advance. Tests on the log create it, write lines and compare the file with a
 * two-byte mark followed by the encoded lines. The encoder and the line formatter are also checked
 * alone, without folder or clock, since the file tests use them to build their expected bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "output/batch/BfBatchLog.h"
#include "platform/data/XpDateTime.h"

namespace {

// mktime reads the fields as local time, and tm_isdst = -1 lets the library decide about daylight
// saving. Months count from 0, so tm_mon = 2 is March and the log's name carries 20140305090807.
time_t FixedClock()
{
    struct tm t = {};
    t.tm_year = 2014 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 8;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    return mktime(&t);
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class BatchLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/batchlogXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        // SetClock hands back the clock it replaces. The setting belongs to the class and outlives
        // the test, so TearDown puts the old one back.
        m_previous = XpDateTime::SetClock(&FixedClock);
    }
    void TearDown() override
    {
        XpDateTime::SetClock(m_previous);
        std::string cmd = "rm -rf '" + m_folder + "'";
        (void)std::system(cmd.c_str());
    }
    std::string m_folder;
    XpDateTime::ClockFunction m_previous = nullptr;
};

TEST_F(BatchLogTest, TwoFilesSecondFailingGiveMarkThenLinesInUtf16)
{
    BfBatchLog log;
    log.Create(m_folder.c_str());
    const std::string path = m_folder + "/TavrinQM20140305090807.log";
    EXPECT_STREQ(log.GetPath().GetBuffer(), path.c_str());
    // Nothing on disk until there is a line to keep.
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // Commas in paths are neither quoted nor escaped: this line would split into five pieces at
    // its commas, not three.
    log.WriteLine(0, "/src/a,b.KPX", "/out/a,b.JPG");
    log.WriteLine(3, "/src/c.KPX", "/out/c.JPG");
    const std::string bytes = ReadBytes(path);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));

    // An independent decoder reads the lines back.
    const std::string cmd = "iconv -f UTF-16 -t UTF-8 '" + path + "'";
    // Told plain UTF-16, iconv takes the byte order from the mark and drops it, so the mark does
    // not show up in the text.
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    // pclose gives the command's exit status; 0 means iconv accepted all the bytes.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(text, "OK,/src/a,b.KPX,/out/a,b.JPG\r\nE003,/src/c.KPX,/out/c.JPG\r\n");

    // No temporary file is left beside the log.
    const std::string list = "ls -A '" + m_folder + "' | wc -l";
    FILE* ls = popen(list.c_str(), "r");
    ASSERT_NE(ls, nullptr);
    int count = 0;
    ASSERT_EQ(fscanf(ls, "%d", &count), 1);
    pclose(ls);
    EXPECT_EQ(count, 1);
}

// A long run appends its lines to the one log file rather than writing the whole log again
// for every file.
TEST_F(BatchLogTest, LinesAreAppendedToTheSameFile)
{
    BfBatchLog log;
    log.Create(m_folder.c_str());
    const std::string path = log.GetPath().GetBuffer();
    log.WriteLine(0, "/src/first.KPX", "/out/x.JPG");
    // The first line has to be written before this, as it creates the file. A log swapped for a
    // fresh copy by renaming would show another inode number.
    struct stat before = {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // One mark opens the file. The encoder adds none of its own, so the encoded lines can simply
    // be joined after it.
    std::string expected("\xFF\xFE", 2);
    expected += BfEncodeUtf16LE(BfBatchLog::FormatLine(0, "/src/first.KPX", "/out/x.JPG"));
    for (int i = 0; i < 3; ++i) {
        const std::string source = "/src/" + std::to_string(i) + ".KPX";
        log.WriteLine(i, source.c_str(), "/out/x.JPG");
        expected += BfEncodeUtf16LE(BfBatchLog::FormatLine(i, source.c_str(), "/out/x.JPG"));
        struct stat after = {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "line " << i << " replaced the log";
    }
    EXPECT_EQ(ReadBytes(path), expected);
}

TEST_F(BatchLogTest, SecondRunInTheSameSecondReplacesTheFirstWithItsFirstLine)
{
    BfBatchLog first;
    first.Create(m_folder.c_str());
    first.WriteLine(0, "/a.KPX", "/b.KPX");
    const std::string firstLog = ReadBytes(first.GetPath().GetBuffer());
    BfBatchLog second;
    second.Create(m_folder.c_str());
    // The fixed clock gives both runs the same name; otherwise the comparisons below would concern
    // two different files.
    ASSERT_STREQ(second.GetPath().GetBuffer(), first.GetPath().GetBuffer());
    // A second run that converts nothing leaves the first run's log alone.
    EXPECT_EQ(ReadBytes(second.GetPath().GetBuffer()), firstLog);
    second.WriteLine(3, "/c.KPX", "/d.KPX");
    EXPECT_EQ(ReadBytes(second.GetPath().GetBuffer()),
              std::string("\xFF\xFE", 2) + BfEncodeUtf16LE(BfBatchLog::FormatLine(3, "/c.KPX", "/d.KPX")));
}

TEST(BatchLogEncoding, Utf16LittleEndianWithSurrogatesAndReplacement)
{
    // Explicit lengths keep the zero bytes that would otherwise end the strings. For U+1F4F7,
    // taking off 0x10000 leaves 0xF4F7: its top ten bits give D83D and its low ten DCF7, stored
    // low byte first as 3D D8 F7 DC. Bad input gives one U+FFFD per byte, so the two-byte cut
    // sequence yields two.
    struct Case {
        const char* utf8;
        std::string expected;
    } cases[] = {
        {"A", std::string("A\0", 2)},
        {"\xC3\xA9", std::string("\xE9\x00", 2)},                   // é
        {"\xE2\x82\xAC", std::string("\xAC\x20", 2)},               // €
        {"\xF0\x9F\x93\xB7", std::string("\x3D\xD8\xF7\xDC", 4)},   // U+1F4F7 camera
        {"\xFF", std::string("\xFD\xFF", 2)},                       // stray byte
        {"\xE2\x82", std::string("\xFD\xFF\xFD\xFF", 4)},           // cut sequence
        {"\xC0\xAF", std::string("\xFD\xFF\xFD\xFF", 4)},           // overlong '/'
    };
    for (const Case& c : cases)
        EXPECT_EQ(BfEncodeUtf16LE(c.utf8), c.expected) << c.utf8;
}

TEST(BatchLogLine, StateIsAtLeastThreeUpperCaseHexDigits)
{
    // Three digits is a minimum width: 0x2C is padded to 02C, while 0x1AB3 keeps all four digits.
    EXPECT_STREQ(BfBatchLog::FormatLine(0x1AB3, "s", "t").GetBuffer(), "E1AB3,s,t\r\n");
    EXPECT_STREQ(BfBatchLog::FormatLine(0x2C, "s", "t").GetBuffer(), "E02C,s,t\r\n");
}

}  // namespace
