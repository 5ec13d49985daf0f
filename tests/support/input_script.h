#pragma once
// Real keyboard input for the tests that need it: a script of key presses, each with its
// modifiers, sent to a window as one SendInput array after the window was brought to the
// foreground and given the focus. Only suites that run one at a time (the *DesktopIsolated ones)
// may send input: another test's window could take the foreground in between.
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

class InputScript {
public:
    // Modifiers in the shortcut encoding: Ctrl 1, Alt 2, Shift 4, Win 8.
    static constexpr unsigned CTRL = 1, ALT = 2, SHIFT = 4, WIN = 8;

    // One press and release of a virtual key, the modifiers held around it.
    InputScript &key(WORD vk, unsigned modifiers = 0);
    // The keys that type a text of the current keyboard layout, one character a key.
    InputScript &type(const std::string &text);
    // One key pressed, or let go, alone: for orders that key() does not make.
    InputScript &down(WORD vk);
    InputScript &up(WORD vk);
    // Holds or lets go of modifiers around the mouse events that follow.
    InputScript &hold(unsigned modifiers);
    InputScript &release(unsigned modifiers);

    // The mouse, at screen points (absolute moves): a move, a press, a let-go, or a whole click
    // (move, press, let-go) with modifiers held around it.
    InputScript &move(POINT screen);
    InputScript &press(POINT screen, bool right = false);
    InputScript &let_go(POINT screen, bool right = false);
    InputScript &click(POINT screen, unsigned modifiers = 0, bool right = false);

    // Brings the top-level window of target to the foreground, focuses target and sends the
    // whole script; true when every event was taken. The script stays for another send.
    bool send(HWND target) const;
    // Puts the cursor at start (place_cursor); then sends the script as send() does and runs pump
    // once more for what it queued. True when every event was taken.
    bool send_from(HWND target, POINT start, const std::function<void()> &pump) const;
    // Puts the cursor at a screen point and, running pump meanwhile, waits until it is there and
    // the moves that took it there are handled, so no hover from an older position comes later.
    static void place_cursor(POINT point, const std::function<void()> &pump);
    // Sends the script (without touching the foreground or focus) from a helper thread once ready
    // answers true, for input that must arrive inside a message loop that starts later. The
    // thread gives up after timeout_ms; join it with wait().
    void send_when(std::function<bool()> ready, unsigned timeout_ms = 20000);
    // Joins the helper thread; true when it sent the script.
    bool wait();
    size_t size() const { return inputs_.size(); }
    ~InputScript();

private:
    void push(WORD vk, bool up);
    void push_mouse(POINT screen, DWORD flags);
    std::vector<INPUT> inputs_;
    std::thread helper_;
    bool sent_ = false;
};
