/*
 * Works out how long arriving pictures must wait: -1 while the button is down, otherwise the
 * milliseconds the pointer still has to rest, 0 for none.
 */
#include "ui/browser/GridArrivalHold.h"

void GridArrivalHold::Pointed(int64_t nowMs, bool buttonDown)
{
    m_pointed = true;
    m_buttonDown = buttonDown;
    m_lastMs = nowMs;
}

void GridArrivalHold::Left()
{
    if (!m_buttonDown) m_pointed = false;
}

bool GridArrivalHold::Holds(int64_t nowMs) const { return WaitMs(nowMs) != 0; }

int64_t GridArrivalHold::WaitMs(int64_t nowMs) const
{
    if (!m_pointed) return 0;
    if (m_buttonDown) return -1;
    const int64_t rested = nowMs - m_lastMs;
    return rested >= kRestMs ? 0 : kRestMs - rested;
}
