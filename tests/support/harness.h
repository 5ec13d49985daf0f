#pragma once
// Test harness shared by every test executable.
//
// - The test main (test_main.cpp) starts the runtime the way the program does (debug_init, os_init,
//   utf8_init_tables), then either runs one child body (--child=<name>) or GoogleTest.
// - Anything that opens the debug log, shows or hides the console, ends the pool or ends the
//   process runs in a child: TEST_CHILD registers the body, run_child starts this executable again
//   with --child=<name> and returns its exit code and its stdout bytes.
// - Outside children a default modal watcher closes any stray "#32770" box of this process and fails
//   the running test, so a forgotten box costs one failure instead of a CTest timeout.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Child processes

using child_body = int (*)();

// Registers a child body under a name; used by TEST_CHILD at static initialisation.
int register_child(const char *name, child_body body);

// Defines a function that runs only in a child started with run_child(#name). Its return value is
// the child's exit code. GoogleTest does not run in a child: report problems through the exit code
// (and stdout when the test reads it).
#define TEST_CHILD(name)                                                                                     \
    namespace {                                                                                              \
    struct child_##name {                                                                                    \
        static int body();                                                                                   \
    };                                                                                                       \
    [[maybe_unused]] const int child_registered_##name = register_child(#name, child_##name::body);          \
    }                                                                                                        \
    int child_##name::body()

// The arguments a child was started with after --child=<name> (RunOptions::args, split like argv).
std::vector<std::string> child_arguments();

enum class ChildStdout {
    inherit,      // the child inherits nothing special; no bytes come back
    file,         // stdout (and stderr) go to a file; its bytes come back in RunResult::out
    new_console,  // the child gets a console of its own (CREATE_NEW_CONSOLE); no bytes come back
};

struct RunOptions {
    // Environment variables set (or replaced) for the child only, e.g. {"TMP", dir}, {"TEMP", dir}.
    std::vector<std::pair<std::string, std::string>> env;
    ChildStdout stdout_mode = ChildStdout::inherit;
    // With ChildStdout::file: the UTF-8 path of the file; empty lets the harness use a temporary
    // file that it deletes after reading it back.
    std::string stdout_path;
    // Extra command-line text appended after the program (or after --child=<name>), already quoted.
    std::string args;
    // Called with the child's process id right after it was created (to attach a ModalDismisser).
    std::function<void(DWORD pid)> on_started;
    // After this the child is killed with TerminateProcess and the running test fails.
    DWORD timeout_ms = 60000;
};

struct RunResult {
    DWORD exit_code = 0;
    std::string out;           // the stdout bytes with ChildStdout::file
    std::string command_line;  // UTF-8, exactly as handed to CreateProcessW (GetCommandLineW in the child)
    bool started = false;      // CreateProcessW succeeded
    bool timed_out = false;    // the child was killed after the timeout
};

// The TMP and TEMP overrides that send a child's temporary files and its debug log to `folder`.
std::vector<std::pair<std::string, std::string>> temp_env(const std::string &folder);
// Sets TMP and TEMP of this process to `folder` (a death test's child, before it opens its log).
void set_temp_env(const std::string &folder);
// Options for a child whose TMP and TEMP are `folder` (read its log with read_debug_log(folder)).
RunOptions temp_run_options(const std::string &folder);

// Runs this test executable again as child <name>.
RunResult run_child(const char *name, const RunOptions &opts = {});
// Runs any executable (UTF-8 path) with a command-line tail (already quoted).
RunResult run_program(const std::string &exe, const std::string &args, const RunOptions &opts = {});

// The environment block CreateProcessW takes: this process's variables with the overrides.
std::wstring child_environment_block(const std::vector<std::pair<std::string, std::string>> &overrides);
// One argument quoted the way the command-line parser reads it back.
std::wstring quote_command_argument(const std::wstring &arg);

// Folder of the running executable (UTF-8, no trailing backslash); Corvenlake.exe lives there too.
std::string exe_folder();
// Full UTF-8 path of Corvenlake.exe beside the tests.
std::string program_path();

// A top-level window of this process by class and title (null: any title): test processes run side
// by side on one desktop, so a plain FindWindowW may find another test's window.
HWND find_own_window(const wchar_t *window_class, const wchar_t *title);

