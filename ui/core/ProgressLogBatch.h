#pragma once
// When the progress dialog's log shows the lines that came: in batches. A
// batch conversion or an XMP export of a large selection writes two lines a
// file, tens of thousands in all; laid out and scrolled to one at a time they
// would hold the main thread, and the window would still be catching up long
// after the work ended. A line waits here at most kWaitMs while the log keeps
// up, so the lines of that time show together; a log that fell behind
// catches up kMostLines at a time, with the window free to answer for at
// least kStepGapMs between two steps. Plain rule: the dialog gives it the
// times of its clock.

#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

class ProgressLogBatch {
public:
    static constexpr int64_t kWaitMs = 100;
    static constexpr size_t kMostLines = 500;
    static constexpr int64_t kStepGapMs = 20;

    // A line came at nowMs.
    void Add(QString line, int64_t nowMs);
    // When the next lines are due; -1 when none waits.
    int64_t DueMs() const;
    // The lines due at nowMs, oldest first, at most kMostLines; none before
    // DueMs.
    std::vector<QString> Take(int64_t nowMs);
    size_t Waiting() const { return m_lines.size(); }

private:
    std::deque<std::pair<QString, int64_t>> m_lines;  // with the time each came
    int64_t m_lastTakenMs = std::numeric_limits<int64_t>::min() / 2;
};
