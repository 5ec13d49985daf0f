// The Advanced Search dialog: a tall page of labelled fields that scrolls inside a resizable
// dialog. Opening reads the window's search into the fields; OK turns them back into search text
// and hands it to the window. One table of controls drives creation, tab order, subclassing,
// warning icons, tooltips, layout and the copy between the controls and the field model, so an
// id cannot drift between them.
#include <windows.h>
#include <commdlg.h>

#include <commctrl.h>

#include <cstring>
#include <initializer_list>

#include "services/advanced_search_filelist.h"
#include "services/config_keys.h"
#include "services/filters.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "dialogs/advanced_search.h"
#include "dialogs/advanced_search_internal.h"
#include "dialogs/advanced_search_strings.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_init.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "window/ui.h"
#include "window/ui_focus.h"
#include "window/ui_search.h"
#include "window/ui_status.h"
#include "window/ui_window.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The control table

enum class _as_kind : uint8_t { heading, label, edit, number, check, date, combo, type, button, icon };

// The widths a position or width is made of (see _advanced_search_page_layout). OWN is the
// control's own text: a heading's in its bold font + 6, a check box's + 24. ANCHOR, for the
// warning icons, is the own width of the heading they follow.
enum : uint16_t {
    // Each bit's position is the index of its width in the array v of
    // _advanced_search_page_layout, so _W is v[0] and _ANCHOR is v[12]. A new width needs a bit
    // here, its value there and a higher _AS_WIDTH_COUNT; the masks are 16 bits wide, which leaves
    // room for three more.
    _W = 1 << 0,
    // The widest of the four word-field labels, plus a gap of 6.
    _L = 1 << 1,
    _A = 1 << 2,
    _WW = 1 << 3,
    _D = 1 << 4,
    _T = 1 << 5,
    // The widest attribute name plus 24, so that the attribute boxes share one width.
    _AT = 1 << 6,
    _U = 1 << 7,
    _LC = 1 << 8,
    // _B1 is the width of the folder browse button and _B2 that of the file list's. They are
    // measured apart because their texts differ.
    _B1 = 1 << 9,
    _B2 = 1 << 10,
    // _OWN is measured anew for each row that asks for it, while _ANCHOR keeps the last such
    // heading's width for the rows after it.
    _OWN = 1 << 11,
    _ANCHOR = 1 << 12,
    _AS_WIDTH_COUNT = 13,
};

// Row flags.
enum : uint8_t {
    _LONG_TEXT = 1,      // room for a list of a million names
    _FORCE_LTR = 2,      // a path reads left to right in any language
    _OUTSIDE_MODEL = 4,  // the Filter combo: OK reads it by its copied filter names
};

// Text ids rather than strings: ui_text turns them into words when the combo is filled.
struct _as_items {
    const int *texts;
    int count;
};

// The position here becomes the combo's index, which the model stores as its selection. Reordering
// the ids changes what a selection means: index 0 is auto-detect and index 2 is UTF-8.
constexpr int _AS_CONTENT_TYPES[] = {AS_TEXT_AUTO_DETECT, AS_TEXT_ANSI, AS_TEXT_UTF8, AS_TEXT_UTF16,
                                     AS_TEXT_UTF16_BE};
// Shared by both size unit combos, and measured by the layout to find the width _U. The order is
// that of the selection index, as with the content types.
constexpr int _AS_UNITS[] = {AS_TEXT_BYTES, AS_TEXT_KB, AS_TEXT_MB, AS_TEXT_GB};
constexpr _as_items _AS_NO_ITEMS = {nullptr, 0};
// The count is written by hand and must follow the array above, as the fill loop trusts it.
constexpr _as_items _AS_CONTENT_ITEMS = {_AS_CONTENT_TYPES, 5};
constexpr _as_items _AS_UNIT_ITEMS = {_AS_UNITS, 4};

// x = x0 + the widths of x_add - those of x_sub; the width likewise.
struct _as_row {
    // Used with GetDlgItem on the page, so it must be unique among the rows; the fixed numbers in
    // _as_warning_visible and _advanced_search_command refer to these ids too.
    int16_t id;
    // Chooses the window class, the subclass procedure and the way the value is copied, and
    // indexes _AS_HEIGHTS, whose order must match the enum.
    _as_kind kind;
    // A ui_text id, or 0 for a control that is created with empty text.
    int16_t text;
    int16_t x0;
    uint16_t x_add, x_sub;
    // Measured from the top of the unscrolled page in 96-DPI units; the layout takes the scroll
    // offset off.
    int16_t y;
    int16_t w0;
    uint16_t w_add, w_sub;
    // A ui_text id for the tooltip, or 0 for none.
    int16_t tip;
    uint8_t flags;
    _as_items items;
};

// With own set, the heading is only as wide as its text and records _ANCHOR, which a warning icon
// needs to stand right after it. Otherwise it spans the page.
constexpr _as_row _heading(int16_t id, int16_t text, int16_t y, bool own = false)
{
    return {id, _as_kind::heading, text, 12, 0, 0, y, 0, own ? _OWN : _W, 0, 0, 0, _AS_NO_ITEMS};
}
// Rows place a label 3 units below the edit or picker beside it: a 15-high label at 33 is centred
// on a 21-high edit at 30.
constexpr _as_row _label(int16_t id, int16_t text, int16_t x0, uint16_t x_add, int16_t y, uint16_t w_add)
{
    return {id, _as_kind::label, text, x0, x_add, 0, y, 0, w_add, 0, 0, 0, _AS_NO_ITEMS};
}
// What is added to x is usually taken off the width, so that right edges line up: an edit at 12 +
// L with width W - L ends at 12 + W. A w0 of -6 leaves a gap before a browse button: the Location
// edit ends at 12 + W - B1 - 6 and its button starts at 12 + W - B1.
constexpr _as_row _edit(int16_t id, int16_t x0, uint16_t x_add, int16_t y, uint16_t w_add, uint16_t w_sub,
                        int16_t tip, uint8_t flags = 0, int16_t w0 = 0)
{
    return {id, _as_kind::edit, 0, x0, x_add, 0, y, w0, w_add, w_sub, tip, flags, _AS_NO_ITEMS};
}
constexpr _as_row _number(int16_t id, int16_t x0, uint16_t x_add, int16_t y, int16_t w0, int16_t tip)
{
    return {id, _as_kind::number, 0, x0, x_add, 0, y, w0, 0, 0, tip, 0, _AS_NO_ITEMS};
}
// A shared column width in w_add lines the boxes up with those of other rows, while _OWN fits a
// box that stands alone.
constexpr _as_row _check(int16_t id, int16_t text, int16_t x0, uint16_t x_add, int16_t y, uint16_t w_add,
                         int16_t tip)
{
    return {id, _as_kind::check, text, x0, x_add, 0, y, 0, w_add, 0, tip, 0, _AS_NO_ITEMS};
}
// The fixed width of 128 is what puts the "to" label of a range at 146: 12 + 128 + a gap of 6.
constexpr _as_row _date(int16_t id, int16_t x0, uint16_t x_add, int16_t y, int16_t tip)
{
    return {id, _as_kind::date, 0, x0, x_add, 0, y, 128, 0, 0, tip, 0, _AS_NO_ITEMS};
}
// The width comes from w0 or from w_add: 128 for the content type, the measured _U for the units,
// the page width for the filter.
constexpr _as_row _combo(int16_t id, int16_t x0, uint16_t x_add, int16_t y, int16_t w0, uint16_t w_add,
                         int16_t tip, _as_items items, uint8_t flags = 0)
{
    return {id, _as_kind::combo, 0, x0, x_add, 0, y, w0, w_add, 0, tip, flags, items};
}
// Right-aligned: x is x0 + W - x_sub. With the same width in x_sub and w_add and an x0 of 12, the
// right edge falls on 12 + W, level with the full-width edits.
constexpr _as_row _button(int16_t id, int16_t text, int16_t x0, uint16_t x_sub, int16_t y, uint16_t w_add,
                          int16_t tip)
{
    return {id, _as_kind::button, text, x0, _W, x_sub, y, 0, w_add, 0, tip, 0, _AS_NO_ITEMS};
}
// Stands after its heading, one unit higher because it is 16 high and the heading 15. The row must
// come after its own heading, made with own set, and before the next such heading, or _ANCHOR
// holds another heading's width.
constexpr _as_row _icon(int16_t id, int16_t heading_y, int16_t tip)
{
    return {id, _as_kind::icon, 0, 12, _ANCHOR, 0, int16_t(heading_y - 1), 16, 0, 0, tip, 0, _AS_NO_ITEMS};
}

// The three match boxes of a word field: case, whole words, diacritics at one y, after a label
// column (x0 12 + L) or at the left edge.
#define AS_MATCH_BOXES(case_id, whole_id, diacritics_id, x_add, y)                                           \
    _check(case_id, AS_TEXT_MATCH_CASE, 12, x_add, y, _A, AS_TEXT_TIP_MATCH_CASE),                           \
        _check(whole_id, AS_TEXT_MATCH_WHOLE_WORDS, 18, x_add | _A, y, _WW, AS_TEXT_TIP_MATCH_WHOLE_WORDS),  \
        _check(diacritics_id, AS_TEXT_MATCH_DIACRITICS, 24, x_add | _A | _WW, y, _D,                         \
               AS_TEXT_TIP_MATCH_DIACRITICS)

