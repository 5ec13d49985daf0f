// HTTP server replies that are not searches: files of the home folder, the built-in files, indexed
// files with byte ranges (read by a pooled thread 64 KB at a time), folder listings and errors.
#include <cstring>

#include "net/http_server_internal.h"

#include "services/config_keys.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/wchar_buf.h"
#include "db/db_listing.h"
#include "os/os_file.h"
#include "os/os_registry.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "os/sort.h"

namespace {

// Answers requests that do not search by writing one HTTP/1.0 reply and ending it with
// _http_connection_finish. The sending functions that return int form a chain: 0 means nothing was
// written and the caller may try another source, 1 means the reply is done, even if it was a 416.
// A file's body does not pass through this code: _http_send_file writes the header, then starts
// the connection's reader on the open handle with the range that _write_file_header stored.
// Listings walk the index through the shared query and either write rows as they come or sort
// copies first.
constexpr const char *SERVER_LINE = "Server: Corvenlake HTTP Server\r\n";

struct builtin_file {
    const char *name;
    const char *type;
    int id;
};

// The pages link to these names literally, such as main.css in HEAD_END and updir.gif in
// PATH_UPDIR2, so a name changed here must change there too. The id is the resource number that
// _http_send_resource looks up.
constexpr builtin_file BUILTIN_FILES[] = {
    {"main.css", "text/css", 103},  {"favicon.ico", "image/x-icon", 110}, {"folder.gif", "image/gif", 106},
    {"file.gif", "image/gif", 105}, {"Corvenlake.gif", "image/gif", 104}, {"up.gif", "image/gif", 107},
    {"down.gif", "image/gif", 108}, {"updir.gif", "image/gif", 109},
};

struct listing_entry {
    file_info fd;
    int32_t name_length;
    int32_t is_folder;
    char name[1];
};

void _write_date_line(http_connection *c, const char *label, uint64_t filetime, bool now)
{
    utf8_buf date;
    utf8_buf_init(&date);
    if (now) {
        _http_format_now_date(&date);
    } else {
        _http_format_filetime_date(&date, filetime);
    }
    _http_printf(c, "%s: %s\r\n", label, date.buf);
    utf8_buf_kill(&date);
}

// Asks the registry for the type registered under the extension. The dot is looked for in the file
// name alone, so one in a folder name does not count, and the last one wins: "a.tar.gz" is looked
// up as ".gz". No dot, no entry or an empty entry leaves application/octet-stream.
void _mime_type(utf8_buf *out, const char *path)
{
    const char *name = path_get_name(path);
    const char *dot = strrchr(name, '.');
    utf8_buf_copy_utf8(out, "application/octet-stream");
    if (!dot) return;
    utf8_buf type;
    utf8_buf_init(&type);
    if (os_reg_get_string(HKEY_CLASSES_ROOT, dot, "Content Type", &type) && type.len) {
        utf8_buf_copy_utf8(out, type.buf);
    }
    utf8_buf_kill(&type);
}

// The reply header of a file; 0 when the range cannot be served (the 416 reply was written).
int _write_file_header(http_connection *c, const char *type, uint64_t size, uint64_t modified, int cache)
{
    // The range is stored in the connection because _http_send_file hands the same start and
    // length to the reader; header and body must agree.
    int range = _http_resolve_range(c, size, &c->range_start, &c->range_length);
    if (range < 0) {
        http_server_log(c, "%d %s\r\n", 416, "Requested Range Not Satisfiable");
        _http_write_text(c, "HTTP/1.0 416 Requested Range Not Satisfiable\r\n");
        _http_write_text(c, SERVER_LINE);
        _http_printf(c, "Content-Range: bytes */%I64u\r\nContent-Length: 0\r\n", size);
        _write_date_line(c, "Date", 0, true);
        _http_write_text(c, "Connection: Close\r\n\r\n");
        return 0;
    }
    if (range) {
        http_server_log(c, "206 OK\r\n");
        _http_write_text(c, "HTTP/1.0 206 OK\r\n");
    } else {
        http_server_log(c, "200 OK\r\n");
        _http_write_text(c, "HTTP/1.0 200 OK\r\n");
    }
    _http_write_text(c, SERVER_LINE);
    _http_printf(c, "Content-Type: %s\r\n", type);
    _http_printf(c, "Content-Length: %I64u\r\n", range ? c->range_length : size);
    _http_write_text(c, "Accept-Ranges: bytes\r\n");
    if (range) {
        // The last position is inclusive, hence the minus 1: start 500 and length 100 of a
        // 1000-byte file give "bytes 500-599/1000".
        _http_printf(c, "Content-Range: bytes %I64u-%I64u/%I64u\r\n", c->range_start,
                     c->range_start + c->range_length - 1, size);
    }
    _write_date_line(c, "Date", 0, true);
    _write_date_line(c, "Last-Modified", modified, false);
    if (cache) _http_write_text(c, "Cache-Control: private, max-age=3600\r\n");
    _http_write_text(c, "Connection: Close\r\n\r\n");
    return 1;
}

// The full path Windows opens for the path: GetFullPathNameW, which also turns device names into
// "\\.\NUL" and the like. 0 on failure.
int _full_path(utf8_buf *out, const char *path)
{
    wchar_buf wide;
    wchar_buf_init(&wide);
    wchar_buf_copy_utf8(&wide, path);
    int ok = 0;
    // Called without a buffer, it returns the size needed with the terminator, so n characters are
    // enough for the second call. The path need not exist: this works on the text and folds ".."
    // away.
    DWORD n = GetFullPathNameW(wide.buf, 0, nullptr, nullptr);
    if (n) {
        wchar_t *full = static_cast<wchar_t *>(mem_alloc(static_cast<uint64_t>(n) * sizeof(wchar_t)));
        if (GetFullPathNameW(wide.buf, n, full, nullptr)) {
            utf8_buf_copy_wchar(out, full);
            ok = 1;
        }
        mem_free(full);
    }
    wchar_buf_kill(&wide);
    return ok;
}

// The home folder's file for the path, or 0. Only a full path inside the home folder is
// served: device names, "::$DATA" streams and ".." that climb out end elsewhere.
int _send_home_file(http_connection *c, const char *path)
{
    if (strchr(path, ':')) return 0;
    utf8_buf home, home_full, joined, full;
    utf8_buf_init(&home);
    utf8_buf_init(&home_full);
    utf8_buf_init(&joined);
    utf8_buf_init(&full);
    const char *setting = _http_setting_text(http_server_home);
    utf8_buf_path_resolve_data(&home, *setting ? setting : "HTTP Server");
    int sent = 0;
    if (_full_path(&home_full, home.buf)) {
        utf8_buf_path_strip_separator(&home_full);
        utf8_buf_path_cat(&joined, home_full.buf, path);
        int32_t h = home_full.len;
        // Both sides are full paths without ".." by now. With the home folder "C:\www", h is 6:
        // "C:\www\a.css" passes, "C:\www2\a.css" fails at index 6, and "C:\www\" is too short
        // because it names no file.
        if (_full_path(&full, joined.buf) && full.len > h + 1 &&
            utf8_compare_nocase_counted(full.buf, h, home_full.buf, h) == 0 && full.buf[h] == '\\') {
            sent = _http_send_file(c, full.buf, 1);
        }
    }
    utf8_buf_kill(&full);
    utf8_buf_kill(&joined);
    utf8_buf_kill(&home_full);
    utf8_buf_kill(&home);
    return sent;
}

// Folders come before files, then names are compared without case and diacritics. The stricter
// comparisons after that break ties, so 0 is left for names with the same bytes: "Readme" and
// "readme" are ordered by memcmp. The result is cut to -1, 0 or 1, which the descending versions
// can negate.
int _compare_name(const void *a, const void *b)
{
    const listing_entry *x = static_cast<const listing_entry *>(a);
    const listing_entry *y = static_cast<const listing_entry *>(b);
    if (x->is_folder != y->is_folder) return x->is_folder ? -1 : 1;
    int32_t r = utf8_compare_nocase_nodiacritics_counted(x->name, x->name_length, y->name, y->name_length);
    if (!r) r = utf8_compare_nocase_counted(x->name, x->name_length, y->name, y->name_length);
    if (!r) {
        int32_t n = x->name_length < y->name_length ? x->name_length : y->name_length;
        r = memcmp(x->name, y->name, static_cast<size_t>(n));
    }
    if (!r) r = x->name_length - y->name_length;
    return r < 0 ? -1 : r > 0;
}

// field picks the member to sort by. An item without the value ranks below the items that have
// one, whatever number marks the gap. Equal values fall back to the name, so that the order is the
// same on each request.
int _compare_value(const void *a, const void *b, uint64_t file_info::*field)
{
    const listing_entry *x = static_cast<const listing_entry *>(a);
    const listing_entry *y = static_cast<const listing_entry *>(b);
    if (x->is_folder != y->is_folder) return x->is_folder ? -1 : 1;
    uint64_t u = x->fd.*field, v = y->fd.*field;
    if (u != v) {
        if (u == FILE_INFO_NOT_AVAILABLE) return -1;
        if (v == FILE_INFO_NOT_AVAILABLE) return 1;
        return u < v ? -1 : 1;
    }
    return _compare_name(a, b);
}

int _http_compare_size(const void *a, const void *b)
{
    return _compare_value(a, b, &file_info::size);
}

// Negating the whole comparison also turns the grouping round: folders come after files, and items
// without a size come last in their group.
int _http_compare_size_descending(const void *a, const void *b)
{
    return -_http_compare_size(a, b);
}

int _http_compare_date_modified(const void *a, const void *b)
{
    return _compare_value(a, b, &file_info::date_modified);
}

int _http_compare_date_modified_descending(const void *a, const void *b)
{
    return -_http_compare_date_modified(a, b);
}

int _http_compare_name_descending(const void *a, const void *b)
{
    return -_compare_name(a, b);
}

// last matters to JSON alone, where the final entry takes no comma. JSON numbers are written as
// quoted text, so a missing size or date becomes an empty string. An HTML row takes its stripe
// from the parity of position.
void _write_listing_entry(http_connection *c, const char *folder, int32_t position, const char *name,
                          int is_folder, const file_info *fd, int last)
{
    if (c->json) {
        _http_printf(c, "\t\t{\r\n\t\t\t\"type\":\"%s\",\r\n\t\t\t\"name\":\"",
                     is_folder ? "folder" : "file");
        _http_write_json_string(c, name);
        _http_write_text(c, "\",\r\n\t\t\t\"size\":\"");
        if (fd->size != FILE_INFO_NOT_AVAILABLE) _http_printf(c, "%I64u", fd->size);
        _http_write_text(c, "\",\r\n\t\t\t\"date_modified\":\"");
        if (fd->date_modified != FILE_INFO_NOT_AVAILABLE) _http_printf(c, "%I64u", fd->date_modified);
        _http_write_text(c, last ? "\"\r\n\t\t}\r\n" : "\"\r\n\t\t},\r\n");
    } else {
        _http_write_result_row(c, position & 1, folder, name, is_folder, fd, 0);
    }
}

}  // namespace

