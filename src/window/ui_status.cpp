// The window title and the status bar. Pane 0 (the main text) and the option panes go through
// one queue that the window writes at its WM_USER+2, so several changes in a row cost one
// redraw; only ui_status_set_text_now writes directly, for messages that must show before a
// long operation.
#include "window/ui_status.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdarg>

#include "services/config.h"
#include "services/filters.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "os/os_control.h"
#include "os/os_draw.h"
#include "os/os_settings.h"
#include "os/os_window.h"
#include "net/update_check.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "services/ui_column.h"
#include "window/ui_focus.h"
#include "window/ui_internal.h"

namespace {

// A search text of this many UTF-16 units or more is cut in the title.
constexpr int32_t TITLE_CUT_AT = 240;
// With the limit of 240 the title keeps 239 units of the search text, one less if the cut would
// split a surrogate pair, and three dots follow.
constexpr int32_t TITLE_KEEP = TITLE_CUT_AT - 1;
// Sizes the arrays in ui_update_status_bar_panes and must be at least the number of kinds
// ui_status_pane_kinds can return, because the add lambda there does no bounds check.
constexpr int MAX_PANES = 10;
// The deferred-queue request that repeats a status update once the source is idle.
constexpr int DEFERRED_STATUS_TEXT = 8;

// The UI strings of the option panes.
constexpr int PANE_CASE = 440, PANE_WHOLE_WORD = 441, PANE_PATH = 442, PANE_REGEX = 443,
              PANE_DIACRITICS = 550;

// In a right-to-left interface, a text without right-to-left characters goes through the
// left-to-right bidi append, so that its own order survives inside the surrounding direction.
void _cat_pane_text(utf8_buf *out, const char *text)
{
    if (ui_text_rtl && !utf8_has_rtl(text)) {
        utf8_buf_cat_bidi_ltr(out, text);
    } else {
        utf8_buf_cat_utf8(out, text);
    }
}

// A column's value for the status bar, in the form the list shows.
void _cell_text(ui_window *window, utf8_buf *out, int32_t index, int kind)
{
    // Takes the text from the list's own cell formatter, so the status bar and the list cannot
    // drift apart in how they show a size or a date.
    listview_get_cell_text(window, out, nullptr, index, kind, ui_text_rtl, 1);
}

// Appends a value for a right-to-left interface: paths wrapped for bidirectional display.
void _cat_value(utf8_buf *out, utf8_buf *value, int is_path)
{
    // In a right-to-left interface this changes the caller's value buffer in place before
    // appending it. The callers fetch a new value before they use the buffer again.
    if (ui_text_rtl) {
        if (is_path) {
            if (force_path_ltr_order) {
                utf8_buf_bidi_override_ltr(value);
            } else {
                utf8_buf_bidi_wrap_path(value);
            }
        } else {
            utf8_buf_cat_utf8(value, "\xE2\x80\xAC\xE2\x80\x8F");
        }
    }
    utf8_buf_cat_counted(out, value->buf, value->len);
}

// Chooses the direction by the title itself, so a translated title and an untranslated one can
// stand in the same status text.
void _cat_title(utf8_buf *out, int kind)
{
    const char *title = ui_column_get_display_name(kind);
    if (ui_text_rtl && !utf8_has_rtl(title)) {
        utf8_buf_cat_bidi_ltr(out, title);
    } else {
        utf8_buf_cat_utf8(out, title);
    }
}

// Every shown column but Name and Path in header order, then the path.
void _default_selected_item(ui_window *window, utf8_buf *out, int32_t index)
{
    // One buffer serves every column in turn. With the header order Name, Size, Path, Type the
    // result holds Size, Type and then Path.
    utf8_buf value;
    utf8_buf_init(&value);
    int first = 1;
    int count = listview_header_get_count(window);
    for (int order = 0; order < count; order++) {
        int kind = listview_header_get_column_at_order(window, order);
        // A negative kind means no column at that position. The path is held back for the end of
        // the text.
        if (kind < 0 || kind == UI_COLUMN_NAME || kind == UI_COLUMN_PATH) continue;
        _cell_text(window, &value, index, kind);
        // An empty value drops its title and separator as well, so no bare title is shown.
        if (!value.len) continue;
        if (!first) utf8_buf_cat_utf8(out, ", ");
        // Cleared only once a column has really been written, so skipped columns at the start
        // leave no leading comma.
        first = 0;
        _cat_title(out, kind);
        utf8_buf_cat_utf8(out, ": ");
        _cat_value(out, &value, 0);
    }
    // The path is added only if its column is shown, and is passed as a path so that it gets the
    // path form of bidi handling.
    if (listview_column_is_visible(window, UI_COLUMN_PATH)) {
        _cell_text(window, &value, index, UI_COLUMN_PATH);
        if (value.len) {
            if (!first) utf8_buf_cat_utf8(out, ", ");
            _cat_title(out, UI_COLUMN_PATH);
            utf8_buf_cat_utf8(out, ": ");
            _cat_value(out, &value, 1);
        }
    }
    utf8_buf_kill(&value);
}

// Writes a count in words. The singular string is used as it stands, while the plural string is a
// format that receives the number as formatted text. A count of 0 takes the plural.
void _format_count(utf8_buf *out, int single, int many, int32_t count)
{
    if (count == 1) {
        utf8_buf_copy_utf8(out, ui_text(single));
        return;
    }
    utf8_buf number;
    utf8_buf_init(&number);
    utf8_buf_format_number(&number, count);
    utf8_buf_printf(out, ui_text(many), number.buf);
    utf8_buf_kill(&number);
}

// A pane has at most one node in the queue, because ui_status_set_pane_text changes the text of a
// node it finds here instead of adding a second.
ui_pane_text *_find_queued(ui_window *window, int pane)
{
    for (ui_pane_text *node = window->pane_head; node; node = node->next) {
        if (node->pane == pane) return node;
    }
    return nullptr;
}

}  // namespace

