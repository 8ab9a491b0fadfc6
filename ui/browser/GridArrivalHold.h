#pragma once
// When pictures that arrive may join the grid where they would move what the
// user sees: not while the pointer is over the grid or its bar in the active
// window, resting or moving, nor while a button pressed on the grid is down
// (a drag that leaves the grid holds until its release), so that what is
// under the pointer when the user looks is what a click then reaches. They
// come in once the pointer leaves, the window is no longer active, or the
// user asks for them.

class GridArrivalHold {
public:
    void PointerOver(bool over) { m_over = over; }
    void ButtonDown(bool down) { m_buttonDown = down; }
    void WindowActive(bool active) { m_active = active; }
    bool Holds() const { return m_buttonDown || (m_over && m_active); }

private:
    bool m_over = false;
    bool m_buttonDown = false;
    bool m_active = true;
};
