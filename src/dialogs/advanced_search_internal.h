#pragma once
// The Advanced Search dialog without its window: a plain model of the page's fields, the builder
// that turns them into one line of search text, the reader that takes such a line apart again,
// the value parsers under both, and the registered file types of the Type list. The dialog copies
// the model into its controls and back; tests drive the model directly.
#include <windows.h>

#include <cstdint>

#include "base/utf8_buf.h"

// Control ids of the page's fields, the ids the dialog gives its controls.
enum : int32_t {
    AS_FIRST_ID = 1000,
    AS_ALL_WORDS = 1004,
    AS_ALL_CASE = 1005,
    AS_ALL_DIACRITICS = 1006,
    AS_ALL_WHOLE_WORD = 1007,
    AS_PHRASE = 1009,
    AS_PHRASE_CASE = 1010,
    AS_PHRASE_DIACRITICS = 1011,
    AS_PHRASE_WHOLE_WORD = 1012,
    AS_ANY_WORDS = 1014,
    AS_ANY_CASE = 1015,
    AS_ANY_DIACRITICS = 1016,
    AS_ANY_WHOLE_WORD = 1017,
    AS_NONE_WORDS = 1019,
    AS_NONE_CASE = 1020,
    AS_NONE_DIACRITICS = 1021,
    AS_NONE_WHOLE_WORD = 1022,
    AS_CONTENT = 1025,
    AS_CONTENT_CASE = 1026,
    AS_CONTENT_DIACRITICS = 1027,
    AS_CONTENT_WHOLE_WORD = 1028,
    AS_CONTENT_TYPE = 1030,
    AS_LOCATION = 1032,
    AS_SUBFOLDERS = 1034,
    AS_MODIFIED_FROM = 1036,
    AS_MODIFIED_TO = 1038,
    AS_CREATED_FROM = 1041,
    AS_CREATED_TO = 1043,
    AS_ACCESSED_FROM = 1046,
    AS_ACCESSED_TO = 1048,
    AS_CHANGED_FROM = 1051,
    AS_CHANGED_TO = 1053,
    AS_TYPE = 1055,
    AS_FILTER = 1057,
    AS_EXTENSION = 1059,
    AS_EXTENSION_CASE = 1060,
    AS_EXTENSION_DIACRITICS = 1061,
    AS_SIZE_MIN = 1063,
    AS_SIZE_MIN_UNIT = 1064,
    AS_SIZE_MAX = 1066,
    AS_SIZE_MAX_UNIT = 1067,
    AS_ARCHIVE = 1070,
    AS_COMPRESSED = 1071,
    AS_DIRECTORY = 1072,
    AS_ENCRYPTED = 1073,
    AS_HIDDEN = 1074,
    AS_NOT_CONTENT_INDEXED = 1075,
    AS_REPARSE_POINT = 1076,
    AS_NORMAL = 1077,
    AS_OFFLINE = 1078,
    AS_SPARSE_FILE = 1079,
    AS_READ_ONLY = 1080,
    AS_SYSTEM = 1081,
    AS_TEMPORARY = 1082,
    AS_DEVICE = 1083,
    AS_REGEX = 1086,
    AS_REGEX_CASE = 1087,
    AS_LENGTH_MIN = 1089,
    AS_LENGTH_MAX = 1091,
    AS_INCLUDE_PATH = 1092,
    AS_DEPTH_MIN = 1094,
    AS_DEPTH_MAX = 1096,
    AS_CHILD = 1098,
    AS_CHILD_CASE = 1099,
    AS_CHILD_DIACRITICS = 1100,
    AS_CHILD_WHOLE_WORD = 1101,
    AS_CHILD_COUNT_MIN = 1103,
    AS_CHILD_COUNT_MAX = 1105,
    AS_CHILD_FILES_MIN = 1107,
    AS_CHILD_FILES_MAX = 1109,
    AS_CHILD_FOLDERS_MIN = 1111,
    AS_CHILD_FOLDERS_MAX = 1113,
    AS_LIST_NAME = 1115,
    AS_LIST_NAME_CASE = 1116,
    AS_LIST_NAME_DIACRITICS = 1117,
    AS_LIST_NAME_WHOLE_WORD = 1118,
    AS_RUN_COUNT_MIN = 1120,
    AS_RUN_COUNT_MAX = 1122,
    AS_RUN_FROM = 1124,
    AS_RUN_TO = 1126,
    AS_DUPE_NAME = 1128,
    AS_DUPE_SIZE = 1129,
    AS_DUPE_MODIFIED = 1130,
    AS_DUPE_CREATED = 1131,
    AS_DUPE_ACCESSED = 1132,
    AS_DUPE_ATTRIBUTES = 1133,
    AS_FILE_LIST = 1136,
    AS_FILE_LIST_CASE = 1138,
    AS_FILE_LIST_DIACRITICS = 1139,
    AS_ADDITIONAL = 1141,
    AS_LAST_ID = 1142,
    AS_CONTROL_COUNT = AS_LAST_ID - AS_FIRST_ID + 1,
};

