// Three extras of the result list: the in-place rename (an edit over the focused name, its own
// message loop, the file renamed on disk), the tooltips (a result's details, or the whole text of
// a cut-off cell) and the sound preview of the focused file.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/search_history.h"
#include "base/debug.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "dialogs/rename_dialog.h"
#include "os/os_control.h"
#include "os/os_draw.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "services/ui_column.h"
#include "window/ui_nav.h"
#include "window/ui_window.h"

namespace {

// WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER | ES_AUTOHSCROLL.
constexpr DWORD RENAME_EDIT_STYLE = 0x56800080;
// Characters no file name may hold.
constexpr const char *FORBIDDEN = "\"*/:<>?\\|";

int _ux(int units)
{
    return units * os_dpi_x / 96;
}

// Presses on non-client parts such as a title bar or scroll bar count as well, so those commit the
// name just as a press in the client area does.
bool _is_mouse_press(UINT message)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
    case WM_NCXBUTTONDOWN: return true;
    default: return false;
    }
}

// Ends the rename of this loop's edit when the window still holds it (a newer rename may have
// taken its place).
void _end_own(ui_window *window, HWND edit, int cancel)
{
    if (window->rename_edit == edit) listview_end_rename(window, cancel);
}

// The selection the edit starts with: the name without its extension when that is wanted.
void _select_in_edit(ui_window *window, HWND edit, int32_t index)
{
    // A folder is selected whole, since a dot in its name starts no extension.
    if (!config_tristate_is_on(rename_select_filepart_only) ||
        result_source_is_folder_result(window, index)) {
        SendMessageW(edit, EM_SETSEL, 0, -1);
        return;
    }
    int length = GetWindowTextLengthW(edit);
    // GetWindowTextW counts the terminating zero in its size, hence one more character than the
    // text has.
    wchar_t *text = (wchar_t *)mem_alloc(((size_t)length + 1) * sizeof(wchar_t));
    GetWindowTextW(edit, text, length + 1);
    // The last dot decides: in "report.final.txt" it stands at 12, so "report.final" is selected
    // and typing over it keeps ".txt". A name without a dot is selected whole.
    wchar_t *dot = wcsrchr(text, L'.');
    if (!dot)
        SendMessageW(edit, EM_SETSEL, 0, -1);
    else
        SendMessageW(edit, EM_SETSEL, 0, dot - text);
    mem_free(text);
}

