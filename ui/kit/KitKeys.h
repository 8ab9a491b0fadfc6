#pragma once
// Keys as the program counts them: the virtual key codes of the keyboard the
// design was written for (the US layout: A is 0, the 1 key 18, Return 36, the
// arrows 123 to 126), whatever the symbol a key types with Shift held. Ctrl
// stands for Command and Alt for Option; the Meta key is Control. A context
// menu is asked for with the right mouse button.

#include <QtCore/qnamespace.h>

struct KitKey {
    int code = -1;  // -1: a key without a code
    bool command = false;
    bool option = false;
    bool shift = false;
    bool control = false;
};

// The key code of a Qt key; `keypad` for keys of the numeric keypad. -1 when
// the key has none.
int KitKeyCode(int qtKey, bool keypad = false);
// A key press with its modifiers.
KitKey KitTranslateKey(int qtKey, Qt::KeyboardModifiers modifiers);
// Whether a mouse press asks for the context menu.
inline bool KitIsContextMenuButton(Qt::MouseButton button) { return button == Qt::RightButton; }
