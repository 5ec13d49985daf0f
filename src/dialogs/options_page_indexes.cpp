// Options page 10 "Indexes": where and how the database file is kept, recent changes, and the
// property layout of the index (which properties are stored and which are presorted).
#include "services/config_keys.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/options_internal.h"
#include "dialogs/options_strings.h"
#include "index/db_rebuild.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "window/ui_hooks.h"

namespace {

// Shows the database location and a table of checkboxes that mirror the index settings. The table
// drives the page: the build creates a control for each row, the update greys rows whose parent
// box is unticked, Restore Defaults ticks them from the row, and the read-back stores each tick
// through the row's pointer. Controls outside the table are handled by id in the command function.
// Changes wait for the read-back, apart from the forced rebuild, which starts at once.
constexpr int _INDEXES_LOCATION = 1187;
constexpr int _INDEXES_BROWSE = 1188;
constexpr int _INDEXES_MULTI_USER = 1189;
constexpr int _INDEXES_RESTORE = 1190;
constexpr int _INDEXES_FORCE_REBUILD = 1191;
constexpr int _INDEXES_COMPRESS = 1192;
constexpr int _INDEXES_RECENT_CHANGES = 1193;
constexpr int _INDEXES_SIZE = 1194;
constexpr int _INDEXES_FAST_SIZE = 1195;
constexpr int _INDEXES_DATE_CREATED = 1196;
constexpr int _INDEXES_FAST_DATE_CREATED = 1197;
constexpr int _INDEXES_DATE_MODIFIED = 1198;
constexpr int _INDEXES_FAST_DATE_MODIFIED = 1199;
constexpr int _INDEXES_DATE_ACCESSED = 1200;
constexpr int _INDEXES_FAST_DATE_ACCESSED = 1201;
constexpr int _INDEXES_ATTRIBUTES = 1202;
constexpr int _INDEXES_FAST_ATTRIBUTES = 1203;
constexpr int _INDEXES_FOLDER_SIZE = 1204;
constexpr int _INDEXES_FAST_PATH = 1205;
constexpr int _INDEXES_FAST_EXTENSION = 1206;

// Bytes per record that each property costs, named in the tooltips.
constexpr int _INDEXES_PROPERTY_BYTES = 8;
constexpr int _INDEXES_ATTRIBUTE_BYTES = 4;

// Each box: its row (y0 + row), its column (0 left, 1 right), texts, setting, restore, and the
// index box whose check enables it (0: always enabled).
struct _indexes_box {
    int id;
    int row;
    // A value of -1 makes the box span the whole page width; 0 and 1 share a row between the two
    // columns.
    int column;
    int text;
    int tooltip;
    // A nonzero value is put into the tooltip text as a number, so that text needs a matching
    // placeholder. With 0 the tooltip is copied as it stands.
    int bytes;
    // Points at the global setting itself, which the build reads and the read-back overwrites. It
    // has to be set in every row, since neither of them tests for null.
    int8_t *setting;
    int8_t restore;
    // Has to name a box that is itself a row here. One parent may serve several rows: the size box
    // enables both fast size sort and folder size.
    int enabled_by;
};

// A new row is enough to get a box created, greyed, restored and stored. A box that depends on
// another comes after it, and no parent here has a parent of its own, so the update needs a single
// pass over the rows.
const _indexes_box _indexes_boxes[] = {
    {_INDEXES_MULTI_USER, 47, -1, OPTIONS_TEXT_MULTI_USER, OPTIONS_TEXT_TIP_MULTI_USER, 0,
     &db_multi_user_filename, 0, 0},
    {_INDEXES_COMPRESS, 68, -1, OPTIONS_TEXT_COMPRESS, OPTIONS_TEXT_TIP_COMPRESS, 0, &db_compress, 0, 0},
    {_INDEXES_RECENT_CHANGES, 89, -1, OPTIONS_TEXT_INDEX_RECENT_CHANGES,
     OPTIONS_TEXT_TIP_INDEX_RECENT_CHANGES, 0, &index_recent_changes, 1, 0},
    {_INDEXES_SIZE, 110, 0, 1359, OPTIONS_TEXT_TIP_INDEX_SIZE, _INDEXES_PROPERTY_BYTES, &index_size, 1, 0},
    {_INDEXES_FAST_SIZE, 110, 1, 1371, OPTIONS_TEXT_TIP_FAST_SIZE, _INDEXES_PROPERTY_BYTES, &fast_size_sort,
     1, _INDEXES_SIZE},
    {_INDEXES_FOLDER_SIZE, 131, -1, 1361, OPTIONS_TEXT_TIP_INDEX_FOLDER_SIZE, _INDEXES_PROPERTY_BYTES,
     &index_folder_size, 0, _INDEXES_SIZE},
    {_INDEXES_DATE_CREATED, 152, 0, 1363, OPTIONS_TEXT_TIP_INDEX_DATE_CREATED, _INDEXES_PROPERTY_BYTES,
     &index_date_created, 0, 0},
    {_INDEXES_FAST_DATE_CREATED, 152, 1, 1373, OPTIONS_TEXT_TIP_FAST_DATE_CREATED, _INDEXES_PROPERTY_BYTES,
     &fast_date_created_sort, 0, _INDEXES_DATE_CREATED},
    {_INDEXES_DATE_MODIFIED, 173, 0, 1365, OPTIONS_TEXT_TIP_INDEX_DATE_MODIFIED, _INDEXES_PROPERTY_BYTES,
     &index_date_modified, 1, 0},
    {_INDEXES_FAST_DATE_MODIFIED, 173, 1, 1375, OPTIONS_TEXT_TIP_FAST_DATE_MODIFIED, _INDEXES_PROPERTY_BYTES,
     &fast_date_modified_sort, 1, _INDEXES_DATE_MODIFIED},
    {_INDEXES_DATE_ACCESSED, 194, 0, 1367, OPTIONS_TEXT_TIP_INDEX_DATE_ACCESSED, _INDEXES_PROPERTY_BYTES,
     &index_date_accessed, 0, 0},
    {_INDEXES_FAST_DATE_ACCESSED, 194, 1, 1377, OPTIONS_TEXT_TIP_FAST_DATE_ACCESSED, _INDEXES_PROPERTY_BYTES,
     &fast_date_accessed_sort, 0, _INDEXES_DATE_ACCESSED},
    {_INDEXES_ATTRIBUTES, 215, 0, 1369, OPTIONS_TEXT_TIP_INDEX_ATTRIBUTES, _INDEXES_ATTRIBUTE_BYTES,
     &index_attributes, 0, 0},
    {_INDEXES_FAST_ATTRIBUTES, 215, 1, 1379, OPTIONS_TEXT_TIP_FAST_ATTRIBUTES, _INDEXES_PROPERTY_BYTES,
     &fast_attributes_sort, 0, _INDEXES_ATTRIBUTES},
    {_INDEXES_FAST_PATH, 236, 1, 1381, OPTIONS_TEXT_TIP_FAST_PATH, _INDEXES_PROPERTY_BYTES, &fast_path_sort,
     1, 0},
    {_INDEXES_FAST_EXTENSION, 257, 1, 1383, OPTIONS_TEXT_TIP_FAST_EXTENSION, _INDEXES_PROPERTY_BYTES,
     &fast_extension_sort, 0, 0},
};

HWND _indexes_page(options_dialog *o)
{
    return o->page_windows[OPTIONS_PAGE_INDEXES];
}

// Gives null for an id that is not a checkbox of this page, which is how the command function
// recognises foreign ids.
const _indexes_box *_indexes_find(int id)
{
    for (const _indexes_box &box : _indexes_boxes)
        if (box.id == id) return &box;
    return nullptr;
}

// Asks whether another row depends on this box: 1 for the size box, 0 for fast path sort. An id of
// 0 would match the rows without a parent, so the caller checks first that the id is in the table.
int _indexes_is_index_box(int id)
{
    for (const _indexes_box &box : _indexes_boxes)
        if (box.enabled_by == id) return 1;
    return 0;
}

void _indexes_browse(options_dialog *o)
{
    HWND page = _indexes_page(o);
    utf8_buf text, folder, chosen;
    utf8_buf_init(&text);
    utf8_buf_init(&folder);
    utf8_buf_init(&chosen);
    os_dialog_item_get_text(page, _INDEXES_LOCATION, &text);
    // The text may be relative, so it is resolved to a folder for the browser to start in: first
    // against the local data folder and, if that call reports failure, against the data folder.
    if (!utf8_buf_path_resolve_local_data(&folder, text.buf)) utf8_buf_path_resolve_data(&folder, text.buf);
    // A cancelled browse leaves the field alone. A chosen folder goes into the field and not into
    // the setting; the field's EN_CHANGE then reaches the command function, which enables Apply.
    if (os_dialog_browse_folder(&chosen, o->window, ui_text(OPTIONS_TEXT_BROWSE_DATABASE_TITLE), folder.buf))
        os_dialog_item_set_text(page, _INDEXES_LOCATION, chosen.buf);
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&folder);
    utf8_buf_kill(&text);
}

}  // namespace

