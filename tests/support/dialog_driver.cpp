/*
 * Plays a list of prepared steps against modal dialogs while their own loops hold the thread. The
 * builder calls only append steps; start() arms a thread timer and enters it in g_drivers, where
 * the callback looks up its object. Each tick then works through the steps until one finds no
 * dialog or control yet, and a later tick tries that one again. Steps, timer and window searches
 * all belong to one thread, so the shared list has no lock.
 */
#include "support/dialog_driver.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/harness.h"

namespace {

// Steps run every tick; a short tick keeps tests quick without spinning.
constexpr UINT _DRIVER_TICK_MS = 20;

// Timers are thread timers (no window), so the callback finds its driver here.
std::vector<std::pair<UINT_PTR, DialogDriver *>> g_drivers;

bool is_dialog_class(HWND window)
{
    // Longer class names are cut to 15 characters, which still cannot equal the six of "#32770".
    wchar_t name[16];
    return GetClassNameW(window, name, 16) && lstrcmpW(name, L"#32770") == 0;
}

// Search state handed through LPARAM; an empty caption accepts any dialog, and found stays null
// when none matched.
struct FindDialog {
    std::wstring caption;
    HWND found = nullptr;
};

BOOL CALLBACK find_dialog(HWND window, LPARAM param)
{
    auto *find = (FindDialog *)param;
    // A modal dialog disables its owner, so skipping disabled windows passes over an outer dialog
    // while a nested one is open.
    if (!is_dialog_class(window) || !IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
    if (!find->caption.empty()) {
        wchar_t caption[512];
        GetWindowTextW(window, caption, 512);
        if (find->caption != caption) return TRUE;
    }
    find->found = window;
    // FALSE ends the enumeration, so the first match is the one kept.
    return FALSE;
}

struct FindChild {
    int id;
    HWND found = nullptr;
};

BOOL CALLBACK find_child(HWND window, LPARAM param)
{
    auto *find = (FindChild *)param;
    // EnumChildWindows also visits children of children, so controls on a page window inside the
    // dialog are found too.
    if (GetDlgCtrlID(window) != find->id) return TRUE;
    find->found = window;
    return FALSE;
}

BOOL CALLBACK cancel_dialog(HWND window, LPARAM)
{
    // Posted rather than sent, so no dialog closes in the middle of the enumeration; each handles
    // it when its loop runs again.
    if (is_dialog_class(window)) PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
}

// WM_COMMAND to the control's parent, as the control itself would send it.
void notify_parent(HWND control, int code)
{
    // CB_SETCURSEL and LB_SETCURSEL do not notify the parent themselves, so without this the
    // dialog procedure would miss the change.
    SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), (LPARAM)control);
}

}  // namespace

void cancel_thread_dialogs()
{
    EnumThreadWindows(GetCurrentThreadId(), cancel_dialog, 0);
}

DialogDriver::DialogDriver() = default;

DialogDriver::~DialogDriver()
{
    // Without a timer the driver was never entered in g_drivers, so there is nothing to undo.
    if (!timer_) return;
    KillTimer(nullptr, timer_);
    // KillTimer leaves a WM_TIMER that is already queued; with the entry gone, on_timer() finds no
    // driver for it and does nothing.
    for (size_t i = 0; i < g_drivers.size(); i++)
        if (g_drivers[i].second == this) g_drivers.erase(g_drivers.begin() + (ptrdiff_t)i);
}

DialogDriver &DialogDriver::add(Step step)
{
    // The caption is copied into the step, so a later in() affects only the steps added after it.
    step.caption = caption_;
    steps_.push_back(std::move(step));
    return *this;
}

DialogDriver &DialogDriver::in(std::string caption)
{
    caption_ = std::move(caption);
    return *this;
}

DialogDriver &DialogDriver::click(int id)
{
    Step step;
    step.kind = Step::Kind::click;
    step.id = id;
    return add(std::move(step));
}

DialogDriver &DialogDriver::set_text(int id, std::string text)
{
    Step step;
    step.kind = Step::Kind::set_text;
    step.id = id;
    step.text = std::move(text);
    return add(std::move(step));
}

DialogDriver &DialogDriver::select_combo(int id, int index)
{
    Step step;
    step.kind = Step::Kind::select_combo;
    step.id = id;
    step.index = index;
    return add(std::move(step));
}

DialogDriver &DialogDriver::select_list(int id, int index)
{
    Step step;
    step.kind = Step::Kind::select_list;
    step.id = id;
    step.index = index;
    return add(std::move(step));
}

DialogDriver &DialogDriver::run(std::function<void(HWND)> action)
{
    Step step;
    step.kind = Step::Kind::run;
    step.action = std::move(action);
    return add(std::move(step));
}

DialogDriver &DialogDriver::settle(std::function<bool(HWND dialog)> until)
{
    Step step;
    step.kind = Step::Kind::settle;
    step.until = std::move(until);
    return add(std::move(step));
}

