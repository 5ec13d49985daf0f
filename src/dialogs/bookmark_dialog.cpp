/*
 * Runs two modal dialogs over the bookmark list: one that creates or edits a single bookmark, and
 * an organizer that reorders, deletes, imports and exports. The single dialog is filled from a
 * window's current search state or from an existing bookmark, and on OK its controls are read into
 * a new list node. Opened from a window, it adds to the live list and saves at once; opened from
 * the organizer, it changes only the organizer's working copy. The organizer's OK merges that copy
 * with the live list and saves. Each record lives on its opener's stack for as long as the modal
 * call lasts, and open New/Edit dialogs are also linked in a list where the key hook finds them.
 */
#include "dialogs/bookmark_dialog.h"

#include <commdlg.h>
#include <commctrl.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "services/config_keys.h"
#include "services/filters.h"
#include "services/list_file.h"
#include "base/format.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/bookmark_dialog_internal.h"
#include "dialogs/dialog_file.h"
#include "dialogs/list_organizer.h"
#include "dialogs/shortcut_field.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "services/ui_column.h"
#include "window/ui_internal.h"
#include "window/ui_window.h"

namespace {

constexpr int _BOOKMARK_CLIENT_WIDE = 400;
constexpr int _BOOKMARK_CLIENT_HIGH = 459;
constexpr int _BOOKMARK_ORGANIZE_WIDE = 340;
constexpr int _BOOKMARK_ORGANIZE_HIGH = 372;
constexpr int _BOOKMARK_ORGANIZE_MIN_HIGH = 232;
constexpr int _BOOKMARK_OK_TEXT = 4;
constexpr int _BOOKMARK_CANCEL_TEXT = 1188;
constexpr int _BOOKMARK_CFL_TEXT = 533;
// Two entries per sortable column, ascending then descending, so 26 entries cover columns 0 to 12.
constexpr int _BOOKMARK_SORT_ENTRIES = 26;
// Entry 0 is Details and entries 1 to 15 are thumbnail sizes 32 to 256 in steps of 16.
constexpr int _BOOKMARK_VIEW_ENTRIES = 16;
constexpr int _BOOKMARK_LINK_TYPES = 4;

constexpr list_organizer_ids _bookmark_organize_ids = {BOOKMARK_ORGANIZE_ID_LIST, BOOKMARK_ORGANIZE_ID_NEW, 0,
                                                       BOOKMARK_ORGANIZE_ID_GRIP,
                                                       _BOOKMARK_ORGANIZE_MIN_HIGH};

// Holds the New/Edit dialogs now running, linked and unlinked by _bookmark_dialog_run. The nodes
// are stack records owned by the openers, so nothing here may be freed.
bookmark_dialog *bookmark_dialog_list_head;
bookmark_dialog *bookmark_dialog_list_tail;

// The Remember boxes in the order of their settings, with the presence bit each one stands for.
struct _bookmark_remember_row {
    int id;
    uint32_t bit;
    int value_id;  // the control it enables
};
// Row order matters: _bookmark_remember_byte_settings is indexed by the same row numbers, and the
// view must stay at row 6. A value_id of 0 means the box has no single control to enable; the
// index row's group is handled apart in _bookmark_dialog_update_controls.
constexpr _bookmark_remember_row _bookmark_remember_rows[] = {
    {BOOKMARK_ID_REMEMBER_CASE, BOOKMARK_HAS_MATCH_CASE, BOOKMARK_ID_CASE},
    {BOOKMARK_ID_REMEMBER_WHOLE_WORD, BOOKMARK_HAS_MATCH_WHOLE_WORD, BOOKMARK_ID_WHOLE_WORD},
    {BOOKMARK_ID_REMEMBER_PATH, BOOKMARK_HAS_MATCH_PATH, BOOKMARK_ID_PATH},
    {BOOKMARK_ID_REMEMBER_DIACRITICS, BOOKMARK_HAS_MATCH_DIACRITICS, BOOKMARK_ID_DIACRITICS},
    {BOOKMARK_ID_REMEMBER_REGEX, BOOKMARK_HAS_REGEX, BOOKMARK_ID_REGEX},
    {BOOKMARK_ID_REMEMBER_SORT, BOOKMARK_HAS_SORT, BOOKMARK_ID_SORT},
    {BOOKMARK_ID_REMEMBER_VIEW, BOOKMARK_HAS_VIEW, BOOKMARK_ID_VIEW},
    {BOOKMARK_ID_REMEMBER_FILTER, BOOKMARK_HAS_FILTER, BOOKMARK_ID_FILTER},
    {BOOKMARK_ID_REMEMBER_INDEX, BOOKMARK_HAS_INDEX, 0},
    {BOOKMARK_ID_REMEMBER_SEARCH, BOOKMARK_HAS_SEARCH, BOOKMARK_ID_SEARCH},
};
constexpr int _BOOKMARK_REMEMBER_COUNT =
    int(sizeof(_bookmark_remember_rows) / sizeof(_bookmark_remember_rows[0]));

// The five match boxes and their value bits.
constexpr int _bookmark_match_ids[] = {BOOKMARK_ID_CASE, BOOKMARK_ID_WHOLE_WORD, BOOKMARK_ID_PATH,
                                       BOOKMARK_ID_DIACRITICS, BOOKMARK_ID_REGEX};
// Runs parallel to _bookmark_match_ids and to the array of window flags in
// _bookmark_init_from_window. All three are walked with one index from 0 to 4, so a new match
// option has to go into the same place in each, and the loop bounds have to grow.
constexpr uint32_t _bookmark_match_bits[] = {BOOKMARK_MATCH_CASE, BOOKMARK_MATCH_WHOLE_WORD,
                                             BOOKMARK_MATCH_PATH, BOOKMARK_MATCH_DIACRITICS, BOOKMARK_REGEX};

constexpr list_dialog_tip _bookmark_tips[] = {
    {BOOKMARK_ID_NAME, _BOOKMARK_TEXT_TIP_NAME},
    {BOOKMARK_ID_REMEMBER_CASE, _BOOKMARK_TEXT_TIP_REMEMBER_CASE},
    {BOOKMARK_ID_CASE, _BOOKMARK_TEXT_TIP_CASE},
    {BOOKMARK_ID_REMEMBER_WHOLE_WORD, _BOOKMARK_TEXT_TIP_REMEMBER_WHOLE_WORD},
    {BOOKMARK_ID_WHOLE_WORD, _BOOKMARK_TEXT_TIP_WHOLE_WORD},
    {BOOKMARK_ID_REMEMBER_PATH, _BOOKMARK_TEXT_TIP_REMEMBER_PATH},
    {BOOKMARK_ID_PATH, _BOOKMARK_TEXT_TIP_PATH},
    {BOOKMARK_ID_REMEMBER_DIACRITICS, _BOOKMARK_TEXT_TIP_REMEMBER_DIACRITICS},
    {BOOKMARK_ID_DIACRITICS, _BOOKMARK_TEXT_TIP_DIACRITICS},
    {BOOKMARK_ID_REMEMBER_REGEX, _BOOKMARK_TEXT_TIP_REMEMBER_REGEX},
    {BOOKMARK_ID_REGEX, _BOOKMARK_TEXT_TIP_REGEX},
    {BOOKMARK_ID_REMEMBER_SORT, _BOOKMARK_TEXT_TIP_REMEMBER_SORT},
    {BOOKMARK_ID_SORT, _BOOKMARK_TEXT_TIP_SORT},
    {BOOKMARK_ID_REMEMBER_VIEW, _BOOKMARK_TEXT_TIP_REMEMBER_VIEW},
    {BOOKMARK_ID_VIEW, _BOOKMARK_TEXT_TIP_VIEW},
    {BOOKMARK_ID_REMEMBER_FILTER, _BOOKMARK_TEXT_TIP_REMEMBER_FILTER},
    {BOOKMARK_ID_FILTER, _BOOKMARK_TEXT_TIP_FILTER},
    {BOOKMARK_ID_REMEMBER_SEARCH, _BOOKMARK_TEXT_TIP_REMEMBER_SEARCH},
    {BOOKMARK_ID_SEARCH, _BOOKMARK_TEXT_TIP_SEARCH},
    {BOOKMARK_ID_MACRO, _BOOKMARK_TEXT_TIP_MACRO},
    {BOOKMARK_ID_SHORTCUT, _BOOKMARK_TEXT_TIP_SHORTCUT},
    {BOOKMARK_ID_REMEMBER_INDEX, _BOOKMARK_TEXT_TIP_REMEMBER_INDEX},
    {BOOKMARK_ID_LOCAL, _BOOKMARK_TEXT_TIP_LOCAL},
    {BOOKMARK_ID_FILE_LIST_RADIO, _BOOKMARK_TEXT_TIP_FILE_LIST},
    {BOOKMARK_ID_FILE_LIST, _BOOKMARK_TEXT_TIP_FILE_LIST},
    {BOOKMARK_ID_BROWSE, _BOOKMARK_TEXT_TIP_BROWSE},
    {BOOKMARK_ID_CTP_RADIO, _BOOKMARK_TEXT_TIP_CTP},
    {BOOKMARK_ID_CTP, _BOOKMARK_TEXT_TIP_CTP},
    {BOOKMARK_ID_LINK_TYPE, _BOOKMARK_TEXT_TIP_LINK_TYPE},
};

constexpr list_dialog_tip _bookmark_organize_tips[] = {
    {BOOKMARK_ORGANIZE_ID_LIST, _BOOKMARK_TEXT_TIP_LIST},
    {BOOKMARK_ORGANIZE_ID_NEW, _BOOKMARK_TEXT_TIP_NEW},
    {BOOKMARK_ORGANIZE_ID_EDIT, _BOOKMARK_TEXT_TIP_EDIT},
    {BOOKMARK_ORGANIZE_ID_DELETE, _BOOKMARK_TEXT_TIP_DELETE},
    {BOOKMARK_ORGANIZE_ID_MOVE_UP, _BOOKMARK_TEXT_TIP_MOVE_UP},
    {BOOKMARK_ORGANIZE_ID_MOVE_DOWN, _BOOKMARK_TEXT_TIP_MOVE_DOWN},
    {BOOKMARK_ORGANIZE_ID_IMPORT, _BOOKMARK_TEXT_TIP_IMPORT},
    {BOOKMARK_ORGANIZE_ID_EXPORT, _BOOKMARK_TEXT_TIP_EXPORT},
};

// Indexed by the rows of _bookmark_remember_rows. Row 6, the view, is null because its setting is
// not kept through this byte table; the two accessors below branch on that row before they
// dereference anything.
int8_t *const _bookmark_remember_byte_settings[] = {
    &bookmark_remember_case,
    &bookmark_remember_wholeword,
    &bookmark_remember_path,
    &bookmark_remember_diacritic,
    &bookmark_remember_regex,
    &bookmark_remember_sort,
    nullptr,
    &bookmark_remember_filter,
    &bookmark_remember_index,
    &bookmark_remember_search,
};

// Go through this getter and its setter rather than the table, since row 6 would dereference null
// there.
int _bookmark_remember_setting(int row)
{
    return row == 6 ? bookmark_remember_view : *_bookmark_remember_byte_settings[row];
}

void _bookmark_set_remember_setting(int row, int value)
{
    if (row == 6)
        bookmark_remember_view = value;
    else
        *_bookmark_remember_byte_settings[row] = int8_t(value);
}

// Gives exactly 1 or 0, which lets the result be stored as a setting or combined with && as it is.
int _bookmark_checked(HWND dialog, int id)
{
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

void _bookmark_enable(HWND dialog, int id, int on)
{
    if (on)
        os_dialog_item_enable(dialog, id);
    else
        os_dialog_item_disable(dialog, id);
}

// The values a New/Edit dialog starts with, from a window or a bookmark.
struct _bookmark_initial {
    const char *name, *search, *filter, *file_list, *host, *macro;
    uint32_t flags;
    int sort_entry, view_entry, index, link_type, key_modifiers, key;
};

// Fills the four combo boxes. Selections are later set and read purely by index, so the order in
// which entries are added here is the contract with the sort, view, filter and link type
// conversions.
void _bookmark_fill_lists(bookmark_dialog *d)
{
    HWND dialog = d->dialog;
    int count = 0;
    for (search_filter *f = filter_head; f; f = f->next) count++;
    // One element more than needed keeps the size above zero when there are no filters. The array
    // and its strings belong to the dialog record and are freed in _bookmark_dialog_run.
    d->filter_names = (char **)mem_alloc(sizeof(char *) * uint64_t(count + 1));
    d->filter_count = count;
    int i = 0;
    for (search_filter *f = filter_head; f; f = f->next, i++) {
        // The combo shows the display name, but a bookmark stores the filter's own name. Keeping a
        // copy under the same index lets _bookmark_dialog_read turn the selection back into that
        // name without consulting the filter list again.
        d->filter_names[i] = utf8_realloc_copy(nullptr, f->name);
        os_combo_add_string(dialog, BOOKMARK_ID_FILTER, filter_get_display_name(f));
    }
    utf8_buf text;
    utf8_buf_init(&text);
    for (int entry = 0; entry < _BOOKMARK_SORT_ENTRIES; entry++) {
        // Even entries are ascending and odd ones descending, matching
        // _bookmark_dialog_sort_entry: entry 5 is column 5 / 2 = 2, descending.
        utf8_buf_printf(&text, ui_text(entry % 2 ? LIST_DIALOG_TEXT_DESCENDING : LIST_DIALOG_TEXT_ASCENDING),
                        ui_column_get_display_name(entry / 2));
        os_combo_add_string(dialog, BOOKMARK_ID_SORT, text.buf);
    }
    for (int entry = 0; entry < _BOOKMARK_VIEW_ENTRIES; entry++) {
        _bookmark_dialog_view_text(entry, &text);
        os_combo_add_string(dialog, BOOKMARK_ID_VIEW, text.buf);
    }
    utf8_buf_kill(&text);
    // Relies on the four link type texts having consecutive ids from LIST_DIALOG_TEXT_LINK_DRIVE
    // on, in the order of the stored link type values, because the combo index is saved as the
    // link type.
    for (int type = 0; type < _BOOKMARK_LINK_TYPES; type++)
        os_combo_add_string(dialog, BOOKMARK_ID_LINK_TYPE, ui_text(LIST_DIALOG_TEXT_LINK_DRIVE + type));
}

// Lays the dialog out on a fixed grid: content starts at x 12 and ends at 388, which leaves 376
// for a full row in a client area 400 wide. Label columns are measured from the translated texts,
// and the field beside each label takes what remains, so a longer translation narrows the field
// instead of moving the right edge.
void _bookmark_create_controls(bookmark_dialog *d)
{
    HWND dialog = d->dialog;
    // One width serves a whole column of labels: w is carried through the calls for all the texts,
    // and the padding is added once at the end.
    auto width = [dialog](std::initializer_list<int> texts, int padding) {
        int w = 0;
        for (int text : texts) os_text_width_max_96(dialog, ui_text(text), &w);
        return w + padding;
    };
    int wN = width({LIST_DIALOG_TEXT_NAME_LABEL}, 6);
    int wR =
        width({_BOOKMARK_TEXT_REMEMBER_CASE, _BOOKMARK_TEXT_REMEMBER_WHOLE_WORD, _BOOKMARK_TEXT_REMEMBER_PATH,
               _BOOKMARK_TEXT_REMEMBER_DIACRITICS, _BOOKMARK_TEXT_REMEMBER_REGEX},
              24);
    int wS =
        width({_BOOKMARK_TEXT_REMEMBER_SEARCH, _BOOKMARK_TEXT_REMEMBER_FILTER, _BOOKMARK_TEXT_REMEMBER_SORT,
               _BOOKMARK_TEXT_REMEMBER_VIEW, _BOOKMARK_TEXT_REMEMBER_INDEX},
              24);
    int wF = width({_BOOKMARK_TEXT_FILE_LIST, _BOOKMARK_TEXT_CTP_SERVER}, 24);
    int wL = width({_BOOKMARK_TEXT_LINK_TYPE}, 6);
    int wB = width({LIST_DIALOG_TEXT_BROWSE}, 24);
    if (wB < 51) wB = 51;
    // The scroll bar width is added so that the closed link type box has room for its drop-down
    // arrow beside the longest text.
    int wT = width({LIST_DIALOG_TEXT_LINK_DRIVE, LIST_DIALOG_TEXT_LINK_SHARE,
                    LIST_DIALOG_TEXT_LINK_ADMIN_SHARE, LIST_DIALOG_TEXT_LINK_FTP},
                   12) +
             os_get_scrollbar_width_96();
    int wM = width({LIST_DIALOG_TEXT_MACRO_LABEL, LIST_DIALOG_TEXT_SHORTCUT_LABEL}, 6);
    int wO = width({_BOOKMARK_OK_TEXT, _BOOKMARK_CANCEL_TEXT}, 0);
    if (wO < 51) wO = 51;
    // The minimum applies to the text before this margin, so OK and Cancel are never narrower than
    // 51 + 24 = 75, and both get the same width.
    wO += 24;

    os_create_static(dialog, -1, ui_text(LIST_DIALOG_TEXT_NAME_LABEL), SS_LEFTNOWORDWRAP, 12, 15, wN);
    os_create_edit(dialog, BOOKMARK_ID_NAME, "", WS_GROUP, 1, 12 + wN, 12, 376 - wN);
    struct {
        int remember, remember_text, value, value_text, y;
    } const matches[] = {
        {BOOKMARK_ID_REMEMBER_CASE, _BOOKMARK_TEXT_REMEMBER_CASE, BOOKMARK_ID_CASE, _BOOKMARK_TEXT_MATCH_CASE,
         39},
        {BOOKMARK_ID_REMEMBER_WHOLE_WORD, _BOOKMARK_TEXT_REMEMBER_WHOLE_WORD, BOOKMARK_ID_WHOLE_WORD,
         _BOOKMARK_TEXT_MATCH_WHOLE_WORD, 60},
        {BOOKMARK_ID_REMEMBER_PATH, _BOOKMARK_TEXT_REMEMBER_PATH, BOOKMARK_ID_PATH, _BOOKMARK_TEXT_MATCH_PATH,
         81},
        {BOOKMARK_ID_REMEMBER_DIACRITICS, _BOOKMARK_TEXT_REMEMBER_DIACRITICS, BOOKMARK_ID_DIACRITICS,
         _BOOKMARK_TEXT_MATCH_DIACRITICS, 102},
        {BOOKMARK_ID_REMEMBER_REGEX, _BOOKMARK_TEXT_REMEMBER_REGEX, BOOKMARK_ID_REGEX, _BOOKMARK_TEXT_REGEX,
         123},
    };
    for (const auto &m : matches) {
        os_create_checkbox(dialog, m.remember, 0, 0, ui_text(m.remember_text), 12, m.y, wR);
        os_create_checkbox(dialog, m.value, 0, 0, ui_text(m.value_text), 12 + wR, m.y, 376 - wR);
    }
    os_create_checkbox(dialog, BOOKMARK_ID_REMEMBER_SEARCH, 0, 0, ui_text(_BOOKMARK_TEXT_REMEMBER_SEARCH), 12,
                       147, wS);
    os_create_edit(dialog, BOOKMARK_ID_SEARCH, "", WS_GROUP, 1, 12 + wS, 144, 376 - wS);
    struct {
        int remember, text, combo, y;
    } const combos[] = {
        {BOOKMARK_ID_REMEMBER_FILTER, _BOOKMARK_TEXT_REMEMBER_FILTER, BOOKMARK_ID_FILTER, 171},
        {BOOKMARK_ID_REMEMBER_SORT, _BOOKMARK_TEXT_REMEMBER_SORT, BOOKMARK_ID_SORT, 198},
        {BOOKMARK_ID_REMEMBER_VIEW, _BOOKMARK_TEXT_REMEMBER_VIEW, BOOKMARK_ID_VIEW, 225},
    };
    for (const auto &c : combos) {
        // The box sits 3 lower than its combo so that the label lines up with the text inside the
        // taller control.
        os_create_checkbox(dialog, c.remember, 0, 0, ui_text(c.text), 12, c.y + 3, wS);
        os_create_combobox(dialog, c.combo, CBS_DROPDOWNLIST, 12 + wS, c.y, 376 - wS);
    }
    os_create_checkbox(dialog, BOOKMARK_ID_REMEMBER_INDEX, 0, 0, ui_text(_BOOKMARK_TEXT_REMEMBER_INDEX), 12,
                       252, 376);
    os_create_radio_button(dialog, BOOKMARK_ID_LOCAL, WS_GROUP | WS_TABSTOP, ui_text(_BOOKMARK_TEXT_LOCAL),
                           12, 277, 376);
    os_create_radio_button(dialog, BOOKMARK_ID_FILE_LIST_RADIO, 0, ui_text(_BOOKMARK_TEXT_FILE_LIST), 12, 306,
                           wF);
    // The edit ends 6 before the Browse button: it starts at 12 + wF and is 370 - wB - wF wide, so
    // it stops at 382 - wB, while the button starts at 388 - wB.
    HWND file_list = os_create_edit(dialog, BOOKMARK_ID_FILE_LIST, "", 0, 1, 12 + wF, 303, 370 - wB - wF);
    os_edit_force_ltr(file_list);
    os_create_button(dialog, BOOKMARK_ID_BROWSE, WS_TABSTOP, ui_text(LIST_DIALOG_TEXT_BROWSE), 388 - wB, 302,
                     wB);
    os_create_radio_button(dialog, BOOKMARK_ID_CTP_RADIO, 0, ui_text(_BOOKMARK_TEXT_CTP_SERVER), 12, 335, wF);
    os_create_edit(dialog, BOOKMARK_ID_CTP, "", 0, 1, 12 + wF, 332, 370 - wT - wL - wF);
    // Unlike the other labels, which use -1, this one has an id of its own, because it is enabled
    // and disabled together with the link type box.
    os_create_static(dialog, BOOKMARK_ID_LINK_TYPE_LABEL, ui_text(_BOOKMARK_TEXT_LINK_TYPE),
                     SS_LEFTNOWORDWRAP, 388 - wT - wL, 335, wL);
    HWND link = os_create_combobox(dialog, BOOKMARK_ID_LINK_TYPE, CBS_DROPDOWNLIST, 388 - wT, 331, wT);
    os_combo_force_ltr(link);
    os_create_static(dialog, -1, ui_text(LIST_DIALOG_TEXT_MACRO_LABEL), SS_LEFTNOWORDWRAP, 12, 367, wM);
    os_create_edit(dialog, BOOKMARK_ID_MACRO, "", WS_GROUP, 1, 12 + wM, 364, 376 - wM);
    os_create_static(dialog, -1, ui_text(LIST_DIALOG_TEXT_SHORTCUT_LABEL), SS_LEFTNOWORDWRAP, 12, 394, wM);
    os_create_edit(dialog, BOOKMARK_ID_SHORTCUT, "", WS_GROUP, 1, 12 + wM, 391, 376 - wM);
    // Placed from the right edge with a gap of 6. With wO at 75, OK spans 232 to 307 and Cancel
    // spans 313 to 388.
    os_create_button(dialog, IDOK, WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, ui_text(_BOOKMARK_OK_TEXT),
                     382 - 2 * wO, 424, wO);
    os_create_button(dialog, IDCANCEL, WS_GROUP | WS_TABSTOP, ui_text(_BOOKMARK_CANCEL_TEXT), 388 - wO, 424,
                     wO);
}

// Puts one set of starting values into the controls, whichever source they came from. The combo
// boxes must be filled before this, since selecting an index that does not exist leaves a box
// without a selection.
void _bookmark_set_initial(bookmark_dialog *d, const _bookmark_initial *v)
{
    HWND dialog = d->dialog;
    os_dialog_item_set_text(dialog, BOOKMARK_ID_NAME, v->name);
    os_dialog_item_set_text(dialog, BOOKMARK_ID_SEARCH, v->search);
    for (const _bookmark_remember_row &row : _bookmark_remember_rows)
        CheckDlgButton(dialog, row.id, (v->flags & row.bit) ? BST_CHECKED : BST_UNCHECKED);
    for (int i = 0; i < 5; i++)
        CheckDlgButton(dialog, _bookmark_match_ids[i],
                       (v->flags & _bookmark_match_bits[i]) ? BST_CHECKED : BST_UNCHECKED);
    search_filter *f = filter_find(v->filter);
    // A bookmark can name a filter that is no longer there. The all-files filter takes its place;
    // if that is not found either, -1 clears the selection and _bookmark_dialog_read falls back to
    // FILTER_ALL_FILES_NAME.
    if (!f) f = filter_list_find_all_files(filter_head);
    SendDlgItemMessageW(dialog, BOOKMARK_ID_FILTER, CB_SETCURSEL, f ? filter_get_index(f) : -1, 0);
    SendDlgItemMessageW(dialog, BOOKMARK_ID_SORT, CB_SETCURSEL, v->sort_entry, 0);
    SendDlgItemMessageW(dialog, BOOKMARK_ID_VIEW, CB_SETCURSEL, v->view_entry, 0);
    int radio = v->index == BOOKMARK_INDEX_FILE_LIST ? BOOKMARK_ID_FILE_LIST_RADIO
                : v->index == BOOKMARK_INDEX_CTP     ? BOOKMARK_ID_CTP_RADIO
                                                     : BOOKMARK_ID_LOCAL;
    // CheckRadioButton clears every button whose id lies between the two bounds, so the ids of the
    // three radio buttons must stay together, with the local one first and the CTP one last.
    CheckRadioButton(dialog, BOOKMARK_ID_LOCAL, BOOKMARK_ID_CTP_RADIO, radio);
    os_dialog_item_set_text(dialog, BOOKMARK_ID_FILE_LIST, v->file_list);
    os_dialog_item_set_text(dialog, BOOKMARK_ID_CTP, v->host);
    SendDlgItemMessageW(dialog, BOOKMARK_ID_LINK_TYPE, CB_SETCURSEL, v->link_type, 0);
    os_dialog_item_set_text(dialog, BOOKMARK_ID_MACRO, v->macro);
    // The record, not the text in the edit, is the source for the shortcut: the key hook updates
    // these two fields and _bookmark_dialog_read stores them. The edit only displays them.
    d->key_modifiers = v->key_modifiers;
    d->key = v->key;
    os_hotkey_edit_set(GetDlgItem(dialog, BOOKMARK_ID_SHORTCUT), d->key_modifiers, d->key);
}

// Starts a new bookmark from what the window shows now. The Remember boxes come from the settings
// saved by the last accepted dialog, while the values beside them come from the window, also for
// boxes that start unchecked.
void _bookmark_init_from_window(bookmark_dialog *d)
{
    ui_window *w = d->window;
    _bookmark_initial v = {};
    const char *text = w->search ? w->search : "";
    // The search text doubles as the suggested name. With an empty search the name is empty too,
    // and OK stays disabled until the user types one.
    v.name = v.search = text;
    v.macro = "";
    for (int row = 0; row < _BOOKMARK_REMEMBER_COUNT; row++)
        if (_bookmark_remember_setting(row)) v.flags |= _bookmark_remember_rows[row].bit;
    const uint8_t matches[] = {w->match_case, w->match_whole_word, w->match_path, w->match_diacritics,
                               w->match_regex};
    for (int i = 0; i < 5; i++)
        if (matches[i]) v.flags |= _bookmark_match_bits[i];
    v.filter = w->filter_name ? w->filter_name : "";
    // Builds the combo index directly from the window's state: column 3 gives 6 when ascending and
    // 7 when descending.
    v.sort_entry = 2 * w->sort_column + (w->sort_ascending ? 0 : 1);
    // A size of 0 stands for Details, so the window's thumbnail size counts only while it is
    // showing thumbnails.
    v.view_entry = _bookmark_dialog_view_entry(w->view ? w->thumbnail_size : 0);
    int32_t kind = 0, link_type = BOOKMARK_DEFAULT_LINK_TYPE;
    char *file_list = nullptr, *host = nullptr;
    ui_source_describe(w, &kind, &file_list, &host, &link_type);
    v.index = kind == UI_SOURCE_FILE_LIST ? BOOKMARK_INDEX_FILE_LIST
              : kind == UI_SOURCE_CTP     ? BOOKMARK_INDEX_CTP
                                          : BOOKMARK_INDEX_LOCAL;
    v.file_list = file_list ? file_list : "";
    v.host = host ? host : "";
    v.link_type = kind == UI_SOURCE_CTP ? link_type : BOOKMARK_DEFAULT_LINK_TYPE;
    // v points into file_list and host, so the values must reach the controls before the two
    // strings are freed.
    _bookmark_set_initial(d, &v);
    mem_free(file_list);
    mem_free(host);
}

void _bookmark_init_from_bookmark(bookmark_dialog *d)
{
    const bookmark *b = d->edited;
    // Filled by position in the order of the members of _bookmark_initial. The two zeros hold the
    // places of the sort and view entries, which are converted from the stored values below.
    _bookmark_initial v = {b->name, b->search, b->filter, b->file_list, b->host,          b->macro, b->flags,
                           0,       0,         b->index,  b->link_type, b->key_modifiers, b->key};
    v.sort_entry = _bookmark_dialog_sort_entry(b->sort, b->flags);
    v.view_entry = _bookmark_dialog_view_entry(b->view);
    _bookmark_set_initial(d, &v);
}

// The order matters: the controls must exist before the lists are filled, the lists must be filled
// before a selection can be made, and the starting values must be set before
// _bookmark_dialog_update_controls works out what is enabled.
void _bookmark_dialog_init(bookmark_dialog *d)
{
    HWND dialog = d->dialog;
    os_window_center(GetWindow(dialog, GW_OWNER), dialog, _BOOKMARK_CLIENT_WIDE, _BOOKMARK_CLIENT_HIGH);
    os_window_set_text(dialog, ui_text(d->edited ? _BOOKMARK_TEXT_TITLE_EDIT : _BOOKMARK_TEXT_TITLE_NEW));
    _bookmark_create_controls(d);
    _bookmark_fill_lists(d);
    if (d->edited)
        _bookmark_init_from_bookmark(d);
    else
        _bookmark_init_from_window(d);
    HWND shortcut = GetDlgItem(dialog, BOOKMARK_ID_SHORTCUT);
    // The record is attached before the procedure is replaced, because the new procedure reads it
    // from the window on every message it gets.
    os_window_set_user_data(shortcut, d);
    d->shortcut_edit_proc = os_window_set_proc(shortcut, _bookmark_dialog_shortcut_edit_proc);
    os_dialog_item_set_default(dialog, IDOK);
    _bookmark_dialog_update_controls(d);
    list_dialog_make_tips(&d->tooltip, dialog, _bookmark_tips,
                          int(sizeof(_bookmark_tips) / sizeof(_bookmark_tips[0])));
}

void _bookmark_dialog_browse(bookmark_dialog *d)
{
    utf8_buf filter, current, chosen;
    utf8_buf_init(&filter);
    utf8_buf_init(&current);
    utf8_buf_init(&chosen);
    list_organizer_file_filter(&filter, _BOOKMARK_CFL_TEXT, "cfl");
    os_dialog_item_get_text(d->dialog, BOOKMARK_ID_FILE_LIST, &current);
    // The path already in the field is offered as the starting point, and the field changes only
    // when a file was chosen. The surrounding buffers are released on both outcomes.
    if (os_dialog_open_file(&chosen, d->dialog, ui_text(LIST_DIALOG_TEXT_SELECT_FILE_LIST), current.buf,
                            filter.buf, filter.len, 1, "cfl",
                            OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR))
        os_dialog_item_set_text(d->dialog, BOOKMARK_ID_FILE_LIST, chosen.buf);
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&current);
    utf8_buf_kill(&filter);
}

// Makes an independent copy of a bookmark at the end of a list. It passes the fields one by one,
// so a field added to bookmark has to be added here as well as in _bookmark_equal and
// _bookmark_dialog_read, or it is lost when the organizer merges.
bookmark *_bookmark_copy_append(bookmark **head, bookmark **tail, const bookmark *b)
{
    return bookmark_list_add(head, tail, b->name, b->flags, b->sort, b->view, b->filter, b->search, b->index,
                             b->file_list, b->host, b->link_type, b->macro, b->key_modifiers, b->key);
}

// Reads the dialog into a new bookmark appended to the list.
bookmark *_bookmark_dialog_read(bookmark_dialog *d, bookmark **head, bookmark **tail)
{
    HWND dialog = d->dialog;
    int32_t sort = 0;
    uint32_t flags = 0;
    // This must come before the match and Remember bits are gathered, because it assigns flags
    // outright instead of adding to it. Moved below the loops, it would wipe their bits.
    _bookmark_dialog_sort_from_entry((int)SendDlgItemMessageW(dialog, BOOKMARK_ID_SORT, CB_GETCURSEL, 0, 0),
                                     &sort, &flags);
    int32_t view =
        _bookmark_dialog_view_size((int)SendDlgItemMessageW(dialog, BOOKMARK_ID_VIEW, CB_GETCURSEL, 0, 0));
    // Match values are stored even if their Remember box is off, and so are the sort, view and
    // filter. The BOOKMARK_HAS_ bits record which of them were chosen to be remembered.
    for (int i = 0; i < 5; i++)
        if (_bookmark_checked(dialog, _bookmark_match_ids[i])) flags |= _bookmark_match_bits[i];
    for (const _bookmark_remember_row &row : _bookmark_remember_rows)
        if (_bookmark_checked(dialog, row.id)) flags |= row.bit;
    utf8_buf name, search, macro, file_list, host;
    utf8_buf *texts[] = {&name, &search, &macro, &file_list, &host};
    // All five buffers are passed to bookmark_list_add, but search, file_list and host are read
    // only under certain boxes, so each one is given its content before any control is read.
    for (utf8_buf *t : texts) {
        utf8_buf_init(t);
        utf8_buf_copy_utf8(t, "");
    }
    os_dialog_item_get_text(dialog, BOOKMARK_ID_NAME, &name);
    os_dialog_item_get_text(dialog, BOOKMARK_ID_MACRO, &macro);
    if (flags & BOOKMARK_HAS_SEARCH) os_dialog_item_get_text(dialog, BOOKMARK_ID_SEARCH, &search);
    uint8_t index = BOOKMARK_INDEX_LOCAL;
    uint8_t link_type = BOOKMARK_DEFAULT_LINK_TYPE;
    // Without Remember index, the radio buttons are ignored and the bookmark keeps the local index
    // and the default link type, whatever the disabled controls still show. Only the text of the
    // chosen source is read.
    if (flags & BOOKMARK_HAS_INDEX) {
        if (_bookmark_checked(dialog, BOOKMARK_ID_FILE_LIST_RADIO)) {
            index = BOOKMARK_INDEX_FILE_LIST;
            os_dialog_item_get_text(dialog, BOOKMARK_ID_FILE_LIST, &file_list);
        } else if (_bookmark_checked(dialog, BOOKMARK_ID_CTP_RADIO)) {
            index = BOOKMARK_INDEX_CTP;
            os_dialog_item_get_text(dialog, BOOKMARK_ID_CTP, &host);
            int type = (int)SendDlgItemMessageW(dialog, BOOKMARK_ID_LINK_TYPE, CB_GETCURSEL, 0, 0);
            // CB_GETCURSEL gives -1 when nothing is selected. That has to be caught before the
            // narrowing, which would turn it into 255.
            link_type = uint8_t(type < 0 ? BOOKMARK_DEFAULT_LINK_TYPE : type);
        }
    }
    int entry = (int)SendDlgItemMessageW(dialog, BOOKMARK_ID_FILTER, CB_GETCURSEL, 0, 0);
    const char *filter =
        entry >= 0 && entry < d->filter_count ? d->filter_names[entry] : FILTER_ALL_FILES_NAME;
    bookmark *b =
        bookmark_list_add(head, tail, name.buf, flags, sort, view, filter, search.buf, index, file_list.buf,
                          host.buf, link_type, macro.buf, uint8_t(d->key_modifiers), uint8_t(d->key));
    for (utf8_buf *t : texts) utf8_buf_kill(t);
    return b;
}

// Has three outcomes: a new bookmark goes into the organizer's working list, a new bookmark goes
// into the live list and is saved, or an edited one is replaced in the working list. Only the
// second touches the disk here; the organizer's changes wait for its own OK.
void _bookmark_dialog_ok(bookmark_dialog *d)
{
    HWND dialog = d->dialog;
    if (!d->edited && d->organizer) {
        auto *o = (bookmark_organize_dialog *)os_window_get_user_data(d->organizer);
        bookmark *b = _bookmark_dialog_read(d, &o->head, &o->tail);
        // The list box row carries the bookmark pointer as its item data, which is how the
        // organizer gets from a selected row back to the node.
        os_listbox_set_string(d->organizer, BOOKMARK_ORGANIZE_ID_LIST, -1, b->name, (LPARAM)b);
        list_organizer_update_buttons(d->organizer, &_bookmark_organize_ids, 1);
    } else if (!d->edited) {
        bookmark *b = _bookmark_dialog_read(d, &bookmark_head, &bookmark_tail);
        if (!bookmark_save()) {
            // The user keeps what was typed, to try again or cancel; the list is as it was.
            bookmark_list_remove(&bookmark_head, &bookmark_tail, b);
            list_dialog_save_failed(dialog, _BOOKMARK_TEXT_SAVE_FAILED, "Bookmarks");
            return;
        }
    } else {
        // The dialog is read into a temporary list of one, so that the edited node can keep its
        // address. The list box row and the neighbours in the working list point to that node.
        bookmark *head = nullptr, *tail = nullptr;
        bookmark *fresh = _bookmark_dialog_read(d, &head, &tail);
        // Swap the contents and keep the links: the old strings leave with the temporary list.
        bookmark *next = d->edited->next, *prev = d->edited->prev;
        std::swap(*fresh, *d->edited);
        // The swap also exchanged the links. Editing B in A, B, C leaves the temporary node
        // pointing at A and C, so without this reset freeing the temporary list would run on into
        // C.
        fresh->next = fresh->prev = nullptr;
        d->edited->next = next;
        d->edited->prev = prev;
        bookmark_list_free(&head, &tail);
        os_listbox_set_string(d->organizer, BOOKMARK_ORGANIZE_ID_LIST, d->index, d->edited->name,
                              (LPARAM)d->edited);
    }
    // The boxes become the defaults of the next new bookmark, once it was taken.
    for (int row = 0; row < _BOOKMARK_REMEMBER_COUNT; row++)
        _bookmark_set_remember_setting(row, _bookmark_checked(dialog, _bookmark_remember_rows[row].id));
    EndDialog(dialog, 1);
}

// Runs the dialog modally and cleans up after it. The record is linked before the window is
// created and unlinked only after it has gone, so the key hook can meet a record that has no
// window yet. The filter names are freed last because the OK handler reads them while the modal
// call is running.
void _bookmark_dialog_run(bookmark_dialog *d, HWND owner)
{
    list_link_tail(&bookmark_dialog_list_head, &bookmark_dialog_list_tail, d);
    os_dialog_box(owner, 0, _bookmark_dialog_proc, (LPARAM)d);
    if (d->tooltip) DestroyWindow(d->tooltip);
    list_unlink(&bookmark_dialog_list_head, &bookmark_dialog_list_tail, d);
    for (int i = 0; i < d->filter_count; i++) mem_free(d->filter_names[i]);
    mem_free(d->filter_names);
}

// ---------------------------------------------------------------------------------------------
// Organiser

const char *_bookmark_name(const bookmark *b)
{
    return b->name;
}

// Compares the full content of two bookmarks and ignores the list links, since it is used between
// copies that sit in different lists. Strings are compared by content because each copy has its
// own, and none of them may be null.
bool _bookmark_equal(const bookmark *a, const bookmark *b)
{
    return strcmp(a->name, b->name) == 0 && strcmp(a->search, b->search) == 0 && a->flags == b->flags &&
           a->sort == b->sort && a->view == b->view && strcmp(a->filter, b->filter) == 0 &&
           strcmp(a->macro, b->macro) == 0 && a->key_modifiers == b->key_modifiers && a->key == b->key &&
           a->index == b->index && strcmp(a->file_list, b->file_list) == 0 && strcmp(a->host, b->host) == 0 &&
           a->link_type == b->link_type;
}

void _bookmark_organize_update_buttons(bookmark_organize_dialog *o)
{
    list_organizer_update_buttons(o->dialog, &_bookmark_organize_ids, 1);
}

void _bookmark_organize_layout(bookmark_organize_dialog *o)
{
    list_organizer_layout(o->dialog, &_bookmark_organize_ids);
}

void _bookmark_organize_move_up(bookmark_organize_dialog *o)
{
    list_organizer_move(o->dialog, BOOKMARK_ORGANIZE_ID_LIST, &o->head, &o->tail, 1, _bookmark_name);
    _bookmark_organize_update_buttons(o);
}

void _bookmark_organize_move_down(bookmark_organize_dialog *o)
{
    list_organizer_move(o->dialog, BOOKMARK_ORGANIZE_ID_LIST, &o->head, &o->tail, 0, _bookmark_name);
    _bookmark_organize_update_buttons(o);
}

// Does nothing when no row is selected. The row is deleted before the bookmark, as its item data
// points to the node.
void _bookmark_organize_delete(bookmark_organize_dialog *o)
{
    int index = -1;
    auto *b = (bookmark *)list_organizer_selected(o->dialog, BOOKMARK_ORGANIZE_ID_LIST, &index);
    if (!b) return;
    os_listbox_delete_string(o->dialog, BOOKMARK_ORGANIZE_ID_LIST, index);
    bookmark_list_remove(&o->head, &o->tail, b);
    _bookmark_organize_update_buttons(o);
}

// Loads into the working list only, so Cancel discards an import. The list box is filled again
// from the whole list afterwards, because its rows do not follow the list by themselves. The
// chosen path is kept in the record for the life of the organizer.
void _bookmark_organize_import(bookmark_organize_dialog *o)
{
    utf8_buf path;
    utf8_buf_init(&path);
    if (list_organizer_choose_file(o->dialog, 0, _BOOKMARK_TEXT_IMPORT_TITLE, "Bookmarks.csv",
                                   &o->import_path, &path)) {
        bookmark_list_load(&o->head, &o->tail, path.buf);
        list_organizer_fill(o->dialog, BOOKMARK_ORGANIZE_ID_LIST, o->head, _bookmark_name, -1);
        _bookmark_organize_update_buttons(o);
    }
    utf8_buf_kill(&path);
}

// Adapts bookmark_list_save to the callback that dialog_export_file takes; first is the head of
// the list passed there.
int _bookmark_organize_write(const char *path, void *first)
{
    return bookmark_list_save((const bookmark *)first, path);
}

// Writes the working list, so the exported file includes changes that the user has not yet
// confirmed with OK.
void _bookmark_organize_export(bookmark_organize_dialog *o)
{
    utf8_buf path;
    utf8_buf_init(&path);
    if (list_organizer_choose_file(o->dialog, 1, _BOOKMARK_TEXT_EXPORT_TITLE, "Bookmarks.csv",
                                   &o->export_path, &path))
        dialog_export_file(o->dialog, path.buf, _bookmark_organize_write, o->head);
    utf8_buf_kill(&path);
}

void _bookmark_organize_save_placement(bookmark_organize_dialog *o)
{
    os_window_save_rect(o->dialog, &bookmark_organize_x, &bookmark_organize_y, &bookmark_organize_wide,
                        &bookmark_organize_high);
}

// Commits the working list. The merged list is built from copies and put in place as the live list
// first, because bookmark_save takes no list and works on the live one. Success replaces every
// live node, so no pointer to a live bookmark may be kept across this call.
void _bookmark_organize_ok(bookmark_organize_dialog *o)
{
    bookmark *old_head = bookmark_head, *old_tail = bookmark_tail;
    bookmark *head = nullptr, *tail = nullptr;
    _bookmark_organize_merge_live(&head, &tail, o->head, o->snapshot_head, bookmark_head);
    bookmark_head = head;
    bookmark_tail = tail;
    if (!bookmark_save()) {
        // On failure the merged copies are dropped and the old list, untouched until now, is put
        // back. The dialog stays open with the working list intact, so OK can be pressed again.
        bookmark_list_free(&bookmark_head, &bookmark_tail);
        bookmark_head = old_head;
        bookmark_tail = old_tail;
        list_dialog_save_failed(o->dialog, _BOOKMARK_TEXT_SAVE_FAILED, "Bookmarks");
        return;
    }
    bookmark_list_free(&old_head, &old_tail);
    _bookmark_organize_save_placement(o);
    EndDialog(o->dialog, 1);
}

// The controls are created before they are filled and laid out, and the button states come last
// because they depend on the rows and the selection.
void _bookmark_organize_init(bookmark_organize_dialog *o)
{
    HWND dialog = o->dialog;
    os_window_restore_rect(nullptr, dialog, bookmark_organize_x, bookmark_organize_y, bookmark_organize_wide,
                           bookmark_organize_high, _BOOKMARK_ORGANIZE_WIDE, _BOOKMARK_ORGANIZE_HIGH);
    os_window_set_text(dialog, ui_text(_BOOKMARK_TEXT_ORGANIZE_TITLE));
    list_organizer_create(dialog, &_bookmark_organize_ids, _bookmark_organize_list_proc, &o->list_proc);
    list_organizer_fill(dialog, BOOKMARK_ORGANIZE_ID_LIST, o->head, _bookmark_name, 0);
    list_dialog_make_tips(&o->tooltip, dialog, _bookmark_organize_tips,
                          int(sizeof(_bookmark_organize_tips) / sizeof(_bookmark_organize_tips[0])));
    _bookmark_organize_layout(o);
    _bookmark_organize_update_buttons(o);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure helpers

int _bookmark_dialog_sort_entry(int32_t sort, uint32_t flags)
{
    if (sort < 0 || sort >= _BOOKMARK_SORT_ENTRIES / 2) sort = 0;
    return 2 * sort + ((flags & BOOKMARK_SORT_DESCENDING) ? 1 : 0);
}

// Reverses _bookmark_dialog_sort_entry: 11 gives column 5 and the descending bit. The target of
// descending is overwritten, with 0 for ascending, so other flags must be added after the call. No
// selection, -1, counts as entry 0.
void _bookmark_dialog_sort_from_entry(int entry, int32_t *sort, uint32_t *descending)
{
    if (entry < 0) entry = 0;
    *sort = entry / 2;
    *descending = (entry % 2) ? BOOKMARK_SORT_DESCENDING : 0;
}

int _bookmark_dialog_view_entry(int32_t view)
{
    // No view (a file without one reads -1) shows Details; a size below the smallest thumbnails
    // shows the largest, and a size above the largest stays at it.
    if (view <= 0) return 0;
    if (view < 32) return _BOOKMARK_VIEW_ENTRIES - 1;
    // Rounds down to a listed size: 96 gives 96 / 16 - 1 = 5, and 100 gives 5 as well. The largest
    // entry, 15, corresponds to 256.
    int entry = view / 16 - 1;
    return entry > _BOOKMARK_VIEW_ENTRIES - 1 ? _BOOKMARK_VIEW_ENTRIES - 1 : entry;
}

// Turns an entry back into a size: 1 gives 32, 5 gives 96 and 15 gives 256. No selection and entry
// 0 both give 0, the value for Details.
int32_t _bookmark_dialog_view_size(int entry)
{
    return entry <= 0 ? 0 : (entry + 1) * 16;
}

void _bookmark_dialog_view_text(int entry, utf8_buf *out)
{
    int32_t size = _bookmark_dialog_view_size(entry);
    if (!size) {
        utf8_buf_copy_utf8(out, ui_text(LIST_DIALOG_TEXT_DETAILS));
        return;
    }
    // The named sizes are settings, so which entry gets a name can vary. If two settings are
    // equal, the first match in this chain wins; sizes that match none get the general text.
    int text = size == medium_thumbnail_size        ? LIST_DIALOG_TEXT_THUMBNAILS_MEDIUM
               : size == large_thumbnail_size       ? LIST_DIALOG_TEXT_THUMBNAILS_LARGE
               : size == extra_large_thumbnail_size ? LIST_DIALOG_TEXT_THUMBNAILS_EXTRA_LARGE
                                                    : LIST_DIALOG_TEXT_THUMBNAILS;
    utf8_buf_printf(out, ui_text(text), size, size);
}

// Merges three lists: what the user edited, the live list as it was when the organizer opened, and
// the live list now. The snapshot is what tells changes made elsewhere from the user's own. If A
// and B were there at opening and live now holds A, B and C, then C is missing from the snapshot
// and so was added later, not deleted by the user. The result consists of copies, and the three
// inputs keep their nodes.
void _bookmark_organize_merge_live(bookmark **head, bookmark **tail, const bookmark *working,
                                   const bookmark *snapshot, const bookmark *live)
{
    list_merge_live(
        head, tail, working, snapshot, live, _bookmark_equal, [](const bookmark *) { return false; },
        _bookmark_copy_append);
}

// ---------------------------------------------------------------------------------------------
// Dialog procedures

void _bookmark_dialog_update_controls(bookmark_dialog *d)
{
    HWND dialog = d->dialog;
    _bookmark_enable(dialog, IDOK, GetWindowTextLengthW(GetDlgItem(dialog, BOOKMARK_ID_NAME)) > 0);
    for (const _bookmark_remember_row &row : _bookmark_remember_rows)
        if (row.value_id) _bookmark_enable(dialog, row.value_id, _bookmark_checked(dialog, row.id));
    int index = _bookmark_checked(dialog, BOOKMARK_ID_REMEMBER_INDEX);
    // The source controls need both Remember index and their own radio button. With the file list
    // chosen but Remember index unchecked, all eight controls below are disabled.
    int file_list = index && _bookmark_checked(dialog, BOOKMARK_ID_FILE_LIST_RADIO);
    int ctp = index && _bookmark_checked(dialog, BOOKMARK_ID_CTP_RADIO);
    const struct {
        int id, on;
    } states[] = {
        {BOOKMARK_ID_LOCAL, index},         {BOOKMARK_ID_FILE_LIST_RADIO, index},
        {BOOKMARK_ID_CTP_RADIO, index},     {BOOKMARK_ID_FILE_LIST, file_list},
        {BOOKMARK_ID_BROWSE, file_list},    {BOOKMARK_ID_CTP, ctp},
        {BOOKMARK_ID_LINK_TYPE_LABEL, ctp}, {BOOKMARK_ID_LINK_TYPE, ctp},
    };
    for (const auto &s : states) _bookmark_enable(dialog, s.id, s.on);
}

// Returning 1 marks a message as handled and 0 leaves it to the dialog manager.
INT_PTR CALLBACK _bookmark_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *d = list_dialog_record<bookmark_dialog>(dialog, message, lparam, _bookmark_dialog_init);
    if (message == WM_INITDIALOG) return 1;
    // Messages can arrive before WM_INITDIALOG has attached the record, so d may be null here.
    if (!d || message != WM_COMMAND) return 0;
    int id = LOWORD(wparam), code = HIWORD(wparam);
    switch (id) {
    case IDOK: _bookmark_dialog_ok(d); return 1;
    // Ends without touching any list, and the Remember defaults keep their earlier values too.
    // Escape and the close box also arrive as IDCANCEL.
    case IDCANCEL: EndDialog(dialog, 0); return 1;
    case BOOKMARK_ID_BROWSE: _bookmark_dialog_browse(d); return 1;
    case BOOKMARK_ID_NAME:
        if (code == EN_CHANGE) _bookmark_dialog_update_controls(d);
        return 1;
    // Every box and radio button that decides whether another control is enabled needs a case
    // here, or its dependants stay as they were after a click.
    case BOOKMARK_ID_REMEMBER_CASE:
    case BOOKMARK_ID_REMEMBER_WHOLE_WORD:
    case BOOKMARK_ID_REMEMBER_PATH:
    case BOOKMARK_ID_REMEMBER_DIACRITICS:
    case BOOKMARK_ID_REMEMBER_REGEX:
    case BOOKMARK_ID_REMEMBER_SORT:
    case BOOKMARK_ID_REMEMBER_INDEX:
    case BOOKMARK_ID_LOCAL:
    case BOOKMARK_ID_FILE_LIST_RADIO:
    case BOOKMARK_ID_CTP_RADIO:
    case BOOKMARK_ID_REMEMBER_FILTER:
    case BOOKMARK_ID_REMEMBER_VIEW:
    case BOOKMARK_ID_REMEMBER_SEARCH:
        if (code == BN_CLICKED) _bookmark_dialog_update_controls(d);
        return 1;
    }
    return 0;
}

// Stands in front of the shortcut edit's own procedure. Messages that shortcut_field_swallow
// claims stop here; the rest go on to the saved procedure, through CallWindowProcW as subclassing
// requires.
LRESULT CALLBACK _bookmark_dialog_shortcut_edit_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *d = (bookmark_dialog *)os_window_get_user_data(edit);
    if (shortcut_field_swallow(edit, message)) return 0;
    return CallWindowProcW(d->shortcut_edit_proc, edit, message, wparam, lparam);
}

