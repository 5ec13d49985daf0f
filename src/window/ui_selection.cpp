// Selection actions of a search window: copying text and files to the clipboard, Cut with its
// ghosted results, deleting, and opening through the open-command language.
#include "window/ui_selection.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "services/config.h"
#include "services/search_history.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "window/exec_command.h"
#include "window/listview_input.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_clipboard.h"
#include "window/ui_nav.h"
#include "window/ui_selection_internal.h"
#include "window/ui_status.h"
#include "window/ui_window.h"

namespace {

// The permanent delete of one long path goes around the shell, which cannot take it.
constexpr int32_t UI_LONG_PATH_UNITS = 260;
constexpr int UI_TEXT_NOT_DELETED = 1595;
constexpr int UI_TEXT_NOT_DELETED_NO_REASON = 1593;
constexpr int UI_TEXT_NOT_REACHED = 1592;
constexpr int UI_TEXT_ENDED_AT_KEPT = 1591;
// The box of items left by a delete lists this many paths, then "...".
constexpr int32_t UI_LISTED_NOT_DELETED = 10;
constexpr DWORD UI_DROPEFFECT_COPY_LINK = DROPEFFECT_COPY | DROPEFFECT_LINK;

// Acting on the selection counts as using the search.
void _ui_record_use(ui_window *window)
{
    search_history_add(window->search ? window->search : "");
    ui_goto_history_add(window);
}

// Puts a block on the open clipboard; the block is freed when the clipboard does not take it.
int _ui_clipboard_put(UINT format, HGLOBAL block)
{
    if (!block) return 0;
    if (SetClipboardData(format, block)) return 1;
    GlobalFree(block);
    return 0;
}

void _ui_open_default(ui_window *window, const char *path, int is_folder)
{
    const char *command = is_folder ? open_folder_command2 : open_file_command2;
    if (!command || !*command) command = "$exec(\"%1\")";
    exec_command_execute(command, window->hwnd, path);
}

void _ui_open_regained()
{
    debug_printf("exec: main thread regained focus\n");
}

// The single long-path permanent delete: asks once, then deletes directly and offers to retry.
void _ui_delete_long_path(ui_window *window, const char *path, int is_folder)
{
    if (os_message_box(window->hwnd, MB_YESNOCANCEL | MB_ICONQUESTION, ui_text(0), ui_text(1282), path) !=
        IDYES)
        return;
    // A folder is removed as a folder: deleting it as a file can only fail.
    while (!(is_folder ? os_folder_remove(path) : os_file_delete(path))) {
        int error = (int)GetLastError();
        if (os_message_box(window->hwnd, MB_YESNOCANCEL | MB_ICONSTOP, ui_text(0), ui_text(1283), error,
                           path) != IDYES)
            break;
    }
}

// Appends a path to a box's list, up to UI_LISTED_NOT_DELETED of them, then "...".
void _ui_list_not_deleted(utf8_buf *list, int32_t *listed, const char *path)
{
    if (*listed < UI_LISTED_NOT_DELETED) {
        utf8_buf_cat_utf8(list, path);
        utf8_buf_cat_char(list, '\n');
    } else if (*listed == UI_LISTED_NOT_DELETED) {
        utf8_buf_cat_utf8(list, "...\n");
    }
    (*listed)++;
}

// After the shell's delete, when it showed nothing of its own (it says nothing where a file is
// held open or read-only, and may even report success for a file it could not remove): a box
// names the items that still stand. The shell goes down its list and stops at the first item it
// cannot delete: its error belongs to that item, and the items after it were not reached. A No to
// the question of one item (delete it for good?) ends the whole delete in Wine's shell: that item
// (kept, the list's index) is named as the one kept, and the others still standing as not deleted.
void _ui_tell_not_deleted(ui_window *window, const wchar_t *paths, int error, int32_t kept)
{
    utf8_buf first, rest, kept_path, path, reason, text;
    utf8_buf_init(&first);
    utf8_buf_init(&rest);
    utf8_buf_init(&kept_path);
    utf8_buf_init(&path);
    utf8_buf_init(&reason);
    utf8_buf_init(&text);
    utf8_buf_empty(&first);
    utf8_buf_empty(&rest);
    utf8_buf_empty(&kept_path);
    // A cancel is the user's answer to a question, no failure of an item.
    if (error == ERROR_CANCELLED) error = 0;
    int32_t firsts = 0, rests = 0, kepts = 0, index = 0;
    for (const wchar_t *p = paths; *p; p += wcslen(p) + 1, index++) {
        utf8_buf_copy_wchar(&path, p);
        if (!os_path_exists(path.buf)) continue;
        if (index == kept) {
            _ui_list_not_deleted(&kept_path, &kepts, path.buf);
            continue;
        }
        // Without an error no item is known to have stopped the shell: all are told alike.
        int to_first = !error || !firsts;
        _ui_list_not_deleted(to_first ? &first : &rest, to_first ? &firsts : &rests, path.buf);
    }
    if (firsts) {
        if (error) {
            os_error_text(&reason, (DWORD)error);
            utf8_buf_printf(&text, ui_text(UI_TEXT_NOT_DELETED), error, first.buf, reason.buf);
            if (rests) utf8_buf_cat_printf(&text, ui_text(UI_TEXT_NOT_REACHED), rest.buf);
        } else if (kepts) {
            utf8_buf_printf(&text, ui_text(UI_TEXT_ENDED_AT_KEPT), kept_path.buf, first.buf);
        } else {
            utf8_buf_printf(&text, ui_text(UI_TEXT_NOT_DELETED_NO_REASON), first.buf);
        }
        os_message_box(window->hwnd, MB_OK | MB_ICONERROR, ui_text(0), "%s", text.buf);
    }
    utf8_buf_kill(&text);
    utf8_buf_kill(&reason);
    utf8_buf_kill(&path);
    utf8_buf_kill(&kept_path);
    utf8_buf_kill(&rest);
    utf8_buf_kill(&first);
}

// One item of a delete: where its path starts in the list, and whether it is a folder.
struct _ui_delete_entry {
    int32_t at;
    int folder;
};

// Appends one delete entry when its item stands and is no drive root; 0 when it was left out.
int _ui_delete_add(const char *path, utf8_buf *list, int32_t *roots, _ui_delete_entry *entry)
{
    if (!path || !*path) return 0;
    if (_ui_is_drive_root(path)) {
        (*roots)++;
        return 0;
    }
    int kind = os_path_kind(path);
    if (!kind) return 0;
    entry->at = list->len;
    entry->folder = kind == 2;
    utf8_buf_cat_counted(list, path, (int32_t)strlen(path) + 1);
    return 1;
}

// Leaves out of the list each item that lies inside a folder of the list, and each one that an
// earlier item names again (two watched folders inside one another both list what lies in the
// inner one), whatever the letter case: the folder's delete, or the earlier one, takes it, and the
// shell, coming to it afterwards, would stop there as at an item it cannot delete, leaving every
// later item unreached. The others keep their order. Each folder of a path is looked up among the
// listed folders, and each path among all of them, sorted once. Returns how many items stay.
int32_t _ui_delete_leave_out_covered(utf8_buf *list, const _ui_delete_entry *entries, int32_t count)
{
    auto **paths = (const char **)mem_alloc((uint64_t)(count ? count : 1) * sizeof(char *));
    auto *folders = (int32_t *)mem_alloc((uint64_t)(count ? count : 1) * sizeof(int32_t));
    auto *order = (int32_t *)mem_alloc((uint64_t)(count ? count : 1) * sizeof(int32_t));
    auto *again = (uint8_t *)mem_alloc((uint64_t)(count ? count : 1));
    int32_t folder_count = 0;
    for (int32_t k = 0; k < count; k++) {
        paths[k] = list->buf + entries[k].at;
        if (entries[k].folder) folders[folder_count++] = k;
        order[k] = k;
        again[k] = 0;
    }
    // Sorted stably, the first of the items that name one path comes first among them.
    std::stable_sort(order, order + count,
                     [paths](int32_t a, int32_t b) { return utf8_compare_nocase(paths[a], paths[b]) < 0; });
    for (int32_t j = 1; j < count; j++)
        again[order[j]] = !utf8_compare_nocase(paths[order[j - 1]], paths[order[j]]);
    path_sort_outer(paths, folders, folder_count);
    utf8_buf kept_list;
    utf8_buf_init(&kept_list);
    utf8_buf_empty(&kept_list);
    int32_t kept = 0;
    for (int32_t k = 0; k < count; k++) {
        if (again[k] || path_find_outer(paths[k], paths, folders, folder_count, 0, k) >= 0) continue;
        utf8_buf_cat_counted(&kept_list, paths[k], (int32_t)strlen(paths[k]) + 1);
        kept++;
    }
    if (kept < count) utf8_buf_copy_counted(list, kept_list.buf, kept_list.len);
    utf8_buf_kill(&kept_list);
    mem_free(again);
    mem_free(order);
    mem_free(folders);
    mem_free(paths);
    return kept;
}

}  // namespace