// The home folder comes first, so a main.css there replaces the built-in one. The || stops at the
// first source that replied, so a request gets one reply.
int _http_send_static(http_connection *c, const char *path)
{
    return _send_home_file(c, path) || _http_send_resource(c, path);
}

int _http_send_path(http_connection *c, const char *path)
{
    if (_http_send_static(c, path)) return 1;
    // An indexed file needs both the setting and an entry in the index; being on the disk is not
    // enough.
    if (http_server_allow_file_download && db_file_exists(_http_server->query, path)) {
        return _http_send_file(c, path, 0);
    }
    return 0;
}

// Returns 0 with nothing written if the file cannot be opened. cache adds the Cache-Control line,
// which home files get and indexed files do not.
int _http_send_file(http_connection *c, const char *path, int cache)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE file = net_conn_file_open(path, &info);
    if (file == INVALID_HANDLE_VALUE) return 0;
    uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    uint64_t modified = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                        info.ftLastWriteTime.dwLowDateTime;
    utf8_buf type;
    utf8_buf_init(&type);
    _mime_type(&type, path);
    int body = _write_file_header(c, type.buf, size, modified, cache);
    utf8_buf_kill(&type);
    // The 416 reply has no body, so no reader takes over the handle and it must be closed here.
    if (!body) {
        CloseHandle(file);
        _http_connection_finish(c);
        return 1;
    }
    c->shut_down = 0;
    net_conn_reader_start(&c->reader, file, c->range_start, c->range_length,
                          _http_server ? _http_server->window : nullptr, HTTP_WM_CONNECTION,
                          static_cast<WPARAM>(c->socket));
    _http_connection_finish(c);
    return 1;
}