// A date range: picker, "to", picker.
#define AS_DATE_RANGE(from_id, to_label, to_id, y, tip)                                                      \
    _date(from_id, 12, 0, y, tip), _label(to_label, AS_TEXT_TO, 146, 0, int16_t(y + 3), _T),                 \
        _date(to_id, 146, _T, y, tip)

// A number range: edit, "to", edit.
#define AS_NUMBER_RANGE(from_id, to_label, to_id, y, tip)                                                    \
    _number(from_id, 12, 0, y, 128, tip), _label(to_label, AS_TEXT_TO, 146, 0, int16_t(y + 3), _T),          \
        _number(to_id, 146, _T, y, 128, tip)

// Rows are created in this order, which gives the tab order; the place on the page comes from y
// alone. The Size rows show this: they sit at y 474, between Date Modified and Date Created, but
// are reached after the extension rows at 834. Moving a group therefore means changing the y of
// its rows, and moving the rows as well if Tab should follow.
constexpr _as_row _AS_ROWS[] = {
    _heading(1002, AS_TEXT_FILE_NAMES, 12),
    _label(1003, AS_TEXT_ALL_WORDS, 12, 0, 33, _L),
    _edit(AS_ALL_WORDS, 12, _L, 30, _W, _L, AS_TEXT_TIP_ALL_WORDS),
    _check(AS_ALL_CASE, AS_TEXT_MATCH_CASE, 12, _L, 57, _A, AS_TEXT_TIP_MATCH_CASE),
    _check(AS_ALL_WHOLE_WORD, AS_TEXT_MATCH_WHOLE_WORDS, 18, _L | _A, 57, _WW, AS_TEXT_TIP_MATCH_WHOLE_WORDS),
    _check(AS_ALL_DIACRITICS, AS_TEXT_MATCH_DIACRITICS, 24, _L | _A | _WW, 57, _D,
           AS_TEXT_TIP_MATCH_DIACRITICS),
    _label(1008, AS_TEXT_PHRASE, 12, 0, 81, _L),
    _edit(AS_PHRASE, 12, _L, 78, _W, _L, AS_TEXT_TIP_PHRASE),
    AS_MATCH_BOXES(AS_PHRASE_CASE, AS_PHRASE_WHOLE_WORD, AS_PHRASE_DIACRITICS, _L, 105),
    _label(1013, AS_TEXT_ANY_WORDS, 12, 0, 129, _L),
    _edit(AS_ANY_WORDS, 12, _L, 126, _W, _L, AS_TEXT_TIP_WORDS),
    AS_MATCH_BOXES(AS_ANY_CASE, AS_ANY_WHOLE_WORD, AS_ANY_DIACRITICS, _L, 153),
    _label(1018, AS_TEXT_NONE_WORDS, 12, 0, 177, _L),
    _edit(AS_NONE_WORDS, 12, _L, 174, _W, _L, AS_TEXT_TIP_WORDS),
    AS_MATCH_BOXES(AS_NONE_CASE, AS_NONE_WHOLE_WORD, AS_NONE_DIACRITICS, _L, 201),
    _heading(1023, AS_TEXT_CONTENT, 234, true),
    _icon(1024, 234, AS_TEXT_TIP_CONTENT_WARNING),
    _edit(AS_CONTENT, 12, 0, 252, _W, 0, AS_TEXT_TIP_CONTENT),
    _check(AS_CONTENT_CASE, AS_TEXT_MATCH_CASE, 12, 0, 279, _A, AS_TEXT_TIP_MATCH_CASE),
    _check(AS_CONTENT_WHOLE_WORD, AS_TEXT_MATCH_WHOLE_WORDS, 18, _A, 279, _WW, AS_TEXT_TIP_MATCH_WHOLE_WORDS),
    _check(AS_CONTENT_DIACRITICS, AS_TEXT_MATCH_DIACRITICS, 24, _A | _WW, 279, _D,
           AS_TEXT_TIP_MATCH_DIACRITICS),
    _label(1029, AS_TEXT_CONTENT_TYPE, 12, 0, 303, _LC),
    _combo(AS_CONTENT_TYPE, 12, _LC, 300, 128, 0, AS_TEXT_TIP_CONTENT_TYPE, _AS_CONTENT_ITEMS),
    _heading(1031, AS_TEXT_LOCATED_IN, 339),
    _edit(AS_LOCATION, 12, 0, 357, _W, _B1, AS_TEXT_TIP_LOCATION, _FORCE_LTR, -6),
    _button(1033, AS_TEXT_BROWSE_FOLDER, 12, _B1, 356, _B1, AS_TEXT_TIP_BROWSE_FOLDER),
    _check(AS_SUBFOLDERS, AS_TEXT_INCLUDE_SUBFOLDERS, 12, 0, 384, _OWN, AS_TEXT_TIP_SUBFOLDERS),
    _heading(1035, AS_TEXT_DATE_MODIFIED_HEADING, 417, true),
    _icon(1039, 417, AS_TEXT_TIP_DATE_MODIFIED_WARNING),
    AS_DATE_RANGE(AS_MODIFIED_FROM, 1037, AS_MODIFIED_TO, 435, AS_TEXT_TIP_DATE_MODIFIED),
    _heading(1040, AS_TEXT_DATE_CREATED_HEADING, 531, true),
    _icon(1044, 531, AS_TEXT_TIP_DATE_CREATED_WARNING),
    AS_DATE_RANGE(AS_CREATED_FROM, 1042, AS_CREATED_TO, 549, AS_TEXT_TIP_DATE_CREATED),
    _heading(1045, AS_TEXT_DATE_ACCESSED_HEADING, 588, true),
    _icon(1049, 588, AS_TEXT_TIP_DATE_ACCESSED_WARNING),
    AS_DATE_RANGE(AS_ACCESSED_FROM, 1047, AS_ACCESSED_TO, 606, AS_TEXT_TIP_DATE_ACCESSED),
    _heading(1050, AS_TEXT_DATE_CHANGED_HEADING, 645),
    AS_DATE_RANGE(AS_CHANGED_FROM, 1052, AS_CHANGED_TO, 663, AS_TEXT_TIP_DATE_CHANGED),
    _heading(1056, AS_TEXT_FILTER, 702),
    _combo(AS_FILTER, 12, 0, 720, 0, _W, AS_TEXT_TIP_FILTER, _AS_NO_ITEMS, _OUTSIDE_MODEL),
    _heading(1054, AS_TEXT_TYPE, 759),
    {AS_TYPE, _as_kind::type, 0, 12, 0, 0, 777, 0, _W, 0, AS_TEXT_TIP_TYPE, 0, _AS_NO_ITEMS},
    _heading(1058, AS_TEXT_EXTENSION, 816),
    _edit(AS_EXTENSION, 12, 0, 834, _W, 0, AS_TEXT_TIP_EXTENSION),
    _check(AS_EXTENSION_CASE, AS_TEXT_MATCH_CASE, 12, 0, 861, _A, AS_TEXT_TIP_MATCH_CASE),
    _check(AS_EXTENSION_DIACRITICS, AS_TEXT_MATCH_DIACRITICS, 18, _A, 861, _D, AS_TEXT_TIP_MATCH_DIACRITICS),
    _heading(1062, AS_TEXT_SIZE_HEADING, 474, true),
    _icon(1068, 474, AS_TEXT_TIP_SIZE_WARNING),
    _number(AS_SIZE_MIN, 12, 0, 492, 96, AS_TEXT_TIP_SIZE),
    _combo(AS_SIZE_MIN_UNIT, 114, 0, 492, 0, _U, AS_TEXT_TIP_SIZE_UNIT, _AS_UNIT_ITEMS),
    _label(1065, AS_TEXT_TO, 120, _U, 495, _T),
    _number(AS_SIZE_MAX, 120, _U | _T, 492, 96, AS_TEXT_TIP_SIZE),
    _combo(AS_SIZE_MAX_UNIT, 222, _U | _T, 492, 0, _U, AS_TEXT_TIP_SIZE_UNIT, _AS_UNIT_ITEMS),
    _heading(1069, AS_TEXT_ATTRIBUTES_HEADING, 894, true),
    _icon(1084, 894, AS_TEXT_TIP_ATTRIBUTES_WARNING),
    _check(AS_ARCHIVE, AS_TEXT_ARCHIVE, 12, 0, 912, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_COMPRESSED, AS_TEXT_COMPRESSED, 12, 0, 933, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_DEVICE, AS_TEXT_DEVICE, 12, 0, 954, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_DIRECTORY, AS_TEXT_DIRECTORY, 12, 0, 975, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_ENCRYPTED, AS_TEXT_ENCRYPTED, 12, 0, 996, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_HIDDEN, AS_TEXT_HIDDEN, 12, 0, 1017, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_NORMAL, AS_TEXT_NORMAL, 12, 0, 1038, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_NOT_CONTENT_INDEXED, AS_TEXT_NOT_CONTENT_INDEXED, 12, 0, 1059, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_OFFLINE, AS_TEXT_OFFLINE, 12, 0, 1080, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_READ_ONLY, AS_TEXT_READ_ONLY, 12, 0, 1101, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_REPARSE_POINT, AS_TEXT_REPARSE_POINT, 12, 0, 1122, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_SPARSE_FILE, AS_TEXT_SPARSE_FILE, 12, 0, 1143, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_SYSTEM, AS_TEXT_SYSTEM, 12, 0, 1164, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _check(AS_TEMPORARY, AS_TEXT_TEMPORARY, 12, 0, 1185, _AT, AS_TEXT_TIP_ATTRIBUTES),
    _heading(1085, AS_TEXT_REGEX, 1218),
    _edit(AS_REGEX, 12, 0, 1236, _W, 0, AS_TEXT_TIP_REGEX),
    _check(AS_REGEX_CASE, AS_TEXT_MATCH_CASE, 12, 0, 1263, _A, AS_TEXT_TIP_MATCH_CASE),
    _heading(1088, AS_TEXT_NAME_LENGTH, 1296),
    AS_NUMBER_RANGE(AS_LENGTH_MIN, 1090, AS_LENGTH_MAX, 1314, AS_TEXT_TIP_NAME_LENGTH),
    _check(AS_INCLUDE_PATH, AS_TEXT_INCLUDE_PATH, 12, 0, 1341, _OWN, AS_TEXT_TIP_INCLUDE_PATH),
    _heading(1093, AS_TEXT_DEPTH, 1374),
    AS_NUMBER_RANGE(AS_DEPTH_MIN, 1095, AS_DEPTH_MAX, 1392, AS_TEXT_TIP_DEPTH),
    _heading(1119, AS_TEXT_RUN_COUNT, 1431),
    AS_NUMBER_RANGE(AS_RUN_COUNT_MIN, 1121, AS_RUN_COUNT_MAX, 1449, AS_TEXT_TIP_RUN_COUNT),
    _heading(1123, AS_TEXT_DATE_RUN, 1488),
    AS_DATE_RANGE(AS_RUN_FROM, 1125, AS_RUN_TO, 1506, AS_TEXT_TIP_DATE_RUN),
    _heading(1097, AS_TEXT_CHILD, 1545),
    _edit(AS_CHILD, 12, 0, 1563, _W, 0, AS_TEXT_TIP_CHILD),
    AS_MATCH_BOXES(AS_CHILD_CASE, AS_CHILD_WHOLE_WORD, AS_CHILD_DIACRITICS, 0, 1590),
    _heading(1102, AS_TEXT_CHILD_COUNT, 1623),
    AS_NUMBER_RANGE(AS_CHILD_COUNT_MIN, 1104, AS_CHILD_COUNT_MAX, 1641, AS_TEXT_TIP_CHILD_COUNT),
    _heading(1106, AS_TEXT_CHILD_FILES, 1680),
    AS_NUMBER_RANGE(AS_CHILD_FILES_MIN, 1108, AS_CHILD_FILES_MAX, 1698, AS_TEXT_TIP_CHILD_FILES),
    _heading(1110, AS_TEXT_CHILD_FOLDERS, 1737),
    AS_NUMBER_RANGE(AS_CHILD_FOLDERS_MIN, 1112, AS_CHILD_FOLDERS_MAX, 1755, AS_TEXT_TIP_CHILD_FOLDERS),
    _heading(1127, AS_TEXT_DUPLICATED, 1794, true),
    _icon(1134, 1794, AS_TEXT_TIP_DUPLICATED_WARNING),
    _check(AS_DUPE_NAME, AS_TEXT_NAME, 12, 0, 1812, _OWN, AS_TEXT_TIP_DUPLICATED),
    _check(AS_DUPE_MODIFIED, AS_TEXT_DATE_MODIFIED, 12, 0, 1833, _OWN, AS_TEXT_TIP_DUPLICATED),
    _check(AS_DUPE_CREATED, AS_TEXT_DATE_CREATED, 12, 0, 1854, _OWN, AS_TEXT_TIP_DUPLICATED),
    _check(AS_DUPE_ACCESSED, AS_TEXT_DATE_ACCESSED, 12, 0, 1875, _OWN, AS_TEXT_TIP_DUPLICATED),
    _check(AS_DUPE_SIZE, AS_TEXT_SIZE, 12, 0, 1896, _OWN, AS_TEXT_TIP_DUPLICATED),
    _check(AS_DUPE_ATTRIBUTES, AS_TEXT_ATTRIBUTES, 12, 0, 1917, _OWN, AS_TEXT_TIP_DUPLICATED),
    _heading(1114, AS_TEXT_LIST_NAME, 1950),
    _edit(AS_LIST_NAME, 12, 0, 1968, _W, 0, AS_TEXT_TIP_LIST_NAME),
    AS_MATCH_BOXES(AS_LIST_NAME_CASE, AS_LIST_NAME_WHOLE_WORD, AS_LIST_NAME_DIACRITICS, 0, 1995),
    _heading(1135, AS_TEXT_FILE_LIST, 2028),
    _edit(AS_FILE_LIST, 12, 0, 2046, _W, _B2, AS_TEXT_TIP_FILE_LIST, _LONG_TEXT, -6),
    _button(1137, AS_TEXT_BROWSE, 12, _B2, 2045, _B2, AS_TEXT_TIP_BROWSE_FILE_LIST),
    _check(AS_FILE_LIST_CASE, AS_TEXT_MATCH_CASE, 12, 0, 2073, _A, AS_TEXT_TIP_MATCH_CASE),
    _check(AS_FILE_LIST_DIACRITICS, AS_TEXT_MATCH_DIACRITICS, 18, _A, 2073, _D, AS_TEXT_TIP_MATCH_DIACRITICS),
    _heading(1140, AS_TEXT_ADDITIONAL, 2106),
    _edit(AS_ADDITIONAL, 12, 0, 2124, _W, 0, AS_TEXT_TIP_ADDITIONAL, _LONG_TEXT),
};

#undef AS_MATCH_BOXES
#undef AS_DATE_RANGE
#undef AS_NUMBER_RANGE

// Heights in 96-DPI units; combo boxes are given the height of their dropped-down list.
constexpr int _AS_HEIGHTS[] = {15, 15, 21, 21, 15, 21, 121, 121, 23, 16};

// The default client size, handed to os_window_restore_rect along with the saved rectangle.
constexpr int _AS_DEFAULT_CLIENT_WIDTH = 580;
constexpr int _AS_DEFAULT_CLIENT_HEIGHT = 459;
// A floor for the text width, before 24 is added for the button's padding; the narrowest button is
// thus 75 wide.
constexpr int _AS_BUTTON_MIN_WIDTH = 51;
constexpr int _AS_BUTTON_HEIGHT = 23;
// Space the buttons take below the page: margin, button, margin.
constexpr int _AS_BUTTON_AREA = 47;
// Sent with EM_SETLIMITTEXT, because an edit control's default limit of 32,767 characters would
// stop a long list being typed or pasted.
constexpr DWORD _AS_LONG_TEXT_LIMIT = 0x7FFFFFFE;
constexpr int _AS_WARNING_ICON_RESOURCE = 101;
// The wheel rotation that makes one full notch; finer wheels report fractions of it.
constexpr int _AS_WHEEL_DELTA = 120;

// The page: WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_VSCROLL | DS_CONTROL |
// DS_3DLOOK, built from an empty template.
constexpr DWORD _AS_PAGE_STYLE =
    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_VSCROLL | DS_CONTROL | DS_3DLOOK;

// Duplicate boxes that need their property indexed and fast-sorted.
struct _as_dupe_rule {
    // The check box that is disabled while the rule fails.
    int32_t id;
    // Points at the setting itself, not at a copy, so each check sees its current value.
    int8_t *indexed;
    int8_t *fast;
};
const _as_dupe_rule _AS_DUPE_RULES[] = {
    {AS_DUPE_SIZE, &index_size, &fast_size_sort},
    {AS_DUPE_CREATED, &index_date_created, &fast_date_created_sort},
    {AS_DUPE_MODIFIED, &index_date_modified, &fast_date_modified_sort},
    {AS_DUPE_ACCESSED, &index_date_accessed, &fast_date_accessed_sort},
    {AS_DUPE_ATTRIBUTES, &index_attributes, &fast_attributes_sort},
};

// Both settings must be on: a property that is indexed but not fast-sorted still leaves its box
// disabled.
int _as_dupe_enabled(const _as_dupe_rule &rule)
{
    return *rule.indexed && *rule.fast;
}

// Whether a warning icon shows with the current settings.
int _as_warning_visible(int id)
{
    // The cases are the ids of the _icon rows. The content icon, 1024, has no case and falls to
    // the default, so it shows whatever the settings are.
    switch (id) {
    case 1039: return !index_date_modified;
    case 1044: return !index_date_created;
    case 1049: return !index_date_accessed;
    case 1068: return !index_size;
    case 1084: return !index_attributes;
    case 1134:
        // One failing rule is enough to show the icon. The duplicate name box has no rule and does
        // not count here.
        for (const _as_dupe_rule &rule : _AS_DUPE_RULES)
            if (!_as_dupe_enabled(rule)) return 1;
        return 0;
    default: return 1;
    }
}

// For direct children of the page only, as it reads the user data of the control's parent. The
// page stores the record there in its WM_INITDIALOG, before any child exists.
advanced_search_dialog *_as_from_page_child(HWND control)
{
    return static_cast<advanced_search_dialog *>(os_window_get_user_data(GetParent(control)));
}

advanced_search_window_flags _as_window_flags(const ui_window *window)
{
    // Filled by position, so the order must follow the fields of advanced_search_window_flags.
    return {window->match_case, window->match_whole_word, window->match_path, window->match_diacritics};
}

// ---------------------------------------------------------------------------------------------
// Creation

HWND _as_create_page(advanced_search_dialog *d)
{
    // A DLGTEMPLATE without items, menu, class or title; DWORD-aligned as the system wants it.
    alignas(4) WORD block[12] = {};
    // The structure takes 18 bytes, and the three zero words after it stand for no menu, the
    // default class and an empty title: 24 bytes, exactly the 12 words of the block.
    auto *page_template = reinterpret_cast<DLGTEMPLATE *>(block);
    page_template->style = _AS_PAGE_STYLE;
    // Lets the dialog's keyboard handling step into the page, so that Tab moves through its
    // children as if they were the dialog's own.
    page_template->dwExtendedStyle = WS_EX_CONTROLPARENT;
    // The page procedure gets WM_INITDIALOG during this call and sets d->page itself, so messages
    // handled before the return can already use it.
    HWND page = CreateDialogIndirectParamW(os_instance, page_template, d->dialog, _advanced_search_page_proc,
                                           (LPARAM)d);
    // The template gives the page no id, and the dialog's layout finds it by AS_PAGE.
    if (page) os_window_set_id(page, AS_PAGE);
    return page;
}

// Replaces the window procedure and keeps the first one it replaced. One slot serves all controls
// of a kind, which works because they share a window class and so the same original procedure; a
// control of another class needs a slot of its own.
void _as_subclass(HWND control, WNDPROC proc, WNDPROC *previous)
{
    WNDPROC old = os_window_set_proc(control, proc);
    if (!*previous) *previous = old;
}

void _as_add_type_item(HWND combo, const char *text, int image)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wtext, text);
    COMBOBOXEXITEMW item = {};
    // A negative image leaves the image flags out, so the entry has text and no icon.
    item.mask = CBEIF_TEXT | (image >= 0 ? CBEIF_IMAGE | CBEIF_SELECTEDIMAGE : 0);
    // An index of -1 appends, so entries keep the order in which they are added.
    item.iItem = -1;
    item.pszText = wtext.buf;
    item.iImage = image;
    item.iSelectedImage = image;
    SendMessageW(combo, CBEM_INSERTITEMW, 0, (LPARAM)&item);
    // The combo has made its own copy of the text by now, so the buffer can go.
    wchar_buf_kill(&wtext);
}