// Builds the title without touching the window. A null search counts as empty, and a long one is
// shortened before it goes into the title format.
void ui_format_window_title(utf8_buf *out, const char *search)
{
    const char *text = search ? search : "";
    utf8_buf cut;
    utf8_buf_init(&cut);
    // The limit is measured in UTF-16 units, not in UTF-8 bytes: 239 units pass unchanged, 240 are
    // cut.
    if (utf8_wchar_length(text) >= TITLE_CUT_AT) {
        // One UTF-16 unit per UTF-8 byte is always enough room, since no character needs more
        // units than it has bytes; the extra one is for the terminator.
        wchar_t *wide = (wchar_t *)mem_alloc(((uint64_t)strlen(text) + 1) * sizeof(wchar_t));
        utf8_to_wchar(wide, text);
        int32_t keep = TITLE_KEEP;
        // A cut between the two halves of a surrogate pair would leave half a character.
        if (IS_HIGH_SURROGATE(wide[keep - 1])) keep--;
        utf8_buf_copy_wchar_counted(&cut, wide, keep);
        utf8_buf_cat_utf8(&cut, "...");
        mem_free(wide);
        // From here text points into cut, so cut may be freed only after the title has been
        // formatted.
        text = cut.buf;
    }
    // A title format that is null or empty in the settings falls back to the built-in UI string.
    const char *format = window_title_format && *window_title_format ? window_title_format : ui_text(557);
    utf8_buf_format_title(out, text, format);
    utf8_buf_kill(&cut);
}

void ui_update_window_title(ui_window *window)
{
    ui_set_window_title(window, window->search);
}

// Shows a title for the given search without changing the window's own search text.
void ui_set_window_title(ui_window *window, const char *search)
{
    utf8_buf title;
    utf8_buf_init(&title);
    ui_format_window_title(&title, search);
    os_window_set_text(window->hwnd, title.buf);
    utf8_buf_kill(&title);
}

