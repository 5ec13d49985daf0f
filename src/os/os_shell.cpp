/*
 * Offers the shell's services to callers with UTF-8 text: running files, file operations,
 * shortcuts, item-id lists, icons, common dialogs, clipboard, help and MCI commands. A typical
 * function converts its texts into local wide buffers, fills a Windows structure that points into
 * them, makes the call and only then releases them. File operations run under a thread-local hook
 * that counts the dialogs and questions the shell puts up. The filter, help and multimedia
 * libraries are loaded once, on first use, and os_shell_shutdown clears the pointers taken from
 * them.
 */
#include "os/os_shell.h"

#include <shlobj.h>
#include <commdlg.h>
#include <cderr.h>
#include <objbase.h>
#include <shobjidl.h>

#include <cstring>

#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_shell_internal.h"
#include "os/os_window.h"

// The two image lists belong to the system and are not destroyed here. The two type names below
// are heap copies, which os_system_image_list_init replaces and os_shell_shutdown frees.
HIMAGELIST os_small_image_list = nullptr;
HIMAGELIST os_large_image_list = nullptr;
int os_folder_icon_index = 0;
int os_file_icon_index = 0;
char *os_folder_type_name = nullptr;
char *os_file_type_name = nullptr;

namespace {

// Classes of the temporary owner windows that the shell's own windows appear behind.
const char *const _OS_SHELL_EXECUTE_CLASS = "Corvenlake_SHELL_EXECUTE";
const char *const _OS_SHFILEOPERATION_CLASS = "Corvenlake_SHFILEOPERATION";

}  // namespace

// Sizes of the structures the common dialogs know: the current one, and the one before the
// places bar for dialogs that reject the current size.
constexpr DWORD _OS_OPENFILENAME_SIZE = 152;
// The sizes hold for 64-bit pointers. They differ by the 16 bytes of the last three members:
// pvReserved with 8, dwReserved with 4 and FlagsEx with 4.
constexpr DWORD _OS_OPENFILENAME_SIZE_OLD = 136;
// The open dialog's name buffer holds a multi-selection of many names.
constexpr int32_t _OS_OPEN_FILE_UNITS = 32768;
// OFN_NOCHANGEDIR puts the process's current directory back if the user browsed elsewhere;
// otherwise relative paths used later would resolve against the folder last shown.
constexpr DWORD _OS_SAVE_FILE_FLAGS = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
// The new dialog style needs COM initialised on the calling thread. BIF_NOTRANSLATETARGETS makes a
// chosen shortcut come back as itself and not as its target.
constexpr UINT _OS_BROWSE_FOLDER_FLAGS =
    BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE | BIF_NOTRANSLATETARGETS;

namespace {

// The colour dialog's custom colours: allocated on first use, kept for the process.
COLORREF *_os_custom_colors = nullptr;

}  // namespace

constexpr int _OS_CUSTOM_COLOR_COUNT = 16;

// Libraries loaded on first use (their handles live in os_init, which releases them). Content workers may ask for the filter from several threads at
// once: a one-time initialisation makes exactly one of them load the library.
typedef HRESULT(WINAPI *_os_load_ifilter_fn)(LPCWSTR path, IUnknown *outer, void **out);
typedef HWND(WINAPI *_os_html_help_fn)(HWND window, LPCWSTR path, UINT command, DWORD_PTR data);

namespace {

INIT_ONCE _os_ifilter_once = INIT_ONCE_STATIC_INIT;
INIT_ONCE _os_html_help_once = INIT_ONCE_STATIC_INIT;
_os_load_ifilter_fn _os_load_ifilter = nullptr;
_os_html_help_fn _os_html_help = nullptr;

}  // namespace

// Counts how often the filter library's loader has run. The one-time initialisation keeps it at 1
// at most, however many threads ask.
volatile long _os_shell_ifilter_load_count = 0;
// Both execute functions below call through this pointer, so replacing it diverts every launch
// made in this code.
BOOL(WINAPI *_os_shell_execute_ex_proc)(SHELLEXECUTEINFOW *info) = ShellExecuteExW;

// ---------------------------------------------------------------------------------------------
// Temporary owner windows

namespace {

LRESULT CALLBACK _os_owner_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT: {
        // BeginPaint and EndPaint mark the window as painted although nothing is drawn; without
        // them the system would keep sending WM_PAINT.
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    // A nonzero answer claims that the background has been erased, so no default brush flashes up.
    case WM_ERASEBKGND: return 1;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// A zero-sized topmost window at the centre of the owner (or of the work area), so that whatever
// the shell shows comes up in front, where the user is looking.
HWND _os_shell_execute_owner_create(HWND owner)
{
    os_register_class(0, _OS_SHELL_EXECUTE_CLASS, _os_owner_window_proc, nullptr, nullptr, nullptr);
    RECT rect = {};
    if (owner)
        GetWindowRect(owner, &rect);
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &rect, 0);
    // Adding half the width to the left edge also works on a monitor left of the primary one: -800
    // to 0 gives -800 + 400 = -400.
    int x = rect.left + (rect.right - rect.left) / 2;
    int y = rect.top + (rect.bottom - rect.top) / 2;
    HWND window = os_create_window(WS_EX_TOOLWINDOW, _OS_SHELL_EXECUTE_CLASS, "", WS_POPUP | WS_VISIBLE, x, y,
                                   0, 0, nullptr, nullptr, os_instance, nullptr);
    SetForegroundWindow(window);
    // The zero position and size are ignored because of the two flags; only the place in the
    // window order changes. The window then stays above ordinary windows until the caller destroys
    // it.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return window;
}

// ---------------------------------------------------------------------------------------------
// Execution and file operations

const wchar_t *_os_wide_or_null(wchar_buf *buf, const char *text)
{
    // Null has to stay null and not become an empty text, because the shell reads a null verb as
    // the default action. Any other result points into buf, so buf must stay unchanged until the
    // system call has returned.
    if (!text) return nullptr;
    wchar_buf_copy_utf8(buf, text);
    return buf->buf;
}

}  // namespace

