/*
 * Translates Qt key presses into the program's key codes with two constant tables, one for the
 * main block and one for the keypad. KitTranslateKey takes the keypad flag from the modifiers, has
 * KitKeyCode look the key up, and copies the four modifier flags beside the code. Ctrl+Shift+1
 * arriving as Key_Exclam thus becomes code 18 with command and shift set.
 */
#include "ui/kit/KitKeys.h"

#include <unordered_map>

namespace {

// Keys of the main block, with the symbols their Shift positions type on the
// US layout, so that Shift-1 is still the 1 key.
const std::unordered_map<int, int>& MainKeys()
{
    // Several Qt keys may share a code, but each Qt key may stand here only once: the map keeps
    // one entry per key and drops a repeat silently. The codes do not follow the digits (5 is 23
    // but 6 is 22), so they cannot be computed from the key.
    static const std::unordered_map<int, int> table = {
        {Qt::Key_A, 0},  {Qt::Key_S, 1},  {Qt::Key_D, 2},  {Qt::Key_F, 3},  {Qt::Key_H, 4},
        {Qt::Key_G, 5},  {Qt::Key_Z, 6},  {Qt::Key_X, 7},  {Qt::Key_C, 8},  {Qt::Key_V, 9},
        {Qt::Key_B, 11}, {Qt::Key_Q, 12}, {Qt::Key_W, 13}, {Qt::Key_E, 14}, {Qt::Key_R, 15},
        {Qt::Key_Y, 16}, {Qt::Key_T, 17}, {Qt::Key_O, 31}, {Qt::Key_U, 32}, {Qt::Key_I, 34},
        {Qt::Key_P, 35}, {Qt::Key_L, 37}, {Qt::Key_J, 38}, {Qt::Key_K, 40}, {Qt::Key_N, 45},
        {Qt::Key_M, 46},
        {Qt::Key_1, 18}, {Qt::Key_Exclam, 18},     {Qt::Key_2, 19}, {Qt::Key_At, 19},
        {Qt::Key_3, 20}, {Qt::Key_NumberSign, 20}, {Qt::Key_4, 21}, {Qt::Key_Dollar, 21},
        {Qt::Key_5, 23}, {Qt::Key_Percent, 23},    {Qt::Key_6, 22}, {Qt::Key_AsciiCircum, 22},
        {Qt::Key_7, 26}, {Qt::Key_Ampersand, 26},  {Qt::Key_8, 28}, {Qt::Key_Asterisk, 28},
        {Qt::Key_9, 25}, {Qt::Key_ParenLeft, 25},  {Qt::Key_0, 29}, {Qt::Key_ParenRight, 29},
        {Qt::Key_Equal, 24},        {Qt::Key_Plus, 24},
        {Qt::Key_Minus, 27},        {Qt::Key_Underscore, 27},
        {Qt::Key_BracketRight, 30}, {Qt::Key_BraceRight, 30},
        {Qt::Key_BracketLeft, 33},  {Qt::Key_BraceLeft, 33},
        {Qt::Key_Apostrophe, 39},   {Qt::Key_QuoteDbl, 39},
        {Qt::Key_Semicolon, 41},    {Qt::Key_Colon, 41},
        {Qt::Key_Backslash, 42},    {Qt::Key_Bar, 42},
        {Qt::Key_Comma, 43},        {Qt::Key_Less, 43},
        {Qt::Key_Slash, 44},        {Qt::Key_Question, 44},
        {Qt::Key_Period, 47},       {Qt::Key_Greater, 47},
        {Qt::Key_QuoteLeft, 50},    {Qt::Key_AsciiTilde, 50},
        {Qt::Key_Return, 36}, {Qt::Key_Tab, 48}, {Qt::Key_Backtab, 48}, {Qt::Key_Space, 49},
        {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53}, {Qt::Key_Enter, 76},
        {Qt::Key_Insert, 114}, {Qt::Key_Help, 114}, {Qt::Key_Home, 115}, {Qt::Key_PageUp, 116},
        {Qt::Key_Delete, 117}, {Qt::Key_End, 119}, {Qt::Key_PageDown, 121}, {Qt::Key_Clear, 71},
        {Qt::Key_Left, 123}, {Qt::Key_Right, 124}, {Qt::Key_Down, 125}, {Qt::Key_Up, 126},
        {Qt::Key_F1, 122}, {Qt::Key_F2, 120}, {Qt::Key_F3, 99},   {Qt::Key_F4, 118},
        {Qt::Key_F5, 96},  {Qt::Key_F6, 97},  {Qt::Key_F7, 98},   {Qt::Key_F8, 100},
        {Qt::Key_F9, 101}, {Qt::Key_F10, 109}, {Qt::Key_F11, 103}, {Qt::Key_F12, 111},
        {Qt::Key_F13, 105}, {Qt::Key_F14, 107}, {Qt::Key_F15, 113}, {Qt::Key_F16, 106},
    };
    return table;
}

const std::unordered_map<int, int>& KeypadKeys()
{
    // The same Qt key has another code here: Key_1 is 83, against 18 in the main block. Period and
    // comma share 65, so the decimal key gives one code whichever of the two it types.
    static const std::unordered_map<int, int> table = {
        {Qt::Key_0, 82}, {Qt::Key_1, 83}, {Qt::Key_2, 84}, {Qt::Key_3, 85}, {Qt::Key_4, 86},
        {Qt::Key_5, 87}, {Qt::Key_6, 88}, {Qt::Key_7, 89}, {Qt::Key_8, 91}, {Qt::Key_9, 92},
        {Qt::Key_Period, 65}, {Qt::Key_Comma, 65}, {Qt::Key_Asterisk, 67}, {Qt::Key_Plus, 69},
        {Qt::Key_Clear, 71}, {Qt::Key_Slash, 75}, {Qt::Key_Enter, 76}, {Qt::Key_Return, 76},
        {Qt::Key_Minus, 78}, {Qt::Key_Equal, 81},
    };
    return table;
}

}  // namespace

int KitKeyCode(int qtKey, bool keypad)
{
    // Keypad keys missing from the keypad table fall back to the main one: Key_Left with the
    // keypad flag still gives 123.
    if (keypad) {
        const auto found = KeypadKeys().find(qtKey);
        if (found != KeypadKeys().end()) return found->second;
    }
    const auto found = MainKeys().find(qtKey);
    // Unknown keys give -1 because 0 is a real code, that of A; callers must not test for zero.
    return found == MainKeys().end() ? -1 : found->second;
}

KitKey KitTranslateKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    KitKey key;
    key.code = KitKeyCode(qtKey, modifiers.testFlag(Qt::KeypadModifier));
    key.command = modifiers.testFlag(Qt::ControlModifier);
    key.option = modifiers.testFlag(Qt::AltModifier);
    key.shift = modifiers.testFlag(Qt::ShiftModifier);
    key.control = modifiers.testFlag(Qt::MetaModifier);
    return key;
}
