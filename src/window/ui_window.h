#pragma once
// The search window's record, shared by every module of the window and by the application shell,
// with the window's control ids, timer ids and private messages.
//
// The record is allocated zeroed with mem_alloc and lives on the UI thread only, so it holds
// plain integers and handles (no atomics). Fields keep the order in which the window's parts
// were laid out; modules add their own as they grow.
#include <windows.h>

#include <cstdint>

#include "os/os_highlight.h"
#include "window/thumbnail.h"
#include "services/ui_column.h"

struct db;
struct drop_target;
struct IContextMenu;
struct IContextMenu2;
struct IContextMenu3;
struct preview_handler_node;
struct preview_pane;
struct query_ops;
struct search_history_suggestions;
struct ui_history_entry;
struct ui_queue_node;
struct ui_window;
struct update_check;

// Control ids of the window's children.
enum : int {
    UI_ID_MENU_FILE = 10001,
    UI_ID_MENU_EDIT = 10002,
    UI_ID_MENU_SEARCH = 10003,
    UI_ID_MENU_TOOLS = 10004,
    UI_ID_MENU_HELP = 10005,
    UI_ID_TOOLBAR = 10006,
    UI_ID_SEARCH_EDIT = 10007,
    UI_ID_FILTER_COMBO = 10008,
    UI_ID_HEADER = 10009,
    UI_ID_STATUS_BAR = 10010,
    UI_ID_MENU_VIEW = 10013,
    UI_ID_RESULT_LIST = 10020,
    UI_ID_MENU_BOOKMARKS = 10021,
    UI_ID_PREVIEW_PANE = 10026,
};

// Timers of the search window; each kills itself when it fires.
enum : UINT_PTR {
    UI_TIMER_QUERYING = 0,  // 250 ms after a search: "Querying..." when still running
    UI_TIMER_SORTING = 1,   // 250 ms after a sort: "Sorting..." when still running
    UI_TIMER_STATUS = 2,    // 3000 ms: the temporary status message ends
};
constexpr UINT UI_TIMER_QUERYING_MS = 250;
constexpr UINT UI_TIMER_SORTING_MS = 250;
constexpr UINT UI_TIMER_STATUS_MS = 3000;

// Private messages of the search window.
enum : UINT {
    UI_WM_STATE_QUERY = WM_USER,          // another program asks for a piece of state (wParam)
    UI_WM_SELECTED_STATUS = WM_USER + 1,  // refresh the status text showing the selected item
    UI_WM_PANE_TEXTS = WM_USER + 2,       // write the queued status pane texts
    UI_WM_CTP_REQUERY = WM_USER + 3,      // ask the CTP server again
    UI_WM_READING_ORDER = WM_USER + 4,    // ui_set_reading_direction (wParam 1 or -1, lParam the action)
};

// Roles of the window's item references, handles the result source keeps valid across new
// results and sorts.
enum : int {
    UI_ITEMREF_TYPE_AHEAD = 0,
    UI_ITEMREF_RENAME = 1,
    UI_ITEMREF_FOCUS = 2,
    UI_ITEMREF_ANCHOR = 3,
    UI_ITEMREF_CLICKED = 4,
    UI_ITEMREF_DROP_HIGHLIGHT = 5,
    UI_ITEMREF_UNDER_MOUSE = 6,
    UI_ITEMREF_HOT = 7,
    UI_ITEMREF_HOVER_SELECTED = 8,
    UI_ITEMREF_COUNT = 9,
};

// Kinds of result source.
enum : int {
    UI_SOURCE_NONE = 0,
    UI_SOURCE_DATABASE = 1,
    UI_SOURCE_FILE_LIST = 2,
    UI_SOURCE_CTP = 3,
};

// The window's match options, in the order the record keeps them.
enum : int {
    UI_MATCH_CASE = 0,
    UI_MATCH_WHOLE_WORD = 1,
    UI_MATCH_PATH = 2,
    UI_MATCH_REGEX = 3,
    UI_MATCH_DIACRITICS = 4,
};

// A status bar pane text waiting for the window's WM_USER+2.
struct ui_pane_text {
    ui_pane_text *next;
    char *text;
    int32_t pane;
};

// What one search sent: the window's text, filter and match options when it ran.
struct ui_search_terms {
    char *text;
    char *filter_name;
    uint8_t match_case, match_whole_word, match_path, match_regex, match_diacritics;
};