void DialogDriver::start()
{
    if (timer_) return;
    timer_ = SetTimer(nullptr, 0, _DRIVER_TICK_MS, on_timer);
    // The first step's wait counts from here, not from the moment a dialog opens.
    waiting_since_ = GetTickCount();
    g_drivers.push_back({timer_, this});
}

bool DialogDriver::finished() const
{
    // Also holds after give_up(), which moves next_ to the end.
    return next_ >= steps_.size();
}

void CALLBACK DialogDriver::on_timer(HWND, UINT, UINT_PTR id, DWORD)
{
    for (auto &entry : g_drivers)
        if (entry.first == id) {
            entry.second->tick();
            // Leaves the loop at once: the tick may have run a nested loop in which drivers came
            // or went, and the iterator would no longer be valid.
            return;
        }
}

void DialogDriver::give_up(const Step &step)
{
    ADD_FAILURE() << "DialogDriver: no dialog" << (step.caption.empty() ? "" : " \"" + step.caption + "\"")
                  << " for step " << next_ << " (control " << step.id << ") within " << step_timeout_ms
                  << " ms";
    // Skips the remaining steps, so later ticks do nothing while the cancelled dialogs unwind.
    next_ = steps_.size();
    cancel_thread_dialogs();
}

void DialogDriver::tick()
{
    // A step may enter a nested modal loop, which dispatches this timer again: each pass takes the
    // next step before acting, so the nested dialog is driven by the steps that follow.
    while (next_ < steps_.size()) {
        // A copy, because an action may add steps and so move the vector's storage while this step
        // is still in use.
        const Step step = steps_[next_];
        HWND dialog = current_dialog(step.caption);
        HWND control = nullptr;
        bool needs_control = step.kind != Step::Kind::run && step.kind != Step::Kind::settle;
        if (dialog && needs_control) control = find(dialog, step.id);
        if (!dialog || (needs_control && !control)) {
            // The unsigned difference stays right when the tick count wraps round to zero.
            if (GetTickCount() - waiting_since_ > step_timeout_ms) give_up(step);
            return;
        }
        // A settle takes at least two ticks: the first only sets settling_ and returns, a later
        // one tests the condition.
        if (step.kind == Step::Kind::settle) {
            // Back to the dialog loop, which takes what was posted before the next tick; real
            // input may take a few passes to arrive.
            if (!settling_) {
                settling_ = true;
                return;
            }
            if (step.until && !step.until(dialog)) {
                if (GetTickCount() - waiting_since_ > step_timeout_ms) give_up(step);
                return;
            }
            settling_ = false;
        }
        next_++;
        // Ticks nested inside the action measure the next step's wait from here.
        waiting_since_ = GetTickCount();
        switch (step.kind) {
        // BM_CLICK returns only after the click is handled, so a button that opens a modal dialog
        // keeps this call waiting while nested ticks run the following steps.
        case Step::Kind::click: SendMessageW(control, BM_CLICK, 0, 0); break;
        case Step::Kind::set_text: SetWindowTextW(control, to_wide(step.text).c_str()); break;
        case Step::Kind::select_combo:
            SendMessageW(control, CB_SETCURSEL, (WPARAM)step.index, 0);
            notify_parent(control, CBN_SELCHANGE);
            break;
        case Step::Kind::select_list:
            SendMessageW(control, LB_SETCURSEL, (WPARAM)step.index, 0);
            notify_parent(control, LBN_SELCHANGE);
            break;
        case Step::Kind::run: step.action(dialog); break;
        case Step::Kind::settle: break;
        }
        // Time spent inside the action is not charged to the next step.
        waiting_since_ = GetTickCount();
    }
}

HWND DialogDriver::find(HWND root, int id)
{
    // EnumChildWindows with a null parent would walk the top-level windows instead.
    if (!root) return nullptr;
    FindChild find = {id};
    EnumChildWindows(root, find_child, (LPARAM)&find);
    return find.found;
}

std::string DialogDriver::text(HWND root, int id)
{
    HWND control = find(root, id);
    if (!control) return "";
    int length = GetWindowTextLengthW(control);
    // One extra character for the terminator that GetWindowTextW writes; the resize below drops it
    // again.
    std::wstring text((size_t)length + 1, L'\0');
    GetWindowTextW(control, text.data(), length + 1);
    text.resize((size_t)length);
    return to_utf8(text);
}

int DialogDriver::checked(HWND root, int id)
{
    return (int)SendMessageW(find(root, id), BM_GETCHECK, 0, 0);
}

int DialogDriver::combo_selection(HWND root, int id)
{
    // CB_ERR (-1) when the combo box has no selection.
    return (int)SendMessageW(find(root, id), CB_GETCURSEL, 0, 0);
}

bool DialogDriver::enabled(HWND root, int id)
{
    HWND control = find(root, id);
    return control && IsWindowEnabled(control);
}

HWND DialogDriver::current_dialog(const std::string &caption)
{
    FindDialog find;
    find.caption = to_wide(caption);
    EnumThreadWindows(GetCurrentThreadId(), find_dialog, (LPARAM)&find);
    return find.found;
}