// Appends the model's registered types after the items the list already shows.
void _as_insert_types(advanced_search_dialog *d)
{
    HWND combo = GetDlgItem(d->page, AS_TYPE);
    // Whatever is in the list beyond the fixed entries counts as types already inserted, which
    // makes a repeated call harmless: with 40 types loaded, the first call adds from 0 and a
    // second starts at 40 and adds nothing. A negative result starts from 0.
    int32_t shown = int32_t(SendMessageW(combo, CB_GETCOUNT, 0, 0)) - AS_TYPE_FIXED_COUNT;
    for (int32_t i = shown < 0 ? 0 : shown; i < d->fields.type_count; i++)
        _as_add_type_item(combo, d->fields.types[i].text, d->fields.types[i].icon_index);
}

HWND _as_create_type_list(advanced_search_dialog *d, const _as_row &row)
{
    // An extended combo box, because a plain one has no image per entry. The other combos are
    // created by os_create_combobox.
    HWND combo = os_create_window_96(0, WC_COMBOBOXEXA, "",
                                     WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_VSCROLL |
                                         WS_TABSTOP | CBS_DROPDOWNLIST,
                                     row.x0, row.y, 0, _AS_HEIGHTS[int(_as_kind::type)], d->page,
                                     (HMENU)(INT_PTR)row.id, os_instance, nullptr);
    SendMessageW(combo, WM_SETFONT, (WPARAM)os_default_font, FALSE);
    if (os_small_image_list) SendMessageW(combo, CBEM_SETIMAGELIST, 0, (LPARAM)os_small_image_list);
    // In step with the indices of _advanced_search_type_text: the first entry has no icon, the
    // next two show a file and the last three a folder.
    const int icons[AS_TYPE_FIXED_COUNT] = {-1,
                                            os_file_icon_index,
                                            os_file_icon_index,
                                            os_folder_icon_index,
                                            os_folder_icon_index,
                                            os_folder_icon_index};
    for (int i = 0; i < AS_TYPE_FIXED_COUNT; i++)
        _as_add_type_item(combo, _advanced_search_type_text(&d->fields, i), icons[i]);
    return combo;
}