// Expands a format in which $ and a letter stand for a value of the result and $$ for a dollar
// sign. Letters are case-sensitive, and an unknown one vanishes together with its $. For example,
// "$n: $$$x" gives the name, a colon, a space and one dollar sign.
void ui_status_format_selected_item(ui_window *window, utf8_buf *out, const char *format, int32_t index)
{
    struct placeholder {
        char letter;
        int kind;  // a column kind, or one of the two below
    };
    // Negative, so that they cannot be mistaken for the column kinds in the same table; elsewhere
    // in this code a negative kind means no column.
    constexpr int FULL_PATH = -2, RESULT_COUNT = -3;
    static constexpr placeholder placeholders[] = {
        {'n', UI_COLUMN_NAME},
        {'p', UI_COLUMN_PATH},
        {'f', FULL_PATH},
        {'s', UI_COLUMN_SIZE},
        {'e', UI_COLUMN_EXTENSION},
        {'t', UI_COLUMN_TYPE},
        {'m', UI_COLUMN_DATE_MODIFIED},
        {'c', UI_COLUMN_DATE_CREATED},
        {'a', UI_COLUMN_DATE_ACCESSED},
        {'b', UI_COLUMN_ATTRIBUTES},
        {'d', UI_COLUMN_DATE_RECENTLY_CHANGED},
        {'r', UI_COLUMN_RUN_COUNT},
        {'u', UI_COLUMN_DATE_RUN},
        {'l', UI_COLUMN_FILE_LIST_FILENAME},
        {'o', RESULT_COUNT},
    };
    utf8_buf_empty(out);
    utf8_buf value;
    utf8_buf_init(&value);
    for (const char *p = format; *p; p++) {
        // Copying byte by byte is fine for UTF-8, because the byte of $ never occurs inside a
        // longer character.
        if (*p != '$') {
            utf8_buf_cat_char(out, *p);
            continue;
        }
        // A single $ at the end of the format has no letter and is dropped. Stopping here also
        // keeps the loop from stepping past the terminator.
        if (!p[1]) break;
        p++;
        if (*p == '$') {
            utf8_buf_cat_char(out, '$');
            continue;
        }
        for (const placeholder &ph : placeholders) {
            if (ph.letter != *p) continue;
            int is_path = 0;
            if (ph.kind == FULL_PATH) {
                result_source_get_result_full_path_name(window, index, &value);
                is_path = 1;
            } else if (ph.kind == RESULT_COUNT) {
                utf8_buf_format_number(&value, result_source_get_result_count(window));
            } else {
                _cell_text(window, &value, index, ph.kind);
                // The file list's name is a path too and needs the same bidi treatment as the
                // folder and the full path name.
                is_path = ph.kind == UI_COLUMN_PATH || ph.kind == UI_COLUMN_FILE_LIST_FILENAME;
            }
            if (ui_text_rtl) {
                if (is_path) {
                    // Here a path gets the override whatever force_path_ltr_order says, unlike in
                    // _cat_value.
                    utf8_buf_bidi_override_ltr(&value);
                } else {
                    utf8_buf_bidi_wrap_ltr(&value);
                }
            }
            utf8_buf_cat_counted(out, value.buf, value.len);
            break;
        }
    }
    utf8_buf_kill(&value);
}