void _http_transfer_end(http_connection *c)
{
    net_conn_reader_stop(&c->reader);
}

// The checks that can fail come before the first write, so after a 0 the connection can still take
// another reply. A Range header has no effect here: the reply is 200 with all bytes.
int _http_send_resource(http_connection *c, const char *path)
{
    const builtin_file *found = nullptr;
    for (const builtin_file &f : BUILTIN_FILES) {
        if (_stricmp(f.name, path) == 0) found = &f;
    }
    if (!found) return 0;
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(found->id), MAKEINTRESOURCEW(10));
    if (!res) return 0;
    DWORD size = SizeofResource(nullptr, res);
    HGLOBAL loaded = LoadResource(nullptr, res);
    const void *bytes = loaded ? LockResource(loaded) : nullptr;
    if (!size || !bytes) return 0;
    utf8_buf exe;
    utf8_buf_init(&exe);
    // The built-in files have no time of their own, so the program file's time serves as
    // Last-Modified, or 0 if it cannot be read.
    os_get_module_file_name(&exe, nullptr);
    file_info fi;
    file_info_init(&fi);
    if (!os_file_get_info_ok(exe.buf, &fi)) fi.date_modified = 0;
    utf8_buf_kill(&exe);
    http_server_log(c, "200 OK\r\n");
    _http_write_text(c, "HTTP/1.0 200 OK\r\n");
    _http_write_text(c, SERVER_LINE);
    _http_printf(c, "Content-Type: %s\r\nContent-Length: %I64u\r\n", found->type,
                 static_cast<uint64_t>(size));
    _write_date_line(c, "Date", 0, true);
    _write_date_line(c, "Last-Modified", fi.date_modified, false);
    _http_write_text(c, "Cache-Control: private, max-age=3600\r\nConnection: Close\r\n\r\n");
    _http_write(c, bytes, size);
    _http_connection_finish(c);
    return 1;
}

