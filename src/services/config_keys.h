/*
 * Binds each plain setting of the program, a global variable, to the ini key it is loaded from and
 * saved under. A row of the table carries a type tag, a key name and an untyped pointer, so one
 * loop over the rows can read or write all the settings while the rest of the program uses the
 * variables directly. The compiler cannot check the tag against the variable behind the pointer,
 * so the two have to be changed together. Settings that come as lists, and the column, font and
 * colour tables, are kept apart from this table, in config_lists.cpp.
 */
#pragma once
// The configuration key table: every plain setting of the program bound to its ini key, in the
// order the ini file is written, and the setting variables themselves. A variable's initial value
// is its key's default; text settings hold heap UTF-8 texts once the defaults were applied.
// Settings that the runtime reads live in os/os_settings.h and are bound here like all others.
#include <cstdint>

#include "os/os_settings.h"

// Tells how the bytes behind a row's pointer are read and which text form they take. The choice
// shows in the ini file: a byte holding 0xFF is written as -1 under CONFIG_BYTE, while a 32-bit
// 255 is written as 0x000000ff under CONFIG_HEX.
enum config_key_type : uint8_t {
    CONFIG_INT = 0,   // 32-bit signed integer, written "%d"
    CONFIG_BYTE = 1,  // signed byte, written "%d" sign-extended
    // An ini value ends with its line, so a text "one", line feed, "two" is saved as "one" and
    // comes back as that after the next start.
    CONFIG_TEXT = 2,  // heap UTF-8 text, written up to its first line feed
    CONFIG_HEX = 3,   // 32-bit integer written "0x%08x"
};

// One row of the table. The pointer has lost its type, so the tag is the sole record of the
// variable's width: a CONFIG_INT tag on an int8_t variable would read and overwrite the three
// bytes behind it.
struct config_key {
    // Kept as a plain byte instead of the enum; a number outside the four tags has no meaning
    // here.
    uint8_t type;      // config_key_type
    const char *name;  // ini key
    // Points at the variable itself, not at its content. For a text row that makes it the address
    // of a char * variable, so that a loader can exchange the text and the rest of the program
    // sees the new one.
    void *value;       // the variable: int32_t, a byte, char * or uint32_t by type
};

// Has to be raised or lowered with the rows. More initialisers than this do not compile, but fewer
// do: the rest of the array is then filled with zero rows, which read as CONFIG_INT with a null
// name and a null variable.
constexpr int CONFIG_KEY_COUNT = 383;
extern const config_key config_key_table[CONFIG_KEY_COUNT];

// Machine keys: read only when the loader is asked to, always written first.
extern int8_t run_as_admin;
// The declared width matters to the table: this is a one-byte variable and needs a CONFIG_BYTE
// row. A definition of another type is refused by the compiler if its source includes this header,
// whereas a wrong tag in the table is not.
extern int8_t allow_http_server;
extern int8_t allow_ctp_server;

// Colours outside the table: ARGB, alpha 0 means not set. The two of the selection rectangle
// are read by the runtime and declared with it.
extern uint32_t thumbnail_mouseover_border_color;
// The top byte decides whether there is a colour at all: 0x00FF0000 counts as not set although its
// red is full, 0xFFFF0000 is a set red.
extern uint32_t preview_background_color;

// Main window, view, thumbnails, instances and tray.
extern int32_t window_x;
extern int32_t window_y;
extern int32_t window_wide;
extern int32_t window_high;
extern int8_t maximized;
// Flags and small choices share the signed byte type, which holds -128 to 127. A larger number
// does not survive: 200 stored here reads back, and is saved, as -56.
extern int8_t minimized;
extern int8_t fullscreen;
extern int8_t ontop;
extern int32_t alpha;
extern int8_t match_whole_word;
extern int8_t match_path;
extern int8_t match_case;
extern int8_t match_diacritics;
extern int8_t match_regex;
extern int8_t view;
extern int32_t thumbnail_size;
extern int8_t thumbnail_fill;
extern int32_t min_thumbnail_size;
extern int32_t max_thumbnail_size;
extern int32_t medium_thumbnail_size;
extern int32_t large_thumbnail_size;
extern int32_t extra_large_thumbnail_size;
extern int32_t thumbnail_load_size;
extern int8_t allow_multiple_windows;
extern int8_t allow_multiple_instances;
extern int8_t run_in_background;
extern int8_t show_in_taskbar;
extern int8_t show_tray_icon;
extern int8_t minimize_to_tray;
extern int8_t toggle_window_from_tray_icon;
extern int8_t alternate_row_color;
extern int8_t show_mouseover;

