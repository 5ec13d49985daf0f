/*
 * Gives the plain settings their storage and start values, and builds the one table that ties a
 * key name to its variable. Code can read a variable directly or reach it by name through
 * config_key_table; both routes end in the same storage, because a row holds the variable's
 * address and not a copy of its value. The start values are compile-time constants, so they are in
 * place before any constructor of a global object runs. A compile-time check then walks the table
 * and stops the build on an unfilled row, a type tag out of range or a repeated name. A new
 * setting therefore needs a variable, a row whose tag fits its type, and a matching
 * CONFIG_KEY_COUNT.
 */
#include "services/config_keys.h"

#include <string_view>

namespace {

// Every text setting starts here and gets a heap text of its own from the first
// config_set_defaults, which never frees this one.
char _config_static_empty[1];

}  // namespace

// The three machine keys have no row in config_key_table, so a walk over the table passes them by.
// Code that loads, saves or resets them has to name them one by one, and a fourth key of this kind
// would need the same treatment in each of those places.
int8_t run_as_admin = 0;
int8_t allow_http_server = 1;
int8_t allow_ctp_server = 1;

// The two colours also have no row in config_key_table, so a lookup by key name through the table
// does not find them. They are unsigned, which lets a value use all 32 bits without turning
// negative.
uint32_t thumbnail_mouseover_border_color = 0;
uint32_t preview_background_color = 0;

// Main window, view, thumbnails, instances and tray.
int32_t window_x = 0;
// Window positions are signed because Windows gives negative coordinates to a monitor left of or
// above the primary one. An x of -1280 is an ordinary position there, so a negative value cannot
// double as a mark for "not set".
int32_t window_y = 0;
int32_t window_wide = 0;
int32_t window_high = 0;
// The window states are separate flags with a row each, so an ini file can set several of them to
// 1 at once. Nothing in the storage makes them exclude one another.
int8_t maximized = 0;
int8_t minimized = 0;
int8_t fullscreen = 0;
int8_t ontop = 0;
// This needs an int32_t although it looks like a byte: int8_t ends at 127, and 255 stored in one
// would read back as -1. Its row is tagged CONFIG_INT for the same reason.
int32_t alpha = 255;
int8_t match_whole_word = 0;
int8_t match_path = 0;
int8_t match_case = 0;
int8_t match_diacritics = 0;
int8_t match_regex = 0;
int8_t view = 0;
int32_t thumbnail_size = 64;
int8_t thumbnail_fill = 0;
// The thumbnail defaults form a rising scale: 32 (min) <= 64 (medium) <= 128 (large) <= 256 (extra
// large and max), with thumbnail_size starting on the medium step. The variables do not enforce
// this order, so a changed default should be checked against its neighbours.
int32_t min_thumbnail_size = 32;
int32_t max_thumbnail_size = 256;
int32_t medium_thumbnail_size = 64;
int32_t large_thumbnail_size = 128;
int32_t extra_large_thumbnail_size = 256;
int32_t thumbnail_load_size = 0;
int8_t allow_multiple_windows = 0;
int8_t allow_multiple_instances = 0;
int8_t run_in_background = 1;
int8_t show_in_taskbar = 1;
int8_t show_tray_icon = 1;
int8_t minimize_to_tray = 0;
int8_t toggle_window_from_tray_icon = 0;
int8_t alternate_row_color = 0;
int8_t show_mouseover = 0;

// Updates, result display, window hotkeys, language, status bar, open commands, title formats, selection rectangle, zoom.
int8_t check_for_updates_on_startup = 0;
int8_t beta_updates = 0;
int8_t show_highlighted_search_terms = 1;
int32_t text_size = 0;
int8_t hide_empty_search_results = 0;
int8_t clear_selection_on_search = 1;
int8_t show_focus_on_search = 0;
int32_t new_window_key = 0;
int32_t show_window_key = 0;
int32_t toggle_window_key = 0;
int32_t language = 0;
int8_t show_selected_item_in_statusbar = 1;
// The text settings defined here begin with the same pointer, so before the first
// config_set_defaults two of them compare equal by address. The shared byte has no room for
// characters: change a text by giving the variable a new heap text, not by writing through the
// pointer. A copy of the pointer kept elsewhere does not follow such a change.
char *statusbar_selected_item_format = _config_static_empty;
int8_t show_size_in_statusbar = 0;
// The digit at the end belongs to the key name as it stands in saved ini files. Tidying it away in
// the table row would leave values saved under the old spelling without a matching key.
char *open_folder_command2 = _config_static_empty;
char *open_file_command2 = _config_static_empty;
char *open_path_command2 = _config_static_empty;
char *explore_command2 = _config_static_empty;
char *explore_path_command2 = _config_static_empty;
// The lower zoom limit is negative, so zoom levels need signed arithmetic throughout. From -6 to
// 27, both included, there are 34 levels; an array indexed by level would need an offset of 6,
// which puts level -6 at 0 and level 27 at 33.
int32_t min_zoom = -6;
int32_t max_zoom = 27;
int8_t context_menu_type = 0;

// Automatic inclusion and removal of volumes.
int8_t auto_include_fixed_volumes = 1;
int8_t auto_include_removable_volumes = 0;
int8_t auto_remove_offline_ntfs_volumes = 1;
int8_t auto_remove_moved_ntfs_volumes = 1;
// The four ReFS settings repeat the defaults of the four before them in the same order: fixed 1,
// removable 0, offline 1, moved 1. They are independent variables, so changing a default in one
// group leaves the other group as it was.
int8_t auto_include_fixed_refs_volumes = 1;
int8_t auto_include_removable_refs_volumes = 0;
int8_t auto_remove_offline_refs_volumes = 1;
int8_t auto_remove_moved_refs_volumes = 1;

// Mount points, export, threads, window auto size, options page, focus rectangle, date and time formats, list behaviour.
int8_t find_mount_points_on_removable_volumes = 0;
int8_t last_export_type = 0;
int32_t find_subfolders_and_files_max_threads = 0;
int8_t single_parent_context_menu = 0;
// The three sizes climb in steps of 128: 512, 640, 768. They are separate variables and not an
// array, so code must name each one, and nothing keeps them in rising order once a user has edited
// the ini file.
int32_t auto_size_1 = 512;
int32_t auto_size_2 = 640;
int32_t auto_size_3 = 768;
// The ratio is kept as two whole numbers, 9 to 7, so no fraction has to be written to or parsed
// from the ini text. Either part can be set on its own, and code that divides by one of them has
// to allow for a 0 from the file.
int32_t auto_size_aspect_ratio_x = 9;
int32_t auto_size_aspect_ratio_y = 7;
int8_t auto_size_width_only = 0;
int32_t auto_size_path_x = 1;
int32_t auto_size_path_y = 2;
int8_t sticky_vscroll_bottom = 1;
int8_t last_options_page = 0;
int32_t listview_item_high = 0;
int8_t single_click_open = 0;
int8_t underline_icon_titles = 0;
int8_t icons_only = 0;
// Both repeat settings lie outside or near the int8_t range: 250 would not fit, 50 would. They
// share int32_t and CONFIG_INT, so larger values can be entered for either without changing the
// type.
int32_t auto_scroll_repeat_delay = 250;
int32_t auto_scroll_repeat_rate = 50;
int32_t open_many_files_warning_threshold = 16;

// Debugging and inter-process access.
int8_t debug = 0;
int8_t debug_log = 0;
int8_t verbose = 0;
int8_t lvm = 1;
int8_t ipc = 1;

