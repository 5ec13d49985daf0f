#pragma once
// Internal shell state, for os_shell.cpp and its tests only.
#include <windows.h>
#include <shellapi.h>
#include <unknwn.h>

// How many times query.dll was looked for: the first use loads it once, whatever the threads.
extern volatile long _os_shell_ifilter_load_count;

// The ShellExecuteExW call of os_shell_execute, so that a test can see what would be started
// (verb, parameters, whether it waits) and answer success or a refusal. Starts as ShellExecuteExW.
extern BOOL(WINAPI *_os_shell_execute_ex_proc)(SHELLEXECUTEINFOW *info);

// Test seam: when set, os_load_ifilter returns its answer and loads nothing, so tests can hand
// the content reader a filter of their own. No setting reaches it.
extern HRESULT (*_os_load_ifilter_override)(const wchar_t *path, IUnknown **out);

// The four common dialogs (open, save, folder browser, colour), as one call a test can answer.
enum class _os_common_dialog_kind { open_file, save_file, browse_folder, choose_color };

struct utf8_buf;

// What a wrapper was asked, and where the answer goes. The hook fills `out` the way the wrapper
// would (with OFN_ALLOWMULTISELECT: the folder, then each name, NUL-separated, a final NUL),
// `chosen_filter_index` for a save and `color` for a colour, and returns 1 for a choice, 0 for
// cancel.
struct _os_common_dialog_call {
    _os_common_dialog_kind kind;
    HWND owner;
    const char *title;              // may be null
    const char *initial;            // initial file name (open, save) or folder (browse); may be null
    const char *filter;             // open and save: pairs of NUL-terminated texts
    int filter_length;              // bytes of filter with its NULs
    int filter_index;               // open and save
    const char *default_extension;  // open and save; may be null
    DWORD flags;                    // open: the OFN_ flags given
    COLORREF color;                 // colour: the initial colour in, the chosen one out
    int chosen_filter_index;        // save: out
    utf8_buf *out;                  // open, save, browse: the chosen path
};

// Test seam: when set, the common-dialog wrappers hand their call to it and show nothing. No
// setting reaches it.
extern int (*_os_common_dialog_hook)(_os_common_dialog_call *call);

// mciSendStringW of winmm.dll once looked up (null before, or when there is none). A test may set
// a recorder here before the first use, so that no sound device is needed.
typedef DWORD(WINAPI *_os_mci_send_string_fn)(LPCWSTR command, LPWSTR answer, UINT answer_size,
                                              HWND callback);
extern _os_mci_send_string_fn _os_mci_send_string_proc;