int os_shell_execute(HWND owner, const char *file, const char *verb, const char *parameters,
                     const char *folder, int show, int wait)
{
    wchar_buf wfile, wverb, wparameters, wfolder;
    wchar_buf_init(&wfile);
    wchar_buf_init(&wverb);
    wchar_buf_init(&wparameters);
    wchar_buf_init(&wfolder);

    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // SEE_MASK_FLAG_DDEWAIT keeps the call from returning while a launch conversation is still
    // running, which matters because the owner window is destroyed right after it.
    // SEE_MASK_NOCLOSEPROCESS is what makes the shell hand over a process handle to wait on.
    info.fMask = SEE_MASK_FLAG_DDEWAIT | (wait ? SEE_MASK_NOCLOSEPROCESS : 0);
    info.hwnd = _os_shell_execute_owner_create(owner);
    info.lpVerb = _os_wide_or_null(&wverb, verb);
    info.lpFile = _os_wide_or_null(&wfile, file);
    info.lpParameters = _os_wide_or_null(&wparameters, parameters);
    info.lpDirectory = _os_wide_or_null(&wfolder, folder);
    info.nShow = show;

    debug_printf("Enter ShellExecute\n");
    BOOL ok = _os_shell_execute_ex_proc(&info);
    // Taken at once, since logging and destroying the window may overwrite the thread's last
    // error. It is set again just before the return, so the caller can still ask GetLastError why
    // the launch failed.
    DWORD error = GetLastError();
    debug_printf("Leave ShellExecute\n");
    DestroyWindow(info.hwnd);

    if (!ok) {
        debug_color_printf(DEBUG_RED, "ShellExecuteExW(): GetLastError(): %d: failed to execute %s\n",
                           (int)error, file ? file : "");
    } else if (wait && info.hProcess) {
        // A successful launch may give no process handle, for instance when a running program took
        // the document, and then there is nothing to wait for. The wait has no time limit and
        // handles no messages, so the calling thread stands still until the program ends.
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hProcess);
    }

    wchar_buf_kill(&wfolder);
    wchar_buf_kill(&wparameters);
    wchar_buf_kill(&wverb);
    wchar_buf_kill(&wfile);
    SetLastError(error);
    return ok ? 1 : 0;
}

void os_shell_execute_item(HWND owner, const char *verb, const char *path, const char *parameters)
{
    LPITEMIDLIST pidl = nullptr;
    // An item is launched by its id list where possible. A URL, a system without os_is_nt, or a
    // path that the shell cannot parse goes through os_shell_execute as text, without a working
    // folder.
    if (os_is_nt && !path_is_url(path)) pidl = os_shell_parse_path(path);
    if (!pidl) {
        os_shell_execute(owner, path, verb, parameters, nullptr, SW_SHOWNORMAL, 0);
        return;
    }

    wchar_buf wverb, wparameters, wfolder;
    wchar_buf_init(&wverb);
    wchar_buf_init(&wparameters);
    wchar_buf_init(&wfolder);
    wchar_buf_copy_utf8_counted(&wfolder, path, path_get_parent_length(path));

    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // With SEE_MASK_IDLIST the shell takes the item from lpIDList, so lpFile is left null.
    info.fMask = SEE_MASK_IDLIST | SEE_MASK_FLAG_DDEWAIT;
    info.hwnd = _os_shell_execute_owner_create(owner);
    info.lpVerb = _os_wide_or_null(&wverb, verb);
    info.lpParameters = _os_wide_or_null(&wparameters, parameters);
    info.lpDirectory = wfolder.buf;
    info.lpIDList = pidl;
    info.nShow = SW_SHOWNORMAL;

    debug_printf("Enter ShellExecuteExW\n");
    debug_printf("%S\n", wfolder.buf);
    BOOL ok = _os_shell_execute_ex_proc(&info);
    DWORD error = GetLastError();
    debug_printf("Leave ShellExecuteExW\n");
    if (!ok)
        debug_color_printf(DEBUG_RED, "ShellExecuteExW(): GetLastError(): %d: failed to execute\n",
                           (int)error);
    DestroyWindow(info.hwnd);
    // The list has to live until the shell call has returned. It came from the shell's allocator,
    // so CoTaskMemFree releases it and mem_free must not.
    CoTaskMemFree(pidl);

    wchar_buf_kill(&wfolder);
    wchar_buf_kill(&wparameters);
    wchar_buf_kill(&wverb);
}

namespace {

// Dialogs that the shell put up on this thread during its file operation, and those of them that
// asked a question (they have a Yes button).
thread_local int _os_shell_dialogs_shown = 0;
thread_local int _os_shell_questions_shown = 0;
// All this state is per thread, because the hook is installed for the calling thread alone and
// runs on it. Operations on different threads therefore count separately and need no lock.
thread_local HHOOK _os_shell_dialog_hook = nullptr;

// What a delete learns of the shell's questions while it runs: the item that the question asked
// last is about.
struct _os_shell_delete_watch {
    const wchar_t *next;  // the first path of the list after the item asked about last
    int32_t next_index;
    int32_t item;  // the list's index of the item asked about last; -1: none
};
thread_local _os_shell_delete_watch *_os_shell_watch = nullptr;

// "#32770" is the class that Windows gives its standard dialogs and message boxes. A class name
// longer than 15 units arrives cut short, which cannot make it equal to this one.
int _os_shell_is_dialog(HWND window)
{
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    return !wcscmp(name, L"#32770");
}

// A question of the shell comes up. Its first question confirms the whole list; a later one asks
// about the item the shell could not delete as asked (one that cannot go to the Recycle Bin): the
// first item after the one asked about before that still stands, since the shell goes down its
// list and what it passed on the way is gone.
void _os_shell_watch_question(_os_shell_delete_watch *watch)
{
    if (_os_shell_questions_shown == 1) return;
    // For a list of a, b and c, suppose the second question comes up when a is gone and b still
    // stands. The loop passes a, sets item to 1 for b and leaves next at c, so a third question
    // starts its search there. The empty string that ends the list stops the loop, and item then
    // keeps its earlier value.
    while (*watch->next) {
        const wchar_t *path = watch->next;
        int32_t index = watch->next_index++;
        watch->next += wcslen(path) + 1;
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
            watch->item = index;
            return;
        }
    }
}

