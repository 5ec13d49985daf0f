#pragma once
// Shell wrappers with UTF-8 text: running files, shell rename and delete, shortcuts, item-id
// lists, file information and type names, the system image lists, thumbnails, dropped files, the
// clipboard, the common dialogs, content filters and HTML Help.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shtypes.h>

#include <cstdint>

struct utf8_buf;
struct IShellItem;

// The system image lists and the generic icons, set by os_system_image_list_init at start-up.
extern HIMAGELIST os_small_image_list;
extern HIMAGELIST os_large_image_list;
extern int os_folder_icon_index;
extern int os_file_icon_index;
// Type names of a generic folder and file (heap UTF-8, null until fetched).
extern char *os_folder_type_name;
extern char *os_file_type_name;

// Execution and file operations. The shell shows its own windows behind a temporary owner.
// With wait, returns once the started process has ended.
int os_shell_execute(HWND owner, const char *file, const char *verb, const char *parameters,
                     const char *folder, int show, int wait);
// Runs the verb (null: the default) on the path through its item-id list; URLs and anything the
// shell cannot parse go through os_shell_execute.
void os_shell_execute_item(HWND owner, const char *verb, const char *path, const char *parameters);
// The shell's file operation: its answer (0 on success); *shown (may be null) tells whether it put
// up a dialog of its own on this thread while it ran (a question or its own error message).
int os_shell_file_operation(struct _SHFILEOPSTRUCTW *op, int *shown);
// The shell's undoable rename; its answer and *shown as above.
int os_shell_rename(HWND owner, const char *from, const char *to, int *shown);
// What the shell showed and the user answered during a delete.
struct os_shell_delete_answers {
    int shown;     // it put up a dialog of its own that asked nothing (its own error message)
    int kept_all;  // the user declined its first question, which confirms the whole list
    // The list's index of the item whose own question (delete it for good?) the user declined,
    // which ended the delete; -1 for none.
    int32_t kept;
};
// paths: UTF-16 paths, each NUL-terminated, with a second NUL at the end. The shell asks for
// confirmation; recycle moves the items to the Recycle Bin. Returns the shell's answer (0 when it
// reports success, which it may do for items it left; ERROR_CANCELLED whenever it reports an
// operation aborted, as when the user declined a question); answers (may be null) receives what
// the shell showed and the user answered.
int os_shell_delete(HWND owner, const wchar_t *paths, int recycle, os_shell_delete_answers *answers);
int os_shell_create_shortcut(const char *target, const char *link, const char *arguments);

// Item-id lists, file information and images.
// Free the list with CoTaskMemFree; null on failure.
LPITEMIDLIST os_shell_parse_path(const char *path);
int os_shell_get_path_from_pidl(LPCITEMIDLIST pidl, utf8_buf *out);
// The path of a special folder (CSIDL_*); false when the shell has none.
int os_shell_get_special_folder(utf8_buf *out, int csidl);
DWORD_PTR os_shell_get_file_info(const char *path, DWORD attributes, SHFILEINFOW *info, UINT info_size,
                                 UINT flags);
// The shell's name for the type of the file name's extension; empty when it has none.
void os_shell_get_type_name(const char *file_name, DWORD attributes, utf8_buf *out);
void os_system_image_list_init();
int os_shell_get_thumbnail(LPCITEMIDLIST pidl, int width, int height, HBITMAP *out);
IShellItem *os_shell_create_item(const char *path);
void os_shell_drag_query_file(utf8_buf *out, HDROP drop, UINT index);
int os_clsid_from_string(const char *text, CLSID *out);
// LoadIFilter of query.dll, loaded on first use; E_NOTIMPL when the system has none.
HRESULT os_load_ifilter(const wchar_t *path, IUnknown **out);

// Common dialogs, clipboard and help.
// filter: pairs of NUL-terminated texts, filter_length bytes long with its NULs. With
// OFN_ALLOWMULTISELECT the output is the folder, then each name, NUL-separated, with a final NUL.
int os_dialog_open_file(utf8_buf *out, HWND owner, const char *title, const char *initial_name,
                        const char *filter, int filter_length, int filter_index,
                        const char *default_extension, DWORD flags);
// default_extension: "" for none. chosen_filter_index may be null.
int os_dialog_save_file(utf8_buf *out, HWND owner, const char *title, const char *initial_name,
                        const char *filter, int filter_length, int filter_index,
                        const char *default_extension, int *chosen_filter_index);
int os_dialog_browse_folder(utf8_buf *out, HWND owner, const char *title, const char *initial_folder);
// The 16 custom colours live as long as the process, so the user's choices survive.
int os_dialog_choose_color(HWND owner, COLORREF *color);
// The text as CF_TEXT and CF_UNICODETEXT; false when the clipboard cannot be opened.
int os_clipboard_set_text(HWND owner, const char *text);
// mciSendStringW of winmm.dll, loaded on first use (tried once per process): the MCI error of the
// command, -1 when the system has no MCI.
int os_mci_send_string(const char *command);
// 1 once mciSendStringW has been found.
int os_mci_is_loaded();
// HtmlHelpW of hhctrl.ocx, loaded on first use; null when the system has none.
HWND os_html_help(HWND window, const char *path, UINT command, DWORD_PTR data);

// Frees the custom colours and the type names and forgets the on-demand entries (os_ui_shutdown
// calls it; os_shutdown releases the libraries).
void os_shell_shutdown();
