/*
 * Runs test actions while a drop-down's loop holds the thread. run() makes the script current and
 * arms its timer around the opening call; each tick that finds a list takes one action.
 */
#include "support/dropdown_script.h"

#include "window/ui_window.h"

namespace {

DropdownScript *current_script = nullptr;

}  // namespace

DropdownScript::DropdownScript(ui_window *window) : window_(window) {}

DropdownScript::~DropdownScript()
{
    if (timer_) KillTimer(nullptr, timer_);
}

DropdownScript &DropdownScript::step(std::function<void(ui_window *)> action)
{
    steps_.push_back(std::move(action));
    return *this;
}

void DropdownScript::run(const std::function<void()> &open)
{
    // Kept so that a run nested in another hands the timer callback back to the outer script.
    saved_current_ = current_script;
    current_script = this;
    timer_ = SetTimer(nullptr, 0, 1, on_timer);
    open();
    KillTimer(nullptr, timer_);
    timer_ = 0;
    current_script = saved_current_;
}

void CALLBACK DropdownScript::on_timer(HWND, UINT, UINT_PTR, DWORD)
{
    if (current_script) current_script->tick();
}

void DropdownScript::tick()
{
    if (!window_->dropdown_list) return;
    ticks_with_list_++;
    if (next_ < steps_.size()) {
        // next_ moves on before the action, so a tick nested inside it takes the following step.
        steps_[next_++](window_);
        return;
    }
    dropdown_post_key(window_, VK_ESCAPE);
}

void dropdown_post_key(ui_window *window, int virtual_key)
{
    UINT scan = MapVirtualKeyW((UINT)virtual_key, MAPVK_VK_TO_VSC);
    PostMessageW(window->search_edit, WM_KEYDOWN, (WPARAM)virtual_key, (LPARAM)(1 | (scan << 16)));
    PostMessageW(window->search_edit, WM_KEYUP, (WPARAM)virtual_key, (LPARAM)(1 | (scan << 16) | (3u << 30)));
}
