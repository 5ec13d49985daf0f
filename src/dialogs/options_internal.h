#pragma once
// The Options dialog's record, its page table and the functions its pages and tests share. Only the
// options*.cpp files and the tests include this.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>

#include "base/utf8_buf.h"

constexpr int OPTIONS_PAGE_COUNT = 18;

// Pages by their place in the tree: the number is the page's identity everywhere.
constexpr int OPTIONS_PAGE_GENERAL = 0;
constexpr int OPTIONS_PAGE_SEARCH = 3;
constexpr int OPTIONS_PAGE_RESULTS = 4;
constexpr int OPTIONS_PAGE_VIEW = 5;
constexpr int OPTIONS_PAGE_FONTS_AND_COLORS = 7;
constexpr int OPTIONS_PAGE_HISTORY = 9;
constexpr int OPTIONS_PAGE_INDEXES = 10;
constexpr int OPTIONS_PAGE_NTFS = 11;
constexpr int OPTIONS_PAGE_REFS = 12;
constexpr int OPTIONS_PAGE_EXCLUDE = 15;
constexpr int OPTIONS_PAGE_CTP_SERVER = 16;
constexpr int OPTIONS_PAGE_HTTP_SERVER = 17;

// Control ids of the frame.
constexpr int OPTIONS_ID_TREE = 1000;
constexpr int OPTIONS_ID_APPLY = 1001;
constexpr int OPTIONS_ID_FIRST_FRAME = 1002;  // + page
constexpr int OPTIONS_ID_FIRST_PAGE = 1020;   // + page

// The tooltip of every page's Restore Defaults button but the HTTP server page's.
constexpr int OPTIONS_RESTORE_TOOLTIP = 1099;

// The states recorded when page 0 is built: 0 absent, 1 present and ours, 2 present but different.
enum options_recorded_item {
    OPTIONS_STATE_STARTUP,
    OPTIONS_STATE_SERVICE,
    OPTIONS_STATE_CONTEXT_MENU,
    OPTIONS_STATE_DESKTOP_SHORTCUT,
    OPTIONS_STATE_QUICK_LAUNCH_SHORTCUT,
    OPTIONS_STATE_URL_PROTOCOL,
    OPTIONS_STATE_CFL_ASSOCIATION,
    OPTIONS_STATE_START_MENU_SHORTCUTS,
    OPTIONS_STATE_COUNT
};

// The working copy of one volume of the NTFS or the ReFS page.
struct options_volume_entry {
    int32_t access_denied;
    int32_t journal_queried;
    int32_t journal_configurable;
    char *guid_path;
    char *path;
    char *root;
    int32_t present;
    int32_t refresh_mark;
    uint64_t journal_max_size;
    uint64_t journal_allocation_delta;
    int32_t journal_change_pending;
    int32_t journal_enabled;
    int32_t include;
    int32_t load_recent_changes;
    char *include_only;
    int32_t monitor_changes;
    int32_t drive_type;
    options_volume_entry *next;
    options_volume_entry *prev;
};

// Working copies that belong to pages built elsewhere; the frame only holds them.
struct config_color;
struct config_key_binding;
struct options_folder_copy;
struct options_file_list_copy;
struct options_exclude_copy;

struct options_hotkey_value {
    uint8_t modifiers;
    uint8_t key;
};

struct options_context_menu_copy {
    int32_t has_visibility;
    int32_t visibility;
    char *command;
};

