/*
 * Stands in for the shell's execute entry point while a recorder is in scope. The replacement is a
 * plain function without a context argument, so it finds its recorder through a global pointer,
 * stores the call there and replies from a queue of scripted answers.
 */
#include "support/shell_exec_recorder.h"

#include <shlobj.h>

#include "os/os_shell_internal.h"
#include "support/harness.h"

namespace {

ShellExecRecorder *g_current = nullptr;

std::string utf8_or_empty(const wchar_t *text)
{
    return text ? to_utf8(text) : "";
}

}  // namespace

// Both the previous recorder and the previous entry point are kept, so recorders may nest if they
// are destroyed in reverse order.
ShellExecRecorder::ShellExecRecorder() : saved_current_(g_current), saved_proc_(_os_shell_execute_ex_proc)
{
    g_current = this;
    _os_shell_execute_ex_proc = record;
}

ShellExecRecorder::~ShellExecRecorder()
{
    _os_shell_execute_ex_proc = saved_proc_;
    g_current = saved_current_;
}

ShellExecRecorder &ShellExecRecorder::succeed()
{
    answers_.push_back(0);
    return *this;
}

ShellExecRecorder &ShellExecRecorder::fail(DWORD error)
{
    answers_.push_back(error);
    return *this;
}

BOOL WINAPI ShellExecRecorder::record(SHELLEXECUTEINFOW *info)
{
    ShellExecRecorder *self = g_current;
    RecordedExecute call = {info->hwnd,
                            utf8_or_empty(info->lpVerb),
                            utf8_or_empty(info->lpFile),
                            utf8_or_empty(info->lpParameters),
                            utf8_or_empty(info->lpDirectory),
                            info->nShow,
                            (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0};
    // A start through an item-id list names its file by the list: the path it stands for.
    wchar_t path[MAX_PATH] = {};
    if ((info->fMask & SEE_MASK_IDLIST) == SEE_MASK_IDLIST && info->lpIDList &&
        SHGetPathFromIDListW((LPCITEMIDLIST)info->lpIDList, path))
        call.file = utf8_or_empty(path);
    self->calls_.push_back(call);
    // Runs before the queue is read, so a callback can still script the answer to this very call.
    if (self->callback_) self->callback_(call);
    DWORD error = 0;
    if (!self->answers_.empty()) {
        error = self->answers_.front();
        self->answers_.pop_front();
    }
    info->hProcess = nullptr;
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    // The shell reports success with a value above 32.
    info->hInstApp = (HINSTANCE)33;
    return TRUE;
}