// Updates, result display, window hotkeys, language, status bar, open commands, title formats, selection rectangle, zoom.
extern int8_t check_for_updates_on_startup;
extern int8_t beta_updates;
extern int8_t show_highlighted_search_terms;
// Held between min_zoom and max_zoom when the lists are loaded, so it depends on both: with
// max_zoom at 10, a stored 50 becomes 10.
extern int32_t text_size;
extern int8_t hide_empty_search_results;
extern int8_t clear_selection_on_search;
extern int8_t show_focus_on_search;
extern int32_t new_window_key;
extern int32_t show_window_key;
extern int32_t toggle_window_key;
extern int32_t language;
extern int8_t show_selected_item_in_statusbar;
// Once the defaults are in place a text variable owns a heap block. Give it a fresh heap copy and
// release the old one; a string literal assigned here would later be handed to the allocator as if
// it had come from there.
extern char *statusbar_selected_item_format;
extern int8_t show_size_in_statusbar;
extern char *open_folder_command2;
extern char *open_file_command2;
extern char *open_path_command2;
extern char *explore_command2;
extern char *explore_path_command2;
// Held to -32..0 at load. Together with the range of max_zoom this keeps 0 between the two, so the
// lower limit cannot end up above the upper one.
extern int32_t min_zoom;
// Held to 0..128 at load; a stored -5 becomes 0 and a stored 1000 becomes 128.
extern int32_t max_zoom;
extern int8_t context_menu_type;

// Automatic inclusion and removal of volumes.
extern int8_t auto_include_fixed_volumes;
extern int8_t auto_include_removable_volumes;
extern int8_t auto_remove_offline_ntfs_volumes;
extern int8_t auto_remove_moved_ntfs_volumes;
extern int8_t auto_include_fixed_refs_volumes;
extern int8_t auto_include_removable_refs_volumes;
extern int8_t auto_remove_offline_refs_volumes;
extern int8_t auto_remove_moved_refs_volumes;

// Mount points, export, threads, window auto size, options page, focus rectangle, date and time formats, list behaviour.
extern int8_t find_mount_points_on_removable_volumes;
extern int8_t last_export_type;
extern int32_t find_subfolders_and_files_max_threads;
extern int8_t single_parent_context_menu;
extern int32_t auto_size_1;
extern int32_t auto_size_2;
extern int32_t auto_size_3;
extern int32_t auto_size_aspect_ratio_x;
extern int32_t auto_size_aspect_ratio_y;
extern int8_t auto_size_width_only;
extern int32_t auto_size_path_x;
extern int32_t auto_size_path_y;
extern int8_t sticky_vscroll_bottom;
extern int8_t last_options_page;
// Zero or less lets the row height follow the font and is stored as 0 at load. Other values are
// held to 8..256, so 3 becomes 8.
extern int32_t listview_item_high;
extern int8_t single_click_open;
extern int8_t underline_icon_titles;
extern int8_t icons_only;
extern int32_t auto_scroll_repeat_delay;
extern int32_t auto_scroll_repeat_rate;
extern int32_t open_many_files_warning_threshold;

// Debugging and inter-process access.
extern int8_t debug;
extern int8_t debug_log;
extern int8_t verbose;
extern int8_t lvm;
extern int8_t ipc;

// Home search.
extern int8_t home_match_case;
extern int8_t home_match_whole_word;
extern int8_t home_match_path;
extern int8_t home_match_diacritics;
extern int8_t home_regex;
extern int8_t home_search;
extern int8_t home_filter;
extern int8_t home_sort;
extern int8_t home_view;
extern int8_t home_index;