struct options_dialog {
    HWND window;
    HWND parent;
    HWND tooltip;
    HWND page_windows[OPTIONS_PAGE_COUNT];
    HWND page_frames[OPTIONS_PAGE_COUNT];
    options_volume_entry *ntfs_volume_first;
    options_volume_entry *ntfs_volume_last;
    int32_t ntfs_volume_count;
    options_volume_entry *refs_volume_first;
    options_volume_entry *refs_volume_last;
    int32_t refs_volume_count;
    config_color *color_copy;
    uint32_t *custom_backgrounds;
    uint32_t *custom_foregrounds;
    int32_t building;
    int32_t initialising;
    int32_t start_page;
    config_key_binding *key_binding_first;
    config_key_binding *key_binding_last;
    HTREEITEM tree_items[OPTIONS_PAGE_COUNT];
    options_dialog *next;
    options_dialog *prev;
    HBITMAP foreground_swatch;
    HBITMAP background_swatch;
    int32_t page_width;
    int32_t tree_width;
    uint32_t hotkeys_suspended;
    options_hotkey_value hotkey_values[3];
    options_folder_copy *folder_copy;
    options_file_list_copy *file_list_copy;
    options_exclude_copy *exclude_folder_copy;
    char *page_strings;
    int32_t recorded_states[OPTIONS_STATE_COUNT];
    options_context_menu_copy context_menu_copy[8];
    WNDPROC saved_control_proc;
    uint32_t font_name_count;
    char **font_names;
    int32_t applying;       // an apply runs; it lets the dialog take input while it waits
    int32_t cut;            // 96-DPI rows the screen's work area took off the dialog's height
    int32_t pending_close;  // IDOK or IDCANCEL pressed during that apply, 0 none
};

// What one apply run collects while the pages are read back, and what it then does.
struct options_apply_run {
    int32_t result;
    utf8_buf relaunch;  // options for the elevated start, in page order
    int32_t research;
    int32_t redraw;
    int32_t fonts;
    int32_t status_bar;
    int32_t restart;
    int32_t restart_elevated;
    int32_t database;
    int32_t recheck_service;
    int32_t service_removed;  // the re-check waits for the service to be gone
    int32_t recheck_startup;
    int32_t recheck_context_menu;
    int32_t recheck_url_protocol;
    int32_t recheck_cfl_association;
    int32_t refresh_ntfs;
    int32_t refresh_refs;
    int32_t service_installed_by_relaunch;
    // The volume entries whose journal option went into the relaunch text; their pending flags are
    // cleared only when the elevated start succeeded.
    options_volume_entry **relaunch_volumes;
    int32_t relaunch_volume_count;
};

// One row of the page table: the page's name and what the frame calls of it. A page without
// controls yet has no builder, command handler or read-back.
struct options_page {
    int name;  // UI string
    void (*build)(options_dialog *o, HWND page, int x0, int y0, int width);
    // 1 when the id was the page's own.
    int (*command)(options_dialog *o, int id, int code);
    void (*read_back)(options_dialog *o, HWND page, options_apply_run *run);
    // Messages of the page window that the page handles itself; 1 when handled, with the result.
    int (*hook)(options_dialog *o, HWND page, UINT message, WPARAM wparam, LPARAM lparam, INT_PTR *result);
};

extern const options_page _options_pages[OPTIONS_PAGE_COUNT];

// The list of open dialogs and the one without an owner.
extern options_dialog *_options_dialog_first;
extern options_dialog *_options_dialog_last;
extern options_dialog *_options_parentless_dialog;

// Frame.
INT_PTR CALLBACK _options_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void _options_dialog_init(options_dialog *o);
void _options_build_page(options_dialog *o);
INT_PTR CALLBACK _options_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
void _options_command(options_dialog *o, int id, int code);
int _options_handle_key(options_dialog *o, const MSG *msg);
int _options_handle_page_key(options_dialog *o, const MSG *msg);
void _options_cycle_page(options_dialog *o, int direction);
void _options_ntfs_refresh(options_dialog *o);
void _options_refs_refresh(options_dialog *o);
// The page shown: the selected tree item's page, -1 with none.
int _options_selected_page(options_dialog *o);

// Helpers every page uses.
void _options_enable_apply(options_dialog *o);
// Raises the building counter for a scope: notifications of controls set by program meanwhile
// are not user changes.
struct options_building_guard {
    explicit options_building_guard(options_dialog *o) : o_(o) { o_->building++; }
    ~options_building_guard() { o_->building--; }
    options_building_guard(const options_building_guard &) = delete;
    options_building_guard &operator=(const options_building_guard &) = delete;

private:
    options_dialog *o_;
};
void _options_add_tooltip(options_dialog *o, HWND page, int id, const char *text);
// The page's "&Restore Defaults" button (its own UI string) at the bottom right, with its tooltip.
void _options_add_restore_defaults(options_dialog *o, HWND page, int id, int text, int tooltip, int x0,
                                   int y0, int width);
// A check box W wide with its tooltip.
void _options_add_checkbox(options_dialog *o, HWND page, int id, int text, int tooltip, int x, int y,
                           int width, int checked);
