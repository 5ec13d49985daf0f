// Creating a search window: its record, the state it inherits from another window or from the
// settings, the command line's changes to that state, placement, the children and the menu bar.
#include <windows.h>

#include <commctrl.h>

#include "services/bookmarks.h"
#include "services/cmdline.h"
#include "services/config.h"
#include "services/filters.h"
#include "services/main_startup.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/format.h"
#include "base/utf8_buf.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_monitor.h"
#include "os/os_settings.h"
#include "os/os_window.h"
#include "window/drop_target.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/preview.h"
#include "window/result_source.h"
#include "window/thumbnail.h"
#include "window/ui.h"
#include "services/ui_column.h"
#include "window/ui_font.h"
#include "window/ui_internal.h"
#include "window/ui_nav.h"
#include "window/ui_status.h"
#include "window/ui_toolbar.h"

namespace {

// Offset of a new window from the one it follows.
constexpr int CASCADE_OFFSET = 22;
// The built-in widths of Name, Path, Size and Date Modified at 96 DPI: a first window shows them.
constexpr int FIRST_WINDOW_COLUMNS_96 = 256 + 256 + 96 + 153;
// ui_first_window_rect and ui_create must both use this style, because AdjustWindowRectEx adds the
// frame for exactly the style it is given. WS_VISIBLE is left out, so the window is created hidden
// and appears only when ui_create calls ShowWindow.
constexpr DWORD WINDOW_STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// text is the number that ui_text turns into the caption, and id is the menu item id that
// _create_menu attaches to the popup.
struct menu_popup {
    int text;
    int id;
};
// The menu bar's popups; their items are filled each time one opens.
constexpr menu_popup MENU_POPUPS[] = {
    {121, UI_ID_MENU_FILE},      {122, UI_ID_MENU_EDIT},  {469, UI_ID_MENU_VIEW}, {123, UI_ID_MENU_SEARCH},
    {651, UI_ID_MENU_BOOKMARKS}, {124, UI_ID_MENU_TOOLS}, {125, UI_ID_MENU_HELP},
};

// The first visible window after the new one in the open-window list.
ui_window *_first_visible_other(ui_window *window)
{
    // The search starts after the given window, so the caller must already have put that window in
    // the list; ui_create pushes it to the front first. A record whose hwnd is still null is
    // passed over, since IsWindowVisible answers FALSE for it.
    for (ui_window *w = window->next; w; w = w->next) {
        if (IsWindowVisible(w->hwnd)) return w;
    }
    return nullptr;
}

// View 1 is thumbnails and 0 is details. The size is filled in for the details view as well, so a
// later switch to thumbnails finds a usable value.
void _set_view_from_settings(ui_window *window, int thumbnails)
{
    window->view = thumbnails ? 1 : 0;
    window->thumbnail_size = ui_clamp_thumbnail_size(thumbnail_size);
}

// An index setting of 1 means a file list and 2 a CTP server; other values fall back to the
// database. The strings are copies owned by state until ui_start_state_free. Those not needed keep
// the null that ui_create gave them by zeroing state.
void _set_source_from_setting(ui_start_state *state)
{
    state->source_kind = index == 1 ? UI_SOURCE_FILE_LIST : index == 2 ? UI_SOURCE_CTP : UI_SOURCE_DATABASE;
    if (state->source_kind == UI_SOURCE_FILE_LIST)
        state->file_list = utf8_realloc_copy(nullptr, index_file_list);
    if (state->source_kind == UI_SOURCE_CTP) {
        state->ctp_server = utf8_realloc_copy(nullptr, index_ctp_server);
        state->link_type = index_link_type;
    }
}

// These wishes are held back until the child windows can be built: ui_create acts on status in
// step 9, on filters in steps 16-17 and on preview in step 18.
struct start_bars {
    int filters, preview, status;
};

// Step 2 of creation: the state a new window takes from its source window or the settings.
void _inherit(ui_window *window, ui_window *source, ui_start_state *state, start_bars *bars)
{
    // With a source window, each home_* setting chooses between the configured value and the
    // source's. With home_search off and "abc" in the source, the new window starts with "abc";
    // with it on, it starts with the search setting. Strings are copied, so the two windows do not
    // share a buffer.
    if (source) {
        window->match_case = home_match_case ? match_case : source->match_case;
        window->match_whole_word = home_match_whole_word ? match_whole_word : source->match_whole_word;
        window->match_path = home_match_path ? match_path : source->match_path;
        window->match_diacritics = home_match_diacritics ? match_diacritics : source->match_diacritics;
        window->match_regex = home_regex ? match_regex : source->match_regex;
        window->search = utf8_realloc_copy(nullptr, home_search ? search : source->search);
        window->filter_name = utf8_realloc_copy(nullptr, home_filter ? filter : source->filter_name);
        if (home_sort) {
            ui_set_sort_from_setting(window);
        } else {
            window->sort_column = source->sort_column;
            window->sort_ascending = source->sort_ascending;
        }
        if (home_view) {
            _set_view_from_settings(window, view != 0);
        } else {
            window->view = source->view;
            window->thumbnail_size = source->thumbnail_size;
        }
        if (home_index) {
            _set_source_from_setting(state);
        } else {
            ui_source_describe(source, &state->source_kind, &state->file_list, &state->ctp_server,
                               &state->link_type);
        }
        // The bars have no home_* setting, so the source's own child windows decide: a control
        // that exists there is also wanted here.
        bars->filters = source->filter_combo != nullptr;
        bars->preview = source->preview != nullptr;
        bars->status = source->status_bar != nullptr;
        window->filters_wide = source->filters_wide;
        window->filters_right_align = source->filters_right_align;
        window->preview_x = source->preview_x;
        window->rtl = source->rtl;
        state->maximized = ui_is_maximized(source);
        window->ontop = source->ontop;
        window->zoom = source->zoom;
    } else {
        window->match_case = match_case ? 1 : 0;
        window->match_whole_word = match_whole_word ? 1 : 0;
        window->match_path = match_path ? 1 : 0;
        window->match_diacritics = match_diacritics ? 1 : 0;
        window->match_regex = match_regex ? 1 : 0;
        window->search = utf8_realloc_copy(nullptr, search);
        window->filter_name = utf8_realloc_copy(nullptr, filter);
        ui_set_sort_from_setting(window);
        _set_view_from_settings(window, view == 1);
        _set_source_from_setting(state);
        bars->filters = filters_visible != 0;
        bars->preview = preview_visible != 0;
        bars->status = status_bar_visible != 0;
        window->filters_wide = filters_wide;
        window->filters_right_align = filters_right_align;
        window->preview_x = preview_x;
        // The exclusive or makes invert_layout flip whatever the text direction gives:
        // right-to-left text alone yields 1, and right-to-left text with inversion yields 0.
        window->rtl = (ui_text_rtl ? 1 : 0) ^ (invert_layout ? 1 : 0);
        // Without a source, the first visible window still decides whether the new one opens
        // maximized. The maximized setting counts only when there is no such window.
        ui_window *previous = _first_visible_other(window);
        state->maximized = previous ? ui_is_maximized(previous) : maximized != 0;
        window->ontop = ontop;
        window->zoom = text_size;
    }
    // Unlike maximized, these two come from the settings even when there is a source window. The
    // show argument and the command line can still change them in ui_create.
    state->minimized = minimized != 0;
    state->fullscreen = fullscreen != 0;
}

// Step 6: where the window goes.
void _place(ui_window *window, ui_window *source, DWORD ex_style, RECT *out, int *use_default)
{
    // Placement depends on the on-top state, so _inherit and the command line must have settled
    // window->ontop before this runs.
    int whole = window->ontop != 0;
    *use_default = 0;
    ui_window *previous = source ? source : _first_visible_other(window);
    if (previous) {
        RECT r = previous->window_rect;
        OffsetRect(&r, CASCADE_OFFSET, CASCADE_OFFSET);
        // If the cascaded rectangle leaves the screen, each axis jumps back on its own. On a
        // single 1920-wide screen, a window spanning 1000 to 1900 cascades to 1022 to 1922; 1922
        // passes the right edge, so it moves to 0 to 900 and keeps its top. The jump is used only
        // if the result is fully visible. A window too large for the area therefore keeps the
        // plain cascade position.
        if (!os_rect_is_fully_visible(&r, whole)) {
            RECT area;
            os_monitor_get_rect(&r, &area, whole);
            RECT jumped = r;
            if (jumped.right > area.right) OffsetRect(&jumped, area.left - jumped.left, 0);
            if (jumped.bottom > area.bottom) OffsetRect(&jumped, 0, area.top - jumped.top);
            if (os_rect_is_fully_visible(&jumped, whole)) r = jumped;
        }
        *out = r;
        return;
    }
    // A saved width or height below 1 means there is no usable saved placement, and the
    // first-window size is used instead.
    if (window_wide >= 1 && window_high >= 1) {
        os_rect_place_saved(window_x, window_y, window_wide, window_high, whole, out);
        return;
    }
    // Only the size of this rectangle matters, as its corner is 0,0. The use_default flag makes
    // ui_create pass CW_USEDEFAULT for the position.
    ui_first_window_rect(ex_style, out);
    *use_default = 1;
}

void _create_menu(ui_window *window)
{
    window->menu = CreateMenu();
    for (const menu_popup &popup : MENU_POPUPS) {
        HMENU sub = CreatePopupMenu();
        utf8_buf text;
        utf8_buf_init(&text);
        utf8_buf_copy_utf8(&text, ui_text(popup.text));
        // One wchar_t per UTF-8 byte is always enough: a one- to three-byte character becomes one
        // UTF-16 unit and a four-byte character becomes two. The extra element holds the
        // terminator.
        wchar_t *wide = (wchar_t *)mem_alloc(((uint64_t)text.len + 1) * sizeof(wchar_t));
        utf8_to_wchar(wide, text.buf);
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        // MIIM_ID gives the popup an id as well as a submenu, so it can be looked up by
        // UI_ID_MENU_* and not just by position.
        info.fMask = MIIM_STRING | MIIM_ID | MIIM_SUBMENU;
        info.wID = (UINT)popup.id;
        info.hSubMenu = sub;
        info.dwTypeData = wide;
        // Passing the current item count as the position appends the popup, which keeps the bar in
        // MENU_POPUPS order. The menu keeps its own copy of the caption, so the buffer can be
        // freed straight away.
        InsertMenuItemW(window->menu, GetMenuItemCount(window->menu), TRUE, &info);
        mem_free(wide);
        utf8_buf_kill(&text);
    }
    SetMenu(window->hwnd, window->menu);
}

}  // namespace