// Home search.
int8_t home_match_case = 0;
// The home settings have variables of their own beside match_case, match_path and the rest, so
// storing a new value in match_case does not alter home_match_case. Both sets start with the match
// options at 0.
int8_t home_match_whole_word = 0;
int8_t home_match_path = 0;
int8_t home_match_diacritics = 0;
int8_t home_regex = 0;
int8_t home_search = 1;
int8_t home_filter = 0;
int8_t home_sort = 0;
int8_t home_view = 0;
int8_t home_index = 1;

// Tray, opening, scrolling, rename and search-edit behaviour, loading priorities, menus, DPI.
int8_t allow_multiple_windows_from_tray = 0;
int8_t single_click_tray = 0;
int8_t close_on_execute = 0;
int8_t double_click_path = 0;
int8_t update_display_after_scroll = 0;
int8_t update_display_after_mask = 1;
int8_t auto_scroll_view = 0;
int8_t double_quote_copy_as_path = 0;
int8_t snap = 0;
// The distance is an int32_t while its switch, snap, is an int8_t, so their rows carry different
// tags. Switching snap off leaves the 10 stored here, ready for when it is switched on again.
int32_t snaplen = 10;
int8_t rename_select_filepart_only = 0;
int8_t rename_move_caret_to_selection_end = 0;
int8_t rename_nav = 0;
int8_t search_edit_move_caret_to_selection_end = 0;
int8_t search_edit_drag_accept_files = 0;
int8_t select_search_on_mouse_click = 1;
int8_t focus_search_on_activate = 0;
int8_t reset_vscroll_on_search = 1;
int8_t wrap_focus = 0;
// The three loading priorities are one-byte signed values and can hold negative numbers down to
// -128. A value such as 200 in an ini file lies beyond what the variable can represent.
int8_t load_icon_priority = 0;
int8_t load_thumbnail_priority = 0;
int8_t load_fileinfo_priority = 0;
int8_t always_request_all_fileinfo = 0;
int32_t header_high = 0;
int8_t hide_on_close = 0;
int8_t winmm = 0;
int32_t menu_items_per_column = 0;
int8_t new_inherit = 1;
int8_t full_row_select = 0;
// Like the other text settings this is a pointer variable, and its table row holds the address of
// that pointer, a char **. That extra level lets code working from the table replace the whole
// text and not just read it.
char *tray_show_command_line = _config_static_empty;

// Mouse wheel, permissions, search syntax, tooltips, layout direction.
int8_t ctrl_mouse_wheel_action = 1;
int8_t allow_open = 1;
int8_t allow_context_menu = 1;
int8_t allow_delete = 1;
int8_t allow_rename = 1;
int8_t allow_cut = 1;
int8_t allow_copy = 1;
int8_t allow_paste = 1;
int8_t allow_drag_drop = 1;
int8_t auto_column_widths = 0;
int8_t hotkey_explorer_path_search = 0;
int8_t get_key_name_text = 1;
int8_t paste_new_line_op = 0;
int8_t fast_ascii_search = 1;
int8_t match_path_when_search_contains_path_separator = 1;
int8_t allow_literal_operators = 0;
int8_t allow_round_bracket_parenthesis = 0;
int8_t expand_environment_variables = 0;
int8_t search_as_you_type = 1;
int8_t always_update_query_on_search_parameter_change = 0;
int8_t convert_forward_slash_to_backslash = 0;
int8_t match_whole_filename_when_using_wildcards = 1;
int8_t operator_precedence = 0;
int8_t replace_exact_trailing_star_dot_star_with_star = 1;
int8_t allow_exclamation_point_not = 1;
// The name starts with "search", as do many other keys, so a prefix lookup returns it among them.
// In table order the names beginning with "search" run: the two search_edit keys at 0 and 1,
// search_as_you_type at 2, then this one at 3.
char *search_command_prefix = _config_static_empty;
int8_t auto_complete_search_command = 1;
int8_t double_buffer = 1;
// The key "search" is itself a prefix of other keys and is not the first match for its own name:
// config_find_key_name("search", 0) gives search_edit_move_caret_to_selection_end, and "search"
// comes at n = 4. Code that wants this very setting should go by exact name.
char *search = _config_static_empty;
int8_t show_number_of_results_with_selection = 0;
int8_t date_descending_first = 0;
int8_t size_descending_first = 0;
int8_t alpha_select = 0;
int8_t tooltips = 1;
int8_t listview_tooltips = 1;
int8_t show_detailed_listview_tooltips = 1;
int8_t rtl_listview_edit = 0;
int8_t force_path_left_align = 1;
int8_t date_time_align = 1;
// The value is one of several choices and not a yes/no flag, as the default of 3 shows. Code must
// compare it with a particular number; a plain truth test would treat 1, 2 and 3 alike.
int8_t size_align = 3;
int8_t invert_layout = 0;
int8_t update_layout_on_input_language_change = 0;
// This and the two actions after it start at 3, so they too hold a choice and not a flag. The
// three are stored separately and can be set to different actions.
int8_t control_shift_action = 3;
int8_t change_search_rtl_reading_action = 3;
int8_t invert_layout_action = 3;

// Bookmarks.
int8_t bookmark_remember_case = 1;
int8_t bookmark_remember_wholeword = 1;
int8_t bookmark_remember_path = 1;
int8_t bookmark_remember_diacritic = 1;
int8_t bookmark_remember_regex = 1;
int8_t bookmark_remember_sort = 1;
// Among the bookmark_remember settings this one is an int32_t while its neighbours are int8_t, and
// its row is tagged CONFIG_INT to match. Copying a neighbour's CONFIG_BYTE tag here would describe
// one byte of a four-byte variable.
int32_t bookmark_remember_view = 1;
int8_t bookmark_remember_filter = 1;
int8_t bookmark_remember_index = 1;
int8_t bookmark_remember_search = 1;
// The position and size of this window are four independent rows, like those of the main window. A
// file that carries just some of them gives a mix of loaded and earlier values, so the rectangle
// should be judged as a whole before use.
int32_t bookmark_organize_x = 0;
int32_t bookmark_organize_y = 0;
int32_t bookmark_organize_wide = 0;
int32_t bookmark_organize_high = 0;

// Indexing, database file and monitors.
int8_t exclude_list_enabled = 1;
int8_t exclude_hidden_files_and_folders = 0;
int8_t exclude_system_files_and_folders = 0;
// The three texts from here on start on the shared static byte like the other text settings, so
// they can be read as C strings even before settings are loaded; a null test is not the way to
// detect an unset one.
char *include_only_files = _config_static_empty;
char *exclude_files = _config_static_empty;
char *db_location = _config_static_empty;
int8_t db_multi_user_filename = 0;
int8_t db_compress = 0;
// The index settings and the fast sorts next to them have matching defaults: size 1 and 1, created
// 0 and 0, modified 1 and 1, accessed 0 and 0, attributes 0 and 0. They remain separate variables,
// so a file can set a fast sort to 1 while its index setting is 0, and code using the pair has to
// cope with that.
int8_t index_size = 1;
int8_t fast_size_sort = 1;
int8_t index_date_created = 0;
int8_t fast_date_created_sort = 0;
int8_t index_date_modified = 1;
int8_t fast_date_modified_sort = 1;
int8_t index_date_accessed = 0;
int8_t fast_date_accessed_sort = 0;
int8_t index_attributes = 0;
int8_t fast_attributes_sort = 0;
int8_t index_folder_size = 0;
// The path and extension sorts have no index setting of the same name to go with them, unlike the
// size, date and attribute sorts above. Code that handles the fast sorts in pairs must treat these
// two on their own.
int8_t fast_path_sort = 1;
int8_t fast_extension_sort = 0;
int8_t extended_information_cache_monitor = 1;
// The default is negative, so the byte has to be signed. Read as an unsigned byte, -15 would
// become 241, which is why a CONFIG_BYTE value should be widened through int8_t and not through
// unsigned char.
int8_t db_update_thread_priority = -15;
int8_t index_recent_changes = 1;
int32_t refs_file_id_extd_directory_info_buffer_size = 0;
int8_t folder_update_thread_mode_background = 1;
int8_t folder_update_rescan_asap = 1;
int8_t monitor_thread_mode_background = 1;
// The retry delay is 30 times the update delay, 30000 against 1000. Both exceed one byte and are
// tagged CONFIG_INT.
int32_t monitor_retry_delay = 30000;
int32_t monitor_update_delay = 1000;
int8_t monitor_pause = 0;
// The start value has all 32 bits set, so masking a 32-bit value with it leaves the value
// unchanged. The type must stay unsigned: in an int32_t the same bits mean -1. CONFIG_HEX marks
// the row, one of three in the table with that tag.
uint32_t usn_record_filter = 0xffffffff;
// Written in hexadecimal to go with its CONFIG_HEX row; 0x3e8 is 3 * 256 + 14 * 16 + 8 = 1000.
// Anyone editing the start value should keep the base in mind, since 0x1000 would be 4096.
uint32_t cancel_delay = 0x000003e8;
int8_t allow_ntfs_open_file_by_id = 1;