// One search window.
struct ui_window {
    // The search-history drop-down.
    int32_t dropdown_mouse_x, dropdown_mouse_y;  // -1 none
    int32_t dropdown_hot;                        // highlighted suggestion, -1 none
    HWND dropdown_border, dropdown_list;
    search_history_suggestions *dropdown_suggestions;
    int32_t dropdown_from_button;
    int32_t dropdown_while_typing;
    int32_t dropdown_shows_entry;
    int32_t dropdown_wheel_remainder;
    int32_t dropdown_show_all;
    int32_t dropdown_visible_rows;

    // Presses in the search edit.
    int32_t edit_lbutton_had_focus;
    int32_t edit_lbutton_x, edit_lbutton_y;
    int32_t edit_rbutton_had_focus;
    int32_t edit_rbutton_x, edit_rbutton_y;
    uint32_t triple_click_time;
    uint32_t double_click_tick;
    int32_t double_click_x, double_click_y;

    HMENU menu;
    HWND owner;  // hidden owner that keeps the window off the taskbar, or null
    HWND hwnd;
    HWND toolbar;
    HWND search_edit;
    HWND header;
    WNDPROC old_edit_proc, old_header_proc, old_list_proc;
    HWND status_bar;  // null while hidden

    // Fonts: the list's plain, bold, underlined and bold underlined.
    HFONT list_font, list_font_bold, list_font_underline, list_font_bold_underline;
    HFONT search_edit_font;  // null: the default
    int32_t search_edit_font_height;
    HFONT filter_font;
    HWND filter_combo;  // null while the filters bar is hidden
    int32_t filters_wide;
    int32_t filters_right_align;
    char *filter_name;
    int32_t toolbar_hot, toolbar_tracking, filter_list_open;

    // Preview pane and its splitter.
    preview_handler_node *preview_handler,
        *preview_handler_extra;  // the handlers made so far, first and last
    preview_pane *preview;       // null while hidden
    int32_t preview_x;
    int32_t splitter_x;
    int32_t splitter_hot;
    int32_t mouse_tracking;

    // Status bar.
    HFONT status_bar_font;
    uint64_t total_size;  // all ones: no total
    ui_pane_text *pane_head, *pane_tail;
    int32_t pane_texts_posted;
    char *temp_status_text;

    // List metrics.
    HFONT header_font;
    int32_t ellipsis_width, text_height, icon_width, icon_height, header_height;
    uint32_t hover_time;  // all ones: the system's
    HCURSOR hand_cursor;

    ui_window *next, *prev;  // open-window list, or (next only) the closed-window list

    int32_t drag_image_shown;
    int32_t list_tracking, list_hover_armed;
    HWND last_focus;
    HWND rename_edit;
    HWND tooltip;
    int32_t tooltip_x, tooltip_y, tooltip_placed;
    int32_t tooltip_row, row_under_mouse, tooltip_column;  // -1 initially

    // Match options, in the order of the UI_MATCH_ constants.
    uint8_t match_case, match_whole_word, match_path, match_regex, match_diacritics;
    char *search;  // the text of the search edit, read at each change
    // The last search that ran. Without search-as-you-type the edit may hold text typed since,
    // which no search asked for: when the source's answer no longer stands (a rebuild, a server
    // that asks again), this is what runs again.
    ui_search_terms searched;
    uint8_t rtl;
    int8_t chord_direction;
    int32_t direction_busy;

    // The result source.
    // The source and its item references stay untyped: each kind of source has objects of its own,
    // and only the source's operation table, which takes them as they are, knows which.
    void *itemrefs[UI_ITEMREF_COUNT];
    int32_t last_focus_index;  // -1 after each new search
    int32_t source_kind;
    void *source;  // the window itself for the empty source
    const query_ops *ops;
    db *file_list_db;  // the file list's own database, null otherwise
    int32_t querying, sorting;
    int32_t pending_focus_rule;
    int32_t pending_open;
    char *pending_open_command, *pending_open_file;
    char *pending_select;
    int32_t pending_open_is_folder, pending_open_then_close;
    update_check *update_checker;
    int32_t wheel_remainder, zoom_wheel_remainder;
    int32_t zoom;
    int32_t setting_edit_text;
    int32_t creating_edit;
    int32_t in_layout, layout_repaint_deferred, list_paint_deferred, cursor_deferred;
    int32_t ctp_requery;
    // The rubber band in content coordinates, 64-bit: the vertical offset of a list of hundreds
    // of millions of rows does not fit in 32 bits.
    int64_t band_left, band_top, band_right, band_bottom;
    int32_t translucent_band;

    // Columns.
    int32_t fit_widths[UI_COLUMN_KIND_COUNT];
    int32_t column_map[UI_COLUMN_KIND_COUNT];  // header item of each kind, -1 hidden
    int32_t header_layout, tracked_header_item, tracked_old_width;
    int32_t sort_column;
    int32_t sort_ascending;

