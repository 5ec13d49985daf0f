// Options pages 3 "Search", 4 "Results" and 5 "View": plain check boxes and drop-down lists bound
// to settings, read back when the page was shown.
#include <initializer_list>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/display_format.h"
#include "base/ui_text.h"
#include "dialogs/options_internal.h"
#include "dialogs/options_strings.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_window.h"

namespace {

// Vertical pitch of the box rows. The fixed offsets of the drop-down lists are worked out from it:
// 7 boxes on the search page end at 7 * 21 = 147, and 9 on each of the other two pages at 9 * 21 =
// 189. Changing the pitch or adding a box means changing those offsets too.
constexpr int _OPTIONS_CHECK_ROW = 21;

// A check box bound to a byte setting: its row (0, 1, ...), texts and the value Restore Defaults
// puts in.
struct _options_box {
    int id;
    int text;
    int tooltip;
    // Points at the live setting. Building a page reads through it and reading back writes through
    // it, so the target must outlive these static tables.
    int8_t *setting;
    // Used by _options_restore_boxes. The three-state table fills it with 0, but its restore works
    // out the state from the Windows version instead.
    int8_t restore;
};

// Rows are laid out in table order, and any nonzero setting shows as checked. Three-state settings
// must not be built through here: their value 2 means "off" but would appear checked.
void _options_build_boxes(options_dialog *o, HWND page, const _options_box *boxes, int count, int x0, int y0,
                          int width)
{
    for (int i = 0; i < count; i++)
        _options_add_checkbox(o, page, boxes[i].id, boxes[i].text, boxes[i].tooltip, x0,
                              y0 + i * _OPTIONS_CHECK_ROW, width, *boxes[i].setting != 0);
}

// Changes the controls and leaves the settings alone; a setting takes the restored value when the
// page is read back.
void _options_restore_boxes(HWND page, const _options_box *boxes, int count)
{
    for (int i = 0; i < count; i++)
        CheckDlgButton(page, boxes[i].id, boxes[i].restore ? BST_CHECKED : BST_UNCHECKED);
}

// Tells a command handler whether a control id belongs to the given table. An id from another
// table gives 0, so each table has to be asked separately.
int _options_is_box(const _options_box *boxes, int count, int id)
{
    for (int i = 0; i < count; i++)
        if (boxes[i].id == id) return 1;
    return 0;
}

// The combo's entry, or the old value when nothing is selected.
int _options_read_combo(HWND page, int id, int old_value)
{
    // The index itself is returned as the setting's value, so this suits lists whose entries stand
    // in the order of the stored values. Priorities are not stored that way and go through
    // _options_read_priority.
    LRESULT entry = SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0);
    return entry == CB_ERR ? old_value : (int)entry;
}

void _options_set_combo(HWND page, int id, int entry)
{
    // CB_SETCURSEL does not make the list send CBN_SELCHANGE, so a caller that wants Apply enabled
    // has to do it itself, as the Restore Defaults branch below does.
    SendDlgItemMessageW(page, id, CB_SETCURSEL, (WPARAM)entry, 0);
}

