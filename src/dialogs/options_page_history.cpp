// Options page 9 "History": how long the search and run histories are kept, whether they are on,
// clearing them at once, search suggestions and the sort of the full search history list.
#include <initializer_list>

#include "services/config_keys.h"
#include "services/search_history.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "db/db_run_history.h"
#include "dialogs/options_internal.h"
#include "dialogs/options_strings.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_monitor.h"
#include "os/os_window.h"
#include "window/ui_hooks.h"
#include "window/ui_nav.h"
#include "window/ui.h"

namespace {

// Shows the history settings as controls, greys those that depend on an unticked box, and stores
// their values when the page is read back. The build fills the controls from the global settings
// and ends with the two update functions, which the command handler runs again when a box they
// depend on is clicked. Edits and Restore Defaults stay in the controls until the read-back. The
// two clear buttons differ: once confirmed they act at once, and closing the dialog without
// applying does not bring the history back.
constexpr int _HISTORY_SEARCH_GROUP = 1171;
constexpr int _HISTORY_SEARCH_ENABLED = 1172;
constexpr int _HISTORY_SEARCH_KEEP = 1173;
constexpr int _HISTORY_SEARCH_DAYS = 1174;
constexpr int _HISTORY_SEARCH_DAYS_LABEL = 1175;
constexpr int _HISTORY_SEARCH_CLEAR = 1176;
constexpr int _HISTORY_ALWAYS_SUGGEST = 1177;
constexpr int _HISTORY_SORT_LABEL = 1178;
constexpr int _HISTORY_SORT = 1179;
constexpr int _HISTORY_RUN_GROUP = 1180;
constexpr int _HISTORY_RUN_ENABLED = 1181;
constexpr int _HISTORY_RUN_KEEP = 1182;
constexpr int _HISTORY_RUN_DAYS = 1183;
constexpr int _HISTORY_RUN_DAYS_LABEL = 1184;
constexpr int _HISTORY_RUN_CLEAR = 1185;
constexpr int _HISTORY_RESTORE = 1186;
constexpr int _HISTORY_CAPTION = 0;

// The days kept, as restored and as far as an int setting reaches.
constexpr int _HISTORY_DAYS_DEFAULT = 90;
// This is the largest int32_t, so the casts in the read-back cannot turn negative. A typed
// 9999999999 is stored as 2147483647.
constexpr uint64_t _HISTORY_DAYS_MAX = 2147483647;
// This array, _history_sort_values and _history_sort_item describe the same three items in the
// same order. A change to one needs the same change in the other two, or the list shows one sort
// and stores another.
constexpr int _history_sorts[] = {OPTIONS_TEXT_DATE_SEARCHED, OPTIONS_TEXT_SEARCH_COUNT,
                                  OPTIONS_TEXT_SORT_SEARCH};
// The sort list's items in order: date searched (2), search count (1), search text (0).
constexpr int32_t _history_sort_values[] = {2, 1, 0};

HWND _history_page(options_dialog *o)
{
    return o->page_windows[OPTIONS_PAGE_HISTORY];
}

// The inverse of _history_sort_values: 2 gives item 0, 1 gives item 1 and 0 gives item 2. An
// unexpected value such as 7 also falls to item 0, so the list still opens with a selection.
int _history_sort_item(int32_t value)
{
    if (value == 1) return 1;
    if (value == 0) return 2;
    return 0;
}

void _history_enable(HWND page, int id, int on)
{
    if (on)
        os_dialog_item_enable(page, id);
    else
        os_dialog_item_disable(page, id);
}

// Asks before clearing; 1 when the user said OK.
int _history_confirm(options_dialog *o, int text)
{
    // A message box closed without OK returns something other than IDOK, so closing or cancelling
    // it counts as a refusal.
    return os_message_box(o->window, MB_OKCANCEL | MB_ICONWARNING, ui_text(_HISTORY_CAPTION), "%s",
                          ui_text(text)) == IDOK;
}

}  // namespace

// Reads the ticks from the controls and not from the settings, so it follows clicks that are not
// applied yet. The clear button is left out on purpose of effect: it stays usable while the
// history is off.
void _options_history_update_search(options_dialog *o)
{
    HWND page = _history_page(o);
    int on = _options_is_checked(page, _HISTORY_SEARCH_ENABLED);
    for (int id : {_HISTORY_SEARCH_KEEP, _HISTORY_SEARCH_DAYS_LABEL, _HISTORY_ALWAYS_SUGGEST,
                   _HISTORY_SORT_LABEL, _HISTORY_SORT})
        _history_enable(page, id, on);
    // The days field needs both boxes. With the history on but the keep box unticked there is no
    // limit to type, so the field is grey while the keep box beside it stays usable.
    _history_enable(page, _HISTORY_SEARCH_DAYS, on && _options_is_checked(page, _HISTORY_SEARCH_KEEP));
}