// Works down a fixed order of precedence, and the first source that has a text wins: menu help,
// temporary message, update check, the result source, the hint for an empty search, and last the
// selection or result count.
int ui_status_build_text(ui_window *window, utf8_buf *out)
{
    utf8_buf_empty(out);
    if (window->status_help_text) {
        utf8_buf_copy_utf8(out, window->status_help_text);
        return 1;
    }
    if (window->temp_status_text) {
        utf8_buf_copy_utf8(out, window->temp_status_text);
        return 1;
    }
    // The update checker writes straight into out and reports whether it did, so its text needs no
    // copy.
    if (window->update_checker && update_check_get_status_text(window->update_checker, out)) {
        return 1;
    }
    if (result_source_get_status_text(window, out)) return 1;
    if (hide_empty_search_results && !(window->search && *window->search)) {
        utf8_buf_copy_utf8(out, ui_text(357));
        return 1;
    }
    // The counts below are read only from an idle source. While it is busy the request is queued
    // to run again later, and the 0 makes ui_update_status_text leave the pane as it is.
    if (result_source_is_busy(window)) {
        ui_deferred_queue_add(window, DEFERRED_STATUS_TEXT, 0, 0);
        return 0;
    }
    int32_t selected = result_source_get_selection_count(window);
    int32_t count = result_source_get_result_count(window);
    // Details are shown for exactly one selected result. With two or more, or with the option off,
    // the text falls through to the counts.
    if (selected == 1 && show_selected_item_in_statusbar) {
        int32_t index = result_source_get_selection_result_index(window, 0);
        if (statusbar_selected_item_format && *statusbar_selected_item_format) {
            ui_status_format_selected_item(window, out, statusbar_selected_item_format, index);
        } else {
            _default_selected_item(window, out, index);
        }
    } else if (selected && show_number_of_results_with_selection) {
        // With one result in the list and something selected, both numbers would be 1, so a fixed
        // string without numbers serves.
        if (count == 1) {
            utf8_buf_copy_utf8(out, ui_text(445));
        } else {
            utf8_buf a, b;
            utf8_buf_init(&a);
            utf8_buf_init(&b);
            utf8_buf_format_number(&a, selected);
            utf8_buf_format_number(&b, count);
            utf8_buf_printf(out, ui_text(444), a.buf, b.buf);
            utf8_buf_kill(&a);
            utf8_buf_kill(&b);
        }
    } else if (selected) {
        _format_count(out, 130, 131, selected);
    } else {
        _format_count(out, 132, 133, count);
    }
    // The letters typed to jump in the list are added only to the selection and count texts, since
    // the branches above have already returned. They are appended by length, not up to a
    // terminator.
    if (window->type_ahead_length) {
        utf8_buf_cat_printf(out, " (%s: ", ui_text(134));
        utf8_buf_cat_counted(out, window->type_ahead, window->type_ahead_length);
        utf8_buf_cat_char(out, ')');
    }
    return 1;
}

void ui_update_status_text(ui_window *window)
{
    if (!window->status_bar) return;
    utf8_buf text;
    utf8_buf_init(&text);
    // A result of 0 means the text must wait, so the pane keeps what it shows until the deferred
    // request runs.
    if (ui_status_build_text(window, &text)) ui_status_set_pane_text(window, 0, text.buf);
    utf8_buf_kill(&text);
}

// The position of a kind in the array is its pane number on the bar. The order of the tests is
// therefore the order of the panes from left to right, and each kind is added at most once.
int ui_status_pane_kinds(ui_window *window, int *kinds)
{
    int count = 0;
    kinds[count++] = UI_PANE_TEXT;
    if (show_size_in_statusbar) kinds[count++] = UI_PANE_SIZE;
    if (window->match_case) kinds[count++] = UI_PANE_MATCH_CASE;
    if (window->match_whole_word) kinds[count++] = UI_PANE_WHOLE_WORD;
    if (window->match_path) kinds[count++] = UI_PANE_MATCH_PATH;
    // Regex mode suppresses the diacritics pane even if the option is still set on the window.
    if (window->match_diacritics && !window->match_regex) kinds[count++] = UI_PANE_DIACRITICS;
    if (window->match_regex) kinds[count++] = UI_PANE_REGEX;
    if (window->source_kind == UI_SOURCE_FILE_LIST) kinds[count++] = UI_PANE_FILE_LIST;
    if (window->source_kind == UI_SOURCE_CTP) kinds[count++] = UI_PANE_CTP;
    // A stored filter name that is no longer in the list gives no pane, and neither does the
    // filter that lets everything through.
    search_filter *f = window->filter_name ? filter_list_find(filter_head, window->filter_name) : nullptr;
    if (f && !filter_is_all_files(f)) kinds[count++] = UI_PANE_FILTER;
    return count;
}

