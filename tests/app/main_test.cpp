/*
 * Starts a copy of the program as a child process and judges it by its exit code, debug log and
 * captured stdout, then calls the message pre-translation functions directly inside the test
 * process. The child tests match an ordered subsequence of lines, so additional messages do not
 * break them. The pre-translation tests share file-level variables with callbacks that have no
 * parameter for test data, so each case resets or sets those variables before it starts. Modifier
 * keys are simulated in the keyboard state of the calling thread, which must also be the thread
 * that handles the message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/main_internal.h"
#include "support/harness.h"
#include "support/program_copy.h"

namespace main_test {

namespace {

// Drops the line end of one debug message.
std::string without_line_end(std::string text)
{
    // The empty check comes first because back() on an empty string is undefined. CR LF, a lone LF
    // and no line end at all are handled alike; line ends inside the text stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Checks that `expected` occurs in `lines` in this order, other lines allowed in between.
void expect_ordered_subsequence(const std::vector<std::string> &lines,
                                const std::vector<std::string> &expected)
{
    // Counts the entries matched so far. For A, B expected in the lines A, x, B it goes 1, 1, 2.
    // Taking the earliest match leaves the most lines for the remaining entries, so one pass is
    // enough.
    size_t next = 0;
    for (const std::string &line : lines) {
        if (next < expected.size() && line == expected[next]) {
            next++;
        }
    }
    // The entry at next may still occur in the lines, but ahead of its predecessor, so the failure
    // prints them all. ADD_FAILURE does not end the calling test.
    if (next < expected.size()) {
        std::string all;
        for (const std::string &line : lines) {
            all += "  " + line + "\n";
        }
        ADD_FAILURE() << "missing or out of order: \"" << expected[next] << "\" in\n" << all;
    }
}

// Builds the expected line from the running system. GetVersionExA answers according to the
// manifest of the calling executable on newer Windows, so the test executable and the program need
// to be told the same version.
std::string windows_version_line()
{
    OSVERSIONINFOA info = {};
    // The size must be set before the call. Otherwise the call fails and the zeroed structure
    // would give "Windows 0.0".
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&info);
#pragma GCC diagnostic pop
    // Major 10 and minor 0 on the NT platform give "Windows NT 10.0".
    return std::string("Windows") + (info.dwPlatformId == VER_PLATFORM_WIN32_NT ? " NT" : "") + " " +
           std::to_string(info.dwMajorVersion & 0xFF) + "." + std::to_string(info.dwMinorVersion & 0xFF);
}

}  // namespace

TEST(MainRun, ExitOptionEndsWithZeroAndOpensNoLog)
{
    ProgramCopy copy;
    ASSERT_TRUE(write_file(copy.ini_path(), "[Corvenlake]\r\nauto_include_fixed_volumes=0\r\n"
                                            "auto_include_fixed_refs_volumes=0\r\n"));
    RunResult run = copy.run("-exit");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(0u, run.exit_code);
    EXPECT_FALSE(file_exists(copy.folder() + "\\Corvenlake Debug Log.txt"));
}

// Passes only where the program reports "IsAdmin 1", so it needs an elevated run. The version text
// is a literal and has to change together with the program's version.
TEST(MainRun, DebugLogRecordsStartUpAndShutdownInOrder)
{
    ProgramCopy copy;
    RunResult run = copy.run("-debug-log -exit");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(0u, run.exit_code);

    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::vector<std::string> messages;
    for (const std::string &message : read_debug_log(copy.folder())) {
        // The comparison is by whole strings, so a line end left in place would make each entry
        // look missing.
        messages.push_back(without_line_end(message));
    }
    expect_ordered_subsequence(messages, {
                                             "Corvenlake",
                                             "Version 1.4.1.895 (x64)",
                                             windows_version_line(),
                                             "Processors " + std::to_string(system.dwNumberOfProcessors),
                                             "IsAdmin 1",
                                             "AppData 0",
                                             "Service 0",
                                             "cmdline " + run.command_line,
                                             "load localization",
                                             "ole initialize: 00000000",
                                             "create mutex",
                                             "load Corvenlake icon",
                                             "bookmarks",
                                             "filters",
                                             "search history",
                                             "set hook",
                                             "create tray",
                                             "enter main loop",
                                             "shutdown",
                                             "kill",
                                             "shutdown STA",
                                             "CoUninitialize",
                                         });
}

TEST(MainRun, DebugConsoleKeepsRedirectedStdoutAsPlainUtf8Lines)
{
    ProgramCopy copy;
    RunResult run = copy.run("-exit");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(0u, run.exit_code);

    // With no output buffer the call only validates and counts. It returns 0 for invalid bytes and
    // also for a length of 0, so empty output fails here too.
    EXPECT_NE(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, run.out.data(), (int)run.out.size(),
                                     nullptr, 0))
        << "stdout is not UTF-8";
    // Every line ends in CR LF, and nothing carries a time stamp.
    std::vector<std::string> lines;
    // Start of the line being read. For "a\r\nb\r\n" the LF is found at 2, the line is "a" and pos
    // becomes 3; the next pass ends at 6, the size.
    size_t pos = 0;
    while (pos < run.out.size()) {
        size_t lf = run.out.find('\n', pos);
        ASSERT_NE(std::string::npos, lf) << "last line has no line end";
        // Keeps lf - 1 inside the current line; with an LF at position 0 it would wrap around. An
        // empty line made of CR LF still passes.
        ASSERT_GT(lf, pos) << "a line ends in a lone LF";
        ASSERT_EQ('\r', run.out[lf - 1]) << "a line ends in a lone LF";
        lines.push_back(run.out.substr(pos, lf - 1 - pos));
        EXPECT_FALSE(is_debug_stamp(run.out.substr(pos))) << lines.back();
        pos = lf + 1;
    }
    // The console appears at "ole initialize", so the output starts with it.
    ASSERT_FALSE(lines.empty());
    // The subsequence check tolerates lines ahead of its first entry, so the first line is
    // compared separately.
    EXPECT_EQ("ole initialize: 00000000", lines.front());
    expect_ordered_subsequence(lines,
                               {"ole initialize: 00000000", "set hook", "create tray", "enter main loop",
                                "shutdown", "kill", "shutdown STA", "CoUninitialize"});
}

// Without "exit" the program stays in its main loop, handling what arrives, until WM_QUIT ends it.
TEST(MainRun, WithoutExitTheMainLoopRunsUntilQuit)
{
    ProgramCopy copy;
    std::unique_ptr<ProgramProcess> process = copy.launch("-verbose");
    ASSERT_NE(nullptr, process->pi.hProcess);
    ChildOutputPipe &pipe = process->output;
    const PROCESS_INFORMATION &pi = process->pi;

    // Probes go out only once the loop is reached. PostThreadMessageW fails for a thread that has
    // no message queue yet.
    EXPECT_TRUE(pipe.read_until("enter main loop\r\n"));
    // Messages posted now are taken by the loop, which traces them while verbose. A loop that
    // ended on its own would take a pending WM_QUIT once the first probe left the queue empty.
    // The loop traces the message it peeked and then takes the first one queued: a probe that
    // arrives between the two, while a timer or paint message was peeked, is taken without its
    // line (seen on a loaded run). Such a probe is posted again.
    auto probe_traced = [&](const char *probe) {
        // A thread message has no window, hence the zero handle, and WM_APP + 0x123 is 8123 in
        // hex. The probe text is used both as the printed wParam and as the number to post, so it
        // must have all 16 digits.
        std::string line = std::string("MSG: 0000000000000000 8123 ") + probe + " 0000000000000000\r\n";
        for (int attempt = 0; attempt < 10; attempt++) {
            if (!PostThreadMessageW(pi.dwThreadId, WM_APP + 0x123, strtoul(probe, nullptr, 16), 0))
                return false;
            if (pipe.read_until(line, 6000)) return true;
        }
        return false;
    };
    // The values differ so that a repeated line of the first probe cannot be taken for the second.
    for (const char *probe : {"0000000000005a5a", "0000000000005a5b"})
        EXPECT_TRUE(probe_traced(probe)) << pipe.out();
    // Must be checked before WM_QUIT is posted, since "shutdown" is expected from then on.
    EXPECT_EQ(std::string::npos, pipe.out().find("shutdown")) << "the loop ended before WM_QUIT";
    EXPECT_TRUE(PostThreadMessageW(pi.dwThreadId, WM_QUIT, 0, 0));
    EXPECT_TRUE(pipe.read_until("shutdown\r\n"));

    // Starts nonzero, so a wait that fails without storing a code cannot pass the final check.
    DWORD code = 259;
    if (!process->wait(&code)) {
        ADD_FAILURE() << "the program did not end after WM_QUIT\n" << pipe.out();
    }
    EXPECT_EQ(0u, code);
}

// ---------------------------------------------------------------------------------------------
// Pre-translation chain

namespace {

std::vector<int> chain_calls;

// Chain entries are plain function pointers that receive only the message, so the identity and the
// answer are template arguments. Each instantiation is a separate function: <2, 1> records 2 and
// returns 1.
template <int Id, int Consumes> int recording_member(MSG *)
{
    chain_calls.push_back(Id);
    return Consumes;
}

}  // namespace

TEST(PreTranslateChain, FirstConsumerWinsAndLaterMembersAreNotAsked)
{
    struct Case {
        std::vector<main_translate_proc> chain;
        int consumed;
        std::vector<int> calls;
    };
    const Case cases[] = {
        {{recording_member<1, 0>, recording_member<2, 0>, recording_member<3, 0>}, 0, {1, 2, 3}},
        {{recording_member<1, 0>, recording_member<2, 1>, recording_member<3, 1>}, 1, {1, 2}},
        {{recording_member<1, 1>, recording_member<2, 1>}, 1, {1}},
        {{recording_member<1, 0>, recording_member<2, 0>, recording_member<3, 1>}, 1, {1, 2, 3}},
        {{}, 0, {}},
    };
    for (const Case &c : cases) {
        chain_calls.clear();
        MSG msg = {};
        // In the second case member 2 consumes the message, so the calls must be exactly 1, 2
        // although member 3 would consume it as well. For the empty chain data() may be null and
        // only the size of 0 describes it.
        EXPECT_EQ(c.consumed, _main_walk_translate_chain(c.chain.data(), c.chain.size(), &msg));
        EXPECT_EQ(c.calls, chain_calls);
    }
}

namespace {

const wchar_t sample_text[] = L"select all of this";
// The array holds 19 characters with its terminator, so the length is 18. This works only while
// sample_text is an array and not a pointer.
constexpr int sample_length = (int)(sizeof(sample_text) / sizeof(wchar_t)) - 1;

// Sets what GetKeyState reports for Ctrl and Shift on this thread, and puts it back afterwards.
class HeldModifiers {
public:
    HeldModifiers(bool ctrl, bool shift)
    {
        GetKeyboardState(saved_);
        BYTE state[256];
        // Starting from the saved table leaves the keys not set below as they were.
        memcpy(state, saved_, sizeof(state));
        // 0x80 is the "down" bit. The generic and the left-hand codes are separate entries in the
        // table, so both are set.
        state[VK_CONTROL] = state[VK_LCONTROL] = ctrl ? 0x80 : 0;
        state[VK_SHIFT] = state[VK_LSHIFT] = shift ? 0x80 : 0;
        // Clears the other modifiers, so that a key held on the real keyboard during the run
        // cannot change a case.
        state[VK_MENU] = state[VK_LMENU] = state[VK_RMENU] = state[VK_RCONTROL] = state[VK_RSHIFT] = 0;
        state[VK_LWIN] = state[VK_RWIN] = 0;
        SetKeyboardState(state);
    }
    ~HeldModifiers() { SetKeyboardState(saved_); }

private:
    BYTE saved_[256];
};

struct KeyCase {
    const wchar_t *window_class;
    bool ctrl;
    bool shift;
    WPARAM key;
    bool consumed;
};

// Each later row departs from the first in one input: Shift, Ctrl, the key or the window class.
// The modal test takes rows 0 and 1 by index, so their order matters.
const KeyCase key_cases[] = {
    {L"Edit", true, false, 'A', true},    {L"Edit", true, true, 'A', false},  // Ctrl+Shift+A
    {L"Edit", false, false, 'A', false},                                      // plain A
    {L"Edit", true, false, 'B', false},   {L"Static", true, false, 'A', false},
    {L"Button", true, false, 'A', false},
};

// Returns 0 for a selection that does not begin at the first character, so comparing the result
// with the text length proves that the whole text is selected.
DWORD edit_selection_end(HWND edit)
{
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    return start == 0 ? end : 0;
}

}  // namespace

TEST(PreTranslateChain, CtrlASelectsAllTextOnlyInAnEditControl)
{
    for (const KeyCase &c : key_cases) {
        SCOPED_TRACE(testing::Message() << to_utf8(c.window_class) << " ctrl " << c.ctrl << " shift "
                                        << c.shift << " key " << (char)c.key);
        HWND window = CreateWindowExW(0, c.window_class, sample_text, WS_POPUP, 0, 0, 200, 40, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, window);
        // Begins with an empty selection, so a full one afterwards must come from the call under
        // test.
        SendMessageW(window, EM_SETSEL, 0, 0);
        {
            HeldModifiers held(c.ctrl, c.shift);
            MSG msg = {window, WM_KEYDOWN, c.key, 0, 0, {0, 0}};
            EXPECT_EQ(c.consumed ? 1 : 0, main_pre_translate_message(&msg));
        }
        if (c.consumed) {
            EXPECT_EQ((DWORD)sample_length, edit_selection_end(window));
        }
        DestroyWindow(window);
    }
}

namespace {

// The dialog posts itself Ctrl+A (as the case says) and reads the selection once the key went
// through the modal loop.
constexpr UINT key_done_message = WM_APP + 1;
constexpr int edit_id = 100;

// The pointer comes first so that ModalRun{&c} sets it and leaves the counters at 0. Two counters
// tell a key the hook declined from one that never reached it.
struct ModalRun {
    const KeyCase *key_case;
    int hook_results_for_key = 0;  // how many times main_hook_proc consumed the key message
    int key_seen = 0;              // how many times the hook saw it at all
    DWORD selection_end = 0;
};

// Points at a local of the running test. It must be set before the dialog opens, because the
// dialog procedure uses it without a null check.
ModalRun *modal_run = nullptr;
HHOOK modal_hook = nullptr;

// Wraps main_hook_proc to see its answer, as the program's hook would be called.
LRESULT CALLBACK recording_hook(int code, WPARAM wparam, LPARAM lparam)
{
    MSG *msg = (MSG *)lparam;
    LRESULT result = main_hook_proc(code, wparam, lparam);
    // The code is tested first, so the message is read only for dialog input. The answer is
    // returned unchanged, since a nonzero one stops the dialog from processing the message
    // further.
    if (code == MSGF_DIALOGBOX && modal_run && msg->message == WM_KEYDOWN &&
        msg->wParam == modal_run->key_case->key) {
        modal_run->key_seen++;
        if (result) {
            modal_run->hook_results_for_key++;
        }
    }
    return result;
}

INT_PTR CALLBACK modal_dialog_proc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        HWND edit = GetDlgItem(dialog, edit_id);
        SetWindowTextW(edit, sample_text);
        SendMessageW(edit, EM_SETSEL, 0, 0);
        // Posted, not sent: the message filter hook sees only what the modal loop takes from the
        // queue. The second message queues behind the key, so the selection is read after the key
        // was handled.
        PostMessageW(edit, WM_KEYDOWN, modal_run->key_case->key, 0);
        PostMessageW(dialog, key_done_message, 0, 0);
        return TRUE;
    }
    case key_done_message:
        modal_run->selection_end = edit_selection_end(GetDlgItem(dialog, edit_id));
        // The result 1 differs from the 0 or -1 that DialogBoxIndirectParamW returns when it
        // fails.
        EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}

// A dialog template with one Edit control, built in memory.
std::vector<WORD> edit_dialog_template()
{
    std::vector<WORD> t;
    auto add_dword = [&t](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    // Item templates must start on a DWORD boundary, and the vector counts WORDs. The header and
    // the title "Modal" with its terminator take 17, so one WORD of padding brings the item to 18.
    auto align_dword = [&t] {
        if (t.size() % 2) {
            t.push_back(0);
        }
    };
    add_dword(WS_POPUP | WS_CAPTION | DS_MODALFRAME);  // style
    add_dword(0);                                      // extended style
    t.push_back(1);                                    // one item
    t.push_back(10), t.push_back(10), t.push_back(200), t.push_back(60);
    t.push_back(0);  // no menu
    t.push_back(0);  // default class
    for (const wchar_t *p = L"Modal"; *p; p++) {
        t.push_back(*p);
    }
    t.push_back(0);
    align_dword();
    add_dword(WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL);
    add_dword(0);
    t.push_back(5), t.push_back(5), t.push_back(180), t.push_back(14);
    t.push_back(edit_id);
    t.push_back(0xFFFF), t.push_back(0x0081);  // Edit
    t.push_back(0);                            // no text
    t.push_back(0);                            // no creation data
    return t;
}

}  // namespace

TEST(PreTranslateChain, CtrlAInsideAModalDialogGoesThroughTheHook)
{
    SuspendDefaultWatcher own_dialog;
    std::vector<WORD> dialog_template = edit_dialog_template();
    const KeyCase modal_cases[] = {key_cases[0], key_cases[1]};
    for (const KeyCase &c : modal_cases) {
        SCOPED_TRACE(testing::Message() << "ctrl " << c.ctrl << " shift " << c.shift);
        ModalRun run{&c};
        modal_run = &run;
        // The dialog runs its own message loop, and a WH_MSGFILTER hook is how its messages can be
        // seen from outside. No module is needed for a hook on a thread of this process.
        modal_hook = SetWindowsHookExW(WH_MSGFILTER, recording_hook, nullptr, GetCurrentThreadId());
        ASSERT_NE(nullptr, modal_hook);
        INT_PTR result;
        {
            // Held for the whole modal loop, because the key is handled in there and a posted
            // WM_KEYDOWN does not change the modifier state.
            HeldModifiers held(c.ctrl, c.shift);
            result =
                DialogBoxIndirectParamW(GetModuleHandleW(nullptr), (LPCDLGTEMPLATEW)dialog_template.data(),
                                        nullptr, modal_dialog_proc, 0);
        }
        // The hook is removed and the pointer cleared before the assertions, so a failed one
        // cannot leave a hook or a pointer to a dead local behind.
        UnhookWindowsHookEx(modal_hook);
        modal_run = nullptr;

        ASSERT_EQ(1, result);
        EXPECT_EQ(1, run.key_seen);
        EXPECT_EQ(c.consumed ? 1 : 0, run.hook_results_for_key);
        if (c.consumed) {
            EXPECT_EQ((DWORD)sample_length, run.selection_end);
        }
    }
}

}  // namespace main_test
