/*
 * Defines the runtime's settings with their built-in defaults, which hold until other code writes
 * them. The only logic is the choice of the instance name from the command-line option and the
 * setting.
 */
#include "os/os_settings.h"

uint8_t reuse_threads = 1;

int8_t app_data = 0;
uint8_t size_format = 2;
uint8_t statusbar_size_format = 0;
uint8_t date_time_order = 0;
uint8_t menu_escape_amp = 1;

namespace {

// Text settings start on static empty texts; the configuration gives them heap texts before
// anything frees or replaces them.
char _date_format_empty[1];
char _time_format_empty[1];
char _window_title_format_empty[1];
char _taskbar_notification_title_format_empty[1];
char _http_title_format_empty[1];
char _instance_name_empty[1];

}  // namespace

char *date_format = _date_format_empty;
char *time_format = _time_format_empty;
char *window_title_format = _window_title_format_empty;
char *taskbar_notification_title_format = _taskbar_notification_title_format_empty;
char *http_title_format = _http_title_format_empty;
char *instance_name = _instance_name_empty;
const char *instance_option = nullptr;

const char *os_get_instance_name()
{
    // An empty option counts as none: option "" with setting "work" gives "work", and two empty
    // texts give null. The result points at the stored text itself, so the caller must not free it
    // or keep it after the setting is replaced.
    if (instance_option && *instance_option) return instance_option;
    return instance_name && *instance_name ? instance_name : nullptr;
}

int32_t dpi = 96;
int8_t menu_folders = 0;

namespace {

char _menu_folder_separator_empty[1];

}  // namespace

char *menu_folder_separator = _menu_folder_separator_empty;
int8_t draw_focus_rect = 1;
int8_t force_path_ltr_order = 1;
int32_t translucent_selection_rectangle_alpha = 70;
uint32_t translucent_selection_rectangle_background_color = 0;
uint32_t translucent_selection_rectangle_border_color = 0;
int32_t max_threads = 0;