LRESULT CALLBACK _os_shell_dialog_watch(int code, WPARAM wparam, LPARAM lparam)
{
    // The hook is told of a window while it is being created, when its handle and class can
    // already be read. That is early enough for the watch to look at the disk before the user has
    // answered the question.
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTW *create = ((CBT_CREATEWNDW *)lparam)->lpcs;
        // Windows without a parent inside another window count as dialogs by their class. For a
        // child window hMenu carries the control's id, so a button with the id IDYES inside such a
        // dialog marks the dialog as a question.
        if (!(create->style & WS_CHILD)) {
            _os_shell_dialogs_shown += _os_shell_is_dialog((HWND)wparam);
        } else if ((UINT_PTR)create->hMenu == IDYES && create->hwndParent &&
                   _os_shell_is_dialog(create->hwndParent)) {
            _os_shell_questions_shown++;
            if (_os_shell_watch) _os_shell_watch_question(_os_shell_watch);
        }
    }
    // The next hook's answer is passed on unchanged, because a nonzero result here would stop the
    // window from being created.
    return CallNextHookEx(_os_shell_dialog_hook, code, wparam, lparam);
}

}  // namespace

namespace {

// The shell's file operation; *dialogs counts the dialogs it put up on this thread, *questions
// those of them that asked. With a watch, the item each question is about is watched too.
int _os_shell_file_operation_counted(SHFILEOPSTRUCTW *op, int *dialogs, int *questions,
                                     _os_shell_delete_watch *watch = nullptr)
{
    // The shell's dialogs run a message loop, so another file operation can start on this thread
    // before the first has ended. The outer operation's hook, watch and counts are therefore saved
    // here and put back afterwards.
    HHOOK outer = _os_shell_dialog_hook;
    _os_shell_delete_watch *outer_watch = _os_shell_watch;
    int outer_shown = _os_shell_dialogs_shown, outer_questions = _os_shell_questions_shown;
    _os_shell_dialogs_shown = 0;
    _os_shell_questions_shown = 0;
    _os_shell_watch = watch;
    // If the hook cannot be installed, the operation still runs and both counts stay 0.
    // os_shell_delete then takes an aborted operation as a refusal of the whole list.
    _os_shell_dialog_hook = SetWindowsHookExW(WH_CBT, _os_shell_dialog_watch, nullptr, GetCurrentThreadId());
    debug_printf("Enter SHFileOperation\n");
    int result = SHFileOperationW(op);
    DWORD error = GetLastError();
    debug_printf("Leave SHFileOperation %d %d\n", result, (int)op->fAnyOperationsAborted);
    if (_os_shell_dialog_hook) UnhookWindowsHookEx(_os_shell_dialog_hook);
    _os_shell_dialog_hook = outer;
    _os_shell_watch = outer_watch;
    *dialogs = _os_shell_dialogs_shown;
    *questions = _os_shell_questions_shown;
    // The inner dialogs count for the outer operation as well: with 1 shown before and 2 during
    // this call, the caller gets 2 and the outer count goes on from 3.
    _os_shell_dialogs_shown += outer_shown;
    _os_shell_questions_shown += outer_questions;
    SetLastError(error);
    return result;
}

}  // namespace

int os_shell_file_operation(SHFILEOPSTRUCTW *op, int *shown)
{
    int dialogs = 0, questions = 0;
    int result = _os_shell_file_operation_counted(op, &dialogs, &questions);
    // Questions count here too, so this flag is wider than the one os_shell_delete reports, which
    // leaves them out.
    if (shown) *shown = dialogs > 0;
    return result;
}

int os_shell_rename(HWND owner, const char *from, const char *to, int *shown)
{
    wchar_buf wfrom, wto;
    wchar_buf_init(&wfrom);
    wchar_buf_init(&wto);
    // The shell takes both names as lists that end with an empty string. A single path thus needs
    // two terminators, or the shell would read on past its end looking for more names.
    wchar_buf_copy_utf8_double_nul(&wfrom, from);
    wchar_buf_copy_utf8_double_nul(&wto, to);

    SHFILEOPSTRUCTW op = {};
    op.hwnd = owner;
    op.wFunc = FO_RENAME;
    op.pFrom = wfrom.buf;
    op.pTo = wto.buf;
    op.fFlags = FOF_ALLOWUNDO;

    // From Windows 6 on, the shell's boxes need a focused window of ours while the owner is disabled.
    HWND temporary = nullptr;
    if (os_version_major >= 6) {
        os_register_class(0, _OS_SHFILEOPERATION_CLASS, _os_owner_window_proc, nullptr, nullptr, nullptr);
        temporary = os_create_window(WS_EX_TOOLWINDOW, _OS_SHFILEOPERATION_CLASS, "", WS_POPUP | WS_VISIBLE,
                                     0, 0, 0, 0, nullptr, nullptr, os_instance, nullptr);
        SetFocus(temporary);
        EnableWindow(owner, FALSE);
    }

    int result = os_shell_file_operation(&op, shown);

    if (temporary) {
        SetFocus(temporary);
        // The owner has to be enabled before the temporary window goes. When an active window is
        // destroyed the system looks for an enabled one to activate, and a disabled owner would be
        // passed over, perhaps for another program's window.
        EnableWindow(owner, TRUE);
        DestroyWindow(temporary);
    }

    wchar_buf_kill(&wto);
    wchar_buf_kill(&wfrom);
    return result;
}

// The list holds paths each ending in a terminator, with an empty string after the last one. Both
// the shell and the watch read it during the operation, so it must stay unchanged until this
// returns.
int os_shell_delete(HWND owner, const wchar_t *paths, int recycle, os_shell_delete_answers *answers)
{
    SHFILEOPSTRUCTW op = {};
    op.hwnd = owner;
    op.wFunc = FO_DELETE;
    op.pFrom = paths;
    op.fFlags = FOF_WANTNUKEWARNING | (recycle ? FOF_ALLOWUNDO : 0);
    // The shell asks first, and may ask again (an item that cannot go to the Recycle Bin is
    // offered for good): only a dialog that asked nothing told an error.
    _os_shell_delete_watch watch = {paths, 0, -1};
    int dialogs = 0, questions = 0;
    int result = _os_shell_file_operation_counted(&op, &dialogs, &questions, &watch);
    // A No (or Cancel) to one of its questions ends the shell's delete, often as done, with only
    // the aborted flag to say so: the question that ended it is the last one asked, the first one
    // (the whole list) or an item's. An end without a question seen is taken as the user's too.
    int aborted = op.fAnyOperationsAborted;
    // One question answered No gives kept_all = 1 and kept = -1. Two questions with the second
    // refused give kept_all = 0 and kept = the index of the item asked about. One error box
    // without a question gives shown = 1, since 1 dialog is more than 0 questions.
    if (answers) {
        answers->shown = dialogs > questions;
        answers->kept_all = aborted && questions <= 1;
        answers->kept = aborted && questions > 1 ? watch.item : -1;
    }
    // The shell's own result may be 0 after a refusal, so the aborted flag outranks it and the
    // caller sees ERROR_CANCELLED.
    return aborted ? (int)ERROR_CANCELLED : result;
}

