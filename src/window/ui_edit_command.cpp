// The search edit as a command line: "about:" pages and the commands behind the search command
// prefix, run instead of a search when the user commits the text.
#include <windows.h>
#include <commdlg.h>

#include <cstring>

#include "services/cmdline.h"
#include "services/command_ids.h"
#include "services/config.h"
#include "volume/debug_banner.h"
#include "services/main_startup.h"
#include "services/search_history.h"
#include "base/debug.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "db/db_folders.h"
#include "dialogs/about_dialog.h"
#include "dialogs/help_window.h"
#include "dialogs/options.h"
#include "index/db_monitor.h"
#include "index/db_rebuild.h"
#include "os/os_shell.h"
#include "window/ui.h"
#include "window/ui_command.h"
#include "window/ui_command_internal.h"
#include "window/ui_edit_command.h"
#include "window/ui_hooks.h"
#include "window/ui_nav.h"
#include "window/ui_status.h"

namespace {

constexpr const char *ABOUT_PREFIX = "about:";
constexpr const char *DEFAULT_COMMAND_PREFIX = "/";
constexpr uint32_t LARGEST_COMMAND_ID = 0xFFFF;
// Pairs of NUL-terminated texts for the settings file dialogs, and their length with the NULs.
constexpr char INI_FILTER[] = "*.ini\0*.ini\0*.*\0*.*\0";
// The literal's own last NUL follows the written one, giving the double NUL that ends a dialog
// filter list. The length is 6 + 6 + 4 + 4 + 1 = 21.
constexpr int INI_FILTER_LENGTH = sizeof(INI_FILTER);

// The comparison is case-sensitive, and text shorter than the prefix does not match. An empty
// prefix would match everything, which is why _command replaces one with the default.
int _starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

int _is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void _open_settings_file(ui_window *window)
{
    // The window's state is stored into the settings and the settings are written out before the
    // file is opened, so the user sees current values. The path follows the config option of the
    // startup command line when one was given.
    ui_save_settings(window);
    config_save(0);
    utf8_buf path;
    utf8_buf_init(&path);
    if (main_startup_options && main_startup_options->config) {
        utf8_buf_copy_utf8(&path, main_startup_options->config);
    } else {
        utf8_buf_data_file_path(&path, "Corvenlake", ".ini");
    }
    os_shell_execute_item(window->hwnd, nullptr, path.buf, nullptr);
    utf8_buf_kill(&path);
}

// 1 when the page exists and ran.
int _about_page(ui_window *window, const char *page)
{
    // Bare "about:" opens the about dialog. Page names are case-sensitive, and an unknown one
    // returns 0, which leaves the text to be treated as an ordinary search.
    if (!*page) {
        about_dialog_open(window->hwnd, 0);
    } else if (strcmp(page, "config") == 0) {
        _open_settings_file(window);
    } else if (strcmp(page, "credits") == 0) {
        about_dialog_open(window->hwnd, 1);
    } else if (strcmp(page, "license") == 0 || strcmp(page, "licence") == 0) {
        help_window_show_license(window->hwnd);
    } else if (strcmp(page, "home") == 0) {
        ui_command(window, CMD_GO_HOME);
    } else if (strcmp(page, "preferences") == 0 || strcmp(page, "options") == 0) {
        options_dialog_open(window->hwnd, last_options_page);
    } else {
        return 0;
    }
    return 1;
}

// The argument's file, or one chosen in a dialog; 0 when the dialog was cancelled.
int _settings_file(ui_window *window, const char *argument, int save, utf8_buf *out)
{
    if (*argument) {
        utf8_buf_copy_utf8(out, argument);
        return 1;
    }
    if (save)
        return os_dialog_save_file(out, window->hwnd, nullptr, "", INI_FILTER, INI_FILTER_LENGTH, 1, "ini",
                                   nullptr);
    return os_dialog_open_file(out, window->hwnd, nullptr, "", INI_FILTER, INI_FILTER_LENGTH, 1, "ini",
                               OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
}

// A cancelled dialog ends the command without any message, and the command still counts as
// handled.
void _settings_save_or_load(ui_window *window, const char *argument, int save)
{
    utf8_buf path;
    utf8_buf_init(&path);
    if (_settings_file(window, argument, save, &path)) {
        int ok = save ? config_write(path.buf, 0) : config_load_file(path.buf);
        // The error code is read before the status call, which could overwrite it.
        DWORD error = GetLastError();
        if (ok) {
            ui_status_printf(window, save ? "config saved" : "config loaded");
        } else {
            ui_status_printf(window, save ? "failed to save config %d" : "failed to load config %d",
                             (int)error);
        }
    }
    utf8_buf_kill(&path);
}

void _close_all()
{
    ui_window *window = ui_get_window_list_head();
    while (window) {
        // The next pointer is read before closing, because ui_close may take the window out of the
        // list.
        ui_window *next = window->next;
        ui_close(window);
        window = next;
    }
}

void _show_setting(ui_window *window, const char *key)
{
    utf8_buf value;
    utf8_buf_init(&value);
    if (config_get_by_name(key, &value)) ui_status_printf(window, "%s=%s", key, value.buf ? value.buf : "");
    utf8_buf_kill(&value);
}

// A word of the command table; 0 when the word is none of them.
int _run_command(ui_window *window, const char *word, const char *argument)
{
    // Returning 1 means the word was recognised, not that something happened: "monitor_pause"
    // while already paused does nothing and still returns 1. That keeps the text from going on to
    // _setting.
    if (strcmp(word, "verbose") == 0) {
        debug_verbose = !debug_verbose;
    } else if (strcmp(word, "debug") == 0 || strcmp(word, "console") == 0) {
        debug_show_console(!debug_is_console_shown());
        debug_print_banner();
    } else if (strcmp(word, "debug_log") == 0) {
        debug_open_log(0);
    } else if (strcmp(word, "rebuild") == 0 || strcmp(word, "reindex") == 0) {
        // With a path, only that path is marked out of date before the rebuild, which then runs
        // with 0 as its second argument. Without a path the argument is 1.
        if (*argument) {
            db_mark_out_of_date_by_path(ui_hooks.get_db(), argument);
            db_rebuild(ui_hooks.get_db(), 0);
        } else {
            db_rebuild(ui_hooks.get_db(), 1);
        }
    } else if (strcmp(word, "update") == 0) {
        if (*argument) {
            db_folders_update_now(ui_hooks.get_db(), argument);
        } else {
            db_folders_update_all_now(ui_hooks.get_db());
        }
    } else if (strcmp(word, "quit") == 0 || strcmp(word, "exit") == 0) {
        ui_hooks.exit();
    } else if (strcmp(word, "restart") == 0) {
        ui_hooks.restart_as_admin(1);
    } else if (strcmp(word, "close") == 0) {
        ui_close(window);
    } else if (strcmp(word, "closeall") == 0) {
        _close_all();
    } else if (strcmp(word, "help") == 0) {
        ui_show_help(window->hwnd);
    } else if (strcmp(word, "command") == 0) {
        // A missing or non-numeric argument parses as 0 and is ignored, as is anything above
        // 65535: "70000" runs nothing. The range check must come before the conversion to
        // command_id.
        uint32_t id = _ui_parse_command_id(argument);
        if (id && id <= LARGEST_COMMAND_ID) ui_command(window, command_id(id));
    } else if (strcmp(word, "monitor_pause") == 0) {
        if (!monitor_pause) {
            ui_status_printf(window, "monitors paused.");
            db_monitor_set_pause(ui_hooks.get_db(), 1);
        }
    } else if (strcmp(word, "monitor_resume") == 0) {
        if (monitor_pause) {
            ui_status_printf(window, "monitors resumed.");
            db_monitor_set_pause(ui_hooks.get_db(), 0);
        }
    } else if (strcmp(word, "config_save") == 0) {
        _settings_save_or_load(window, argument, 1);
    } else if (strcmp(word, "config_load") == 0) {
        _settings_save_or_load(window, argument, 0);
    } else {
        return 0;
    }
    return 1;
}

// "key", "key=value" or "key value": sets and shows a setting; 0 when there is no such key.
int _setting(ui_window *window, const char *text)
{
    // "a=1" and "a 1" both give key "a" and value "1". "a=" assigns an empty value, while "a"
    // alone or followed only by blanks just shows the current one.
    size_t key_length = strcspn(text, "= ");
    utf8_buf key;
    utf8_buf_init(&key);
    utf8_buf_copy_counted(&key, text, (int32_t)key_length);
    const char *value = text + key_length;
    int assign = 0;
    if (*value == '=') {
        value++;
        assign = 1;
    } else if (*value == ' ') {
        while (_is_blank(*value)) value++;
        assign = *value != 0;
    }
    if (assign && config_set_by_name(key.buf, value)) _show_setting(window, key.buf);
    utf8_buf value_now;
    utf8_buf_init(&value_now);
    // The return value depends on the key existing, not on the assignment working. A rejected
    // value for a known key therefore still counts as handled and shows the value in force.
    int exists = config_get_by_name(key.buf, &value_now);
    if (exists) ui_status_printf(window, "%s=%s", key.buf, value_now.buf ? value_now.buf : "");
    utf8_buf_kill(&value_now);
    utf8_buf_kill(&key);
    return exists;
}

int _command(ui_window *window, const char *text)
{
    // With "/" as the prefix, "/update  docs" gives the word "update" and the argument "docs", as
    // the blanks between them are skipped. Without an argument the pointer rests on the
    // terminating NUL, so callers can test *argument without a null check.
    const char *prefix =
        search_command_prefix && *search_command_prefix ? search_command_prefix : DEFAULT_COMMAND_PREFIX;
    if (!_starts_with(text, prefix)) return 0;
    const char *word_start = text + strlen(prefix);
    size_t word_length = strcspn(word_start, " ");
    const char *argument = word_start + word_length;
    if (*argument == ' ') {
        while (_is_blank(*argument)) argument++;
    }
    utf8_buf word;
    utf8_buf_init(&word);
    utf8_buf_copy_counted(&word, word_start, (int32_t)word_length);
    int handled = _run_command(window, word.buf, argument);
    utf8_buf_kill(&word);
    if (handled) return 1;
    // The whole text after the prefix is passed on, since _setting splits it by itself: for "/a=1"
    // the word is "a=1", which is no command. Commands are tried first, so a setting with the same
    // name as a command cannot be reached this way.
    return _setting(window, word_start);
}

}  // namespace

uint32_t _ui_parse_command_id(const char *text)
{
    uint64_t value = 0;
    // Parsing stops at the first character that is not a digit, so "12x" gives 12 and empty text
    // gives 0. The value is held at UINT32_MAX after each digit, so the 64-bit arithmetic cannot
    // overflow and a huge number cannot wrap round to a valid id.
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (uint64_t)(*text - '0');
        if (value > UINT32_MAX) value = UINT32_MAX;
    }
    return (uint32_t)value;
}

int ui_run_search_edit_command(ui_window *window)
{
    // The text is copied: a command may replace the window's search text (Home, a setting).
    utf8_buf text;
    utf8_buf_init(&text);
    utf8_buf_copy_utf8(&text, window->search ? window->search : "");
    // The "about:" test comes first, so such text never reaches _command, even when its page is
    // unknown.
    int handled = _starts_with(text.buf, ABOUT_PREFIX) ? _about_page(window, text.buf + strlen(ABOUT_PREFIX))
                                                       : _command(window, text.buf);
    if (handled) {
        search_history_add(text.buf);
        ui_goto_history_add(window);
        // Selecting the whole text lets the next typed character replace the command.
        SendMessageW(window->search_edit, EM_SETSEL, 0, -1);
        RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    }
    utf8_buf_kill(&text);
    return handled;
}