// A label and a drop-down list on one row: the label 4 lower, as wide as its text + 6, the list
// right of it as wide as its widest item + the scroll-bar width + 12. Selects `selection` (none
// when out of range). Returns the list.
HWND _options_add_combo_row(options_dialog *o, HWND page, int label, int id, const int *items, int count,
                            int x, int y, int selection);
// The width of a button with this text: at least 51 + 24.
int _options_button_width(options_dialog *o, const char *text);
// The leading decimal digits of an edit, saturated at the maximum while they are read, whatever
// their count; 0 when there are none.
uint64_t _options_get_number_saturated(HWND page, int id, uint64_t maximum);
int _options_is_checked(HWND page, int id);
// Sets a byte setting from its check box; 1 when it changed.
int _options_read_box(HWND page, int id, int8_t *setting);

// Apply.
int _options_apply(options_dialog *o);
int _options_apply_finish(options_dialog *o, options_apply_run *run);
void _options_apply_run_init(options_apply_run *run);
void _options_apply_run_kill(options_apply_run *run);
// A copy of the last run's record, for tests: flags and relaunch text.
const options_apply_run *_options_apply_last_run();
void _options_update_shields(options_dialog *o);
int _options_shield_wanted(options_dialog *o);
// The folder context menu's state from its two verbs' states (localized, built-in; 0 absent, 1
// ours, 2 different): 1 when exactly one exists and it is ours, 0 when none, else 2.
int _options_folder_menu_state(int localized, int builtin);
// The elevated start of this program with the options, the instance name (none: null) and the
// configuration file of the command line; waits for it. 1 when it was started.
int _options_run_elevated(HWND owner, const char *options, const char *instance);
// The parameters of that start: options, then the instance, then the configuration file.
void _options_relaunch_parameters(utf8_buf *out, const char *options, const char *instance,
                                  const char *config);
// How long the service re-check waits while the service still starts or goes (milliseconds).
extern uint32_t _options_service_start_wait_ms;
// Meanwhile the service's state is asked again after a pause of this many milliseconds; the pauses
// count towards the wait, not the looks.
constexpr uint32_t OPTIONS_SERVICE_POLL_MS = 100;

// Pages.
void _options_search_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_search_command(options_dialog *o, int id, int code);
void _options_search_read_back(options_dialog *o, HWND page, options_apply_run *run);
void _options_results_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_results_command(options_dialog *o, int id, int code);
void _options_results_read_back(options_dialog *o, HWND page, options_apply_run *run);
void _options_view_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_view_command(options_dialog *o, int id, int code);
void _options_view_read_back(options_dialog *o, HWND page, options_apply_run *run);
void _options_history_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_history_command(options_dialog *o, int id, int code);
void _options_history_read_back(options_dialog *o, HWND page, options_apply_run *run);
void _options_history_update_search(options_dialog *o);
void _options_history_update_run(options_dialog *o);
void _options_indexes_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_indexes_command(options_dialog *o, int id, int code);
void _options_indexes_read_back(options_dialog *o, HWND page, options_apply_run *run);
void _options_indexes_page_update(options_dialog *o);

// Pages 11 to 17: volumes, folders, file lists, exclusions and the two servers.
struct service_client;
struct config_folder;
struct config_file_list;
struct config_exclude_folder;
constexpr int OPTIONS_PAGE_FOLDERS = 13;
constexpr int OPTIONS_PAGE_FILE_LISTS = 14;

// The working lists of pages 13 to 15, made when the page is built, and what was last chosen in
// their browse dialogs.
struct options_folder_copy {
    config_folder *head;
    config_folder *tail;
    char *last_folder;
};
struct options_file_list_copy {
    config_file_list *head;
    config_file_list *tail;
    char *last_file;
};
struct options_exclude_copy {
    config_exclude_folder *head;
    config_exclude_folder *tail;
    char *last_folder;
};
// Frees the three working lists with the dialog.
void _options_index_copies_free(options_dialog *o);

