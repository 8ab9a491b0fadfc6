#pragma once
// When pictures that arrive may join the grid: not while the user points at
// it (the pointer moving over it, the wheel turning, a button held down), so
// that the picture under the pointer is still under it when the user clicks;
// once the pointer has rested a moment, or has left the grid, they come in.
// Times are the kit clock's milliseconds.

#include <cstdint>

class GridArrivalHold {
public:
    // How long the pointer rests before arrivals come in.
    static constexpr int64_t kRestMs = 1000;

    // The user pointed at the grid at `nowMs`: the pointer moved over it, the
    // wheel turned, a button went down or up (`buttonDown`: one is down now).
    void Pointed(int64_t nowMs, bool buttonDown);
    // The pointer left the grid. A drag that leaves it still holds until its
    // button comes up.
    void Left();
    // Whether arrivals wait at `nowMs`.
    bool Holds(int64_t nowMs) const;
    // How long from `nowMs` until they may come in, while the pointer rests
    // where it is: 0 when they may now, -1 while a button is down.
    int64_t WaitMs(int64_t nowMs) const;

private:
    bool m_pointed = false;
    bool m_buttonDown = false;
    int64_t m_lastMs = 0;
};