// File-list editor, rename, copy-to, move-to and Advanced Search windows, receive limit.
int32_t editor_x = 0;
// The editor, rename, copy-to, move-to and Advanced Search windows each have their own x, y, wide
// and high, so moving one does not disturb another. A change to how a window rectangle is stored
// has to be repeated in each group, both here and in the table.
int32_t editor_y = 0;
int32_t editor_wide = 0;
int32_t editor_high = 0;
int8_t editor_maximized = 0;
int8_t file_list_relative_paths = 0;
int32_t rename_x = 0;
int32_t rename_y = 0;
int32_t rename_wide = 0;
int32_t rename_high = 0;
// The rename, copy-to and move-to windows keep their own match-case and regex settings, apart from
// the main match_case and match_regex. The three pairs begin at 0.
int8_t rename_match_case = 0;
int8_t rename_regex = 0;
int32_t advanced_copy_to_x = 0;
int32_t advanced_copy_to_y = 0;
int32_t advanced_copy_to_wide = 0;
int32_t advanced_copy_to_high = 0;
int8_t advanced_copy_to_match_case = 0;
int8_t advanced_copy_to_regex = 0;
int32_t advanced_move_to_x = 0;
int32_t advanced_move_to_y = 0;
int32_t advanced_move_to_wide = 0;
int32_t advanced_move_to_high = 0;
int8_t advanced_move_to_match_case = 0;
int8_t advanced_move_to_regex = 0;
int32_t advanced_search_x = 0;
int32_t advanced_search_y = 0;
int32_t advanced_search_wide = 0;
int32_t advanced_search_high = 0;
int32_t advanced_search_page_y_offset = 0;
int32_t advanced_search_focus_id = 0;
int8_t advanced_search_warnings = 1;
// The limit is 8 * 1024 * 1024. As an int32_t it cannot go beyond 2147483647, and a file can set
// it to 0 or below, so a receive loop should compare it as a signed number before turning it into
// an unsigned size.
int32_t max_recv_size = 8388608;

// Size classes, toolbar, copy and explore commands, custom verbs, filter bar.
int8_t display_full_path_name = 0;
// The five size limits must rise for the classes to make sense: 10 * 1024, 100 * 1024, 1024 *
// 1024, 16 * 1024 * 1024, 128 * 1024 * 1024. Each is an int32_t, so a limit stays below 2 * 1024 *
// 1024 * 1024; compare file sizes with it in 64 bits, or a large file could be cut down to a small
// number.
int32_t size_tiny = 10240;
int32_t size_small = 102400;
int32_t size_medium = 1048576;
int32_t size_large = 16777216;
int32_t size_huge = 134217728;
int8_t themed_toolbar = 1;
// The six show settings starting here default to 2, so they are choices with at least one value
// beyond 0 and 1. Testing them for non-zero would not tell 1 from 2.
int8_t show_copy_name = 2;
int8_t show_copy_path = 2;
int8_t show_copy_full_name = 2;
int8_t show_open_path = 2;
int8_t show_explore = 2;
int8_t show_explore_path = 2;
int8_t copy_path_folder_append_backslash = 0;
// The numbers are padded to two digits, so no custom verb's name is the beginning of another's. A
// full name such as custom_verb01 used as a prefix matches one key; an unpadded custom_verb1 would
// also have matched custom_verb10, custom_verb11 and custom_verb12.
char *custom_verb01 = _config_static_empty;
char *custom_verb02 = _config_static_empty;
char *custom_verb03 = _config_static_empty;
char *custom_verb04 = _config_static_empty;
char *custom_verb05 = _config_static_empty;
char *custom_verb06 = _config_static_empty;
char *custom_verb07 = _config_static_empty;
char *custom_verb08 = _config_static_empty;
char *custom_verb09 = _config_static_empty;
char *custom_verb10 = _config_static_empty;
char *custom_verb11 = _config_static_empty;
char *custom_verb12 = _config_static_empty;
int8_t filters_visible = 0;
// At 128 the default is just past the int8_t limit of 127, so this has to be a CONFIG_INT although
// the filter settings around it are bytes.
int32_t filters_wide = 128;
int8_t filters_right_align = 1;
int8_t filters_tab_stop = 0;

// Filters, preview pane, sort.
char *filter = _config_static_empty;
// The capital letter in the middle is part of the key name, and names are matched exactly: the
// lower-case spelling is a different key and finds nothing in a by-name lookup.
char *filter_Corvenlake_name = _config_static_empty;
int32_t filter_organize_x = 0;
int32_t filter_organize_y = 0;
int32_t filter_organize_wide = 0;
int32_t filter_organize_high = 0;
int8_t preview_visible = 0;
int32_t preview_x = 640;
int8_t preview_tab_stop = 0;
int32_t preview_mag_filter = 0;
int32_t preview_min_filter = 0;
int8_t preview_fill = 0;
int8_t show_preview_handlers_in_preview_pane = 0;
int32_t preview_load_size = 0;
// Kept unsigned and tagged CONFIG_HEX like usn_record_filter, so a value with the top bit set
// stays positive when it is read and written as hexadecimal text.
uint32_t preview_context = 0x00000000;
int8_t preview_release_handler_on_clear = 0;
// This global and the earlier one named search share their names with standard algorithms. Where
// <algorithm> is included together with "using namespace std", the bare name becomes ambiguous, so
// such code has to write ::sort for the setting.
char *sort = _config_static_empty;
int8_t sort_ascending = 1;
int8_t always_keep_sort = 0;

// Index source.
int8_t index = 0;
// The file list and the server are texts stored beside the one-byte index setting, and the three
// are independent. Changing index leaves both texts as they were, so a source chosen earlier can
// be returned to.
char *index_file_list = _config_static_empty;
char *index_ctp_server = _config_static_empty;
int8_t index_link_type = 1;

