/*
 * Edits path text in place, joins and resolves paths, finds the program's own folders and loads
 * whole files. A relative path flows through one chain: it is put under a base folder by
 * utf8_buf_path_cat_counted, then cleaned by utf8_buf_path_canonicalize. The base is the caller's,
 * the executable's folder or, when app_data is on, an application-data folder. The three override
 * pointers are the only state kept here, and the folder lookups consult them before asking the
 * system. Results go into the caller's buffer, and temporary buffers are killed before returning.
 */
#include "base/paths.h"

#include <windows.h>

#include <cstring>
#include <shlobj.h>
#include <shlwapi.h>

#include "base/mem.h"
#include "base/paths_internal.h"
#include "base/wchar_buf.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_shell.h"
#include "base/parse.h"

namespace {

// Folders set by the test seam; null means the real lookup.
const char *_paths_exe_folder_override;
const char *_paths_appdata_override;
const char *_paths_local_appdata_override;

}  // namespace

// Stores the pointers, not copies, so the texts must stay alive until a later call replaces them.
// Each call sets all three.
void _paths_override_folders(const char *exe_folder, const char *appdata_folder,
                             const char *local_appdata_folder)
{
    _paths_exe_folder_override = exe_folder;
    _paths_appdata_override = appdata_folder;
    _paths_local_appdata_override = local_appdata_folder;
}

// ---------------------------------------------------------------------------------------------
// In-place edits

namespace {

// A segment made only of dots, at least two of them: each dot past the first climbs one level.
int _paths_dot_run(const char *s, int32_t n)
{
    // A lone '.' is no run: the caller drops it without climbing. An empty segment is none either,
    // so doubled and final separators survive canonicalising.
    if (n < 2) return 0;
    for (int32_t i = 0; i < n; i++)
        if (s[i] != '.') return 0;
    return 1;
}

// The part of a path that climbs may not leave: a drive, a share or a URL's server. Other texts
// have none, since the generic root of a text holding a ':' can span the whole text and would
// stop every climb.
int32_t _paths_climb_floor(const char *path)
{
    // Tested first so that path[1] below never lies past the terminating NUL.
    if (!path[0]) return 0;
    if (path[1] == ':' || (path[0] == '\\' && path[1] == '\\') || path_is_url(path))
        return path_root_length(path);
    return 0;
}

}  // namespace

// Splits the text at either separator and writes the segments back over it with a single kind of
// separator. A '.' segment is dropped, a run of n dots takes back n - 1 written segments, and
// other segments are copied. "C:\a\b\...\c" has three dots, so b and then a are taken back, which
// leaves "C:\c". A buffer without storage is left alone.
void utf8_buf_path_canonicalize(utf8_buf *buf)
{
    if (!buf->buf) return;
    char *text = buf->buf;
    int32_t len = buf->len;
    char separator = path_is_url(text) ? '/' : '\\';
    int32_t start = 0;
    // The device prefix "\\.\" is stepped over and kept as it stands. Read as segments, its '.'
    // would be dropped. No climb goes below start, and the floor is measured on the text after the
    // prefix.
    if (len >= 4 && text[0] == '\\' && text[1] == '\\' && text[2] == '.' && text[3] == '\\') start = 4;
    int32_t floor = _paths_climb_floor(text + start);

    // Start of the last segment that will be written as text: a climb below the floor stops at the
    // floor only when such a segment follows, so "C:\.." still climbs to the empty path.
    int32_t last_named = -1;
    for (int32_t i = start; i <= len;) {
        int32_t j = i;
        while (j < len && !path_is_separator(text[j])) j++;
        int32_t n = j - i;
        if (n > 0 && !(n == 1 && text[i] == '.') && !_paths_dot_run(text + i, n)) last_named = i;
        i = j + 1;
    }

    // Rewritten in place: the output never runs ahead of the input.
    int32_t w = start;
    int first = 1;
    // The bound is i <= len because a text ending in a separator has one more, empty, segment.
    // Writing it puts the separator back, so "C:\a\" stays "C:\a\".
    for (int32_t i = start; i <= len;) {
        int32_t j = i;
        while (j < len && !path_is_separator(text[j])) j++;
        int32_t n = j - i;
        if (n == 1 && text[i] == '.') {
            // dropped
        } else if (_paths_dot_run(text + i, n)) {
            // Each round takes back one segment and the separator before it: with "C:\a" written,
            // w goes from 4 to 3 past the 'a', then to 2, which leaves "C:". Looking for the one
            // separator is enough, since the output holds no other kind.
            for (int32_t k = 1; k < n; k++) {
                int32_t before = w;
                while (w > start && text[w - 1] != separator) w--;
                if (w > start) w--;  // onto the separator itself
                if (w - start < floor && last_named > i) {
                    // In "C:\..\b" the climb takes w from 2 to 0. The floor is 2 and b still
                    // follows, so w returns to 2 and the result is "C:\b". Taking the smaller of
                    // before and the floor keeps w from moving up over text that was not yet
                    // written when the climb began inside the root.
                    int32_t floor_w = start + floor;
                    w = before < floor_w ? before : floor_w;
                }
            }
        } else {
            // The separator belongs to the segment after it, so a climb removes both together and
            // the first segment gets none.
            if (!first) text[w++] = separator;
            mem_move(text + w, text + i, (uint64_t)n);
            w += n;
        }
        first = 0;
        i = j + 1;
    }
    text[w] = 0;
    buf->len = w;
}

