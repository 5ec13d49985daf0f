#pragma once
// Drives the search-history drop-down from inside its own message loop: the call that opens the
// list only returns once the list has closed, so the steps run from a thread timer, one step per
// tick while a list is open. Posted input is handled before the next tick (timer messages come
// last), so each step sees what the previous one caused. When the steps are used up and a list is
// still open, an Escape posted to the search edit closes it, so no test hangs.
#include <windows.h>

#include <functional>
#include <vector>

struct ui_window;

class DropdownScript {
public:
    explicit DropdownScript(ui_window *window);
    ~DropdownScript();
    DropdownScript(const DropdownScript &) = delete;
    DropdownScript &operator=(const DropdownScript &) = delete;

    DropdownScript &step(std::function<void(ui_window *)> action);
    // Runs the action that opens the list, with the timer armed for its duration.
    void run(const std::function<void()> &open);
    // True once every step ran.
    bool finished() const { return next_ == steps_.size(); }
    // Ticks that found a list open.
    int ticks_with_list() const { return ticks_with_list_; }

private:
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD);
    void tick();

    ui_window *window_;
    std::vector<std::function<void(ui_window *)>> steps_;
    size_t next_ = 0;
    int ticks_with_list_ = 0;
    UINT_PTR timer_ = 0;
    DropdownScript *saved_current_ = nullptr;
};

// Posts a key press to the window's search edit, as a keyboard would.
void dropdown_post_key(ui_window *window, int virtual_key);
