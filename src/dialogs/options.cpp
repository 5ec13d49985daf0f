/*
 * Runs the Options dialog: a modal window with a tree of pages, whose pages are built when they
 * are first selected. options_dialog_open allocates a zeroed record, links it into the list of
 * open dialogs and frees it once the modal loop has ended; window procedures find the record
 * through their user data. A change of the tree selection leads to _options_build_page, and
 * control commands go through _options_command to the built pages' handlers in _options_pages. The
 * building and initialising fields hold back commands and selection notices while controls are
 * being created. options_translate_message looks at keys before the dialog does and uses the list
 * to find the dialog they belong to.
 */
#include "dialogs/options.h"

#include <algorithm>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/debug.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "dialogs/options_internal.h"
#include "dialogs/options_strings.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_window.h"
#include "volume/service.h"
#include "window/ui_hooks.h"

// Dialogs with different owners can be open together, so they are kept in a list. A record is in
// it from before its window exists until just before it is freed. The parentless pointer marks the
// one dialog opened without an owner, which a second such request only activates.
options_dialog *_options_dialog_first = nullptr;
options_dialog *_options_dialog_last = nullptr;
options_dialog *_options_parentless_dialog = nullptr;

namespace {

// 96-DPI layout of the frame.
constexpr int _OPTIONS_MARGIN = 6;
constexpr int _OPTIONS_PAGE_HEIGHT = 402;
// The parts add up: a margin of 6 and the page's 402 end at 408, another 6 puts the buttons at
// 414, and their 23 with a last margin of 6 gives 443. A change to one of these values has to be
// carried through the others.
constexpr int _OPTIONS_CLIENT_HEIGHT = 443;
constexpr int _OPTIONS_BUTTON_Y = 414;
constexpr int _OPTIONS_BUTTON_HEIGHT = 23;
constexpr int _OPTIONS_MIN_BUTTON_TEXT = 51;
constexpr int _OPTIONS_BUTTON_PADDING = 24;
constexpr int _OPTIONS_MIN_TREE_TEXT = 81;
constexpr int _OPTIONS_TREE_PADDING = 41;
constexpr int _OPTIONS_MIN_PAGE_WIDTH = 340;
constexpr int _OPTIONS_TITLE = 171;
constexpr int _OPTIONS_OK_TEXT = 4;
// A dialog cut to a small screen keeps at least this much of its page, which scrolls.
constexpr int _OPTIONS_MAX_CUT = 250;
constexpr int _OPTIONS_SCROLL_LINE = 16;
// Posted after a key moved the focus, so that a cut page shows the control that has it.
constexpr UINT _OPTIONS_SHOW_FOCUS = WM_APP + 1;

// The six index labels and the seven fast sort labels of the Indexes page, which set the page width.
constexpr int _options_index_labels[] = {1359, 1361, 1363, 1365, 1367, 1369};
constexpr int _options_fast_sort_labels[] = {1371, 1373, 1375, 1377, 1379, 1381, 1383};
// _options_dialog_init passes the lengths of these label tables as plain numbers (6, 7, 4 and 3),
// so a label added to one of them counts towards the page width only when its number there is
// raised too.
constexpr int _options_color_row_labels[] = {OPTIONS_TEXT_FOREGROUND_COLOR, OPTIONS_TEXT_BACKGROUND_COLOR,
                                             OPTIONS_TEXT_FONT_STYLE, OPTIONS_TEXT_SAMPLE};
constexpr int _options_color_choices[] = {OPTIONS_TEXT_DEFAULT, OPTIONS_TEXT_CUSTOM, OPTIONS_TEXT_BOLD};

// The result starts at at_least and only grows, so an empty table or short texts give at_least
// back.
int _options_widest(options_dialog *o, const int *strings, int count, int at_least)
{
    int width = at_least;
    for (int i = 0; i < count; i++) os_text_width_max_96(o->window, ui_text(strings[i]), &width);
    return width;
}

// The page number travels as the item's lParam, which is how _options_selected_page gets from the
// selected item back to a page. The tree keeps its own copy of the text, so the buffer can go
// right after the insertion.
HTREEITEM _options_tree_insert(HWND tree, HTREEITEM parent, int page)
{
    wchar_buf text;
    wchar_buf_init(&text);
    wchar_buf_copy_utf8(&text, ui_text(_options_pages[page].name));
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent ? parent : TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = text.buf;
    insert.item.lParam = page;
    HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&insert);
    wchar_buf_kill(&text);
    return item;
}

// A page refused here keeps a null tree item, since the record starts zeroed; the start-page
// choice and _options_cycle_page both test for that null.
int _options_page_in_tree(int page)
{
    if (page == OPTIONS_PAGE_CTP_SERVER) return allow_ctp_server != 0;
    if (page == OPTIONS_PAGE_HTTP_SERVER) return allow_http_server != 0;
    return 1;
}