// The fixed items at the top of the Type list, before the registered types.
enum : int32_t {
    AS_TYPE_ALL = 0,
    AS_TYPE_FILES = 1,
    AS_TYPE_NO_EXTENSION = 2,
    AS_TYPE_FOLDERS = 3,
    AS_TYPE_EMPTY_FOLDERS = 4,
    AS_TYPE_ROOTS = 5,
    AS_TYPE_FIXED_COUNT = 6,
};
// Their UI strings: the list shows them and the reader's "exact:type:" looks them up in the
// current language, so both always agree.
extern const int advanced_search_fixed_types[AS_TYPE_FIXED_COUNT];

// The first and last day a date picker holds, as year * 10000 + month * 100 + day: its calendar
// begins with the Gregorian one in September 1752 and ends with the four-digit years.
constexpr uint32_t AS_DATE_FIRST = 17520914;
constexpr uint32_t AS_DATE_LAST = 99991231;

// Size units in the order of their combo boxes.
enum : int32_t { AS_UNIT_BYTES = 0, AS_UNIT_KB = 1, AS_UNIT_MB = 2, AS_UNIT_GB = 3 };

// The targets of the read-back, each taking one term (the word lists collect several).
enum : int32_t {
    AS_FILLED_DATE_MODIFIED,
    AS_FILLED_DATE_CREATED,
    AS_FILLED_DATE_ACCESSED,
    AS_FILLED_DATE_CHANGED,
    AS_FILLED_DATE_RUN,
    AS_FILLED_SIZE,
    AS_FILLED_EXTENSION,
    AS_FILLED_ATTRIBUTES,
    AS_FILLED_REGEX,
    AS_FILLED_NAME_LENGTH,
    AS_FILLED_DEPTH,
    AS_FILLED_RUN_COUNT,
    AS_FILLED_CHILD_COUNT,
    AS_FILLED_CHILD_FILES,
    AS_FILLED_CHILD_FOLDERS,
    AS_FILLED_CHILD,
    AS_FILLED_CONTENT,
    AS_FILLED_LIST_NAME,
    AS_FILLED_DUPE_NAME,
    AS_FILLED_DUPE_MODIFIED,
    AS_FILLED_DUPE_CREATED,
    AS_FILLED_DUPE_ACCESSED,
    AS_FILLED_DUPE_SIZE,
    AS_FILLED_DUPE_ATTRIBUTES,
    AS_FILLED_TYPE,
    AS_FILLED_LOCATION,
    AS_FILLED_FILE_LIST,
    AS_FILLED_PHRASE,
    AS_FILLED_ANY_WORDS,
    AS_FILLED_ALL_WORDS,
    AS_FILLED_NONE_WORDS,
    AS_FILLED_COUNT,
};

// One control's state; each kind of control uses its own members.
struct advanced_search_control {
    char *text;         // edits: heap UTF-8, null for an empty edit
    int32_t checked;    // check boxes
    int32_t selection;  // combo boxes: the selected index, -1 for none
    int32_t has_date;   // date pickers: the picker holds a date (its box is ticked)
    SYSTEMTIME date;    // year, month and day only
};

