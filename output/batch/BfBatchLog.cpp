/*
 * Fixes the path of a run's log once, then turns each file's result into one encoded line on disk.
 * Create only builds the path and clears the written flag; that flag later tells WriteLine whether
 * to make the file or append to it. WriteLine formats the text as UTF-8, then encodes it. Create
 * has to come first, because WriteLine does nothing while the path is empty. WriteLine returns 0
 * on every path, so a caller cannot learn from it that a line was lost.
 */
#include "output/batch/BfBatchLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/data/XpDateTime.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpReplacementFile.h"
#include "platform/strings/XpUtf8.h"

namespace {

// Writes the low byte first whatever the machine's own byte order. Only the low 16 bits of unit
// are kept, so larger code points must be split before the call.
void PutUnit(std::string& out, uint32_t unit)
{
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

// A new log replaces an older one of the same name in one step; whether it
// was written.
bool ReplaceLog(const XpStringT<char>& path, const std::string& bytes)
{
    XpReplacementFile replacement;
    return replacement.Create(std::string(path.GetBuffer())) == kXpFileOK &&
           replacement.Write(bytes.data(), bytes.size()) == kXpFileOK && replacement.Commit() == kXpFileOK;
}

}  // namespace

std::string BfEncodeUtf16LE(const char* utf8)
{
    std::string out;
    if (utf8 == nullptr)
        return out;
    const size_t length = std::strlen(utf8);
    size_t i = 0;
    while (i < length) {
        // A malformed, overlong, surrogate or cut sequence gives U+FFFD and
        // consumes one byte.
        uint32_t cp = 0;
        size_t n = XpDecodeUtf8(utf8 + i, length - i, &cp);
        if (n == 0) {
            cp = 0xFFFD;
            n = 1;
        }
        i += n;
        // U+1F600 gives v = 0xF600, so the pair is 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
        // 0xDE00.
        if (cp >= 0x10000) {
            const uint32_t v = cp - 0x10000;
            PutUnit(out, 0xD800 + (v >> 10));
            PutUnit(out, 0xDC00 + (v & 0x3FF));
        } else {
            PutUnit(out, cp);
        }
    }
    return out;
}

XpStringT<char> BfBatchLog::MakeLogName()
{
    const XpDateTime now = XpDateTime::GetCurrentTime();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
    now.GetDateTimeParts(&year, &month, &day, &hour, &minute, &second, &weekday);
    XpStringT<char> name;
    name.Format("TavrinQM%04d%02d%02d%02d%02d%02d.log", year, month, day, hour, minute, second);
    return name;
}

int32_t BfBatchLog::Create(const XpStringT<char>& folder)
{
    m_path = XpJoinPath(folder, MakeLogName());
    m_written = false;
    return 0;
}

XpStringT<char> BfBatchLog::FormatLine(int32_t fileState, const XpStringT<char>& source,
                                       const XpStringT<char>& target)
{
    XpStringT<char> line;
    // The state is written in hexadecimal, padded to three digits: 3 gives E003 and 10 gives E00A.
    if (fileState == 0)
        line.Format("OK,%s,%s\r\n", source.GetBuffer(), target.GetBuffer());
    else
        line.Format("E%03X,%s,%s\r\n", static_cast<unsigned>(fileState), source.GetBuffer(),
                    target.GetBuffer());
    return line;
}

int32_t BfBatchLog::WriteLine(int32_t fileState, const XpStringT<char>& source,
                              const XpStringT<char>& target)
{
    if (m_path.IsEmpty())
        return 0;
    // Each line is appended in one write: the log on disk holds every line
    // written so far, and a long run does not rewrite it whole for each file.
    const std::string line = BfEncodeUtf16LE(FormatLine(fileState, source, target));
    // The flag is set only by a successful write, so after a failed first line the next call makes
    // the file, again starting with the byte-order mark.
    if (!m_written) {
        m_written = ReplaceLog(m_path, std::string("\xFF\xFE", 2) + line);
        return 0;
    }
    // Without O_CREAT, a log deleted during the run is not made again without its byte-order mark;
    // O_NOFOLLOW refuses a symbolic link at the log's path.
    const int fd = ::open(m_path.GetBuffer(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    size_t done = 0;
    // A write may take only part of the line, so the loop goes on from the bytes already done; an
    // interrupted call is simply repeated.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return 0;
}
