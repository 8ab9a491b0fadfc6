#pragma once
// The log a batch run leaves in its target folder: a UTF-16 little-endian
// text with a byte-order mark, one CR LF line per converted file, telling
// whether it was converted and from which source to which target path.
// A run that reaches no file (stopped before the first one, or every file
// skipped) leaves no log: the file is made with its first line. Nothing in
// the program reads it back; a log that cannot be written never stops the
// batch.

#include <cstdint>
#include <string>

#include "platform/strings/XpString.h"

// UTF-8 text as UTF-16 little-endian bytes (characters beyond U+FFFF become
// surrogate pairs; a malformed byte becomes U+FFFD). No byte-order mark.
std::string BfEncodeUtf16LE(const char* utf8);

class BfBatchLog {
public:
    // "TavrinQM%04d%02d%02d%02d%02d%02d.log" of the current local time
    // (XpDateTime::GetCurrentTime, so tests can pin the clock).
    static XpStringT<char> MakeLogName();

    // Builds the name from now and keeps the full path; the file itself is
    // written with the first line. Returns 0.
    int32_t Create(const XpStringT<char>& folder);

    // "OK,source,target" for state 0, else "E%03X,source,target". The first
    // line makes the file (the byte-order mark and the line, replacing a log
    // of the same name); the others are appended in one write each. Returns
    // 0; a file that cannot be made is not an error for the batch.
    int32_t WriteLine(int32_t fileState, const XpStringT<char>& source,
                      const XpStringT<char>& target);

    const XpStringT<char>& GetPath() const { return m_path; }

    // The text of one line before encoding.
    static XpStringT<char> FormatLine(int32_t fileState, const XpStringT<char>& source,
                                      const XpStringT<char>& target);

private:
    XpStringT<char> m_path;
    bool m_written = false;  // the file holds this run's lines
};
