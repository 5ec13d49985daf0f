#pragma once
// Starts of other programs through the shell (os_shell_execute), recorded instead of run: the
// ShellExecuteExW entry point is replaced for the scope and starts nothing. Each call is answered
// with the next scripted answer: success (no process handle, so a waiting caller returns at once)
// or a failure with a last error (1223: the user declined the elevation prompt). Once the script is
// used up, calls succeed.
#include <windows.h>
#include <shellapi.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

struct RecordedExecute {
    HWND owner;
    std::string verb;  // UTF-8; "" when none was given
    std::string file;  // the path of the item-id list for a start through one
    std::string parameters;
    std::string folder;
    int show;
    bool wait;  // the caller asked for the process handle to wait on
};

class ShellExecRecorder {
public:
    ShellExecRecorder();
    ~ShellExecRecorder();
    ShellExecRecorder(const ShellExecRecorder &) = delete;
    ShellExecRecorder &operator=(const ShellExecRecorder &) = delete;

    ShellExecRecorder &succeed();
    // The call returns FALSE with this last error.
    ShellExecRecorder &fail(DWORD error = ERROR_CANCELLED);
    // Runs at each call, before the answer (to look at the caller's state while it waits).
    void on_execute(std::function<void(const RecordedExecute &)> callback)
    {
        callback_ = std::move(callback);
    }

    const std::vector<RecordedExecute> &calls() const { return calls_; }

private:
    static BOOL WINAPI record(SHELLEXECUTEINFOW *info);

    std::deque<DWORD> answers_;  // 0 success, else the error
    std::vector<RecordedExecute> calls_;
    std::function<void(const RecordedExecute &)> callback_;
    ShellExecRecorder *saved_current_;
    BOOL(WINAPI *saved_proc_)(SHELLEXECUTEINFOW *);
};
