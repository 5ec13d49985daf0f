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

// One selected item of a delete.
struct _ui_delete_entry {
    int32_t at;  // where its path starts in the items' text
    int folder;
    int known;  // its identity: 0 not read, 1 read before the delete, -1 could not be read
    os_identity identity;
    int32_t again;  // the earlier entry that names the same item, or -1
    int32_t cover;  // the entry handed to the shell whose delete takes this one (itself when handed over)
};

// The selected items of a delete, in the order of the selection (the focused one first).
struct _ui_delete_items {
    utf8_buf text;  // the paths, each ended by a NUL
    _ui_delete_entry *entries;
    int32_t count;
    int32_t listed;  // how many entries are handed to the shell
};

const char *_ui_delete_path(const _ui_delete_items *items, int32_t k)
{
    return items->text.buf + items->entries[k].at;
}

// The entry's identity, read at the first need; 0 when it cannot be read.
int _ui_delete_identity(_ui_delete_items *items, int32_t k)
{
    _ui_delete_entry &entry = items->entries[k];
    if (!entry.known) entry.known = os_path_identity(_ui_delete_path(items, k), 0, &entry.identity) ? 1 : -1;
    return entry.known > 0;
}

// Appends a path to a box's list, up to UI_LISTED_NOT_DELETED of them, then "...". A path is named
// by its letters on disk where the system can say (the list may name an item in other letters, as
// a folder watched by its path typed in other letters lists what lies inside it).
void _ui_list_not_deleted(utf8_buf *list, int32_t *listed, const char *path, utf8_buf *spelled)
{
    if (*listed < UI_LISTED_NOT_DELETED) {
        os_get_long_path_name(spelled, path);
        utf8_buf_cat_utf8(list, utf8_compare_nocase(spelled->buf, path) ? path : spelled->buf);
        utf8_buf_cat_char(list, '\n');
    } else if (*listed == UI_LISTED_NOT_DELETED) {
        utf8_buf_cat_utf8(list, "...\n");
    }
    (*listed)++;
}

// Whether a selected item still stands after the delete. An item inside a listed folder that went
// (cover_stands 0) went with it. An item whose identity was read (its path differs from another's
// in letter case only) stands where its path leads to that item. Any other stands where its path
// leads to an item whose folder spells its name as the path does: the index lists each name as its
// folder's listing spells it, and under Wine, once A.TXT has gone from a folder that holds a.txt
// too, the path of A.TXT opens a.txt. Only paths that still lead somewhere pay for more than a look.
int _ui_delete_stands(const _ui_delete_items *items, int32_t k, int cover_stands)
{
    const _ui_delete_entry &entry = items->entries[k];
    const char *path = _ui_delete_path(items, k);
    if (!cover_stands || !os_path_exists(path)) return 0;
    os_identity now;
    if (entry.known > 0) return os_path_identity(path, 0, &now) && now == entry.identity;
    utf8_buf name;
    utf8_buf_init(&name);
    file_info info;
    HANDLE find = os_find_first(path, &name, &info);
    int stands = find != INVALID_HANDLE_VALUE && !strcmp(name.buf, path_get_name(path));
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    utf8_buf_kill(&name);
    return stands;
}