// One registered type after the fixed items of the Type list.
struct advanced_search_type_item {
    char *text;  // heap UTF-8, never empty
    int32_t icon_index;
};

struct advanced_search_fields {
    advanced_search_control controls[AS_CONTROL_COUNT];
    advanced_search_type_item *types;
    int32_t type_count;
    int32_t type_capacity;
    int32_t types_loaded;
    int32_t filled[AS_FILLED_COUNT];
};

// The search window's match flags that the fields are written against.
struct advanced_search_window_flags {
    int32_t match_case;
    int32_t whole_word;
    int32_t path;
    int32_t diacritics;
};

// The fields as a fresh dialog shows them: the match boxes as the window's flags, "Include
// subfolders" ticked, both size units "MB", everything else empty.
void _advanced_search_fields_init(advanced_search_fields *fields, const advanced_search_window_flags *window);
void _advanced_search_fields_free(advanced_search_fields *fields);
advanced_search_control *_advanced_search_control(advanced_search_fields *fields, int32_t id);
// The text of an edit, "" when empty.
const char *_advanced_search_get_text(const advanced_search_fields *fields, int32_t id);
void _advanced_search_set_text(advanced_search_fields *fields, int32_t id, const char *text);
void _advanced_search_set_text_counted(advanced_search_fields *fields, int32_t id, const char *text,
                                       int32_t len);
int32_t _advanced_search_is_checked(const advanced_search_fields *fields, int32_t id);
void _advanced_search_set_checked(advanced_search_fields *fields, int32_t id, int32_t checked);
void _advanced_search_set_selection(advanced_search_fields *fields, int32_t id, int32_t selection);
// The text of a Type item by its index in the whole list, null past its end.
const char *_advanced_search_type_text(const advanced_search_fields *fields, int32_t index);
// The first item whose whole text equals the text without case, fixed items first; -1 for none.
int32_t _advanced_search_find_type(const advanced_search_fields *fields, const char *text);

// The builder: the fields as one line of search text.
void _advanced_search_build(const advanced_search_fields *fields, const advanced_search_window_flags *window,
                            utf8_buf *out);
void _advanced_search_cat_match_modifiers(const advanced_search_fields *fields,
                                          const advanced_search_window_flags *window, utf8_buf *out,
                                          int32_t case_box, int32_t whole_word_box, int32_t diacritics_box,
                                          int32_t path_rule);
void _advanced_search_cat_terms(const advanced_search_fields *fields,
                                const advanced_search_window_flags *window, utf8_buf *out, int32_t case_box,
                                int32_t whole_word_box, int32_t diacritics_box, int32_t path_rule,
                                const char *prefix, int32_t whole_value, const char *value, char word_prefix,
                                char join);
void _advanced_search_cat_date(utf8_buf *out, const SYSTEMTIME *date);
void _advanced_search_cat_date_range(const advanced_search_fields *fields, utf8_buf *out, const char *prefix,
                                     int32_t from_id, int32_t to_id);
void _advanced_search_cat_attributes(const advanced_search_fields *fields, utf8_buf *out);
void _advanced_search_cat_number_range(const advanced_search_fields *fields, utf8_buf *out,
                                       const char *prefix, int32_t min_id, const char *min_unit,
                                       int32_t max_id, const char *max_unit);
const char *_advanced_search_get_size_unit(const advanced_search_fields *fields, int32_t combo_id);

// The reader: the terms of a search text into the fields; what no field can hold goes to
// "Additional search options" unchanged.
void _advanced_search_read_back(advanced_search_fields *fields, const advanced_search_window_flags *window,
                                const char *text);
int _advanced_search_read_term(const char **cursor, utf8_buf *term, int32_t *is_or, int32_t *is_phrase,
                               int32_t has_function);
int _advanced_search_is_folder_path(const char *text);
int _advanced_search_boxes_match(const advanced_search_fields *fields, int32_t case_box,
                                 int32_t whole_word_box, int32_t diacritics_box, int32_t match_case,
                                 int32_t whole_word, int32_t diacritics);

