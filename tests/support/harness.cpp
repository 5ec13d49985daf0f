/*
 * Runs child processes, closes modal boxes and handles files for the tests. Child bodies
 * registered by name run in a second process of this same executable; run_child and run_program
 * both end in run_command_line, which waits, kills on time-out and collects the output. Boxes are
 * closed by threads that poll every 50 ms: a ModalDismisser for a chosen process, or the default
 * watcher, which stands back while a dismisser watches this process or a suspend scope is open.
 * Paths from tests arrive as UTF-8 and become UTF-16 for the file calls.
 */
#include "support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include <ntsecapi.h>
#include <shellapi.h>

// ---------------------------------------------------------------------------------------------
// Text

std::wstring to_wide(std::string_view utf8)
{
    // MultiByteToWideChar treats a zero length as an error, so empty text returns early.
    if (utf8.empty()) {
        return {};
    }
    // The first call measures and the second fills. With an explicit length no terminating null is
    // counted, so n is exactly the length of the string.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), w.data(), n);
    return w;
}

std::string to_utf8(std::wstring_view wide)
{
    if (wide.empty()) {
        return {};
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string s((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), s.data(), n, nullptr, nullptr);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Child registry

namespace {

// Started by scripts/test before CTest: Wine's desktop process (explorer.exe) starts with the first
// process that needs a desktop, keeps that process's standard error and lives as long as any process
// uses the desktop. Held by this idle process on /dev/null, it never holds a test's CTest pipe.
int keep_desktop()
{
    GetDesktopWindow();
    printf("ready\n");
    // Without the flush the line could stay in the buffer for good, since the process never gets
    // past the sleep.
    fflush(stdout);
    Sleep(INFINITE);
    return 0;
}

std::map<std::string, child_body> &child_registry()
{
    // Built on first use, so register_child works even from static initialisers, whatever order
    // the source files are initialised in.
    static std::map<std::string, child_body> registry = {{"keep_desktop", keep_desktop}};
    return registry;
}

std::vector<std::string> &child_args_storage()
{
    static std::vector<std::string> args;
    return args;
}

}  // namespace

int register_child(const char *name, child_body body)
{
    // emplace leaves an existing entry alone, so a second body under the same name could never
    // run; the process ends instead of hiding that. The name keep_desktop is taken from the start.
    auto [it, inserted] = child_registry().emplace(name, body);
    if (!inserted) {
        fprintf(stderr, "harness: child \"%s\" registered twice\n", name);
        abort();
    }
    (void)it;
    return 1;
}

std::vector<std::string> child_arguments()
{
    return child_args_storage();
}

// Called by the test main for "--child=<name>": the rest of argv becomes child_arguments(). The
// arguments are taken again from the wide command line, since argv holds them in the ANSI code
// page and a name outside it would not arrive.
int harness_run_child_body(const char *name, int argc, char **argv)
{
    int wide_count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    for (int i = 0; i < argc; i++) {
        // The wide line has two entries more than argc, the program and --child=<name>. For "exe
        // --child=x a b" it has 4 and argc is 2, so argument 0 is wide[2]. If the counts disagree,
        // argv serves instead.
        child_args_storage().push_back(wide && wide_count == argc + 2 ? to_utf8(wide[i + 2]) : argv[i]);
    }
    if (wide) LocalFree(wide);
    auto it = child_registry().find(name);
    if (it == child_registry().end()) {
        fprintf(stderr, "harness: no child named \"%s\"\n", name);
        return 125;
    }
    return it->second();
}

// ---------------------------------------------------------------------------------------------
// Processes

namespace {

std::wstring module_path()
{
    // Large enough for the longest path Windows allows, so no retry with a bigger buffer is
    // needed.
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), (DWORD)path.size());
    path.resize(n);
    return path;
}

// A copy of this process's environment with the overrides applied, as a sorted UTF-16 block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>> &overrides)
{
    // Windows keeps the block sorted by name, ignoring case; keep it that way.
    struct NoCase {
        bool operator()(const std::wstring &a, const std::wstring &b) const
        {
            return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) ==
                   CSTR_LESS_THAN;
        }
    };
    std::map<std::wstring, std::wstring, NoCase> vars;
    std::vector<std::wstring> drive_vars;  // "=C:=C:\..." entries keep their place in front
    wchar_t *env = GetEnvironmentStringsW();
    for (const wchar_t *p = env; *p; p += wcslen(p) + 1) {
        std::wstring entry(p);
        // The search starts at 1 because a drive entry begins with '=', which is part of its name
        // and not the separator.
        size_t eq = entry.find(L'=', 1);
        if (entry[0] == L'=' || eq == std::wstring::npos) {
            drive_vars.push_back(entry);
            continue;
        }
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(env);
    for (const auto &[name, value] : overrides) {
        // Since names compare without case, an override of "temp" replaces the value of an
        // inherited "TEMP" and does not add a second entry.
        vars[to_wide(name)] = to_wide(value);
    }
    std::wstring block;
    for (const auto &entry : drive_vars) {
        block += entry;
        block.push_back(L'\0');
    }
    for (const auto &[name, value] : vars) {
        block += name + L"=" + value;
        block.push_back(L'\0');
    }
    // One more null after the last entry's own marks the end of the block.
    block.push_back(L'\0');
    return block;
}

// Quotes an argument so that the usual Windows argument parsing gives it back unchanged.
// Backslashes are special only in front of a quote, so a run of them is counted and written out
// once the next character is known. An empty argument becomes "" and is not lost.
std::wstring quote_argument(const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        if (c == L'"') {
            // The run is doubled and one backslash added for the quote itself: one backslash
            // before a quote becomes three.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // A run at the end stands before the closing quote and must be doubled, or its last backslash
    // would escape that quote.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::atomic<unsigned> temp_counter{0};

std::wstring temp_folder_w()
{
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::wstring path(buf, n);
    // GetTempPathW ends its result with a backslash, and unique_temp_name adds one of its own.
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return path;
}

// Wine's process ids are its server's own, and scripts/test spreads the cases over several servers
// that share drive C: the random part keeps apart names that an id and a tick would not.
std::wstring unique_temp_name(const wchar_t *prefix)
{
    ULONG random = 0;
    RtlGenRandom(&random, sizeof random);
    // The counter separates names that threads of this process make within the same tick.
    return temp_folder_w() + L"\\" + prefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(temp_counter++) + L"-" +
           std::to_wstring(random);
}

// Starts a process, waits for it and returns its exit code and output. A failed start or a
// time-out also fails the running test, so callers need not check for them. The command line comes
// by value because CreateProcessW may write into its buffer.
RunResult run_command_line(const std::wstring &exe, std::wstring command_line, const RunOptions &opts)
{
    RunResult result;
    result.command_line = to_utf8(command_line);

    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    BOOL inherit = FALSE;
    HANDLE out_file = INVALID_HANDLE_VALUE;
    std::wstring out_path;
    bool delete_out = false;

    if (opts.stdout_mode == ChildStdout::file) {
        if (opts.stdout_path.empty()) {
            out_path = unique_temp_name(L"harness-out-") + L".txt";
            delete_out = true;
        } else {
            out_path = to_wide(opts.stdout_path);
        }
        // The TRUE makes the handle inheritable; without it the child could not write to the file.
        SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
        out_file = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out_file == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "cannot create the stdout file " << to_utf8(out_path) << ": " << GetLastError();
            return result;
        }
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        // Output and error share one handle and so one file position, which keeps them from
        // overwriting each other.
        si.hStdOutput = out_file;
        si.hStdError = out_file;
        inherit = TRUE;
    } else if (opts.stdout_mode == ChildStdout::new_console) {
        flags |= CREATE_NEW_CONSOLE;
    }

    std::wstring env = environment_block(opts.env);
    PROCESS_INFORMATION pi = {};
    BOOL ok = CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, inherit, flags, env.data(),
                             nullptr, &si, &pi);
    // Taken at once, since the CloseHandle below could change the last error.
    DWORD create_error = GetLastError();
    if (out_file != INVALID_HANDLE_VALUE) {
        CloseHandle(out_file);
    }
    if (!ok) {
        ADD_FAILURE() << "CreateProcessW failed for " << to_utf8(command_line) << ": " << create_error;
        if (delete_out) {
            DeleteFileW(out_path.c_str());
        }
        return result;
    }
    result.started = true;
    CloseHandle(pi.hThread);
    // Runs before the wait begins, so the time it takes does not count towards timeout_ms.
    if (opts.on_started) {
        opts.on_started(pi.dwProcessId);
    }

    if (WaitForSingleObject(pi.hProcess, opts.timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 259);
        // TerminateProcess returns before the process is gone. This wait makes the exit code final
        // and the child's file handle closed before the output is read and deleted.
        WaitForSingleObject(pi.hProcess, INFINITE);
        result.timed_out = true;
        ADD_FAILURE() << "killed after " << opts.timeout_ms << " ms: " << to_utf8(command_line);
    }
    GetExitCodeProcess(pi.hProcess, &result.exit_code);
    CloseHandle(pi.hProcess);

    if (opts.stdout_mode == ChildStdout::file) {
        read_file(to_utf8(out_path), &result.out);
        if (delete_out) {
            DeleteFileW(out_path.c_str());
        }
    }
    return result;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> temp_env(const std::string &folder)
{
    return {{"TMP", folder}, {"TEMP", folder}};
}

void set_temp_env(const std::string &folder)
{
    // This changes the test process itself; environment_block copies its environment, so children
    // started later get the folder too.
    for (const auto &[name, value] : temp_env(folder)) SetEnvironmentVariableA(name.c_str(), value.c_str());
}

RunOptions temp_run_options(const std::string &folder)
{
    RunOptions options;
    options.env = temp_env(folder);
    return options;
}

std::wstring child_environment_block(const std::vector<std::pair<std::string, std::string>> &overrides)
{
    return environment_block(overrides);
}

std::wstring quote_command_argument(const std::wstring &arg)
{
    return quote_argument(arg);
}

std::string exe_folder()
{
    std::wstring path = module_path();
    size_t slash = path.find_last_of(L"\\/");
    return to_utf8(path.substr(0, slash == std::wstring::npos ? 0 : slash));
}

std::string program_path()
{
    return exe_folder() + "\\Corvenlake.exe";
}

HWND find_own_window(const wchar_t *window_class, const wchar_t *title)
{
    // Each search goes on after the window found last, so windows of other processes with the same
    // class and title are passed over.
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, window_class, title)) != nullptr;) {
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        if (process == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

RunResult run_child(const char *name, const RunOptions &opts)
{
    std::wstring exe = module_path();
    std::wstring command_line = quote_argument(exe) + L" --child=" + to_wide(name);
    if (!opts.args.empty()) {
        // The arguments are a ready piece of command line: spaces split them unless the caller has
        // quoted each one, for instance with quote_command_argument.
        command_line += L" " + to_wide(opts.args);
    }
    return run_command_line(exe, command_line, opts);
}

RunResult run_program(const std::string &exe, const std::string &args, const RunOptions &opts)
{
    std::wstring wexe = to_wide(exe);
    std::wstring command_line = quote_argument(wexe);
    if (!args.empty()) {
        command_line += L" " + to_wide(args);
    }
    if (!opts.args.empty()) {
        command_line += L" " + to_wide(opts.args);
    }
    return run_command_line(wexe, command_line, opts);
}

// ---------------------------------------------------------------------------------------------
// Modal boxes

namespace {

constexpr DWORD watch_interval_ms = 50;

std::string window_text(HWND hwnd)
{
    if (!hwnd) {
        return {};
    }
    // WM_GETTEXT with a time-out: the box's thread may belong to another process or be stuck.
    wchar_t buf[4096];
    DWORD_PTR len = 0;
    // A hung window, or 2 seconds without an answer, gives an empty text, which box_settled takes
    // as not filled in yet.
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, (LPARAM)buf, SMTO_ABORTIFHUNG, 2000, &len)) {
        return {};
    }
    return to_utf8(std::wstring_view(buf, (size_t)len));
}

// Visible top-level "#32770" windows of one process.
std::vector<HWND> find_boxes(DWORD pid)
{
    // A Windows callback cannot be a capturing lambda, so the process id and the list of finds
    // travel through the LPARAM.
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto *s = (Search *)lp;
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner != s->pid || !IsWindowVisible(hwnd)) {
                return TRUE;
            }
            wchar_t cls[64];
            if (GetClassNameW(hwnd, cls, 64) && wcscmp(cls, L"#32770") == 0) {
                s->found.push_back(hwnd);
            }
            return TRUE;
        },
        (LPARAM)&search);
    return search.found;
}