namespace {

void _os_shortcut_notify(const wchar_t *link)
{
    // The link may have replaced an older file of the same name. Reporting a deletion before the
    // creation lets a listener drop what it held for that path, and only the last notice carries
    // the flag that waits for delivery.
    SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW, link, nullptr);
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, link, nullptr);
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW | SHCNF_FLUSH, link, nullptr);
}

// Works for both the wide and the ANSI link object, because each offers IPersistFile and that
// interface takes a UTF-16 file name in either case. The reference gained by the query is released
// here; the link object stays the caller's.
int _os_persist_save(IUnknown *link_object, const wchar_t *link)
{
    IPersistFile *file = nullptr;
    if (FAILED(link_object->QueryInterface(IID_IPersistFile, (void **)&file))) return 0;
    int ok = SUCCEEDED(file->Save(link, TRUE));
    file->Release();
    return ok;
}

}  // namespace

int os_shell_create_shortcut(const char *target, const char *link, const char *arguments)
{
    wchar_buf wlink;
    wchar_buf_init(&wlink);
    wchar_buf_copy_utf8(&wlink, link);
    int32_t folder_length = path_get_parent_length(target);
    int ok = 0;

    IShellLinkW *shell_link = nullptr;
    // Creating the object needs COM initialised on this thread. Any failure, that included, leads
    // to the attempt with the ANSI interface, and if that fails as well the function returns 0.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   (void **)&shell_link))) {
        wchar_buf text;
        wchar_buf_init(&text);
        // The target's parent folder becomes the working directory. One buffer serves three
        // setters in turn, which works because a link object keeps its own copies of the texts.
        wchar_buf_copy_utf8_counted(&text, target, folder_length);
        shell_link->SetWorkingDirectory(text.buf);
        wchar_buf_copy_utf8(&text, target);
        shell_link->SetPath(text.buf);
        wchar_buf_copy_utf8(&text, arguments ? arguments : "");
        shell_link->SetArguments(text.buf);
        shell_link->SetDescription(L"");
        ok = _os_persist_save(shell_link, wlink.buf);
        shell_link->Release();
        wchar_buf_kill(&text);
    } else {
        // Systems without the UTF-16 interface take the texts in the ANSI code page.
        IShellLinkA *shell_link_a = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                       (void **)&shell_link_a))) {
            utf8_buf text, ansi;
            utf8_buf_init(&text);
            utf8_buf_init(&ansi);
            // The folder is cut off while the text is still UTF-8, since folder_length counts
            // UTF-8 bytes and would point to the wrong place in the ANSI text.
            utf8_buf_copy_counted(&text, target, folder_length);
            utf8_buf_copy_utf8_to_ansi(&ansi, text.buf);
            shell_link_a->SetWorkingDirectory(ansi.buf);
            utf8_buf_copy_utf8_to_ansi(&ansi, target);
            shell_link_a->SetPath(ansi.buf);
            utf8_buf_copy_utf8_to_ansi(&ansi, arguments ? arguments : "");
            shell_link_a->SetArguments(ansi.buf);
            shell_link_a->SetDescription("");
            ok = _os_persist_save(shell_link_a, wlink.buf);
            shell_link_a->Release();
            utf8_buf_kill(&ansi);
            utf8_buf_kill(&text);
        }
    }

    // The shell is notified only once the file has been written, so that nothing refreshes for a
    // link that does not exist.
    if (ok) _os_shortcut_notify(wlink.buf);
    wchar_buf_kill(&wlink);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Item-id lists, file information and images

namespace {

// The known-folder manager and its interface, activated by id so that no import is added.
const CLSID _os_clsid_known_folder_manager = {
    0x4df0c730, 0xdf9d, 0x4ae3, {0x91, 0x53, 0xaa, 0x6b, 0x82, 0xe9, 0x79, 0x5a}};
const IID _os_iid_known_folder_manager = {
    0x8be2d872, 0x86aa, 0x4d47, {0xb7, 0x76, 0x32, 0xcc, 0xa4, 0x0c, 0x70, 0x18}};

// Returns a list that the caller must release with CoTaskMemFree, or null when the shell cannot
// parse the name.
LPITEMIDLIST _os_shell_parse(IShellFolder *desktop, const char *path)
{
    wchar_buf wpath;
    wchar_buf_init(&wpath);
    wchar_buf_copy_utf8_path(&wpath, path);
    LPITEMIDLIST pidl = nullptr;
    if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, wpath.buf, nullptr, &pidl, nullptr)))
        pidl = nullptr;
    wchar_buf_kill(&wpath);
    return pidl;
}