// Status bar, search history and run history.
int8_t status_bar_visible = 1;
// This setting and the next hold modes and not flags: they start at 1 and 2. They are separate, so
// what is chosen for focus does not carry over to set.
int8_t select_search_on_focus_mode = 1;
int8_t select_search_on_set_mode = 2;
int8_t search_history_enabled = 0;
int8_t run_history_enabled = 1;
// The day counts and the keep_forever flags are stored side by side, 90 and 1 at the start, for
// both histories. Setting a flag to 0 does not touch the count, so 90 is the number then found
// there unless the file gave another.
int32_t search_history_days_to_keep = 90;
int32_t run_history_days_to_keep = 90;
int8_t search_history_keep_forever = 1;
int8_t run_history_keep_forever = 1;
int8_t search_history_always_suggest = 0;
int8_t search_history_always_suggest_extend_toolbar = 0;
// The two visible-count limits differ, 12 here and 1 for the always-suggest case. The two limits
// of 256 below them do not fit in a byte, and the whole group uses int32_t.
int32_t search_history_visible_count_max = 12;
int32_t search_history_always_suggest_visible_count_max = 1;
int32_t search_history_show_all_max = 256;
int32_t search_history_suggestion_max = 256;
int32_t search_history_show_all_sort = 2;
int32_t search_history_suggestion_sort = 1;
int8_t search_history_show_above = 0;
// Despite the similar names, this sort is an int8_t while search_history_show_all_sort and
// search_history_suggestion_sort are int32_t. Their rows are tagged CONFIG_BYTE and CONFIG_INT
// accordingly, and a type change here has to be made in the table too.
int8_t search_history_sort = 2;
int8_t search_history_sort_ascending = 0;
int32_t search_history_x = 0;
int32_t search_history_y = 0;
int32_t search_history_wide = 0;
int32_t search_history_high = 0;
// Each history column has a width and an order. The orders start as 0, 1 and 2, one distinct place
// per column, and the widths add up to 208 + 128 + 128 = 464. A file can give two columns the same
// order, so code that sorts by it should not count on the numbers being distinct.
int32_t search_history_column_search_wide = 208;
int32_t search_history_column_search_order = 0;
int32_t search_history_column_count_wide = 128;
int32_t search_history_column_count_order = 1;
int32_t search_history_column_date_wide = 128;
int32_t search_history_column_date_order = 2;

// CTP server.
int8_t ctp_server_enabled = 0;
char *ctp_server_bindings = _config_static_empty;
// The type is int32_t because TCP ports run to 65535, which a signed 16-bit number cannot hold.
// That also lets a file supply numbers outside the port range, so narrowing to 16 bits without a
// check would turn 65557 into 21.
int32_t ctp_server_port = 21;
char *ctp_server_username = _config_static_empty;
char *ctp_server_password = _config_static_empty;
char *ctp_server_welcome_message = _config_static_empty;
char *ctp_server_log_file_name = _config_static_empty;
int8_t ctp_server_logging_enabled = 1;
// The log limit is 4 * 1024 * 1024 and the delta 512 * 1024, so eight deltas make up the limit.
// The HTTP server's log settings start with the same two numbers but are variables of their own.
int32_t ctp_server_log_max_size = 4194304;
int32_t ctp_server_log_delta_size = 524288;
int8_t ctp_server_allow_file_download = 1;
// This key and the next begin with "ftp_" while the rest of the group begins with "ctp_server_".
// Listing keys by the prefix "ctp_server_" therefore leaves these two out.
int8_t ftp_allow_port = 1;
int8_t ftp_check_data_connection_ip = 1;

// HTTP server.
int8_t http_server_enabled = 0;
char *http_server_bindings = _config_static_empty;
// The default differs from the other server's 21, so with both servers enabled on their defaults
// they do not compete for the same port. 80 is the standard port for HTTP.
int32_t http_server_port = 80;
char *http_server_username = _config_static_empty;
char *http_server_password = _config_static_empty;
char *http_server_home = _config_static_empty;
char *http_server_default_page = _config_static_empty;
char *http_server_log_file_name = _config_static_empty;
int8_t http_server_logging_enabled = 1;
int32_t http_server_log_max_size = 4194304;
int32_t http_server_log_delta_size = 524288;
int8_t http_server_allow_file_download = 1;
int32_t http_server_items_per_page = 32;
int8_t http_server_show_drive_labels = 0;
// One text holds the strings setting in the ini file, under a single key. Like the user name,
// password and home settings before it, it is reached through a char ** in its row.
char *http_server_strings = _config_static_empty;

// Service pipe.
char *service_pipe_name = _config_static_empty;