void _options_history_update_run(options_dialog *o)
{
    HWND page = _history_page(o);
    int on = _options_is_checked(page, _HISTORY_RUN_ENABLED);
    _history_enable(page, _HISTORY_RUN_KEEP, on);
    _history_enable(page, _HISTORY_RUN_DAYS_LABEL, on);
    _history_enable(page, _HISTORY_RUN_DAYS, on && _options_is_checked(page, _HISTORY_RUN_KEEP));
}

// Needs o->page_windows to hold this page already, because the update calls at the end look the
// page up there and do not use the page argument.
void _options_history_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    // The offset 63 is the 12 inset, the 45 wide days field and a gap of 6; the shrink 51 is the
    // field and the gap. With width 400 and ks 150 the label starts at x0 + 213, is 376 - 150 - 51
    // = 175 wide and ends at x0 + 388, 12 short of the group's edge.
    constexpr int check_gap = 22, label_gap = 6, days_width = 45, days_label_offset = 63,
                  days_label_shrink = 51;
    constexpr int search_group_height = 149, run_group_top = 160, run_group_height = 101, list_padding = 12;
    int xg = x0 + 12, ab = width - 24;
    // The width helper raises these to the text's width, so they have to start at a known value.
    int ks = 0, kr = 0, ls = 0;
    os_text_width_max_96(o->window, ui_text(OPTIONS_TEXT_KEEP_SEARCH_HISTORY), &ks);
    os_text_width_max_96(o->window, ui_text(OPTIONS_TEXT_KEEP_RUN_HISTORY), &kr);
    os_text_width_max_96(o->window, ui_text(OPTIONS_TEXT_SORT_ALL_BY), &ls);
    // The 22 leaves room for the tick box in front of the text, so the days field can start right
    // where the checkbox ends.
    ks += check_gap;
    kr += check_gap;
    ls += label_gap;
    // Both clear buttons use this one width, which lines up their left edges.
    int cb = _options_button_width(o, ui_text(OPTIONS_TEXT_CLEAR_SEARCH_HISTORY));

    os_create_group_box(page, _HISTORY_SEARCH_GROUP, ui_text(OPTIONS_TEXT_SEARCH_HISTORY), x0, y0, width,
                        search_group_height);
    _options_add_checkbox(o, page, _HISTORY_SEARCH_ENABLED, OPTIONS_TEXT_ENABLE_SEARCH_HISTORY,
                          OPTIONS_TEXT_TIP_ENABLE_SEARCH_HISTORY, xg, y0 + 18, ab, search_history_enabled);
    // The setting is the opposite of the box: a tick means the history is limited to the number of
    // days, so keep_forever is negated here and again in the read-back.
    _options_add_checkbox(o, page, _HISTORY_SEARCH_KEEP, OPTIONS_TEXT_KEEP_SEARCH_HISTORY,
                          OPTIONS_TEXT_TIP_KEEP_SEARCH_HISTORY, xg, y0 + 42, ks,
                          !search_history_keep_forever);
    os_create_number_edit(page, _HISTORY_SEARCH_DAYS, search_history_days_to_keep, 0, 0, 1, xg + ks, y0 + 39,
                          days_width);
    _options_add_tooltip(o, page, _HISTORY_SEARCH_DAYS, ui_text(OPTIONS_TEXT_TIP_SEARCH_DAYS));
    os_create_static(page, _HISTORY_SEARCH_DAYS_LABEL, ui_text(OPTIONS_TEXT_DAYS), 0,
                     x0 + ks + days_label_offset, y0 + 42, ab - ks - days_label_shrink);
    _options_add_checkbox(o, page, _HISTORY_ALWAYS_SUGGEST, OPTIONS_TEXT_ALWAYS_SUGGEST,
                          OPTIONS_TEXT_TIP_ALWAYS_SUGGEST, xg, y0 + 66, ab, search_history_always_suggest);
    os_create_static(page, _HISTORY_SORT_LABEL, ui_text(OPTIONS_TEXT_SORT_ALL_BY), 0, xg, y0 + 90, ls);
    // Passing the same variable for the three texts leaves the widest of them in it; the scroll
    // bar width and padding are added once afterwards.
    int sort_width = 0;
    for (int text : _history_sorts) os_text_width_max_96(o->window, ui_text(text), &sort_width);
    sort_width += os_get_scrollbar_width_96() + list_padding;
    os_create_combobox(page, _HISTORY_SORT, CBS_DROPDOWNLIST, xg + ls, y0 + 87, sort_width);
    for (int text : _history_sorts) os_combo_add_string(page, _HISTORY_SORT, ui_text(text));
    // The items have to be in the list before this, since selecting an index that does not exist
    // leaves the combo box without a selection.
    SendDlgItemMessageW(page, _HISTORY_SORT, CB_SETCURSEL,
                        (WPARAM)_history_sort_item(search_history_show_all_sort), 0);
    _options_add_tooltip(o, page, _HISTORY_SORT, ui_text(OPTIONS_TEXT_TIP_SORT_ALL_BY));
    os_create_button(page, _HISTORY_SEARCH_CLEAR, 0, ui_text(OPTIONS_TEXT_CLEAR_SEARCH_HISTORY),
                     x0 + width - 12 - cb, y0 + 114, cb);
    _options_add_tooltip(o, page, _HISTORY_SEARCH_CLEAR, ui_text(OPTIONS_TEXT_TIP_CLEAR_SEARCH_HISTORY));

    os_create_group_box(page, _HISTORY_RUN_GROUP, ui_text(OPTIONS_TEXT_RUN_HISTORY), x0, y0 + run_group_top,
                        width, run_group_height);
    _options_add_checkbox(o, page, _HISTORY_RUN_ENABLED, OPTIONS_TEXT_ENABLE_RUN_HISTORY,
                          OPTIONS_TEXT_TIP_ENABLE_RUN_HISTORY, xg, y0 + 178, ab, run_history_enabled);
    _options_add_checkbox(o, page, _HISTORY_RUN_KEEP, OPTIONS_TEXT_KEEP_RUN_HISTORY,
                          OPTIONS_TEXT_TIP_KEEP_RUN_HISTORY, xg, y0 + 202, kr, !run_history_keep_forever);
    os_create_number_edit(page, _HISTORY_RUN_DAYS, run_history_days_to_keep, 0, 0, 1, xg + kr, y0 + 199,
                          days_width);
    _options_add_tooltip(o, page, _HISTORY_RUN_DAYS, ui_text(OPTIONS_TEXT_TIP_RUN_DAYS));
    os_create_static(page, _HISTORY_RUN_DAYS_LABEL, ui_text(OPTIONS_TEXT_DAYS), 0,
                     x0 + kr + days_label_offset, y0 + 202, ab - kr - days_label_shrink);
    os_create_button(page, _HISTORY_RUN_CLEAR, 0, ui_text(OPTIONS_TEXT_CLEAR_RUN_HISTORY),
                     x0 + width - 12 - cb, y0 + 226, cb);
    _options_add_tooltip(o, page, _HISTORY_RUN_CLEAR, ui_text(OPTIONS_TEXT_TIP_CLEAR_RUN_HISTORY));
    _options_add_restore_defaults(o, page, _HISTORY_RESTORE, OPTIONS_TEXT_HISTORY_RESTORE_DEFAULTS,
                                  OPTIONS_RESTORE_TOOLTIP, x0, y0, width);
    _options_history_update_search(o);
    _options_history_update_run(o);
}