// Rebuilds the option panes in three steps: collect the texts, work out the widths from them, then
// set the parts and queue the texts.
void ui_update_status_bar_panes(ui_window *window)
{
    if (!window->status_bar) return;
    utf8_buf texts[MAX_PANES];
    // Starts at 1 because pane 0 belongs to the main text and texts[0] stays empty.
    int count = 1;
    for (utf8_buf &b : texts) {
        utf8_buf_init(&b);
        utf8_buf_empty(&b);
    }
    // Each case of the switch below must call this exactly once, or texts[i] no longer belongs to
    // kinds[i].
    auto add = [&](const char *text) { _cat_pane_text(&texts[count++], text); };
    int kinds[UI_PANE_MAX];
    int kind_count = ui_status_pane_kinds(window, kinds);
    for (int i = 1; i < kind_count; i++) {
        switch (kinds[i]) {
        case UI_PANE_SIZE: {
            utf8_buf size;
            utf8_buf_init(&size);
            utf8_buf_format_size(&size, statusbar_size_format, window->total_size);
            add(size.buf);
            utf8_buf_kill(&size);
            break;
        }
        case UI_PANE_MATCH_CASE: add(ui_text(PANE_CASE)); break;
        case UI_PANE_WHOLE_WORD: add(ui_text(PANE_WHOLE_WORD)); break;
        case UI_PANE_MATCH_PATH: add(ui_text(PANE_PATH)); break;
        case UI_PANE_DIACRITICS: add(ui_text(PANE_DIACRITICS)); break;
        case UI_PANE_REGEX: add(ui_text(PANE_REGEX)); break;
        case UI_PANE_FILE_LIST: {
            utf8_buf name;
            utf8_buf_init(&name);
            utf8_buf_copy_utf8(&name, result_source_get_file_list_path(window));
            // The pane shows only the file name of the list, not its folder.
            utf8_buf_path_keep_name(&name);
            add(name.buf);
            utf8_buf_kill(&name);
            break;
        }
        case UI_PANE_CTP: add(result_source_get_ctp_host(window)); break;
        // The one kind left is the filter. It is in the array only if the same lookup found it a
        // moment ago, so the result is used without a test.
        default: {
            utf8_buf name;
            utf8_buf_init(&name);
            utf8_buf_copy_utf8(&name,
                               filter_get_display_name(filter_list_find(filter_head, window->filter_name)));
            if (!menu_escape_amp) utf8_buf_remove_ampersands(&name);
            add(name.buf);
            utf8_buf_kill(&name);
            break;
        }
        }
    }
    int edges[MAX_PANES];
    int widths[MAX_PANES];
    int cx_edge = GetSystemMetrics(SM_CXEDGE);
    int others = 0;
    for (int i = 1; i < count; i++) {
        // Five edge widths are added to the text for the pane's borders and padding.
        widths[i] = os_window_text_width(window->status_bar, texts[i].buf) + 5 * cx_edge;
        others += widths[i];
    }
    RECT client;
    GetClientRect(window->status_bar, &client);
    // Pane 0 takes what the option panes leave. With a client width of 800, an edge of 2, other
    // panes of 150 together and a scroll bar of 17, it gets 800 - 4 - 150 - 17 = 629.
    widths[0] = client.right - 2 * cx_edge - others - GetSystemMetrics(SM_CXVSCROLL);
    int right = 0;
    for (int i = 0; i < count; i++) {
        // The status bar wants right edges, not widths, so the widths are summed: 629, 80 and 70
        // become 629, 709 and 779.
        right += widths[i];
        edges[i] = right;
    }
    // An edge of -1 stretches the last pane to the end of the bar. With no option panes that is
    // pane 0 itself.
    edges[count - 1] = -1;
    SendMessageW(window->status_bar, SB_SETPARTS, (WPARAM)count, (LPARAM)edges);
    // The parts must exist before their texts arrive. Pane 0 is left out here, because
    // ui_update_status_text looks after it.
    for (int i = 1; i < count; i++) ui_status_set_pane_text(window, i, texts[i].buf);
    for (utf8_buf &b : texts) utf8_buf_kill(&b);
}

