/*
 * Keeps the settings that do not fit one key and one variable: linked lists of volumes, folders,
 * file lists, exclusions, connections, rewrite pairs and shortcuts, and tables of columns, fonts
 * and colours. config_set_defaults comes first, as it allocates the tables; config_lists_load then
 * lays the ini values over them, the two write functions save the state, and config_lists_free
 * empties it. A list is saved as parallel keys, one per field, in which the same position belongs
 * to the same node, so readers and writers must agree on key names and order. The state is global
 * and without locking, and many functions take head and tail so that a caller can work on a copy
 * of a list.
 */
#include "services/config_lists.h"

#include "services/command_ids.h"
#include "services/command_table.h"
#include "services/config_keys.h"
#include "services/config_lists_internal.h"
#include "services/lng.h"
#include "base/compare.h"
#include "base/format.h"
#include "base/ini_section.h"
#include "base/list.h"
#include "base/list_item.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "os/os_init.h"
#include "services/ui_column.h"

#include <algorithm>
#include <cstring>

// Each list is a head and a tail pointer, both null when it is empty. The tail makes appending
// cheap and keeps the ini order, which is the order the lists are saved in again.
config_volume *config_ntfs_volume_head = nullptr;
config_volume *config_ntfs_volume_tail = nullptr;
config_volume *config_refs_volume_head = nullptr;
config_volume *config_refs_volume_tail = nullptr;
config_folder *config_folder_head = nullptr;
config_folder *config_folder_tail = nullptr;
config_file_list *config_file_list_head = nullptr;
config_file_list *config_file_list_tail = nullptr;
config_exclude_folder *config_exclude_folder_head = nullptr;
config_exclude_folder *config_exclude_folder_tail = nullptr;
config_connect_history *config_connect_history_head = nullptr;
config_connect_history *config_connect_history_tail = nullptr;
config_rewrite_pair *config_rewrite_pair_head = nullptr;
config_rewrite_pair *config_rewrite_pair_tail = nullptr;
// Null until config_set_defaults and again after config_lists_free. It is indexed by column kind,
// the same index as ui_column_table; where a column stands on screen is in its position field, not
// in its index.
config_column *config_column_table = nullptr;
config_font *config_font_table = nullptr;
// Points into config_font_table and owns nothing. It has to be set and cleared together with that
// table.
config_font *config_result_list_font = nullptr;
config_color *config_color_table = nullptr;
// The order matters for commands with several shortcuts, since config_key_binding_find returns the
// first match from the head.
config_key_binding *config_key_binding_head = nullptr;
config_key_binding *config_key_binding_tail = nullptr;