// After the shell's delete, when it showed nothing of its own (it says nothing where a file is
// held open or read-only, and may even report success for a file it could not remove): a box
// names the selected items that still stand, each once, those left out of the shell's list
// included. The shell goes down its list and stops at the first item it cannot delete: its error
// belongs to that item, and the items after it were not reached. A No to the question of one item
// (delete it for good?) ends the whole delete in Wine's shell: that item (kept, the list's index)
// is named as the one kept, and the others still standing as not deleted. An item left out of the
// list is told with the item whose delete was to take it.
void _ui_tell_not_deleted(ui_window *window, const _ui_delete_items *items, int error, int32_t kept)
{
    utf8_buf first, rest, kept_path, spelled, reason, text;
    utf8_buf_init(&first);
    utf8_buf_init(&rest);
    utf8_buf_init(&kept_path);
    utf8_buf_init(&spelled);
    utf8_buf_init(&reason);
    utf8_buf_init(&text);
    utf8_buf_empty(&first);
    utf8_buf_empty(&rest);
    utf8_buf_empty(&kept_path);
    // A cancel is the user's answer to a question, no failure of an item.
    if (error == ERROR_CANCELLED) error = 0;
    // The entries by the item of the shell's list that takes them: that item first, then the
    // others in the selection's order.
    int32_t count = items->count;
    auto *rank = (int32_t *)mem_alloc((uint64_t)(count ? count : 1) * sizeof(int32_t));
    auto *starts = (int32_t *)mem_alloc((uint64_t)(items->listed + 1) * sizeof(int32_t));
    auto *grouped = (int32_t *)mem_alloc((uint64_t)(count ? count : 1) * sizeof(int32_t));
    for (int32_t i = 0; i <= items->listed; i++) starts[i] = 0;
    for (int32_t k = 0, listed = 0; k < count; k++)
        if (items->entries[k].cover == k) rank[k] = listed++;
    for (int32_t k = 0; k < count; k++) starts[rank[items->entries[k].cover] + 1]++;
    for (int32_t i = 0; i < items->listed; i++) starts[i + 1] += starts[i];
    for (int32_t k = 0; k < count; k++)
        if (items->entries[k].cover == k) grouped[starts[rank[k]]++] = k;
    for (int32_t k = 0; k < count; k++)
        if (items->entries[k].cover != k) grouped[starts[rank[items->entries[k].cover]]++] = k;
    int32_t firsts = 0, rests = 0, kepts = 0, stopped = -1;
    for (int32_t i = 0, at = 0; i < items->listed; i++) {
        // The group's first entry is the item handed to the shell, whose delete takes the others.
        int cover_stands = 0;
        for (int32_t head = at; at < starts[i]; at++) {
            int32_t k = grouped[at];
            // An item named again is told where it was named first.
            int stands = at == head                    ? (cover_stands = _ui_delete_stands(items, k, 1))
                         : items->entries[k].again < 0 ? _ui_delete_stands(items, k, cover_stands)
                                                       : 0;
            if (!stands) continue;
            const char *path = _ui_delete_path(items, k);
            if (i == kept) {
                _ui_list_not_deleted(&kept_path, &kepts, path, &spelled);
                continue;
            }
            // Without an error no item is known to have stopped the shell: all are told alike.
            if (error && stopped < 0) stopped = i;
            int to_first = !error || stopped == i;
            _ui_list_not_deleted(to_first ? &first : &rest, to_first ? &firsts : &rests, path, &spelled);
        }
    }
    mem_free(grouped);
    mem_free(starts);
    mem_free(rank);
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
    utf8_buf_kill(&spelled);
    utf8_buf_kill(&kept_path);
    utf8_buf_kill(&rest);
    utf8_buf_kill(&first);
}

// Appends one entry when its item stands and is no drive root; 0 when it was left out.
int _ui_delete_add(const char *path, _ui_delete_items *items, int32_t *roots)
{
    if (!path || !*path) return 0;
    if (_ui_is_drive_root(path)) {
        (*roots)++;
        return 0;
    }
    int kind = os_path_kind(path);
    if (!kind) return 0;
    _ui_delete_entry entry = {};
    entry.at = items->text.len;
    entry.folder = kind == 2;
    entry.again = -1;
    entry.cover = items->count;
    utf8_buf_cat_counted(&items->text, path, (int32_t)strlen(path) + 1);
    items->entries[items->count++] = entry;
    return 1;
}

// Whether two entries whose paths differ in letter case at most name one item. The same letters
// do; other letters do only where the file system says so by the items' identities: a folder of a
// Linux drive under Wine may hold a.txt and A.TXT, each deleted by its own name, while a folder
// watched inside another, by its path typed in other letters, lists what the outer one lists.
// Where an identity cannot be read, they are taken as one (the second, left out, is told if it
// stands).
int _ui_delete_same_item(_ui_delete_items *items, int32_t a, int32_t b)
{
    if (!strcmp(_ui_delete_path(items, a), _ui_delete_path(items, b))) return 1;
    return !_ui_delete_identity(items, a) || !_ui_delete_identity(items, b) ||
           items->entries[a].identity == items->entries[b].identity;
}