// The minimum is applied after the maximum, so it wins if the two settings contradict each other:
// with a maximum of 50 and a minimum of 100, a size of 70 becomes 50 and then 100. The last step
// keeps the result at 1 or more even when the settings are zero or negative.
int ui_clamp_thumbnail_size(int size)
{
    if (size > max_thumbnail_size) size = max_thumbnail_size;
    if (size < min_thumbnail_size) size = min_thumbnail_size;
    return size < 1 ? 1 : size;
}

// Column and direction are set together. The sort_ascending setting is used only when the column
// name is recognised, because the fallback column has its own fixed direction.
void ui_set_sort_from_setting(ui_window *window)
{
    int kind = ui_column_from_ini_name(sort);
    if (kind < 0) {
        // A name that is none of the columns sorts by use, most used first.
        window->sort_column = UI_COLUMN_RUN_COUNT;
        window->sort_ascending = 0;
    } else {
        window->sort_column = kind;
        window->sort_ascending = sort_ascending ? 1 : 0;
    }
}

void ui_first_window_rect(DWORD ex_style, RECT *out)
{
    int ratio_x = auto_size_aspect_ratio_x, ratio_y = auto_size_aspect_ratio_y;
    // A zero in either part would divide by zero or give no height, so the pair is replaced as a
    // whole by 9:7.
    if (!ratio_x || !ratio_y) ratio_x = 9, ratio_y = 7;
    // At 96 DPI with a 17-pixel scroll bar the width is 761 + 17 = 778 and the height is 778 * 7 /
    // 9 = 605. These are client sizes; AdjustWindowRectEx then adds the frame and one menu row.
    // That moves the top left corner to negative coordinates, so the rectangle is shifted back to
    // 0,0.
    int width = FIRST_WINDOW_COLUMNS_96 * os_dpi_x / 96 + GetSystemMetrics(SM_CXVSCROLL);
    int height = width * ratio_y / ratio_x;
    RECT r = {0, 0, width, height};
    AdjustWindowRectEx(&r, WINDOW_STYLE, TRUE, ex_style);
    OffsetRect(&r, -r.left, -r.top);
    *out = r;
}