// Stands in for the shell's parser of "shell:" names where it gives no file-system path for a
// known folder (a shell may parse every such name to an empty item): the known-folder manager's
// path of the name's first component, the rest appended, parsed again. Null when a step fails.
LPITEMIDLIST _os_shell_parse_known_folder(IShellFolder *desktop, const char *rest)
{
    // For "Downloads\a.txt" the folder name is "Downloads" and slash points at "\a.txt". The
    // backslash stays with the rest, so the rest can be appended directly to the folder's path.
    const char *slash = strchr(rest, '\\');
    wchar_buf first;
    wchar_buf_init(&first);
    wchar_buf_copy_utf8_counted(&first, rest, slash ? int32_t(slash - rest) : int32_t(strlen(rest)));
    LPITEMIDLIST pidl = nullptr;
    IKnownFolderManager *manager = nullptr;
    // Where the system has no known-folder manager the activation fails and null comes back, which
    // leaves the caller with its first parse.
    if (SUCCEEDED(CoCreateInstance(_os_clsid_known_folder_manager, nullptr, CLSCTX_INPROC_SERVER,
                                   _os_iid_known_folder_manager, (void **)&manager)) &&
        manager) {
        IKnownFolder *folder = nullptr;
        if (SUCCEEDED(manager->GetFolderByName(first.buf, &folder)) && folder) {
            PWSTR base = nullptr;
            // GetPath allocates the text, which is released below after use. A known folder that
            // is purely virtual has no path, so it too ends in null.
            if (SUCCEEDED(folder->GetPath(0, &base)) && base) {
                utf8_buf path;
                utf8_buf_init(&path);
                utf8_buf_copy_wchar(&path, base);
                if (slash) utf8_buf_cat_utf8(&path, slash);
                pidl = _os_shell_parse(desktop, path.buf);
                utf8_buf_kill(&path);
                CoTaskMemFree(base);
            }
            folder->Release();
        }
        manager->Release();
    }
    wchar_buf_kill(&first);
    return pidl;
}

// A "shell:" name (ASCII letters in any case) that is no class id and parsed to no file-system path.
bool _os_shell_wants_known_folder(const char *path, LPCITEMIDLIST pidl)
{
    const char *cursor = path;
    // After the prefix, a name such as "shell:::{...}" goes on with "::" and so names a class id.
    // Such a name is left to the shell's own parser.
    if (!utf8_consume_prefix_ascii_nocase(&cursor, "shell:") || (cursor[0] == ':' && cursor[1] == ':'))
        return false;
    if (!pidl) return true;
    wchar_t parsed[MAX_PATH];
    // A parse can succeed and still give no usable path: either the item has none, or its text
    // starts with "::" and is a class id again.
    return !SHGetPathFromIDListW(pidl, parsed) || (parsed[0] == L':' && parsed[1] == L':');
}

}  // namespace

LPITEMIDLIST os_shell_parse_path(const char *path)
{
    IShellFolder *desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop))) return nullptr;
    LPITEMIDLIST pidl = _os_shell_parse(desktop, path);
    if (_os_shell_wants_known_folder(path, pidl)) {
        // The 6 skips "shell:", which is known to be there because the check above has matched it.
        // The first parse is given up only when the known folder yields a list, so a failure here
        // loses nothing.
        LPITEMIDLIST known = _os_shell_parse_known_folder(desktop, path + 6);
        if (known) {
            if (pidl) CoTaskMemFree(pidl);
            pidl = known;
        }
    }
    desktop->Release();
    return pidl;
}

int os_shell_get_path_from_pidl(LPCITEMIDLIST pidl, utf8_buf *out)
{
    wchar_t path[MAX_PATH];
    // Items without a file-system path, such as virtual folders, fail here, and out then keeps its
    // old text.
    if (!SHGetPathFromIDListW(pidl, path)) return 0;
    utf8_buf_copy_wchar(out, path);
    return 1;
}

int os_shell_get_special_folder(utf8_buf *out, int csidl)
{
    LPITEMIDLIST pidl = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl)) || !pidl) return 0;
    wchar_t path[MAX_PATH];
    int ok = SHGetPathFromIDListW(pidl, path) ? 1 : 0;
    // The list is released before the result is looked at, so both outcomes free it. On failure
    // out is left as it was.
    CoTaskMemFree(pidl);
    if (ok) utf8_buf_copy_wchar(out, path);
    return ok;
}

DWORD_PTR os_shell_get_file_info(const char *path, DWORD attributes, SHFILEINFOW *info, UINT info_size,
                                 UINT flags)
{
    wchar_buf wpath;
    wchar_buf_init(&wpath);
    wchar_buf_copy_utf8_path(&wpath, path);
    // The path is handed over as text, so flags must not contain SHGFI_PIDL. If they ask for an
    // icon, the caller has to destroy the handle placed in info.
    DWORD_PTR result = SHGetFileInfoW(wpath.buf, attributes, info, info_size, flags);
    wchar_buf_kill(&wpath);
    return result;
}

void os_shell_get_type_name(const char *file_name, DWORD attributes, utf8_buf *out)
{
    // Emptied first, so a failed query leaves "" and not the text of an earlier call.
    utf8_buf_empty(out);
    // Only the extension decides the type name, so ask for a short stand-in name with it.
    wchar_buf name;
    wchar_buf_init(&name);
    utf8_buf stand_in;
    utf8_buf_init(&stand_in);
    utf8_buf_copy_utf8(&stand_in, "foo");
    // "report.txt" is asked for as "foo.txt". With SHGFI_USEFILEATTRIBUTES the shell does not look
    // at the disk, so no such file has to exist; the attributes tell it whether to answer for a
    // file or a folder.
    utf8_buf_cat_utf8(&stand_in, path_get_dot_extension(file_name));
    wchar_buf_copy_utf8(&name, stand_in.buf);
    SHFILEINFOW info = {};
    if (SHGetFileInfoW(name.buf, attributes, &info, sizeof(info), SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES))
        utf8_buf_copy_wchar(out, info.szTypeName);
    utf8_buf_kill(&stand_in);
    wchar_buf_kill(&name);
}

void os_system_image_list_init()
{
    const UINT flags = SHGFI_SYSICONINDEX | SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES;
    SHFILEINFOW info = {};
    if (SHGetFileInfoW(L"foo", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info), flags | SHGFI_SMALLICON)) {
        // No icon handle is requested by these flags; should one arrive all the same, it would
        // belong to this code and has to be destroyed.
        if (info.hIcon) DestroyIcon(info.hIcon);
        os_folder_icon_index = info.iIcon;
        // Releasing the former name lets this function run again, for instance to refresh the
        // lists, without losing memory.
        if (os_folder_type_name) mem_free(os_folder_type_name);
        os_folder_type_name = utf8_alloc_from_wchar(info.szTypeName);
    }
    info = {};
    // With SHGFI_SYSICONINDEX the return value is the system image list itself, not a plain
    // success flag. Small and large lists share their icon numbers, so the index stored here
    // serves both and the third query needs only its handle.
    os_small_image_list = (HIMAGELIST)SHGetFileInfoW(L"foo", FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                                                     flags | SHGFI_SMALLICON);
    if (os_small_image_list) {
        if (info.hIcon) DestroyIcon(info.hIcon);
        os_file_icon_index = info.iIcon;
        if (os_file_type_name) mem_free(os_file_type_name);
        os_file_type_name = utf8_alloc_from_wchar(info.szTypeName);
    }
    info = {};
    os_large_image_list =
        (HIMAGELIST)SHGetFileInfoW(L"foo", FILE_ATTRIBUTE_NORMAL, &info, sizeof(info), flags);
    if (info.hIcon) DestroyIcon(info.hIcon);
    debug_printf("sys img list %p %p %d %d\n", os_small_image_list, os_large_image_list, os_folder_icon_index,
                 os_file_icon_index);
}

