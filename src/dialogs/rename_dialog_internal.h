#pragma once
// Internals of the rename dialog reached by its tests: the rename format language that turns old
// names into new ones, and the generator of the default formats that reproduce every name.
#include <windows.h>

#include <cstdint>

#include <pcreposix.h>

#include "base/pool.h"
#include "base/utf8_buf.h"

// Capture slots of an old format: %0 .. %9.
constexpr int RENAME_CAPTURE_COUNT = 10;
// Function arguments nest this deep; a function inside the deepest argument is copied as text.
constexpr int RENAME_MAX_FUNCTION_DEPTH = 15;

// One line of the old-names list and the new name computed for it (held by the caller's pool).
struct rename_line {
    const char *text;
    int32_t len;
    const char *new_name;
    int32_t new_len;
};

// Matches the whole name against the old format (already lower-cased by the caller when match case
// is off) and evaluates the new format with the captures into out; a name that does not match
// comes out unchanged. Returns 1 on a match.
int _rename_format_apply(const char *name, int32_t name_len, int match_case, const char *old_format,
                         const char *new_format, utf8_buf *out);

// Evaluates the new format from format into out (emptied first) with the ten capture slots. At a
// depth above 0 it stops right after the ')' that closes the current argument. Returns the format
// position where it stopped.
const char *_rename_format_eval(utf8_buf *out, const char *const *captures, const int32_t *capture_lens,
                                const char *format, int depth);

// Replaces every non-overlapping match of the compiled pattern in the name by the replacement into
// out. No pattern, an empty name or no match: out is the name. Returns 0 when a match failed
// (recursion or match limit, bytes that are not UTF-8): out is then the name unchanged.
int _rename_regex_replace(const char *name, int32_t name_len, const regex_t *pattern, const char *replacement,
                          utf8_buf *out);

// The outcome of one computation of the new names.
struct rename_compute_result {
    int pattern_compiled;  // 0 only in regex mode, when the old format is not a valid pattern
    int32_t failed_names;  // names left unchanged because their match failed
};

// Empties the pool, computes each line's new name into it and joins the new names with CR LF into
// joined.
rename_compute_result _rename_compute_new_names(rename_line *lines, int32_t count, const char *old_format,
                                                const char *new_format, int match_case, int regex,
                                                chunk_pool *pool, utf8_buf *joined);

// Builds the old and new formats that reproduce every line: common text literally, each differing
// run as a capture, a separate capture for a common extension split.
void _rename_generate_formats(const rename_line *lines, int32_t count, int regex, utf8_buf *old_format,
                              utf8_buf *new_format);

// The dialog itself.
struct ui_window;

// One file or folder of the dialog, in selection order; texts in the dialog's pool A.
struct rename_item {
    const char *name;
    int32_t name_len;
    const char *folder;  // possibly empty
    int32_t folder_len;
    int32_t is_folder;  // 1 folder, -1 not; 0 undecided (command line): decided when it is renamed
};

struct rename_dialog {
    rename_dialog *next, *prev;  // the list of open rename dialogs
    HWND hwnd;
    int init;  // while set, the edits' change notifications are ignored
    HWND tooltip;
    rename_line *lines;  // texts in old_names_text
    int32_t line_count, line_capacity;
    utf8_buf old_names_text;  // the old-names list as last read, its line breaks made NULs
    int32_t item_count;
    rename_item *items;
    chunk_pool pool_a;  // item texts
    chunk_pool pool_b;  // computed new names
    HWND old_names, new_names;
    int mode;  // 1 rename, 2 move to, 3 copy to
    HICON arrow;
    ui_window *window;    // null when opened from the command line
    char *browse_folder;  // heap; null until a folder was chosen
};

// Control ids.
enum {
    RENAME_OLD_NAMES_LABEL = 1000,
    RENAME_OLD_FORMAT_LABEL = 1001,
    RENAME_OLD_FORMAT = 1002,
    RENAME_OLD_FORMAT_MENU = 1003,
    RENAME_OLD_NAMES = 1004,
    RENAME_NEW_NAMES_LABEL = 1005,
    RENAME_NEW_FORMAT_LABEL = 1006,
    RENAME_NEW_FORMAT = 1007,
    RENAME_NEW_FORMAT_MENU = 1008,
    RENAME_NEW_NAMES = 1009,
    RENAME_MATCH_CASE = 1010,
    RENAME_REGEX = 1011,
    RENAME_SIZE_GRIP = 1012,
    RENAME_BROWSE = 1023,
    RENAME_REGEX_HELP = 1056,
};

// The dialog open now whose window contains the given one, or null.
rename_dialog *_rename_dialog_find(HWND window);
void _rename_dialog_items_from_command_line(rename_dialog *dialog);
void _rename_dialog_fill_old_names(rename_dialog *dialog);
void _rename_dialog_read_old_names(rename_dialog *dialog);
void _rename_dialog_update_ok(rename_dialog *dialog);
void _rename_dialog_update_format_tooltips(rename_dialog *dialog);
void _rename_dialog_save_settings(rename_dialog *dialog);
void _rename_dialog_layout(rename_dialog *dialog);
// Computes the new names from the format edits into the new-names edit, then updates OK.
void _rename_dialog_update_new_names(rename_dialog *dialog);
// Writes freshly generated formats into the two format edits, computing nothing meanwhile.
void _rename_dialog_generate_formats(rename_dialog *dialog);
// Fills the popup with the items of a format menu (old_format: the old format's button).
void _rename_dialog_build_format_menu(rename_dialog *dialog, HMENU menu, int old_format);
// The folder as the new format writes it literally.
void _rename_dialog_escape_folder(const char *folder, int regex, utf8_buf *out);