void _as_fill_filter_combo(advanced_search_dialog *d, HWND combo)
{
    // The list is walked once to count and again to copy, since the array is allocated in one
    // piece.
    int32_t count = 0;
    for (search_filter *f = filter_head; f; f = f->next) count++;
    // At least one slot is asked for, so an empty filter list does not request zero bytes.
    d->filter_names = static_cast<char **>(mem_alloc(sizeof(char *) * uint64_t(count ? count : 1)));
    d->filter_count = count;
    int32_t chosen = 0, index = 0;
    for (search_filter *f = filter_head; f; f = f->next, index++) {
        // OK sets the filter by this copy of its name: the global list may change while the
        // dialog is open (another window's filter organiser), and the index would then name
        // another filter.
        d->filter_names[index] = utf8_alloc(f->name);
        // Entries are added in list order, so the combo's index is also the index into
        // filter_names, which _as_ok relies on.
        os_combo_add_string(d->page, AS_FILTER, filter_get_display_name(f));
        // Index 0 is the fallback and is not compared. The first match after it wins, and a window
        // with no filter name, or one that is not in the list, gets entry 0.
        if (index && !chosen && d->window->filter_name && !strcmp(f->name, d->window->filter_name))
            chosen = index;
    }
    SendMessageW(combo, CB_SETCURSEL, (WPARAM)chosen, 0);
}