    // Window state.
    RECT window_rect;  // last normal screen rectangle
    RECT saved_rect;   // before fullscreen
    int32_t saved_maximized;
    int32_t fullscreen;
    int32_t ontop;  // 0 never, 1 always, 2 while the search text is not empty
    int32_t cut_pending;
    int32_t in_viewer_chain;
    HWND next_viewer;
    int32_t chain_change_busy, draw_clipboard_busy;

    HWND list;

    // Input state of the result list.
    int32_t list_column_under_mouse;
    int32_t list_mouse_x, list_mouse_y;  // -1 each
    uint8_t list_hover_timer, list_scroll_timer;
    POINT list_autoscroll_point;
    uint8_t list_slow_click_timer, list_band_timer;
    int32_t list_capture;
    int32_t list_pan;
    POINT list_pan_start;
    POINT list_press_point;
    POINT list_band_last;
    int32_t list_wheel_remainder, list_hwheel_remainder;
    uint8_t list_press_selected, list_press_focused, list_press_pending;
    int32_t list_press_hit;
    uint32_t list_press_keys;
    char *type_ahead;
    int32_t type_ahead_length, type_ahead_size;
    int32_t type_ahead_beeped;
    wchar_t type_ahead_high_surrogate;  // a WM_CHAR's high surrogate waiting for its low one, 0 none

    int32_t view;  // 0 details, 1 thumbnails
    int32_t thumbnail_size;
    int32_t per_row, cell_width, cell_height, row_height;
    int32_t one_click_cache, underline_cache, icons_only_cache;  // -1: not read
    int32_t preview_refresh;
    HDC paint_dc;
    HBITMAP paint_bitmap, paint_old_bitmap;
    int32_t paint_width, paint_height;
    struct listview_icon_cache *icon_cache;  // the small icons as drawn, made on first paint
    os_selection_cache selection_cache;
    large_icon_cache large_icons;
    int32_t drag_started;
    char *status_help_text;

    // An open shell context menu.
    int32_t context_menu_ranges[13];
    IContextMenu *context_menu;
    IContextMenu2 *context_menu2;
    IContextMenu3 *context_menu3;

    // Last names used by dialogs; freed with the window.
    char *export_file, *file_list_file, *search_dialog_file, *copy_to_folder;

    ui_history_entry *history_first, *history_last, *history_current;

    int32_t closed;
    int32_t prompt_queued;
    int32_t prompt_shown;  // the administrator prompt has been shown for this window once
    ui_window *prompt_next, *prompt_prev;
    int32_t file_list_failure;  // 1 not found, 2 not valid
    ui_window *failure_next, *failure_prev;
    ui_queue_node *deferred_head, *deferred_tail;
    ui_queue_node *unblock_head, *unblock_tail;
    int32_t completing_command;
    char *completion_prefix;
    int32_t completion_index;

    // The result list.
    int32_t list_rows_requested;  // WM_USER+3 posted for other rows of a CTP server

    // Presses, bands and drags on the result list.
    int32_t list_press_part;                         // the part of the result a press hit
    int64_t list_band_origin_x, list_band_origin_y;  // a band's press point, content coordinates
    uint8_t list_press_had_focus;                    // the list had the keyboard focus before the press
    uint8_t list_press_may_drag;                     // a press on a result that may start a drag
    uint8_t list_autoscroll_running;                 // timer 4 scrolls an OLE drag
    uint8_t list_rename_next_pending;                // the outer rename loop starts the next rename
    int32_t list_rename_depth;                       // rename loops running, for tests
    // The band's name widths, kept for one press beside the band's drawing cache: the widths of
    // results from list_band_widths_first on, -1 where not measured yet, in list_band_widths_font.
    int32_t *list_band_widths;
    int32_t list_band_widths_first, list_band_widths_count;
    HFONT list_band_widths_font;
    // The widths of single letters in the list's fonts, which settle most names unmeasured.
    struct listview_letter_widths *list_band_letters;
    struct drop_target *drop_target;  // the list's registered drop target, null none

    // An OLE drag over the list or out of it: the drag point is list_mouse_x and _y, the screen
    // point list_autoscroll_point, and timers 3 and 4 keep their flags above.
    int32_t own_drag;         // 1 while this window's own drag loop runs
    uint32_t drag_key_state;  // the last grfKeyState
    uint32_t drag_effect;     // answered to the last DragEnter or DragOver
    // The popup of the open shell context menu while it is tracked.
    HMENU context_menu_popup;
};