// Commands all three pages share: boxes and lists enable Apply, Restore Defaults restores.
int _options_plain_command(options_dialog *o, int id, int code, const _options_box *boxes, int count,
                           const int *combos, int combo_count, int restore_id,
                           void (*restore)(options_dialog *o))
{
    if (_options_is_box(boxes, count, id)) {
        _options_enable_apply(o);
        return 1;
    }
    // A list's id counts as handled whatever its notification code, but only a changed selection
    // enables Apply; merely opening or closing the list does not.
    for (int i = 0; i < combo_count; i++)
        if (combos[i] == id) {
            if (code == CBN_SELCHANGE) _options_enable_apply(o);
            return 1;
        }
    // 0 tells the caller that the id belongs to none of this page's boxes, lists or its restore
    // button.
    if (id != restore_id) return 0;
    // The guard is made before the callback touches any control and lives until the function
    // returns, so it covers every change the callback makes.
    options_building_guard building(o);
    restore(o);
    _options_enable_apply(o);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Page 3 "Search"

constexpr int _SEARCH_PRECEDENCE = 1126;
constexpr int _SEARCH_RESTORE = 1127;
constexpr int _SEARCH_RESTORE_TEXT = 867;
constexpr int _SEARCH_ROUND_BRACKETS_TIP = 914;
// The entry index is the stored value: 0 for the first text, 1 for the second. Reordering the
// texts would turn the meaning of saved settings around.
constexpr int _search_precedences[] = {OPTIONS_TEXT_OR_AND, OPTIONS_TEXT_AND_OR};

// Table order is the order on the page. A change to any of these makes _options_search_read_back
// ask for a new search, so a box that does not affect the results would not fit here.
const _options_box _search_boxes[] = {
    {1119, OPTIONS_TEXT_FAST_ASCII, OPTIONS_TEXT_TIP_FAST_ASCII, &fast_ascii_search, 1},
    {1120, OPTIONS_TEXT_MATCH_PATH, OPTIONS_TEXT_TIP_MATCH_PATH,
     &match_path_when_search_contains_path_separator, 1},
    {1121, OPTIONS_TEXT_MATCH_WHOLE, OPTIONS_TEXT_TIP_MATCH_WHOLE, &match_whole_filename_when_using_wildcards,
     1},
    {1122, OPTIONS_TEXT_LITERAL_OPERATORS, OPTIONS_TEXT_TIP_LITERAL_OPERATORS, &allow_literal_operators, 0},
    {1123, OPTIONS_TEXT_ROUND_BRACKETS, _SEARCH_ROUND_BRACKETS_TIP, &allow_round_bracket_parenthesis, 0},
    {1124, OPTIONS_TEXT_EXPAND_ENV, OPTIONS_TEXT_TIP_EXPAND_ENV, &expand_environment_variables, 0},
    {1125, OPTIONS_TEXT_FORWARD_SLASHES, OPTIONS_TEXT_TIP_FORWARD_SLASHES,
     &convert_forward_slash_to_backslash, 0},
};
// Follows the table by itself, but precedence_row in _options_search_build is a fixed 147 and must
// grow by 21 for each added row.
constexpr int _SEARCH_BOX_COUNT = sizeof(_search_boxes) / sizeof(_search_boxes[0]);

void _options_search_restore(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_SEARCH];
    _options_restore_boxes(page, _search_boxes, _SEARCH_BOX_COUNT);
    _options_set_combo(page, _SEARCH_PRECEDENCE, 0);
}

// ---------------------------------------------------------------------------------------------
// Page 4 "Results"

constexpr int _RESULTS_RENAME_EXTENSION = 1137;
// The ids do not follow the rows: 1130, 1131 and 1137 belong to the three-state table, which is
// drawn below the plain boxes.
constexpr int _RESULTS_DATE_DESCENDING = 1130;
constexpr int _RESULTS_SIZE_DESCENDING = 1131;
constexpr int _RESULTS_WRAP_FOCUS = 1132;
constexpr int _RESULTS_ICON_PRIORITY = 1138;
constexpr int _RESULTS_THUMBNAIL_PRIORITY = 1139;
constexpr int _RESULTS_FILEINFO_PRIORITY = 1140;
constexpr int _RESULTS_RESTORE = 1141;
constexpr int _RESULTS_RESTORE_TEXT = 1066;
constexpr int _RESULTS_WRAP_FOCUS_TIP = 861;
// The index of an entry is the value stored in wrap_focus, so the order here must not change on
// its own.
constexpr int _results_wrap_focus[] = {OPTIONS_TEXT_CLAMP, OPTIONS_TEXT_REPEAT,
                                       OPTIONS_TEXT_REPEAT_WITH_SEARCH};
// Runs parallel to _options_priority_values: the text at an index names the value at the same
// index there. Both arrays, _options_priority_entry and the clamp in _options_priority_value must
// change together.
constexpr int _results_priorities[] = {OPTIONS_TEXT_IDLE, OPTIONS_TEXT_BELOW_NORMAL, OPTIONS_TEXT_NORMAL,
                                       OPTIONS_TEXT_ABOVE_NORMAL, OPTIONS_TEXT_HIGH};
