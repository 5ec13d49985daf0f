#pragma once
// The keys this thread's input state reports as held (GetKeyState, GetKeyboardState), set for a
// scope and put back after: keyboard handlers that read the modifiers see them without real input.
#include <windows.h>

#include <vector>

class ScopedKeyboardState {
public:
    // The listed virtual keys are held, every other key is up.
    explicit ScopedKeyboardState(const std::vector<int> &held_keys);
    ~ScopedKeyboardState();
    ScopedKeyboardState(const ScopedKeyboardState &) = delete;
    ScopedKeyboardState &operator=(const ScopedKeyboardState &) = delete;

private:
    BYTE saved_[256];
};