// Runs once per row in table order and needs d->page, d->bold_font and the initialised model.
// Widths are 0 here.
void _as_create_control(advanced_search_dialog *d, const _as_row &row)
{
    HWND page = d->page;
    const char *text = row.text ? ui_text(row.text) : "";
    // Created at their y; the first layout gives every control its place and width.
    HWND control = nullptr;
    switch (row.kind) {
    case _as_kind::heading:
        control = os_create_static(page, row.id, text, SS_LEFTNOWORDWRAP, row.x0, row.y, 0);
        SendMessageW(control, WM_SETFONT, (WPARAM)d->bold_font, FALSE);
        break;
    case _as_kind::label: os_create_static(page, row.id, text, SS_LEFTNOWORDWRAP, row.x0, row.y, 0); break;
    case _as_kind::edit:
    // Number boxes are edits with ES_NUMBER, which limits typing to digits, and so they share the
    // edit procedure slot.
    case _as_kind::number:
        control = os_create_edit(page, row.id, "", row.kind == _as_kind::number ? ES_NUMBER : 0, 1, row.x0,
                                 row.y, 0);
        if (row.flags & _LONG_TEXT) SendMessageW(control, EM_SETLIMITTEXT, _AS_LONG_TEXT_LIMIT, 0);
        if (row.flags & _FORCE_LTR) os_edit_force_ltr(control);
        _as_subclass(control, _advanced_search_edit_proc, &d->edit_proc);
        break;
    case _as_kind::check:
        control = os_create_checkbox(page, row.id, 0, 0, text, row.x0, row.y, 0);
        _as_subclass(control, _advanced_search_checkbox_proc, &d->checkbox_proc);
        break;
    case _as_kind::date:
        // DTS_SHOWNONE gives the picker a check box for "no date"; without it an open-ended range
        // could not be expressed, and GDT_NONE would be refused.
        control = os_create_date_time_picker(page, row.id, DTS_SHOWNONE, row.x0, row.y, 0);
        _as_subclass(control, _advanced_search_date_proc, &d->date_proc);
        break;
    case _as_kind::combo:
        control = os_create_combobox(page, row.id, CBS_DROPDOWNLIST, row.x0, row.y, 0);
        for (int i = 0; i < row.items.count; i++)
            os_combo_add_string(page, row.id, ui_text(row.items.texts[i]));
        // Its entries are the user's filters rather than fixed texts, so the row's item list is
        // empty.
        if (row.id == AS_FILTER) _as_fill_filter_combo(d, control);
        _as_subclass(control, _advanced_search_combo_proc, &d->combo_proc);
        break;
    case _as_kind::type: _as_create_type_list(d, row); break;
    case _as_kind::button:
        control = os_create_button(page, row.id, 0, text, row.x0, row.y, 0);
        _as_subclass(control, _advanced_search_button_proc, &d->button_proc);
        break;
    case _as_kind::icon:
        // With warnings turned off the icons do not exist at all, which is why the loops over the
        // table check GetDlgItem for null.
        if (advanced_search_warnings)
            _advanced_search_create_warning_icon(d, row.id, _as_warning_visible(row.id));
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Model and controls

void _as_set_picker(HWND picker, int id, const advanced_search_control *control)
{
    // The time of day stays zero, as the model carries only the year, month and day.
    SYSTEMTIME date = {};
    if (!control->has_date) {
        // Wine keeps the old date for GDT_NONE with a null pointer: a dummy date is passed.
        date.wYear = 2000;
        date.wMonth = 1;
        date.wDay = 1;
        SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_NONE, (LPARAM)&date);
        return;
    }
    date.wYear = control->date.wYear;
    date.wMonth = control->date.wMonth;
    date.wDay = control->date.wDay;
    SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&date);
    // A picker can refuse a date that is invalid or outside its range, so the value is read back
    // and compared; a difference is logged and nothing else changes.
    SYSTEMTIME back;
    if (!os_datetime_get(GetParent(picker), id, &back) || back.wYear != date.wYear ||
        back.wMonth != date.wMonth || back.wDay != date.wDay)
        debug_printf("date picker %d did not take %d-%d-%d\n", id, (int)date.wYear, (int)date.wMonth,
                     (int)date.wDay);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Interfaces

void _advanced_search_controls_from_fields(advanced_search_dialog *d)
{
    // The model entry is looked up for headings and buttons too, but it is read only in the cases
    // that hold a value. Controls that were not created are passed over.
    for (const _as_row &row : _AS_ROWS) {
        if (row.flags & _OUTSIDE_MODEL) continue;
        HWND control = GetDlgItem(d->page, row.id);
        if (!control) continue;
        const advanced_search_control *value = _advanced_search_control(&d->fields, row.id);
        switch (row.kind) {
        case _as_kind::edit:
        case _as_kind::number: os_window_set_text(control, value->text ? value->text : ""); break;
        case _as_kind::check:
            SendMessageW(control, BM_SETCHECK, value->checked ? BST_CHECKED : BST_UNCHECKED, 0);
            break;
        case _as_kind::date: _as_set_picker(control, row.id, value); break;
        case _as_kind::type:
            // The entries must exist before the selection is set: CB_SETCURSEL with an index past
            // the end clears the selection instead of choosing a registered type.
            if (d->fields.types_loaded) _as_insert_types(d);
            SendMessageW(control, CB_SETCURSEL, (WPARAM)value->selection, 0);
            break;
        case _as_kind::combo: SendMessageW(control, CB_SETCURSEL, (WPARAM)value->selection, 0); break;
        default: break;
        }
    }
}

// The reverse of _advanced_search_controls_from_fields. One text buffer is reused for all rows,
// and each value in the model is replaced outright, so the call can be repeated.
void _advanced_search_fields_from_controls(advanced_search_dialog *d)
{
    utf8_buf text;
    utf8_buf_init(&text);
    for (const _as_row &row : _AS_ROWS) {
        if (row.flags & _OUTSIDE_MODEL) continue;
        HWND control = GetDlgItem(d->page, row.id);
        if (!control) continue;
        advanced_search_control *value = _advanced_search_control(&d->fields, row.id);
        switch (row.kind) {
        case _as_kind::edit:
        case _as_kind::number:
            // A list of a million names is tens of megabytes: the old value goes first, and a
            // long text moves into the model instead of being copied there.
            _advanced_search_set_text(&d->fields, row.id, nullptr);
            os_window_get_text(control, &text);
            // A size above the stack size means that the text lives on the heap and can be handed
            // over. A short text sits inside the utf8_buf itself and has to be copied, as does an
            // empty one.
            if (text.size > UTF8_BUF_STACK_SIZE && text.len > 0) {
                value->text = text.buf;
                // Initialised again rather than killed, because the model now owns the memory and
                // a kill would free it.
                utf8_buf_init(&text);
            } else {
                _advanced_search_set_text_counted(&d->fields, row.id, text.buf, text.len);
            }
            break;
        case _as_kind::check:
            // Anything other than plainly checked counts as unchecked.
            value->checked = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
            break;
        case _as_kind::date: {
            SYSTEMTIME date = {};
            value->has_date = os_datetime_get(d->page, row.id, &date);
            // Cleared first, so a picker set to no date leaves no old day behind in the model.
            value->date = {};
            if (value->has_date) {
                value->date.wYear = date.wYear;
                value->date.wMonth = date.wMonth;
                value->date.wDay = date.wDay;
            }
            break;
        }
        case _as_kind::combo:
        // With nothing selected the message returns CB_ERR, and the model stores -1.
        case _as_kind::type: value->selection = int32_t(SendMessageW(control, CB_GETCURSEL, 0, 0)); break;
        default: break;
        }
    }
    utf8_buf_kill(&text);
}

// One width for both buttons, fitted to the wider text: a text of 70 gives 94, and anything up to
// 51 gives 75. The page layout uses it too, to share the dialog's minimum width.
int _advanced_search_button_width(HWND dialog)
{
    int width = _AS_BUTTON_MIN_WIDTH;
    os_text_width_max_96(dialog, ui_text(AS_TEXT_OK), &width);
    os_text_width_max_96(dialog, ui_text(AS_TEXT_CANCEL), &width);
    return width + 24;
}

// Places the grip, the page and the two buttons for the current client size. Moving the page sends
// it WM_SIZE when its size changes, which in turn places the page's controls. It can run before
// the children exist, since restoring the dialog's rectangle may already send WM_SIZE.
void _advanced_search_dialog_layout(HWND dialog)
{
    RECT client;
    GetClientRect(dialog, &client);
    int grip = GetSystemMetrics(SM_CXVSCROLL);
    os_window_move(GetDlgItem(dialog, AS_SIZE_GRIP), client.right - grip, client.bottom - grip, grip, grip);
    int cw = os_unscale_x(client.right), ch = os_unscale_y(client.bottom);
    int b = _advanced_search_button_width(dialog);
    // The content width, with a minimum so that the buttons stop moving left in a narrow dialog.
    // With cw 580 and b 75, r is 556, as 3 * 75 + 12 is only 237.
    int r = cw - 24 > 3 * b + 12 ? cw - 24 : 3 * b + 12;
    int h = ch - _AS_BUTTON_AREA > 0 ? ch - _AS_BUTTON_AREA : 0;
    // The page in pixels, so that it fills the client area exactly at any DPI.
    int page_height = client.bottom - os_scale_y(_AS_BUTTON_AREA);
    os_window_move(GetDlgItem(dialog, AS_PAGE), 0, 0, client.right, page_height > 0 ? page_height : 0);
    // Continuing with r 556 and b 75, Cancel starts at 493 and ends at 568, 12 short of the client
    // edge, and OK runs from 412 to 487, leaving a gap of 6. At the default height of 459, h is
    // 412 and both start at 424.
    os_dialog_item_move_96(dialog, IDCANCEL, r - b + 12, h + 12, b, _AS_BUTTON_HEIGHT);
    os_dialog_item_move_96(dialog, IDOK, r - 2 * b + 6, h + 12, b, _AS_BUTTON_HEIGHT);
}

// Sets the scroll range, measures the translated texts and then places each row. It runs on every
// WM_SIZE of the page, and from _advanced_search_page_scroll_to while the page is not visible.
void _advanced_search_page_layout(advanced_search_dialog *d)
{
    HWND page = d->page;
    if (!page) return;
    // The range first: a taller page clamps the position, and the controls must be placed for
    // the position that results. The range's last unit is 2144 - 1, so the position stops where
    // the page's bottom shows.
    RECT client;
    GetClientRect(page, &client);
    // Range, page and position are all in 96-DPI units, so a saved position means the same place
    // at any scale. With a page of 412 the last position is 2143 - 412 + 1 = 1732, and 1732 + 412
    // is the full height of 2144.
    SCROLLINFO info = {sizeof(info), SIF_RANGE | SIF_PAGE, 0, AS_PAGE_HEIGHT - 1, 0, 0, 0};
    info.nPage = UINT(os_unscale_y(client.bottom));
    SetScrollInfo(page, SB_VERT, &info, TRUE);
    // The page gets its first size before it has children; the range is still worth setting then,
    // but there is nothing to place.
    if (!d->controls_created) return;
    // Hiding or showing the scroll bar above may have changed the client width.
    GetClientRect(page, &client);
    RECT window;
    GetWindowRect(page, &window);
    // Without a scroll bar everything fits, so the controls are placed as if at the top, whatever
    // position is stored.
    int position = (os_window_get_style(page) & WS_VSCROLL) ? GetScrollPos(page, SB_VERT) : 0;

    int v[_AS_WIDTH_COUNT] = {};
    int b = _advanced_search_button_width(d->dialog);
    // What the scroll bar takes from the page's width, and 0 while it is hidden.
    int non_client = os_unscale_x((window.right - window.left) - client.right);
    int w = os_unscale_x(client.right) - 24;
    // The same minimum as the dialog's, less the scroll bar, so the page and the buttons stop
    // shrinking together. With b 75 and a bar of 17 it is 237 - 17 = 220.
    v[0] = w > 3 * b + 12 - non_client ? w : 3 * b + 12 - non_client;
    // Each call raises the value when the text is wider, so the loop ends with the widest of the
    // four.
    for (int text : {AS_TEXT_ALL_WORDS, AS_TEXT_PHRASE, AS_TEXT_ANY_WORDS, AS_TEXT_NONE_WORDS})
        os_text_width_max_96(page, ui_text(text), &v[1]);
    v[1] += 6;
    os_text_width_max_96(page, ui_text(AS_TEXT_MATCH_CASE), &v[2]);
    v[2] += 24;
    os_text_width_max_96(page, ui_text(AS_TEXT_MATCH_WHOLE_WORDS), &v[3]);
    v[3] += 24;
    os_text_width_max_96(page, ui_text(AS_TEXT_MATCH_DIACRITICS), &v[4]);
    v[4] += 24;
    os_text_width_max_96(page, ui_text(AS_TEXT_TO), &v[5]);
    v[5] += 6;
    // Walks the text ids as a range, so the attribute names must stay consecutive between
    // AS_TEXT_ARCHIVE and AS_TEXT_TEMPORARY. An id added in between would be measured as well.
    for (int text = AS_TEXT_ARCHIVE; text <= AS_TEXT_TEMPORARY; text++)
        os_text_width_max_96(page, ui_text(text), &v[6]);
    v[6] += 24;
    for (int text : _AS_UNITS) os_text_width_max_96(page, ui_text(text), &v[7]);
    // The scroll bar width leaves room for the combo's drop-down arrow.
    v[7] += 12 + os_get_scrollbar_width_96();
    os_text_width_max_96(page, ui_text(AS_TEXT_CONTENT_TYPE), &v[8]);
    v[8] += 6;
    v[9] = _AS_BUTTON_MIN_WIDTH;
    os_text_width_max_96(page, ui_text(AS_TEXT_BROWSE_FOLDER), &v[9]);
    v[9] += 24;
    v[10] = _AS_BUTTON_MIN_WIDTH;
    os_text_width_max_96(page, ui_text(AS_TEXT_BROWSE), &v[10]);
    v[10] += 24;

    // Scaled by itself and subtracted in pixels, just as _advanced_search_page_scroll_to scales
    // its positions before taking the difference. Scaling y - position in one step could round
    // differently and leave controls a pixel off after a scroll.
    int offset = os_scale_y(position);
    for (const _as_row &row : _AS_ROWS) {
        HWND control = GetDlgItem(page, row.id);
        if (!control) {
            continue;
        }
        // Cleared for each row, because the measuring call raises the value and would otherwise
        // keep a wider earlier text. v[12] is deliberately left alone.
        v[11] = 0;
        if (row.kind == _as_kind::heading && (row.w_add & _OWN)) {
            // Measured through the control itself, which has the bold font; measuring with the
            // page's font would give too little.
            os_dialog_item_text_width_max_96(page, row.id, ui_text(row.text), &v[11]);
            v[11] += 6;
            v[12] = v[11];  // the width the following warning icon stands after
        } else if (row.kind == _as_kind::check && (row.w_add & _OWN)) {
            os_dialog_item_text_width_max_96(page, row.id, ui_text(row.text), &v[11]);
            v[11] += 24;
        }
        int x = row.x0, width = row.w0;
        // Adds up the widths named by the row's masks. For the whole-words box of the first field,
        // with L 100 and A 90, x is 18 + 100 + 90 = 208; the case box before it runs from 112 to
        // 202, which leaves a gap of 6.
        for (int i = 0; i < _AS_WIDTH_COUNT; i++) {
            if (row.x_add & (1 << i)) x += v[i];
            if (row.x_sub & (1 << i)) x -= v[i];
            if (row.w_add & (1 << i)) width += v[i];
            if (row.w_sub & (1 << i)) width -= v[i];
        }
        os_window_move(control, os_scale_x(x), os_scale_y(row.y) - offset, os_scale_x(width),
                       os_scale_y(_AS_HEIGHTS[int(row.kind)]));
    }
}

// The single way to move the page. Callers may pass a position outside the range, such as one
// below 0 or AS_PAGE_HEIGHT - 1, since SetScrollInfo clamps it.
void _advanced_search_page_scroll_to(advanced_search_dialog *d, int position)
{
    HWND page = d->page;
    int old = (os_window_get_style(page) & WS_VSCROLL) ? GetScrollPos(page, SB_VERT) : 0;
    SCROLLINFO info = {sizeof(info), SIF_POS, 0, 0, 0, position, 0};
    SetScrollInfo(page, SB_VERT, &info, TRUE);
    // Read back because the scroll bar may have settled on another position than the one asked
    // for; the children must move by the distance really covered.
    int now = (os_window_get_style(page) & WS_VSCROLL) ? GetScrollPos(page, SB_VERT) : 0;
    if (now == old) return;
    // A window that is not shown yet moves no child when it scrolls: the layout then places the
    // controls for the new position instead.
    if (!IsWindowVisible(page)) {
        _advanced_search_page_layout(d);
        return;
    }
    // A positive amount moves the content down. Going from 20 to 40 at 150% gives 30 - 60 = -30,
    // so the controls move up by 30 pixels.
    ScrollWindowEx(page, 0, os_scale_y(old) - os_scale_y(now), nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    // Paints the uncovered strip at once instead of waiting for the next WM_PAINT.
    if (update_display_after_scroll) UpdateWindow(page);
}

// Scrolls by the least amount that shows the control. One that is already inside the page causes
// no movement, and the top edge is checked first.
void _advanced_search_page_scroll_into_view(advanced_search_dialog *d, HWND control)
{
    // A browse dialog is owned by this dialog, so focus coming back from it looks like focus from
    // inside; the flag keeps the page still.
    if (d->browse_open) return;
    RECT rect, client;
    GetWindowRect(control, &rect);
    // From screen to page coordinates: the rectangle is passed as its two corner points.
    MapWindowPoints(nullptr, d->page, reinterpret_cast<POINT *>(&rect), 2);
    GetClientRect(d->page, &client);
    int position = GetScrollPos(d->page, SB_VERT);
    if (rect.top < 0) {
        // rect.top is negative here, so the position goes down: at 100%, a top of -30 at position
        // 200 scrolls to 170.
        _advanced_search_page_scroll_to(d, position + os_unscale_y(rect.top));
    } else if (rect.bottom > client.bottom) {
        // Rounded up, so that the last pixel row shows too.
        int overflow = rect.bottom - client.bottom;
        int units = os_unscale_y(overflow);
        // At 150% an overflow of 10 pixels is 6.67 units. If that came back as 6, which covers
        // only 9 pixels, one more unit is added.
        if (os_scale_y(units) < overflow) units++;
        _advanced_search_page_scroll_to(d, position + units);
    }
}

// Handles the wheel for both the dialog and the page, which keep one remainder between them.
void _advanced_search_page_wheel(advanced_search_dialog *d, WPARAM wparam)
{
    // The value used if the system setting cannot be read.
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    UINT page = UINT(os_window_get_vscroll_page(d->page));
    if (lines > page) lines = page;
    if (lines < 1) lines = 1;
    // Turning the wheel forward gives a positive delta and must scroll up, hence the subtraction.
    // The remainder gathers partial notches: three deltas of 40 add up to -120, which makes one
    // step up on the third message and nothing before. Division and remainder both round towards
    // zero, so it works the same in either direction.
    d->wheel_remainder -= (short)HIWORD(wparam);
    int steps = d->wheel_remainder / _AS_WHEEL_DELTA;
    d->wheel_remainder %= _AS_WHEEL_DELTA;
    if (!steps) return;
    _advanced_search_page_scroll_to(d, GetScrollPos(d->page, SB_VERT) + steps * int(lines) * AS_LINE);
}

void _advanced_search_create_warning_icon(advanced_search_dialog *d, int id, int visible)
{
    if (!d->warning_icon_loaded) {
        // Set before loading, so that the load is tried once per dialog even if it fails.
        d->warning_icon_loaded = 1;
        d->warning_icon = os_load_small_icon(_AS_WARNING_ICON_RESOURCE);
        // Only an icon loaded from the program's own resources is marked for DestroyIcon when the
        // dialog closes.
        d->warning_icon_owned = d->warning_icon != nullptr;
        // The shared system icon is never destroyed.
        if (!d->warning_icon) d->warning_icon = LoadIconW(nullptr, IDI_WARNING);
    }
    // SS_NOTIFY makes the static control take part in mouse hit testing; without it the mouse
    // passes through and the tooltip does not appear. The first layout moves it from 0, 0 to its
    // heading.
    HWND icon = os_create_static(d->page, id, "", SS_ICON | SS_NOTIFY, 0, 0, 16);
    os_static_set_icon(icon, d->warning_icon);
    if (!visible) ShowWindow(icon, SW_HIDE);
}

// Must run while the windows still exist, so both OK and Cancel call it before EndDialog.
// _as_init_dialog reads these values at the next opening.
void _advanced_search_save_placement(advanced_search_dialog *d)
{
    os_window_save_rect(d->dialog, &advanced_search_x, &advanced_search_y, &advanced_search_wide,
                        &advanced_search_high);
    advanced_search_page_y_offset = GetScrollPos(d->page, SB_VERT);
    HWND focus = GetFocus();
    // Only a direct child of the page is remembered. With the focus on OK or Cancel, whose parent
    // is the dialog, the id saved earlier stays.
    if (focus && GetParent(focus) == d->page) advanced_search_focus_id = os_window_get_id(focus);
}

namespace {

void _as_browse_folder(advanced_search_dialog *d)
{
    // Up for as long as the folder dialog runs, so the focus coming back does not scroll the page.
    d->browse_open = 1;
    utf8_buf current, chosen;
    utf8_buf_init(&current);
    utf8_buf_init(&chosen);
    os_dialog_item_get_text(d->page, AS_LOCATION, &current);
    // Cancelling leaves the edit's text as it was.
    if (os_dialog_browse_folder(&chosen, d->dialog, ui_text(AS_TEXT_LOCATED_IN_TITLE), current.buf))
        os_dialog_item_set_text(d->page, AS_LOCATION, chosen.buf);
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&current);
    d->browse_open = 0;
}

void _as_browse_file_list(advanced_search_dialog *d)
{
    d->browse_open = 1;
    utf8_buf filter, chosen;
    utf8_buf_init(&filter);
    utf8_buf_init(&chosen);
    // The zero characters end the name and the pattern, and a last one ends the list, as the file
    // dialog expects. The length is passed along with the buffer because the text contains zeros.
    utf8_buf_printf(&filter, "%s (*.*)%c*.*%c%c", ui_text(AS_TEXT_ALL_FILES), 0, 0, 0);
    ui_window *window = d->window;
    // One file: the list is made from one file, and a multiple choice would give the folder first.
    if (os_dialog_open_file(&chosen, d->dialog, ui_text(AS_TEXT_FILE_LIST_TITLE),
                            window->search_dialog_file ? window->search_dialog_file : "", filter.buf,
                            filter.len, 1, nullptr,
                            OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING)) {
        // The window keeps the chosen path, whether or not the file yields a list, and the next
        // browse starts from it.
        window->search_dialog_file = utf8_realloc_copy(window->search_dialog_file, chosen.buf);
        utf8_buf value;
        utf8_buf_init(&value);
        // A file that gives nothing leaves the typed list as it was.
        if (advanced_search_filelist_from_file(&value, chosen.buf))
            os_dialog_item_set_text(d->page, AS_FILE_LIST, value.buf);
        utf8_buf_kill(&value);
    }
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&filter);
    d->browse_open = 0;
}

// Collects everything the caller needs before closing. The text is left in d->built and applied by
// advanced_search_dialog_open once the dialog is gone, while the filter is set on the window right
// here.
void _as_ok(advanced_search_dialog *d)
{
    _advanced_search_fields_from_controls(d);
    advanced_search_window_flags flags = _as_window_flags(d->window);
    utf8_buf out;
    utf8_buf_init(&out);
    _advanced_search_build(&d->fields, &flags, &out);
    // An empty search still gives an allocated empty string, because a null d->built is how the
    // caller recognises Cancel.
    d->built = utf8_alloc_counted(out.buf ? out.buf : "", out.len);
    utf8_buf_kill(&out);
    // The built text is in search syntax; with regex mode left on, the whole of it could be read
    // as a regular expression.
    d->window->match_regex = 0;
    int32_t chosen = int32_t(SendDlgItemMessageW(d->page, AS_FILTER, CB_GETCURSEL, 0, 0));
    // The range check also covers CB_ERR, which is -1: with no choice made, the window keeps its
    // filter.
    if (chosen >= 0 && chosen < d->filter_count) ui_set_filter(d->window, d->filter_names[chosen], 0, 0, 0);
    _advanced_search_save_placement(d);
    // EndDialog only marks the dialog as finished. The record stays valid until os_dialog_box
    // returns to its caller, which frees it.
    EndDialog(d->dialog, 0);
}

}  // namespace