constexpr int8_t _options_priority_values[] = {-15, -1, 0, 1, 2};
// Index 2 is the "normal" text and maps to the stored value 0.
constexpr int _OPTIONS_PRIORITY_NORMAL_ENTRY = 2;
// _options_results_command passes the length as a literal 4, so a list added here also needs that
// number raised, or its changes would not enable Apply.
constexpr int _results_combos[] = {_RESULTS_WRAP_FOCUS, _RESULTS_ICON_PRIORITY, _RESULTS_THUMBNAIL_PRIORITY,
                                   _RESULTS_FILEINFO_PRIORITY};

// The two-state boxes; their restore is off except the second.
const _options_box _results_boxes[] = {
    {1128, OPTIONS_TEXT_HIDE_EMPTY, OPTIONS_TEXT_TIP_HIDE_EMPTY, &hide_empty_search_results, 0},
    {1129, OPTIONS_TEXT_CLEAR_SELECTION, OPTIONS_TEXT_TIP_CLEAR_SELECTION, &clear_selection_on_search, 1},
    {1133, OPTIONS_TEXT_CLOSE_ON_EXECUTE, OPTIONS_TEXT_TIP_CLOSE_ON_EXECUTE, &close_on_execute, 0},
    {1134, OPTIONS_TEXT_DOUBLE_CLICK_PATH, OPTIONS_TEXT_TIP_DOUBLE_CLICK_PATH, &double_click_path, 0},
    {1135, OPTIONS_TEXT_AUTO_SCROLL, OPTIONS_TEXT_TIP_AUTO_SCROLL, &auto_scroll_view, 0},
    {1136, OPTIONS_TEXT_DOUBLE_QUOTE_COPY, OPTIONS_TEXT_TIP_DOUBLE_QUOTE_COPY, &double_quote_copy_as_path, 0},
};
constexpr int _RESULTS_BOX_COUNT = sizeof(_results_boxes) / sizeof(_results_boxes[0]);

// The three-state settings, below the plain boxes; "restore" is the running Windows' default.
const _options_box _results_tristate_boxes[] = {
    {_RESULTS_RENAME_EXTENSION, OPTIONS_TEXT_RENAME_EXTENSION, OPTIONS_TEXT_TIP_RENAME_EXTENSION,
     &rename_select_filepart_only, 0},
    {_RESULTS_DATE_DESCENDING, OPTIONS_TEXT_DATE_DESCENDING, OPTIONS_TEXT_TIP_DATE_DESCENDING,
     &date_descending_first, 0},
    {_RESULTS_SIZE_DESCENDING, OPTIONS_TEXT_SIZE_DESCENDING, OPTIONS_TEXT_TIP_SIZE_DESCENDING,
     &size_descending_first, 0},
};
// Written by hand and must equal the number of rows above. The build and command functions use it,
// while the restore function walks the table itself.
constexpr int _RESULTS_TRISTATE_COUNT = 3;

void _options_results_restore(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_RESULTS];
    _options_restore_boxes(page, _results_boxes, _RESULTS_BOX_COUNT);
    // Checked on major version 6 and later, unchecked before. This is the state
    // _options_tristate_from_box turns into 0, so applying after a restore stores "follow the
    // system default" and not a fixed choice.
    for (const _options_box &box : _results_tristate_boxes)
        CheckDlgButton(page, box.id, os_version_major >= 6 ? BST_CHECKED : BST_UNCHECKED);
    _options_set_combo(page, _RESULTS_WRAP_FOCUS, 0);
    for (int id : {_RESULTS_ICON_PRIORITY, _RESULTS_THUMBNAIL_PRIORITY, _RESULTS_FILEINFO_PRIORITY})
        _options_set_combo(page, id, _OPTIONS_PRIORITY_NORMAL_ENTRY);
}

void _options_read_tristate(HWND page, int id, int8_t *setting)
{
    *setting = _options_tristate_from_box(_options_is_checked(page, id), os_version_major);
}

// Stores the priority value and not the list index. With nothing selected the setting keeps its
// value, which matters because _options_priority_value would clamp CB_ERR, that is -1, to entry 0
// and store -15.
void _options_read_priority(HWND page, int id, int8_t *setting)
{
    LRESULT entry = SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0);
    if (entry != CB_ERR) *setting = _options_priority_value((int)entry);
}

