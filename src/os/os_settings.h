#pragma once
// Settings that the runtime itself reads. They are plain globals so that src/base and
// src/os can read them without reaching up into the application layer; the
// configuration key table binds each one to its ini key like any other setting.
#include <cstdint>

// Give a finished pooled thread back to the pool for the next job (ini "reuse_threads").
extern uint8_t reuse_threads;

// Store settings and data in the application-data folders instead of beside the executable
// (machine key "app_data", a signed byte; 0 keeps them beside the executable).
extern int8_t app_data;
// Display settings read by the formatters.
extern uint8_t size_format;            // mode of sizes in lists
extern uint8_t statusbar_size_format;  // mode of sizes in the status bar
extern uint8_t date_time_order;        // 0 automatic, 1 date then time, 2 time then date
extern uint8_t menu_escape_amp;        // double every '&' of menu texts
// Text settings: never null, "" when not set.
extern char *date_format;
extern char *time_format;
extern char *window_title_format;
extern char *taskbar_notification_title_format;
extern char *http_title_format;
extern char *instance_name;
// The command line's "instance" option, null when it gave none: start-up sets it once, from the
// options it parsed, and it outranks the setting.
extern const char *instance_option;
// The instance name, or null when none is set: the option, else the setting.
const char *os_get_instance_name();
// Scales both screen DPI values by dpi / 96 at start-up (ini "dpi"; 0 or less: leave them).
extern int32_t dpi;
// Window, menu and drawing settings of the platform layer.
extern int8_t menu_folders;          // split menu texts into submenus at menu_folder_separator
extern char *menu_folder_separator;  // "" means "\"; never null
extern int8_t draw_focus_rect;       // dotted focus rectangles only while this is 1
extern int8_t force_path_ltr_order;  // keep paths left to right in a right-to-left interface
extern int32_t translucent_selection_rectangle_alpha;  // 0..255: how far the band tints its pixels
// ARGB colours of the translucent band; alpha 0 means not set.
extern uint32_t translucent_selection_rectangle_background_color;
extern uint32_t translucent_selection_rectangle_border_color;
// Most worker threads the multi-threaded sort (and the search) may use; 0 means no limit beyond the
// processor count. The configuration key table binds it to the ini key "max_threads".
extern int32_t max_threads;