// Disabling a box does not untick it. It keeps its tick while grey, shows it again when the parent
// is ticked, and is read back like the others.
void _options_indexes_page_update(options_dialog *o)
{
    HWND page = _indexes_page(o);
    for (const _indexes_box &box : _indexes_boxes) {
        if (!box.enabled_by) continue;
        if (_options_is_checked(page, box.enabled_by))
            os_dialog_item_enable(page, box.id);
        else
            os_dialog_item_disable(page, box.id);
    }
}

void _options_indexes_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    constexpr int column_gap = 12, location_gap = 6, rebuild_row = 278;
    // With width 400 each column is (400 - 12) / 2 = 194 wide, and the right one starts at x0 +
    // 206 and ends at x0 + 400. An odd width leaves one unit unused at the right.
    int cw = (width - column_gap) / 2, xr = x0 + cw + column_gap;
    int browse = _options_button_width(o, ui_text(OPTIONS_TEXT_BROWSE));
    os_create_static(page, -1, ui_text(OPTIONS_TEXT_DATABASE_LOCATION), 0, x0, y0, width);
    // The location setting may be null, which is shown as an empty field.
    HWND edit = os_create_edit(page, _INDEXES_LOCATION, db_location ? db_location : "", 0, 1, x0, y0 + 19,
                               width - browse - location_gap);
    // A path reads from left to right even where the interface language runs the other way.
    os_edit_force_ltr(edit);
    _options_add_tooltip(o, page, _INDEXES_LOCATION, ui_text(OPTIONS_TEXT_TIP_DATABASE_LOCATION));
    os_create_button(page, _INDEXES_BROWSE, 0, ui_text(OPTIONS_TEXT_BROWSE), x0 + width - browse, y0 + 18,
                     browse);
    _options_add_tooltip(o, page, _INDEXES_BROWSE, ui_text(OPTIONS_TEXT_TIP_BROWSE));

    // One buffer serves all the tooltips: each pass overwrites the text of the row before, and it
    // is released once after the loop.
    utf8_buf tip;
    utf8_buf_init(&tip);
    for (const _indexes_box &box : _indexes_boxes) {
        int x = box.column == 1 ? xr : x0;
        int w = box.column < 0 ? width : cw;
        os_create_checkbox(page, box.id, 0, *box.setting != 0, ui_text(box.text), x, y0 + box.row, w);
        // Only rows with a byte count go through the formatter, so a percent sign in one of the
        // other tooltips is shown and not taken for a placeholder.
        if (box.bytes)
            utf8_buf_printf(&tip, ui_text(box.tooltip), box.bytes);
        else
            utf8_buf_copy_utf8(&tip, ui_text(box.tooltip));
        _options_add_tooltip(o, page, box.id, tip.buf);
    }
    utf8_buf_kill(&tip);

    int rebuild = _options_button_width(o, ui_text(OPTIONS_TEXT_FORCE_REBUILD));
    os_create_button(page, _INDEXES_FORCE_REBUILD, 0, ui_text(OPTIONS_TEXT_FORCE_REBUILD), x0,
                     y0 + rebuild_row, rebuild);
    _options_add_tooltip(o, page, _INDEXES_FORCE_REBUILD, ui_text(OPTIONS_TEXT_TIP_FORCE_REBUILD));
    _options_add_restore_defaults(o, page, _INDEXES_RESTORE, OPTIONS_TEXT_INDEXES_RESTORE_DEFAULTS,
                                  OPTIONS_RESTORE_TOOLTIP, x0, y0, width);
    // Comes after the loop because it reads and changes boxes that must exist by then. It also
    // relies on o->page_windows holding this page already.
    _options_indexes_page_update(o);
}