// What the check of a listed folder around a path needs: the path, and the identity of its folder
// last looked up, which the next paths (often in the same folder) may share.
struct _ui_delete_outer_check {
    _ui_delete_items *items;
    const char *path;
    utf8_buf folder;
    int folder_known;
    os_identity folder_identity;
};

// A listed folder found around a path, whatever the letter case, holds it when it has the path's
// folder's letters, or is the same folder by its identity.
int _ui_delete_holds(void *context, int32_t outer, int32_t length)
{
    auto *check = (_ui_delete_outer_check *)context;
    const char *outer_path = _ui_delete_path(check->items, outer);
    if ((int32_t)strlen(outer_path) == length && !memcmp(outer_path, check->path, (size_t)length)) return 1;
    if (!_ui_delete_identity(check->items, outer)) return 1;
    if (check->folder.len != length || memcmp(check->folder.buf, check->path, (size_t)length)) {
        utf8_buf_copy_counted(&check->folder, check->path, length);
        check->folder_known = os_path_identity(check->folder.buf, 0, &check->folder_identity);
    }
    return !check->folder_known || check->folder_identity == check->items->entries[outer].identity;
}

// Leaves out of the shell's list each item that lies inside a folder of the list, and each one that
// an earlier item names again (two watched folders inside one another both list what lies in the
// inner one): the folder's delete, or the earlier one, takes it, and the shell, coming to it
// afterwards, would stop there as at an item it cannot delete, leaving every later item unreached.
// Paths that differ in letter case name one item only as _ui_delete_same_item says, and a folder
// holds a path in other letters only when it is the path's folder; only such paths pay for a look
// at the disk. The others keep their order. Each folder of a path is looked up among the listed
// folders, and each path among all of them, sorted once. Sets each entry's again and cover and
// items->listed.
void _ui_delete_leave_out_covered(_ui_delete_items *items)
{
    int32_t count = items->count;
    _ui_delete_entry *entries = items->entries;
    auto **paths = (const char **)mem_alloc((uint64_t)(count ? count : 1) * sizeof(char *));
    auto *folders = (int32_t *)mem_alloc((uint64_t)(count ? count : 1) * sizeof(int32_t));
    auto *order = (int32_t *)mem_alloc((uint64_t)(count ? count : 1) * sizeof(int32_t));
    int32_t folder_count = 0;
    for (int32_t k = 0; k < count; k++) {
        paths[k] = _ui_delete_path(items, k);
        if (entries[k].folder) folders[folder_count++] = k;
        order[k] = k;
    }
    // Sorted stably, the items of one path whatever its letter case come together, the first first.
    std::stable_sort(order, order + count,
                     [paths](int32_t a, int32_t b) { return utf8_compare_nocase(paths[a], paths[b]) < 0; });
    for (int32_t j = 1, run = 0; j < count; j++) {
        if (utf8_compare_nocase(paths[order[j - 1]], paths[order[j]])) {
            run = j;
            continue;
        }
        for (int32_t i = run; i < j && entries[order[j]].again < 0; i++)
            if (_ui_delete_same_item(items, order[i], order[j])) entries[order[j]].again = order[i];
    }
    path_sort_outer(paths, folders, folder_count);
    _ui_delete_outer_check check = {items, nullptr, {}, 0, {}};
    utf8_buf_init(&check.folder);
    utf8_buf_empty(&check.folder);
    for (int32_t k = 0; k < count; k++) {
        if (entries[k].again >= 0) {
            entries[k].cover = entries[k].again;
            continue;
        }
        check.path = paths[k];
        int32_t outer =
            path_find_outer(paths[k], paths, folders, folder_count, 0, k, _ui_delete_holds, &check);
        if (outer >= 0) entries[k].cover = outer;
    }
    utf8_buf_kill(&check.folder);
    // Each step leads to an earlier item of one path or to a shorter path: the chain ends at an
    // item handed to the shell (one that went round would be handed over itself).
    items->listed = 0;
    for (int32_t k = 0; k < count; k++) {
        int32_t cover = k;
        for (int32_t steps = 0; entries[cover].cover != cover && steps < count; steps++)
            cover = entries[cover].cover;
        entries[k].cover = entries[cover].cover == cover ? cover : k;
    }
    for (int32_t k = 0; k < count; k++) items->listed += entries[k].cover == k;
    mem_free(order);
    mem_free(folders);
    mem_free(paths);
}