int os_shell_get_thumbnail(LPCITEMIDLIST pidl, int width, int height, HBITMAP *out)
{
    if (!os_SHCreateItemFromIDList) return 0;
    IShellItemImageFactory *factory = nullptr;
    if (FAILED(os_SHCreateItemFromIDList(pidl, IID_IShellItemImageFactory, (void **)&factory)) || !factory)
        return 0;
    SIZE size = {width, height};
    // The bitmap may be larger than width by height, so the caller has to scale it, and must
    // delete it when done. SIIGBF_THUMBNAILONLY makes the call fail where there is no thumbnail
    // instead of returning the file type's icon.
    HRESULT result = factory->GetImage(size, SIIGBF_BIGGERSIZEOK | SIIGBF_THUMBNAILONLY, out);
    factory->Release();
    return SUCCEEDED(result);
}

IShellItem *os_shell_create_item(const char *path)
{
    if (!os_SHCreateItemFromIDList) return nullptr;
    LPITEMIDLIST pidl = os_shell_parse_path(path);
    if (!pidl) return nullptr;
    IShellItem *item = nullptr;
    if (FAILED(os_SHCreateItemFromIDList(pidl, IID_IShellItem, (void **)&item))) item = nullptr;
    // The shell item does not depend on the list it was made from, so the list can go at once. The
    // caller owns the returned item and must call Release on it.
    CoTaskMemFree(pidl);
    return item;
}

void os_shell_drag_query_file(utf8_buf *out, HDROP drop, UINT index)
{
    // Called without a buffer, DragQueryFileW returns the length without the terminator. A path of
    // 5 units thus needs a buffer of 6, and the second call is told that larger size.
    UINT length = DragQueryFileW(drop, index, nullptr, 0);
    wchar_buf path;
    wchar_buf_init(&path);
    wchar_buf_grow_no_copy(&path, (int32_t)length + 1);
    UINT copied = DragQueryFileW(drop, index, path.buf, length + 1);
    utf8_buf_copy_wchar_counted(out, path.buf, (int32_t)copied);
    wchar_buf_kill(&path);
}

int os_clsid_from_string(const char *text, CLSID *out)
{
    if (!text || !*text) return 0;
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wtext, text);
    // CLSIDFromString accepts registered program names as well as ids in braces, so a result of 1
    // does not prove that the text was a braced id.
    int ok = CLSIDFromString(wtext.buf, out) == NOERROR;
    wchar_buf_kill(&wtext);
    return ok;
}

namespace {

BOOL CALLBACK _os_ifilter_load(INIT_ONCE *, void *, void **)
{
    InterlockedIncrement(&_os_shell_ifilter_load_count);
    os_query_library = LoadLibraryW(L"query.dll");
    if (os_query_library)
        _os_load_ifilter = (_os_load_ifilter_fn)(void *)GetProcAddress(os_query_library, "LoadIFilter");
    // TRUE is returned even when the library or its entry is missing. The attempt then counts as
    // done, and later calls find a null pointer instead of searching for the library again.
    return TRUE;
}

}  // namespace

HRESULT (*_os_load_ifilter_override)(const wchar_t *path, IUnknown **out) = nullptr;
// While this is set, the four dialog functions pass their arguments to it and show no window. Its
// return value stands for the user's OK or Cancel, and results come back through the call
// structure.
int (*_os_common_dialog_hook)(_os_common_dialog_call *call) = nullptr;

HRESULT os_load_ifilter(const wchar_t *path, IUnknown **out)
{
    if (_os_load_ifilter_override) return _os_load_ifilter_override(path, out);
    // A thread that arrives while another is loading waits here, so the pointer tested next
    // already has its final value.
    InitOnceExecuteOnce(&_os_ifilter_once, _os_ifilter_load, nullptr, nullptr);
    if (!_os_load_ifilter) return E_NOTIMPL;
    return _os_load_ifilter(path, nullptr, (void **)out);
}

// ---------------------------------------------------------------------------------------------
// Common dialogs, clipboard and help

namespace {

int _os_get_file_name(OPENFILENAMEW *ofn, int save)
{
    ofn->lStructSize = _OS_OPENFILENAME_SIZE;
    BOOL ok = save ? GetSaveFileNameW(ofn) : GetOpenFileNameW(ofn);
    // A cancelled dialog also returns false but leaves the extended error at 0. Only a rejected
    // structure size leads to a second try, so a user who cancels does not see the dialog again.
    if (!ok && CommDlgExtendedError() == CDERR_STRUCTSIZE) {
        ofn->lStructSize = _OS_OPENFILENAME_SIZE_OLD;
        ok = save ? GetSaveFileNameW(ofn) : GetOpenFileNameW(ofn);
    }
    return ok ? 1 : 0;
}

}  // namespace