void _options_free_volume_list(options_volume_entry *entry)
{
    while (entry) {
        // The link has to be read before the entry that holds it is freed.
        options_volume_entry *next = entry->next;
        mem_free(entry->guid_path);
        mem_free(entry->path);
        mem_free(entry->root);
        mem_free(entry->include_only);
        mem_free(entry);
        entry = next;
    }
}

// Everything the record owns; the pages built elsewhere free their own copies' contents when they
// add them.
void _options_dialog_free(options_dialog *o)
{
    if (o->tooltip) DestroyWindow(o->tooltip);
    _options_free_volume_list(o->ntfs_volume_first);
    _options_free_volume_list(o->refs_volume_first);
    mem_free(o->color_copy);
    mem_free(o->custom_backgrounds);
    mem_free(o->custom_foregrounds);
    for (uint32_t i = 0; i < o->font_name_count; i++) mem_free(o->font_names[i]);
    mem_free(o->font_names);
    mem_free(o->page_strings);
    // The entries are part of the record itself, so just their command strings are freed
    // separately.
    for (auto &item : o->context_menu_copy) mem_free(item.command);
    if (o->foreground_swatch) DeleteObject(o->foreground_swatch);
    if (o->background_swatch) DeleteObject(o->background_swatch);
    config_key_binding_list_free(&o->key_binding_first, &o->key_binding_last);
    // Closing the dialog while it still has the hotkeys suspended would otherwise leave them off
    // for the rest of the program's run.
    if (o->hotkeys_suspended) ui_hooks.resume_hotkeys();
    _options_index_copies_free(o);
    mem_free(o);
}

void _options_unlink(options_dialog *o)
{
    list_unlink(&_options_dialog_first, &_options_dialog_last, o);
}

}  // namespace

// Pages whose controls are built elsewhere show an empty page until then.
const options_page _options_pages[OPTIONS_PAGE_COUNT] = {
    {174, _options_general_build, _options_general_command, _options_general_read_back, nullptr},
    {786, _options_ui_build, _options_ui_command, _options_ui_read_back, nullptr},
    {1187, _options_home_build, _options_home_command, _options_home_read_back, nullptr},
    {98, _options_search_build, _options_search_command, _options_search_read_back, nullptr},
    {1065, _options_results_build, _options_results_command, _options_results_read_back, nullptr},
    {175, _options_view_build, _options_view_command, _options_view_read_back, nullptr},
    {1038, _options_context_menu_build, _options_context_menu_command, _options_context_menu_read_back,
     nullptr},
    {551, _options_colors_build, _options_colors_command, _options_colors_read_back, _options_colors_hook},
    {446, _options_keyboard_build, _options_keyboard_command, _options_keyboard_read_back, nullptr},
    {1007, _options_history_build, _options_history_command, _options_history_read_back, nullptr},
    {552, _options_indexes_build, _options_indexes_command, _options_indexes_read_back, nullptr},
    {176, _options_ntfs_build, _options_ntfs_command, _options_ntfs_read_back, nullptr},
    {1284, _options_refs_build, _options_refs_command, _options_refs_read_back, nullptr},
    {556, _options_folders_build, _options_folders_command, _options_folders_read_back, nullptr},
    {439, _options_filelists_build, _options_filelists_command, _options_filelists_read_back, nullptr},
    {338, _options_exclude_build, _options_exclude_command, _options_exclude_read_back, nullptr},
    {177, _options_ctp_server_build, _options_ctp_server_command, _options_ctp_server_read_back, nullptr},
    {178, _options_http_server_build, _options_http_server_command, _options_http_server_read_back, nullptr},
};

// This does more than light up a button: OK applies nothing while Apply is disabled, so a page
// that changes a value without calling this loses the change when the user presses OK.
void _options_enable_apply(options_dialog *o)
{
    os_dialog_item_enable(o->window, OPTIONS_ID_APPLY);
}

void _options_add_tooltip(options_dialog *o, HWND page, int id, const char *text)
{
    os_tooltip_add_dialog_item(o->tooltip, page, id, text);
}

// A text of up to 51 units gives the common width of 75; a text of 60 gives 84.
int _options_button_width(options_dialog *o, const char *text)
{
    int width = _OPTIONS_MIN_BUTTON_TEXT;
    os_text_width_max_96(o->window, text, &width);
    return width + _OPTIONS_BUTTON_PADDING;
}

void _options_add_restore_defaults(options_dialog *o, HWND page, int id, int text, int tooltip, int x0,
                                   int y0, int width)
{
    // The row is counted from the top of the page's content. The button is set against the right
    // edge: with a content width of 316 and a button of 75 it starts at x0 + 241, so a longer
    // translation grows to the left.
    constexpr int restore_row = 337;
    int button = _options_button_width(o, ui_text(text));
    os_create_button(page, id, 0, ui_text(text), x0 + width - button, y0 + restore_row, button);
    _options_add_tooltip(o, page, id, ui_text(tooltip));
}