// A fullscreen window answers from saved_maximized rather than from its present state, so a window
// opened from it inherits the state kept for leaving fullscreen. A record without a window handle
// counts as not maximized.
int ui_is_maximized(ui_window *window)
{
    if (window->fullscreen) return window->saved_maximized;
    return window->hwnd && IsZoomed(window->hwnd);
}

// The pointers are cleared after freeing, so the state can be filled again. Both are freed
// whatever source_kind says, because the command line can change the kind and leave the inherited
// string of the other kind behind.
void ui_start_state_free(ui_start_state *state)
{
    mem_free(state->file_list);
    mem_free(state->ctp_server);
    state->file_list = nullptr;
    state->ctp_server = nullptr;
}

// Gives the direction for a column chosen without one. Size and the modified, created and accessed
// dates follow their descending-first settings; recently changed, run count and run date start
// descending, and the remaining columns ascending.
int ui_default_sort_ascending(int kind)
{
    switch (kind) {
    case UI_COLUMN_SIZE: return !config_tristate_is_on(size_descending_first);
    case UI_COLUMN_DATE_MODIFIED:
    case UI_COLUMN_DATE_CREATED:
    case UI_COLUMN_DATE_ACCESSED: return !config_tristate_is_on(date_descending_first);
    case UI_COLUMN_DATE_RECENTLY_CHANGED:
    case UI_COLUMN_RUN_COUNT:
    case UI_COLUMN_DATE_RUN: return 0;
    default: return 1;
    }
}