int os_dialog_open_file(utf8_buf *out, HWND owner, const char *title, const char *initial_name,
                        const char *filter, int filter_length, int filter_index,
                        const char *default_extension, DWORD flags)
{
    if (_os_common_dialog_hook) {
        // The values follow the structure's member order. The two zeros before out are the colour
        // and the chosen filter index, neither of which this dialog uses.
        _os_common_dialog_call call = {_os_common_dialog_kind::open_file,
                                       owner,
                                       title,
                                       initial_name,
                                       filter,
                                       filter_length,
                                       filter_index,
                                       default_extension,
                                       flags,
                                       0,
                                       0,
                                       out};
        return _os_common_dialog_hook(&call);
    }
    wchar_buf wfilter, wtitle, wextension, name;
    wchar_buf_init(&wfilter);
    wchar_buf_init(&wtitle);
    wchar_buf_init(&wextension);
    wchar_buf_init(&name);
    // The filter holds pairs of texts with terminators between them, so a plain copy would stop
    // after the first. The length has to take in those inner terminators.
    wchar_buf_copy_utf8_counted(&wfilter, filter, filter_length);
    wchar_buf_grow_no_copy(&name, _OS_OPEN_FILE_UNITS);
    utf8_to_wchar_n(name.buf, name.size, initial_name);

    OPENFILENAMEW ofn = {};
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = wfilter.buf;
    ofn.nFilterIndex = (DWORD)filter_index;
    // The same buffer brings in the initial name and takes back the result, so its size is that of
    // the longest selection and not of the name.
    ofn.lpstrFile = name.buf;
    ofn.nMaxFile = (DWORD)name.size;
    ofn.lpstrTitle = _os_wide_or_null(&wtitle, title);
    ofn.Flags = flags;
    ofn.lpstrDefExt = _os_wide_or_null(&wextension, default_extension);

    int ok = _os_get_file_name(&ofn, 0);
    if (ok) {
        // A multiple selection comes back as a folder followed by names, separated by terminators.
        // The plain copy would keep only the first part.
        if (flags & OFN_ALLOWMULTISELECT)
            utf8_buf_copy_wchar_multi(out, name.buf);
        else
            utf8_buf_copy_wchar(out, name.buf);
    }

    wchar_buf_kill(&name);
    wchar_buf_kill(&wextension);
    wchar_buf_kill(&wtitle);
    wchar_buf_kill(&wfilter);
    return ok;
}

int os_dialog_save_file(utf8_buf *out, HWND owner, const char *title, const char *initial_name,
                        const char *filter, int filter_length, int filter_index,
                        const char *default_extension, int *chosen_filter_index)
{
    if (_os_common_dialog_hook) {
        _os_common_dialog_call call = {_os_common_dialog_kind::save_file,
                                       owner,
                                       title,
                                       initial_name,
                                       filter,
                                       filter_length,
                                       filter_index,
                                       default_extension,
                                       _OS_SAVE_FILE_FLAGS,
                                       0,
                                       filter_index,
                                       out};
        int ok = _os_common_dialog_hook(&call);
        // The chosen index started as the proposed one, so a hook that does not touch it reports
        // the caller's own choice back.
        if (ok && chosen_filter_index) *chosen_filter_index = call.chosen_filter_index;
        return ok;
    }
    wchar_buf wfilter, wtitle, wextension;
    wchar_buf_init(&wfilter);
    wchar_buf_init(&wtitle);
    wchar_buf_init(&wextension);
    wchar_buf_copy_utf8_counted(&wfilter, filter, filter_length);
    // Saving yields a single path, so a fixed buffer is enough here, unlike the large one for
    // opening several files.
    wchar_t name[MAX_PATH];
    utf8_to_wchar_n(name, MAX_PATH, initial_name);

    OPENFILENAMEW ofn = {};
    ofn.hwndOwner = owner;
    ofn.hInstance = os_instance;
    ofn.lpstrFilter = wfilter.buf;
    ofn.nFilterIndex = (DWORD)filter_index;
    ofn.lpstrFile = name;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = _os_wide_or_null(&wtitle, title);
    ofn.Flags = _OS_SAVE_FILE_FLAGS;
    ofn.lpstrDefExt = _os_wide_or_null(&wextension, default_extension);

    int ok = _os_get_file_name(&ofn, 1);
    if (ok) {
        utf8_buf_copy_wchar(out, name);
        // The dialog writes the filter that the user ended with into nFilterIndex, counted from 1.
        // After a cancel neither out nor the caller's index is touched.
        if (chosen_filter_index) *chosen_filter_index = (int)ofn.nFilterIndex;
    }

    wchar_buf_kill(&wextension);
    wchar_buf_kill(&wtitle);
    wchar_buf_kill(&wfilter);
    return ok;
}