int _ui_is_drive_root(const char *path)
{
    char c = (char)(path[0] | 0x20);
    return c >= 'a' && c <= 'z' && path[1] == ':' && (!path[2] || (path_is_separator(path[2]) && !path[3]));
}

int32_t _ui_delete_list(ui_window *window, wchar_buf *out, int32_t *roots)
{
    *roots = 0;
    utf8_buf list, path;
    utf8_buf_init(&list);
    utf8_buf_init(&path);
    utf8_buf_empty(&list);
    int32_t count = result_source_get_selection_count(window);
    auto *listed =
        (_ui_delete_entry *)mem_alloc((uint64_t)(count > 0 ? count + 1 : 1) * sizeof(_ui_delete_entry));
    int32_t entries = 0;
    int32_t focus = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
    if (focus >= 0 && !result_source_is_result_selected(window, focus)) focus = -1;
    if (focus >= 0) {
        result_source_get_result_full_path_name(window, focus, &path);
        entries += _ui_delete_add(path.buf, &list, roots, &listed[entries]);
    }
    for (int32_t n = 0; n < count; n++) {
        int32_t index = result_source_get_selection_result_index(window, n);
        if (index < 0 || index == focus) continue;
        result_source_get_result_full_path_name(window, index, &path);
        entries += _ui_delete_add(path.buf, &list, roots, &listed[entries]);
    }
    entries = _ui_delete_leave_out_covered(&list, listed, entries);
    mem_free(listed);
    // The list is complete before it is converted, so its UTF-16 form is measured and written once.
    int32_t units = utf8_wchar_length_counted(list.buf, list.len);
    wchar_t *w = wchar_buf_grow_no_copy(out, units + 1);
    utf8_to_wchar_counted(w, list.buf, list.len);
    w[units] = 0;
    out->len = units;
    utf8_buf_kill(&path);
    utf8_buf_kill(&list);
    return entries;
}