void _options_add_checkbox(options_dialog *o, HWND page, int id, int text, int tooltip, int x, int y,
                           int width, int checked)
{
    os_create_checkbox(page, id, 0, checked, ui_text(text), x, y, width);
    // A tooltip id of 0 means that the checkbox has no tip.
    if (tooltip) _options_add_tooltip(o, page, id, ui_text(tooltip));
}

HWND _options_add_combo_row(options_dialog *o, HWND page, int label, int id, const int *items, int count,
                            int x, int y, int selection)
{
    // The label is measured first because the list starts where it ends: a label of 60 units puts
    // the list at x + 66. The list is as wide as its widest item plus room for a scroll bar and
    // padding, so no item is cut off.
    constexpr int label_drop = 4, label_gap = 6, list_padding = 12;
    int label_width = 0;
    os_text_width_max_96(o->window, ui_text(label), &label_width);
    label_width += label_gap;
    os_create_static(page, -1, ui_text(label), 0, x, y + label_drop, label_width);
    int list_width = 0;
    for (int i = 0; i < count; i++) os_text_width_max_96(o->window, ui_text(items[i]), &list_width);
    list_width += os_get_scrollbar_width_96() + list_padding;
    HWND combo = os_create_combobox(page, id, CBS_DROPDOWNLIST, x + label_width, y, list_width);
    for (int i = 0; i < count; i++) os_combo_add_string(page, id, ui_text(items[i]));
    // Out of range leaves no selection, and a read-back then leaves the setting as it was.
    SendMessageW(combo, CB_SETCURSEL, (WPARAM)selection, 0);
    return combo;
}

// Reads leading decimal digits and stops at the first other character, so "12ab" gives 12, while
// an empty text or a leading sign or space gives 0. The maximum must be at least 9, because
// maximum - digit is unsigned.
uint64_t _options_get_number_saturated(HWND page, int id, uint64_t maximum)
{
    utf8_buf text;
    utf8_buf_init(&text);
    os_dialog_item_get_text(page, id, &text);
    uint64_t value = 0;
    for (const char *p = text.buf; *p >= '0' && *p <= '9'; p++) {
        uint64_t digit = (uint64_t)(*p - '0');
        // The test comes before the multiplication so that nothing can overflow. With a maximum of
        // 255 and the text "256", value is 25 at the last digit and (255 - 6) / 10 is 24, so the
        // result is 255; for "255" the limit is 25 and the digit is added normally. Once at the
        // maximum, further digits keep it there.
        value = value > (maximum - digit) / 10 ? maximum : value * 10 + digit;
    }
    utf8_buf_kill(&text);
    return value;
}

int _options_is_checked(HWND page, int id)
{
    // A box in the indeterminate state counts as not checked.
    return IsDlgButtonChecked(page, id) == BST_CHECKED ? 1 : 0;
}

// Returns 1 only if the setting was changed. The box gives 0 or 1, so a setting that held some
// other nonzero value is rewritten to 1 and reported as changed even though its box stayed
// checked.
int _options_read_box(HWND page, int id, int8_t *setting)
{
    int8_t value = (int8_t)_options_is_checked(page, id);
    if (value == *setting) return 0;
    *setting = value;
    return 1;
}

// Gives -1 when the tree has no selection or the item can't be read; callers must test for it
// before using the result as an index.
int _options_selected_page(options_dialog *o)
{
    HWND tree = GetDlgItem(o->window, OPTIONS_ID_TREE);
    HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    if (!item) return -1;
    TVITEMW data = {};
    data.mask = TVIF_PARAM;
    data.hItem = item;
    if (!SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&data)) return -1;
    return (int)data.lParam;
}