// Rows hold a type tag, the key name and the variable's address. The value field accepts pointers
// to different types, so the tag is what tells a reader the width: CONFIG_BYTE goes with int8_t,
// CONFIG_INT with int32_t, CONFIG_HEX with uint32_t, CONFIG_TEXT with char *. Row order matters to
// prefix lookups: for "window_", n = 0 to 3 give x, y, wide and high, and n = 4 gives
// window_title_format. The table is constexpr, not merely const, so that the check below can read
// its rows during compilation.
constexpr config_key config_key_table[CONFIG_KEY_COUNT] = {
    // Main window, view, thumbnails, instances and tray.
    {CONFIG_INT, "window_x", &window_x},
    {CONFIG_INT, "window_y", &window_y},
    {CONFIG_INT, "window_wide", &window_wide},
    {CONFIG_INT, "window_high", &window_high},
    {CONFIG_BYTE, "maximized", &maximized},
    {CONFIG_BYTE, "minimized", &minimized},
    {CONFIG_BYTE, "fullscreen", &fullscreen},
    {CONFIG_BYTE, "ontop", &ontop},
    {CONFIG_INT, "alpha", &alpha},
    {CONFIG_BYTE, "match_whole_word", &match_whole_word},
    {CONFIG_BYTE, "match_path", &match_path},
    {CONFIG_BYTE, "match_case", &match_case},
    {CONFIG_BYTE, "match_diacritics", &match_diacritics},
    {CONFIG_BYTE, "match_regex", &match_regex},
    {CONFIG_BYTE, "view", &view},
    {CONFIG_INT, "thumbnail_size", &thumbnail_size},
    {CONFIG_BYTE, "thumbnail_fill", &thumbnail_fill},
    {CONFIG_INT, "min_thumbnail_size", &min_thumbnail_size},
    {CONFIG_INT, "max_thumbnail_size", &max_thumbnail_size},
    {CONFIG_INT, "medium_thumbnail_size", &medium_thumbnail_size},
    {CONFIG_INT, "large_thumbnail_size", &large_thumbnail_size},
    {CONFIG_INT, "extra_large_thumbnail_size", &extra_large_thumbnail_size},
    {CONFIG_INT, "thumbnail_load_size", &thumbnail_load_size},
    {CONFIG_BYTE, "allow_multiple_windows", &allow_multiple_windows},
    {CONFIG_BYTE, "allow_multiple_instances", &allow_multiple_instances},
    {CONFIG_BYTE, "run_in_background", &run_in_background},
    {CONFIG_BYTE, "show_in_taskbar", &show_in_taskbar},
    {CONFIG_BYTE, "show_tray_icon", &show_tray_icon},
    {CONFIG_BYTE, "minimize_to_tray", &minimize_to_tray},
    {CONFIG_BYTE, "toggle_window_from_tray_icon", &toggle_window_from_tray_icon},
    {CONFIG_BYTE, "alternate_row_color", &alternate_row_color},
    {CONFIG_BYTE, "show_mouseover", &show_mouseover},
    // Updates, result display, window hotkeys, language, status bar, open commands, title formats, selection rectangle, zoom.
    {CONFIG_BYTE, "check_for_updates_on_startup", &check_for_updates_on_startup},
    {CONFIG_BYTE, "beta_updates", &beta_updates},
    {CONFIG_BYTE, "show_highlighted_search_terms", &show_highlighted_search_terms},
    {CONFIG_INT, "text_size", &text_size},
    {CONFIG_BYTE, "hide_empty_search_results", &hide_empty_search_results},
    {CONFIG_BYTE, "clear_selection_on_search", &clear_selection_on_search},
    {CONFIG_BYTE, "show_focus_on_search", &show_focus_on_search},
    {CONFIG_INT, "new_window_key", &new_window_key},
    {CONFIG_INT, "show_window_key", &show_window_key},
    {CONFIG_INT, "toggle_window_key", &toggle_window_key},
    {CONFIG_INT, "language", &language},
    {CONFIG_BYTE, "show_selected_item_in_statusbar", &show_selected_item_in_statusbar},
    {CONFIG_TEXT, "statusbar_selected_item_format", &statusbar_selected_item_format},
    {CONFIG_BYTE, "show_size_in_statusbar", &show_size_in_statusbar},
    {CONFIG_BYTE, "statusbar_size_format", &statusbar_size_format},
    {CONFIG_TEXT, "open_folder_command2", &open_folder_command2},
    {CONFIG_TEXT, "open_file_command2", &open_file_command2},
    {CONFIG_TEXT, "open_path_command2", &open_path_command2},
    {CONFIG_TEXT, "explore_command2", &explore_command2},
    {CONFIG_TEXT, "explore_path_command2", &explore_path_command2},
    {CONFIG_TEXT, "window_title_format", &window_title_format},
    {CONFIG_TEXT, "taskbar_notification_title_format", &taskbar_notification_title_format},
    {CONFIG_TEXT, "instance_name", &instance_name},
    {CONFIG_INT, "translucent_selection_rectangle_alpha", &translucent_selection_rectangle_alpha},
    {CONFIG_INT, "min_zoom", &min_zoom},
    {CONFIG_INT, "max_zoom", &max_zoom},
    {CONFIG_BYTE, "context_menu_type", &context_menu_type},
    // Automatic inclusion and removal of volumes.
    {CONFIG_BYTE, "auto_include_fixed_volumes", &auto_include_fixed_volumes},
    {CONFIG_BYTE, "auto_include_removable_volumes", &auto_include_removable_volumes},
    {CONFIG_BYTE, "auto_remove_offline_ntfs_volumes", &auto_remove_offline_ntfs_volumes},
    {CONFIG_BYTE, "auto_remove_moved_ntfs_volumes", &auto_remove_moved_ntfs_volumes},
    {CONFIG_BYTE, "auto_include_fixed_refs_volumes", &auto_include_fixed_refs_volumes},
    {CONFIG_BYTE, "auto_include_removable_refs_volumes", &auto_include_removable_refs_volumes},
    {CONFIG_BYTE, "auto_remove_offline_refs_volumes", &auto_remove_offline_refs_volumes},
    {CONFIG_BYTE, "auto_remove_moved_refs_volumes", &auto_remove_moved_refs_volumes},
    // Mount points, export, threads, window auto size, options page, focus rectangle, date and time formats, list behaviour.
    {CONFIG_BYTE, "find_mount_points_on_removable_volumes", &find_mount_points_on_removable_volumes},
    {CONFIG_BYTE, "last_export_type", &last_export_type},
    {CONFIG_INT, "max_threads", &max_threads},
    {CONFIG_BYTE, "reuse_threads", &reuse_threads},
    {CONFIG_INT, "find_subfolders_and_files_max_threads", &find_subfolders_and_files_max_threads},
    {CONFIG_BYTE, "single_parent_context_menu", &single_parent_context_menu},
    {CONFIG_INT, "auto_size_1", &auto_size_1},
    {CONFIG_INT, "auto_size_2", &auto_size_2},
    {CONFIG_INT, "auto_size_3", &auto_size_3},
    {CONFIG_INT, "auto_size_aspect_ratio_x", &auto_size_aspect_ratio_x},
    {CONFIG_INT, "auto_size_aspect_ratio_y", &auto_size_aspect_ratio_y},
    {CONFIG_BYTE, "auto_size_width_only", &auto_size_width_only},
    {CONFIG_INT, "auto_size_path_x", &auto_size_path_x},
    {CONFIG_INT, "auto_size_path_y", &auto_size_path_y},
    {CONFIG_BYTE, "sticky_vscroll_bottom", &sticky_vscroll_bottom},
    {CONFIG_BYTE, "last_options_page", &last_options_page},
    {CONFIG_BYTE, "draw_focus_rect", &draw_focus_rect},
    {CONFIG_TEXT, "date_format", &date_format},
    {CONFIG_TEXT, "time_format", &time_format},
    {CONFIG_INT, "listview_item_high", &listview_item_high},
    {CONFIG_BYTE, "single_click_open", &single_click_open},
    {CONFIG_BYTE, "underline_icon_titles", &underline_icon_titles},
    {CONFIG_BYTE, "icons_only", &icons_only},
    {CONFIG_INT, "auto_scroll_repeat_delay", &auto_scroll_repeat_delay},
    {CONFIG_INT, "auto_scroll_repeat_rate", &auto_scroll_repeat_rate},
    {CONFIG_INT, "open_many_files_warning_threshold", &open_many_files_warning_threshold},
    // Debugging and inter-process access.
    {CONFIG_BYTE, "debug", &debug},
    {CONFIG_BYTE, "debug_log", &debug_log},
    {CONFIG_BYTE, "verbose", &verbose},
    {CONFIG_BYTE, "lvm", &lvm},
    {CONFIG_BYTE, "ipc", &ipc},
    // Home search.
    {CONFIG_BYTE, "home_match_case", &home_match_case},
    {CONFIG_BYTE, "home_match_whole_word", &home_match_whole_word},
    {CONFIG_BYTE, "home_match_path", &home_match_path},
    {CONFIG_BYTE, "home_match_diacritics", &home_match_diacritics},
    {CONFIG_BYTE, "home_regex", &home_regex},
    {CONFIG_BYTE, "home_search", &home_search},
    {CONFIG_BYTE, "home_filter", &home_filter},
    {CONFIG_BYTE, "home_sort", &home_sort},
    {CONFIG_BYTE, "home_view", &home_view},
    {CONFIG_BYTE, "home_index", &home_index},
    // Tray, opening, scrolling, rename and search-edit behaviour, loading priorities, menus, DPI.
    {CONFIG_BYTE, "allow_multiple_windows_from_tray", &allow_multiple_windows_from_tray},
    {CONFIG_BYTE, "single_click_tray", &single_click_tray},
    {CONFIG_BYTE, "close_on_execute", &close_on_execute},
    {CONFIG_BYTE, "double_click_path", &double_click_path},
    {CONFIG_BYTE, "update_display_after_scroll", &update_display_after_scroll},
    {CONFIG_BYTE, "update_display_after_mask", &update_display_after_mask},
    {CONFIG_BYTE, "auto_scroll_view", &auto_scroll_view},
    {CONFIG_BYTE, "double_quote_copy_as_path", &double_quote_copy_as_path},
    {CONFIG_BYTE, "snap", &snap},
    {CONFIG_INT, "snaplen", &snaplen},
    {CONFIG_BYTE, "rename_select_filepart_only", &rename_select_filepart_only},
    {CONFIG_BYTE, "rename_move_caret_to_selection_end", &rename_move_caret_to_selection_end},
    {CONFIG_BYTE, "rename_nav", &rename_nav},
    {CONFIG_BYTE, "search_edit_move_caret_to_selection_end", &search_edit_move_caret_to_selection_end},
    {CONFIG_BYTE, "search_edit_drag_accept_files", &search_edit_drag_accept_files},
    {CONFIG_BYTE, "select_search_on_mouse_click", &select_search_on_mouse_click},
    {CONFIG_BYTE, "focus_search_on_activate", &focus_search_on_activate},
    {CONFIG_BYTE, "reset_vscroll_on_search", &reset_vscroll_on_search},
    {CONFIG_BYTE, "wrap_focus", &wrap_focus},
    {CONFIG_BYTE, "load_icon_priority", &load_icon_priority},
    {CONFIG_BYTE, "load_thumbnail_priority", &load_thumbnail_priority},
    {CONFIG_BYTE, "load_fileinfo_priority", &load_fileinfo_priority},
    {CONFIG_BYTE, "always_request_all_fileinfo", &always_request_all_fileinfo},
    {CONFIG_INT, "header_high", &header_high},
    {CONFIG_BYTE, "hide_on_close", &hide_on_close},
    {CONFIG_BYTE, "winmm", &winmm},
    {CONFIG_BYTE, "menu_escape_amp", &menu_escape_amp},
    {CONFIG_BYTE, "menu_folders", &menu_folders},
    {CONFIG_TEXT, "menu_folder_separator", &menu_folder_separator},
    {CONFIG_INT, "menu_items_per_column", &menu_items_per_column},
    {CONFIG_BYTE, "new_inherit", &new_inherit},
    {CONFIG_BYTE, "full_row_select", &full_row_select},
    {CONFIG_TEXT, "tray_show_command_line", &tray_show_command_line},
    {CONFIG_INT, "dpi", &dpi},
    // Mouse wheel, permissions, search syntax, tooltips, layout direction.
    {CONFIG_BYTE, "ctrl_mouse_wheel_action", &ctrl_mouse_wheel_action},
    {CONFIG_BYTE, "allow_open", &allow_open},
    {CONFIG_BYTE, "allow_context_menu", &allow_context_menu},
    {CONFIG_BYTE, "allow_delete", &allow_delete},
    {CONFIG_BYTE, "allow_rename", &allow_rename},
    {CONFIG_BYTE, "allow_cut", &allow_cut},
    {CONFIG_BYTE, "allow_copy", &allow_copy},
    {CONFIG_BYTE, "allow_paste", &allow_paste},
    {CONFIG_BYTE, "allow_drag_drop", &allow_drag_drop},
    {CONFIG_BYTE, "auto_column_widths", &auto_column_widths},
    {CONFIG_BYTE, "hotkey_explorer_path_search", &hotkey_explorer_path_search},
    {CONFIG_BYTE, "get_key_name_text", &get_key_name_text},
    {CONFIG_BYTE, "paste_new_line_op", &paste_new_line_op},
    {CONFIG_BYTE, "fast_ascii_search", &fast_ascii_search},
    {CONFIG_BYTE, "match_path_when_search_contains_path_separator",
     &match_path_when_search_contains_path_separator},
    {CONFIG_BYTE, "allow_literal_operators", &allow_literal_operators},
    {CONFIG_BYTE, "allow_round_bracket_parenthesis", &allow_round_bracket_parenthesis},
    {CONFIG_BYTE, "expand_environment_variables", &expand_environment_variables},
    {CONFIG_BYTE, "search_as_you_type", &search_as_you_type},
    {CONFIG_BYTE, "always_update_query_on_search_parameter_change",
     &always_update_query_on_search_parameter_change},
    {CONFIG_BYTE, "convert_forward_slash_to_backslash", &convert_forward_slash_to_backslash},
    {CONFIG_BYTE, "match_whole_filename_when_using_wildcards", &match_whole_filename_when_using_wildcards},
    {CONFIG_BYTE, "operator_precedence", &operator_precedence},
    {CONFIG_BYTE, "replace_exact_trailing_star_dot_star_with_star",
     &replace_exact_trailing_star_dot_star_with_star},
    {CONFIG_BYTE, "allow_exclamation_point_not", &allow_exclamation_point_not},
    {CONFIG_TEXT, "search_command_prefix", &search_command_prefix},
    {CONFIG_BYTE, "auto_complete_search_command", &auto_complete_search_command},
    {CONFIG_BYTE, "double_buffer", &double_buffer},
    {CONFIG_TEXT, "search", &search},
    {CONFIG_BYTE, "show_number_of_results_with_selection", &show_number_of_results_with_selection},
    {CONFIG_BYTE, "date_descending_first", &date_descending_first},
    {CONFIG_BYTE, "size_descending_first", &size_descending_first},
    {CONFIG_BYTE, "size_format", &size_format},
    {CONFIG_BYTE, "alpha_select", &alpha_select},
    {CONFIG_BYTE, "tooltips", &tooltips},
    {CONFIG_BYTE, "listview_tooltips", &listview_tooltips},
    {CONFIG_BYTE, "show_detailed_listview_tooltips", &show_detailed_listview_tooltips},
    {CONFIG_BYTE, "rtl_listview_edit", &rtl_listview_edit},
    {CONFIG_BYTE, "force_path_ltr_order", &force_path_ltr_order},
    {CONFIG_BYTE, "force_path_left_align", &force_path_left_align},
    {CONFIG_BYTE, "date_time_order", &date_time_order},
    {CONFIG_BYTE, "date_time_align", &date_time_align},
    {CONFIG_BYTE, "size_align", &size_align},
    {CONFIG_BYTE, "invert_layout", &invert_layout},
    {CONFIG_BYTE, "update_layout_on_input_language_change", &update_layout_on_input_language_change},
    {CONFIG_BYTE, "control_shift_action", &control_shift_action},
    {CONFIG_BYTE, "change_search_rtl_reading_action", &change_search_rtl_reading_action},
    {CONFIG_BYTE, "invert_layout_action", &invert_layout_action},
    // Bookmarks.
    {CONFIG_BYTE, "bookmark_remember_case", &bookmark_remember_case},
    {CONFIG_BYTE, "bookmark_remember_wholeword", &bookmark_remember_wholeword},
    {CONFIG_BYTE, "bookmark_remember_path", &bookmark_remember_path},
    {CONFIG_BYTE, "bookmark_remember_diacritic", &bookmark_remember_diacritic},
    {CONFIG_BYTE, "bookmark_remember_regex", &bookmark_remember_regex},
    {CONFIG_BYTE, "bookmark_remember_sort", &bookmark_remember_sort},
    {CONFIG_INT, "bookmark_remember_view", &bookmark_remember_view},
    {CONFIG_BYTE, "bookmark_remember_filter", &bookmark_remember_filter},
    {CONFIG_BYTE, "bookmark_remember_index", &bookmark_remember_index},
    {CONFIG_BYTE, "bookmark_remember_search", &bookmark_remember_search},
    {CONFIG_INT, "bookmark_organize_x", &bookmark_organize_x},
    {CONFIG_INT, "bookmark_organize_y", &bookmark_organize_y},
    {CONFIG_INT, "bookmark_organize_wide", &bookmark_organize_wide},
    {CONFIG_INT, "bookmark_organize_high", &bookmark_organize_high},
    // Indexing, database file and monitors.
    {CONFIG_BYTE, "exclude_list_enabled", &exclude_list_enabled},
    {CONFIG_BYTE, "exclude_hidden_files_and_folders", &exclude_hidden_files_and_folders},
    {CONFIG_BYTE, "exclude_system_files_and_folders", &exclude_system_files_and_folders},
    {CONFIG_TEXT, "include_only_files", &include_only_files},
    {CONFIG_TEXT, "exclude_files", &exclude_files},
    {CONFIG_TEXT, "db_location", &db_location},
    {CONFIG_BYTE, "db_multi_user_filename", &db_multi_user_filename},
    {CONFIG_BYTE, "db_compress", &db_compress},
    {CONFIG_BYTE, "index_size", &index_size},
    {CONFIG_BYTE, "fast_size_sort", &fast_size_sort},
    {CONFIG_BYTE, "index_date_created", &index_date_created},
    {CONFIG_BYTE, "fast_date_created_sort", &fast_date_created_sort},
    {CONFIG_BYTE, "index_date_modified", &index_date_modified},
    {CONFIG_BYTE, "fast_date_modified_sort", &fast_date_modified_sort},
    {CONFIG_BYTE, "index_date_accessed", &index_date_accessed},
    {CONFIG_BYTE, "fast_date_accessed_sort", &fast_date_accessed_sort},
    {CONFIG_BYTE, "index_attributes", &index_attributes},
    {CONFIG_BYTE, "fast_attributes_sort", &fast_attributes_sort},
    {CONFIG_BYTE, "index_folder_size", &index_folder_size},
    {CONFIG_BYTE, "fast_path_sort", &fast_path_sort},
    {CONFIG_BYTE, "fast_extension_sort", &fast_extension_sort},
    {CONFIG_BYTE, "extended_information_cache_monitor", &extended_information_cache_monitor},
    {CONFIG_BYTE, "db_update_thread_priority", &db_update_thread_priority},
    {CONFIG_BYTE, "index_recent_changes", &index_recent_changes},
    {CONFIG_INT, "refs_file_id_extd_directory_info_buffer_size",
     &refs_file_id_extd_directory_info_buffer_size},
    {CONFIG_BYTE, "folder_update_thread_mode_background", &folder_update_thread_mode_background},
    {CONFIG_BYTE, "folder_update_rescan_asap", &folder_update_rescan_asap},
    {CONFIG_BYTE, "monitor_thread_mode_background", &monitor_thread_mode_background},
    {CONFIG_INT, "monitor_retry_delay", &monitor_retry_delay},
    {CONFIG_INT, "monitor_update_delay", &monitor_update_delay},
    {CONFIG_BYTE, "monitor_pause", &monitor_pause},
    {CONFIG_HEX, "usn_record_filter", &usn_record_filter},
    {CONFIG_HEX, "cancel_delay", &cancel_delay},
    {CONFIG_BYTE, "allow_ntfs_open_file_by_id", &allow_ntfs_open_file_by_id},
    // File-list editor, rename, copy-to, move-to and Advanced Search windows, receive limit.
    {CONFIG_INT, "editor_x", &editor_x},
    {CONFIG_INT, "editor_y", &editor_y},
    {CONFIG_INT, "editor_wide", &editor_wide},
    {CONFIG_INT, "editor_high", &editor_high},
    {CONFIG_BYTE, "editor_maximized", &editor_maximized},
    {CONFIG_BYTE, "file_list_relative_paths", &file_list_relative_paths},
    {CONFIG_INT, "rename_x", &rename_x},
    {CONFIG_INT, "rename_y", &rename_y},
    {CONFIG_INT, "rename_wide", &rename_wide},
    {CONFIG_INT, "rename_high", &rename_high},
    {CONFIG_BYTE, "rename_match_case", &rename_match_case},
    {CONFIG_BYTE, "rename_regex", &rename_regex},
    {CONFIG_INT, "advanced_copy_to_x", &advanced_copy_to_x},
    {CONFIG_INT, "advanced_copy_to_y", &advanced_copy_to_y},
    {CONFIG_INT, "advanced_copy_to_wide", &advanced_copy_to_wide},
    {CONFIG_INT, "advanced_copy_to_high", &advanced_copy_to_high},
    {CONFIG_BYTE, "advanced_copy_to_match_case", &advanced_copy_to_match_case},
    {CONFIG_BYTE, "advanced_copy_to_regex", &advanced_copy_to_regex},
    {CONFIG_INT, "advanced_move_to_x", &advanced_move_to_x},
    {CONFIG_INT, "advanced_move_to_y", &advanced_move_to_y},
    {CONFIG_INT, "advanced_move_to_wide", &advanced_move_to_wide},
    {CONFIG_INT, "advanced_move_to_high", &advanced_move_to_high},
    {CONFIG_BYTE, "advanced_move_to_match_case", &advanced_move_to_match_case},
    {CONFIG_BYTE, "advanced_move_to_regex", &advanced_move_to_regex},
    {CONFIG_INT, "advanced_search_x", &advanced_search_x},
    {CONFIG_INT, "advanced_search_y", &advanced_search_y},
    {CONFIG_INT, "advanced_search_wide", &advanced_search_wide},
    {CONFIG_INT, "advanced_search_high", &advanced_search_high},
    {CONFIG_INT, "advanced_search_page_y_offset", &advanced_search_page_y_offset},
    {CONFIG_INT, "advanced_search_focus_id", &advanced_search_focus_id},
    {CONFIG_BYTE, "advanced_search_warnings", &advanced_search_warnings},
    {CONFIG_INT, "max_recv_size", &max_recv_size},
    // Size classes, toolbar, copy and explore commands, custom verbs, filter bar.
    {CONFIG_BYTE, "display_full_path_name", &display_full_path_name},
    {CONFIG_INT, "size_tiny", &size_tiny},
    {CONFIG_INT, "size_small", &size_small},
    {CONFIG_INT, "size_medium", &size_medium},
    {CONFIG_INT, "size_large", &size_large},
    {CONFIG_INT, "size_huge", &size_huge},
    {CONFIG_BYTE, "themed_toolbar", &themed_toolbar},
    {CONFIG_BYTE, "show_copy_name", &show_copy_name},
    {CONFIG_BYTE, "show_copy_path", &show_copy_path},
    {CONFIG_BYTE, "show_copy_full_name", &show_copy_full_name},
    {CONFIG_BYTE, "show_open_path", &show_open_path},
    {CONFIG_BYTE, "show_explore", &show_explore},
    {CONFIG_BYTE, "show_explore_path", &show_explore_path},
    {CONFIG_BYTE, "copy_path_folder_append_backslash", &copy_path_folder_append_backslash},
    {CONFIG_TEXT, "custom_verb01", &custom_verb01},
    {CONFIG_TEXT, "custom_verb02", &custom_verb02},
    {CONFIG_TEXT, "custom_verb03", &custom_verb03},
    {CONFIG_TEXT, "custom_verb04", &custom_verb04},
    {CONFIG_TEXT, "custom_verb05", &custom_verb05},
    {CONFIG_TEXT, "custom_verb06", &custom_verb06},
    {CONFIG_TEXT, "custom_verb07", &custom_verb07},
    {CONFIG_TEXT, "custom_verb08", &custom_verb08},
    {CONFIG_TEXT, "custom_verb09", &custom_verb09},
    {CONFIG_TEXT, "custom_verb10", &custom_verb10},
    {CONFIG_TEXT, "custom_verb11", &custom_verb11},
    {CONFIG_TEXT, "custom_verb12", &custom_verb12},
    {CONFIG_BYTE, "filters_visible", &filters_visible},
    {CONFIG_INT, "filters_wide", &filters_wide},
    {CONFIG_BYTE, "filters_right_align", &filters_right_align},
    {CONFIG_BYTE, "filters_tab_stop", &filters_tab_stop},
    // Filters, preview pane, sort.
    {CONFIG_TEXT, "filter", &filter},
    {CONFIG_TEXT, "filter_Corvenlake_name", &filter_Corvenlake_name},
    {CONFIG_INT, "filter_organize_x", &filter_organize_x},
    {CONFIG_INT, "filter_organize_y", &filter_organize_y},
    {CONFIG_INT, "filter_organize_wide", &filter_organize_wide},
    {CONFIG_INT, "filter_organize_high", &filter_organize_high},
    {CONFIG_BYTE, "preview_visible", &preview_visible},
    {CONFIG_INT, "preview_x", &preview_x},
    {CONFIG_BYTE, "preview_tab_stop", &preview_tab_stop},
    {CONFIG_INT, "preview_mag_filter", &preview_mag_filter},
    {CONFIG_INT, "preview_min_filter", &preview_min_filter},
    {CONFIG_BYTE, "preview_fill", &preview_fill},
    {CONFIG_BYTE, "show_preview_handlers_in_preview_pane", &show_preview_handlers_in_preview_pane},
    {CONFIG_INT, "preview_load_size", &preview_load_size},
    {CONFIG_HEX, "preview_context", &preview_context},
    {CONFIG_BYTE, "preview_release_handler_on_clear", &preview_release_handler_on_clear},
    {CONFIG_TEXT, "sort", &sort},
    {CONFIG_BYTE, "sort_ascending", &sort_ascending},
    {CONFIG_BYTE, "always_keep_sort", &always_keep_sort},
    // Index source.
    {CONFIG_BYTE, "index", &index},
    {CONFIG_TEXT, "index_file_list", &index_file_list},
    {CONFIG_TEXT, "index_ctp_server", &index_ctp_server},
    {CONFIG_BYTE, "index_link_type", &index_link_type},
    // Status bar, search history and run history.
    {CONFIG_BYTE, "status_bar_visible", &status_bar_visible},
    {CONFIG_BYTE, "select_search_on_focus_mode", &select_search_on_focus_mode},
    {CONFIG_BYTE, "select_search_on_set_mode", &select_search_on_set_mode},
    {CONFIG_BYTE, "search_history_enabled", &search_history_enabled},
    {CONFIG_BYTE, "run_history_enabled", &run_history_enabled},
    {CONFIG_INT, "search_history_days_to_keep", &search_history_days_to_keep},
    {CONFIG_INT, "run_history_days_to_keep", &run_history_days_to_keep},
    {CONFIG_BYTE, "search_history_keep_forever", &search_history_keep_forever},
    {CONFIG_BYTE, "run_history_keep_forever", &run_history_keep_forever},
    {CONFIG_BYTE, "search_history_always_suggest", &search_history_always_suggest},
    {CONFIG_BYTE, "search_history_always_suggest_extend_toolbar",
     &search_history_always_suggest_extend_toolbar},
    {CONFIG_INT, "search_history_visible_count_max", &search_history_visible_count_max},
    {CONFIG_INT, "search_history_always_suggest_visible_count_max",
     &search_history_always_suggest_visible_count_max},
    {CONFIG_INT, "search_history_show_all_max", &search_history_show_all_max},
    {CONFIG_INT, "search_history_suggestion_max", &search_history_suggestion_max},
    {CONFIG_INT, "search_history_show_all_sort", &search_history_show_all_sort},
    {CONFIG_INT, "search_history_suggestion_sort", &search_history_suggestion_sort},
    {CONFIG_BYTE, "search_history_show_above", &search_history_show_above},
    {CONFIG_BYTE, "search_history_sort", &search_history_sort},
    {CONFIG_BYTE, "search_history_sort_ascending", &search_history_sort_ascending},
    {CONFIG_INT, "search_history_x", &search_history_x},
    {CONFIG_INT, "search_history_y", &search_history_y},
    {CONFIG_INT, "search_history_wide", &search_history_wide},
    {CONFIG_INT, "search_history_high", &search_history_high},
    {CONFIG_INT, "search_history_column_search_wide", &search_history_column_search_wide},
    {CONFIG_INT, "search_history_column_search_order", &search_history_column_search_order},
    {CONFIG_INT, "search_history_column_count_wide", &search_history_column_count_wide},
    {CONFIG_INT, "search_history_column_count_order", &search_history_column_count_order},
    {CONFIG_INT, "search_history_column_date_wide", &search_history_column_date_wide},
    {CONFIG_INT, "search_history_column_date_order", &search_history_column_date_order},
    // CTP server.
    {CONFIG_BYTE, "ctp_server_enabled", &ctp_server_enabled},
    {CONFIG_TEXT, "ctp_server_bindings", &ctp_server_bindings},
    {CONFIG_INT, "ctp_server_port", &ctp_server_port},
    {CONFIG_TEXT, "ctp_server_username", &ctp_server_username},
    {CONFIG_TEXT, "ctp_server_password", &ctp_server_password},
    {CONFIG_TEXT, "ctp_server_welcome_message", &ctp_server_welcome_message},
    {CONFIG_TEXT, "ctp_server_log_file_name", &ctp_server_log_file_name},
    {CONFIG_BYTE, "ctp_server_logging_enabled", &ctp_server_logging_enabled},
    {CONFIG_INT, "ctp_server_log_max_size", &ctp_server_log_max_size},
    {CONFIG_INT, "ctp_server_log_delta_size", &ctp_server_log_delta_size},
    {CONFIG_BYTE, "ctp_server_allow_file_download", &ctp_server_allow_file_download},
    {CONFIG_BYTE, "ftp_allow_port", &ftp_allow_port},
    {CONFIG_BYTE, "ftp_check_data_connection_ip", &ftp_check_data_connection_ip},
    // HTTP server.
    {CONFIG_BYTE, "http_server_enabled", &http_server_enabled},
    {CONFIG_TEXT, "http_server_bindings", &http_server_bindings},
    {CONFIG_TEXT, "http_title_format", &http_title_format},
    {CONFIG_INT, "http_server_port", &http_server_port},
    {CONFIG_TEXT, "http_server_username", &http_server_username},
    {CONFIG_TEXT, "http_server_password", &http_server_password},
    {CONFIG_TEXT, "http_server_home", &http_server_home},
    {CONFIG_TEXT, "http_server_default_page", &http_server_default_page},
    {CONFIG_TEXT, "http_server_log_file_name", &http_server_log_file_name},
    {CONFIG_BYTE, "http_server_logging_enabled", &http_server_logging_enabled},
    {CONFIG_INT, "http_server_log_max_size", &http_server_log_max_size},
    {CONFIG_INT, "http_server_log_delta_size", &http_server_log_delta_size},
    {CONFIG_BYTE, "http_server_allow_file_download", &http_server_allow_file_download},
    {CONFIG_INT, "http_server_items_per_page", &http_server_items_per_page},
    {CONFIG_BYTE, "http_server_show_drive_labels", &http_server_show_drive_labels},
    {CONFIG_TEXT, "http_server_strings", &http_server_strings},
    // Service pipe.
    {CONFIG_TEXT, "service_pipe_name", &service_pipe_name},
};