ModalBox describe_box(HWND hwnd)
{
    // A box without this control gives an empty text: GetDlgItem returns null, and window_text
    // accepts that.
    ModalBox box = {window_text(hwnd), window_text(GetDlgItem(hwnd, 0xFFFF))};
    // Wine's shell draws the text of its file operation confirmations itself, from a property
    // that points into the asking process: readable when that is this one.
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    const wchar_t *confirm =
        pid == GetCurrentProcessId() ? (const wchar_t *)GetPropW(hwnd, L"WINE_CONFIRM") : nullptr;
    if (box.text.empty() && confirm) box.text = to_utf8(confirm);
    return box;
}

// A box can be visible before its thread has set its caption and text (seen on a loaded machine):
// such a box is left for a later scan, up to a second, so that what is recorded is what it shows.
bool box_settled(HWND hwnd, std::map<HWND, int> *unsettled_scans)
{
    ModalBox box = describe_box(hwnd);
    if (!box.caption.empty() || !box.text.empty()) return true;
    // 1000 / 50 is 20, so an empty box is put off for 20 scans and let through at the 21st. A box
    // that really has no text is thus still answered.
    return ++(*unsettled_scans)[hwnd] > static_cast<int>(1000 / watch_interval_ms);
}

// Dismissers that watch this very process pause the default watcher.
std::atomic<int> own_dismissers{0};
// A count and not a flag, so that scopes can be nested or overlap.
std::atomic<int> suspend_scopes{0};

}  // namespace