// ---------------------------------------------------------------------------------------------
// Page 5 "View"

constexpr int _VIEW_HIGHLIGHTED = 1084;
constexpr int _VIEW_SELECTED_IN_STATUS = 1085;
constexpr int _VIEW_RESULT_COUNT = 1086;
constexpr int _VIEW_SIZE_IN_STATUS = 1087;
constexpr int _VIEW_ALTERNATE_ROW = 1082;
constexpr int _VIEW_MOUSEOVER = 1081;
constexpr int _VIEW_DOUBLE_BUFFER = 1080;
constexpr int _VIEW_UPDATE_AFTER_SCROLL = 1090;
constexpr int _VIEW_TOOLTIPS = 1091;
constexpr int _VIEW_SIZE_FORMAT = 1088;
constexpr int _VIEW_SELECTION_RECTANGLE = 1089;
constexpr int _VIEW_RESTORE = 1083;
constexpr int _VIEW_RESTORE_TEXT = 511;
// Index into _view_size_formats, so Restore Defaults selects the KB entry.
constexpr int _VIEW_SIZE_FORMAT_RESTORE = 2;
// The index of an entry is the value stored in size_format; the selection rectangle list below
// relates to alpha_select in the same way.
constexpr int _view_size_formats[] = {OPTIONS_TEXT_AUTO, OPTIONS_TEXT_BYTES, OPTIONS_TEXT_KB};
constexpr int _view_selection_rectangles[] = {OPTIONS_TEXT_SYSTEM_DEFAULT, OPTIONS_TEXT_TRANSLUCENT_MASK,
                                              OPTIONS_TEXT_XOR_MASK};
constexpr int _view_combos[] = {_VIEW_SIZE_FORMAT, _VIEW_SELECTION_RECTANGLE};

// Order here sets the rows on the page and nothing else: _options_view_read_back reads each box by
// its id, because changes have different effects. A new box therefore needs a line there as well,
// or its state is never stored.
const _options_box _view_boxes[] = {
    {_VIEW_DOUBLE_BUFFER, OPTIONS_TEXT_DOUBLE_BUFFER, OPTIONS_TEXT_TIP_DOUBLE_BUFFER, &double_buffer, 1},
    {_VIEW_ALTERNATE_ROW, OPTIONS_TEXT_ALTERNATE_ROW, OPTIONS_TEXT_TIP_ALTERNATE_ROW, &alternate_row_color,
     0},
    {_VIEW_MOUSEOVER, OPTIONS_TEXT_MOUSEOVER, OPTIONS_TEXT_TIP_MOUSEOVER, &show_mouseover, 0},
    {_VIEW_HIGHLIGHTED, OPTIONS_TEXT_HIGHLIGHTED_TERMS, OPTIONS_TEXT_TIP_HIGHLIGHTED_TERMS,
     &show_highlighted_search_terms, 1},
    {_VIEW_SELECTED_IN_STATUS, OPTIONS_TEXT_SELECTED_IN_STATUS, OPTIONS_TEXT_TIP_SELECTED_IN_STATUS,
     &show_selected_item_in_statusbar, 1},
    {_VIEW_RESULT_COUNT, OPTIONS_TEXT_RESULT_COUNT, OPTIONS_TEXT_TIP_RESULT_COUNT,
     &show_number_of_results_with_selection, 0},
    {_VIEW_SIZE_IN_STATUS, OPTIONS_TEXT_SIZE_IN_STATUS, OPTIONS_TEXT_TIP_SIZE_IN_STATUS,
     &show_size_in_statusbar, 0},
    {_VIEW_TOOLTIPS, OPTIONS_TEXT_TOOLTIPS, OPTIONS_TEXT_TIP_TOOLTIPS, &tooltips, 1},
    {_VIEW_UPDATE_AFTER_SCROLL, OPTIONS_TEXT_UPDATE_AFTER_SCROLL, OPTIONS_TEXT_TIP_UPDATE_AFTER_SCROLL,
     &update_display_after_scroll, 0},
};
constexpr int _VIEW_BOX_COUNT = sizeof(_view_boxes) / sizeof(_view_boxes[0]);