// Runs after _inherit and changes only what the options mention, so everything else keeps its
// inherited value. For each flag the set bit is handled before the clear bit, so clear wins if
// both are present.
void ui_apply_command_line_start_state(ui_window *window, ui_start_state *state,
                                       const cmdline_options *options)
{
    struct flag_field {
        uint32_t bit;
        uint8_t ui_window::*field;
    };
    // Each entry pairs an option bit with the window member it controls, which lets one loop
    // handle all the match flags. A new match option needs only a row here, provided its member is
    // a uint8_t.
    static constexpr flag_field match_flags[] = {
        {CMDLINE_REGEX, &ui_window::match_regex},           {CMDLINE_CASE, &ui_window::match_case},
        {CMDLINE_WHOLE_WORD, &ui_window::match_whole_word}, {CMDLINE_MATCH_PATH, &ui_window::match_path},
        {CMDLINE_DIACRITICS, &ui_window::match_diacritics},
    };
    if (options->set_flags & CMDLINE_MAXIMIZED) state->maximized = 1;
    if (options->clear_flags & CMDLINE_MAXIMIZED) state->maximized = 0;
    if (options->set_flags & CMDLINE_MINIMIZED) state->minimized = 1;
    if (options->clear_flags & CMDLINE_MINIMIZED) state->minimized = 0;
    if (options->set_flags & CMDLINE_FULLSCREEN) state->fullscreen = 1;
    if (options->clear_flags & CMDLINE_FULLSCREEN) state->fullscreen = 0;
    for (const flag_field &f : match_flags) {
        if (options->set_flags & f.bit) window->*f.field = 1;
        if (options->clear_flags & f.bit) window->*f.field = 0;
    }
    if (options->set_flags & CMDLINE_ONTOP) window->ontop = 1;
    if (options->clear_flags & CMDLINE_ONTOP) window->ontop = 0;
    if (options->search_term_head) {
        utf8_buf text;
        utf8_buf_init(&text);
        utf8_buf_empty(&text);
        // The text is built with match_regex as an input, so this must stay below the loop that
        // applies the match flags. Otherwise the inherited regex mode would be used instead of the
        // one on the command line.
        cmdline_get_search_text(&text, window->match_regex, options);
        window->search = utf8_realloc_copy(window->search, text.buf);
        utf8_buf_kill(&text);
    }
    // The filter combo resolves the name when it is filled.
    if (options->filter) window->filter_name = utf8_realloc_copy(window->filter_name, options->filter);
    // A valid column without a direction takes that column's default, and a direction without a
    // valid column keeps the inherited column and changes only the order. For example, the size
    // column with direction 0 sorts descending when size_descending_first is on. Either way
    // check_sort is cleared, which tells ui_attach_source that the sort was asked for explicitly.
    if (options->sort_column >= 0 && options->sort_column < UI_COLUMN_KIND_COUNT) {
        window->sort_column = options->sort_column;
        window->sort_ascending = options->sort_direction ? options->sort_direction > 0
                                                         : ui_default_sort_ascending(options->sort_column);
        state->check_sort = 0;
    } else if (options->sort_direction) {
        window->sort_ascending = options->sort_direction > 0;
        state->check_sort = 0;
    }
    if (options->thumbnail_size > 0)
        window->thumbnail_size = ui_clamp_thumbnail_size(options->thumbnail_size);
    // The thumbnails flag is tested last, so it wins when both view flags are present.
    if (options->global_flags & CMDLINE_DETAILS) window->view = 0;
    if (options->global_flags & CMDLINE_THUMBNAILS) window->view = 1;
    // Only one source can apply: a file list comes before a server, and a server before the local
    // database. If none is given, the inherited source stays.
    if (options->file_list) {
        state->source_kind = UI_SOURCE_FILE_LIST;
        state->file_list = utf8_realloc_copy(state->file_list, options->file_list);
    } else if (options->connect) {
        state->source_kind = UI_SOURCE_CTP;
        state->ctp_server = utf8_realloc_copy(state->ctp_server, options->connect);
        state->link_type = options->link_type;
    } else if (options->global_flags & CMDLINE_LOCAL) {
        state->source_kind = UI_SOURCE_DATABASE;
    }
}