namespace {

// Compares every row with the rows before it and returns false at the first broken one. It also
// ties CONFIG_KEY_COUNT to the list: one row too many is a compile error by itself, while a count
// one too high leaves a zeroed last row whose null value makes this return false. Work grows with
// the square of the row count, all of it at compile time, so it adds nothing to start-up.
constexpr bool _config_key_table_is_well_formed()
{
    // The bound is the declared size and not the number of rows typed in, so rows the initialiser
    // left out are visited as well.
    for (int i = 0; i < CONFIG_KEY_COUNT; i++) {
        // Runs before the name comparison on purpose: a zeroed row has a null name, and building a
        // string_view from null is not allowed. The range test treats CONFIG_HEX as the highest
        // tag, so a new tag placed after it needs this bound moved, or its rows would be rejected.
        if (config_key_table[i].type > CONFIG_HEX || !config_key_table[i].value) return false;
        // Looking back only at j < i meets each pair once and keeps a row from being compared with
        // itself, which would count as a duplicate. Row 2, for example, is checked against rows 0
        // and 1. The string_view compares the characters, case included; == on the two name
        // pointers would compare addresses.
        for (int j = 0; j < i; j++)
            if (std::string_view(config_key_table[j].name) == config_key_table[i].name) return false;
    }
    // Reached when no row failed, which is what the static_assert below needs in order to let the
    // build go on.
    return true;
}

}  // namespace

// A key entered twice would shadow its twin in the file.
static_assert(_config_key_table_is_well_formed(), "config key names must be unique");