// Serves both the dialog, for its buttons, and the page, for its children; the ids are distinct,
// so one switch is enough.
void _advanced_search_command(advanced_search_dialog *d, int id, int code)
{
    if (code == CBN_SETFOCUS) debug_printf("CBN_SETFOCUS\n");
    switch (id) {
    case IDOK: _as_ok(d); break;
    case IDCANCEL:
        // The built text stays null, so the window's search is not touched; the size, scroll
        // position and focus are remembered all the same.
        _advanced_search_save_placement(d);
        EndDialog(d->dialog, 0);
        break;
    // The folder browse button of the table, as 1137 below is the one for file lists.
    case 1033:
        if (code == BN_CLICKED) _as_browse_folder(d);
        break;
    case AS_TYPE:
        // The registered types are loaded when the list is first opened or its selection changes,
        // not while the dialog is opening. types_loaded keeps later notifications from loading
        // again.
        if ((code == CBN_DROPDOWN || code == CBN_SELCHANGE) && !d->fields.types_loaded) {
            _advanced_search_load_types(&d->fields);
            _as_insert_types(d);
        }
        break;
    case 1137:
        if (code == BN_CLICKED) _as_browse_file_list(d);
        break;
    default: break;
    }
}

namespace {

// The subclass procedures: a control that gets the focus from inside the dialog (Tab, a click,
// a mnemonic) scrolls into view; focus coming back from another window leaves the page where it is.
LRESULT _as_subclass_proc(HWND control, UINT message, WPARAM wparam, LPARAM lparam,
                          WNDPROC advanced_search_dialog::*previous)
{
    // The record is found through the parent, so this works only for controls that sit directly on
    // the page.
    advanced_search_dialog *d = _as_from_page_child(control);
    if (message == WM_SETFOCUS) {
        // wparam is the window losing the focus, and the loop climbs from it towards the dialog.
        // It finds nothing if the focus came from another program, where wparam is null. GetParent
        // returns the owner of a popup, so windows owned by the dialog count as inside;
        // browse_open handles the browse dialogs.
        for (HWND w = (HWND)wparam; w; w = GetParent(w)) {
            if (w == d->dialog) {
                _advanced_search_page_scroll_into_view(d, control);
                break;
            }
        }
    }
    // The control's own procedure runs for every message, WM_SETFOCUS included, after any
    // scrolling.
    return CallWindowProcW(d->*previous, control, message, wparam, lparam);
}

// Builds the dialog in an order that matters: the record and page, the model, the controls, the
// layout, the values, and last the scroll position and focus. Each step uses what the ones before
// it made.
INT_PTR _as_init_dialog(HWND dialog, advanced_search_dialog *d)
{
    // Comes first, as the dialog procedure ignores messages until the record is attached.
    os_window_set_user_data(dialog, d);
    d->dialog = dialog;
    os_window_restore_rect(nullptr, dialog, advanced_search_x, advanced_search_y, advanced_search_wide,
                           advanced_search_high, _AS_DEFAULT_CLIENT_WIDTH, _AS_DEFAULT_CLIENT_HEIGHT);
    os_window_set_text(dialog, ui_text(AS_TEXT_TITLE));
    d->page = _as_create_page(d);
    if (!d->page) {
        // Closes with d->built still null, so the caller treats it like Cancel.
        EndDialog(dialog, 0);
        return FALSE;
    }
    // A child of zero size that holds the focus when no field has it, so that the arrow and page
    // keys can scroll the page.
    os_register_class(CS_DBLCLKS, AS_FOCUS_CATCHER_CLASS, _advanced_search_page_focus_proc, nullptr, nullptr,
                      LoadCursorW(nullptr, IDC_ARROW));
    os_create_window_96(0, AS_FOCUS_CATCHER_CLASS, "",
                        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0, d->page,
                        (HMENU)(INT_PTR)AS_FOCUS_CATCHER, os_instance, nullptr);

    // The model first: the Type list shows its fixed texts.
    advanced_search_window_flags flags = _as_window_flags(d->window);
    _advanced_search_fields_init(&d->fields, &flags);
    for (const _as_row &row : _AS_ROWS) _as_create_control(d, row);
    // From here on the page layout places the controls instead of stopping after the scroll range.
    d->controls_created = 1;
    // A box is disabled when its property is not both indexed and fast-sorted. The name box has no
    // rule and stays enabled.
    for (const _as_dupe_rule &rule : _AS_DUPE_RULES)
        EnableWindow(GetDlgItem(d->page, rule.id), _as_dupe_enabled(rule));

    int b = _advanced_search_button_width(dialog);
    // Created after the page, so Tab reaches them after the page's controls.
    os_create_button(dialog, IDOK, BS_DEFPUSHBUTTON, ui_text(AS_TEXT_OK), 0, 0, b);
    os_create_button(dialog, IDCANCEL, 0, ui_text(AS_TEXT_CANCEL), 0, 0, b);
    os_create_window(0, "ScrollBar", "", WS_CHILD | WS_VISIBLE | SBS_SIZEGRIP, 0, 0, 0, 0, dialog,
                     (HMENU)(INT_PTR)AS_SIZE_GRIP, os_instance, nullptr);

    if (tooltips) {
        d->tooltip = os_tooltip_create();
        for (const _as_row &row : _AS_ROWS)
            if (row.tip && GetDlgItem(d->page, row.id))
                os_tooltip_add_dialog_item(d->tooltip, d->page, row.id, ui_text(row.tip));
    }

    // The page must have its size and scroll range before a position is restored below, or the
    // range would clamp that position wrongly.
    _advanced_search_dialog_layout(dialog);
    // Splits the window's search into the model; a window without a search is read as an empty
    // one.
    _advanced_search_read_back(&d->fields, &flags, d->window->search ? d->window->search : "");
    _advanced_search_controls_from_fields(d);

    // The dialog is not shown yet, so this goes through the layout rather than ScrollWindowEx. A
    // position saved with a shorter dialog is clamped to the present range.
    _advanced_search_page_scroll_to(d, advanced_search_page_y_offset);
    if (advanced_search_focus_id) {
        HWND focus = GetDlgItem(d->page, advanced_search_focus_id);
        // WM_NEXTDLGCTL rather than SetFocus, so that the dialog manager keeps its default button
        // in step with the focus.
        if (focus) SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)focus, TRUE);
    }
    // FALSE tells the dialog manager not to set the focus itself, which would undo the one
    // restored above.
    return FALSE;
}

}  // namespace