INT_PTR CALLBACK _bookmark_organize_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *o = list_dialog_record<bookmark_organize_dialog>(dialog, message, lparam, _bookmark_organize_init);
    if (message == WM_INITDIALOG) return 1;
    // A resize can come before the record is attached, so this check has to precede the WM_SIZE
    // branch.
    if (!o) return 0;
    if (message == WM_SIZE) {
        _bookmark_organize_layout(o);
        return 1;
    }
    if (message != WM_COMMAND) return 0;
    int id = LOWORD(wparam), code = HIWORD(wparam);
    switch (id) {
    case BOOKMARK_ORGANIZE_ID_NEW: bookmark_dialog_open_new(dialog); return 1;
    case BOOKMARK_ORGANIZE_ID_EDIT: bookmark_dialog_open_edit(dialog); return 1;
    case BOOKMARK_ORGANIZE_ID_DELETE: _bookmark_organize_delete(o); return 1;
    case BOOKMARK_ORGANIZE_ID_MOVE_UP: _bookmark_organize_move_up(o); return 1;
    case BOOKMARK_ORGANIZE_ID_MOVE_DOWN: _bookmark_organize_move_down(o); return 1;
    case BOOKMARK_ORGANIZE_ID_IMPORT: _bookmark_organize_import(o); return 1;
    case BOOKMARK_ORGANIZE_ID_EXPORT: _bookmark_organize_export(o); return 1;
    case BOOKMARK_ORGANIZE_ID_LIST:
        if (code == LBN_SELCHANGE) _bookmark_organize_update_buttons(o);
        // A double click opens the editor for the selected row; bookmark_dialog_open_edit returns
        // at once if there is none.
        if (code == LBN_DBLCLK) bookmark_dialog_open_edit(dialog);
        return 1;
    case IDOK: _bookmark_organize_ok(o); return 1;
    case IDCANCEL:
        // The placement is kept on Cancel as well as on a successful OK, while the working list is
        // simply dropped by the opener.
        _bookmark_organize_save_placement(o);
        EndDialog(dialog, 0);
        return 1;
    }
    return 0;
}