// Cuts at the length path_get_parent_length reports. The buffer must already hold a text, as the
// NUL is written without a check.
void utf8_buf_path_remove_name(utf8_buf *buf)
{
    buf->len = path_get_parent_length(buf->buf);
    buf->buf[buf->len] = 0;
}

// Moves what follows the last separator to the front: "a\b" becomes "b". A text without a
// separator stays as it is, and one that ends in a separator becomes empty.
void utf8_buf_path_keep_name(utf8_buf *buf)
{
    int32_t cut = -1;
    for (int32_t i = 0; i < buf->len; i++)
        if (path_is_separator(buf->buf[i])) cut = i;
    if (cut < 0) return;
    int32_t n = buf->len - cut - 1;
    mem_move(buf->buf, buf->buf + cut + 1, (uint64_t)n);
    buf->len = n;
    buf->buf[n] = 0;
}

// Takes off one separator at most, even where that was a drive root's own: "C:\" becomes "C:".
void utf8_buf_path_strip_separator(utf8_buf *buf)
{
    if (buf->len > 0 && path_is_separator(buf->buf[buf->len - 1])) buf->buf[--buf->len] = 0;
}

void utf8_buf_path_add_separator(utf8_buf *buf)
{
    if (buf->len > 0 && path_is_separator(buf->buf[buf->len - 1])) return;
    utf8_buf_cat_char(buf, path_is_url(buf->buf) ? '/' : '\\');
}

void utf8_buf_path_drive_root(utf8_buf *buf)
{
    if (buf->len == 2 && buf->buf[1] == ':') utf8_buf_cat_char(buf, '\\');
}