ui_window *ui_create(ui_window *source, const cmdline_options *options, unsigned show)
{
    // 1. The record, at the head of the open-window list, with its initial values.
    ui_window *window = (ui_window *)mem_alloc(sizeof(ui_window));
    // ui_window_init relies on this clearing, since it sets only some of the fields. Pushing the
    // record to the list comes before _inherit and _place because both look for other windows
    // through window->next.
    mem_set(window, 0, sizeof(ui_window));
    ui_window_init(window);
    ui_window_list_push_front(window);

    // 2-4. The starting state.
    ui_start_state state = {};
    state.check_sort = 1;
    start_bars bars = {};
    _inherit(window, source, &state, &bars);
    // The show argument overrides the inherited state and the command line overrides both:
    // SW_SHOWMAXIMIZED together with a cleared CMDLINE_MAXIMIZED gives a window that is not
    // maximized.
    if (show == SW_SHOWMINIMIZED || show == SW_SHOWMINNOACTIVE) state.minimized = 1;
    if (show == SW_SHOWMAXIMIZED) state.maximized = 1;
    if (options) ui_apply_command_line_start_state(window, &state, options);

    // 5. Styles and the hidden owner.
    DWORD ex_style = 0;
    HWND owner = nullptr;
    // WS_EX_APPWINDOW forces a taskbar button. Without it, the window is given an invisible tool
    // window as owner, because an owned window gets no button of its own. The owner is stored in
    // the record so that it can be found again later.
    if (show_in_taskbar) {
        ex_style |= WS_EX_APPWINDOW;
    } else {
        os_register_class(CS_DBLCLKS, "Corvenlake_NOTASKBAR", DefWindowProcW, main_get_large_icon(),
                          main_get_small_icon(), LoadCursor(nullptr, IDC_ARROW));
        owner = os_create_window(WS_EX_TOOLWINDOW, "Corvenlake_NOTASKBAR", "", WS_POPUP, 0, 0, 110, 110,
                                 nullptr, nullptr, os_instance, nullptr);
        window->owner = owner;
    }
    if (ui_text_rtl) ex_style |= WS_EX_LAYOUTRTL;
    // An alpha of 255 is fully opaque and needs no layering. The function pointer is tested too,
    // since it may be null.
    if (alpha <= 254 && os_SetLayeredWindowAttributes) ex_style |= WS_EX_LAYERED;

    // 6. Placement.
    RECT rect;
    int use_default;
    _place(window, source, ex_style, &rect, &use_default);
    window->window_rect = rect;

    // 7. The window, hidden.
    utf8_buf class_name;
    utf8_buf_init(&class_name);
    ui_window_class_name(&class_name);
    os_register_class(CS_DBLCLKS, class_name.buf, ui_window_proc, main_get_large_icon(),
                      main_get_small_icon(), LoadCursor(nullptr, IDC_ARROW));
    // With CW_USEDEFAULT as x the system chooses both coordinates, but the width and height still
    // come from the computed rectangle.
    HWND hwnd =
        os_create_window(ex_style, class_name.buf, "", WINDOW_STYLE, use_default ? CW_USEDEFAULT : rect.left,
                         use_default ? CW_USEDEFAULT : rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, owner, nullptr, os_instance, nullptr);
    utf8_buf_kill(&class_name);
    window->hwnd = hwnd;
    // The record is attached only after creation returns, so messages sent during creation reach
    // ui_window_proc without it.
    os_window_set_user_data(hwnd, window);
    if (use_default) {
        // The system picks the place; the size, scaled to the DPI, may not fit the screen there.
        os_window_fit_to_monitor(hwnd, window->ontop != 0);
        GetWindowRect(hwnd, &window->window_rect);
    }

    // 8. Toolbar, search edit, result list and header.
    os_register_class(CS_DBLCLKS, "Corvenlake_TOOLBAR", ui_toolbar_proc, nullptr, nullptr,
                      LoadCursor(nullptr, IDC_ARROW));
    window->toolbar = os_create_window(window->rtl ? WS_EX_LAYOUTRTL : 0, "Corvenlake_TOOLBAR", "",
                                       WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0,
                                       hwnd, (HMENU)(INT_PTR)UI_ID_TOOLBAR, os_instance, nullptr);
    os_window_set_user_data(window->toolbar, window);
    ui_create_search_edit(window);
    // With visual styles active the list goes without the sunken client edge.
    DWORD list_ex = (os_IsAppThemed() && os_IsThemeActive()) ? 0 : WS_EX_CLIENTEDGE;
    if (window->rtl) list_ex |= WS_EX_LAYOUTRTL;
    window->list = os_create_window(list_ex, "SysListView32", "",
                                    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP, 0,
                                    0, 0, 0, hwnd, (HMENU)(INT_PTR)UI_ID_RESULT_LIST, os_instance, nullptr);
    os_window_set_user_data(window->list, window);
    // The previous procedure is kept so that messages can still be passed on to the list view's
    // own code. The record is attached before the swap, so it is already in place for the first
    // message listview_proc receives.
    window->old_list_proc = os_window_set_proc(window->list, listview_proc);
    listview_header_create(window);

    // 9. Status bar.
    if (bars.status) ui_show_status_bar(window, 1);

    // 10. Menu bar.
    _create_menu(window);

    // 11. Drop target.
    drop_target_register(window);

    // 12. Fonts.
    ui_update_fonts(window);
    ui_update_control_fonts(window);

    // 13. Columns, in the source window's or the configured layout, and the sort arrow.
    listview_header_fill(window, source);
    listview_set_sort(window, window->sort_column, window->sort_ascending, 0);

    // 14-15. Title and search text.
    ui_update_window_title(window);
    ui_set_edit_text(window, window->search, select_search_on_set_mode);

    // 16-17. Panes and the filters bar.
    ui_update_status_bar_panes(window);
    if (bars.filters) ui_show_filters_bar(window, 1);

    // 18. Preview pane.
    if (bars.preview) preview_pane_show(window, 1);

    // 19. Window state and on-top mode.
    ui_apply_window_state(window, state.fullscreen, state.maximized, state.minimized);
    ui_apply_ontop(window);

    // 20. Layout, opacity, shown.
    ui_layout(window);
    // A layered window stays invisible until its attributes are set, so this comes before
    // ShowWindow.
    if (ex_style & WS_EX_LAYERED) os_SetLayeredWindowAttributes(hwnd, 0, (BYTE)alpha, LWA_ALPHA);
    ShowWindow(hwnd, SW_SHOW);
    // RDW_UPDATENOW paints the frame and its children at once, before the source is attached
    // below, so the user sees a complete window even if attaching takes time.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    SetForegroundWindow(hwnd);

    // 21. Focus.
    debug_printf("enter setfocus\n");
    int gave_text = options && options->search_term_head;
    ui_select_edit_text(window, gave_text ? select_search_on_set_mode : select_search_on_focus_mode);
    SetFocus(window->search_edit);
    debug_printf("leave setfocus\n");

    // 22-23. Source, unless a bookmark sets it.
    bookmark *mark =
        options && options->bookmark ? bookmark_list_find(bookmark_head, options->bookmark) : nullptr;
    // A bookmark name that matches nothing leaves mark null, so the normal source is attached. A
    // bookmark without an index also needs the attach first, and is then applied on top of it.
    if (!(mark && (mark->flags & BOOKMARK_HAS_INDEX))) {
        ui_attach_source(window, state.source_kind, state.file_list, state.ctp_server, state.link_type,
                         state.check_sort);
    }
    if (mark) ui_apply_bookmark(window, mark);
    ui_start_state_free(&state);

    // 24. A file name to select.
    if (options && options->select) ui_select_file_name(window, options->select);
    return window;
}