INT_PTR CALLBACK _advanced_search_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG)
        return _as_init_dialog(dialog, reinterpret_cast<advanced_search_dialog *>(lparam));
    auto *d = static_cast<advanced_search_dialog *>(os_window_get_user_data(dialog));
    // Some messages arrive before WM_INITDIALOG, when no record is attached yet.
    if (!d) return FALSE;
    switch (message) {
    case WM_SIZE: _advanced_search_dialog_layout(dialog); return TRUE;
    case WM_COMMAND: _advanced_search_command(d, LOWORD(wparam), HIWORD(wparam)); return TRUE;
    // The wheel message travels up from a child that does not use it, so the page scrolls even
    // while OK or Cancel has the focus.
    case WM_MOUSEWHEEL: _advanced_search_page_wheel(d, wparam); return TRUE;
    default: return FALSE;
    }
}

INT_PTR CALLBACK _advanced_search_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam)
{
    debug_printf("%d %p %p\n", (int)message, (void *)wparam, (void *)lparam);
    if (message == WM_INITDIALOG) {
        os_window_set_user_data(page, reinterpret_cast<void *>(lparam));
        // Set here as well as from the return value of _as_create_page, because the page can
        // receive WM_SIZE before that call returns.
        reinterpret_cast<advanced_search_dialog *>(lparam)->page = page;
        return FALSE;
    }
    auto *d = static_cast<advanced_search_dialog *>(os_window_get_user_data(page));
    if (!d) return FALSE;
    switch (message) {
    case WM_SIZE: _advanced_search_page_layout(d); return TRUE;
    // The page passes the focus on to its catcher, which handles the scrolling keys.
    case WM_SETFOCUS: SetFocus(GetDlgItem(page, AS_FOCUS_CATCHER)); return TRUE;
    case WM_COMMAND: _advanced_search_command(d, LOWORD(wparam), HIWORD(wparam)); return TRUE;
    case WM_VSCROLL: {
        int position = GetScrollPos(page, SB_VERT);
        int page_size = os_window_get_vscroll_page(page);
        switch (LOWORD(wparam)) {
        case SB_LINEUP: _advanced_search_page_scroll_to(d, position - AS_LINE); break;
        case SB_LINEDOWN: _advanced_search_page_scroll_to(d, position + AS_LINE); break;
        // The page size is in the same 96-DPI units as the position, so one page moves by exactly
        // the visible height.
        case SB_PAGEUP: _advanced_search_page_scroll_to(d, position - page_size); break;
        case SB_PAGEDOWN: _advanced_search_page_scroll_to(d, position + page_size); break;
        case SB_THUMBPOSITION:
        // The message carries a 16-bit position, which is ample for a page 2144 units high.
        case SB_THUMBTRACK: _advanced_search_page_scroll_to(d, HIWORD(wparam)); break;
        case SB_TOP: _advanced_search_page_scroll_to(d, 0); break;
        // Past the last valid position on purpose: the scroll bar clamps it to the one that shows
        // the page's bottom.
        case SB_BOTTOM: _advanced_search_page_scroll_to(d, AS_PAGE_HEIGHT - 1); break;
        default: break;
        }
        return TRUE;
    }
    case WM_LBUTTONDOWN:
    // A click on the empty page takes the focus out of the current field: this leads to
    // WM_SETFOCUS above and so to the catcher.
    case WM_LBUTTONDBLCLK: SetFocus(page); return TRUE;
    case WM_MOUSEWHEEL: _advanced_search_page_wheel(d, wparam); return TRUE;
    default: return FALSE;
    }
}