// Ids with behaviour of their own are handled in the switch and return there; what is left is
// looked up in the box table.
int _options_indexes_command(options_dialog *o, int id, int code)
{
    HWND page = _indexes_page(o);
    switch (id) {
    case _INDEXES_LOCATION:
        if (code == EN_CHANGE) _options_enable_apply(o);
        return 1;
    case _INDEXES_BROWSE: _indexes_browse(o); return 1;
    case _INDEXES_FORCE_REBUILD:
        // At once, not on Apply: every index is marked out of date and read anew.
        db_rebuild(ui_hooks.get_db(), 1);
        return 1;
    // Empties the location and ticks recent changes, size, fast size, date modified, fast date
    // modified and fast path; the other boxes are cleared. The settings themselves change at the
    // read-back.
    case _INDEXES_RESTORE: {
        options_building_guard building(o);
        os_dialog_item_set_text(page, _INDEXES_LOCATION, "");
        for (const _indexes_box &box : _indexes_boxes)
            CheckDlgButton(page, box.id, box.restore ? BST_CHECKED : BST_UNCHECKED);
        // The boxes were set from code, which raises no click, so their dependents are brought up
        // to date here.
        _options_indexes_page_update(o);
        _options_enable_apply(o);
        return 1;
    }
    }
    if (!_indexes_find(id)) return 0;
    // Other boxes have no dependents, so a click on them cannot change what is enabled.
    if (_indexes_is_index_box(id)) _options_indexes_page_update(o);
    _options_enable_apply(o);
    return 1;
}

void _options_indexes_read_back(options_dialog *, HWND page, options_apply_run *run)
{
    utf8_buf text;
    utf8_buf_init(&text);
    os_dialog_item_get_text(page, _INDEXES_LOCATION, &text);
    // The old string is handed over and the result stored in its place, so the setting owns its
    // own copy and the local buffer can be released straight after.
    db_location = utf8_realloc_copy(db_location, text.buf);
    utf8_buf_kill(&text);
    for (const _indexes_box &box : _indexes_boxes) *box.setting = (int8_t)_options_is_checked(page, box.id);
    // Raised on each read-back without comparing old and new values, so the caller has to expect
    // it even if nothing on the page was changed.
    run->database = 1;
}