// The rename loop of one edit: runs until that edit is gone or has lost the focus.
void _rename_loop(ui_window *window, HWND edit)
{
    // Counts the rename loops this window is running. listview_rename_next and
    // listview_begin_rename read it to decide who starts the next rename, so every way out of the
    // loop below is a break that reaches the decrement.
    window->list_rename_depth++;
    _listview_rename_deepest = std::max(_listview_rename_deepest, window->list_rename_depth);
    for (;;) {
        // A dispatched message or a handled key may have ended this rename, or ended it and begun
        // another. Either way this loop has nothing left to end.
        if (!IsWindow(edit) || window->rename_edit != edit) break;
        // Losing the focus commits the name instead of dropping it.
        if (GetFocus() != edit) {
            _end_own(window, edit, 0);
            break;
        }
        MSG msg;
        // The message is only looked at here, not removed, so that a quit or a press outside the
        // edit can be left for the loop that runs after this one. With an empty queue WaitMessage
        // sleeps instead of spinning.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        // WM_QUIT stays in the queue for the outer message loop, and the rename is dropped rather
        // than committed while the program ends.
        if (msg.message == WM_QUIT) {
            _end_own(window, edit, 1);
            break;
        }
        if (_is_mouse_press(msg.message) && !os_window_msg_inside(edit, &msg)) {
            // The press stays queued: it does what it does once the name is committed.
            _end_own(window, edit, 0);
            break;
        }
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW may still return something other than what was peeked. On 0 it has taken
        // WM_QUIT out of the queue, so the quit is posted again with its exit code; -1 is an
        // error. Both cancel the rename.
        if (got <= 0) {
            if (got == 0) PostQuitMessage((int)msg.wParam);
            _end_own(window, edit, 1);
            break;
        }
        // Keys the rename handles itself must not reach the edit as well; a 0 means the message,
        // perhaps altered by the call, goes on as usual.
        if (!listview_rename_edit_key(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    window->list_rename_depth--;
}

}  // namespace

// Returns null when no edit was opened: renaming is off, several results are selected, none is,
// the result has no folder, or the window could not be created. Otherwise it returns only after
// the rename loop is over, when the edit is already gone.
HWND _listview_begin_rename(ui_window *window)
{
    if (!allow_rename) return nullptr;
    search_history_add(window->search ? window->search : "");
    ui_goto_history_add(window);
    // A slow-click timer still running would ask for a second rename while this one is open.
    KillTimer(window->list, LISTVIEW_TIMER_SLOW_CLICK);
    window->list_slow_click_timer = 0;
    // A rename already open is committed first, because the window has room for one edit and one
    // renamed item.
    if (window->rename_edit) listview_end_rename(window, 0);
    SetFocus(window->list);
    // An in-place edit can name just one file, so two or more selected results go to the dialog.
    if (result_source_get_selection_count(window) > 1) {
        rename_dialog_open(window, 1);
        return nullptr;
    }
    int32_t target = result_source_get_selection_result_index(window, 0);
    if (target < 0) return nullptr;
    // An index root has no folder above it: its name is its whole path, and a rename would move
    // the whole tree somewhere relative to the current folder.
    utf8_buf text;
    utf8_buf_init(&text);
    result_source_get_result_path(window, target, &text);
    bool root = !text.buf || !*text.buf;
    if (root) {
        utf8_buf_kill(&text);
        return nullptr;
    }
    // Selects and focuses the target, drops type-ahead text and scrolls the row into view, but
    // leaves the other selection and an existing anchor alone. The scrolling has to come before
    // the edit is placed over the row.
    listview_focus_item(window, target, 1, 0, 0, 1, 0, 1);
    // The target is kept as an item reference, apart from the focus, and listview_end_rename and
    // listview_position_rename_edit read it from there. Each failure after this point must set it
    // back to -1.
    result_source_itemref_set(window, UI_ITEMREF_RENAME, target);
    if (display_full_path_name)
        result_source_get_result_full_path_name(window, target, &text);
    else
        result_source_get_result_name(window, target, &text);
    const char *name = text.buf ? text.buf : "";
    DWORD ex_style = rtl_listview_edit && utf8_has_rtl(name) ? WS_EX_LAYOUTRTL : 0;
    // Created with no size; listview_position_rename_edit places it later. The name points into
    // text, so text is freed only after this call.
    HWND edit = os_create_window(ex_style, "Edit", name, RENAME_EDIT_STYLE, 0, 0, 0, 0, window->list, nullptr,
                                 os_instance, nullptr);
    utf8_buf_kill(&text);
    if (!edit) {
        result_source_itemref_set(window, UI_ITEMREF_RENAME, -1);
        return nullptr;
    }
    debug_printf("%08x\n", (unsigned)GetWindowLongW(edit, GWL_EXSTYLE));
    // Must be set before the positioning below, which does nothing without an edit, and before the
    // loop, which stops at once when the window holds another edit.
    window->rename_edit = edit;
    SendMessageW(edit, WM_SETFONT, (WPARAM)window->list_font, 0);
    listview_position_rename_edit(window);
    // The loop takes a missing focus as the end of the rename, so the edit needs the focus before
    // it starts.
    SetFocus(edit);
    _select_in_edit(window, edit, target);
    listview_invalidate_item(window, target);
    _rename_loop(window, edit);
    return edit;
}

void listview_begin_rename(ui_window *window)
{
    // Renaming one file after another starts each next rename here, in the outermost call, so
    // that no loop runs inside another.
    do {
        // Moving to the next file ends the edit and sets this flag. The running loop then leaves,
        // the depth falls to 0 and the body runs again for the newly selected row. A call made
        // from inside a loop sees a depth above 0 and does not repeat.
        window->list_rename_next_pending = 0;
        _listview_begin_rename(window);
    } while (window->list_rename_next_pending && window->list_rename_depth == 0);
}

// The greatest depth _rename_loop has reached in a window; it is raised there and not lowered. A
// value of 1 means no rename loop ran inside another of the same window.
int32_t _listview_rename_deepest = 0;

// Closes the edit and, unless cancel is set, renames the file on disk. Calling it with no rename
// open just stops the slow-click timer. An empty or unchanged name closes the edit without
// touching the file.
void listview_end_rename(ui_window *window, int cancel)
{
    if (window->list) KillTimer(window->list, LISTVIEW_TIMER_SLOW_CLICK);
    window->list_slow_click_timer = 0;
    if (!window->rename_edit) return;
    HWND edit = window->rename_edit;
    // Cleared before anything else, because the rename and DestroyWindow below can send messages
    // that lead back here; a nested call then finds no edit and returns.
    window->rename_edit = nullptr;
    int32_t target = result_source_itemref_get(window, UI_ITEMREF_RENAME);
    if (target >= 0) {
        utf8_buf text, old_path, folder, cleaned, new_path;
        utf8_buf_init(&text);
        utf8_buf_init(&old_path);
        utf8_buf_init(&folder);
        utf8_buf_init(&cleaned);
        utf8_buf_init(&new_path);
        utf8_buf_empty(&cleaned);
        // The typed text has to be read while the edit still exists; the window is destroyed at
        // the end.
        os_window_get_text(edit, &text);
        result_source_get_result_full_path_name(window, target, &old_path);
        result_source_get_result_path(window, target, &folder);
        listview_invalidate_item(window, target);
        const char *typed = text.buf ? text.buf : "";
        const char *dir = folder.buf ? folder.buf : "";
        if (display_full_path_name) {
            // The edit showed the whole path: only a text that still names this folder renames,
            // and only what follows the folder is the new name.
            size_t n = strlen(dir);
            bool separated = n > 0 && (dir[n - 1] == '\\' || dir[n - 1] == '/');
            if (strncmp(typed, dir, n) == 0 && (separated || typed[n] == '\\' || typed[n] == '/'))
                typed += separated ? n : n + 1;
            else
                typed = "";
        }
        // Forbidden characters are dropped, not refused: "a:b?.txt" becomes "ab.txt". Separators
        // go too, so a typed name cannot move the file to another folder. Going byte by byte is
        // sound in UTF-8, where no byte of a longer character equals an ASCII one.
        for (const char *c = typed; *c; c++)
            if (!strchr(FORBIDDEN, *c)) utf8_buf_cat_counted(&cleaned, c, 1);
        if (!cancel && cleaned.len > 0) {
            utf8_buf_path_cat(&new_path, dir, cleaned.buf);
            const char *from = old_path.buf ? old_path.buf : "";
            // A path without a root would land relative to the current folder.
            if (path_root_length(new_path.buf) > 0 && strcmp(from, new_path.buf) != 0) {
                debug_color_printf(DEBUG_MAGENTA, "rename:\n%s\nto:\n%s\n", from, new_path.buf);
                rename_dialog_rename_in_place(window->hwnd, from, new_path.buf,
                                              result_source_is_folder_result(window, target));
            }
        }
        utf8_buf_kill(&text);
        utf8_buf_kill(&old_path);
        utf8_buf_kill(&folder);
        utf8_buf_kill(&cleaned);
        utf8_buf_kill(&new_path);
    }
    // Done last, after the text was read and the file renamed; the item reference is given up with
    // it.
    DestroyWindow(edit);
    result_source_itemref_set(window, UI_ITEMREF_RENAME, -1);
}

// Places the edit over the name of the item being renamed and sizes it to the text it holds now.
// It does nothing unless both the item reference and the edit exist.
void listview_position_rename_edit(ui_window *window)
{
    int32_t index = result_source_itemref_get(window, UI_ITEMREF_RENAME);
    if (index < 0 || !window->rename_edit) return;
    utf8_buf text;
    utf8_buf_init(&text);
    os_window_get_text(window->rename_edit, &text);
    int width = os_window_text_width(window->rename_edit, text.buf ? text.buf : "");
    utf8_buf_kill(&text);
    int x, y, limit;
    if (window->view == 1) {
        RECT box;
        listview_get_cell_box(window, index, &box);
        // Centres the text under the thumbnail: thumbnail_size * dpi / 192 is half the scaled
        // thumbnail. For size 256 at 96 dpi that is 128, so a text 100 pixels wide starts 78
        // pixels into the cell. Wider text than the thumbnail starts at the cell's left edge.
        x = box.left + std::max(0, window->thumbnail_size * os_dpi_x / 192 - width / 2);
        y = box.top + listview_thumbnail_height(window) + listview_grid_padding_y(window);
        limit = box.right;
    } else {
        int left, right;
        listview_name_edges(window, &left, &right);
        x = left + _ux(2) + window->icon_width;
        // A row far above or below the view lies further than 32 bits of pixels away.
        RECT row;
        listview_get_item_rect(window, index, &row);
        y = row.top;
        RECT client;
        GetClientRect(window->list, &client);
        limit = client.right;
    }
    // Adds 20 units of slack for typing but stops at the cell's or the list's right edge. With x
    // 30, width 100 and limit 140 at 96 dpi, the end is 140 rather than 150 and the edit is 110
    // wide. A start beyond the limit gives width 0, not a negative one.
    int end = std::min(x + width + _ux(20), limit);
    SetWindowPos(window->rename_edit, nullptr, x, y, std::max(end - x, 0), window->row_height,
                 SWP_NOACTIVATE | SWP_NOZORDER);
}

// Returns 1 when the key is used up and 0 when the rename loop should translate and dispatch msg,
// which may have been changed from Up or Down to Left or Right.
int listview_rename_edit_key(ui_window *window, MSG *msg)
{
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
    bool ctrl = GetKeyState(VK_CONTROL) < 0, alt = GetKeyState(VK_MENU) < 0,
         shift = GetKeyState(VK_SHIFT) < 0;
    switch (msg->wParam) {
    case VK_RETURN:
        // Alt+Enter alone is passed on; Enter with other modifiers commits.
        if (alt && !ctrl && !shift) return 0;
        listview_end_rename(window, 0);
        return 1;
    case VK_ESCAPE: listview_end_rename(window, 1); return 1;
    case VK_UP:
    case VK_DOWN:
        // This returns 0 when moving between files is off or the list is empty; then the arrow
        // serves the caret.
        if (listview_rename_next(window, msg->wParam == VK_UP)) return 1;
        // A one-line edit has no lines to move between: the caret moves as with Left and Right.
        msg->wParam = msg->wParam == VK_UP ? VK_LEFT : VK_RIGHT;
        break;
    case VK_LEFT:
    case VK_RIGHT: break;
    default: return 0;
    }
    // What follows only collapses a selection on a plain arrow. With "report" selected as 0 to 6,
    // Right puts the caret at 6 and Left at 0, and the key is used up. Without a selection the
    // edit moves its caret itself.
    if (!rename_move_caret_to_selection_end || ctrl || alt || shift || !window->rename_edit) return 0;
    DWORD start = 0, end = 0;
    SendMessageW(window->rename_edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    if (start == end) return 0;
    DWORD at = msg->wParam == VK_LEFT ? start : end;
    SendMessageW(window->rename_edit, EM_SETSEL, at, at);
    return 1;
}

// Commits the open rename and goes on with the neighbouring result. Returns 0 only when this
// navigation is off or there are no results; at an end of the list without wrapping it returns 1
// and leaves the edit open.
int listview_rename_next(ui_window *window, int up)
{
    int32_t count = result_source_get_result_count(window);
    if (!rename_nav || count <= 0) return 0;
    int32_t focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
    int32_t next = focused + (up ? -1 : 1);
    // With 5 results and the focus on 4, Down gives 5, which becomes 0 when wrap_focus is 1 and 4
    // otherwise; Up from 0 gives 4 or 0.
    if (next < 0) next = wrap_focus == 1 ? count - 1 : 0;
    if (next >= count) next = wrap_focus == 1 ? 0 : count - 1;
    if (next == focused) return 1;
    listview_end_rename(window, 0);
    // Selects only the next row. Were the old one still selected, the following rename would see
    // two results and open the dialog.
    listview_focus_item(window, next, 1, 1, 0, 1, 1, 1);
    // Inside a running loop the next rename is only asked for; listview_begin_rename starts it
    // once that loop has left.
    if (window->list_rename_depth > 0)
        window->list_rename_next_pending = 1;
    else
        listview_begin_rename(window);
    return 1;
}

// Tooltips.

void listview_create_tooltip(ui_window *window)
{
    // Made at the first tip that is shown and kept from then on. If creation fails, the next tip
    // tries again.
    if (window->tooltip) return;
    window->tooltip = os_tooltip_create();
    debug_printf("tooltip created %x\n", (unsigned)(uintptr_t)window->tooltip);
    if (!window->tooltip) return;
    // Lines break only where the text breaks them.
    SendMessageW(window->tooltip, TTM_SETMAXTIPWIDTH, 0, 32767);
    listview_update_tooltip_font(window);
}

void listview_update_tooltip_font(ui_window *window)
{
    if (window->tooltip) SendMessageW(window->tooltip, WM_SETFONT, (WPARAM)window->list_font, TRUE);
}

// Tells whether the column is narrower than its text with the padding around it, plus the icon for
// the name. At 96 dpi a name 90 pixels wide with a 16 pixel icon needs 114, so a column of 113
// cuts it and one of 114 does not.
int listview_is_cell_text_cut(ui_window *window, int kind, int32_t index)
{
    int needed = listview_measure_cell_text(window, index, kind) + _ux(2) + _ux(6);
    if (kind == UI_COLUMN_NAME) needed += window->icon_width;
    return listview_column_get_width(window, kind) < needed;
}

void listview_update_tooltip(ui_window *window, int32_t hot_row, int32_t item, int column)
{
    if (!listview_tooltips) return;
    // Mouse moves within the same cell end here, so the tip is not set again and its delay does
    // not restart.
    if (hot_row == window->tooltip_row && item == window->row_under_mouse && column == window->tooltip_column)
        return;
    bool thumbnails = window->view == 1;
    utf8_buf text, cell;
    utf8_buf_init(&text);
    utf8_buf_init(&cell);
    utf8_buf_empty(&text);
    UINT delay = GetDoubleClickTime();
    bool show = false;
    // With detailed tips on, the name column and the thumbnail view take this branch even without
    // an item, so they never fall back to the cut-text tip.
    if (show_detailed_listview_tooltips && (column == UI_COLUMN_NAME || thumbnails)) {
        if (item >= 0) {
            result_source_get_result_name(window, item, &cell);
            if (ui_text_rtl) utf8_buf_cat_utf8(&text, "\xE2\x80\xAA\xE2\x80\x8E");
            utf8_buf_cat_utf8(&text, cell.buf ? cell.buf : "");
            if (ui_text_rtl) utf8_buf_cat_utf8(&text, "\xE2\x80\xAC\xE2\x80\x8F");
            int count = listview_header_get_count(window);
            for (int order = 0; order < count; order++) {
                // Columns follow in the order the header shows them, each as a "title: value"
                // line; the name is skipped because it is the first line already.
                int kind = listview_header_get_column_at_order(window, order);
                if (kind < 0 || kind == UI_COLUMN_NAME) continue;
                utf8_buf_cat_utf8(&text, "\r\n");
                const char *title = ui_column_get_display_name(kind);
                if (ui_text_rtl && !utf8_has_rtl(title))
                    utf8_buf_cat_bidi_ltr(&text, title);
                else
                    utf8_buf_cat_utf8(&text, title);
                utf8_buf_cat_utf8(&text, ": ");
                utf8_buf_empty(&cell);
                listview_get_cell_text(window, &cell, nullptr, item, kind, ui_text_rtl, 1);
                listview_bidi_wrap_cell_text(&cell, kind);
                utf8_buf_cat_utf8(&text, cell.buf ? cell.buf : "");
            }
            window->tooltip_placed = 0;
            // A name that can be read in full needs its tip less, so the wait is twice the
            // double-click time.
            if (!thumbnails && !listview_is_cell_text_cut(window, UI_COLUMN_NAME, item)) delay *= 2;
            show = true;
        }
    } else if (hot_row >= 0 && column >= 0 && listview_column_is_visible(window, column) &&
               listview_is_cell_text_cut(window, column, hot_row)) {
        RECT rect;
        RECT row;
        listview_get_item_rect(window, hot_row, &row);
        // The column mapped to 0 is asked for its label part. Others take their rectangle from the
        // column, which knows neither scrolling nor row: a left edge of 300 scrolled by 120
        // becomes 180, and the top comes from the row.
        if (window->column_map[column] == 0) {
            listview_get_item_rect_part(window, hot_row, &rect, LVIR_LABEL);
        } else {
            listview_column_get_rect(window, column, &rect);
            int h = listview_get_hscroll_pos(window);
            OffsetRect(&rect, -h, 0);
            rect.top = row.top;
        }
        // The tip's text is meant to lie over the cell's own: in a row 20 high with text 14 high
        // it starts 3 pixels below the top.
        POINT point = {window->rtl ? rect.right : rect.left + 6 + (column == UI_COLUMN_NAME ? 2 : 0),
                       rect.top + (window->row_height - window->text_height) / 2};
        ClientToScreen(window->list, &point);
        window->tooltip_x = point.x;
        window->tooltip_y = point.y;
        window->tooltip_placed = 1;
        listview_get_cell_text(window, &text, nullptr, hot_row, column, window->rtl, 1);
        listview_bidi_wrap_cell_text(&text, column);
        show = true;
    }
    if (show) {
        listview_create_tooltip(window);
        if (window->tooltip) {
            SendMessageW(window->tooltip, TTM_SETDELAYTIME, TTDT_INITIAL, (LPARAM)delay);
            os_tooltip_add_dialog_item_unsubclassed(window->tooltip, window->hwnd, UI_ID_RESULT_LIST,
                                                    text.buf ? text.buf : "");
        }
    }
    utf8_buf_kill(&text);
    utf8_buf_kill(&cell);
    // Stored even when no tip was shown, so that the check at the top also skips repeated moves
    // over a cell without one.
    window->tooltip_row = hot_row;
    window->row_under_mouse = item;
    window->tooltip_column = column;
}

// The sound preview.

void listview_play_sound(ui_window *window, int32_t index)
{
    // The first command loads MCI; without it the preview stays off.
    int stopped = os_mci_send_string("stop CORVENLAKE");
    if (!os_mci_is_loaded()) return;
    debug_printf("mciSendString %d\n", stopped);
    // The alias must be free before it is opened again, so the previous sound is closed first.
    // Closing when nothing is open only yields an error code for the log.
    debug_printf("mciSendString %d\n", os_mci_send_string("close CORVENLAKE"));
    utf8_buf path, command;
    utf8_buf_init(&path);
    utf8_buf_init(&command);
    result_source_get_result_full_path_name(window, index, &path);
    // The quotes keep a path with spaces together as one argument. A file MCI cannot open fails
    // here, and the play command then fails too, with no effect but the log lines.
    utf8_buf_printf(&command, "open \"%s\" alias Corvenlake", path.buf ? path.buf : "");
    debug_printf("mciSendString %d\n", os_mci_send_string(command.buf));
    debug_printf("mciSendString %d\n", os_mci_send_string("play CORVENLAKE"));
    utf8_buf_kill(&path);
    utf8_buf_kill(&command);
}

void listview_stop_sound(ui_window *)
{
    // Checked before any command, since sending one would load MCI just to stop nothing.
    if (!os_mci_is_loaded()) return;
    debug_printf("mciSendString %d\n", os_mci_send_string("stop CORVENLAKE"));
    debug_printf("mciSendString %d\n", os_mci_send_string("close CORVENLAKE"));
}
