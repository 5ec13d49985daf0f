// Keyboard input through SendInput.
#include "support/input_script.h"

#include "support/db_test_support.h"

#include <algorithm>
#include <cstdint>

namespace {

struct modifier_key {
    unsigned bit;
    WORD vk;
};
// The order counts: hold() walks this table forwards and release() walks it backwards. For CTRL |
// SHIFT the script gets Ctrl down, Shift down and later Shift up, Ctrl up, so the presses are
// nested.
constexpr modifier_key MODIFIER_KEYS[] = {
    {InputScript::CTRL, VK_CONTROL},
    {InputScript::ALT, VK_MENU},
    {InputScript::SHIFT, VK_SHIFT},
    {InputScript::WIN, VK_LWIN},
};

}  // namespace

void InputScript::push(WORD vk, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = (WORD)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs_.push_back(input);
}

InputScript &InputScript::hold(unsigned modifiers)
{
    for (const modifier_key &m : MODIFIER_KEYS)
        if (modifiers & m.bit) push(m.vk, false);
    return *this;
}

InputScript &InputScript::release(unsigned modifiers)
{
    // The index is unsigned, so it is tested before it is lowered: the body sees 3, 2, 1, 0 and
    // the loop ends without an index past the table.
    for (size_t i = sizeof(MODIFIER_KEYS) / sizeof(MODIFIER_KEYS[0]); i-- > 0;)
        if (modifiers & MODIFIER_KEYS[i].bit) push(MODIFIER_KEYS[i].vk, true);
    return *this;
}

InputScript &InputScript::down(WORD vk)
{
    push(vk, false);
    return *this;
}

InputScript &InputScript::up(WORD vk)
{
    push(vk, true);
    return *this;
}

InputScript &InputScript::key(WORD vk, unsigned modifiers)
{
    hold(modifiers);
    push(vk, false);
    push(vk, true);
    return release(modifiers);
}

// Queues one mouse event at a pixel of the primary screen. On a screen 1920 wide, x = 0 becomes 0,
// x = 960 becomes 32785 and x = 1919 becomes 65535.
void InputScript::push_mouse(POINT screen, DWORD flags)
{
    // Absolute coordinates span 0 to 65535 over the primary screen.
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    // Half the divisor is added to round to the nearest step. The product is made in 64 bits so
    // that it cannot overflow, and max() keeps the divisor above zero.
    input.mi.dx = (LONG)(((int64_t)screen.x * 65535 + (width - 1) / 2) / std::max(width - 1, 1));
    input.mi.dy = (LONG)(((int64_t)screen.y * 65535 + (height - 1) / 2) / std::max(height - 1, 1));
    // The move flag goes with button events too, so a press or let-go happens at its own point
    // even when no move() came before it.
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    inputs_.push_back(input);
}

InputScript &InputScript::move(POINT screen)
{
    push_mouse(screen, 0);
    return *this;
}

InputScript &InputScript::press(POINT screen, bool right)
{
    push_mouse(screen, right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
    return *this;
}

InputScript &InputScript::let_go(POINT screen, bool right)
{
    push_mouse(screen, right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
    return *this;
}

InputScript &InputScript::click(POINT screen, unsigned modifiers, bool right)
{
    hold(modifiers);
    move(screen);
    press(screen, right);
    let_go(screen, right);
    return release(modifiers);
}

InputScript &InputScript::type(const std::string &text)
{
    for (char c : text) {
        // The cast through unsigned char keeps a byte from 0x80 up from being sign-extended into
        // another character.
        SHORT scan = VkKeyScanW((WCHAR)(unsigned char)c);
        // A character the layout has no key for is left out, so the script can type less than the
        // text.
        if (scan == -1) continue;
        unsigned modifiers = 0;
        // The high byte holds the shift state and the low byte the virtual key. On a US layout 'A'
        // gives 0x141: Shift with key 0x41.
        if (scan & 0x100) modifiers |= SHIFT;
        if (scan & 0x200) modifiers |= CTRL;
        if (scan & 0x400) modifiers |= ALT;
        key((WORD)(scan & 0xFF), modifiers);
    }
    return *this;
}

void InputScript::send_when(std::function<bool()> ready, unsigned timeout_ms)
{
    // Assigning to a thread that is still joinable would end the process, so an earlier helper is
    // joined first. The new one reads inputs_ without a lock: add nothing to the script until
    // wait() has returned.
    wait();
    sent_ = false;
    helper_ = std::thread([this, ready, timeout_ms] {
        // The condition is another thread's state: it is looked at again until it holds.
        DWORD start = GetTickCount();
        while (!ready()) {
            // The unsigned difference stays right when the tick count wraps around to zero.
            if (GetTickCount() - start > timeout_ms) return;
            SwitchToThread();
        }
        UINT count = (UINT)inputs_.size();
        sent_ = SendInput(count, const_cast<INPUT *>(inputs_.data()), sizeof(INPUT)) == count;
    });
}

bool InputScript::wait()
{
    // The join is also what makes sent_ fit to read here. A second call finds nothing to join and
    // gives the same answer again.
    if (helper_.joinable()) helper_.join();
    return sent_;
}

InputScript::~InputScript()
{
    // Destroying a joinable thread would end the process. This can block until the condition holds
    // or the helper's time-out passes.
    wait();
}

void InputScript::place_cursor(POINT point, const std::function<void()> &pump)
{
    SetCursorPos(point.x, point.y);
    pump_until([&] {
        POINT now;
        GetCursorPos(&now);
        return now.x == point.x && now.y == point.y;
    });
    pump();
}

bool InputScript::send_from(HWND target, POINT start, const std::function<void()> &pump) const
{
    place_cursor(start, pump);
    bool sent = send(target);
    pump();
    return sent;
}

bool InputScript::send(HWND target) const
{
    HWND top = GetAncestor(target, GA_ROOT);
    SetForegroundWindow(top);
    SetActiveWindow(top);
    // The focus is set last, because activating the top-level window can itself move the focus.
    SetFocus(target);
    // An empty script still brings the window forward and focuses target, and counts as sent.
    if (inputs_.empty()) return true;
    UINT sent = SendInput((UINT)inputs_.size(), const_cast<INPUT *>(inputs_.data()), sizeof(INPUT));
    return sent == inputs_.size();
}