void utf8_buf_unquote(utf8_buf *buf)
{
    // The length test keeps a lone quote from counting as both the opening and the closing one,
    // which would make the moved length negative.
    if (buf->len >= 2 && buf->buf[0] == '"' && buf->buf[buf->len - 1] == '"') {
        mem_move(buf->buf, buf->buf + 1, (uint64_t)(buf->len - 2));
        buf->len -= 2;
        buf->buf[buf->len] = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Setters

void utf8_buf_path_cat_counted(utf8_buf *buf, const char *first, int32_t first_length, const char *second,
                               int32_t second_length)
{
    // An empty first part gets no separator, so the result is then the second part alone. For "C:"
    // and "x", add is 1 and n is 2 + 1 + 1 = 4, giving "C:\x".
    int add = first_length > 0 && !path_is_separator(first[first_length - 1]);
    char separator = path_is_url_counted(first, first_length) ? '/' : '\\';
    int32_t n = first_length + add + second_length;
    // Growing does not carry the old content over, and the copies below overwrite it in any case;
    // a part lying in buf's own storage would be lost before it was read.
    if (buf->size < n + 1) utf8_buf_grow_no_copy(buf, n + 1);
    mem_copy(buf->buf, first, (uint64_t)first_length);
    if (add) buf->buf[first_length] = separator;
    mem_copy(buf->buf + first_length + add, second, (uint64_t)second_length);
    buf->buf[n] = 0;
    buf->len = n;
}

void utf8_buf_path_cat(utf8_buf *buf, const char *first, const char *second)
{
    utf8_buf_path_cat_counted(buf, first, (int32_t)strlen(first), second, (int32_t)strlen(second));
}

void utf8_buf_copy_strip_separator(utf8_buf *buf, const char *path)
{
    utf8_buf_copy_utf8(buf, path);
    utf8_buf_path_strip_separator(buf);
}

void utf8_buf_copy_path_parent(utf8_buf *buf, const char *path)
{
    utf8_buf_copy_counted(buf, path, path_get_parent_length(path));
}

void utf8_buf_copy_wchar_strip_separator(utf8_buf *buf, const wchar_t *path)
{
    utf8_buf_copy_wchar(buf, path);
    utf8_buf_path_strip_separator(buf);
}

void utf8_buf_copy_wchar_add_separator(utf8_buf *buf, const wchar_t *path)
{
    utf8_buf_copy_wchar(buf, path);
    utf8_buf_path_add_separator(buf);
}

// ---------------------------------------------------------------------------------------------
// Locations

void utf8_buf_get_exe_folder(utf8_buf *buf)
{
    // An override is taken as the folder itself, so an empty one gives the same empty text as a
    // failed lookup.
    if (_paths_exe_folder_override) {
        utf8_buf_copy_utf8(buf, _paths_exe_folder_override);
        return;
    }
    wchar_buf w;
    wchar_buf_init(&w);
    int32_t room = w.size;
    DWORD n;
    for (;;) {
        n = GetModuleFileNameW(nullptr, w.buf, (DWORD)room);
        // A name that reaches the end of the room may have been cut: try again with more.
        if (n == 0 || (int32_t)n < room - 1 || room >= 0x40000000) break;
        // The loop gives up at a room of 0x40000000 because the next power of two, 0x80000000,
        // does not fit a signed 32-bit size.
        wchar_buf_grow_no_copy(&w, os_next_power_of_two(room + 1));
        room = w.size;
    }
    // The length is tested again because the loop can also end on a name that is still cut. Such a
    // name must not pass for a folder. PathRemoveFileSpecW cuts the file name off in place and
    // returns zero when it removed nothing.
    if (n == 0 || (int32_t)n >= room - 1 || !PathRemoveFileSpecW(w.buf))
        utf8_buf_empty(buf);
    else
        utf8_buf_copy_wchar(buf, w.buf);
    wchar_buf_kill(&w);
}

namespace {

// The special folder joined with the program's name; 0 (buffer untouched) when there is none.
int _paths_special_folder(utf8_buf *buf, int csidl, const char *override_folder)
{
    // An override replaces the finished folder, so the program's name is not added to it.
    if (override_folder) {
        if (!*override_folder) return 0;
        utf8_buf_copy_utf8(buf, override_folder);
        return 1;
    }
    utf8_buf folder;
    utf8_buf_init(&folder);
    int ok = os_shell_get_special_folder(&folder, csidl);
    if (ok) utf8_buf_path_cat(buf, folder.buf, PATHS_PROGRAM_FOLDER_NAME);
    utf8_buf_kill(&folder);
    return ok;
}

}  // namespace

void utf8_buf_get_appdata_folder(utf8_buf *buf)
{
    if (!_paths_special_folder(buf, CSIDL_APPDATA, _paths_appdata_override)) utf8_buf_get_exe_folder(buf);
}

// Has no fallback to the executable's folder, unlike the roaming lookup: the caller learns of the
// failure from the 0.
int utf8_buf_get_local_appdata_folder(utf8_buf *buf)
{
    return _paths_special_folder(buf, CSIDL_LOCAL_APPDATA, _paths_local_appdata_override);
}

namespace {

// A relative name put under base, or under base's root (drive, share or server) when it begins
// with a separator ('\' or '/'), then canonicalised.
void _paths_join_relative(utf8_buf *buf, const char *base, const char *name, int32_t name_length)
{
    // The leading separator is skipped because the join adds its own: base "C:\d\e" and name "\x"
    // give "C:" and "x", so "C:\x".
    if (path_is_separator(name[0]))
        utf8_buf_path_cat_counted(buf, base, path_root_length(base), name + 1, name_length - 1);
    else
        utf8_buf_path_cat_counted(buf, base, (int32_t)strlen(base), name, name_length);
    utf8_buf_path_canonicalize(buf);
}

}  // namespace

// Only path may be buf's own text. The base is read while buf is being written, so it must lie
// elsewhere.
void utf8_buf_path_resolve_base(utf8_buf *buf, const char *path, const char *base)
{
    utf8_buf expanded;
    utf8_buf_init(&expanded);
    // The path is expanded into a buffer of its own first, so it may be buf's own text.
    os_expand_environment_strings(&expanded, path);
    utf8_buf_path_resolve_base_unexpanded(buf, expanded.buf, base);
    utf8_buf_kill(&expanded);
}

void utf8_buf_path_resolve_base_unexpanded(utf8_buf *buf, const char *path, const char *base)
{
    utf8_buf copy, exe;
    utf8_buf_init(&copy);
    utf8_buf_init(&exe);
    // Copied first, so the path may be buf's own text.
    utf8_buf_copy_utf8(&copy, path);
    if (!base) {
        utf8_buf_get_exe_folder(&exe);
        base = exe.buf;
    }
    // Handled apart from the join, which would leave a separator behind the base: "C:\d" joined
    // with an empty name is "C:\d\".
    if (copy.len == 0) {
        utf8_buf_copy_utf8(buf, base);
        utf8_buf_path_canonicalize(buf);
    } else if (path_root_length(copy.buf) > 0) {
        // A path with a root of its own ignores the base but is still cleaned, so "C:\a\..\b"
        // becomes "C:\b".
        utf8_buf_copy_counted(buf, copy.buf, copy.len);
        utf8_buf_path_canonicalize(buf);
    } else {
        _paths_join_relative(buf, base, copy.buf, copy.len);
    }
    utf8_buf_kill(&exe);
    utf8_buf_kill(&copy);
}

void utf8_buf_path_resolve(utf8_buf *buf, const char *path)
{
    utf8_buf_path_resolve_base(buf, path, nullptr);
}

// Environment variables are not expanded here, so a %NAME% in a list entry stays part of the name.
void utf8_buf_path_resolve_list_name(utf8_buf *buf, const char *name, const char *list_folder)
{
    int32_t n = (int32_t)strlen(name);
    // The length is checked before name[1] is read, as an empty name has no second byte.
    if ((n >= 2 && name[1] == ':') || (name[0] == '\\' && name[1] == '\\') || path_has_scheme_or_drive(name))
        utf8_buf_copy_counted(buf, name, n);
    else
        _paths_join_relative(buf, list_folder, name, n);
}

void utf8_buf_path_resolve_data(utf8_buf *buf, const char *path)
{
    utf8_buf folder;
    utf8_buf_init(&folder);
    if (app_data)
        utf8_buf_get_appdata_folder(&folder);
    else
        utf8_buf_get_exe_folder(&folder);
    utf8_buf_path_resolve_base(buf, path, folder.buf);
    utf8_buf_kill(&folder);
}

int utf8_buf_path_resolve_local_data(utf8_buf *buf, const char *path)
{
    utf8_buf folder;
    utf8_buf_init(&folder);
    int ok = 1;
    if (app_data)
        ok = utf8_buf_get_local_appdata_folder(&folder);
    else
        utf8_buf_get_exe_folder(&folder);
    // Skipped when the folder cannot be had, so buf keeps its old text on a 0 return.
    if (ok) utf8_buf_path_resolve_base(buf, path, folder.buf);
    utf8_buf_kill(&folder);
    return ok;
}

void utf8_buf_escaped_instance_name(utf8_buf *buf)
{
    utf8_buf_escape_instance_name(buf, os_get_instance_name());
}

void utf8_buf_escape_instance_name(utf8_buf *buf, const char *name)
{
    // Emptied before name is read, so name must not be buf's own text.
    utf8_buf_empty(buf);
    if (!name) return;
    // Read as unsigned bytes, so that a byte of 0x80 or more shifts to a digit from 8 to 15 and
    // not to a negative number. A refused ':' is 0x3A and becomes "%3A".
    for (const uint8_t *p = (const uint8_t *)name; *p; p++) {
        if (os_is_filename_char(*p)) {
            utf8_buf_cat_char(buf, (char)*p);
        } else {
            char hex[3] = {'%', (char)hex_digit_upper(*p >> 4), (char)hex_digit_upper(*p & 15)};
            utf8_buf_cat_counted(buf, hex, 3);
        }
    }
}

// The extension is appended as given and must bring its own dot: "cfg", instance "a:b" and ".ini"
// give "cfg-a%3Ab.ini". An instance name that is empty but not null still adds the '-'.
void utf8_buf_data_file_name(utf8_buf *buf, const char *base_name, const char *extension)
{
    utf8_buf_copy_utf8(buf, base_name);
    if (os_get_instance_name()) {
        utf8_buf escaped;
        utf8_buf_init(&escaped);
        utf8_buf_escaped_instance_name(&escaped);
        utf8_buf_cat_char(buf, '-');
        utf8_buf_cat_counted(buf, escaped.buf, escaped.len);
        utf8_buf_kill(&escaped);
    }
    utf8_buf_cat_utf8(buf, extension);
}

namespace {

void _paths_data_file_in(utf8_buf *buf, const utf8_buf *folder, const char *base_name, const char *extension)
{
    utf8_buf name;
    utf8_buf_init(&name);
    utf8_buf_data_file_name(&name, base_name, extension);
    utf8_buf_path_cat_counted(buf, folder->buf, folder->len, name.buf, name.len);
    utf8_buf_kill(&name);
}

}  // namespace

void utf8_buf_data_file_path(utf8_buf *buf, const char *base_name, const char *extension)
{
    utf8_buf folder;
    utf8_buf_init(&folder);
    if (app_data)
        utf8_buf_get_appdata_folder(&folder);
    else
        utf8_buf_get_exe_folder(&folder);
    _paths_data_file_in(buf, &folder, base_name, extension);
    utf8_buf_kill(&folder);
}

void utf8_buf_exe_data_file_path(utf8_buf *buf, const char *base_name, const char *extension)
{
    utf8_buf folder;
    utf8_buf_init(&folder);
    utf8_buf_get_exe_folder(&folder);
    _paths_data_file_in(buf, &folder, base_name, extension);
    utf8_buf_kill(&folder);
}

int utf8_buf_load_file(utf8_buf *buf, const char *path)
{
    HANDLE h = os_file_open_read(path, 1);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int ok = 0;
    uint64_t size;
    if (os_file_get_size(h, &size)) {
        // An empty file succeeds without a read.
        if (size == 0) {
            utf8_buf_empty(buf);
            ok = 1;
        } else if (size <= PATHS_MAX_LOAD_SIZE && utf8_buf_try_grow_no_copy(buf, (int32_t)size + 1)) {
            // The size limit was tested before the cast, so size and its NUL fit in 32 bits. The
            // length is set before the read, so after a failed read it does not describe valid
            // text.
            buf->len = (int32_t)size;
            if (os_file_read(h, buf->buf, size)) {
                buf->buf[size] = 0;
                ok = 1;
            }
        }
    }
    CloseHandle(h);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Heap strings

char *utf8_alloc_path_resolve(const char *path)
{
    utf8_buf b;
    utf8_buf_init(&b);
    utf8_buf_path_resolve(&b, path);
    char *s = utf8_alloc_counted(b.buf, b.len);
    utf8_buf_kill(&b);
    return s;
}

char *utf8_alloc_from_file(const char *path)
{
    return utf8_alloc_from_file_counted(path, nullptr);
}

// Works with the 64-bit size throughout, so PATHS_MAX_LOAD_SIZE does not apply here; the limit is
// what mem_try_alloc can provide.
char *utf8_alloc_from_file_counted(const char *path, uint64_t *length)
{
    HANDLE h = os_file_open_read(path, 1);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    char *text = nullptr;
    uint64_t size;
    if (os_file_get_size(h, &size)) {
        if (size == 0) {
            // An empty file gives an allocated empty string, so that null means failure alone.
            text = utf8_alloc_counted("", 0);
        } else if ((text = (char *)mem_try_alloc(size + 1)) != nullptr) {
            if (os_file_read(h, text, size)) {
                text[size] = 0;
            } else {
                mem_try_free(text);
                text = nullptr;
            }
        }
    }
    CloseHandle(h);
    // The length is written on success only; after a null return the caller's variable keeps its
    // old value.
    if (text && length) *length = size;
    return text;
}