// Gives the list box keyboard commands for moving, deleting and editing, using the same functions
// as the buttons. Keys handled here return 0 and never reach the list box, so it does not also act
// on them.
LRESULT CALLBACK _bookmark_organize_list_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND dialog = GetParent(list);
    auto *o = (bookmark_organize_dialog *)os_window_get_user_data(dialog);
    switch (shortcut_field_list_key(message, wparam, os_get_modifier_state())) {
    case list_key::up: _bookmark_organize_move_up(o); return 0;
    case list_key::down: _bookmark_organize_move_down(o); return 0;
    case list_key::remove: _bookmark_organize_delete(o); return 0;
    case list_key::edit: bookmark_dialog_open_edit(dialog); return 0;
    case list_key::none: break;
    }
    return CallWindowProcW(o->list_proc, list, message, wparam, lparam);
}

// ---------------------------------------------------------------------------------------------
// Openers and the hook

int bookmark_dialog_translate_shortcut_key(MSG *msg)
{
    // WM_SYSKEYDOWN is included because combinations with Alt arrive as that message.
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
    for (bookmark_dialog *d = bookmark_dialog_list_head; d; d = d->next) {
        // Several dialogs can be open over different windows, so the message is matched by popup.
        // The handle test covers a record that is linked while its window is still being created.
        if (!d->dialog || !os_window_is_in_same_popup(d->dialog, msg->hwnd)) continue;
        return shortcut_field_translate(msg, GetDlgItem(d->dialog, BOOKMARK_ID_SHORTCUT), &d->key_modifiers,
                                        &d->key);
    }
    return 0;
}