// Tray, opening, scrolling, rename and search-edit behaviour, loading priorities, menus, DPI.
extern int8_t allow_multiple_windows_from_tray;
extern int8_t single_click_tray;
extern int8_t close_on_execute;
extern int8_t double_click_path;
extern int8_t update_display_after_scroll;
extern int8_t update_display_after_mask;
extern int8_t auto_scroll_view;
extern int8_t double_quote_copy_as_path;
extern int8_t snap;
extern int32_t snaplen;
extern int8_t rename_select_filepart_only;
extern int8_t rename_move_caret_to_selection_end;
extern int8_t rename_nav;
extern int8_t search_edit_move_caret_to_selection_end;
extern int8_t search_edit_drag_accept_files;
extern int8_t select_search_on_mouse_click;
extern int8_t focus_search_on_activate;
extern int8_t reset_vscroll_on_search;
extern int8_t wrap_focus;
extern int8_t load_icon_priority;
extern int8_t load_thumbnail_priority;
extern int8_t load_fileinfo_priority;
extern int8_t always_request_all_fileinfo;
extern int32_t header_high;
extern int8_t hide_on_close;
extern int8_t winmm;
extern int32_t menu_items_per_column;
extern int8_t new_inherit;
extern int8_t full_row_select;
extern char *tray_show_command_line;

// Mouse wheel, permissions, search syntax, tooltips, layout direction.
extern int8_t ctrl_mouse_wheel_action;
extern int8_t allow_open;
extern int8_t allow_context_menu;
extern int8_t allow_delete;
extern int8_t allow_rename;
extern int8_t allow_cut;
extern int8_t allow_copy;
extern int8_t allow_paste;
extern int8_t allow_drag_drop;
extern int8_t auto_column_widths;
extern int8_t hotkey_explorer_path_search;
extern int8_t get_key_name_text;
extern int8_t paste_new_line_op;
extern int8_t fast_ascii_search;
extern int8_t match_path_when_search_contains_path_separator;
extern int8_t allow_literal_operators;
extern int8_t allow_round_bracket_parenthesis;
extern int8_t expand_environment_variables;
extern int8_t search_as_you_type;
extern int8_t always_update_query_on_search_parameter_change;
extern int8_t convert_forward_slash_to_backslash;
extern int8_t match_whole_filename_when_using_wildcards;
extern int8_t operator_precedence;
extern int8_t replace_exact_trailing_star_dot_star_with_star;
extern int8_t allow_exclamation_point_not;
extern char *search_command_prefix;
extern int8_t auto_complete_search_command;
extern int8_t double_buffer;
extern char *search;
extern int8_t show_number_of_results_with_selection;
extern int8_t date_descending_first;
extern int8_t size_descending_first;
extern int8_t alpha_select;
extern int8_t tooltips;
extern int8_t listview_tooltips;
extern int8_t show_detailed_listview_tooltips;
extern int8_t rtl_listview_edit;
extern int8_t force_path_left_align;
extern int8_t date_time_align;
extern int8_t size_align;
extern int8_t invert_layout;
extern int8_t update_layout_on_input_language_change;
extern int8_t control_shift_action;
extern int8_t change_search_rtl_reading_action;
extern int8_t invert_layout_action;

// Bookmarks.
extern int8_t bookmark_remember_case;
extern int8_t bookmark_remember_wholeword;
extern int8_t bookmark_remember_path;
extern int8_t bookmark_remember_diacritic;
extern int8_t bookmark_remember_regex;
extern int8_t bookmark_remember_sort;
// The one 32-bit variable among the bookmark_remember_ settings. Its row cannot be copied from a
// neighbour's without changing the tag, since a byte row would load and save just a quarter of it.
extern int32_t bookmark_remember_view;
extern int8_t bookmark_remember_filter;
extern int8_t bookmark_remember_index;
extern int8_t bookmark_remember_search;
extern int32_t bookmark_organize_x;
extern int32_t bookmark_organize_y;
extern int32_t bookmark_organize_wide;
extern int32_t bookmark_organize_high;