LRESULT CALLBACK _advanced_search_page_focus_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    // Nothing is drawn, but the area must be validated or WM_PAINT would keep coming.
    case WM_PAINT: ValidateRect(window, nullptr); return 0;
    case WM_ERASEBKGND:
    case WM_SETFOCUS:
    // For WM_GETDLGCODE, 1 is DLGC_WANTARROWS: the arrow keys then arrive as WM_KEYDOWN instead of
    // moving the focus to another control. For WM_ERASEBKGND it means that the background is done.
    case WM_GETDLGCODE: return 1;
    case WM_KEYDOWN: {
        auto *d = _as_from_page_child(window);
        if (!d) break;
        int position = GetScrollPos(d->page, SB_VERT);
        int page_size = os_window_get_vscroll_page(d->page);
        switch (wparam) {
        case VK_PRIOR: _advanced_search_page_scroll_to(d, position - page_size); break;
        case VK_NEXT: _advanced_search_page_scroll_to(d, position + page_size); break;
        case VK_END: _advanced_search_page_scroll_to(d, AS_PAGE_HEIGHT - 1); break;
        case VK_HOME: _advanced_search_page_scroll_to(d, 0); break;
        // The arrow keys end here, while the other keys go on to DefWindowProcW after scrolling.
        case VK_UP: _advanced_search_page_scroll_to(d, position - AS_LINE); return 1;
        case VK_DOWN: _advanced_search_page_scroll_to(d, position + AS_LINE); return 1;
        default: break;
        }
        break;
    }
    default: break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// This and the four procedures below differ only in the member that holds the original procedure
// to call on. A single shared one could not tell which class a control belongs to.
LRESULT CALLBACK _advanced_search_checkbox_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return _as_subclass_proc(window, message, wparam, lparam, &advanced_search_dialog::checkbox_proc);
}

// Serves the number boxes as well, since they are edits too.
LRESULT CALLBACK _advanced_search_edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return _as_subclass_proc(window, message, wparam, lparam, &advanced_search_dialog::edit_proc);
}

LRESULT CALLBACK _advanced_search_date_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return _as_subclass_proc(window, message, wparam, lparam, &advanced_search_dialog::date_proc);
}

LRESULT CALLBACK _advanced_search_combo_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return _as_subclass_proc(window, message, wparam, lparam, &advanced_search_dialog::combo_proc);
}

LRESULT CALLBACK _advanced_search_button_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return _as_subclass_proc(window, message, wparam, lparam, &advanced_search_dialog::button_proc);
}

void advanced_search_dialog_open(ui_window *window)
{
    // The date pickers and the Type list with its images belong to common control classes that
    // must be registered before the page creates them.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_DATE_CLASSES | ICC_USEREX_CLASSES};
    InitCommonControlsEx(&controls);
    // The record holds the whole field model: on the heap rather than the UI thread's stack.
    auto *d = static_cast<advanced_search_dialog *>(mem_alloc(sizeof(advanced_search_dialog)));
    // Zeroed so that unset handles and pointers read as null: the cleanup, the subclass slots and
    // the Cancel test all depend on it.
    memset(d, 0, sizeof(*d));
    d->window = window;
    LOGFONTW font = {};
    // The headings use the default font with only its weight changed, so size and face stay the
    // same.
    GetObjectW(os_default_font, sizeof(font), &font);
    font.lfWeight = FW_BOLD;
    d->bold_font = CreateFontIndirectW(&font);

    // Modal: returns after EndDialog, when the dialog's windows are gone and the record can be
    // taken apart.
    os_dialog_box(window->hwnd, 1, _advanced_search_dialog_proc, (LPARAM)d);

    if (d->tooltip) DestroyWindow(d->tooltip);
    if (d->warning_icon && d->warning_icon_owned) DestroyIcon(d->warning_icon);
    // Freed after the dialog, because the headings use the font without owning it.
    if (d->bold_font) DeleteObject(d->bold_font);
    for (int32_t i = 0; i < d->filter_count; i++) mem_free(d->filter_names[i]);
    mem_free(d->filter_names);
    _advanced_search_fields_free(&d->fields);
    // Taken out before the record is freed; this function now owns the text and frees it at the
    // end.
    char *text = d->built;
    mem_free(d);
    // Null after Cancel or a failed opening: the window's search stays as it is and nothing runs.
    if (!text) return;

    // The dialog is gone: the window repaints without any trace of it, then takes the text.
    RedrawWindow(window->hwnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    window->search = utf8_realloc_copy(window->search, text);
    // Up only around the call that sets the text, so that code run by it can tell this change from
    // the user's typing.
    window->setting_edit_text = 1;
    ui_set_search_text(window, text, 0, 2);
    window->setting_edit_text = 0;
    ui_update_status_bar_panes(window);
    // The committed search records the text in the search history and the Back/Forward list
    // itself; recording it here as well would count it twice.
    ui_search(window, 1, 1, 1, 0);
    mem_free(text);
}