// With neither organizer nor edited set, OK adds to the live list and saves at once.
void bookmark_dialog_open_add(ui_window *window)
{
    bookmark_dialog d = {};
    d.window = window;
    _bookmark_dialog_run(&d, window->hwnd);
}

void bookmark_dialog_open_new(HWND organizer)
{
    auto *o = (bookmark_organize_dialog *)os_window_get_user_data(organizer);
    bookmark_dialog d = {};
    // The organizer's window supplies the starting values, so a new bookmark made here begins with
    // the same state as one added straight from that window.
    d.window = o->window;
    d.organizer = organizer;
    _bookmark_dialog_run(&d, organizer);
}

void bookmark_dialog_open_edit(HWND organizer)
{
    int index = -1;
    auto *b = (bookmark *)list_organizer_selected(organizer, BOOKMARK_ORGANIZE_ID_LIST, &index);
    if (!b) return;
    bookmark_dialog d = {};
    d.organizer = organizer;
    d.edited = b;
    // The row index is kept so that OK can update the row of the edited bookmark. The window field
    // stays null, which is fine because only the path for new bookmarks reads it.
    d.index = index;
    _bookmark_dialog_run(&d, organizer);
}

// Works on copies so that Cancel needs no undo: the first list is edited, and the second stays as
// it was at opening for the merge on OK.
void bookmark_organize_dialog_open(ui_window *window)
{
    bookmark_organize_dialog o = {};
    o.window = window;
    bookmark_list_copy(&o.head, &o.tail, bookmark_head);
    bookmark_list_copy(&o.snapshot_head, &o.snapshot_tail, bookmark_head);
    os_dialog_box(window->hwnd, 1, _bookmark_organize_dialog_proc, (LPARAM)&o);
    if (o.tooltip) DestroyWindow(o.tooltip);
    // Both copies are freed whatever the outcome, because a successful OK gave the live list nodes
    // of its own.
    bookmark_list_free(&o.head, &o.tail);
    bookmark_list_free(&o.snapshot_head, &o.snapshot_tail);
    mem_free(o.import_path);
    mem_free(o.export_path);
}