// Texts several of these pages show.
constexpr int OPTIONS_TEXT_PORT_RANGE = 675;
constexpr int OPTIONS_TEXT_REMOVE = 691;
constexpr int OPTIONS_TEXT_SETTINGS_FOR = 692;
constexpr int OPTIONS_TEXT_MONITOR_CHANGES = 693;
constexpr int OPTIONS_TEXT_NAME_AND_PATH = 695;

// The largest byte count in KB steps that an int setting holds: typed sizes saturate there.
constexpr uint64_t OPTIONS_MAX_KB_BYTES = 2147482624;
// Journal sizes are 64-bit; the KB edits stop where KB x 1024 would still fit 2^64 comfortably.
constexpr uint64_t OPTIONS_MAX_JOURNAL_KB = (1ull << 54) - 1;

// Bytes shown as KB, rounded up (without overflow for any size).
uint64_t _options_kb_shown(uint64_t bytes);
// A KB edit read back as bytes, saturated at OPTIONS_MAX_KB_BYTES.
uint64_t _options_kb_read(HWND page, int id);
// A journal size edit (KB) read back as bytes.
uint64_t _options_kb_read_journal(HWND page, int id);
int _options_port_valid(uint64_t port);
// Enables or disables a control of a page (a disabled focused control passes the focus on).
void _options_item_enable(HWND page, int id, int on);

// A volume opened for a journal query: here, or by the service when this process lacks the rights.
inline HANDLE const OPTIONS_VOLUME_SERVICE_MARKER = (HANDLE)(intptr_t)-2;
struct options_volume_handle {
    HANDLE handle;  // OPTIONS_VOLUME_SERVICE_MARKER when the service holds the volume
    service_client *client;
};
// Null when it cannot be opened; the last error is then ERROR_ACCESS_DENIED when neither this
// process nor the service may open it.
options_volume_handle *_options_volume_open(const char *volume);
void _options_volume_close(options_volume_handle *volume);
// List order: path, then volume GUID path, then root, byte-wise.
int _options_volume_compare(const options_volume_entry *a, const options_volume_entry *b);
void _options_ntfs_show_selected(options_dialog *o);
void _options_refs_show_selected(options_dialog *o);
// With an entry: show it; with null: store the controls into the selected entry.
void _options_ntfs_volume_update(options_dialog *o, options_volume_entry *entry);
void _options_refs_volume_update(options_dialog *o, options_volume_entry *entry);
void _options_ntfs_remove_volume(options_dialog *o);
void _options_refs_remove_volume(options_dialog *o);
void _options_ntfs_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_ntfs_command(options_dialog *o, int id, int code);
void _options_ntfs_read_back(options_dialog *o, HWND page, options_apply_run *run);
void _options_refs_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_refs_command(options_dialog *o, int id, int code);
void _options_refs_read_back(options_dialog *o, HWND page, options_apply_run *run);

void _options_folders_sort(options_dialog *o);
int _options_folder_compare(const void *a, const void *b);
void _options_folders_fill_list(options_dialog *o, config_folder *select);
void _options_folders_page_update(options_dialog *o);
void _options_folders_show_selected(options_dialog *o);
void _options_folders_store_selected(options_dialog *o);
void _options_folders_browse(options_dialog *o, int index);
void _options_folders_edit_selected(options_dialog *o);
void _options_folders_remove(options_dialog *o);
void _options_folders_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_folders_command(options_dialog *o, int id, int code);
void _options_folders_read_back(options_dialog *o, HWND page, options_apply_run *run);

void _options_filelists_page_update(options_dialog *o);
void _options_filelists_show_selected(options_dialog *o);
void _options_filelists_store_selected(options_dialog *o);
void _options_filelists_browse(options_dialog *o, int index);
void _options_filelists_remove(options_dialog *o);
void _options_filelists_edit_selected(options_dialog *o);
void _options_filelists_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_filelists_command(options_dialog *o, int id, int code);
void _options_filelists_read_back(options_dialog *o, HWND page, options_apply_run *run);

void _options_exclude_page_update(options_dialog *o);
void _options_exclude_set_entry(options_dialog *o, config_exclude_folder *entry, const char *text);
void _options_exclude_browse_folder(options_dialog *o, config_exclude_folder *entry, const char *initial);
void _options_exclude_add_filter(options_dialog *o, config_exclude_folder *entry, const char *text);
void _options_exclude_edit(options_dialog *o);
void _options_exclude_remove(options_dialog *o);
INT_PTR CALLBACK _options_filter_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
void _options_filter_dialog_update_ok(HWND dialog);
void _options_exclude_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_exclude_command(options_dialog *o, int id, int code);
void _options_exclude_read_back(options_dialog *o, HWND page, options_apply_run *run);