// Shared by the watcher thread and the test's threads. The lock guards `boxes` alone; pid and
// buttons are set before the thread starts and do not change afterwards, and `known` is used by
// the watcher only.
struct ModalDismisser::State {
    DWORD pid;
    std::vector<int> buttons;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE seen = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // pulsed whenever a box is recorded
    HANDLE thread = nullptr;
    mutable std::mutex lock;
    std::vector<ModalBox> boxes;
    std::map<HWND, int> known;      // each box seen, with its answer
    std::map<HWND, int> unsettled;  // watcher thread only

    void scan()
    {
        for (HWND hwnd : find_boxes(pid)) {
            if (!known.count(hwnd) && !box_settled(hwnd, &unsettled)) continue;
            if (!known.count(hwnd)) {
                // Described before the lock is taken: reading the texts can take seconds, and
                // boxes() would have to wait for it.
                ModalBox box = describe_box(hwnd);
                size_t index;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    index = boxes.size();
                    boxes.push_back(std::move(box));
                }
                // Answers go by order of appearance and the last one repeats: with two buttons the
                // third box has index 2, min(2, 1) is 1, and it gets the second button. The list
                // must not be empty, which the constructor sees to.
                known[hwnd] = buttons[std::min(index, buttons.size() - 1)];
                SetEvent(seen);
            }
            // Sent at every scan while the box is open, so a box that missed the first click gets
            // the same answer again. Posting does not wait for the box's thread.
            PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(known[hwnd], BN_CLICKED), 0);
        }
    }

    static DWORD WINAPI thread_proc(void *param)
    {
        auto *self = (State *)param;
        // The scan comes before the wait, so even a dismisser destroyed at once looks for boxes
        // one time.
        do {
            self->scan();
        } while (WaitForSingleObject(self->stop, watch_interval_ms) == WAIT_TIMEOUT);
        return 0;
    }
};

