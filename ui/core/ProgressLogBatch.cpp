/*
 * Queues log lines with their arrival times and hands them out oldest first, paced by the front
 * line's age and the previous take.
 */
#include "ui/core/ProgressLogBatch.h"

#include <algorithm>

void ProgressLogBatch::Add(QString line, int64_t nowMs) { m_lines.emplace_back(std::move(line), nowMs); }

int64_t ProgressLogBatch::DueMs() const
{
    if (m_lines.empty()) return -1;
    // After a take at 990, a front line from 1000 is due at max(1100, 1010) = 1100.
    return std::max(m_lines.front().second + kWaitMs, m_lastTakenMs + kStepGapMs);
}

std::vector<QString> ProgressLogBatch::Take(int64_t nowMs)
{
    std::vector<QString> lines;
    if (m_lines.empty() || nowMs < DueMs()) return lines;
    const size_t count = std::min(m_lines.size(), kMostLines);
    lines.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        lines.push_back(std::move(m_lines.front().first));
        m_lines.pop_front();
    }
    m_lastTakenMs = nowMs;
    return lines;
}