void _options_ctp_server_page_update(options_dialog *o);
void _options_http_server_page_update(options_dialog *o);
void _options_ctp_server_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_ctp_server_command(options_dialog *o, int id, int code);
void _options_ctp_server_read_back(options_dialog *o, HWND page, options_apply_run *run);
void _options_http_server_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_http_server_command(options_dialog *o, int id, int code);
void _options_http_server_read_back(options_dialog *o, HWND page, options_apply_run *run);

// The Results page's three-state storage: what a box stores on this major Windows version.
int8_t _options_tristate_from_box(int checked, int major_version);
// The loader priorities: stored value -> combo entry, and entry -> stored value.
int _options_priority_entry(int8_t value);
int8_t _options_priority_value(int entry);

// Page 0's privileged items, in the order the apply carries them out.
enum options_privileged_item {
    OPTIONS_ITEM_APP_DATA,
    OPTIONS_ITEM_STARTUP,
    OPTIONS_ITEM_START_MENU_SHORTCUTS,
    OPTIONS_ITEM_QUICK_LAUNCH_SHORTCUT,
    OPTIONS_ITEM_DESKTOP_SHORTCUT,
    OPTIONS_ITEM_RUN_AS_ADMIN,
    OPTIONS_ITEM_CONTEXT_MENU,
    OPTIONS_ITEM_SERVICE,
    OPTIONS_ITEM_URL_PROTOCOL,
    OPTIONS_ITEM_CFL_ASSOCIATION,
    OPTIONS_ITEM_COUNT
};

struct options_privileged_action {
    int item;
    int install;   // 1 install (or turn on), 0 remove (or turn off)
    int relaunch;  // 1: an option of the elevated start, 0: done in this process
};

// What the apply does for page 0's boxes (BST_ states, by item) against the states recorded when
// the page was built, the two two-state settings and elevation: the actions in order (at most
// OPTIONS_ITEM_COUNT; returns their count), the relaunch options appended to run->relaunch and the
// flags each raises. Decides only; nothing is installed.
int _options_privileged_plan(const int boxes[OPTIONS_ITEM_COUNT], const int32_t recorded[OPTIONS_STATE_COUNT],
                             int app_data_on, int run_as_admin_on, int elevated,
                             options_privileged_action *actions, options_apply_run *run);

// Pages 0-2, 6-8 and the shortcut dialog.
constexpr int OPTIONS_PAGE_UI = 1;
constexpr int OPTIONS_PAGE_HOME = 2;
constexpr int OPTIONS_PAGE_CONTEXT_MENU = 6;
constexpr int OPTIONS_PAGE_KEYBOARD = 8;
void _options_general_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_general_command(options_dialog *o, int id, int code);
void _options_general_read_back(options_dialog *o, HWND page, options_apply_run *run);
// Page 0's privileged boxes against what is in force: installs and removes here or collects the
// relaunch options; acted-on boxes become two-state boxes.
void _options_apply_privileged(options_dialog *o, HWND page, options_apply_run *run);
// The recorded state behind a privileged item's box (options_recorded_item); -1 for the two
// two-state settings.
int _options_privileged_recorded(int item);
// Tooltips of a page's controls: control id and UI string.
struct options_tooltip_row {
    int id;
    int text;
};
void _options_add_tooltips(options_dialog *o, HWND page, const options_tooltip_row *rows, int count);
// 1 when a box of page 0 asks for a change that needs the elevated start.
int _options_general_shield_wanted(options_dialog *o);
void _options_ui_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_ui_command(options_dialog *o, int id, int code);
void _options_ui_read_back(options_dialog *o, HWND page, options_apply_run *run);
void _options_ui_page_update(options_dialog *o);
void _options_ui_page_update_underline(options_dialog *o);
void _options_home_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_home_command(options_dialog *o, int id, int code);
void _options_home_read_back(options_dialog *o, HWND page, options_apply_run *run);
void _options_home_page_update(options_dialog *o);