void _options_view_restore(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_VIEW];
    _options_restore_boxes(page, _view_boxes, _VIEW_BOX_COUNT);
    _options_set_combo(page, _VIEW_SIZE_FORMAT, _VIEW_SIZE_FORMAT_RESTORE);
    _options_set_combo(page, _VIEW_SELECTION_RECTANGLE, 0);
}

}  // namespace

// Turns a two-state box into a three-state setting: 0 follows the Windows default, 1 is forced on,
// 2 is forced off. On major version 6 a checked box gives 0 and an unchecked one 2; on version 5 a
// checked box gives 1 and an unchecked one 0. A stored 1 whose box stays checked on version 6 thus
// comes back as 0.
int8_t _options_tristate_from_box(int checked, int major_version)
{
    int default_on = major_version >= 6;
    if (checked == default_on) return 0;
    return checked ? 1 : 2;
}

// Maps any stored value to one of the five entries, so odd values still select something: -20
// gives 0, -7 gives 1 and 9 gives 4. Reading the page back then stores the entry's own value, so
// -7 becomes -1.
int _options_priority_entry(int8_t value)
{
    if (value <= -15) return 0;
    if (value < 0) return 1;
    if (value == 0) return 2;
    if (value == 1) return 3;
    return 4;
}

// Inverse of _options_priority_entry for the five listed values. The index is clamped to 0..4, so
// an entry of 7 yields 2 and the array is not read out of bounds.
int8_t _options_priority_value(int entry)
{
    return _options_priority_values[entry < 0 ? 0 : entry > 4 ? 4 : entry];
}

void _options_search_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    // First free row below the boxes: 7 * 21.
    constexpr int precedence_row = 147;
    _options_build_boxes(o, page, _search_boxes, _SEARCH_BOX_COUNT, x0, y0, width);
    HWND combo =
        _options_add_combo_row(o, page, OPTIONS_TEXT_OPERATOR_PRECEDENCE, _SEARCH_PRECEDENCE,
                               _search_precedences, 2, x0, y0 + precedence_row, operator_precedence ? 1 : 0);
    // The operators read left to right whatever the interface, unless a translation made them read
    // the other way.
    if (!utf8_has_rtl(ui_text(OPTIONS_TEXT_OR_AND)) && !utf8_has_rtl(ui_text(OPTIONS_TEXT_AND_OR)))
        os_combo_force_ltr(combo);
    _options_add_tooltip(o, page, _SEARCH_PRECEDENCE, ui_text(OPTIONS_TEXT_TIP_OPERATOR_PRECEDENCE));
    _options_add_restore_defaults(o, page, _SEARCH_RESTORE, _SEARCH_RESTORE_TEXT, OPTIONS_RESTORE_TOOLTIP, x0,
                                  y0, width);
}

int _options_search_command(options_dialog *o, int id, int code)
{
    // One list, matching the count of 1 passed below.
    static const int combos[] = {_SEARCH_PRECEDENCE};
    return _options_plain_command(o, id, code, _search_boxes, _SEARCH_BOX_COUNT, combos, 1, _SEARCH_RESTORE,
                                  _options_search_restore);
}

void _options_search_read_back(options_dialog *, HWND page, options_apply_run *run)
{
    int changed = 0;
    // The |= evaluates the read on every pass, so all boxes are stored even after the first change
    // is found; a short-circuiting || would skip the rest.
    for (const _options_box &box : _search_boxes) changed |= _options_read_box(page, box.id, box.setting);
    // With no selection this returns the current value, which the comparison below sees as no
    // change.
    int8_t precedence = (int8_t)_options_read_combo(page, _SEARCH_PRECEDENCE, operator_precedence);
    if (precedence != operator_precedence) {
        operator_precedence = precedence;
        changed = 1;
    }
    // The flag is set but not cleared here, so a request already made in the same run survives.
    if (changed) run->research = 1;
}