// Indexing, database file and monitors.
extern int8_t exclude_list_enabled;
extern int8_t exclude_hidden_files_and_folders;
extern int8_t exclude_system_files_and_folders;
extern char *include_only_files;
extern char *exclude_files;
extern char *db_location;
extern int8_t db_multi_user_filename;
extern int8_t db_compress;
extern int8_t index_size;
extern int8_t fast_size_sort;
extern int8_t index_date_created;
extern int8_t fast_date_created_sort;
extern int8_t index_date_modified;
extern int8_t fast_date_modified_sort;
extern int8_t index_date_accessed;
extern int8_t fast_date_accessed_sort;
extern int8_t index_attributes;
extern int8_t fast_attributes_sort;
extern int8_t index_folder_size;
extern int8_t fast_path_sort;
extern int8_t fast_extension_sort;
extern int8_t extended_information_cache_monitor;
extern int8_t db_update_thread_priority;
extern int8_t index_recent_changes;
extern int32_t refs_file_id_extd_directory_info_buffer_size;
extern int8_t folder_update_thread_mode_background;
extern int8_t folder_update_rescan_asap;
extern int8_t monitor_thread_mode_background;
extern int32_t monitor_retry_delay;
extern int32_t monitor_update_delay;
extern int8_t monitor_pause;
// Unsigned, so the top bit is part of the value and not a sign. The row's tag decides how that
// looks in the file: all bits set is 0xffffffff as CONFIG_HEX but -1 as CONFIG_INT.
extern uint32_t usn_record_filter;
extern uint32_t cancel_delay;
extern int8_t allow_ntfs_open_file_by_id;

// File-list editor, rename, copy-to, move-to and Advanced Search windows, receive limit.
extern int32_t editor_x;
extern int32_t editor_y;
extern int32_t editor_wide;
extern int32_t editor_high;
extern int8_t editor_maximized;
extern int8_t file_list_relative_paths;
extern int32_t rename_x;
extern int32_t rename_y;
extern int32_t rename_wide;
extern int32_t rename_high;
extern int8_t rename_match_case;
extern int8_t rename_regex;
extern int32_t advanced_copy_to_x;
extern int32_t advanced_copy_to_y;
extern int32_t advanced_copy_to_wide;
extern int32_t advanced_copy_to_high;
extern int8_t advanced_copy_to_match_case;
extern int8_t advanced_copy_to_regex;
extern int32_t advanced_move_to_x;
extern int32_t advanced_move_to_y;
extern int32_t advanced_move_to_wide;
extern int32_t advanced_move_to_high;
extern int8_t advanced_move_to_match_case;
extern int8_t advanced_move_to_regex;
extern int32_t advanced_search_x;
extern int32_t advanced_search_y;
extern int32_t advanced_search_wide;
extern int32_t advanced_search_high;
extern int32_t advanced_search_page_y_offset;
extern int32_t advanced_search_focus_id;
extern int8_t advanced_search_warnings;
extern int32_t max_recv_size;

// Size classes, toolbar, copy and explore commands, custom verbs, filter bar.
extern int8_t display_full_path_name;
// The limits are 32-bit signed numbers and end at 2147483647, which is one less than 2 GiB when
// counted in bytes.
extern int32_t size_tiny;
extern int32_t size_small;
extern int32_t size_medium;
extern int32_t size_large;
extern int32_t size_huge;
extern int8_t themed_toolbar;
extern int8_t show_copy_name;
extern int8_t show_copy_path;
extern int8_t show_copy_full_name;
extern int8_t show_open_path;
extern int8_t show_explore;
extern int8_t show_explore_path;
extern int8_t copy_path_folder_append_backslash;
// Twelve separate variables and not an array, because each needs its own key and its own row. A
// thirteenth takes a declaration here, a definition, a row and a higher CONFIG_KEY_COUNT.
extern char *custom_verb01;
extern char *custom_verb02;
extern char *custom_verb03;
extern char *custom_verb04;
extern char *custom_verb05;
extern char *custom_verb06;
extern char *custom_verb07;
extern char *custom_verb08;
extern char *custom_verb09;
extern char *custom_verb10;
extern char *custom_verb11;
extern char *custom_verb12;
extern int8_t filters_visible;
extern int32_t filters_wide;
extern int8_t filters_right_align;
extern int8_t filters_tab_stop;