void _options_dialog_init(options_dialog *o)
{
    // 1. The tree as wide as the widest page name, also of pages not shown.
    int names[OPTIONS_PAGE_COUNT];
    for (int i = 0; i < OPTIONS_PAGE_COUNT; i++) names[i] = _options_pages[i].name;
    o->tree_width =
        _options_widest(o, names, OPTIONS_PAGE_COUNT, _OPTIONS_MIN_TREE_TEXT) + _OPTIONS_TREE_PADDING;

    // 2. The page as wide as the widest of its rows needs.
    constexpr int index_row_padding = 92, color_row_padding = 132;
    o->page_width = _OPTIONS_MIN_PAGE_WIDTH;
    // An index row holds a label and a fast sort label side by side, so the widest of each are
    // added.
    int indexes = _options_widest(o, _options_index_labels, 6, 0) +
                  _options_widest(o, _options_fast_sort_labels, 7, 0) + index_row_padding;
    if (indexes > o->page_width) o->page_width = indexes;
    // One label column and three equally wide choice columns: labels of 100 and choices of 60 give
    // 100 + 180 + 132 = 412, which replaces the minimum of 340.
    int colors = _options_widest(o, _options_color_row_labels, 4, 0) +
                 3 * _options_widest(o, _options_color_choices, 3, 0) + color_row_padding;
    debug_printf("staticwide2 %d -> %d\n", (int)o->page_width, colors);
    if (colors > o->page_width) o->page_width = colors;

    // 3. Size, place and title.
    int client_width = o->tree_width + o->page_width + 3 * _OPTIONS_MARGIN;
    os_window_center(o->parent, o->window, client_width, _OPTIONS_CLIENT_HEIGHT);
    os_window_set_text(o->window, ui_text(_OPTIONS_TITLE));
    // A screen lower than the dialog cuts it to its work area: the buttons move up to the cut
    // edge, and the tree and the pages end above them (a page scrolls over what it holds).
    RECT client;
    GetClientRect(o->window, &client);
    // Counts up until the shortened layout fits the client height that the window really got. At
    // 96 DPI a client height of 400 ends at a cut of 43, which moves the buttons from 414 to 371
    // and shortens tree and pages from 402 to 359. The limit of 250 leaves pages at least 152
    // high, even if the buttons then fall outside the screen.
    o->cut = 0;
    while (o->cut < _OPTIONS_MAX_CUT && os_scale_y(_OPTIONS_CLIENT_HEIGHT - o->cut) > client.bottom) o->cut++;
    if (o->cut) {
        // The pages' scroll bar comes beside their controls, not over them.
        client_width += os_get_scrollbar_width_96();
        // The window is sized again because it has become wider; its height, and with it the cut,
        // stays as found.
        os_window_center(o->parent, o->window, client_width, _OPTIONS_CLIENT_HEIGHT);
    }

    // 4. OK, Cancel and Apply at the bottom right.
    int button_text = _OPTIONS_MIN_BUTTON_TEXT;
    os_text_width_max_96(o->window, ui_text(_OPTIONS_OK_TEXT), &button_text);
    os_text_width_max_96(o->window, ui_text(OPTIONS_TEXT_CANCEL), &button_text);
    os_text_width_max_96(o->window, ui_text(OPTIONS_TEXT_APPLY), &button_text);
    int button = button_text + _OPTIONS_BUTTON_PADDING;
    // Three buttons, the two gaps between them and the right margin are taken from the width. With
    // a client width of 480 and buttons of 75, OK starts at 237, Cancel at 318 and Apply at 399,
    // which ends at 474.
    int x = client_width - 3 * button - 3 * _OPTIONS_MARGIN;
    int button_y = _OPTIONS_BUTTON_Y - o->cut;
    os_create_button(o->window, IDOK, WS_GROUP | BS_DEFPUSHBUTTON, ui_text(_OPTIONS_OK_TEXT), x, button_y,
                     button);
    os_create_button(o->window, IDCANCEL, 0, ui_text(OPTIONS_TEXT_CANCEL), x + button + _OPTIONS_MARGIN,
                     button_y, button);
    os_create_button(o->window, OPTIONS_ID_APPLY, 0, ui_text(OPTIONS_TEXT_APPLY),
                     x + 2 * (button + _OPTIONS_MARGIN), button_y, button);

    // 5. One tooltip window for every control of every page.
    o->tooltip = os_tooltip_create();
    // The tooltip window exists even with the setting off, so that the page builders can add their
    // tips without asking; it just never shows them.
    if (!tooltips) SendMessageW(o->tooltip, TTM_ACTIVATE, FALSE, 0);

    // 6. The tree, in page order.
    HWND tree = os_create_tree_view(
        o->window, OPTIONS_ID_TREE,
        WS_GROUP | TVS_HASLINES | TVS_DISABLEDRAGDROP | TVS_SHOWSELALWAYS | TVS_TRACKSELECT, _OPTIONS_MARGIN,
        _OPTIONS_MARGIN, o->tree_width, _OPTIONS_PAGE_HEIGHT - o->cut);
    HTREEITEM general = _options_tree_insert(tree, nullptr, OPTIONS_PAGE_GENERAL);
    o->tree_items[OPTIONS_PAGE_GENERAL] = general;
    // The tree's shape comes from the order of the page constants: the pages between General and
    // History become General's children, and those from NTFS to Exclude become children of
    // Indexes. A new page constant has to go into the right range and at the same position in
    // _options_pages.
    for (int page = 1; page < OPTIONS_PAGE_HISTORY; page++)
        o->tree_items[page] = _options_tree_insert(tree, general, page);
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, (LPARAM)general);
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)general);
    o->tree_items[OPTIONS_PAGE_HISTORY] = _options_tree_insert(tree, nullptr, OPTIONS_PAGE_HISTORY);
    HTREEITEM indexes_item = _options_tree_insert(tree, nullptr, OPTIONS_PAGE_INDEXES);
    o->tree_items[OPTIONS_PAGE_INDEXES] = indexes_item;
    for (int page = OPTIONS_PAGE_NTFS; page <= OPTIONS_PAGE_EXCLUDE; page++)
        o->tree_items[page] = _options_tree_insert(tree, indexes_item, page);
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, (LPARAM)indexes_item);
    for (int page = OPTIONS_PAGE_CTP_SERVER; page <= OPTIONS_PAGE_HTTP_SERVER; page++)
        if (_options_page_in_tree(page)) o->tree_items[page] = _options_tree_insert(tree, nullptr, page);

    // 7. The start page; a page without a tree item (its server was disallowed) opens page 0.
    HTREEITEM start = o->tree_items[o->start_page];
    if (!start) start = general;
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)start);
    // Until here selection notices were ignored, which keeps the selections above from building
    // pages. The start page is then built by a direct call, also because selecting an item that is
    // already selected sends no notice.
    o->initialising = 0;
    _options_build_page(o);
    // Nothing has been changed by the user yet, and a disabled Apply is what lets OK close without
    // applying.
    os_dialog_item_disable(o->window, OPTIONS_ID_APPLY);
    // Takes back the 1 that options_dialog_open put there; from now on _options_page_proc passes
    // on commands from the page controls.
    o->building--;
}