void _options_results_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    // The first list sits below six plain and three three-state rows, 9 * 21 = 189. The priority
    // lists follow at 216, 243 and 270.
    constexpr int wrap_row = 189, priority_row = 216, priority_step = 27;
    _options_build_boxes(o, page, _results_boxes, _RESULTS_BOX_COUNT, x0, y0, width);
    // Continues the rows after the plain boxes, at 126, 147 and 168 below y0.
    // config_tristate_is_on settles the checked state, since testing the raw value against zero
    // would show "default" as off and "forced off" as on.
    for (int i = 0; i < _RESULTS_TRISTATE_COUNT; i++) {
        const _options_box &box = _results_tristate_boxes[i];
        _options_add_checkbox(o, page, box.id, box.text, box.tooltip, x0,
                              y0 + (_RESULTS_BOX_COUNT + i) * _OPTIONS_CHECK_ROW, width,
                              config_tristate_is_on(*box.setting));
    }
    _options_add_combo_row(o, page, OPTIONS_TEXT_RESULT_LIST_FOCUS, _RESULTS_WRAP_FOCUS, _results_wrap_focus,
                           3, x0, y0 + wrap_row, wrap_focus);
    _options_add_tooltip(o, page, _RESULTS_WRAP_FOCUS, ui_text(_RESULTS_WRAP_FOCUS_TIP));
    // Gathers the three priority lists so that one loop can build them. The values are copies
    // taken while building; reading back goes to the settings themselves.
    const struct {
        int label, id, tooltip;
        int8_t value;
    } priorities[] = {
        {OPTIONS_TEXT_LOAD_ICON_PRIORITY, _RESULTS_ICON_PRIORITY, OPTIONS_TEXT_TIP_LOAD_ICON_PRIORITY,
         load_icon_priority},
        {OPTIONS_TEXT_LOAD_THUMBNAIL_PRIORITY, _RESULTS_THUMBNAIL_PRIORITY,
         OPTIONS_TEXT_TIP_LOAD_THUMBNAIL_PRIORITY, load_thumbnail_priority},
        {OPTIONS_TEXT_LOAD_FILEINFO_PRIORITY, _RESULTS_FILEINFO_PRIORITY,
         OPTIONS_TEXT_TIP_LOAD_FILEINFO_PRIORITY, load_fileinfo_priority},
    };
    for (int i = 0; i < 3; i++) {
        _options_add_combo_row(o, page, priorities[i].label, priorities[i].id, _results_priorities, 5, x0,
                               y0 + priority_row + i * priority_step,
                               _options_priority_entry(priorities[i].value));
        _options_add_tooltip(o, page, priorities[i].id, ui_text(priorities[i].tooltip));
    }
    _options_add_restore_defaults(o, page, _RESULTS_RESTORE, _RESULTS_RESTORE_TEXT, OPTIONS_RESTORE_TOOLTIP,
                                  x0, y0, width);
}

// The three-state boxes are tested first because they are not in the table given to
// _options_plain_command, which would return 0 for them and leave Apply as it was.
int _options_results_command(options_dialog *o, int id, int code)
{
    if (_options_is_box(_results_tristate_boxes, _RESULTS_TRISTATE_COUNT, id)) {
        _options_enable_apply(o);
        return 1;
    }
    return _options_plain_command(o, id, code, _results_boxes, _RESULTS_BOX_COUNT, _results_combos, 4,
                                  _RESULTS_RESTORE, _options_results_restore);
}

void _options_results_read_back(options_dialog *, HWND page, options_apply_run *run)
{
    _options_read_tristate(page, _RESULTS_DATE_DESCENDING, &date_descending_first);
    _options_read_tristate(page, _RESULTS_SIZE_DESCENDING, &size_descending_first);
    // Starts at 2 because the first two rows are read at the end of the function. Indexes 0 and 1
    // are tied to positions in _results_boxes, so moving rows there changes which box triggers a
    // new search.
    for (int i = 2; i < _RESULTS_BOX_COUNT; i++)
        _options_read_box(page, _results_boxes[i].id, _results_boxes[i].setting);
    _options_read_tristate(page, _RESULTS_RENAME_EXTENSION, &rename_select_filepart_only);
    wrap_focus = (int8_t)_options_read_combo(page, _RESULTS_WRAP_FOCUS, wrap_focus);
    _options_read_priority(page, _RESULTS_ICON_PRIORITY, &load_icon_priority);
    _options_read_priority(page, _RESULTS_THUMBNAIL_PRIORITY, &load_thumbnail_priority);
    _options_read_priority(page, _RESULTS_FILEINFO_PRIORITY, &load_fileinfo_priority);
    // Hiding empty results is the one setting on this page whose change asks for a new search; the
    // others are stored without setting a flag in run.
    if (_options_read_box(page, _results_boxes[0].id, _results_boxes[0].setting)) run->research = 1;
    _options_read_box(page, _results_boxes[1].id, _results_boxes[1].setting);
}