// Value parsers and setters.
// The user locale's short-date order: 0 month/day/year, 1 day/month/year, 2 year/month/day.
int _advanced_search_date_order();
int _advanced_search_parse_date(const char **cursor, SYSTEMTIME *date);
int _advanced_search_set_date_range(advanced_search_fields *fields, const char *value, int32_t from_id,
                                    int32_t to_id);
int _advanced_search_parse_size_unit(const char **cursor);
int _advanced_search_set_size_range(advanced_search_fields *fields, const char *value, int32_t min_id,
                                    int32_t min_unit_id, int32_t max_id, int32_t max_unit_id);
int _advanced_search_set_number_range(advanced_search_fields *fields, const char *value, int32_t min_id,
                                      int32_t max_id);

// Registered file types.
struct advanced_search_type {
    char *description;
    int32_t description_len;
    char *type_name;  // null until the shell named it
    int32_t type_name_len;
    char *sample_name;  // "foo" and the extension
    int32_t icon_index;
    advanced_search_type *next;
};
void _advanced_search_load_types(advanced_search_fields *fields);
int _advanced_search_compare_type_description(const void *a, const void *b);
int _advanced_search_compare_type_name(const void *a, const void *b);

// ---------------------------------------------------------------------------------------------
// The dialog

// Ids of the dialog's own windows, beside the field ids above.
enum : int32_t {
    AS_PAGE = 1000,
    AS_FOCUS_CATCHER = 1001,
    AS_SIZE_GRIP = 1142,
};
constexpr const char *AS_FOCUS_CATCHER_CLASS = "Corvenlake_ADVANCED_SEARCH_PAGE_FOCUS";
// The page's height at scroll position 0, in 96-DPI units, and one scroll line.
constexpr int32_t AS_PAGE_HEIGHT = 2144;
constexpr int32_t AS_LINE = 16;

struct ui_window;

// One opening of the dialog, on the opener's stack.
struct advanced_search_dialog {
    ui_window *window;
    HWND dialog;
    HWND page;
    HFONT bold_font;
    int32_t wheel_remainder;
    HWND tooltip;
    WNDPROC checkbox_proc, edit_proc, date_proc, combo_proc, button_proc;
    HICON warning_icon;
    int32_t warning_icon_loaded;  // loading was tried
    int32_t warning_icon_owned;   // the icon is ours to destroy (not the shared system one)
    int32_t browse_open;
    int32_t controls_created;
    // The fields the page shows; it also holds the loaded types and the read-back's flags.
    advanced_search_fields fields;
    // The stored name of each filter in the Filter combo, in its order, taken at opening.
    char **filter_names;
    int32_t filter_count;
    // The text OK built (heap, possibly empty); null while the dialog was not confirmed.
    char *built;
};

INT_PTR CALLBACK _advanced_search_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK _advanced_search_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _advanced_search_page_focus_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _advanced_search_checkbox_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _advanced_search_edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _advanced_search_date_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _advanced_search_combo_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _advanced_search_button_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void _advanced_search_command(advanced_search_dialog *d, int id, int code);
void _advanced_search_dialog_layout(HWND dialog);
void _advanced_search_page_layout(advanced_search_dialog *d);
void _advanced_search_page_scroll_to(advanced_search_dialog *d, int position);
void _advanced_search_page_scroll_into_view(advanced_search_dialog *d, HWND control);
void _advanced_search_page_wheel(advanced_search_dialog *d, WPARAM wparam);
void _advanced_search_create_warning_icon(advanced_search_dialog *d, int id, int visible);
void _advanced_search_save_placement(advanced_search_dialog *d);
// The model into the page's controls and back; the Filter combo is not part of the model.
void _advanced_search_controls_from_fields(advanced_search_dialog *d);
void _advanced_search_fields_from_controls(advanced_search_dialog *d);
// Button width of the dialog's OK and Cancel, in 96-DPI units.
int _advanced_search_button_width(HWND dialog);