// Shows the selected page and hides the others, building it on its first visit only. A page
// visited again keeps its controls with whatever the user has entered, so edits survive a switch
// between pages. The selection is also stored as the last page used.
void _options_build_page(options_dialog *o)
{
    int page = _options_selected_page(o);
    if (page < 0 || page >= OPTIONS_PAGE_COUNT) return;
    last_options_page = (int8_t)page;

    if (!o->page_frames[page]) {
        options_building_guard building(o);
        int frame_x = o->tree_width + 2 * _OPTIONS_MARGIN;
        HWND frame = os_create_tab_control(
            o->window, OPTIONS_ID_FIRST_FRAME + page, 0, frame_x, _OPTIONS_MARGIN,
            o->page_width + (o->cut ? os_get_scrollbar_width_96() : 0), _OPTIONS_PAGE_HEIGHT - o->cut);
        os_tab_append(frame, ui_text(_options_pages[page].name));
        o->page_frames[page] = frame;
        RECT area;
        // The frame's rectangle goes from screen to dialog coordinates, and TCM_ADJUSTRECT then
        // shrinks it to the area under the tab. The page window is a sibling of the frame and not
        // its child, so both have to be shown and hidden together.
        GetWindowRect(frame, &area);
        MapWindowPoints(nullptr, o->window, (POINT *)&area, 2);
        SendMessageW(frame, TCM_ADJUSTRECT, FALSE, (LPARAM)&area);
        HWND window =
            os_dialog_create_page(o->window, _options_page_proc, (LPARAM)o, OPTIONS_ID_FIRST_PAGE + page,
                                  area.left, area.top, area.right - area.left, area.bottom - area.top);
        o->page_windows[page] = window;
        if (o->cut && window) {
            // The controls stand where the whole page would put them; the bar scrolls over them.
            SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) | WS_VSCROLL);
            // A changed frame style takes effect only after SWP_FRAMECHANGED; the client area
            // measured below then already leaves out the scroll bar.
            SetWindowPos(window, nullptr, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
            RECT shown;
            GetClientRect(window, &shown);
            SCROLLINFO info = {sizeof(info), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
            // The range covers the uncut page height, and nMax is inclusive, hence the - 1: a
            // visible height of 330 with 43 cut off gives 372.
            info.nMax = area.bottom - area.top + os_scale_y(o->cut) - 1;
            info.nPage = (UINT)shown.bottom;
            SetScrollInfo(window, SB_VERT, &info, FALSE);
        }
        // The control area, in the page window's 96-DPI coordinates.
        constexpr int content_top = 36, content_inset = 24;
        // The frame starts at tree_width + 12 and is page_width wide, so the content keeps 12
        // units from both of its sides. The builders place controls relative to the page window,
        // which is why the rectangle is mapped; its bottom is not used.
        RECT content = {o->tree_width + content_inset, content_top, o->tree_width + o->page_width, 0};
        os_window_map_rect_96(o->window, window, &content);
        if (_options_pages[page].build)
            _options_pages[page].build(o, window, content.left, content.top, content.right - content.left);
    }

    for (int i = 0; i < OPTIONS_PAGE_COUNT; i++) {
        if (!o->page_frames[i]) continue;
        // SW_SHOWNA shows the page without activating it, so the focus can stay in the tree while
        // the user moves through it.
        int show = i == page ? SW_SHOWNA : SW_HIDE;
        ShowWindow(o->page_frames[i], show);
        ShowWindow(o->page_windows[i], show);
    }

    // The focus may have been inside the page just hidden.
    HWND focus = GetFocus();
    // A control counts as invisible as soon as one of its parents is hidden, so this walk up from
    // the focus finds the case. Without the move the keyboard would stay with a control that can't
    // be seen. WM_NEXTDLGCTL is used rather than SetFocus because it also keeps the default
    // button's state right.
    for (HWND w = focus; w; w = GetParent(w)) {
        if (w == o->window) break;
        if (!IsWindowVisible(w)) {
            HWND first = GetNextDlgTabItem(o->page_windows[page], nullptr, FALSE);
            if (first) SendMessageW(o->window, WM_NEXTDLGCTL, (WPARAM)first, TRUE);
            break;
        }
    }
}