void _options_view_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    // Below nine boxes, 9 * 21 = 189, with the second list 27 further down.
    constexpr int size_format_row = 189, selection_row = 216;
    _options_build_boxes(o, page, _view_boxes, _VIEW_BOX_COUNT, x0, y0, width);
    _options_add_combo_row(o, page, OPTIONS_TEXT_SIZE_FORMAT, _VIEW_SIZE_FORMAT, _view_size_formats, 3, x0,
                           y0 + size_format_row, size_format);
    _options_add_tooltip(o, page, _VIEW_SIZE_FORMAT, ui_text(OPTIONS_TEXT_TIP_SIZE_FORMAT));
    _options_add_combo_row(o, page, OPTIONS_TEXT_SELECTION_RECTANGLE, _VIEW_SELECTION_RECTANGLE,
                           _view_selection_rectangles, 3, x0, y0 + selection_row, alpha_select);
    _options_add_tooltip(o, page, _VIEW_SELECTION_RECTANGLE, ui_text(OPTIONS_TEXT_TIP_SELECTION_RECTANGLE));
    _options_add_restore_defaults(o, page, _VIEW_RESTORE, _VIEW_RESTORE_TEXT, OPTIONS_RESTORE_TOOLTIP, x0, y0,
                                  width);
}

int _options_view_command(options_dialog *o, int id, int code)
{
    return _options_plain_command(o, id, code, _view_boxes, _VIEW_BOX_COUNT, _view_combos, 2, _VIEW_RESTORE,
                                  _options_view_restore);
}

// Each changed setting raises just the flags its effect needs, and several changes may raise the
// same flag. Settings are written before the function returns, so whoever acts on run afterwards
// sees the new values.
void _options_view_read_back(options_dialog *o, HWND page, options_apply_run *run)
{
    if (_options_read_box(page, _VIEW_HIGHLIGHTED, &show_highlighted_search_terms)) run->redraw = 1;
    if (_options_read_box(page, _VIEW_SELECTED_IN_STATUS, &show_selected_item_in_statusbar))
        run->status_bar = 1;
    if (_options_read_box(page, _VIEW_RESULT_COUNT, &show_number_of_results_with_selection))
        run->status_bar = 1;
    // The one box here that needs both: the status bar has to be refreshed and the search run
    // again.
    if (_options_read_box(page, _VIEW_SIZE_IN_STATUS, &show_size_in_statusbar)) {
        run->status_bar = 1;
        run->research = 1;
    }
    if (_options_read_box(page, _VIEW_ALTERNATE_ROW, &alternate_row_color)) run->redraw = 1;
    if (_options_read_box(page, _VIEW_MOUSEOVER, &show_mouseover)) run->redraw = 1;
    // This and the next box are stored without raising a flag in run.
    _options_read_box(page, _VIEW_DOUBLE_BUFFER, &double_buffer);
    _options_read_box(page, _VIEW_UPDATE_AFTER_SCROLL, &update_display_after_scroll);
    // The dialog's own tips follow at once; other open dialogs keep theirs until opened again.
    if (_options_read_box(page, _VIEW_TOOLTIPS, &tooltips))
        SendMessageW(o->tooltip, TTM_ACTIVATE, tooltips ? TRUE : FALSE, 0);
    // Kept as an int so that the comparison happens before narrowing; an empty selection returns
    // the current format and causes no redraw.
    int format = _options_read_combo(page, _VIEW_SIZE_FORMAT, size_format);
    if (format != size_format) {
        size_format = (uint8_t)format;
        run->redraw = 1;
    }
    int select = _options_read_combo(page, _VIEW_SELECTION_RECTANGLE, alpha_select);
    if (select != alpha_select) {
        alpha_select = (int8_t)select;
        run->redraw = 1;
    }
}