// ---------------------------------------------------------------------------------------------
// Modal boxes

struct ModalBox {
    std::string caption;  // UTF-8 window text of the "#32770" window
    std::string text;     // UTF-8 text of its control 0xFFFF (a message box's text), or the
                          // question of a file operation's confirmation in this process
};

// Watches one process: every 50 ms it looks for visible top-level "#32770" windows of that
// process, records each new one's caption and text, and answers it by posting WM_COMMAND with the
// chosen button until it goes away.
class ModalDismisser {
public:
    explicit ModalDismisser(DWORD pid, int button = IDOK);
    // The boxes in the order they appear get these buttons; the last one answers every later box.
    ModalDismisser(DWORD pid, std::vector<int> buttons);
    ~ModalDismisser();
    ModalDismisser(const ModalDismisser &) = delete;
    ModalDismisser &operator=(const ModalDismisser &) = delete;

    // The boxes seen so far, in the order they appeared.
    std::vector<ModalBox> boxes() const;
    // Waits until at least `count` boxes were seen; false on timeout.
    bool wait_for_boxes(size_t count = 1, DWORD timeout_ms = 60000) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Pauses the default watcher of this process for a scope, for a test that opens its own "#32770"
// dialog in its own process.
class SuspendDefaultWatcher {
public:
    SuspendDefaultWatcher();
    ~SuspendDefaultWatcher();
    SuspendDefaultWatcher(const SuspendDefaultWatcher &) = delete;
    SuspendDefaultWatcher &operator=(const SuspendDefaultWatcher &) = delete;
};

// Started by the test main outside children; exposed for the harness's own tests.
void default_watcher_start();
void default_watcher_stop();
// Number of boxes the default watcher closed so far.
int default_watcher_closed_count();

// ---------------------------------------------------------------------------------------------
// Files and folders

// Makes a new, empty folder under the Wine temp folder, named `prefix` and a unique part, and
// returns its path (UTF-8, no trailing backslash). The test run's Wine servers share drive C and
// their process ids repeat, so a name that exists already is skipped, never reused. A failure
// fails the running test and returns the path it tried.
std::string make_new_temp_folder(const wchar_t *prefix);

// A unique, empty folder under the Wine temp folder; deleted with everything in it at scope end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }  // UTF-8, no trailing backslash
    std::wstring wpath() const;
    std::string file(std::string_view name) const;  // path() + "\\" + name

private:
    std::string path_;
};

// Deletes a folder and everything below it; true when it is gone.
bool delete_tree(const std::string &path);
bool file_exists(const std::string &path);
// The names in a folder ("." and ".." aside), sorted, spelt as the disk holds them.
std::vector<std::string> names_in(const std::string &folder);
// Whole file as bytes; false when it cannot be read.
bool read_file(const std::string &path, std::string *bytes);
bool write_file(const std::string &path, std::string_view bytes);

// The debug log in `folder` ("Corvenlake Debug Log.txt", or "Corvenlake Service Debug Log.txt"
// when `service`): checks the 25-byte stamp "YYYY-MM-DD HH:MM:SS.mmm: " at the start of each
// message and returns the messages without their stamps, with their line ends. A line that does not
// begin with a stamp continues the previous message. A missing file or a first line without a
// stamp fails the running test.
std::vector<std::string> read_debug_log(const std::string &folder, bool service = false);
// True when `text` starts with a well-formed stamp.
bool is_debug_stamp(std::string_view text);
constexpr size_t debug_stamp_length = 25;

// ---------------------------------------------------------------------------------------------
// Optional entry points

// Sets one optional entry point of the platform start-up for a scope and restores it after:
//   EntryOverride admin(os_IsUserAnAdmin, fake_is_user_an_admin);
template <typename Fn> class EntryOverride {
public:
    EntryOverride(Fn &slot, std::type_identity_t<Fn> value) : slot_(slot), saved_(slot) { slot_ = value; }
    ~EntryOverride() { slot_ = saved_; }
    EntryOverride(const EntryOverride &) = delete;
    EntryOverride &operator=(const EntryOverride &) = delete;

private:
    Fn &slot_;
    Fn saved_;
};

// ---------------------------------------------------------------------------------------------
// Text

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);
