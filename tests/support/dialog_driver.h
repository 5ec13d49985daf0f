#pragma once
// Drives the program's own modal dialogs from inside their modal loops. A script of steps runs from
// a thread timer, which every dialog loop of this thread dispatches: each step waits for the
// newest enabled, visible top-level "#32770" window of the thread (with the given caption, when
// one is given) and then acts on it the way a person's click or typing would reach the dialog
// procedure: BM_CLICK, WM_SETTEXT (the edit sends EN_CHANGE), CB_SETCURSEL plus CBN_SELCHANGE,
// LB_SETCURSEL plus LBN_SELCHANGE, each notification sent to the control's own parent (a page
// window or the dialog). A step advances before it acts, so a step that opens a nested dialog
// lets the next steps drive that one. When a step waits longer than the timeout, the running
// test fails and every dialog of the thread is cancelled, so no run hangs.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

class DialogDriver {
public:
    DialogDriver();
    ~DialogDriver();
    DialogDriver(const DialogDriver &) = delete;
    DialogDriver &operator=(const DialogDriver &) = delete;

    // The dialog the following steps act on: the newest one with this caption ("" any).
    DialogDriver &in(std::string caption);
    DialogDriver &click(int id);
    DialogDriver &set_text(int id, std::string text);
    DialogDriver &select_combo(int id, int index);
    DialogDriver &select_list(int id, int index);
    // Any other action or check on the dialog (reading controls, sending a message).
    DialogDriver &run(std::function<void(HWND dialog)> action);
    // Lets the dialog's own loop take the messages posted so far (keys, through its message
    // filter) before the next step acts; with a condition, until it holds (real input may need
    // more than one pass).
    DialogDriver &settle(std::function<bool(HWND dialog)> until = nullptr);
    DialogDriver &ok() { return click(IDOK); }
    DialogDriver &cancel() { return click(IDCANCEL); }

    // Arms the timer; the steps run once the thread enters a dialog loop. Steps added later run too.
    void start();
    // True once every step ran.
    bool finished() const;
    // How long one step waits for its dialog before the test fails (60 s).
    DWORD step_timeout_ms = 60000;

    // Readers for checks inside run() and after the dialog.
    // The first descendant of `root` with this control id (null when there is none).
    static HWND find(HWND root, int id);
    static std::string text(HWND root, int id);
    static int checked(HWND root, int id);  // BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE
    static int combo_selection(HWND root, int id);
    static bool enabled(HWND root, int id);
    // The newest enabled, visible top-level "#32770" window of this thread with the caption ("" any).
    static HWND current_dialog(const std::string &caption = "");

private:
    struct Step {
        enum class Kind { click, set_text, select_combo, select_list, run, settle } kind = Kind::run;
        std::string caption;
        int id = 0;
        std::string text;
        int index = 0;
        std::function<void(HWND)> action;
        std::function<bool(HWND)> until;
    };
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD);
    void tick();
    void give_up(const Step &step);
    DialogDriver &add(Step step);

    std::vector<Step> steps_;
    size_t next_ = 0;
    std::string caption_;
    UINT_PTR timer_ = 0;
    DWORD waiting_since_ = 0;
    bool settling_ = false;
};

// Cancels every "#32770" top-level window of this thread (a test's last resort).
void cancel_thread_dialogs();