// A kind whose string is missing falls through to the database, so the window ends up with a
// source in every case. The result is whatever the result_source_set_* call reports.
int ui_attach_source(ui_window *window, int kind, const char *file_list, const char *ctp_server,
                     int link_type, int check_sort)
{
    if (kind == UI_SOURCE_FILE_LIST && file_list) {
        utf8_buf path;
        utf8_buf_init(&path);
        utf8_buf_path_resolve_data(&path, file_list);
        int changed = result_source_set_file_list(window, path.buf, check_sort);
        utf8_buf_kill(&path);
        return changed;
    }
    if (kind == UI_SOURCE_CTP && ctp_server) {
        return result_source_set_ctp_server(window, ctp_server, link_type, check_sort);
    }
    return result_source_set_database(window, check_sort);
}

// When the database is loaded, the name is looked up now; if it is not among the results, nothing
// is selected and the focus stays where it was. Otherwise the name is kept in pending_select,
// replacing an earlier one.
void ui_select_file_name(ui_window *window, const char *name)
{
    if (result_source_is_db_loaded(window)) {
        int32_t i = result_source_get_result_index_from_filename(window, name);
        if (i >= 0) {
            listview_focus_item(window, i, 1, 1, 0, 1, 1, 1);
            SetFocus(window->list);
        }
    } else {
        window->pending_select = utf8_realloc_copy(window->pending_select, name);
    }
}

