#pragma once
// The structured settings: configured volumes, folders, file lists, excluded folders, the CTP
// connection history and rewrite pairs, the result-list columns, fonts and colours, and the
// keyboard shortcuts; their defaults, their ini form and the small operations the Options dialog,
// the database and the search window use on them. Everything here belongs to the UI thread.
#include <windows.h>

#include <cstdint>

#include "services/command_ids.h"
#include "base/utf8_buf.h"

struct ini_section;
struct output_file;

// A configured or found NTFS or ReFS volume, identified by guid, path and root together.
struct config_volume {
    config_volume *next;
    char *guid;
    char *path;
    char *root;
    char *include_only;
    int8_t include;
    int8_t load_recent_changes;
    int8_t monitor;
};

struct config_folder {
    char *path;
    config_folder *next;
    config_folder *prev;
    int32_t monitor_changes;
    int32_t buffer_size;
    int32_t rescan_if_full_list;
    int32_t update_type;
    int32_t update_interval;
    int32_t update_interval_type;
    int32_t update_day;
    int32_t update_at;
};

struct config_file_list {
    char *path;
    config_file_list *next;
    config_file_list *prev;
    int32_t monitor_changes;
};

struct config_exclude_folder {
    config_exclude_folder *next;
    config_exclude_folder *prev;
    char *path;
};

// One CTP server connected to before; the list runs from the oldest to the newest.
struct config_connect_history {
    config_connect_history *next;
    config_connect_history *prev;
    char *host;
    int32_t port;
    char *username;
    int32_t link_type;
};

struct config_rewrite_pair {
    config_rewrite_pair *next;
    char *pattern;
    char *substitution;
};

// One result-list column, indexed by column kind.
struct config_column {
    int32_t width;  // pixels
    int32_t position;
    int32_t visible;
};

struct config_font {
    char *name;    // "" for the system's font
    int32_t size;  // 0 for the default size
};

// Colours are ARGB; a foreground is set when its alpha is non-zero, a background when its alpha
// is 0xFF. Flags: bit 0 bold follows the slot's default, bit 1 the explicit bold value.
struct config_color {
    uint32_t foreground;
    uint32_t background;
    uint8_t flags;
};

// A keyboard shortcut of a command: modifiers low nibble Ctrl 1, Alt 2, Shift 4, Win 8; high
// nibble the context (0 global, 1 search edit, 2 result list); key never 0.
struct config_key_binding {
    config_key_binding *next;
    config_key_binding *prev;
    command_id command;
    uint8_t modifiers;
    uint8_t key;
};

constexpr int CONFIG_COLUMN_COUNT = 13;
constexpr int CONFIG_FONT_COUNT = 4;
constexpr int CONFIG_COLOR_COUNT = 26;
constexpr int CONFIG_DEFAULT_KEY_BINDING_COUNT = 125;

// Font rows.
enum : int {
    CONFIG_FONT_RESULT_LIST = 0,
    CONFIG_FONT_SEARCH_EDIT = 1,
    CONFIG_FONT_STATUS_BAR = 2,
    CONFIG_FONT_HEADER = 3,
};

// Colour slots.
enum : int {
    CONFIG_COLOR_NORMAL = 0,
    CONFIG_COLOR_HIGHLIGHTED,
    CONFIG_COLOR_CURRENT_SORT,
    CONFIG_COLOR_CURRENT_SORT_HIGHLIGHTED,
    CONFIG_COLOR_SELECTED,
    CONFIG_COLOR_SELECTED_HIGHLIGHTED,
    CONFIG_COLOR_SELECTED_INACTIVE,
    CONFIG_COLOR_SELECTED_INACTIVE_HIGHLIGHTED,
    CONFIG_COLOR_DROP_TARGET,
    CONFIG_COLOR_DROP_TARGET_HIGHLIGHTED,
    CONFIG_COLOR_MOUSEOVER,
    CONFIG_COLOR_MOUSEOVER_HIGHLIGHTED,
    CONFIG_COLOR_MOUSEOVER_CURRENT_SORT,
    CONFIG_COLOR_MOUSEOVER_CURRENT_SORT_HIGHLIGHTED,
    CONFIG_COLOR_ALTERNATE_ROW,
    CONFIG_COLOR_ALTERNATE_ROW_HIGHLIGHTED,
    CONFIG_COLOR_CURRENT_SORT_ALTERNATE_ROW,
    CONFIG_COLOR_CURRENT_SORT_ALTERNATE_ROW_HIGHLIGHTED,
    CONFIG_COLOR_HOT,
    CONFIG_COLOR_HOT_HIGHLIGHTED,
    CONFIG_COLOR_SELECTED_HOT,
    CONFIG_COLOR_SELECTED_HOT_HIGHLIGHTED,
    CONFIG_COLOR_SELECTED_INACTIVE_HOT,
    CONFIG_COLOR_SELECTED_INACTIVE_HOT_HIGHLIGHTED,
    CONFIG_COLOR_THUMBNAIL_MOUSEOVER,
    CONFIG_COLOR_THUMBNAIL_MOUSEOVER_HIGHLIGHTED,
};