// An empty folder means the top of the index and skips the existence test. For a folder the index
// does not know, 0 is returned before any output.
int _http_send_folder_listing(http_connection *c, const char *folder)
{
    db_query *q = _http_server->query;
    if (*folder && !db_folder_exists(q, folder)) return 0;
    debug_printf("send path %s\n", folder);
    http_server_log(c, "200 OK\r\n");
    _http_write_text(c, "HTTP/1.0 200 OK\r\n");
    _http_write_text(c, SERVER_LINE);
    _http_write_text(c, c->json ? "Content-Type: application/json; charset=UTF-8\r\n"
                                : "Content-Type: text/html; charset=UTF-8\r\n");
    _write_date_line(c, "Date", 0, true);
    _http_write_text(c, "Cache-Control: no-cache\r\nConnection: Close\r\n\r\n");
    if (c->json) {
        _http_write_text(c, "{\r\n\t\"results\":[\r\n");
    } else {
        _http_write_head(c, folder);
        _http_write_search_form(c, nullptr);
        _http_write_template(c, PATH_INDEX_OF);
        _http_write_html(c, ui_text(1070));
        _http_write_html(c, *folder ? folder : "/");
        _http_write_template(c, PATH_INDEX_OF2);
        if (*folder) {
            utf8_buf parent, url;
            utf8_buf_init(&parent);
            utf8_buf_init(&url);
            // cut ends just after the last separator, and the copy drops that separator too:
            // "C:\Data\x" gives "C:\Data". A name without one, such as "C:", gives an empty
            // parent, and the link then leads to "/". So does a parent that is not in the index.
            const char *cut = folder + strlen(folder);
            while (cut > folder && cut[-1] != '\\' && cut[-1] != '/') cut--;
            utf8_buf_copy_counted(&parent, folder, cut > folder ? static_cast<int32_t>(cut - folder - 1) : 0);
            if (parent.len && !db_folder_exists(q, parent.buf)) utf8_buf_empty(&parent);
            _http_path_to_url(&url, parent.buf);
            _http_write_template(c, PATH_UPDIR);
            _http_write_html(c, url.buf);
            _http_write_template(c, PATH_UPDIR2);
            _http_write_html(c, ui_text(1071));
            _http_write_template(c, PATH_UPDIR3);
            utf8_buf_kill(&url);
            utf8_buf_kill(&parent);
        }
        _http_write_header_row(c, folder, nullptr, c->sort_column, c->ascending);
    }
    utf8_buf name;
    utf8_buf_init(&name);
    int is_folder = 0;
    file_info fd;
    file_info_init(&fd);
    // The first item comes with the handle, so both loops below use it before they ask for the
    // next. 0x1 | 0x4 asks for size and date modified.
    db_find_handle *find = db_find_first_file(q, folder, &name, &is_folder, 0x1 | 0x4, &fd);
    if (find) {
        int32_t total = db_find_get_count(find);
        // Name ascending relies on the order in which the index returns the items, so rows go out
        // one by one without copies.
        if (c->sort_column == 0 && c->ascending) {
            int32_t i = 0;
            for (;;) {
                int last = i + 1 >= total;
                _write_listing_entry(c, folder, i, name.buf, is_folder, &fd, last);
                i++;
                file_info_init(&fd);
                if (!db_find_next_file(find, &name, &is_folder, 0x1 | 0x4, &fd)) break;
            }
        } else {
            listing_entry **entries = static_cast<listing_entry **>(
                mem_alloc(sizeof(listing_entry *) * static_cast<uint64_t>(total)));
            int32_t n = 0;
            do {
                // The array has room for total pointers; a find that returns more must not write
                // past it.
                if (n == total) break;
                listing_entry *e = static_cast<listing_entry *>(mem_alloc(sizeof(listing_entry) + name.len));
                e->fd = fd;
                e->name_length = name.len;
                e->is_folder = is_folder;
                mem_copy(e->name, name.buf, static_cast<uint64_t>(name.len) + 1);
                entries[n++] = e;
                file_info_init(&fd);
            } while (db_find_next_file(find, &name, &is_folder, 0x1 | 0x4, &fd));
            // Name ascending took the branch above, so a name sort that gets here is descending.
            sort_compare_func cmp = _http_compare_name_descending;
            if (c->sort_column == 2) cmp = c->ascending ? _http_compare_size : _http_compare_size_descending;
            if (c->sort_column == 3) {
                cmp = c->ascending ? _http_compare_date_modified : _http_compare_date_modified_descending;
            }
            sort_multithreaded(reinterpret_cast<void **>(entries), n, cmp);
            for (int32_t i = 0; i < n; i++) {
                _write_listing_entry(c, folder, i, entries[i]->name, entries[i]->is_folder, &entries[i]->fd,
                                     i + 1 == n);
                mem_free(entries[i]);
            }
            mem_free(entries);
        }
        db_find_close(find);
    }
    utf8_buf_kill(&name);
    if (c->json) {
        _http_write_text(c, "\t]\r\n}\r\n");
    } else {
        _http_write_template(c, TE_END);
        _http_write_template(c, BODY_END);
    }
    _http_connection_finish(c);
    return 1;
}

// Writes status and reason twice between the three error templates, as the title and as the body:
// both read "404 Not Found" for a missing page. A 401 also carries the header that makes a browser
// ask for a name and password.
void _http_send_error(http_connection *c, int status, const char *reason)
{
    http_server_log(c, "%d %s\r\n", status, reason);
    _http_printf(c, "HTTP/1.0 %d %s\r\n", status, reason);
    if (status == 401) {
        _http_write_text(c, "WWW-Authenticate: Basic realm=\"");
        // Escaped so that a quote in the text cannot end the quoted realm early.
        _http_write_html(c, ui_text(0));
        _http_write_text(c, "\"\r\n");
    }
    _http_write_text(c, "Content-Type: text/html; charset=UTF-8\r\n\r\n");
    for (int part = 0; part < 2; part++) {
        _http_write_template(c, part ? ERROR2 : ERROR1);
        _http_printf(c, "%d ", status);
        _http_write_html(c, reason);
    }
    _http_write_template(c, ERROR3);
    _http_connection_finish(c);
}