// Expects zeroed memory and sets the fields whose start value must be something else. Rows,
// columns and mouse positions start at -1 because 0 is a real index or coordinate.
void ui_window_init(ui_window *window)
{
    for (void *&ref : window->itemrefs) ref = nullptr;
    window->last_focus_index = -1;
    window->source_kind = UI_SOURCE_NONE;
    result_source_init(window);
    window->total_size = UINT64_MAX;
    for (int32_t &item : window->column_map) item = -1;
    window->tooltip_row = window->row_under_mouse = window->tooltip_column = -1;
    window->list_column_under_mouse = -1;
    window->list_mouse_x = window->list_mouse_y = -1;
    window->hover_time = UINT32_MAX;
    window->one_click_cache = window->underline_cache = window->icons_only_cache = -1;
    window->header_layout = 1;
    // These sizes start at 1 so that dividing by one of them is defined before real measurements
    // replace them.
    window->per_row = window->cell_width = window->cell_height = window->row_height = 1;
    window->dropdown_mouse_x = window->dropdown_mouse_y = -1;
    window->dropdown_hot = -1;
    window->tracked_header_item = -1;
    os_selection_cache_init(&window->selection_cache);
    large_icon_cache_init(&window->large_icons);
}

// An instance named "work" gives "Corvenlake_(work)", so windows of different instances can be
// told apart by class.
void ui_window_class_name(utf8_buf *out)
{
    const char *instance = os_get_instance_name();
    if (instance) {
        utf8_buf_printf(out, "Corvenlake_(%s)", instance);
    } else {
        utf8_buf_copy_utf8(out, "Corvenlake");
    }
}