ModalDismisser::ModalDismisser(DWORD pid, int button) : ModalDismisser(pid, std::vector<int>{button}) {}

ModalDismisser::ModalDismisser(DWORD pid, std::vector<int> buttons) : state_(std::make_unique<State>())
{
    state_->pid = pid;
    state_->buttons = buttons.empty() ? std::vector<int>{IDOK} : std::move(buttons);
    // The count goes up before the thread exists and down only after it has ended, which keeps the
    // default watcher off for the dismisser's whole life.
    if (pid == GetCurrentProcessId()) {
        own_dismissers++;
    }
    // Started last, because the thread reads pid and buttons without the lock.
    state_->thread = CreateThread(nullptr, 0, State::thread_proc, state_.get(), 0, nullptr);
}

ModalDismisser::~ModalDismisser()
{
    // The thread works on the State owned by state_, so it must have ended before the handles are
    // closed and the State is freed.
    SetEvent(state_->stop);
    WaitForSingleObject(state_->thread, INFINITE);
    CloseHandle(state_->thread);
    CloseHandle(state_->stop);
    CloseHandle(state_->seen);
    if (state_->pid == GetCurrentProcessId()) {
        own_dismissers--;
    }
}

std::vector<ModalBox> ModalDismisser::boxes() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->boxes;
}

