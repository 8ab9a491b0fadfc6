#pragma once
// When pictures that arrive may join the grid where they would move what the
// user sees: not while the pointer is over the grid or its bar in the active
// window, resting or moving, nor while a button pressed on the grid is down
// (a drag that leaves the grid holds until its release), so that what is
// under the pointer when the user looks is what a click then reaches. They
// come in once the pointer leaves, the window is no longer active, or the
// user asks for them.
//
// A question of the program's own over the window (the Delete question, an
// alert) is no leaving: it takes the activity from the window and the
// pointer from the grid while it is up, but the user answers it about what
// the grid shows and comes back to the same grid. The hold stays as it was
// when the question came until it has gone; from then on the hand's state
// counts again.

class GridArrivalHold {
public:
    void PointerOver(bool over) { m_over = over; }
    void ButtonDown(bool down) { m_buttonDown = down; }
    void WindowActive(bool active) { m_active = active; }
    void QuestionUp(bool up)
    {
        if (up && !m_question) m_heldThroughQuestion = HandHolds();
        m_question = up;
    }
    bool IsQuestionUp() const { return m_question; }
    bool Holds() const { return m_question ? m_heldThroughQuestion : HandHolds(); }

private:
    bool HandHolds() const { return m_buttonDown || (m_over && m_active); }

    bool m_over = false;
    bool m_buttonDown = false;
    bool m_active = true;
    bool m_question = false;
    bool m_heldThroughQuestion = false;
};
