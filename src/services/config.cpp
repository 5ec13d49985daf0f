#include "services/config.h"

#include <windows.h>

#include <cstring>

#include "services/cmdline.h"
#include "services/config_internal.h"
#include "services/config_lists_internal.h"
#include "services/main_startup.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/ini_section.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/wchar_buf.h"
#include "os/os_file.h"
#include "os/os_init.h"

uint8_t app_exiting = 0;
void (*_config_busy_hook)(const char *path) = nullptr;

namespace {

constexpr const char *_CONFIG_SECTION = "Corvenlake";
constexpr const char *_CONFIG_BASE_NAME = "Corvenlake";
constexpr const char *_CONFIG_EXTENSION = ".ini";
constexpr const char *_CONFIG_TMP_EXTENSION = ".ini.tmp";

// The ini's own path. Its name takes the instance from the "instance" option alone: an
// instance_name set inside the ini must not rename the file it is read from, or every later save
// would go to a file that no start reads.
void _config_file_path(utf8_buf *out, int exe_folder, const char *extension)
{
    utf8_buf folder;
    utf8_buf name;
    utf8_buf_init(&folder);
    utf8_buf_init(&name);
    if (!exe_folder && app_data) {
        utf8_buf_get_appdata_folder(&folder);
    } else {
        utf8_buf_get_exe_folder(&folder);
    }
    utf8_buf_copy_utf8(&name, _CONFIG_BASE_NAME);
    const char *option = main_startup_options ? main_startup_options->instance : nullptr;
    if (option && *option) {
        utf8_buf escaped;
        utf8_buf_init(&escaped);
        utf8_buf_escape_instance_name(&escaped, option);
        utf8_buf_cat_char(&name, '-');
        utf8_buf_cat_counted(&name, escaped.buf, escaped.len);
        utf8_buf_kill(&escaped);
    }
    utf8_buf_cat_utf8(&name, extension);
    utf8_buf_path_cat(out, folder.buf, name.buf);
    utf8_buf_kill(&name);
    utf8_buf_kill(&folder);
}
constexpr const char *_CONFIG_TMP_SUFFIX = ".tmp";
// The redirect to the application-data folder exists from Windows 2000 on.
constexpr int32_t _CONFIG_REDIRECT_MIN_MAJOR = 5;

// Another program may hold the settings file for a moment (a backup, a sync client, an editor
// saving it): the start waits this long for it, trying again at each step, before it gives up.
constexpr DWORD _CONFIG_BUSY_WAIT_MS = 2000;
constexpr DWORD _CONFIG_BUSY_STEP_MS = 100;

// Set by config_load while it reads the start-up files: only those are marked unreadable.
int _config_loading_startup = 0;
// The start-up settings file that exists but could not be read (null: none), with its error. The
// program then runs on the defaults, and no save of this run may replace that file (or the
// database built from settings the user never chose).
char *_config_unreadable_path = nullptr;
DWORD _config_unreadable_error = 0;

// How a settings file's text is stored. A file saved as "Unicode" by an editor is UTF-16 with its
// byte order mark, which the system's own ini functions read too: it is read as its text and saved
// back the way it came, so that whatever else reads or writes it keeps working.
enum _config_encoding { _CONFIG_UTF8, _CONFIG_UTF16_LE, _CONFIG_UTF16_BE };
// The start-up files that came in UTF-16: the ini beside the executable (or "-config") and the one
// in the data folder behind its stub.
struct _config_file_encoding {
    char *path;
    _config_encoding encoding;
};
_config_file_encoding _config_encodings[2] = {};

// Text settings go back here when freed: a static text that the next defaults never free.
char _config_freed_empty[1];
int _config_texts_on_heap = 0;

// Older names of the open commands, read only: each fills the new key's variable when present
// and non-empty, before the new keys are read, so the new keys win.
const struct {
    const char *key;
    char **variable;
} _config_legacy_keys[] = {
    {"explore_command", &explore_command2},           {"open_folder_path_command", &open_path_command2},
    {"explore_path_command", &explore_path_command2}, {"open_file_command", &open_file_command2},
    {"open_folder_command", &open_folder_command2},
};

// Colours outside the key table, written between the columns and the lists.
const struct {
    const char *key;
    uint32_t *variable;
} _config_colors[] = {
    {"translucent_selection_rectangle_background_color", &translucent_selection_rectangle_background_color},
    {"translucent_selection_rectangle_border_color", &translucent_selection_rectangle_border_color},
    {"thumbnail_mouseover_border_color", &thumbnail_mouseover_border_color},
    {"preview_background_color", &preview_background_color},
};

const struct {
    const char *key;
    int8_t *variable;
} _config_machine_keys[] = {
    {"run_as_admin", &run_as_admin},
    {"allow_http_server", &allow_http_server},
    {"allow_ctp_server", &allow_ctp_server},
};

// Replaces a text setting; before the defaults ran it still points at a static text that must not
// be freed.
void _config_replace_text(char **variable, const char *value)
{
    *variable = utf8_realloc_copy(_config_texts_on_heap ? *variable : nullptr, value);
}

const char *_config_startup_path()
{
    return main_startup_options && main_startup_options->config ? main_startup_options->config : nullptr;
}

const config_key *_config_find_key(const char *name)
{
    if (!name) return nullptr;
    for (const config_key &key : config_key_table)
        if (!strcmp(key.name, name)) return &key;
    return nullptr;
}

void _config_set_value(const config_key &key, const char *value)
{
    switch (key.type) {
    case CONFIG_INT: *(int32_t *)key.value = parse_int(value); break;
    case CONFIG_BYTE: *(int8_t *)key.value = int8_t(parse_int(value)); break;
    case CONFIG_TEXT: _config_replace_text((char **)key.value, value); break;
    case CONFIG_HEX: *(uint32_t *)key.value = uint32_t(parse_int(value)); break;
    default: break;
    }
}

int _config_file_is_read_only(const char *path)
{
    file_info info;
    if (!os_file_get_info_ok(path, &info)) return 0;
    return (info.attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void _config_write_keys(output_file *file)
{
    for (const config_key &key : config_key_table) {
        switch (key.type) {
        case CONFIG_INT: output_file_printf(file, "%s=%d\r\n", key.name, *(const int32_t *)key.value); break;
        case CONFIG_BYTE:
            output_file_printf(file, "%s=%d\r\n", key.name, int32_t(*(const int8_t *)key.value));
            break;
        case CONFIG_TEXT: {
            // A line feed would end the line: only the text before it is kept.
            const char *text = *(char *const *)key.value;
            if (!text) text = "";
            const char *end = strchr(text, '\n');
            output_file_printf(file, "%s=", key.name);
            output_file_write(file, text, end ? uint64_t(end - text) : strlen(text));
            output_file_write_string(file, "\r\n");
            break;
        }
        case CONFIG_HEX:
            output_file_printf(file, "%s=0x%08x\r\n", key.name, *(const uint32_t *)key.value);
            break;
        default: break;
        }
    }
}

// A save to the start-up file that could not be read is skipped and counts as done, as for a
// read-only file: the user's settings are still in it.
int _config_save_refused(const char *path)
{
    if (!_config_unreadable_path || utf8_compare_nocase(path, _config_unreadable_path) != 0) return 0;
    debug_printf("%s could not be read at start, abort config save\n", path);
    return 1;
}

void _config_forget_unreadable()
{
    mem_free(_config_unreadable_path);
    _config_unreadable_path = nullptr;
    _config_unreadable_error = 0;
}

void _config_mark_unreadable(const char *path, DWORD error)
{
    _config_forget_unreadable();
    _config_unreadable_path = utf8_alloc(path);
    _config_unreadable_error = error;
}

void _config_forget_encodings()
{
    for (_config_file_encoding &file : _config_encodings) {
        mem_free(file.path);
        file = {};
    }
}

void _config_remember_encoding(const char *path, _config_encoding encoding)
{
    for (_config_file_encoding &file : _config_encodings) {
        if (file.path) continue;
        file.path = utf8_alloc(path);
        file.encoding = encoding;
        return;
    }
}

_config_encoding _config_encoding_of(const char *path)
{
    for (const _config_file_encoding &file : _config_encodings)
        if (file.path && utf8_compare_nocase(path, file.path) == 0) return file.encoding;
    return _CONFIG_UTF8;
}

constexpr uint8_t _CONFIG_BOM_LE[2] = {0xFF, 0xFE};
constexpr uint8_t _CONFIG_BOM_BE[2] = {0xFE, 0xFF};

_config_encoding _config_text_encoding(const char *text, uint64_t length)
{
    if (length < 2) return _CONFIG_UTF8;
    if (!memcmp(text, _CONFIG_BOM_LE, 2)) return _CONFIG_UTF16_LE;
    if (!memcmp(text, _CONFIG_BOM_BE, 2)) return _CONFIG_UTF16_BE;
    return _CONFIG_UTF8;
}

// The UTF-8 form of a UTF-16 text after its byte order mark (an odd last byte is dropped); null
// when the heap refuses it.
char *_config_text_from_utf16(const char *text, uint64_t length, _config_encoding encoding,
                              uint64_t *out_length)
{
    uint64_t count = (length - 2) / 2;
    wchar_t *units = (wchar_t *)mem_try_alloc((count ? count : 1) * sizeof(wchar_t));
    if (!units) return nullptr;
    const uint8_t *bytes = (const uint8_t *)text + 2;
    for (uint64_t i = 0; i < count; i++) {
        uint8_t first = bytes[2 * i], second = bytes[2 * i + 1];
        units[i] = encoding == _CONFIG_UTF16_LE ? wchar_t(first | second << 8) : wchar_t(first << 8 | second);
    }
    utf8_buf converted;
    utf8_buf_init(&converted);
    char *result = nullptr;
    if (utf8_buf_try_copy_wchar_counted(&converted, units, count, ~uint64_t(0))) {
        result = utf8_alloc_counted(converted.buf, converted.len);
        *out_length = uint64_t(converted.len);
    }
    utf8_buf_kill(&converted);
    mem_free(units);
    return result;
}

// A settings file that could not be written, logged with the system's reason, which stays the
// thread's last error for the caller that tells the user.
void _config_log_write_failure(const char *doing, const char *path)
{
    DWORD error = GetLastError();
    debug_color_printf(DEBUG_RED, "failed to %s config file %s %d\n", doing, path, int(error));
    SetLastError(error);
}

// Rewrites a file the program just wrote in UTF-8 as UTF-16 with its byte order mark; 1 when the
// whole file was written.
int _config_reencode(const char *path, _config_encoding encoding)
{
    uint64_t length;
    char *text = utf8_alloc_from_file_counted(path, &length);
    if (!text) return 0;
    wchar_buf wide;
    wchar_buf_init(&wide);
    wchar_buf_copy_utf8_counted(&wide, text, int32_t(length));
    mem_free(text);
    for (int32_t i = 0; encoding == _CONFIG_UTF16_BE && i < wide.len; i++)
        wide.buf[i] = wchar_t(uint16_t(wide.buf[i]) >> 8 | uint16_t(wide.buf[i]) << 8);
    output_file *file = output_file_create(path);
    int ok = file != nullptr;
    if (file) {
        output_file_write(file, encoding == _CONFIG_UTF16_LE ? _CONFIG_BOM_LE : _CONFIG_BOM_BE, 2);
        output_file_write(file, wide.buf, uint64_t(wide.len) * sizeof(wchar_t));
        ok = output_file_close(file);
    }
    if (!ok) _config_log_write_failure("write to", path);
    wchar_buf_kill(&wide);
    return ok;
}

// Nothing but byte order marks, blanks and line ends: a file that holds no settings to lose.
int _config_text_is_blank(const char *text, uint64_t length)
{
    for (uint64_t i = 0; i < length; i++) {
        uint8_t c = uint8_t(text[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (i + 3 <= length && !memcmp(text + i, "\xEF\xBB\xBF", 3)) {
            i += 2;
            continue;
        }
        return 0;
    }
    return 1;
}

// The whole file, waiting out another program that holds it open; null with the last error set.
char *_config_read_text(const char *path, uint64_t *length)
{
    ULONGLONG start = GetTickCount64();
    for (;;) {
        char *text = utf8_alloc_from_file_counted(path, length);
        if (text) return text;
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return nullptr;
        if (GetTickCount64() - start >= _CONFIG_BUSY_WAIT_MS) return nullptr;
        debug_printf("config %s is in use, trying again\n", path);
        if (_config_busy_hook) _config_busy_hook(path);
        Sleep(_CONFIG_BUSY_STEP_MS);
    }
}

// config_write, telling apart a file that could not be created (*created 0) from one whose
// writes failed.
int _config_write(const char *path, int stub, int *created)
{
    os_folder_create_path(path);
    output_file *file = output_file_create(path);
    *created = file != nullptr;
    if (!file) {
        _config_log_write_failure("create", path);
        return 0;
    }
    output_file_write_string(file,
                             "; Please make sure Corvenlake is not running before modifying this file.\r\n");
    output_file_write_string(file, "[Corvenlake]\r\n");
    if (!app_data) {
        // Beside the executable there is no stub: the full file carries the machine keys.
        stub = 0;
        for (const auto &machine : _config_machine_keys)
            output_file_printf(file, "%s=%d\r\n", machine.key, int32_t(*machine.variable));
    }
    if (stub) {
        output_file_write_string(file, "; settings stored in %APPDATA%\\Corvenlake\\Corvenlake.ini\r\n");
        output_file_printf(file, "%s=%d\r\n", "app_data", int32_t(app_data));
        for (const auto &machine : _config_machine_keys)
            output_file_printf(file, "%s=%d\r\n", machine.key, int32_t(*machine.variable));
    } else {
        _config_write_keys(file);
        config_lists_write_columns(file);
        for (const auto &color : _config_colors) {
            output_file_printf(file, "%s=", color.key);
            if (*color.variable >> 24) output_file_printf(file, "#%06x", *color.variable & 0xFFFFFF);
            output_file_write_string(file, "\r\n");
        }
        config_lists_write(file);
    }
    if (!output_file_close(file)) {
        _config_log_write_failure("write to", path);
        return 0;
    }
    return 1;
}

// Writes the settings to the temporary file and moves it over the target, in the target's own
// encoding. A temporary file that failed, or that the move could not put in place, is removed: on
// a full disk it would only take the last room there is.
int _config_write_and_replace(const char *tmp, const char *target, int stub, int *created)
{
    int ok = _config_write(tmp, stub, created);
    _config_encoding encoding = _config_encoding_of(target);
    if (ok && encoding != _CONFIG_UTF8) ok = _config_reencode(tmp, encoding);
    if (ok && !os_file_move(tmp, target, 1, 0)) {
        debug_color_printf(DEBUG_RED, "failed to rename config file %s to %s %d\n", tmp, target,
                           int(GetLastError()));
        ok = 0;
    }
    if (!ok && *created) {
        DWORD error = GetLastError();
        os_file_delete(tmp);
        SetLastError(error);
    }
    return ok;
}

// A "-config" file is saved through its ".tmp" twin like every other file, so a write that fails
// halfway cannot leave it truncated. Only when the twin cannot even be created (a folder where the
// user may change that one file but create none) is it written in place.
int _config_save_named(const char *path)
{
    if (_config_save_refused(path)) return 1;
    if (_config_file_is_read_only(path)) {
        debug_printf("%s is readonly, abort config save\n", path);
        return 1;
    }
    utf8_buf tmp;
    utf8_buf_init(&tmp);
    utf8_buf_copy_utf8(&tmp, path);
    utf8_buf_cat_utf8(&tmp, _CONFIG_TMP_SUFFIX);
    int created;
    int result = _config_write_and_replace(tmp.buf, path, 0, &created);
    if (!result && !created) {
        result = _config_write(path, 0, &created);
        _config_encoding encoding = _config_encoding_of(path);
        if (result && encoding != _CONFIG_UTF8) result = _config_reencode(path, encoding);
    }
    utf8_buf_kill(&tmp);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text settings

void _config_texts_set_empty()
{
    for (const config_key &key : config_key_table) {
        if (key.type != CONFIG_TEXT) continue;
        char **text = (char **)key.value;
        *text = utf8_realloc_copy(_config_texts_on_heap ? *text : nullptr, "");
    }
    _config_texts_on_heap = 1;
}

// ---------------------------------------------------------------------------------------------
// Loading

int _config_load_ini(const char *path, int allow_redirect, int read_machine_keys)
{
    uint64_t length;
    char *text = _config_read_text(path, &length);
    if (!text) {
        DWORD error = GetLastError();
        debug_color_printf(DEBUG_RED, "failed to load config %s %d\n", path, int(error));
        // A missing file is a first start; any other failure leaves a file of the user's that a
        // save of the defaults must not replace.
        if (_config_loading_startup && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            _config_mark_unreadable(path, error);
        SetLastError(error);
        return 0;
    }
    _config_encoding encoding = _config_text_encoding(text, length);
    if (encoding != _CONFIG_UTF8) {
        uint64_t utf8_length = 0;
        char *utf8 = _config_text_from_utf16(text, length, encoding, &utf8_length);
        mem_free(text);
        if (!utf8) {
            debug_color_printf(DEBUG_RED, "failed to load config %s %d\n", path,
                               int(ERROR_NOT_ENOUGH_MEMORY));
            if (_config_loading_startup) _config_mark_unreadable(path, ERROR_NOT_ENOUGH_MEMORY);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        text = utf8;
        length = utf8_length;
        if (_config_loading_startup) _config_remember_encoding(path, encoding);
    }
    ini_section *section = ini_section_parse_counted(text, length, _CONFIG_SECTION);
    if (!section) {
        debug_color_printf(DEBUG_RED, "failed to load config empty ini\n");
        // A file of some other kind, a mistyped section line or an encoding this reader does not
        // know: the user's settings may still be in it, so a save of the defaults must not replace
        // it. An empty file is a start from nothing.
        if (_config_loading_startup && !_config_text_is_blank(text, length)) _config_mark_unreadable(path, 0);
        mem_free(text);
        return 0;
    }
    if (read_machine_keys) {
        for (const auto &machine : _config_machine_keys) {
            const char *value = ini_section_get(section, machine.key, nullptr);
            if (value) *machine.variable = int8_t(parse_int(value));
        }
    }
    const char *redirect = ini_section_get(section, "app_data", nullptr);
    if (allow_redirect && os_version_major >= _CONFIG_REDIRECT_MIN_MAJOR && redirect && parse_int(redirect)) {
        ini_section_free(section);
        mem_free(text);
        app_data = 1;
        utf8_buf data_path;
        utf8_buf_init(&data_path);
        _config_file_path(&data_path, 0, _CONFIG_EXTENSION);
        _config_load_ini(data_path.buf, 0, 0);
        utf8_buf_kill(&data_path);
        return 1;
    }
    for (const auto &legacy : _config_legacy_keys) {
        const char *value = ini_section_get(section, legacy.key, nullptr);
        if (value && *value) _config_replace_text(legacy.variable, value);
    }
    for (const config_key &key : config_key_table) {
        const char *value = ini_section_get(section, key.name, nullptr);
        if (value) _config_set_value(key, value);
    }
    for (const auto &color : _config_colors) {
        const char *value = ini_section_get(section, color.key, nullptr);
        uint32_t argb;
        if (!value) continue;
        switch (_config_parse_color(value, &argb)) {
        case _CONFIG_COLOR_FULL:
        case _CONFIG_COLOR_OTHER_LENGTH:
        case _CONFIG_COLOR_UNSET: *color.variable = argb; break;
        default: break;
        }
    }
    config_lists_load(section);
    ini_section_free(section);
    mem_free(text);
    return 1;
}

void config_load()
{
    _config_forget_unreadable();
    _config_forget_encodings();
    _config_loading_startup = 1;
    const char *config = _config_startup_path();
    if (config) {
        _config_load_ini(config, 0, 1);
    } else {
        utf8_buf path;
        utf8_buf_init(&path);
        _config_file_path(&path, 1, _CONFIG_EXTENSION);
        _config_load_ini(path.buf, 1, 1);
        utf8_buf_kill(&path);
    }
    _config_loading_startup = 0;
}

const char *config_unreadable_path()
{
    return _config_unreadable_path;
}

uint32_t config_unreadable_error()
{
    return _config_unreadable_error;
}

int config_load_file(const char *path)
{
    return _config_load_ini(path, 0, 1);
}

// ---------------------------------------------------------------------------------------------
// Saving

int config_write(const char *path, int stub)
{
    int created;
    return _config_write(path, stub, &created);
}

int config_save(int exe_folder)
{
    if (app_exiting) return 1;
    const char *config = _config_startup_path();
    if (config) return exe_folder ? 0 : _config_save_named(config);

    utf8_buf tmp;
    utf8_buf target;
    utf8_buf_init(&tmp);
    utf8_buf_init(&target);
    if (exe_folder) {
        _config_file_path(&tmp, 1, _CONFIG_TMP_EXTENSION);
        _config_file_path(&target, 1, _CONFIG_EXTENSION);
    } else {
        _config_file_path(&tmp, 0, _CONFIG_TMP_EXTENSION);
        _config_file_path(&target, 0, _CONFIG_EXTENSION);
    }
    int result;
    if (_config_save_refused(target.buf)) {
        result = 1;
    } else if (_config_file_is_read_only(target.buf)) {
        debug_printf("%s is readonly, abort config save\n", target.buf);
        result = 1;
    } else {
        int created;
        result = _config_write_and_replace(tmp.buf, target.buf, exe_folder, &created);
    }
    utf8_buf_kill(&target);
    utf8_buf_kill(&tmp);
    return result;
}

void config_free()
{
    for (const config_key &key : config_key_table) {
        if (key.type != CONFIG_TEXT) continue;
        char **text = (char **)key.value;
        if (_config_texts_on_heap && *text) mem_free(*text);
        *text = _config_freed_empty;
    }
    _config_texts_on_heap = 0;
    config_lists_free();
    _config_forget_unreadable();
    _config_forget_encodings();
}

// ---------------------------------------------------------------------------------------------
// By name

int config_set_by_name(const char *key, const char *value)
{
    const config_key *row = _config_find_key(key);
    if (!row || row->type > CONFIG_HEX) return 0;
    _config_set_value(*row, value ? value : "");
    return 1;
}

int config_get_by_name(const char *key, utf8_buf *out)
{
    const config_key *row = _config_find_key(key);
    if (!row) return 0;
    switch (row->type) {
    case CONFIG_INT: utf8_buf_printf(out, "%d", *(const int32_t *)row->value); break;
    case CONFIG_BYTE: utf8_buf_printf(out, "%d", int32_t(*(const int8_t *)row->value)); break;
    case CONFIG_TEXT:
        utf8_buf_copy_utf8(out, *(char *const *)row->value ? *(char *const *)row->value : "");
        break;
    case CONFIG_HEX: utf8_buf_printf(out, "0x%08x", *(const uint32_t *)row->value); break;
    default: return 0;
    }
    return 1;
}

const char *config_find_key_name(const char *prefix, int n)
{
    size_t length = prefix ? strlen(prefix) : 0;
    for (const config_key &key : config_key_table) {
        if (strncmp(key.name, prefix ? prefix : "", length) != 0) continue;
        if (n-- == 0) return key.name;
    }
    return nullptr;
}

int config_count_key_names(const char *prefix)
{
    size_t length = prefix ? strlen(prefix) : 0;
    int count = 0;
    for (const config_key &key : config_key_table)
        if (strncmp(key.name, prefix ? prefix : "", length) == 0) count++;
    return count;
}