namespace {

// Scrolls a cut page to the position (pixels from the page's top), moving its controls along.
void _options_page_scroll_to(HWND page, int position)
{
    SCROLLINFO info = {sizeof(info), SIF_ALL, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(page, SB_VERT, &info)) return;
    // The last position is the one that shows the page's bottom edge: nMax 372 and nPage 330 give
    // 43. Callers may pass values outside the range, since they are clamped here; a request for 56
    // ends at 43.
    int last = info.nMax - (int)info.nPage + 1;
    position = std::max(info.nMin, std::min(position, last));
    if (position == info.nPos) return;
    SCROLLINFO moved = {sizeof(moved), SIF_POS, 0, 0, 0, position, 0};
    SetScrollInfo(page, SB_VERT, &moved, TRUE);
    // The distance is old minus new, so scrolling down moves the contents up. The controls' places
    // and the bar's position must change together, because the bar is the only record of how far
    // the page has been scrolled.
    ScrollWindowEx(page, 0, info.nPos - position, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
}

int _options_page_scroll_pos(HWND page)
{
    SCROLLINFO info = {sizeof(info), SIF_ALL, 0, 0, 0, 0, 0};
    return GetScrollInfo(page, SB_VERT, &info) ? info.nPos : 0;
}

// Returns 0 if the page has no scroll bar, so that the message can be handled elsewhere, and 1
// otherwise, even when the page did not move.
int _options_page_scroll(HWND page, UINT message, WPARAM wparam)
{
    if (!(GetWindowLongPtrW(page, GWL_STYLE) & WS_VSCROLL)) return 0;
    SCROLLINFO info = {sizeof(info), SIF_ALL, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(page, SB_VERT, &info)) return 0;
    int line = os_scale_y(_OPTIONS_SCROLL_LINE), position = info.nPos;
    if (message == WM_MOUSEWHEEL) {
        // One wheel notch is 120 and scrolls three lines, 48 pixels at 96 DPI. Multiplying before
        // dividing keeps the small steps of fine wheels: 30 still gives 12 pixels. The cast to
        // short preserves the sign for turning the wheel back.
        position -= (short)HIWORD(wparam) * 3 * line / WHEEL_DELTA;
    } else {
        switch (LOWORD(wparam)) {
        case SB_LINEUP: position -= line; break;
        case SB_LINEDOWN: position += line; break;
        case SB_PAGEUP: position -= (int)info.nPage; break;
        case SB_PAGEDOWN: position += (int)info.nPage; break;
        case SB_THUMBTRACK:
        // nTrackPos carries the full 32-bit position, whereas the message itself has just 16 bits
        // for it.
        case SB_THUMBPOSITION: position = info.nTrackPos; break;
        case SB_TOP: position = info.nMin; break;
        // This lies beyond the last valid position and relies on the clamp in
        // _options_page_scroll_to.
        case SB_BOTTOM: position = info.nMax; break;
        default: return 1;
        }
    }
    _options_page_scroll_to(page, position);
    return 1;
}

// Brings the control with the focus into a cut page's view.
void _options_show_focus(options_dialog *o)
{
    HWND focus = GetFocus();
    for (HWND page : o->page_windows) {
        if (!page || !IsChild(page, focus) || !(GetWindowLongPtrW(page, GWL_STYLE) & WS_VSCROLL)) continue;
        RECT control, shown;
        GetWindowRect(focus, &control);
        MapWindowPoints(nullptr, page, (POINT *)&control, 2);
        GetClientRect(page, &shown);
        // The control's edges are relative to the visible part, so they are added to the current
        // position. At position 43 a control whose top is at -20 leads to 23; a bottom edge 20
        // pixels below the view leads to a position 20 higher. The top is tested first, so a
        // control taller than the view isn't pushed further up when its top is hidden.
        int position = _options_page_scroll_pos(page);
        if (control.top < 0)
            _options_page_scroll_to(page, position + control.top);
        else if (control.bottom > shown.bottom)
            _options_page_scroll_to(page, position + control.bottom - shown.bottom);
        return;
    }
}

}  // namespace

INT_PTR CALLBACK _options_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        os_window_set_user_data(page, (void *)lparam);
        return 1;
    }
    // Messages that arrive before WM_INITDIALOG has stored the record find none and get the
    // default handling.
    auto *o = (options_dialog *)os_window_get_user_data(page);
    if (!o) return 0;
    if (message == WM_COMMAND) {
        // Setting a control's text or state while a page is being built can send the same
        // notifications as a user's edit; dropping them keeps the page handlers from taking them
        // for changes.
        if (!o->building) _options_command(o, LOWORD(wparam), HIWORD(wparam));
        return 1;
    }
    if ((message == WM_VSCROLL || message == WM_MOUSEWHEEL) && _options_page_scroll(page, message, wparam))
        return 1;
    // The page's number is recovered from its window id, given in _options_build_page. The hook
    // sees what is left after commands and handled scrolling, and its result counts only if it
    // returns nonzero.
    int number = os_window_get_id(page) - OPTIONS_ID_FIRST_PAGE;
    if (number >= 0 && number < OPTIONS_PAGE_COUNT && _options_pages[number].hook) {
        INT_PTR result = 0;
        if (_options_pages[number].hook(o, page, message, wparam, lparam, &result)) return result;
    }
    return 0;
}