// Waits until the dismisser has recorded `count` boxes since it was made, not since this call.
// `seen` stays set until a wait takes it, so a box recorded between the check and the wait is not
// missed; an old signal costs one more round.
bool ModalDismisser::wait_for_boxes(size_t count, DWORD timeout_ms) const
{
    DWORD start = GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            if (state_->boxes.size() >= count) {
                return true;
            }
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 0x20, or 32 ms.
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeout_ms ||
            WaitForSingleObject(state_->seen, timeout_ms - elapsed) != WAIT_OBJECT_0) {
            // A last look, for a box recorded just as the time ran out.
            std::lock_guard<std::mutex> guard(state_->lock);
            return state_->boxes.size() >= count;
        }
    }
}

SuspendDefaultWatcher::SuspendDefaultWatcher()
{
    suspend_scopes++;
}

SuspendDefaultWatcher::~SuspendDefaultWatcher()
{
    suspend_scopes--;
}

namespace {

// Fails the running test when a box is left open, and closes the box so that the run can go on.
struct DefaultWatcher {
    HANDLE stop = nullptr;
    HANDLE thread = nullptr;
    std::atomic<int> closed{0};
    std::map<HWND, int> attempts;   // watcher thread only
    std::map<HWND, int> unsettled;  // watcher thread only