void ui_copy_selection_text(ui_window *window, int what)
{
    int mode = what == 0 || what == 1 ? what : 2;
    int ansi = !os_is_nt;
    HGLOBAL block = ui_selection_text_block(window, mode, ansi);
    if (!block) return;
    if (OpenClipboard(window->hwnd)) {
        EmptyClipboard();
        _ui_clipboard_put(ansi ? CF_TEXT : CF_UNICODETEXT, block);
        CloseClipboard();
    } else {
        GlobalFree(block);
    }
    _ui_record_use(window);
}

void ui_copy_selection(ui_window *window)
{
    if (!allow_copy || result_source_get_selection_count(window) <= 0) return;
    _ui_record_use(window);
    if (!OpenClipboard(window->hwnd)) return;
    EmptyClipboard();
    _ui_clipboard_put(CF_HDROP, ui_get_hdrop(window));
    _ui_clipboard_put(ui_get_cf_shell_idlist_array(), ui_GetShellIDListArray(window));
    _ui_clipboard_put(ui_get_cf_preferred_drop_effect(), clipboard_alloc_dword(UI_DROPEFFECT_COPY_LINK));
    CloseClipboard();
}

void ui_cut_selection(ui_window *window)
{
    if (!allow_cut || result_source_get_selection_count(window) <= 0) return;
    _ui_record_use(window);
    debug_color_printf(0xFFFFFFFF, "CUT isviewing %d\n", window->in_viewer_chain);
    if (window->in_viewer_chain) {
        ChangeClipboardChain(window->hwnd, window->next_viewer);
        window->in_viewer_chain = 0;
        window->next_viewer = nullptr;
    }
    int cut = 0;
    if (OpenClipboard(window->hwnd)) {
        EmptyClipboard();
        cut = _ui_clipboard_put(CF_HDROP, ui_get_hdrop(window));
        if (cut) _ui_clipboard_put(ui_get_cf_preferred_drop_effect(), clipboard_alloc_dword(DROPEFFECT_MOVE));
        CloseClipboard();
    }
    debug_color_printf(0xFFFFFFFF, "iscut %d\n", cut);
    if (cut) {
        debug_color_printf(0xFFFFFFFF, "ghost selection\n");
        listview_ghost_selection(window);
        debug_color_printf(0xFFFFFFFF, "viewing %d\n", window->in_viewer_chain);
        if (!window->in_viewer_chain) {
            // Joining sends WM_DRAWCLIPBOARD at once; the flag is raised only afterwards so that
            // this first notice does not clear the ghosts just made.
            window->next_viewer = SetClipboardViewer(window->hwnd);
            window->in_viewer_chain = 1;
        }
    }
    window->cut_pending = cut;
    debug_color_printf(0xFFFFFFFF, "is cut done\n");
}

