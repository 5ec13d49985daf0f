#pragma once
// Real keyboard input for the tests that need it: a script of key presses, each with its
// modifiers, sent to a window as one SendInput array after the window was brought to the
// foreground and given the focus. Only suites that run one at a time (the *DesktopIsolated ones)
// may send input: another test's window could take the foreground in between.
#include <windows.h>

#include <string>
#include <vector>

class InputScript {
public:
    // Modifiers in the shortcut encoding: Ctrl 1, Alt 2, Shift 4, Win 8.
    static constexpr unsigned CTRL = 1, ALT = 2, SHIFT = 4, WIN = 8;

    // One press and release of a virtual key, the modifiers held around it.
    InputScript &key(WORD vk, unsigned modifiers = 0);
    // The keys that type a text of the current keyboard layout, one character a key.
    InputScript &type(const std::string &text);

    // Brings the top-level window of target to the foreground, focuses target and sends the
    // whole script; true when every event was taken. The script stays for another send.
    bool send(HWND target) const;
    size_t size() const { return inputs_.size(); }

private:
    void push(WORD vk, bool up);
    std::vector<INPUT> inputs_;
};