void _ui_delete_items_kill(_ui_delete_items *items)
{
    mem_free(items->entries);
    utf8_buf_kill(&items->text);
}

// The selection to delete, from the window's results.
void _ui_delete_items_read(ui_window *window, _ui_delete_items *items, int32_t *roots)
{
    *roots = 0;
    utf8_buf_init(&items->text);
    utf8_buf_empty(&items->text);
    int32_t count = result_source_get_selection_count(window);
    items->entries =
        (_ui_delete_entry *)mem_alloc((uint64_t)(count > 0 ? count + 1 : 1) * sizeof(_ui_delete_entry));
    items->count = 0;
    utf8_buf path;
    utf8_buf_init(&path);
    int32_t focus = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
    if (focus >= 0 && !result_source_is_result_selected(window, focus)) focus = -1;
    if (focus >= 0) {
        result_source_get_result_full_path_name(window, focus, &path);
        _ui_delete_add(path.buf, items, roots);
    }
    for (int32_t n = 0; n < count; n++) {
        int32_t index = result_source_get_selection_result_index(window, n);
        if (index < 0 || index == focus) continue;
        result_source_get_result_full_path_name(window, index, &path);
        _ui_delete_add(path.buf, items, roots);
    }
    utf8_buf_kill(&path);
    _ui_delete_leave_out_covered(items);
}

// The shell's list: the items handed to it, each ended by a NUL, the list by a second one.
void _ui_delete_shell_list(const _ui_delete_items *items, wchar_buf *out)
{
    utf8_buf list;
    utf8_buf_init(&list);
    utf8_buf_empty(&list);
    for (int32_t k = 0; k < items->count; k++) {
        if (items->entries[k].cover != k) continue;
        const char *path = _ui_delete_path(items, k);
        utf8_buf_cat_counted(&list, path, (int32_t)strlen(path) + 1);
    }
    // The list is complete before it is converted, so its UTF-16 form is measured and written once.
    int32_t units = utf8_wchar_length_counted(list.buf, list.len);
    wchar_t *w = wchar_buf_grow_no_copy(out, units + 1);
    utf8_to_wchar_counted(w, list.buf, list.len);
    w[units] = 0;
    out->len = units;
    utf8_buf_kill(&list);
}

}  // namespace

int _ui_is_drive_root(const char *path)
{
    char c = (char)(path[0] | 0x20);
    return c >= 'a' && c <= 'z' && path[1] == ':' && (!path[2] || (path_is_separator(path[2]) && !path[3]));
}

int32_t _ui_delete_list(ui_window *window, wchar_buf *out, int32_t *roots)
{
    _ui_delete_items items;
    _ui_delete_items_read(window, &items, roots);
    _ui_delete_shell_list(&items, out);
    int32_t listed = items.listed;
    _ui_delete_items_kill(&items);
    return listed;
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
    _ui_delete_items items;
    int32_t roots = 0;
    _ui_delete_items_read(window, &items, &roots);
    if (roots) ui_status_printf(window, ui_text(1611), roots);
    if (items.listed) {
        wchar_buf list;
        wchar_buf_init(&list);
        _ui_delete_shell_list(&items, &list);
        os_shell_delete_answers answers;
        int error = os_shell_delete(window->hwnd, list.buf, recycle, &answers);
        // A No or a Cancel to the shell's first question keeps every item; a message of its own
        // told the rest.
        if (!answers.kept_all && !answers.shown) _ui_tell_not_deleted(window, &items, error, answers.kept);
        wchar_buf_kill(&list);
    }
    _ui_delete_items_kill(&items);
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