void ui_delete_selection(ui_window *window, int recycle)
{
    if (!allow_delete) return;
    int32_t count = result_source_get_selection_count(window);
    if (count <= 0) return;
    if (!recycle && count == 1) {
        utf8_buf path;
        utf8_buf_init(&path);
        result_source_get_selection_full_path_name(window, 0, &path);
        // 260 units with the terminator is where the shell's own delete stops working.
        if (path.buf && path.len && utf8_wchar_length_counted(path.buf, path.len) + 1 >= UI_LONG_PATH_UNITS) {
            _ui_delete_long_path(window, path.buf, result_source_is_folder_selection(window, 0));
            utf8_buf_kill(&path);
            return;
        }
        utf8_buf_kill(&path);
    }
    _ui_record_use(window);
    wchar_buf list;
    wchar_buf_init(&list);
    int32_t roots = 0;
    int32_t entries = _ui_delete_list(window, &list, &roots);
    if (roots) ui_status_printf(window, ui_text(1611), roots);
    if (entries) {
        os_shell_delete_answers answers;
        int error = os_shell_delete(window->hwnd, list.buf, recycle, &answers);
        // A No or a Cancel to the shell's first question keeps every item; a message of its own
        // told the rest.
        if (!answers.kept_all && !answers.shown) _ui_tell_not_deleted(window, list.buf, error, answers.kept);
    }
    utf8_buf_kill(&list);
}

void ui_open_selection(ui_window *window, const char *command, const char *file_name, int is_folder,
                       int close)
{
    if (!allow_open) return;
    if (!result_source_is_db_loaded(window)) {
        // The latest request replaces an earlier one; the first results of a loaded database run it.
        mem_free(window->pending_open_command);
        mem_free(window->pending_open_file);
        window->pending_open_command = command ? utf8_alloc(command) : nullptr;
        window->pending_open_file = file_name ? utf8_alloc(file_name) : nullptr;
        window->pending_open_is_folder = is_folder;
        window->pending_open_then_close = close;
        window->pending_open = 1;
        return;
    }
    if (file_name && !command) {
        _ui_open_default(window, file_name, is_folder);
        _ui_open_regained();
        return;
    }
    if (file_name) {
        exec_command_execute(command, window->hwnd, file_name);
    } else {
        int32_t count = result_source_get_selection_count(window);
        if (open_many_files_warning_threshold && count > open_many_files_warning_threshold &&
            os_message_box(window->hwnd, MB_YESNOCANCEL | MB_ICONQUESTION, ui_text(0), ui_text(169), count) !=
                IDYES) {
            _ui_open_regained();
            return;
        }
        if (count <= 0) {
            _ui_open_regained();
            return;
        }
        if (close) ShowWindow(window->hwnd, SW_HIDE);
        utf8_buf path;
        utf8_buf_init(&path);
        wchar_buf wide;
        wchar_buf_init(&wide);
        for (int32_t n = 0; n < count; n++) {
            result_source_get_selection_full_path_name(window, n, &path);
            // A result gone meanwhile has no path; an empty one would open the desktop.
            if (!path.buf || !path.len) continue;
            debug_printf("selection: %d/%d: %s\n", n, count, path.buf);
            if (command) {
                debug_printf("exec: first expr\n");
                debug_printf("exec: command %s\n", command);
                debug_printf("exec: fullfilename %s\n", path.buf);
                exec_command_run(nullptr, command, window->hwnd, path.buf, 0);
            } else {
                _ui_open_default(window, path.buf, result_source_is_folder_selection(window, n));
            }
            if (os_SHAddToRecentDocs) {
                wchar_buf_copy_utf8(&wide, path.buf);
                os_SHAddToRecentDocs(SHARD_PATHW, wide.buf);
            }
        }
        utf8_buf_kill(&wide);
        utf8_buf_kill(&path);
    }
    _ui_record_use(window);
    if (!file_name) result_source_set_selection_run_count(window, 1, 1);
    if (close) ui_close(window);
    _ui_open_regained();
}