void ui_status_set_pane_text(ui_window *window, int pane, const char *text)
{
    if (!window->status_bar) return;
    // The queue is searched before the bar is asked, because a queued text is newer than what the
    // bar still shows. Changing the node in place lets the last text win.
    ui_pane_text *queued = _find_queued(window, pane);
    if (queued) {
        queued->text = utf8_realloc_copy(queued->text, text);
        return;
    }
    // With nothing queued, a text the pane already shows is dropped here and costs neither a
    // message nor a redraw.
    if (!os_status_text_differs(window->status_bar, pane, text)) return;
    ui_pane_text *node = (ui_pane_text *)mem_alloc(sizeof(ui_pane_text));
    node->next = nullptr;
    node->text = utf8_realloc_copy(nullptr, text);
    node->pane = pane;
    if (window->pane_tail) {
        window->pane_tail->next = node;
    } else {
        window->pane_head = node;
    }
    window->pane_tail = node;
    // One posted message covers the whole queue. The flag stays set until
    // ui_status_free_pane_texts clears it.
    if (!window->pane_texts_posted) {
        window->pane_texts_posted = 1;
        PostMessageW(window->hwnd, UI_WM_PANE_TEXTS, 0, 0);
    }
}

void ui_status_flush_pane_texts(ui_window *window)
{
    for (ui_pane_text *node = window->pane_head; node; node = node->next) {
        // The texts may have been queued while there was a bar that has gone since; they are then
        // freed unwritten.
        if (window->status_bar) os_status_set_text(window->status_bar, node->pane, node->text);
    }
    ui_status_free_pane_texts(window);
}

void ui_status_free_pane_texts(ui_window *window)
{
    ui_pane_text *node = window->pane_head;
    while (node) {
        // The link is read before its node is freed.
        ui_pane_text *next = node->next;
        mem_free(node->text);
        mem_free(node);
        node = next;
    }
    window->pane_head = window->pane_tail = nullptr;
    // Clearing the flag lets the next queued text post a message again. A message still under way
    // then finds an empty queue and does nothing.
    window->pane_texts_posted = 0;
}

void ui_status_printf(ui_window *window, const char *format, ...)
{
    if (!window->status_bar) return;
    va_list args;
    va_start(args, format);
    // The new message is formatted before the old one is freed, so an argument may point into the
    // old message.
    char *text = utf8_alloc_vprintf(format, args);
    va_end(args);
    mem_free(window->temp_status_text);
    window->temp_status_text = text;
    // Going through the normal text builder keeps its precedence: while menu help is shown, the
    // message waits behind it.
    ui_update_status_text(window);
    // Setting the timer again under the same id restarts it, so a second message gets its full
    // time.
    SetTimer(window->hwnd, UI_TIMER_STATUS, UI_TIMER_STATUS_MS, nullptr);
}

void ui_status_set_text_now(ui_window *window, const char *format, ...)
{
    // A highlighted menu item's help text holds pane 0 until the menu closes, as it does for
    // texts built from the window's state: a search slower than the "Querying..." timer would
    // otherwise replace it while the user reads the menu.
    if (!window->status_bar || window->status_help_text) return;
    va_list args;
    va_start(args, format);
    utf8_buf text;
    utf8_buf_init(&text);
    utf8_buf_vprintf(&text, format, args);
    va_end(args);
    // A queued text for pane 0 would overwrite this one later.
    ui_pane_text *queued = _find_queued(window, 0);
    if (queued) queued->text = utf8_realloc_copy(queued->text, text.buf);
    os_status_set_text(window->status_bar, 0, text.buf);
    // Paints at once, since the caller may not return to the message loop for a while.
    UpdateWindow(window->status_bar);
    utf8_buf_kill(&text);
}

// Stores the size only; the pane shows it after the next ui_update_status_bar_panes.
void ui_status_fetch_total_size(ui_window *window)
{
    uint64_t size = 0;
    int valid = result_source_get_selection_count(window)
                    ? result_source_get_total_selection_size(window, &size)
                    : result_source_get_total_result_size(window, &size);
    // The largest value marks an unknown size and keeps it apart from a true total of 0.
    window->total_size = valid ? size : UINT64_MAX;
}