namespace {

// Opens the browser at the initial folder, which lParam carries.
int CALLBACK _os_browse_folder_proc(HWND window, UINT message, LPARAM, LPARAM data)
{
    // TRUE says that the data is a path text and not an item-id list. The message has to wait for
    // BFFM_INITIALIZED, because before that the dialog cannot take a selection.
    if (message == BFFM_INITIALIZED) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

}  // namespace

int os_dialog_browse_folder(utf8_buf *out, HWND owner, const char *title, const char *initial_folder)
{
    if (_os_common_dialog_hook) {
        _os_common_dialog_call call = {_os_common_dialog_kind::browse_folder,
                                       owner,
                                       title,
                                       initial_folder,
                                       nullptr,
                                       0,
                                       0,
                                       nullptr,
                                       0,
                                       0,
                                       0,
                                       out};
        return _os_common_dialog_hook(&call);
    }
    wchar_t display_name[MAX_PATH];
    wchar_buf folder, wtitle;
    wchar_buf_init(&folder);
    wchar_buf_init(&wtitle);
    wchar_buf_copy_utf8_path(&folder, initial_folder ? initial_folder : "");
    // The buffer has two uses. It first carries the initial folder, cut to 259 units, to the
    // callback through lParam; later the dialog writes the display name of the chosen item into
    // it. The result is therefore taken from the id list, not from this text.
    lstrcpynW(display_name, folder.buf, MAX_PATH);

    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.pszDisplayName = display_name;
    info.lpszTitle = _os_wide_or_null(&wtitle, title);
    info.ulFlags = _OS_BROWSE_FOLDER_FLAGS;
    info.lpfn = _os_browse_folder_proc;
    info.lParam = (LPARAM)display_name;

    int ok = 0;
    LPITEMIDLIST pidl = SHBrowseForFolderW(&info);
    if (pidl) {
        ok = os_shell_get_path_from_pidl(pidl, out);
        CoTaskMemFree(pidl);
    }
    wchar_buf_kill(&wtitle);
    wchar_buf_kill(&folder);
    return ok;
}

int os_dialog_choose_color(HWND owner, COLORREF *color)
{
    if (_os_common_dialog_hook) {
        _os_common_dialog_call call = {_os_common_dialog_kind::choose_color,
                                       owner,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       0,
                                       0,
                                       nullptr,
                                       0,
                                       *color,
                                       0,
                                       nullptr};
        int ok = _os_common_dialog_hook(&call);
        // The colour goes in as the proposal and is replaced only on OK, as with the real dialog
        // below.
        if (ok) *color = call.color;
        return ok;
    }
    if (!_os_custom_colors) {
        _os_custom_colors = (COLORREF *)mem_alloc(_OS_CUSTOM_COLOR_COUNT * sizeof(COLORREF));
        // All sixteen slots start white. mem_alloc's contents are not relied on, since the dialog
        // shows whatever the array holds.
        for (int i = 0; i < _OS_CUSTOM_COLOR_COUNT; i++) _os_custom_colors[i] = 0x00FFFFFF;
    }
    CHOOSECOLORW choose = {};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = owner;
    choose.rgbResult = *color;
    // The dialog writes the user's custom colours back into this array, so they are there when it
    // opens again in the same process.
    choose.lpCustColors = _os_custom_colors;
    choose.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR;
    if (!ChooseColorW(&choose)) return 0;
    *color = choose.rgbResult;
    return 1;
}

namespace {

// Hands a movable block to the clipboard; a format whose memory cannot be had is skipped.
void _os_clipboard_put(UINT format, const void *data, SIZE_T size, int ansi_from_wide, int32_t units)
{
    // The clipboard takes only movable global memory. Here size is the block's size in bytes,
    // while units counts the wide text and matters only for the ANSI conversion.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory) return;
    void *target = GlobalLock(memory);
    if (!target) {
        GlobalFree(memory);
        return;
    }
    if (ansi_from_wide)
        wchar_to_ansi_counted((char *)target, (const wchar_t *)data, units);
    else
        mem_copy(target, data, size);
    GlobalUnlock(memory);
    // On success the memory belongs to the system and must not be freed or changed here. Only
    // after a refusal is it still ours to release.
    if (!SetClipboardData(format, memory)) GlobalFree(memory);
}

}  // namespace

int os_clipboard_set_text(HWND owner, const char *text)
{
    if (!OpenClipboard(owner)) return 0;
    EmptyClipboard();
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wtext, text);
    // The ANSI length is measured first because a character may take more or fewer bytes there
    // than in UTF-16. For "abc" the two blocks are 3 + 1 = 4 bytes and (3 + 1) * 2 = 8 bytes, each
    // with room for its terminator.
    int32_t ansi_length = wchar_ansi_length_counted(wtext.buf, wtext.len);
    _os_clipboard_put(CF_TEXT, wtext.buf, (SIZE_T)ansi_length + 1, 1, wtext.len);
    _os_clipboard_put(CF_UNICODETEXT, wtext.buf, ((SIZE_T)wtext.len + 1) * sizeof(wchar_t), 0, 0);
    wchar_buf_kill(&wtext);
    return CloseClipboard() ? 1 : 0;
}

namespace {

BOOL CALLBACK _os_html_help_load(INIT_ONCE *, void *, void **)
{
    os_hhctrl_library = LoadLibraryW(L"hhctrl.ocx");
    if (os_hhctrl_library)
        _os_html_help = (_os_html_help_fn)(void *)GetProcAddress(os_hhctrl_library, "HtmlHelpW");
    // As with the filter library, a failed load counts as done, and os_html_help then returns null
    // on each call.
    return TRUE;
}

}  // namespace

HWND os_html_help(HWND window, const char *path, UINT command, DWORD_PTR data)
{
    InitOnceExecuteOnce(&_os_html_help_once, _os_html_help_load, nullptr, nullptr);
    if (!_os_html_help) return nullptr;
    wchar_buf wpath;
    wchar_buf_init(&wpath);
    wchar_buf_copy_utf8_path(&wpath, path);
    HWND result = _os_html_help(window, wpath.buf, command, data);
    wchar_buf_kill(&wpath);
    return result;
}

namespace {

INIT_ONCE _os_mci_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK _os_mci_load(INIT_ONCE *, void *, void **)
{
    // A test may have put a recorder in place; it stays.
    if (_os_mci_send_string_proc) return TRUE;
    os_winmm_library = LoadLibraryA("winmm.dll");
    if (os_winmm_library)
        _os_mci_send_string_proc =
            (_os_mci_send_string_fn)(void *)GetProcAddress(os_winmm_library, "mciSendStringW");
    return TRUE;
}

}  // namespace

_os_mci_send_string_fn _os_mci_send_string_proc = nullptr;

int os_mci_send_string(const char *command)
{
    InitOnceExecuteOnce(&_os_mci_once, _os_mci_load, nullptr, nullptr);
    // -1 means that the multimedia library or its entry could not be had. Any other value is the
    // MCI result, where 0 is success. No answer buffer or callback window is passed, so a
    // command's reply text is dropped.
    if (!_os_mci_send_string_proc) return -1;
    wchar_buf wide;
    wchar_buf_init(&wide);
    wchar_buf_copy_utf8(&wide, command);
    int result = (int)_os_mci_send_string_proc(wide.buf, nullptr, 0, nullptr);
    wchar_buf_kill(&wide);
    return result;
}

int os_mci_is_loaded()
{
    // Only looks at the pointer and does not start a load, so a caller can find out whether MCI is
    // in use without bringing the library in.
    return _os_mci_send_string_proc ? 1 : 0;
}

void os_shell_shutdown()
{
    // os_shutdown releases the libraries. The one-time loads stay done: a late caller gets the
    // "not available" answer, not a new load.
    _os_load_ifilter = nullptr;
    _os_html_help = nullptr;
    _os_mci_send_string_proc = nullptr;
    if (_os_custom_colors) mem_free(_os_custom_colors);
    // Cleared after the release, so a colour dialog opened later allocates a fresh white set
    // instead of using freed memory.
    _os_custom_colors = nullptr;
    if (os_folder_type_name) mem_free(os_folder_type_name);
    if (os_file_type_name) mem_free(os_file_type_name);
    // With both names null, a second shutdown or a new os_system_image_list_init does not free
    // them twice.
    os_folder_type_name = nullptr;
    os_file_type_name = nullptr;
}