// Returns 1 for an id of this page that it deals with, even if the notification needs no action,
// and 0 for other ids.
int _options_history_command(options_dialog *o, int id, int code)
{
    HWND page = _history_page(o);
    switch (id) {
    case _HISTORY_SEARCH_ENABLED:
    case _HISTORY_SEARCH_KEEP:
        _options_history_update_search(o);
        _options_enable_apply(o);
        return 1;
    case _HISTORY_RUN_ENABLED:
    case _HISTORY_RUN_KEEP:
        _options_history_update_run(o);
        _options_enable_apply(o);
        return 1;
    case _HISTORY_ALWAYS_SUGGEST: _options_enable_apply(o); return 1;
    case _HISTORY_SORT:
        // A combo box also reports opening, closing and focus changes under this id; a changed
        // selection is what makes the page worth applying.
        if (code == CBN_SELCHANGE) _options_enable_apply(o);
        return 1;
    case _HISTORY_SEARCH_DAYS:
    case _HISTORY_RUN_DAYS:
        if (code == EN_CHANGE) _options_enable_apply(o);
        return 1;
    // Takes effect without Apply. After the stored history is cleared, the windows' own go-to
    // history and the current search text setting are emptied too, so the cleared searches do not
    // live on there.
    case _HISTORY_SEARCH_CLEAR:
        if (_history_confirm(o, OPTIONS_TEXT_CONFIRM_CLEAR_SEARCH_HISTORY)) {
            search_history_clear();
            ui_clear_goto_history_all_windows();
            search = utf8_realloc_copy(search, "");
        }
        return 1;
    case _HISTORY_RUN_CLEAR:
        if (_history_confirm(o, OPTIONS_TEXT_CONFIRM_CLEAR_RUN_HISTORY)) {
            // The rows go first and the windows search again afterwards, so the new results are
            // made from the emptied run history.
            db_run_history_delete(ui_hooks.get_db());
            ui_search_all_windows();
        }
        return 1;
    case _HISTORY_RESTORE: {
        // The guard lasts until the return, because setting the day fields from code raises
        // EN_CHANGE just as typing does.
        options_building_guard building(o);
        CheckDlgButton(page, _HISTORY_SEARCH_ENABLED, BST_UNCHECKED);
        // An unticked keep box means the history is kept for good, so the 90 days set below show
        // in a grey field and take effect once the box is ticked.
        CheckDlgButton(page, _HISTORY_SEARCH_KEEP, BST_UNCHECKED);
        SetDlgItemInt(page, _HISTORY_SEARCH_DAYS, _HISTORY_DAYS_DEFAULT, FALSE);
        CheckDlgButton(page, _HISTORY_ALWAYS_SUGGEST, BST_UNCHECKED);
        CheckDlgButton(page, _HISTORY_RUN_ENABLED, BST_CHECKED);
        CheckDlgButton(page, _HISTORY_RUN_KEEP, BST_UNCHECKED);
        SetDlgItemInt(page, _HISTORY_RUN_DAYS, _HISTORY_DAYS_DEFAULT, FALSE);
        // Item 0 is date searched, which is stored as 2.
        SendDlgItemMessageW(page, _HISTORY_SORT, CB_SETCURSEL, 0, 0);
        // CheckDlgButton sends no click notification, so the grey states have to be worked out
        // again by hand.
        _options_history_update_search(o);
        _options_history_update_run(o);
        _options_enable_apply(o);
        return 1;
    }
    }
    return 0;
}