    void scan()
    {
        if (own_dismissers > 0 || suspend_scopes > 0) {
            // With the attempts forgotten, a box still open when the pause ends is treated as new
            // and reported then.
            attempts.clear();
            return;
        }
        std::map<HWND, int> still_open;
        for (HWND hwnd : find_boxes(GetCurrentProcessId())) {
            auto it = attempts.find(hwnd);
            int tries = it == attempts.end() ? 0 : it->second;
            if (tries == 0 && !box_settled(hwnd, &unsettled)) continue;
            // Reported at the first try only; later scans just send the next answer.
            if (tries == 0) {
                ModalBox box = describe_box(hwnd);
                closed++;
                ADD_FAILURE() << "a modal box was left open and has been closed: caption \"" << box.caption
                              << "\", text \"" << box.text << "\"";
            }
            // Cancel closes most dialogs and every box with a Cancel or only an OK button; the other
            // answers end boxes that have neither.
            static const int answers[] = {IDCANCEL, IDOK, IDNO, IDABORT};
            // One answer a scan: the fifth try has 4 % 4 = 0 and begins again with IDCANCEL.
            PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(answers[tries % 4], BN_CLICKED), 0);
            still_open[hwnd] = tries + 1;
        }
        // Boxes that have gone drop out here, so a later window given the same handle value is
        // reported as a new one.
        attempts = std::move(still_open);
    }

    static DWORD WINAPI thread_proc(void *param)
    {
        auto *self = (DefaultWatcher *)param;
        while (WaitForSingleObject(self->stop, watch_interval_ms) == WAIT_TIMEOUT) {
            self->scan();
        }
        return 0;
    }
};

DefaultWatcher default_watcher;

}  // namespace

void default_watcher_start()
{
    // A second start does nothing. The check takes no lock, so starting and stopping must not run
    // at the same time on different threads.
    if (default_watcher.thread) {
        return;
    }
    default_watcher.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    default_watcher.thread =
        CreateThread(nullptr, 0, DefaultWatcher::thread_proc, &default_watcher, 0, nullptr);
}

void default_watcher_stop()
{
    if (!default_watcher.thread) {
        return;
    }
    SetEvent(default_watcher.stop);
    WaitForSingleObject(default_watcher.thread, INFINITE);
    CloseHandle(default_watcher.thread);
    CloseHandle(default_watcher.stop);
    // Null handles allow a new start and make a second stop harmless; the count of closed boxes
    // carries on.
    default_watcher.thread = nullptr;
    default_watcher.stop = nullptr;
}

int default_watcher_closed_count()
{
    return default_watcher.closed;
}

// ---------------------------------------------------------------------------------------------
// Files and folders

std::string make_new_temp_folder(const wchar_t *prefix)
{
    for (;;) {
        std::wstring candidate = unique_temp_name(prefix);
        // Creating the folder tests and claims the name in one step, so a taken name just leads to
        // another try. After any other error the test has failed, and the path returned names no
        // folder made here.
        if (CreateDirectoryW(candidate.c_str(), nullptr)) return to_utf8(candidate);
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            ADD_FAILURE() << "cannot create a temp folder " << to_utf8(candidate) << ": " << GetLastError();
            return to_utf8(candidate);
        }
    }
}

TempDir::TempDir() : path_(make_new_temp_folder(L"cltest-")) {}

TempDir::~TempDir()
{
    if (!delete_tree(path_)) {
        ADD_FAILURE() << "cannot delete the temp folder " << path_;
    }
}

std::wstring TempDir::wpath() const
{
    return to_wide(path_);
}

std::string TempDir::file(std::string_view name) const
{
    return path_ + "\\" + std::string(name);
}