// The Home page's mappings between settings and combo entries. Entry 0 is always "Use last value".
constexpr int OPTIONS_HOME_SORT_KINDS = 13;
constexpr int OPTIONS_HOME_THUMBNAIL_STEP = 16;
constexpr int OPTIONS_HOME_FIRST_THUMBNAIL_ENTRY = 2;  // 32 x 32
constexpr int OPTIONS_HOME_LAST_THUMBNAIL_ENTRY = 16;  // 256 x 256
// Match combos: 1 "Enabled", 2 "Disabled". Reading entry 0 turns the flag off and keeps the value.
int _options_home_match_entry(int8_t flag, int8_t value);
void _options_home_match_read(int entry, int8_t *flag, int8_t *value);
// Sorts: 1 + 2 x column kind, + 1 when descending; a name of no column gives 1.
int _options_home_sort_entry(int8_t flag, const char *sort_name, int8_t ascending);
int _options_home_sort_kind(int entry, int8_t *ascending);
// Views: 1 "Details", then the thumbnail size / 16 clamped to 2..16.
int _options_home_view_entry(int8_t flag, int8_t view_value, int32_t size);
int _options_home_index_entry(int8_t flag, int8_t index_value);
// Link types above 3 show "\\Server\C".
int _options_home_link_entry(int8_t link_type);
void _options_home_thumbnail_text(utf8_buf *out, int size);

void _options_context_menu_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_context_menu_command(options_dialog *o, int id, int code);
void _options_context_menu_read_back(options_dialog *o, HWND page, options_apply_run *run);
void _options_context_menu_page_update(options_dialog *o);
void _options_context_menu_page_store(options_dialog *o);
void _options_colors_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_colors_command(options_dialog *o, int id, int code);
void _options_colors_read_back(options_dialog *o, HWND page, options_apply_run *run);
int _options_colors_hook(options_dialog *o, HWND page, UINT message, WPARAM wparam, LPARAM lparam,
                         INT_PTR *result);
void _options_colors_page_update(options_dialog *o);
int _options_get_item_state(options_dialog *o);
HBITMAP _options_create_color_swatch(HWND window, COLORREF color, int width, int height);
int CALLBACK _options_font_enum_proc(const LOGFONTW *font, const TEXTMETRICW *metric, DWORD type,
                                     LPARAM param);
// The font names to list: without "@" names, in byte order, each name once whatever its case (the
// first in byte order kept). Takes over the strings of `names` (freeing the dropped ones); returns
// the kept count, the kept names at the front of `names`.
uint32_t _options_font_names_collect(char **names, uint32_t count);
// The size box's number: 0 for "(Default)", a text that is not a number, or one that does not fit.
int _options_font_size_from_text(const char *text);

void _options_keyboard_build(options_dialog *o, HWND page, int x0, int y0, int width);
int _options_keyboard_command(options_dialog *o, int id, int code);
void _options_keyboard_read_back(options_dialog *o, HWND page, options_apply_run *run);
void _options_keyboard_fill_commands(options_dialog *o);
void _options_keyboard_fill_shortcuts(options_dialog *o, config_key_binding *select);
void _options_keyboard_edit_shortcut(options_dialog *o, int edit);
void _options_keyboard_remove_shortcut(options_dialog *o);
void _options_keyboard_clear_duplicate_hotkeys(options_dialog *o, int modifiers, int key, int field_id);
void _options_keyboard_update_hotkey_suspend(options_dialog *o);
// A command's label in the catalogue's words: "category | name", without ampersands.
void _options_keyboard_command_label(utf8_buf *out, int row);
LRESULT CALLBACK _options_hotkey_edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _options_shortcut_key_edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The Add/Edit Keyboard Shortcut dialog.
struct options_shortcut_dialog {
    HWND window;
    options_dialog *owner;
    uint8_t binding;  // scope in the high nibble, modifiers in the low one
    uint8_t key;      // 0 until one is captured
    WNDPROC saved_proc;
    HWND tooltip;
};
// The open one (at most one: it is modal to the Options dialog).
extern options_shortcut_dialog *_options_shortcut_dialog_current;
INT_PTR CALLBACK _options_shortcut_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void _options_shortcut_dialog_update(options_shortcut_dialog *d);