namespace {

// OK, Cancel and Apply. An apply that waits (for the service) lets the dialog take input: a button
// pressed meanwhile starts no second apply and closes nothing under the running one. OK or Cancel
// pressed then takes effect when it has ended, OK only when it succeeded.
void _options_button(options_dialog *o, int id)
{
    if (o->applying) {
        if (id != OPTIONS_ID_APPLY) o->pending_close = id;
        return;
    }
    int close = id;
    // OK with Apply disabled has nothing to apply and goes straight to closing.
    if (id == OPTIONS_ID_APPLY || (id == IDOK && os_dialog_item_is_enabled(o->window, OPTIONS_ID_APPLY))) {
        int applied = _options_apply(o);
        // If Cancel was pressed during the apply, the dialog closes with 0 even when the apply
        // failed; a pending OK closes it only on success. After a plain Apply, close still holds
        // the Apply id and the dialog stays open. The pending value is cleared in either case so
        // that it can't affect the next press.
        if (o->pending_close) close = o->pending_close;
        o->pending_close = 0;
        if (!applied && close == IDOK) return;
    }
    if (close == IDOK) EndDialog(o->window, 1);
    if (close == IDCANCEL) EndDialog(o->window, 0);
}

}  // namespace

void _options_command(options_dialog *o, int id, int code)
{
    switch (id) {
    case IDOK:
    case IDCANCEL:
    case OPTIONS_ID_APPLY: _options_button(o, id); return;
    }
    // Each built page is asked in page order until one returns nonzero, not just the visible page.
    // A handler must therefore claim only its own control ids, or it keeps commands from the pages
    // after it.
    for (int page = 0; page < OPTIONS_PAGE_COUNT; page++)
        if (o->page_frames[page] && _options_pages[page].command && _options_pages[page].command(o, id, code))
            return;
}

void _options_cycle_page(options_dialog *o, int direction)
{
    int page = _options_selected_page(o);
    if (page < 0) return;
    for (int step = 0; step < OPTIONS_PAGE_COUNT; step++) {
        // Adding the count keeps the remainder from going negative: with 18 pages, a step back
        // from page 0 gives (0 - 1 + 18) % 18 = 17. Pages without a tree item are passed over, and
        // selecting the item makes the tree's notice build and show the page.
        page = (page + direction + OPTIONS_PAGE_COUNT) % OPTIONS_PAGE_COUNT;
        if (o->tree_items[page]) {
            SendDlgItemMessageW(o->window, OPTIONS_ID_TREE, TVM_SELECTITEM, TVGN_CARET,
                                (LPARAM)o->tree_items[page]);
            return;
        }
    }
}