void _options_history_read_back(options_dialog *, HWND page, options_apply_run *run)
{
    if (_options_read_box(page, _HISTORY_ALWAYS_SUGGEST, &search_history_always_suggest)) run->fonts = 1;
    // Saturated, so that a long or huge number keeps the history for good instead of wrapping
    // into a negative span that the next load would drop.
    search_history_days_to_keep =
        (int32_t)_options_get_number_saturated(page, _HISTORY_SEARCH_DAYS, _HISTORY_DAYS_MAX);
    run_history_days_to_keep =
        (int32_t)_options_get_number_saturated(page, _HISTORY_RUN_DAYS, _HISTORY_DAYS_MAX);
    // The days and keep settings are stored before the enabled boxes are read, so the functions
    // called for a changed box below already find the new values.
    search_history_keep_forever = (int8_t)!_options_is_checked(page, _HISTORY_SEARCH_KEEP);
    run_history_keep_forever = (int8_t)!_options_is_checked(page, _HISTORY_RUN_KEEP);
    if (_options_read_box(page, _HISTORY_SEARCH_ENABLED, &search_history_enabled)) {
        search_history_apply_settings();
        ui_toolbar_layout_all_windows();
    }
    // The order of the two conditions matters: the database is told about the run history only
    // when the box reports a change, and a new search is requested only if that call returns
    // nonzero.
    if (_options_read_box(page, _HISTORY_RUN_ENABLED, &run_history_enabled) &&
        db_run_history_changed(ui_hooks.get_db())) {
        run->research = 1;
        ui_invalidate_run_columns_all_windows();
    }
    // With nothing selected the answer is CB_ERR, which is -1, and the setting keeps its old
    // value. Item 2 stores 0, the search text sort.
    LRESULT item = SendDlgItemMessageW(page, _HISTORY_SORT, CB_GETCURSEL, 0, 0);
    if (item >= 0 && item < 3) search_history_show_all_sort = _history_sort_values[item];
}
