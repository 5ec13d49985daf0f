#include "support/menu_probe.h"

#include "support/harness.h"

#include <utility>

namespace {

MenuProbe *current_probe;

BOOL CALLBACK find_menu_window(HWND window, LPARAM data)
{
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == GetCurrentProcessId() && wcscmp(name, L"#32768") == 0 && IsWindowVisible(window)) {
        *(HWND *)data = window;
        return FALSE;
    }
    return TRUE;
}

// The popup menu this process shows, or null.
HWND shown_menu_window()
{
    HWND found = nullptr;
    EnumWindows(find_menu_window, (LPARAM)&found);
    return found;
}

// When a window of another test on the shared display takes the X focus, Wine sends the foreground
// window WM_CANCELMODE, and its default handling ends an open menu at once with nothing chosen.
// While a probe lives, the windows of its thread are subclassed so that this cancel does not reach
// them while a menu is open: the probe's keys decide how its menu ends. The foreground window is
// the popup's owner or a window of its own, not the window holding the capture (the popup itself).
std::vector<std::pair<HWND, WNDPROC>> held_windows;

WNDPROC held_proc(HWND window)
{
    for (const auto &[held, proc] : held_windows)
        if (held == window) return proc;
    return nullptr;
}

LRESULT CALLBACK keep_menu_open(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_CANCELMODE && current_probe && shown_menu_window()) return 0;
    WNDPROC proc = held_proc(window);
    LRESULT result = proc ? CallWindowProcW(proc, window, message, wparam, lparam)
                          : DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY)
        std::erase_if(held_windows, [window](const auto &held) { return held.first == window; });
    return result;
}

BOOL CALLBACK hold_window(HWND window, LPARAM)
{
    if (!held_proc(window)) {
        WNDPROC proc = (WNDPROC)SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)keep_menu_open);
        if (proc) held_windows.push_back({window, proc});
    }
    return TRUE;
}

void hold_thread_windows()
{
    EnumThreadWindows(GetCurrentThreadId(), hold_window, 0);
}

// A window subclassed again after the probe keeps its entry: its new procedure still calls ours.
void release_windows()
{
    std::erase_if(held_windows, [](const auto &held) {
        if (!IsWindow(held.first)) return true;
        if (GetWindowLongPtrW(held.first, GWLP_WNDPROC) != (LONG_PTR)keep_menu_open) return false;
        SetWindowLongPtrW(held.first, GWLP_WNDPROC, (LONG_PTR)held.second);
        return true;
    });
}

}  // namespace

MenuProbe::MenuProbe() : saved_current_(current_probe)
{
    current_probe = this;
    hold_thread_windows();
    hook_ = SetWindowsHookExW(WH_MSGFILTER, hook, nullptr, GetCurrentThreadId());
    // The menu loop calls the hook only for a message it takes: with no input and nothing to paint
    // it would wait for good, so a thread timer keeps giving it one.
    timer_ = SetTimer(nullptr, 0, 20, nullptr);
}

MenuProbe::~MenuProbe()
{
    if (!saved_current_) release_windows();
    if (timer_) KillTimer(nullptr, timer_);
    if (hook_) UnhookWindowsHookEx(hook_);
    current_probe = saved_current_;
}

std::vector<UINT> MenuProbe::ids() const
{
    std::vector<UINT> out;
    for (const ProbedMenuItem &item : items_) out.push_back(item.separator ? 0 : item.id);
    return out;
}

std::vector<ProbedMenuItem> MenuProbe::dump(HMENU menu)
{
    std::vector<ProbedMenuItem> out;
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; i++) {
        wchar_t text[512] = {};
        MENUITEMINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 511;
        if (!GetMenuItemInfoW(menu, (UINT)i, TRUE, &info)) continue;
        ProbedMenuItem item = {};
        item.id = info.wID;
        item.text = to_utf8(text);
        item.separator = (info.fType & MFT_SEPARATOR) != 0;
        item.grayed = (info.fState & MFS_GRAYED) != 0;
        item.checked = (info.fState & MFS_CHECKED) != 0;
        item.radio = (info.fType & MFT_RADIOCHECK) != 0;
        item.bar_break = (info.fType & MFT_MENUBARBREAK) != 0;
        if (info.hSubMenu) item.submenu = dump(info.hSubMenu);
        out.push_back(item);
    }
    return out;
}

LRESULT CALLBACK MenuProbe::hook(int code, WPARAM wparam, LPARAM lparam)
{
    MenuProbe *probe = current_probe;
    if (probe && code == MSGF_MENU && !probe->shown_) {
        HWND shown = shown_menu_window();
        HMENU menu = shown ? (HMENU)SendMessageW(shown, MN_GETHMENU, 0, 0) : nullptr;
        if (menu) {
            probe->shown_ = true;
            probe->items_ = dump(menu);
            GetWindowRect(shown, &probe->rect_);
            // Windows made since the probe was, such as a dialog that shows the menu.
            hold_thread_windows();
            if (probe->downs_ < 0) {
                PostMessageW(shown, WM_KEYDOWN, VK_ESCAPE, 0);
            } else {
                for (int i = 0; i < probe->downs_; i++) PostMessageW(shown, WM_KEYDOWN, VK_DOWN, 0);
                PostMessageW(shown, WM_KEYDOWN, VK_RETURN, 0);
            }
        }
    }
    // The probe drives the menu by keys alone. A menu shown where the pointer happens to be (left
    // there by an earlier test) would take the pointer's item as its selection and the keys would
    // count from it, so mouse input is kept from the menu while a probe is open.
    const MSG *msg = (const MSG *)lparam;
    if (probe && code == MSGF_MENU && msg &&
        ((msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST) ||
         (msg->message >= WM_NCMOUSEMOVE && msg->message <= WM_NCMBUTTONDBLCLK) ||
         msg->message == WM_MOUSELEAVE || msg->message == WM_NCMOUSELEAVE))
        return 1;
    return CallNextHookEx(probe ? probe->hook_ : nullptr, code, wparam, lparam);
}