namespace {

bool delete_tree_w(const std::wstring &path)
{
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) {
                // In a do loop `continue` still evaluates FindNextFileW, so the search moves on.
                // Following ".." would climb out of the tree.
                continue;
            }
            std::wstring child = path + L"\\" + fd.cFileName;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
                // Windows refuses to delete a file that is marked read-only.
                SetFileAttributesW(child.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
            }
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                delete_tree_w(child);
            } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // A junction or folder link is removed itself; going into it would delete the
                // contents of its target.
                RemoveDirectoryW(child.c_str());
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    // Wine's server keeps what a closed watch knew of the folders below it, tied to nothing, for as
    // long as any other process of the server watches a folder, and forgets such a folder only
    // when it is watched and the watch ends: deleted while it is kept, its inode number stays
    // known, and a folder made later with the same number (any case's, in this server) is never
    // watched. A brief watch of each folder, its contents gone already, leaves nothing behind.
    if (HANDLE brief = FindFirstChangeNotificationW(path.c_str(), FALSE, FILE_NOTIFY_CHANGE_DIR_NAME);
        brief != INVALID_HANDLE_VALUE)
        FindCloseChangeNotification(brief);
    // A folder that is already gone counts as deleted. The deletions above need no checks, since
    // RemoveDirectoryW refuses a folder that still holds something and the result is then false.
    return RemoveDirectoryW(path.c_str()) || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool delete_tree(const std::string &path)
{
    // An empty path must not go further: the search for "\*" would list the root of the current
    // drive.
    if (path.empty()) {
        return true;
    }
    std::wstring wide = to_wide(path);
    // An absolute path goes in its long-path form, which alone reaches trees deeper than 260
    // units and names that end in '.' or ' '.
    if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') wide = L"\\\\?\\" + wide;
    return delete_tree_w(wide);
}

bool file_exists(const std::string &path)
{
    // True for folders as well as files.
    return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(to_wide(folder + "\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return names;
    do
        if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..")) names.push_back(to_utf8(fd.cFileName));
    while (FindNextFileW(find, &fd));
    FindClose(find);
    // Sorted by the bytes of the UTF-8 names, so the result does not depend on the order the file
    // system lists them in.
    std::sort(names.begin(), names.end());
    return names;
}

bool read_file(const std::string &path, std::string *bytes)
{
    bytes->clear();
    // Sharing all access lets this read a file that another process still has open for writing,
    // such as a log.
    HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof(buf), &got, nullptr)) {
            // The bytes read before the error stay in the string; only the result tells that they
            // are not the whole file.
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        bytes->append(buf, got);
    }
    CloseHandle(h);
    return ok;
}

bool write_file(const std::string &path, std::string_view bytes)
{
    // CREATE_ALWAYS empties an existing file, and share mode 0 makes the call fail while another
    // handle is reading or writing it.
    HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(h);
    return ok && written == bytes.size();
}

bool is_debug_stamp(std::string_view text)
{
    // "YYYY-MM-DD HH:MM:SS.mmm: "
    static const char pattern[] = "0000-00-00 00:00:00.000: ";
    // sizeof counts the terminating null, hence the minus one.
    static_assert(sizeof(pattern) - 1 == debug_stamp_length);
    if (text.size() < debug_stamp_length) {
        return false;
    }
    for (size_t i = 0; i < debug_stamp_length; i++) {
        // A '0' stands for any digit and other characters for themselves. Only the form is
        // checked, so month 99 passes too.
        if (pattern[i] == '0' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

// Splits a debug log into messages. A stamped line begins a message and loses its stamp; a line
// without one is added to the message before, so a message of several lines stays whole. Line ends
// are kept.
std::vector<std::string> read_debug_log(const std::string &folder, bool service)
{
    std::vector<std::string> messages;
    std::string path =
        folder + (service ? "\\Corvenlake Service Debug Log.txt" : "\\Corvenlake Debug Log.txt");
    std::string bytes;
    if (!read_file(path, &bytes)) {
        ADD_FAILURE() << "no debug log at " << path;
        return messages;
    }
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t lf = bytes.find('\n', pos);
        // The line feed belongs to its line; a last line without one runs to the end of the file.
        size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        std::string_view line(bytes.data() + pos, end - pos);
        if (is_debug_stamp(line)) {
            messages.emplace_back(line.substr(debug_stamp_length));
        } else if (messages.empty()) {
            ADD_FAILURE() << "the debug log " << path << " does not begin with a time stamp";
            // Kept as a message so that more unstamped lines are added to it and the failure is
            // raised once.
            messages.emplace_back(line);
        } else {
            messages.back().append(line);
        }
        pos = end;
    }
    return messages;
}