// The global lists and tables.
extern config_volume *config_ntfs_volume_head;
extern config_volume *config_ntfs_volume_tail;
extern config_volume *config_refs_volume_head;
extern config_volume *config_refs_volume_tail;
extern config_folder *config_folder_head;
extern config_folder *config_folder_tail;
extern config_file_list *config_file_list_head;
extern config_file_list *config_file_list_tail;
extern config_exclude_folder *config_exclude_folder_head;
extern config_exclude_folder *config_exclude_folder_tail;
extern config_connect_history *config_connect_history_head;
extern config_connect_history *config_connect_history_tail;
extern config_rewrite_pair *config_rewrite_pair_head;
extern config_rewrite_pair *config_rewrite_pair_tail;
extern config_column *config_column_table;    // CONFIG_COLUMN_COUNT rows
extern config_font *config_font_table;        // CONFIG_FONT_COUNT rows
extern config_font *config_result_list_font;  // the result_list row
extern config_color *config_color_table;      // CONFIG_COLOR_COUNT slots
extern config_key_binding *config_key_binding_head;
extern config_key_binding *config_key_binding_tail;

// Start-up: the tables with their defaults (column widths scaled to the screen), every text
// setting a new empty text, and the default key bindings.
void config_set_defaults();

// Volumes: update the entry with that guid, path and root, or append one.
void config_ntfs_volume_set(const char *guid, const char *path, const char *root, int include,
                            int load_recent_changes, const char *include_only, int monitor);
void config_refs_volume_set(const char *guid, const char *path, const char *root, int include,
                            int load_recent_changes, const char *include_only, int monitor);
void config_ntfs_volume_list_free();
void config_refs_volume_list_free();

void config_file_list_add(config_file_list **head, config_file_list **tail, const char *path,
                          int monitor_changes);
config_file_list *config_file_list_find(config_file_list *first, const char *path);
void config_file_list_remove(config_file_list **head, config_file_list **tail, config_file_list *node);
void config_file_list_free(config_file_list **head, config_file_list **tail);
void config_file_list_copy(config_file_list **head, config_file_list **tail, const config_file_list *source);

void config_folder_add(config_folder **head, config_folder **tail, const char *path, int monitor_changes,
                       int buffer_size, int rescan_if_full_list, int update_type, int update_day,
                       int update_at, int update_interval, int update_interval_type);
config_folder *config_folder_find(config_folder *first, const char *path);
void config_folder_remove(config_folder **head, config_folder **tail, config_folder *node);
void config_folder_list_free(config_folder **head, config_folder **tail);
void config_folder_list_copy(config_folder **head, config_folder **tail, const config_folder *source);

void config_exclude_folder_add(config_exclude_folder **head, config_exclude_folder **tail, const char *path);
void config_exclude_folder_remove(config_exclude_folder **head, config_exclude_folder **tail,
                                  config_exclude_folder *node);
void config_exclude_folder_list_free(config_exclude_folder **head, config_exclude_folder **tail);
void config_exclude_folder_list_copy(config_exclude_folder **head, config_exclude_folder **tail,
                                     const config_exclude_folder *source);

// The entry of that host (ignoring case) moves to the end with the new values; else one is appended.
void config_connect_history_add(const char *host, int port, const char *username, int link_type);

// Effective colours (COLORREF) and bold of a slot, following the fallbacks of unset slots.
COLORREF config_color_get_foreground(const config_color *table, int slot);
COLORREF config_color_get_background(const config_color *table, int slot);
int config_color_is_foreground_set(const config_color *table, int slot);
int config_color_is_background_set(const config_color *table, int slot);
int config_color_get_bold(const config_color *table, int slot);

void config_key_binding_add(config_key_binding **head, config_key_binding **tail, unsigned command,
                            unsigned modifiers, unsigned key);
void config_key_binding_remove(config_key_binding **head, config_key_binding **tail,
                               config_key_binding *node);
void config_key_binding_list_free(config_key_binding **head, config_key_binding **tail);
// Frees the list and appends the default bindings in order.
void config_key_binding_list_reset(config_key_binding **head, config_key_binding **tail);
void config_key_binding_list_copy(config_key_binding **head, config_key_binding **tail,
                                  const config_key_binding *source);
// The first binding of the global list for that command, or null.
config_key_binding *config_key_binding_find(unsigned command);
// Removes every other binding with the node's modifiers and key: one shortcut, one command.
void config_key_binding_remove_same_key(config_key_binding **head, config_key_binding **tail,
                                        config_key_binding *node);

// Three-state settings: 1 on, 2 off, 0 (the default) on from Windows 6.
int config_tristate_is_on(int value);

// The ini side, used by the ini loader and writer: read the list items present in a section,
// write them all, free them all.
void config_lists_load(const ini_section *section);
void config_lists_write_columns(output_file *file);
void config_lists_write(output_file *file);
void config_lists_free();