// Returns 1 when the key was used up. Modifiers are compared exactly, so a plain Tab gives 0 and
// is left for the dialog's own navigation.
int _options_handle_key(options_dialog *o, const MSG *msg)
{
    constexpr int ctrl = 1, ctrl_shift = 3;
    int modifiers = os_get_modifier_state();
    switch (msg->wParam) {
    case VK_F5:
        if (modifiers) return 0;
        if (_options_selected_page(o) == OPTIONS_PAGE_NTFS) {
            _options_ntfs_refresh(o);
            return 1;
        }
        if (_options_selected_page(o) == OPTIONS_PAGE_REFS) {
            _options_refs_refresh(o);
            return 1;
        }
        return 0;
    case VK_TAB:
        if (modifiers == ctrl) {
            _options_cycle_page(o, 1);
            return 1;
        }
        if (modifiers == ctrl_shift) {
            _options_cycle_page(o, -1);
            return 1;
        }
        return 0;
    case VK_PRIOR:
    case VK_NEXT:
        if (modifiers != ctrl) return 0;
        _options_cycle_page(o, msg->wParam == VK_NEXT ? 1 : -1);
        return 1;
    }
    return 0;
}

INT_PTR CALLBACK _options_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        auto *o = (options_dialog *)lparam;
        // The record must be reachable and know its window before the initialisation runs, because
        // creating the tree and the buttons already sends messages to this procedure.
        os_window_set_user_data(window, o);
        o->window = window;
        _options_dialog_init(o);
        return 1;
    }
    auto *o = (options_dialog *)os_window_get_user_data(window);
    if (!o) return 0;
    switch (message) {
    case WM_SYSCOLORCHANGE: {
        // Windows sends this message to top-level windows only, so it is handed on to the colours
        // page, provided that one has been built.
        HWND page = o->page_windows[OPTIONS_PAGE_FONTS_AND_COLORS];
        if (page && _options_pages[OPTIONS_PAGE_FONTS_AND_COLORS].hook) {
            INT_PTR result = 0;
            _options_pages[OPTIONS_PAGE_FONTS_AND_COLORS].hook(o, page, message, wparam, lparam, &result);
        }
        return 0;
    }
    case WM_NOTIFY: {
        auto *header = (NMHDR *)lparam;
        // Either form of the notice is accepted, since the tree may report in Unicode or ANSI.
        if (header->idFrom == OPTIONS_ID_TREE &&
            (header->code == TVN_SELCHANGEDW || header->code == TVN_SELCHANGEDA) && !o->initialising)
            _options_build_page(o);
        return 1;
    }
    case WM_COMMAND: _options_command(o, LOWORD(wparam), HIWORD(wparam)); return 1;
    case _OPTIONS_SHOW_FOCUS: _options_show_focus(o); return 1;
    case WM_MOUSEWHEEL: {
        // The wheel over a cut page scrolls it, wherever the focus is.
        int page = _options_selected_page(o);
        if (page >= 0 && o->page_windows[page])
            return _options_page_scroll(o->page_windows[page], message, wparam);
        return 0;
    }
    }
    return 0;
}

void options_dialog_open(HWND owner, int page)
{
    if (page < 0 || page >= OPTIONS_PAGE_COUNT) page = 0;
    if (!owner && _options_parentless_dialog) {
        os_window_activate(_options_parentless_dialog->window);
        return;
    }
    auto *o = (options_dialog *)mem_alloc(sizeof(options_dialog));
    // Later code depends on the zeroes: a null page frame means not built yet, and a null tree
    // item means not in the tree.
    mem_set(o, 0, sizeof(options_dialog));
    o->building = 1;
    o->initialising = 1;
    o->start_page = page;
    o->parent = owner;
    if (!owner) _options_parentless_dialog = o;
    list_link_tail(&_options_dialog_first, &_options_dialog_last, o);

    // Returns only after EndDialog, so the record outlives every message to the dialog.
    os_dialog_box(owner ? owner : GetDesktopWindow(), 0, _options_dialog_proc, (LPARAM)o);

    if (_options_parentless_dialog == o) _options_parentless_dialog = nullptr;
    // Unlinked before it is freed, since options_translate_message walks this list.
    _options_unlink(o);
    _options_dialog_free(o);
}

int options_translate_message(MSG *msg)
{
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
    for (options_dialog *o = _options_dialog_first; o; o = o->next) {
        int inside = 0;
        // GetParent also leads from an owned popup to its owner, so keys in a box opened over the
        // dialog count as inside. A record whose window doesn't exist yet has a null handle and
        // can't match.
        for (HWND w = msg->hwnd; w; w = GetParent(w))
            if (w == o->window) {
                inside = 1;
                break;
            }
        if (!inside) continue;
        // The dialog's keys move the focus after this look: a cut page shows it then.
        if (o->cut) PostMessageW(o->window, _OPTIONS_SHOW_FOCUS, 0, 0);
        // While a modal box keeps the dialog disabled, page switching and refreshing are held
        // back, but the page key handler is still asked.
        return (IsWindowEnabled(o->window) && _options_handle_key(o, msg)) ||
               _options_handle_page_key(o, msg);
    }
    return 0;
}

int32_t options_get_service_state()
{
    return service_check(1, nullptr);
}