// Filters, preview pane, sort.
extern char *filter;
extern char *filter_Corvenlake_name;
extern int32_t filter_organize_x;
extern int32_t filter_organize_y;
extern int32_t filter_organize_wide;
extern int32_t filter_organize_high;
extern int8_t preview_visible;
extern int32_t preview_x;
extern int8_t preview_tab_stop;
extern int32_t preview_mag_filter;
extern int32_t preview_min_filter;
extern int8_t preview_fill;
extern int8_t show_preview_handlers_in_preview_pane;
extern int32_t preview_load_size;
extern uint32_t preview_context;
extern int8_t preview_release_handler_on_clear;
// A text, unlike the byte beside it that holds the direction. It therefore follows the ownership
// rule of the text settings and is compared by content, not by pointer.
extern char *sort;
extern int8_t sort_ascending;
extern int8_t always_keep_sort;

// Index source.
extern int8_t index;
extern char *index_file_list;
extern char *index_ctp_server;
extern int8_t index_link_type;

// Status bar, search history and run history.
extern int8_t status_bar_visible;
extern int8_t select_search_on_focus_mode;
extern int8_t select_search_on_set_mode;
extern int8_t search_history_enabled;
extern int8_t run_history_enabled;
extern int32_t search_history_days_to_keep;
extern int32_t run_history_days_to_keep;
extern int8_t search_history_keep_forever;
extern int8_t run_history_keep_forever;
extern int8_t search_history_always_suggest;
extern int8_t search_history_always_suggest_extend_toolbar;
extern int32_t search_history_visible_count_max;
extern int32_t search_history_always_suggest_visible_count_max;
extern int32_t search_history_show_all_max;
extern int32_t search_history_suggestion_max;
extern int32_t search_history_show_all_sort;
extern int32_t search_history_suggestion_sort;
extern int8_t search_history_show_above;
extern int8_t search_history_sort;
extern int8_t search_history_sort_ascending;
extern int32_t search_history_x;
extern int32_t search_history_y;
extern int32_t search_history_wide;
extern int32_t search_history_high;
// The widths and orders of these columns are plain keys of the table. The result list's columns
// are not: their visibility, position and width live in config_column_table and are loaded and
// saved by config_lists.cpp.
extern int32_t search_history_column_search_wide;
extern int32_t search_history_column_search_order;
extern int32_t search_history_column_count_wide;
extern int32_t search_history_column_count_order;
extern int32_t search_history_column_date_wide;
extern int32_t search_history_column_date_order;

// CTP server.
extern int8_t ctp_server_enabled;
extern char *ctp_server_bindings;
// A full 32-bit variable, as a port can be as high as 65535, which neither a signed byte nor a
// signed 16-bit number can hold.
extern int32_t ctp_server_port;
extern char *ctp_server_username;
extern char *ctp_server_password;
// Saved up to the first line feed like the other texts, so a greeting of several lines keeps its
// first line across a restart and loses the rest.
extern char *ctp_server_welcome_message;
extern char *ctp_server_log_file_name;
extern int8_t ctp_server_logging_enabled;
extern int32_t ctp_server_log_max_size;
extern int32_t ctp_server_log_delta_size;
extern int8_t ctp_server_allow_file_download;
extern int8_t ftp_allow_port;
extern int8_t ftp_check_data_connection_ip;

// HTTP server.
extern int8_t http_server_enabled;
extern char *http_server_bindings;
extern int32_t http_server_port;
extern char *http_server_username;
extern char *http_server_password;
extern char *http_server_home;
extern char *http_server_default_page;
extern char *http_server_log_file_name;
extern int8_t http_server_logging_enabled;
extern int32_t http_server_log_max_size;
extern int32_t http_server_log_delta_size;
extern int8_t http_server_allow_file_download;
extern int32_t http_server_items_per_page;
extern int8_t http_server_show_drive_labels;
extern char *http_server_strings;

// Service pipe.
extern char *service_pipe_name;
