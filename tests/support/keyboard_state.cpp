#include "support/keyboard_state.h"

ScopedKeyboardState::ScopedKeyboardState(const std::vector<int> &held_keys)
{
    GetKeyboardState(saved_);
    BYTE state[256] = {};
    for (int key : held_keys) {
        state[key & 0xFF] = 0x80;
        // The sided keys imply the generic one, as real input sets both.
        if (key == VK_LCONTROL || key == VK_RCONTROL) state[VK_CONTROL] = 0x80;
        if (key == VK_LSHIFT || key == VK_RSHIFT) state[VK_SHIFT] = 0x80;
        if (key == VK_LMENU || key == VK_RMENU) state[VK_MENU] = 0x80;
    }
    SetKeyboardState(state);
}

ScopedKeyboardState::~ScopedKeyboardState()
{
    SetKeyboardState(saved_);
}