// Both strings are cleared first, and any that is filled in is a copy the caller must free.
// link_type is written only for a CTP source, so the caller should initialise it. A window with no
// source yet is described as using the database.
void ui_source_describe(ui_window *window, int32_t *kind, char **file_list, char **ctp_server,
                        int32_t *link_type)
{
    *file_list = nullptr;
    *ctp_server = nullptr;
    if (window->source_kind == UI_SOURCE_FILE_LIST) {
        *kind = UI_SOURCE_FILE_LIST;
        *file_list = utf8_realloc_copy(nullptr, result_source_get_file_list_path(window));
    } else if (window->source_kind == UI_SOURCE_CTP) {
        *kind = UI_SOURCE_CTP;
        utf8_buf name;
        utf8_buf_init(&name);
        result_source_get_ctp_server(window, &name, link_type);
        *ctp_server = utf8_realloc_copy(nullptr, name.buf);
        utf8_buf_kill(&name);
    } else {
        *kind = UI_SOURCE_DATABASE;
    }
}

// Mode 1 selects the whole text, mode 2 puts the caret at the end, and other values leave the
// selection alone.
void ui_select_edit_text(ui_window *window, int mode)
{
    if (mode == 1) {
        SendMessageW(window->search_edit, EM_SETSEL, 0, -1);
    } else if (mode == 2) {
        os_edit_caret_to_end(window->search_edit);
    }
}

// Setting the text makes the edit control notify its parent before the call returns. The flag is
// up for just that time, so a handler can tell this change from typing. Null text clears the edit.
void ui_set_edit_text(ui_window *window, const char *text, int mode)
{
    window->setting_edit_text = 1;
    os_window_set_text(window->search_edit, text ? text : "");
    window->setting_edit_text = 0;
    ui_select_edit_text(window, mode);
    ui_apply_ontop(window);
}