namespace {

// ---------------------------------------------------------------------------------------------
// Tables of names and defaults

// The column rows, their ini prefixes and defaults come from the result list's own column table.
static_assert(CONFIG_COLUMN_COUNT == UI_COLUMN_KIND_COUNT);

// The index is the slot in config_font_table and the text is the front part of the ini key, as in
// "status_bar_font_size". Swapping two names would hand a saved font to the wrong part of the
// window.
const char *const _config_font_names[CONFIG_FONT_COUNT] = {"result_list", "search_edit", "status_bar",
                                                           "header"};

// The index is the slot number that the switch statements on colours use as bare numbers: 0 is
// "normal", 4 "selected", 10 "mouseover", 18 "hot". A name inserted in the middle would shift the
// slots behind it away from their cases.
const char *const _config_color_names[CONFIG_COLOR_COUNT] = {
    "normal",
    "highlighted",
    "current_sort",
    "current_sort_highlighted",
    "selected",
    "selected_highlighted",
    "selected_inactive",
    "selected_inactive_highlighted",
    "drop_target",
    "drop_target_highlighted",
    "mouseover",
    "mouseover_highlighted",
    "mouseover_current_sort",
    "mouseover_current_sort_highlighted",
    "alternate_row",
    "alternate_row_highlighted",
    "current_sort_alternate_row",
    "current_sort_alternate_row_highlighted",
    "hot",
    "hot_highlighted",
    "selected_hot",
    "selected_hot_highlighted",
    "selected_inactive_hot",
    "selected_inactive_hot_highlighted",
    "thumbnail_mouseover",
    "thumbnail_mouseover_highlighted",
};

// Modifier bytes of the default bindings: the context in the high nibble, Ctrl 1, Alt 2, Shift 4.
enum : uint8_t {
    _NONE = 0x00,
    _CTRL = 0x01,
    _ALT = 0x02,
    _SHIFT = 0x04,
    // Ctrl and Shift together, 0x01 | 0x04.
    _CTRL_SHIFT = 0x05,
    // Context bits share the byte with the modifier bits, so they are combined with | as well:
    // _EDIT | _CTRL is 0x11. A high nibble of zero names no context.
    _EDIT = 0x10,
    _LIST = 0x20,
};

// One built-in shortcut. For _LIST | _CTRL_SHIFT with 'C' the modifier byte is 0x25 and the key
// 0x43; letters and digits stand for themselves because their Windows virtual-key codes equal the
// capital ASCII letters and the digits.
struct _config_default_binding {
    command_id command;
    uint8_t modifiers;
    uint8_t key;
};

// In each navigation command bound in both places, the result-list binding comes first.
constexpr _config_default_binding _config_default_bindings[CONFIG_DEFAULT_KEY_BINDING_COUNT] = {
    {CMD_OPEN_FILE_LIST, _CTRL, 'O'},
    {CMD_CLOSE, _CTRL, 'W'},
    {CMD_CLOSE, _NONE, VK_ESCAPE},
    {CMD_EXPORT, _CTRL, 'S'},
    {CMD_NEW_SEARCH_WINDOW, _CTRL, 'N'},
    {CMD_COPY_FULL_NAME_TO_CLIPBOARD, _LIST | _CTRL_SHIFT, 'C'},
    {CMD_DELETE, _LIST, VK_DELETE},
    {CMD_OPEN, _LIST, VK_RETURN},
    {CMD_OPEN_PATH, _LIST | _CTRL, VK_RETURN},
    {CMD_DELETE_PERMANENTLY, _LIST | _SHIFT, VK_DELETE},
    {CMD_PROPERTIES, _LIST | _ALT, VK_RETURN},
    {CMD_READ_EXTENDED_INFORMATION, _LIST | _CTRL, 'E'},
    {CMD_RENAME, _LIST, VK_F2},
    {CMD_EXIT, _CTRL, 'Q'},
    {CMD_CUT, _LIST | _CTRL, 'X'},
    {CMD_COPY, _LIST | _CTRL, 'C'},
    {CMD_COPY, _LIST | _CTRL, VK_INSERT},
    {CMD_PASTE, _LIST | _CTRL, 'V'},
    {CMD_PASTE, _LIST | _SHIFT, VK_INSERT},
    {CMD_SELECT_ALL, _LIST | _CTRL, 'A'},
    {CMD_VIEW_PREVIEW, _ALT, 'P'},
    {CMD_VIEW_EXTRA_LARGE_THUMBNAILS, _CTRL_SHIFT, '1'},
    {CMD_VIEW_LARGE_THUMBNAILS, _CTRL_SHIFT, '2'},
    {CMD_VIEW_MEDIUM_THUMBNAILS, _CTRL_SHIFT, '3'},
    {CMD_VIEW_DETAILS, _CTRL_SHIFT, '6'},
    {CMD_INCREASE_THUMBNAIL_SIZE, _CTRL_SHIFT, VK_OEM_PLUS},
    {CMD_DECREASE_THUMBNAIL_SIZE, _CTRL_SHIFT, VK_OEM_MINUS},
    {CMD_WINDOW_SIZE_AUTO_FIT, _ALT, '4'},
    {CMD_WINDOW_SIZE_SMALL, _ALT, '1'},
    {CMD_WINDOW_SIZE_MEDIUM, _ALT, '2'},
    {CMD_WINDOW_SIZE_LARGE, _ALT, '3'},
    {CMD_FULLSCREEN, _NONE, VK_F11},
    {CMD_ZOOM_IN, _CTRL, VK_OEM_PLUS},
    {CMD_ZOOM_OUT, _CTRL, VK_OEM_MINUS},
    {CMD_ZOOM_RESET, _CTRL, '0'},
    {CMD_ZOOM_RESET, _CTRL, VK_NUMPAD0},
    {CMD_REFRESH, _NONE, VK_F5},
    {CMD_GO_BACK, _ALT, VK_LEFT},
    {CMD_GO_BACK, _NONE, VK_BROWSER_BACK},
    {CMD_GO_FORWARD, _ALT, VK_RIGHT},
    {CMD_GO_FORWARD, _NONE, VK_BROWSER_FORWARD},
    {CMD_GO_HOME, _ALT, VK_HOME},
    {CMD_ON_TOP_ALWAYS, _CTRL, 'T'},
    {CMD_GO_SHOW_ALL_HISTORY, _CTRL_SHIFT, 'H'},
    {CMD_GO_SHOW_ALL_HISTORY, _CTRL, 'H'},
    {CMD_MATCH_DIACRITICS, _CTRL, 'M'},
    {CMD_MATCH_CASE, _CTRL, 'I'},
    {CMD_MATCH_WHOLE_WORD, _CTRL, 'B'},
    {CMD_MATCH_PATH, _CTRL, 'U'},
    {CMD_ENABLE_REGEX, _CTRL, 'R'},
    {CMD_ORGANIZE_FILTERS, _CTRL_SHIFT, 'F'},
    {CMD_ADD_TO_BOOKMARKS, _CTRL, 'D'},
    {CMD_ORGANIZE_BOOKMARKS, _CTRL_SHIFT, 'B'},
    {CMD_CONSOLE, _CTRL, VK_OEM_3},
    {CMD_OPTIONS, _CTRL, 'P'},
    {CMD_ABOUT, _CTRL, VK_F1},
    {CMD_HELP, _NONE, VK_F1},
    {CMD_FOCUS_SEARCH_EDIT, _CTRL, 'F'},
    {CMD_FOCUS_SEARCH_EDIT, _NONE, VK_F3},
    {CMD_FOCUS_SEARCH_EDIT, _ALT, 'D'},
    {CMD_DELETE_PREVIOUS_WORD, _EDIT | _CTRL, VK_BACK},
    {CMD_AUTO_COMPLETE_SEARCH, _EDIT | _CTRL, VK_SPACE},
    {CMD_SHOW_ALL_SEARCH_HISTORY, _EDIT | _ALT, VK_UP},
    {CMD_SHOW_ALL_SEARCH_HISTORY, _EDIT | _ALT, VK_DOWN},
    {CMD_ITEM_UP, _LIST, VK_UP},
    {CMD_ITEM_UP, _EDIT, VK_UP},
    {CMD_ITEM_DOWN, _LIST, VK_DOWN},
    {CMD_ITEM_DOWN, _EDIT, VK_DOWN},
    {CMD_PAGE_UP, _LIST, VK_PRIOR},
    {CMD_PAGE_UP, _EDIT, VK_PRIOR},
    {CMD_PAGE_DOWN, _LIST, VK_NEXT},
    {CMD_PAGE_DOWN, _EDIT, VK_NEXT},
    {CMD_START_OF_LIST, _LIST, VK_HOME},
    {CMD_END_OF_LIST, _LIST, VK_END},
    {CMD_ITEM_UP_EXTEND, _LIST | _SHIFT, VK_UP},
    {CMD_ITEM_UP_EXTEND, _EDIT | _SHIFT, VK_UP},
    {CMD_ITEM_DOWN_EXTEND, _LIST | _SHIFT, VK_DOWN},
    {CMD_ITEM_DOWN_EXTEND, _EDIT | _SHIFT, VK_DOWN},
    {CMD_PAGE_UP_EXTEND, _LIST | _SHIFT, VK_PRIOR},
    {CMD_PAGE_UP_EXTEND, _EDIT | _SHIFT, VK_PRIOR},
    {CMD_PAGE_DOWN_EXTEND, _LIST | _SHIFT, VK_NEXT},
    {CMD_PAGE_DOWN_EXTEND, _EDIT | _SHIFT, VK_NEXT},
    {CMD_START_OF_LIST_EXTEND, _LIST | _SHIFT, VK_HOME},
    {CMD_END_OF_LIST_EXTEND, _LIST | _SHIFT, VK_END},
    {CMD_FOCUS_UP, _LIST | _CTRL, VK_UP},
    {CMD_FOCUS_UP, _EDIT | _CTRL, VK_UP},
    {CMD_FOCUS_DOWN, _LIST | _CTRL, VK_DOWN},
    {CMD_FOCUS_DOWN, _EDIT | _CTRL, VK_DOWN},
    {CMD_FOCUS_PAGE_UP, _LIST | _CTRL, VK_PRIOR},
    {CMD_FOCUS_PAGE_UP, _EDIT | _CTRL, VK_PRIOR},
    {CMD_FOCUS_PAGE_DOWN, _LIST | _CTRL, VK_NEXT},
    {CMD_FOCUS_PAGE_DOWN, _EDIT | _CTRL, VK_NEXT},
    {CMD_FOCUS_START_OF_LIST, _LIST | _CTRL, VK_HOME},
    {CMD_FOCUS_END_OF_LIST, _LIST | _CTRL, VK_END},
    {CMD_FOCUS_UP_EXTEND, _LIST | _CTRL_SHIFT, VK_UP},
    {CMD_FOCUS_UP_EXTEND, _EDIT | _CTRL_SHIFT, VK_UP},
    {CMD_FOCUS_DOWN_EXTEND, _LIST | _CTRL_SHIFT, VK_DOWN},
    {CMD_FOCUS_DOWN_EXTEND, _EDIT | _CTRL_SHIFT, VK_DOWN},
    {CMD_FOCUS_PAGE_UP_EXTEND, _LIST | _CTRL_SHIFT, VK_PRIOR},
    {CMD_FOCUS_PAGE_UP_EXTEND, _EDIT | _CTRL_SHIFT, VK_PRIOR},
    {CMD_FOCUS_PAGE_DOWN_EXTEND, _LIST | _CTRL_SHIFT, VK_NEXT},
    {CMD_FOCUS_PAGE_DOWN_EXTEND, _EDIT | _CTRL_SHIFT, VK_NEXT},
    {CMD_FOCUS_START_OF_LIST_EXTEND, _LIST | _CTRL_SHIFT, VK_HOME},
    {CMD_FOCUS_END_OF_LIST_EXTEND, _LIST | _CTRL_SHIFT, VK_END},
    {CMD_SIZE_ALL_COLUMNS_TO_FIT, _LIST | _CTRL, VK_ADD},
    {CMD_CONTEXT_MENU, _LIST | _SHIFT, VK_F10},
    {CMD_SCROLL_LEFT, _LIST, VK_LEFT},
    {CMD_SCROLL_PAGE_LEFT, _LIST | _CTRL, VK_LEFT},
    {CMD_SCROLL_PAGE_RIGHT, _LIST | _CTRL, VK_RIGHT},
    {CMD_SCROLL_RIGHT, _LIST, VK_RIGHT},
    {CMD_LEFT_EXTEND, _LIST | _SHIFT, VK_LEFT},
    {CMD_FOCUS_LEFT_EXTEND, _LIST | _CTRL_SHIFT, VK_LEFT},
    {CMD_FOCUS_RIGHT_EXTEND, _LIST | _CTRL_SHIFT, VK_RIGHT},
    {CMD_RIGHT_EXTEND, _LIST | _SHIFT, VK_RIGHT},
    {CMD_SELECT_FOCUS, _LIST, VK_SPACE},
    {CMD_SORT_BY_NAME, _CTRL, '1'},
    {CMD_SORT_BY_PATH, _CTRL, '2'},
    {CMD_SORT_BY_SIZE, _CTRL, '3'},
    {CMD_SORT_BY_EXTENSION, _CTRL, '4'},
    {CMD_SORT_BY_TYPE, _CTRL, '5'},
    {CMD_SORT_BY_DATE_MODIFIED, _CTRL, '6'},
    {CMD_SORT_BY_DATE_CREATED, _CTRL, '7'},
    {CMD_SORT_BY_ATTRIBUTES, _CTRL, '8'},
    {CMD_SORT_BY_DATE_RECENTLY_CHANGED, _CTRL, '9'},
    {CMD_TOGGLE_FOCUS_SELECTION, _LIST | _CTRL, VK_SPACE},
};

// Runs at compile time. An array with fewer initialisers than its bound is filled up with zeros,
// so looking for a zero command or key finds a count that is larger than the number of rows.
constexpr bool _config_default_bindings_are_complete()
{
    for (const _config_default_binding &binding : _config_default_bindings)
        if (!binding.command || !binding.key) return false;
    return true;
}

// A row left out would leave a zero row at the end of the table.
static_assert(_config_default_bindings_are_complete(), "every default binding needs a command and a key");

// Numeric defaults of list fields that a shorter parallel key leaves out.
constexpr int32_t _CONFIG_DEFAULT_VOLUME_INCLUDE = 1;
constexpr int32_t _CONFIG_DEFAULT_VOLUME_LOAD_RECENT_CHANGES = 0;
// Applies per position and not to the whole list: with three guids and the monitors "0,0", the
// third volume gets 1.
constexpr int32_t _CONFIG_DEFAULT_VOLUME_MONITOR = 1;
constexpr int32_t _CONFIG_DEFAULT_MONITOR_CHANGES = 1;
constexpr int32_t _CONFIG_DEFAULT_BUFFER_SIZE = 65536;
constexpr int32_t _CONFIG_DEFAULT_RESCAN_IF_FULL_LIST = 0;
constexpr int32_t _CONFIG_DEFAULT_UPDATE_TYPE = 2;
constexpr int32_t _CONFIG_DEFAULT_UPDATE_DAY = 0;
constexpr int32_t _CONFIG_DEFAULT_UPDATE_AT = 3;
constexpr int32_t _CONFIG_DEFAULT_UPDATE_INTERVAL = 6;
constexpr int32_t _CONFIG_DEFAULT_UPDATE_INTERVAL_TYPE = 1;
// Used twice: for a history entry that has no port, and in place of a port that
// endpoint_port_is_valid turns down.
constexpr int32_t _CONFIG_DEFAULT_CTP_PORT = 21;
constexpr int32_t _CONFIG_DEFAULT_LINK_TYPE = 1;

// UI strings of the menu categories that the key-binding names put a parent category in front of.
constexpr int _CONFIG_CATEGORY_EDIT = 122;
// These numbers are indexes into loc_strings and are also what a command row holds in its category
// field, so one constant serves both as a case label and to fetch a parent's text.
constexpr int _CONFIG_CATEGORY_ZOOM = 142;
constexpr int _CONFIG_CATEGORY_VIEW = 469;
constexpr int _CONFIG_CATEGORY_WINDOW_SIZE = 538;
constexpr int _CONFIG_CATEGORY_INDEXES = 552;
constexpr int _CONFIG_CATEGORY_FOLDERS = 556;
constexpr int _CONFIG_CATEGORY_SORT_BY = 941;
constexpr int _CONFIG_CATEGORY_GO_TO = 1014;
constexpr int _CONFIG_CATEGORY_ON_TOP = 1131;
constexpr int _CONFIG_CATEGORY_ADVANCED = 1581;

// Makes a new heap text that the caller owns. Null becomes "", so the text fields filled through
// it are not null and can go to strcmp and the writers without a test.
char *_config_copy(const char *text)
{
    return utf8_realloc_copy(nullptr, text ? text : "");
}

// Takes the address of the field so that it can be cleared as well; a second call on the same
// field then does nothing.
void _config_free_text(char **text)
{
    if (*text) mem_free(*text);
    *text = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Volumes

void _config_volume_set(config_volume **head, config_volume **tail, const char *guid, const char *path,
                        const char *root, int include, int load_recent_changes, const char *include_only,
                        int monitor)
{
    // Updates the volume with this guid, path and root, or appends one if none matches. The three
    // texts together are the identity, compared byte for byte: the same guid and path under
    // another root is a second node. Null has to become "" before the loop, as strcmp cannot take
    // null.
    guid = guid ? guid : "";
    path = path ? path : "";
    root = root ? root : "";
    config_volume *volume = *head;
    while (volume &&
           !(!strcmp(volume->guid, guid) && !strcmp(volume->path, path) && !strcmp(volume->root, root)))
        volume = volume->next;
    // The identity texts are written just here, for a new node. A known volume keeps its place in
    // the list and has its settings replaced below.
    if (!volume) {
        volume = (config_volume *)mem_alloc(sizeof(config_volume));
        // Clears next, which ends the list, and include_only, so that utf8_realloc_copy below
        // starts from null and not from a stray pointer.
        mem_set(volume, 0, sizeof(*volume));
        volume->guid = _config_copy(guid);
        volume->path = _config_copy(path);
        volume->root = _config_copy(root);
        // With a tail the list has nodes and the new one goes behind it; without one the list is
        // empty and the node becomes the head too.
        if (*tail)
            (*tail)->next = volume;
        else
            *head = volume;
        *tail = volume;
    }
    // Reached for new and known volumes alike, so a volume named twice in the ini file stays one
    // node and ends with the later values.
    volume->include_only = utf8_realloc_copy(volume->include_only, include_only ? include_only : "");
    // The numbers are narrowed to a byte; one outside -128..127 wraps, for example 300 to 44.
    volume->include = int8_t(include);
    volume->load_recent_changes = int8_t(load_recent_changes);
    volume->monitor = int8_t(monitor);
}

// Frees the nodes with their four texts and leaves an empty list that can be filled again at once.
void _config_volume_list_free(config_volume **head, config_volume **tail)
{
    for (config_volume *volume = *head; volume;) {
        // Read before the node is freed, since the loop cannot follow a pointer inside a released
        // block.
        config_volume *next = volume->next;
        _config_free_text(&volume->guid);
        _config_free_text(&volume->path);
        _config_free_text(&volume->root);
        _config_free_text(&volume->include_only);
        mem_free(volume);
        volume = next;
    }
    *head = nullptr;
    *tail = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Colours

COLORREF _config_argb_to_colorref(uint32_t argb)
{
    // COLORREF holds red in its lowest byte and ARGB holds blue there, so the channels are moved
    // one by one: 0xFF112233 becomes 0x00332211. The alpha is dropped.
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

// Takes any alpha but zero as set, whereas the background test below asks for a full 0xFF. A value
// 0x80112233 would thus count as a set foreground but an unset background. The ini loader stores
// full alpha, so both tests agree on what it loads.
int _config_foreground_is_set(const config_color *table, int slot)
{
    return (table[slot].foreground >> 24) != 0;
}

int _config_background_is_set(const config_color *table, int slot)
{
    return (table[slot].background >> 24) == 0xFF;
}

COLORREF _config_average(COLORREF a, COLORREF b)
{
    // Each channel is averaged on its own and rounded down: 255 and 0 give 127. GetRValue and its
    // siblings return bytes that are widened to int before the addition, so the sum cannot
    // overflow.
    return RGB((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2,
               (GetBValue(a) + GetBValue(b)) / 2);
}

// A slightly darker (or, on a very dark colour, lighter) version of a colour, by its lightness.
COLORREF _config_shade(COLORREF color, COLORREF black_shade, int dark_numerator, int light_numerator)
{
    // Scales all three channels by one factor taken from the lightness, which keeps their
    // proportions and so the hue, apart from rounding. The numerators set how strong the change
    // is.
    int r = GetRValue(color);
    int g = GetGValue(color);
    int b = GetBValue(color);
    int high = r > g ? (r > b ? r : b) : (g > b ? g : b);
    int low = r < g ? (r < b ? r : b) : (g < b ? g : b);
    // Half the sum of the strongest and the weakest channel, the lightness of the HSL model: (200,
    // 100, 0) gives 100.
    int lightness = (high + low) / 2;
    // Black has nothing to scale and would divide by zero below, so the caller passes a fixed grey
    // for it.
    if (lightness == 0) return black_shade;
    // The factor is in 255ths. White with a light numerator of 2040 gets 255 - 8 = 247 and turns
    // into 247 per channel. A grey of 16 with a dark numerator of 6120 gets 255 + 382 = 637 and
    // turns into 39, so very dark colours become lighter instead of vanishing into black.
    int factor = lightness < 32 ? 255 + dark_numerator / lightness : 255 - light_numerator / lightness;
    auto channel = [factor](int value) {
        int shaded = value * factor / 255;
        // RGB keeps just the low byte of a channel, so a result above 255 would wrap round to a
        // dark value. The numerators in use stay within the range; a larger one might not.
        return shaded < 0 ? 0 : shaded > 255 ? 255 : shaded;
    };
    return RGB(channel(r), channel(g), channel(b));
}

// The weaker shade, used for the sorted column and alternate rows. It turns a white background
// into 247 per channel and black into 0x18.
COLORREF _config_shade_a(COLORREF color)
{
    return _config_shade(color, RGB(0x18, 0x18, 0x18), 6120, 2040);
}

// The stronger shade, used under the mouse. It takes twice as much from a light colour as the
// other one: white becomes 239 per channel.
COLORREF _config_shade_b(COLORREF color)
{
    return _config_shade(color, RGB(0x30, 0x30, 0x30), 8160, 4080);
}

// The slot that a highlighted slot falls back to when "highlighted" itself is not set.
int _config_highlighted_base(int slot)
{
    // Each of these slots is the highlighted form of the slot one below it. The callers pass just
    // the six numbers listed, so a new highlighted slot that inherits this way needs a case here,
    // or it would fall back to the normal colour.
    switch (slot) {
    case 3: return 2;
    case 11: return 10;
    case 13: return 12;
    case 15: return 14;
    case 17: return 16;
    case 25: return 24;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Ini reading helpers

const char *_config_get(const ini_section *section, const char *key)
{
    // Null means that the key is absent, which the loaders tell apart from a key with an empty
    // value: the first leaves the default, the second can clear something.
    return ini_section_get(section, key, nullptr);
}

// Builds the key from its two parts, "ntfs_volume" and "guids" giving "ntfs_volume_guids". The
// value is returned after the key buffer is gone, so it must belong to the section.
const char *_config_get_2(const ini_section *section, const char *first, const char *second)
{
    utf8_buf key;
    utf8_buf_init(&key);
    utf8_buf_printf(&key, "%s_%s", first, second);
    const char *value = _config_get(section, key.buf);
    utf8_buf_kill(&key);
    return value;
}

// The next text item of a parallel key; "" once its list is used up.
const char *_config_next_text(utf8_buf *item, const char *cursor)
{
    // A null cursor stands for a missing key as well as for a finished list. The item is emptied
    // so that the text of the previous position is not taken for this one, and null is returned so
    // that later positions end up here too.
    if (!cursor) {
        utf8_buf_empty(item);
        return nullptr;
    }
    return utf8_buf_next_list_item(item, cursor);
}

// The next number of a parallel key; the default once its list is used up or for an empty item.
const char *_config_next_int(const char *cursor, int32_t *value, int32_t default_value)
{
    // The same rule for numbers: null stays null, and each further position receives the default.
    if (!cursor) {
        *value = default_value;
        return nullptr;
    }
    return utf8_list_next_int(cursor, value, default_value);
}

void _config_load_volumes(const ini_section *section, const char *prefix,
                          void (*set)(const char *, const char *, const char *, int, int, const char *, int))
{
    // The order here is the meaning of the cursor index below: 0 guids, 1 paths, 2 roots, 3
    // includes and so on. _config_write_volumes spells out the same seven names, and a change to
    // one side has to be made on the other.
    static const char *const fields[7] = {
        "guids", "paths", "roots", "includes", "load_recent_changes", "include_onlys", "monitors"};
    const char *cursors[7];
    for (int i = 0; i < 7; i++) cursors[i] = _config_get_2(section, prefix, fields[i]);
    // The guids set the number of volumes. Without that key nothing is read and the list stays as
    // it is, even if the other keys are there.
    if (!cursors[0]) return;
    utf8_buf guid, path, root, include_only;
    utf8_buf_init(&guid);
    utf8_buf_init(&path);
    utf8_buf_init(&root);
    utf8_buf_init(&include_only);
    for (;;) {
        // Position n of each list describes volume n. With guids "A,B", paths "C:,D:" and includes
        // "0", A gets include 0 and B, past the end of the includes, gets 1.
        cursors[0] = _config_next_text(&guid, cursors[0]);
        if (!cursors[0]) break;
        int32_t include, load_recent_changes, monitor;
        // The remaining cursors all move on before the test for an empty guid or path. Were a
        // position skipped earlier, its leftover fields would slide onto the next volume.
        cursors[1] = _config_next_text(&path, cursors[1]);
        cursors[2] = _config_next_text(&root, cursors[2]);
        cursors[3] = _config_next_int(cursors[3], &include, _CONFIG_DEFAULT_VOLUME_INCLUDE);
        cursors[4] =
            _config_next_int(cursors[4], &load_recent_changes, _CONFIG_DEFAULT_VOLUME_LOAD_RECENT_CHANGES);
        cursors[5] = _config_next_text(&include_only, cursors[5]);
        cursors[6] = _config_next_int(cursors[6], &monitor, _CONFIG_DEFAULT_VOLUME_MONITOR);
        // A position without a guid or path names no volume; its other fields are skipped with it.
        if (guid.len == 0 || path.len == 0) continue;
        set(guid.buf, path.buf, root.buf, include, load_recent_changes, include_only.buf, monitor);
    }
    utf8_buf_kill(&include_only);
    utf8_buf_kill(&root);
    utf8_buf_kill(&path);
    utf8_buf_kill(&guid);
}

void _config_load_file_lists(const ini_section *section)
{
    const char *paths = _config_get(section, "filelists");
    // The paths decide how many entries there are; without them the monitor key has nothing to
    // belong to.
    if (!paths) return;
    const char *monitors = _config_get(section, "filelist_monitor_changes");
    utf8_buf path;
    utf8_buf_init(&path);
    while ((paths = utf8_buf_next_list_item(&path, paths))) {
        int32_t monitor;
        // Read even when the path turns out empty, to stay in step: paths "a,,b" with monitors
        // "1,0,0" must give b the third number and not the second.
        monitors = _config_next_int(monitors, &monitor, _CONFIG_DEFAULT_MONITOR_CHANGES);
        if (path.len > 0)
            config_file_list_add(&config_file_list_head, &config_file_list_tail, path.buf, monitor);
    }
    utf8_buf_kill(&path);
}

void _config_load_folders(const ini_section *section)
{
    const char *paths = _config_get(section, "folders");
    if (!paths) return;
    // keys, defaults, cursors and v share one index, and v is passed to config_folder_add in that
    // same order. A new number needs an entry in both tables at the same place, a longer array and
    // a further argument.
    static const char *const keys[8] = {
        "folder_monitor_changes",  "folder_buffer_size_list",      "folder_rescan_if_full_list",
        "folder_update_types",     "folder_update_days",           "folder_update_ats",
        "folder_update_intervals", "folder_update_interval_types",
    };
    static const int32_t defaults[8] = {
        _CONFIG_DEFAULT_MONITOR_CHANGES,     _CONFIG_DEFAULT_BUFFER_SIZE,
        _CONFIG_DEFAULT_RESCAN_IF_FULL_LIST, _CONFIG_DEFAULT_UPDATE_TYPE,
        _CONFIG_DEFAULT_UPDATE_DAY,          _CONFIG_DEFAULT_UPDATE_AT,
        _CONFIG_DEFAULT_UPDATE_INTERVAL,     _CONFIG_DEFAULT_UPDATE_INTERVAL_TYPE,
    };
    const char *cursors[8];
    for (int i = 0; i < 8; i++) cursors[i] = _config_get(section, keys[i]);
    utf8_buf path;
    utf8_buf_init(&path);
    while ((paths = utf8_buf_next_list_item(&path, paths))) {
        int32_t v[8];
        // Moves all eight lists on by one position for each path, whether or not the path is used.
        for (int i = 0; i < 8; i++) cursors[i] = _config_next_int(cursors[i], &v[i], defaults[i]);
        if (path.len > 0)
            config_folder_add(&config_folder_head, &config_folder_tail, path.buf, v[0], v[1], v[2], v[3],
                              v[4], v[5], v[6], v[7]);
    }
    utf8_buf_kill(&path);
}

void _config_load_exclude_folders(const ini_section *section)
{
    const char *paths = _config_get(section, "exclude_folders");
    utf8_buf path;
    utf8_buf_init(&path);
    // The null test covers a missing key, in which case the loop does not run and the list is left
    // alone. Paths are appended without a look for duplicates, so a second load into a filled list
    // adds them again.
    while (paths && (paths = utf8_buf_next_list_item(&path, paths)))
        config_exclude_folder_add(&config_exclude_folder_head, &config_exclude_folder_tail, path.buf);
    utf8_buf_kill(&path);
}

void _config_load_connect_history(const ini_section *section)
{
    const char *hosts = _config_get(section, "connect_history_hosts");
    if (!hosts) return;
    const char *ports = _config_get(section, "connect_history_ports");
    const char *usernames = _config_get(section, "connect_history_usernames");
    const char *link_types = _config_get(section, "connect_history_link_types");
    utf8_buf host, username;
    utf8_buf_init(&host);
    utf8_buf_init(&username);
    while ((hosts = utf8_buf_next_list_item(&host, hosts))) {
        int32_t port, link_type;
        ports = _config_next_int(ports, &port, _CONFIG_DEFAULT_CTP_PORT);
        // A port no connection can have is not taken.
        if (!endpoint_port_is_valid(port)) port = _CONFIG_DEFAULT_CTP_PORT;
        usernames = _config_next_text(&username, usernames);
        link_types = _config_next_int(link_types, &link_type, _CONFIG_DEFAULT_LINK_TYPE);
        // Adding goes by host without regard to case and moves a known host to the end. A host
        // that is listed twice therefore ends up as one entry with the later port, user name and
        // link type.
        config_connect_history_add(host.buf, port, username.buf, link_type);
    }
    utf8_buf_kill(&username);
    utf8_buf_kill(&host);
}

// Appends a pair with its own copies of both texts. Nothing checks for an equal pattern, and the
// order of the ini file is kept.
void _config_rewrite_pair_add(const char *pattern, const char *substitution)
{
    config_rewrite_pair *pair = (config_rewrite_pair *)mem_alloc(sizeof(config_rewrite_pair));
    pair->next = nullptr;
    pair->pattern = _config_copy(pattern);
    pair->substitution = _config_copy(substitution);
    if (config_rewrite_pair_tail)
        config_rewrite_pair_tail->next = pair;
    else
        config_rewrite_pair_head = pair;
    // The node is the last one in both cases, so the tail moves whether or not the list was empty.
    config_rewrite_pair_tail = pair;
}

void _config_load_rewrite_pairs(const ini_section *section)
{
    const char *patterns = _config_get(section, "ctp_client_rewrite_patterns");
    const char *substitutions = _config_get(section, "ctp_client_rewrite_substitutions");
    utf8_buf pattern, substitution;
    utf8_buf_init(&pattern);
    utf8_buf_init(&substitution);
    // The patterns set the count. A pattern beyond the end of the substitutions is still added,
    // with "" as its substitution.
    while (patterns && (patterns = utf8_buf_next_list_item(&pattern, patterns))) {
        substitutions = _config_next_text(&substitution, substitutions);
        _config_rewrite_pair_add(pattern.buf, substitution.buf);
    }
    utf8_buf_kill(&substitution);
    utf8_buf_kill(&pattern);
}

void _config_load_columns(const ini_section *section)
{
    // Needs the table that config_set_defaults fills, since a key that is absent leaves the
    // default value of that field in place.
    for (int kind = 0; kind < CONFIG_COLUMN_COUNT; kind++) {
        const char *value;
        // Column 0 has no visibility key, here or in the writer, so the ini file cannot change
        // whether it is shown.
        if (kind > 0 && (value = _config_get_2(section, ui_column_table[kind].ini_prefix, "column_visible")))
            config_column_table[kind].visible = parse_int(value);
        if ((value = _config_get_2(section, ui_column_table[kind].ini_prefix, "column_pos")))
            config_column_table[kind].position = parse_int(value);
        if ((value = _config_get_2(section, ui_column_table[kind].ini_prefix, "column_width")))
            config_column_table[kind].width = parse_int(value);
    }
}

// Font sizes in points a window can show: 0 (or less) is the system's font, anything else is held
// to 6..72, past which texts turn to specks or a few letters fill a window.
constexpr int32_t CONFIG_FONT_SIZE_MIN = 6, CONFIG_FONT_SIZE_MAX = 72;

void _config_load_fonts(const ini_section *section)
{
    for (int i = 0; i < CONFIG_FONT_COUNT; i++) {
        const char *value;
        // An empty value is taken as well and leaves an empty font name, the same as the default.
        if ((value = _config_get_2(section, _config_font_names[i], "font")))
            config_font_table[i].name = utf8_realloc_copy(config_font_table[i].name, value);
        if ((value = _config_get_2(section, _config_font_names[i], "font_size"))) {
            int32_t size = parse_int(value);
            // 0 and -5 both give 0, 3 gives 6 and 100 gives 72; a 0 is kept apart from the clamp,
            // which would otherwise turn it into 6.
            config_font_table[i].size =
                size <= 0 ? 0 : std::clamp(size, CONFIG_FONT_SIZE_MIN, CONFIG_FONT_SIZE_MAX);
        }
    }
}

// The sizes a search window is built from, held to what a window can show: the ini file can hold
// any 32-bit value, and beyond these the zoom, the row height or the DPI scale (96 times the
// setting) wrap or leave a window without rows, text or controls. They are saved back as held.
void _config_hold_sizes()
{
    // The order of these three steps matters. After the first two, min_zoom is at most 0 and
    // max_zoom at least 0, so the third clamp has a lower bound that is not above its upper one,
    // which std::clamp requires.
    min_zoom = std::clamp<int32_t>(min_zoom, -32, 0);
    max_zoom = std::clamp<int32_t>(max_zoom, 0, 128);
    // Uses the limits as just held. With min_zoom -10 and max_zoom 20, a stored 500 becomes 20.
    text_size = std::clamp(text_size, min_zoom, max_zoom);
    // 0 or less: the row height follows the font.
    listview_item_high = listview_item_high <= 0 ? 0 : std::clamp<int32_t>(listview_item_high, 8, 256);
    // 0 or less: the system's DPI, unscaled.
    if (dpi > 0) dpi = std::clamp<int32_t>(dpi, 48, 480);
}

void _config_load_colors(const ini_section *section)
{
    // Replaces just what the ini file states in full. A missing key, an empty value or a malformed
    // colour leaves the slot as the defaults made it, which is not set, and the colour is then
    // derived when it is asked for.
    for (int slot = 0; slot < CONFIG_COLOR_COUNT; slot++) {
        const char *value;
        uint32_t color;
        if ((value = _config_get_2(section, _config_color_names[slot], "background_color")) &&
            _config_parse_color(value, &color) == _CONFIG_COLOR_FULL)
            config_color_table[slot].background = color;
        if ((value = _config_get_2(section, _config_color_names[slot], "foreground_color")) &&
            _config_parse_color(value, &color) == _CONFIG_COLOR_FULL)
            config_color_table[slot].foreground = color;
        // Three states come out of this. An empty value keeps flag 1, so the boldness is
        // inherited; a zero gives 0, explicitly not bold; any other number gives 2, explicitly
        // bold.
        if ((value = _config_get_2(section, _config_color_names[slot], "bold")) && *value)
            config_color_table[slot].flags = parse_int(value) ? 2 : 0;
    }
}

void _config_load_key_bindings(const ini_section *section)
{
    utf8_buf key, item;
    utf8_buf_init(&key);
    utf8_buf_init(&item);
    // Works on top of the default shortcuts. A command whose key is missing keeps them, one whose
    // key is present gets exactly what the key lists.
    for (int i = 0; i < COMMAND_TABLE_COUNT; i++) {
        _config_key_binding_key_name(&key, &command_table[i]);
        const char *value = _config_get(section, key.buf);
        if (!value) continue;
        unsigned command = command_table[i].id;
        // The command's old shortcuts go before the new ones are added, even if the value is
        // empty; that is how a shortcut the user took away stays away.
        for (config_key_binding *binding = config_key_binding_head; binding;) {
            // config_key_binding_remove frees the node, so its successor is fetched first.
            config_key_binding *next = binding->next;
            if (binding->command == command)
                config_key_binding_remove(&config_key_binding_head, &config_key_binding_tail, binding);
            binding = next;
        }
        while ((value = utf8_buf_next_list_item(&item, value))) {
            if (item.len == 0) continue;
            // The number is the modifier byte times 256 plus the key: 9539 is 0x2543, which splits
            // into 0x25 (list context, Ctrl and Shift) and 0x43 ('C').
            uint32_t shortcut = uint32_t(parse_int(item.buf));
            // A low byte of zero names no key, so a stored 0 or 256 adds nothing.
            if (!(shortcut & 0xFF)) continue;
            config_key_binding_add(&config_key_binding_head, &config_key_binding_tail, command,
                                   (shortcut >> 8) & 0xFF, shortcut & 0xFF);
            // The newest binding of a shortcut wins.
            config_key_binding_remove_same_key(&config_key_binding_head, &config_key_binding_tail,
                                               config_key_binding_tail);
        }
    }
    utf8_buf_kill(&item);
    utf8_buf_kill(&key);
}

// ---------------------------------------------------------------------------------------------
// Ini writing helpers

void _config_write_text_list_key(output_file *file, const char *key)
{
    output_file_write_string(file, key);
    output_file_write_char(file, '=');
}

// Writes one ini line with one field of each node. The node type needs just a next pointer, and
// write_item decides which field is printed and whether it is escaped. An empty list still gives
// the line, with nothing behind the equals sign.
template <typename T, typename F>
void _config_write_list(output_file *file, const char *key, const T *first, F write_item)
{
    _config_write_text_list_key(file, key);
    for (const T *node = first; node; node = node->next) {
        // The comma goes before each node but the first, so the items are as many as the nodes and
        // there is none at the end that could read as an extra position.
        if (node != first) output_file_write_char(file, ',');
        write_item(node);
    }
    output_file_write_string(file, "\r\n");
}

void _config_write_volumes(output_file *file, const char *prefix, const config_volume *first)
{
    utf8_buf key;
    utf8_buf_init(&key);
    // Walks the whole list once per field, as the seven fields of a volume go to seven separate
    // lines. The shared key buffer is filled anew for each of them.
    auto write = [&](const char *field, auto item) {
        utf8_buf_printf(&key, "%s_%s", prefix, field);
        _config_write_list(file, key.buf, first, item);
    };
    // Texts go through the escaping writer, since a comma inside a path would otherwise split it
    // in two and shift the positions behind it.
    write("guids", [&](const config_volume *v) { output_file_write_escaped_string(file, v->guid); });
    write("paths", [&](const config_volume *v) { output_file_write_escaped_string(file, v->path); });
    write("roots", [&](const config_volume *v) { output_file_write_escaped_string(file, v->root); });
    write("includes", [&](const config_volume *v) { output_file_printf(file, "%d", v->include); });
    write("load_recent_changes",
          [&](const config_volume *v) { output_file_printf(file, "%d", v->load_recent_changes); });
    write("include_onlys",
          [&](const config_volume *v) { output_file_write_escaped_string(file, v->include_only); });
    write("monitors", [&](const config_volume *v) { output_file_printf(file, "%d", v->monitor); });
    utf8_buf_kill(&key);
}

void _config_write_color_value(output_file *file, const char *slot, const char *field, uint32_t color,
                               int is_set)
{
    output_file_printf(file, "%s_%s=", slot, field);
    // The alpha is left out, as a written colour is a set one and the parser puts 0xFF back:
    // 0xFF0A0B0C is saved as #0a0b0c. For a colour that is not set the value stays empty, which
    // the parser reports as unset.
    if (is_set) output_file_printf(file, "#%06x", color & 0xFFFFFF);
    output_file_write_string(file, "\r\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Internals shared with the ini module and the tests

int _config_parse_color(const char *text, uint32_t *color)
{
    // The hash sign is optional. Three results matter to callers: a full colour, an empty text,
    // and hex digits of another count, for which a colour is still delivered but marked by the
    // return value.
    if (*text == '#') text++;
    uint32_t value = 0;
    int digits = 0;
    for (const char *p = text; *p; p++) {
        // The cast keeps a byte above 127 from reaching the lookup as a negative number where char
        // is signed.
        int digit = hex_digit_value((uint8_t)*p);
        // Returns before anything is stored, so the caller's colour stays untouched on invalid
        // text.
        if (digit < 0) return _CONFIG_COLOR_INVALID;
        value = value << 4 | uint32_t(digit);
        digits++;
    }
    if (digits == 0) {
        // Written this way when the colour is not set.
        *color = 0;
        return _CONFIG_COLOR_UNSET;
    }
    if (digits == 3) {
        // The short form doubles each digit, which times 0x11 does: "#f80" is 15, 8, 0 and becomes
        // FF, 88, 00, so the result is 0xFFFF8800.
        uint32_t r = (value >> 8) & 0xF, g = (value >> 4) & 0xF, b = value & 0xF;
        value = (r * 0x11) << 16 | (g * 0x11) << 8 | (b * 0x11);
        *color = 0xFF000000 | value;
        return _CONFIG_COLOR_FULL;
    }
    *color = 0xFF000000 | (value & 0xFFFFFF);
    // With more than six digits the last six count: "80ff0000" stores 0xFFFF0000 and returns
    // _CONFIG_COLOR_OTHER_LENGTH. _config_load_colors takes full colours only and passes over such
    // a value.
    return digits == 6 ? _CONFIG_COLOR_FULL : _CONFIG_COLOR_OTHER_LENGTH;
}

void _config_key_binding_key_name(utf8_buf *out, const command_table_row *row)
{
    // Builds the ini key of a command from its category and name texts, with the parent category
    // in front for nested menus. Loader and writer both come here, so a change to the texts or to
    // the rules below would leave shortcuts already saved under keys that are no longer looked up.
    const char *parent = nullptr;
    switch (row->category) {
    case _CONFIG_CATEGORY_ZOOM:
    case _CONFIG_CATEGORY_WINDOW_SIZE:
    case _CONFIG_CATEGORY_SORT_BY:
    case _CONFIG_CATEGORY_GO_TO:
    case _CONFIG_CATEGORY_ON_TOP: parent = loc_strings[_CONFIG_CATEGORY_VIEW]; break;
    case _CONFIG_CATEGORY_FOLDERS: parent = loc_strings[_CONFIG_CATEGORY_INDEXES]; break;
    case _CONFIG_CATEGORY_ADVANCED: parent = loc_strings[_CONFIG_CATEGORY_EDIT]; break;
    default: break;
    }
    // Always the built-in English texts, so that the keys do not change with the language.
    utf8_buf raw;
    utf8_buf_init(&raw);
    if (parent)
        utf8_buf_printf(&raw, "%s_%s_%s_keys", parent, loc_strings[row->category], loc_strings[row->name]);
    else
        utf8_buf_printf(&raw, "%s_%s_keys", loc_strings[row->category], loc_strings[row->name]);
    // The output is emptied first, so a caller can pass the same buffer for one command after
    // another.
    utf8_buf_empty(out);
    // Lowers capitals, turns spaces into underscores and drops what is neither letter, digit,
    // space nor underscore, including the bytes of non-ASCII characters. "Go To_Page (Up)_keys"
    // would become "go_to_page_up_keys".
    for (int32_t i = 0; i < raw.len; i++) {
        char c = raw.buf[i];
        if (c >= 'A' && c <= 'Z')
            utf8_buf_cat_char(out, char(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            utf8_buf_cat_char(out, c);
        else if (c == ' ' || c == '_')
            utf8_buf_cat_char(out, '_');
    }
    utf8_buf_kill(&raw);
}

// ---------------------------------------------------------------------------------------------
// Defaults

void config_set_defaults()
{
    // Allocates the table on the first call only. A later call resets the values in place, so
    // pointers into the tables stay valid.
    if (!config_column_table)
        config_column_table = (config_column *)mem_alloc(sizeof(config_column) * CONFIG_COLUMN_COUNT);
    for (int kind = 0; kind < CONFIG_COLUMN_COUNT; kind++) {
        // The default widths are for 96 DPI: 100 becomes 150 at 144 DPI. os_dpi_x must therefore
        // be known before this runs. A width from the ini file is taken as it stands, without this
        // scaling.
        config_column_table[kind].width = ui_column_table[kind].default_width * os_dpi_x / 96;
        // The columns start in the order of their kinds, each at a position of its own.
        config_column_table[kind].position = kind;
        config_column_table[kind].visible = ui_column_table[kind].shown_by_default;
    }
    if (!config_font_table) {
        config_font_table = (config_font *)mem_alloc(sizeof(config_font) * CONFIG_FONT_COUNT);
        // The names must be null before the first utf8_realloc_copy below, which takes the old
        // text as its first argument.
        mem_set(config_font_table, 0, sizeof(config_font) * CONFIG_FONT_COUNT);
    }
    for (int i = 0; i < CONFIG_FONT_COUNT; i++) {
        config_font_table[i].name = utf8_realloc_copy(config_font_table[i].name, "");
        config_font_table[i].size = 0;
    }
    // The place in the table that the result list's font is reached by; config_lists_free clears
    // it again with the table.
    config_result_list_font = &config_font_table[CONFIG_FONT_RESULT_LIST];
    if (!config_color_table)
        config_color_table = (config_color *)mem_alloc(sizeof(config_color) * CONFIG_COLOR_COUNT);
    for (int slot = 0; slot < CONFIG_COLOR_COUNT; slot++) {
        // Zero alpha marks both colours as not set, so the getters derive them from other slots or
        // from the system colours.
        config_color_table[slot].foreground = 0;
        config_color_table[slot].background = 0;
        // Bit 0 means that the boldness is inherited, bit 1 that it is on; bit 1 counts only while
        // bit 0 is clear.
        config_color_table[slot].flags = 1;
    }
    _config_texts_set_empty();
    // Must come before config_lists_load, which removes and replaces shortcuts command by command
    // on top of this set.
    config_key_binding_list_reset(&config_key_binding_head, &config_key_binding_tail);
}

// ---------------------------------------------------------------------------------------------
// Volumes

void config_ntfs_volume_set(const char *guid, const char *path, const char *root, int include,
                            int load_recent_changes, const char *include_only, int monitor)
{
    // Ties the shared code to one pair of list pointers. The signature is that of the set callback
    // in _config_load_volumes, which is how one loader serves both kinds of volume.
    _config_volume_set(&config_ntfs_volume_head, &config_ntfs_volume_tail, guid, path, root, include,
                       load_recent_changes, include_only, monitor);
}

void config_refs_volume_set(const char *guid, const char *path, const char *root, int include,
                            int load_recent_changes, const char *include_only, int monitor)
{
    _config_volume_set(&config_refs_volume_head, &config_refs_volume_tail, guid, path, root, include,
                       load_recent_changes, include_only, monitor);
}

void config_ntfs_volume_list_free()
{
    _config_volume_list_free(&config_ntfs_volume_head, &config_ntfs_volume_tail);
}

void config_refs_volume_list_free()
{
    _config_volume_list_free(&config_refs_volume_head, &config_refs_volume_tail);
}

// ---------------------------------------------------------------------------------------------
// File lists

void config_file_list_add(config_file_list **head, config_file_list **tail, const char *path,
                          int monitor_changes)
{
    // Fields are set one by one on a block that nothing has cleared, so a field added to the type
    // needs a line here. Equal paths are not refused; a caller that minds looks with
    // config_file_list_find first.
    config_file_list *node = (config_file_list *)mem_alloc(sizeof(config_file_list));
    node->path = _config_copy(path);
    node->monitor_changes = monitor_changes;
    list_link_tail(head, tail, node);
}

// Compares byte for byte, so paths that differ just in case are different entries. Takes the first
// node, which may be null for an empty list, and returns the first match or null.
config_file_list *config_file_list_find(config_file_list *first, const char *path)
{
    for (config_file_list *node = first; node; node = node->next)
        if (!strcmp(node->path, path)) return node;
    return nullptr;
}

// Unlinks first, while the node's links can still be read, and then frees the text and the node.
// The caller's pointer is dead afterwards.
void config_file_list_remove(config_file_list **head, config_file_list **tail, config_file_list *node)
{
    list_unlink(head, tail, node);
    _config_free_text(&node->path);
    mem_free(node);
}

// Ends because each removal unlinks the head; once the last node is gone, head is null.
void config_file_list_free(config_file_list **head, config_file_list **tail)
{
    while (*head) config_file_list_remove(head, tail, *head);
}

// The target is emptied before the source is read, so the source must not be the target's own
// list: its nodes would be gone by the time the loop reaches them. A null source just empties the
// target.
void config_file_list_copy(config_file_list **head, config_file_list **tail, const config_file_list *source)
{
    config_file_list_free(head, tail);
    for (const config_file_list *node = source; node; node = node->next)
        config_file_list_add(head, tail, node->path, node->monitor_changes);
}

// ---------------------------------------------------------------------------------------------
// Folders

void config_folder_add(config_folder **head, config_folder **tail, const char *path, int monitor_changes,
                       int buffer_size, int rescan_if_full_list, int update_type, int update_day,
                       int update_at, int update_interval, int update_interval_type)
{
    // Copies the path and takes the numbers as they come, without a range check. They are stored
    // in the order of the parameters, which is also the order of the keys in _config_load_folders.
    config_folder *node = (config_folder *)mem_alloc(sizeof(config_folder));
    node->path = _config_copy(path);
    node->monitor_changes = monitor_changes;
    node->buffer_size = buffer_size;
    node->rescan_if_full_list = rescan_if_full_list;
    node->update_type = update_type;
    node->update_day = update_day;
    node->update_at = update_at;
    node->update_interval = update_interval;
    node->update_interval_type = update_interval_type;
    list_link_tail(head, tail, node);
}

// Exact, case-sensitive match on the path, null if there is none.
config_folder *config_folder_find(config_folder *first, const char *path)
{
    for (config_folder *node = first; node; node = node->next)
        if (!strcmp(node->path, path)) return node;
    return nullptr;
}

void config_folder_remove(config_folder **head, config_folder **tail, config_folder *node)
{
    list_unlink(head, tail, node);
    _config_free_text(&node->path);
    mem_free(node);
}

void config_folder_list_free(config_folder **head, config_folder **tail)
{
    while (*head) config_folder_remove(head, tail, *head);
}

void config_folder_list_copy(config_folder **head, config_folder **tail, const config_folder *source)
{
    // As with the file lists, the source has to be another list than the one being filled. The
    // nodes and paths are new, so later edits to the copy do not reach the source.
    config_folder_list_free(head, tail);
    for (const config_folder *n = source; n; n = n->next)
        config_folder_add(head, tail, n->path, n->monitor_changes, n->buffer_size, n->rescan_if_full_list,
                          n->update_type, n->update_day, n->update_at, n->update_interval,
                          n->update_interval_type);
}

// ---------------------------------------------------------------------------------------------
// Exclude folders

void config_exclude_folder_add(config_exclude_folder **head, config_exclude_folder **tail, const char *path)
{
    // Keeps its own copy of the path, so the caller may reuse its buffer, as the loader does from
    // item to item.
    config_exclude_folder *node = (config_exclude_folder *)mem_alloc(sizeof(config_exclude_folder));
    node->path = _config_copy(path);
    list_link_tail(head, tail, node);
}

void config_exclude_folder_remove(config_exclude_folder **head, config_exclude_folder **tail,
                                  config_exclude_folder *node)
{
    list_unlink(head, tail, node);
    _config_free_text(&node->path);
    mem_free(node);
}

void config_exclude_folder_list_free(config_exclude_folder **head, config_exclude_folder **tail)
{
    while (*head) config_exclude_folder_remove(head, tail, *head);
}

void config_exclude_folder_list_copy(config_exclude_folder **head, config_exclude_folder **tail,
                                     const config_exclude_folder *source)
{
    // Frees the old content first; the same rule about a separate source holds here.
    config_exclude_folder_list_free(head, tail);
    for (const config_exclude_folder *node = source; node; node = node->next)
        config_exclude_folder_add(head, tail, node->path);
}

// ---------------------------------------------------------------------------------------------
// Connect history

void config_connect_history_add(const char *host, int port, const char *username, int link_type)
{
    // Keeps one entry per host, the most recently added last. The host is compared without regard
    // to case, and null counts as "".
    host = host ? host : "";
    config_connect_history *entry = config_connect_history_head;
    while (entry && utf8_compare_nocase(entry->host, host) != 0) entry = entry->next;
    if (entry) {
        // A known entry leaves its place and is linked in again at the end below; linking it a
        // second time without this would tangle the list.
        list_unlink(&config_connect_history_head, &config_connect_history_tail, entry);
        // The match ignores case, so the spelling may have changed; the newest one is kept.
        entry->host = utf8_realloc_copy(entry->host, host);
    } else {
        entry = (config_connect_history *)mem_alloc(sizeof(config_connect_history));
        entry->host = _config_copy(host);
        // A new block has no user name yet. Null makes utf8_realloc_copy below create one and not
        // resize whatever the memory held.
        entry->username = nullptr;
    }
    entry->port = port;
    entry->username = utf8_realloc_copy(entry->username, username ? username : "");
    entry->link_type = link_type;
    list_link_tail(&config_connect_history_head, &config_connect_history_tail, entry);
}

// ---------------------------------------------------------------------------------------------
// Colours

COLORREF config_color_get_foreground(const config_color *table, int slot)
{
    // Resolves a slot to a colour: its own if set, otherwise that of the slot it is derived from,
    // by recursion down to a system colour. With nothing set, slot 23 goes to 22, 20 and 4 and
    // ends at COLOR_HIGHLIGHTTEXT. A slot outside the table is treated as the normal one.
    if (slot < 0 || slot >= CONFIG_COLOR_COUNT) slot = 0;
    if (_config_foreground_is_set(table, slot)) return _config_argb_to_colorref(table[slot].foreground);
    switch (slot) {
    case 0: return GetSysColor(COLOR_WINDOWTEXT);
    case 1:
    case 2:
    case 10:
    case 14:
    case 24: return config_color_get_foreground(table, 0);
    case 3:
    case 11:
    case 13:
    case 15:
    case 17:
    case 25:
        // A colour set for "highlighted" wins over the row's own state. Without it the slot takes
        // the colour of its plain form: 13 goes to 12, which takes 10 if that is set and 2 if not.
        return config_color_get_foreground(
            table, _config_foreground_is_set(table, 1) ? 1 : _config_highlighted_base(slot));
    case 4: return GetSysColor(COLOR_HIGHLIGHTTEXT);
    case 5:
    case 8:
    case 20: return config_color_get_foreground(table, 4);
    case 6: return GetSysColor(COLOR_BTNTEXT);
    case 7: return config_color_get_foreground(table, 6);
    case 9: return config_color_get_foreground(table, 5);
    case 12: return config_color_get_foreground(table, _config_foreground_is_set(table, 10) ? 10 : 2);
    case 16:
        // The sorted column on an alternate row has two parents. If just one of them is set it is
        // used alone, and only two set colours are mixed, so a derived colour does not water down
        // a chosen one.
        if (!_config_foreground_is_set(table, 14)) return config_color_get_foreground(table, 2);
        if (!_config_foreground_is_set(table, 2)) return config_color_get_foreground(table, 14);
        return _config_average(config_color_get_foreground(table, 2), config_color_get_foreground(table, 14));
    case 18: return GetSysColor(COLOR_HOTLIGHT);
    case 19: return config_color_get_foreground(table, 18);
    case 21:
    case 22: return config_color_get_foreground(table, 20);
    case 23: return config_color_get_foreground(table, 22);
    // Slots 0 to 25 have their cases above; a slot added behind them would land here until it gets
    // one.
    default: return GetSysColor(COLOR_WINDOWTEXT);
    }
}

COLORREF config_color_get_background(const config_color *table, int slot)
{
    // Resolves a background in the same way, but it counts as set only with full alpha, and
    // several slots are shaded from another one instead of copying it.
    if (slot < 0 || slot >= CONFIG_COLOR_COUNT) slot = 0;
    if (_config_background_is_set(table, slot)) return _config_argb_to_colorref(table[slot].background);
    switch (slot) {
    case 0:
    case 18: return GetSysColor(COLOR_WINDOW);
    case 1: return config_color_get_background(table, 0);
    case 2:
    // On a white window the sorted column and the alternate rows come out as 247 per channel, just
    // enough to tell them apart.
    case 14: return _config_shade_a(config_color_get_background(table, 0));
    case 3:
    case 11:
    case 13:
    case 15:
    case 17:
    case 25:
        return config_color_get_background(
            table, _config_background_is_set(table, 1) ? 1 : _config_highlighted_base(slot));
    case 4: return GetSysColor(COLOR_HIGHLIGHT);
    case 5:
    case 8: return config_color_get_background(table, 4);
    case 6: return GetSysColor(COLOR_BTNFACE);
    case 7: return config_color_get_background(table, 6);
    case 9: return config_color_get_background(table, 5);
    // Stronger than the shade for the sorted column, so that the row under the mouse stands out:
    // white gives 239.
    case 10: return _config_shade_b(config_color_get_background(table, 0));
    case 12:
        if (_config_background_is_set(table, 10)) return config_color_get_background(table, 10);
        // Shades the sorted column's colour once more, so both states stay visible. From a white
        // window that is 255, then 247, then 231 per channel.
        return _config_shade_b(config_color_get_background(table, 2));
    case 16:
        // A missing parent is replaced by a second shade on top of the other one: with neither
        // set, white goes to 247 for slot 2 and to 239 here. Two set parents are averaged.
        if (!_config_background_is_set(table, 14))
            return _config_shade_a(config_color_get_background(table, 2));
        if (!_config_background_is_set(table, 2))
            return _config_shade_a(config_color_get_background(table, 14));
        return _config_average(config_color_get_background(table, 2), config_color_get_background(table, 14));
    case 19: return config_color_get_background(table, 18);
    case 20:
        // Swaps the roles: the text colour of "hot" becomes the background of a selected hot item.
        // This is why a foreground is tested and read inside the background function.
        if (_config_foreground_is_set(table, 18)) return _config_argb_to_colorref(table[18].foreground);
        return GetSysColor(COLOR_HOTLIGHT);
    case 21:
    case 22: return config_color_get_background(table, 20);
    case 23: return config_color_get_background(table, 22);
    case 24: {
        // Three averages in a row leave about one eighth of the selection colour in the normal
        // one. For a channel with 255 normal and 0 selected the steps are 127, 191 and 223.
        COLORREF normal = config_color_get_background(table, 0);
        COLORREF m1 = _config_average(normal, config_color_get_background(table, 4));
        COLORREF m2 = _config_average(m1, normal);
        return _config_average(normal, m2);
    }
    default: return GetSysColor(COLOR_WINDOW);
    }
}

// Tells whether the slot has a colour of its own, as opposed to a derived one. A slot outside the
// table gives 0 here, while the getters fall back to slot 0 for it.
int config_color_is_foreground_set(const config_color *table, int slot)
{
    if (slot < 0 || slot >= CONFIG_COLOR_COUNT) return 0;
    return _config_foreground_is_set(table, slot);
}

int config_color_is_background_set(const config_color *table, int slot)
{
    if (slot < 0 || slot >= CONFIG_COLOR_COUNT) return 0;
    return _config_background_is_set(table, slot);
}

int config_color_get_bold(const config_color *table, int slot)
{
    // Follows the flags like the colour getters follow the colours, but along its own chains: most
    // highlighted slots look to slot 1, which is bold unless told otherwise.
    if (slot < 0 || slot >= CONFIG_COLOR_COUNT) slot = 0;
    // Bit 0 clear means an explicit choice, and bit 1 holds it: flags 2 is bold, flags 0 is not.
    if (!(table[slot].flags & 1)) return (table[slot].flags & 2) ? 1 : 0;
    switch (slot) {
    case 0:
    case 4: return 0;
    case 1: return 1;
    case 2:
    case 10:
    case 14:
    case 18:
    case 24: return config_color_get_bold(table, 0);
    case 3:
    case 11:
    case 13:
    case 15:
    case 17:
    case 25:
        // Either parent is enough to make it bold. With the defaults slot 1 is bold, so these
        // slots are as well; once slot 1 is set to not bold, the plain form of the slot decides.
        return config_color_get_bold(table, 1) ? 1
                                               : config_color_get_bold(table, _config_highlighted_base(slot));
    case 5:
    case 7:
    case 9:
    case 19:
    case 21: return config_color_get_bold(table, 1);
    case 6:
    case 8:
    case 20: return config_color_get_bold(table, 4);
    case 12: return config_color_get_bold(table, 10) ? 1 : config_color_get_bold(table, 2);
    case 16: return config_color_get_bold(table, 2) ? 1 : config_color_get_bold(table, 14);
    case 22: return config_color_get_bold(table, 20);
    // Follows 21 and through it slot 1, whereas 22 follows 20 and through it slot 4, so the two
    // can differ.
    case 23: return config_color_get_bold(table, 21);
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Key bindings

void config_key_binding_add(config_key_binding **head, config_key_binding **tail, unsigned command,
                            unsigned modifiers, unsigned key)
{
    // Appends without looking for the same shortcut elsewhere; a caller that wants shortcuts to be
    // unique calls config_key_binding_remove_same_key afterwards, as the loader does. Modifiers
    // and key are cut to a byte each.
    config_key_binding *node = (config_key_binding *)mem_alloc(sizeof(config_key_binding));
    // The settings and the Options keyboard page name commands by number.
    node->command = command_id(command);
    node->modifiers = uint8_t(modifiers);
    node->key = uint8_t(key);
    list_link_tail(head, tail, node);
}

// Frees the node, so a loop that removes while it walks has to fetch the next node beforehand.
void config_key_binding_remove(config_key_binding **head, config_key_binding **tail, config_key_binding *node)
{
    list_unlink(head, tail, node);
    mem_free(node);
}

void config_key_binding_list_free(config_key_binding **head, config_key_binding **tail)
{
    while (*head) config_key_binding_remove(head, tail, *head);
}

void config_key_binding_list_reset(config_key_binding **head, config_key_binding **tail)
{
    // Everything goes, including shortcuts of the user. The defaults are then added in table
    // order, which decides the binding that config_key_binding_find reports.
    config_key_binding_list_free(head, tail);
    for (const _config_default_binding &binding : _config_default_bindings)
        config_key_binding_add(head, tail, binding.command, binding.modifiers, binding.key);
}

void config_key_binding_list_copy(config_key_binding **head, config_key_binding **tail,
                                  const config_key_binding *source)
{
    // The source has to be a different list, since this call frees the nodes of the target.
    config_key_binding_list_free(head, tail);
    for (const config_key_binding *node = source; node; node = node->next)
        config_key_binding_add(head, tail, node->command, node->modifiers, node->key);
}

// Looks at the global list only and returns the first of possibly several shortcuts. With the
// defaults, CMD_ITEM_UP gives the Up key of the result list, modifiers 0x20, and not that of the
// search edit, 0x10, because it stands first in the table.
config_key_binding *config_key_binding_find(unsigned command)
{
    for (config_key_binding *node = config_key_binding_head; node; node = node->next)
        if (node->command == command) return node;
    return nullptr;
}

void config_key_binding_remove_same_key(config_key_binding **head, config_key_binding **tail,
                                        config_key_binding *node)
{
    // Keeps node and removes the others with the same key and modifier byte. The context is part
    // of that byte, so the Up key in the list (0x20) and in the edit (0x10) do not displace each
    // other.
    for (config_key_binding *other = *head; other;) {
        config_key_binding *next = other->next;
        if (other != node && other->modifiers == node->modifiers && other->key == node->key)
            config_key_binding_remove(head, tail, other);
        other = next;
    }
}

// 1 is on and 2 is off. Any other value, 0 included, leaves it to the system: on for a Windows
// major version of 6 or higher, which begins with Vista, and off before.
int config_tristate_is_on(int value)
{
    if (value == 1) return 1;
    if (value == 2) return 0;
    return os_version_major > 5;
}

// ---------------------------------------------------------------------------------------------
// The ini side

void config_lists_load(const ini_section *section)
{
    // Requires config_set_defaults to have run, as the column, font and colour loaders write into
    // its tables without testing for null. The lists of folders, file lists, exclusions and
    // rewrite pairs are appended to, so a reload should start from empty ones.
    _config_load_columns(section);
    _config_load_volumes(section, "ntfs_volume", config_ntfs_volume_set);
    _config_load_volumes(section, "refs_volume", config_refs_volume_set);
    _config_load_exclude_folders(section);
    _config_load_file_lists(section);
    _config_load_folders(section);
    _config_load_connect_history(section);
    _config_load_rewrite_pairs(section);
    _config_load_fonts(section);
    _config_load_colors(section);
    _config_load_key_bindings(section);
    // Works on plain settings and not on the section, so the key table has to be read before this
    // function is called; values read later would escape the limits.
    _config_hold_sizes();
}

void config_lists_write_columns(output_file *file)
{
    // The tables exist once the defaults were set; a process that never set them (or freed them)
    // has no values of its own to keep, and the loader's defaults stand for the lines left out.
    if (!config_column_table) return;
    // Uses the same prefixes and suffixes as _config_load_columns, for example a prefix followed
    // by "_column_pos".
    for (int kind = 0; kind < CONFIG_COLUMN_COUNT; kind++) {
        const char *prefix = ui_column_table[kind].ini_prefix;
        // Column 0 gets no visibility line, which matches the loader that does not ask for one.
        if (kind > 0)
            output_file_printf(file, "%s_%s=%d\r\n", prefix, "column_visible",
                               config_column_table[kind].visible);
        output_file_printf(file, "%s_%s=%d\r\n", prefix, "column_pos", config_column_table[kind].position);
        output_file_printf(file, "%s_%s=%d\r\n", prefix, "column_width", config_column_table[kind].width);
    }
}

void config_lists_write(output_file *file)
{
    // Writes the whole state under the key names that the loaders ask for. It has to run before
    // config_lists_free: afterwards the lists are empty and would be saved as empty values.
    _config_write_volumes(file, "ntfs_volume", config_ntfs_volume_head);
    _config_write_volumes(file, "refs_volume", config_refs_volume_head);

    _config_write_list(file, "filelists", config_file_list_head,
                       [&](const config_file_list *n) { output_file_write_escaped_string(file, n->path); });
    // A second walk over the same list in the same order puts each number at the position of its
    // path.
    _config_write_list(
        file, "filelist_monitor_changes", config_file_list_head,
        [&](const config_file_list *n) { output_file_printf(file, "%d", n->monitor_changes); });

    _config_write_list(file, "folders", config_folder_head,
                       [&](const config_folder *n) { output_file_write_escaped_string(file, n->path); });
    // Pairs each key with a member pointer, so one loop writes all eight number lines. The fields
    // must be int32_t to fit the pointer type, and the keys must be those of _config_load_folders.
    static const struct {
        const char *key;
        int32_t config_folder::*field;
    } folder_numbers[] = {
        {"folder_monitor_changes", &config_folder::monitor_changes},
        {"folder_buffer_size_list", &config_folder::buffer_size},
        {"folder_rescan_if_full_list", &config_folder::rescan_if_full_list},
        {"folder_update_types", &config_folder::update_type},
        {"folder_update_days", &config_folder::update_day},
        {"folder_update_ats", &config_folder::update_at},
        {"folder_update_intervals", &config_folder::update_interval},
        {"folder_update_interval_types", &config_folder::update_interval_type},
    };
    for (const auto &number : folder_numbers)
        _config_write_list(file, number.key, config_folder_head,
                           [&](const config_folder *n) { output_file_printf(file, "%d", n->*number.field); });

    _config_write_list(
        file, "exclude_folders", config_exclude_folder_head,
        [&](const config_exclude_folder *n) { output_file_write_escaped_string(file, n->path); });

    _config_write_list(
        file, "connect_history_hosts", config_connect_history_head,
        [&](const config_connect_history *n) { output_file_write_escaped_string(file, n->host); });
    _config_write_list(file, "connect_history_ports", config_connect_history_head,
                       [&](const config_connect_history *n) { output_file_printf(file, "%d", n->port); });
    _config_write_list(
        file, "connect_history_usernames", config_connect_history_head,
        [&](const config_connect_history *n) { output_file_write_escaped_string(file, n->username); });
    _config_write_list(
        file, "connect_history_link_types", config_connect_history_head,
        [&](const config_connect_history *n) { output_file_printf(file, "%d", n->link_type); });

    _config_write_list(
        file, "ctp_client_rewrite_patterns", config_rewrite_pair_head,
        [&](const config_rewrite_pair *n) { output_file_write_escaped_string(file, n->pattern); });
    _config_write_list(
        file, "ctp_client_rewrite_substitutions", config_rewrite_pair_head,
        [&](const config_rewrite_pair *n) { output_file_write_escaped_string(file, n->substitution); });

    utf8_buf key;
    utf8_buf_init(&key);
    // Writes a line for each command, also for one without a shortcut. The empty value is needed:
    // the loader keeps the default shortcuts of a command whose key is missing, so leaving the
    // line out would bring removed ones back.
    for (int i = 0; i < COMMAND_TABLE_COUNT; i++) {
        _config_key_binding_key_name(&key, &command_table[i]);
        output_file_write_string(file, key.buf);
        output_file_write_char(file, '=');
        int first = 1;
        for (const config_key_binding *b = config_key_binding_head; b; b = b->next) {
            if (b->command != command_table[i].id) continue;
            // The inverse of the split in _config_load_key_bindings: modifiers 0x25 and key 'C'
            // give 37 * 256 + 67 = 9539, written in decimal. Further shortcuts of the same command
            // follow after a comma.
            output_file_printf(file, first ? "%d" : ",%d", int(b->modifiers) * 256 + b->key);
            first = 0;
        }
        output_file_write_string(file, "\r\n");
    }
    utf8_buf_kill(&key);

    // The table test is part of the loop condition, so without a table no font lines are written
    // and the file says nothing about fonts.
    for (int i = 0; config_font_table && i < CONFIG_FONT_COUNT; i++) {
        output_file_printf(file, "%s_%s=%s\r\n", _config_font_names[i], "font",
                           config_font_table[i].name ? config_font_table[i].name : "");
        output_file_printf(file, "%s_%s=", _config_font_names[i], "font_size");
        // Size 0, the system's font size, is saved as an empty value.
        if (config_font_table[i].size) output_file_printf(file, "%d", config_font_table[i].size);
        output_file_write_string(file, "\r\n");
    }

    // Colours and boldness are saved as set, not as derived: a slot that inherits is written with
    // empty values, so it goes on following its parents or the system colours after the next
    // start.
    for (int slot = 0; config_color_table && slot < CONFIG_COLOR_COUNT; slot++) {
        const char *name = _config_color_names[slot];
        _config_write_color_value(file, name, "background_color", config_color_table[slot].background,
                                  _config_background_is_set(config_color_table, slot));
        _config_write_color_value(file, name, "foreground_color", config_color_table[slot].foreground,
                                  _config_foreground_is_set(config_color_table, slot));
        output_file_printf(file, "%s_%s=", name, "bold");
        // Inherited boldness is left empty, which the loader tells from "0" by testing the first
        // character.
        if (!(config_color_table[slot].flags & 1))
            output_file_printf(file, "%d", (config_color_table[slot].flags & 2) ? 1 : 0);
        output_file_write_string(file, "\r\n");
    }
}

void config_lists_free()
{
    // Returns the lists and tables to their state before config_set_defaults, with null pointers
    // throughout, so that function can build them again. The plain text settings of the key table
    // are not released here.
    config_ntfs_volume_list_free();
    config_refs_volume_list_free();
    config_file_list_free(&config_file_list_head, &config_file_list_tail);
    config_folder_list_free(&config_folder_head, &config_folder_tail);
    config_exclude_folder_list_free(&config_exclude_folder_head, &config_exclude_folder_tail);
    config_key_binding_list_free(&config_key_binding_head, &config_key_binding_tail);
    // The history has no list function of its own for this, so the nodes are freed here; next is
    // read before its node goes.
    for (config_connect_history *entry = config_connect_history_head; entry;) {
        config_connect_history *next = entry->next;
        _config_free_text(&entry->host);
        _config_free_text(&entry->username);
        mem_free(entry);
        entry = next;
    }
    // The loop freed the nodes without unlinking them, so both ends still point at released memory
    // until they are cleared.
    config_connect_history_head = nullptr;
    config_connect_history_tail = nullptr;
    for (config_rewrite_pair *pair = config_rewrite_pair_head; pair;) {
        config_rewrite_pair *next = pair->next;
        _config_free_text(&pair->pattern);
        _config_free_text(&pair->substitution);
        mem_free(pair);
        pair = next;
    }
    config_rewrite_pair_head = nullptr;
    config_rewrite_pair_tail = nullptr;
    if (config_font_table) {
        // The names are separate heap texts and have to go before the table that holds the
        // pointers to them.
        for (int i = 0; i < CONFIG_FONT_COUNT; i++) _config_free_text(&config_font_table[i].name);
        mem_free(config_font_table);
        config_font_table = nullptr;
        // It pointed into the table that was just freed.
        config_result_list_font = nullptr;
    }
    if (config_color_table) {
        mem_free(config_color_table);
        config_color_table = nullptr;
    }
    // With this table gone, config_lists_write_columns returns without writing a line.
    if (config_column_table) {
        mem_free(config_column_table);
        config_column_table = nullptr;
    }
}
