// HTTP server requests: the request line and the headers it understands, the query string,
// Basic authentication, routing, and the one search queue on the server's shared query, which
// takes its turns on the index with the CTP server's requests (net_turns.h).
#include <cstring>

#include "base/list.h"
#include "net/http_server_internal.h"

#include "services/config_keys.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "db/db_job.h"
#include "db/db_results.h"
#include "net/http_server.h"
#include "net/net_turns.h"
#include "query/db_query.h"

namespace {

// More digits than this may wrap a 64-bit value.
constexpr int MAX_RANGE_DIGITS = 19;

// The decimal number at the cursor with 1 to 19 digits; -1 (cursor unmoved) otherwise.
int _range_number(const char **cursor, uint64_t *value)
{
    const char *p = *cursor;
    int digits = 0;
    while (p[digits] >= '0' && p[digits] <= '9') digits++;
    if (!digits || digits > MAX_RANGE_DIGITS) return 0;
    *value = advanced_search_parse_decimal(cursor);
    return 1;
}

int _base64_value(char ch)
{
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+' || ch == '-') return 62;
    if (ch == '/' || ch == '_') return 63;
    return 0;
}

void _set_search(http_connection *c, const char *value, size_t length)
{
    if (c->search) mem_free(c->search);
    c->search = utf8_alloc_counted(value, static_cast<int32_t>(length));
    for (char *p = c->search; *p; p++) {
        if (*p == '+') *p = ' ';
    }
    _http_url_decode(c->search);
}

// 1 when the query string held a search key.
int _parse_query(http_connection *c, char *query)
{
    int has_search = 0;
    char *p = query;
    while (*p) {
        char *eq = p;
        while (*eq && *eq != '=' && *eq != '&') eq++;
        if (*eq != '=') break;
        *eq = 0;
        const char *key = p;
        char *value = eq + 1;
        char *end = value;
        while (*end && *end != '&') end++;
        char saved = *end;
        *end = 0;
        uint32_t number = parse_u32(value);
        auto is = [key](const char *a, const char *b = nullptr, const char *d = nullptr) {
            return strcmp(key, a) == 0 || (b && strcmp(key, b) == 0) || (d && strcmp(key, d) == 0);
        };
        if (is("s", "q", "search")) {
            _set_search(c, value, static_cast<size_t>(end - value));
            has_search = 1;
        } else if (is("o", "offset")) {
            c->offset = number;
        } else if (is("c", "n", "count")) {
            c->count = number;
            c->count_given = 1;
        } else if (is("j", "json")) {
            c->json = number != 0;
        } else if (is("i", "case")) {
            c->match_case = static_cast<int>(number);
        } else if (is("w", "wholeword")) {
            c->match_whole_word = static_cast<int>(number);
        } else if (is("p", "path")) {
            c->match_path = static_cast<int>(number);
        } else if (is("r", "regex")) {
            c->match_regex = static_cast<int>(number);
        } else if (is("m", "diacritics")) {
            c->match_diacritics = static_cast<int>(number);
        } else if (is("path_column")) {
            c->path_column = static_cast<int>(number);
        } else if (is("size_column")) {
            c->size_column = static_cast<int>(number);
        } else if (is("date_modified_column")) {
            c->date_modified_column = static_cast<int>(number);
        } else if (is("sort")) {
            for (int32_t column = 0; column < 4; column++) {
                if (strcmp(value, _http_sort_name(column)) == 0) c->sort_column = column;
            }
        } else if (is("ascending")) {
            c->ascending = number != 0;
        }
        *end = saved;
        p = saved ? end + 1 : end;
    }
    return has_search;
}

void _enqueue(http_connection *c)
{
    http_server *s = _http_server;
    list_link_tail(&s->queue_first, &s->queue_last, c, &http_connection::queue_next,
                   &http_connection::queue_prev);
    c->queued = 1;
    c->turn = net_turns_take();
    _http_server_process_queue();
}

// The reply of a search, written once its results are there: until then a search that fails may
// still get another status.
void _send_search_reply(http_connection *c)
{
    http_server_log(c, "200 OK\r\n");
    utf8_buf date;
    utf8_buf_init(&date);
    _http_format_now_date(&date);
    // JSON goes out as JSON: served as HTML, names from the index could run as script.
    _http_printf(c,
                 "HTTP/1.0 200 OK\r\nServer: Corvenlake HTTP Server\r\nContent-Type: %s\r\nDate: %s\r\n"
                 "Cache-Control: no-cache\r\nConnection: Close\r\n\r\n",
                 c->json ? "application/json; charset=UTF-8" : "text/html; charset=UTF-8", date.buf);
    utf8_buf_kill(&date);
    _http_send_results(c);
}

// A file of the index, else a folder listing, else 404.
void _answer_path(http_connection *c, const char *path)
{
    if (_http_send_path(c, path)) return;
    utf8_buf folder;
    utf8_buf_init(&folder);
    utf8_buf_copy_utf8(&folder, path);
    if (folder.len && folder.buf[folder.len - 1] == '\\') folder.buf[--folder.len] = 0;
    if (!_http_send_folder_listing(c, folder.buf)) _http_send_error(c, 404, "Not Found");
    utf8_buf_kill(&folder);
}

void _route(http_connection *c)
{
    const char *target = c->request_target;
    if (!target || target[0] != '/') {
        _http_send_error(c, 400, "Bad Request");
        return;
    }
    http_server_log(c, "GET %s\r\n", target);
    if ((*_http_setting_text(http_server_username) || *_http_setting_text(http_server_password)) &&
        !c->authorized) {
        _http_send_error(c, 401, "Unauthorized");
        return;
    }
    char *path = utf8_alloc(target + 1);
    char *query = nullptr;
    for (char *p = path; *p; p++) {
        if (*p == '#') break;
        if (*p == '?') {
            *p = 0;
            query = p + 1;
            break;
        }
    }
    int has_search = query ? _parse_query(c, query) : 0;
    // The database's sort ids of the columns, ascending and descending; the search form of a
    // listing reads it too.
    static constexpr int32_t sort_ids[4][2] = {{0, 1}, {2, 3}, {4, 5}, {12, 13}};
    c->sort_id = sort_ids[c->sort_column][c->ascending ? 0 : 1];
    if (!*path && has_search) {
        if (c->json && !c->count_given) c->count = 0xFFFFFFFFu;
        debug_printf("sort type %d\n", c->sort_id);
        _enqueue(c);
        mem_free(path);
        return;
    }
    _http_url_decode(path);
    for (char *p = path; *p; p++) {
        if (*p == '/') *p = '\\';
    }
    utf8_buf canonical;
    utf8_buf_init(&canonical);
    utf8_buf_copy_utf8(&canonical, path);
    utf8_buf_path_canonicalize(&canonical);
    mem_free(path);
    if (!canonical.len && *_http_setting_text(http_server_default_page)) {
        if (!_http_send_file(c, http_server_default_page, 0)) _http_send_error(c, 404, "Not Found");
    } else if (!_http_db_busy()) {
        _answer_path(c, canonical.buf);
    } else if (!_http_send_static(c, canonical.buf)) {
        // The index is busy with a job: the lookup waits in the queue for the job's end, as
        // searches do, and the UI thread goes on.
        c->path_request = utf8_alloc(canonical.buf);
        _enqueue(c);
    }
    utf8_buf_kill(&canonical);
}

}  // namespace

size_t _http_url_decode(char *text)
{
    char *out = text;
    const char *p = text;
    while (*p) {
        // Two characters after the "%" are read as hexadecimal digits (any other character counts
        // as 0); with fewer than two left the "%" is copied as it stands.
        if (*p == '%' && p[1] && p[2]) {
            int high = hex_digit_value(static_cast<unsigned char>(p[1]));
            int low = hex_digit_value(static_cast<unsigned char>(p[2]));
            *out++ = static_cast<char>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
            p += 3;
        } else {
            *out++ = *p++;
        }
    }
    *out = 0;
    return static_cast<size_t>(out - text);
}

int _http_check_basic_auth(const char *value)
{
    const char *p = value;
    if (!utf8_consume_prefix(&p, "Basic ")) return 0;
    const char *user = _http_setting_text(http_server_username);
    const char *password = _http_setting_text(http_server_password);
    size_t user_at = 0, password_at = 0;
    int in_password = 0;
    uint32_t bits = 0;
    int bit_count = 0;
    for (; *p; p++) {
        bits = (bits << 6) | static_cast<uint32_t>(_base64_value(*p));
        bit_count += 6;
        if (bit_count < 8) continue;
        bit_count -= 8;
        char byte = static_cast<char>((bits >> bit_count) & 0xFF);
        if (!byte) continue;
        if (!in_password) {
            if (*user && user[user_at]) {
                if (byte != user[user_at]) return 0;
                user_at++;
            } else if (byte == ':') {
                in_password = 1;
            } else if (*user) {
                return 0;
            }
        } else if (*password) {
            if (!password[password_at] || byte != password[password_at]) return 0;
            password_at++;
        } else if (byte == ':') {
            return 0;
        }
    }
    if (!in_password) return 0;
    return !*password || !password[password_at];
}

void _http_parse_range(http_connection *c, const char *value)
{
    c->range_kind = HTTP_RANGE_NONE;
    c->range_has_last = 0;
    c->range_first = c->range_last = 0;
    const char *p = value;
    // A header with several ranges, or anything but one well-formed range of bytes, is ignored:
    // the whole file is better than an answer to a part of the question.
    if (!utf8_consume_prefix(&p, "bytes=") || strchr(p, ',')) return;
    uint64_t first = 0, last = 0;
    if (*p == '-') {
        p++;
        if (!_range_number(&p, &first) || *utf8_skip_blanks(p)) return;
        c->range_kind = HTTP_RANGE_SUFFIX;
        c->range_first = first;
    } else {
        if (!_range_number(&p, &first) || *p++ != '-') return;
        int has_last = _range_number(&p, &last);
        if (*utf8_skip_blanks(p) || (has_last && last < first)) return;
        c->range_kind = HTTP_RANGE_FROM;
        c->range_first = first;
        c->range_last = last;
        c->range_has_last = has_last;
    }
    debug_printf("content range start: %I64u, size: %I64u\n", c->range_first,
                 c->range_has_last ? c->range_last - c->range_first + 1 : 0);
}

int _http_resolve_range(const http_connection *c, uint64_t size, uint64_t *start, uint64_t *length)
{
    *start = 0;
    *length = 0;
    if (c->range_kind == HTTP_RANGE_SUFFIX) {
        if (!c->range_first || !size) return -1;
        *length = c->range_first < size ? c->range_first : size;
        *start = size - *length;
        return 1;
    }
    if (c->range_kind != HTTP_RANGE_FROM) return 0;
    if (c->range_first == 0 && !c->range_has_last) return 0;
    if (c->range_first >= size) return -1;
    uint64_t last = c->range_has_last && c->range_last < size - 1 ? c->range_last : size - 1;
    *start = c->range_first;
    *length = last - c->range_first + 1;
    return 1;
}

void _http_connection_parse_line(http_connection *c, char *line)
{
    if (c->request_done) return;
    if (debug_verbose) debug_printf("HEADER %s\r\n", line);
    size_t length = strlen(line);
    if (length && line[length - 1] == '\r') line[--length] = 0;
    if (!length) {
        c->request_done = 1;
        _route(c);
        return;
    }
    char *space = strchr(line, ' ');
    const char *value = "";
    if (space) {
        *space = 0;
        value = utf8_skip_blanks(space + 1);
    }
    if (utf8_compare_ascii_nocase_to_folded(line, "get") == 0) {
        const char *end = strchr(value, ' ');
        if (c->request_target) mem_free(c->request_target);
        c->request_target =
            end ? utf8_alloc_counted(value, static_cast<int32_t>(end - value)) : utf8_alloc(value);
    } else if (utf8_compare_ascii_nocase_to_folded(line, "authorization:") == 0) {
        c->authorized = _http_check_basic_auth(value);
    } else if (utf8_compare_ascii_nocase_to_folded(line, "range:") == 0) {
        _http_parse_range(c, value);
    }
}

// The request's lines; after the empty line whatever follows is read and dropped.
int32_t _http_connection_line(void *owner, char *line, size_t length)
{
    http_connection *c = static_cast<http_connection *>(owner);
    if (c->request_done) return NET_CONN_LINE_GO_ON;
    int refused = !line;
    if (line) {
        c->request_bytes += length + 1;
        // No request line or header holds a NUL: the parser would read such a line only up to it,
        // and one at its start would pass for the empty line that ends the request.
        if (memchr(line, 0, length))
            refused = 1;
        else
            _http_connection_parse_line(c, line);
    }
    size_t max = _http_limits.max_request_bytes;
    if (!c->request_done && (refused || c->request_bytes >= max)) {
        // The request grew past its budget, spent it, or held a NUL, before its empty line.
        c->request_done = 1;
        _http_send_error(c, 400, "Bad Request");
    }
    if (c->request_done) {
        c->receiver.discard = 1;
        c->receiver.line_cap = 0;
    } else {
        // Only the bytes within the budget may end the request.
        c->receiver.line_cap = max - c->request_bytes;
    }
    return NET_CONN_LINE_GO_ON;
}

void _http_server_process_queue()
{
    if (_http_server) net_turns_serve(_http_server_get_db());
}

uint64_t http_server_first_turn(struct db *db)
{
    http_server *s = _http_server;
    if (!s || db != _http_server_get_db()) return 0;
    if (s->current) return s->current->turn;
    // Replies wait while the unsent output of all connections is above the budget; meanwhile
    // they hold back no one else.
    if (!s->queue_first || s->pending_output > _http_limits.max_pending_output_bytes) return 0;
    return s->queue_first->turn;
}

void http_server_serve_first(struct db *db)
{
    http_server *s = _http_server;
    if (!s || db != _http_server_get_db() || db_is_busy(db)) return;
    if (s->current) {
        // Its search or sort has ended: the results go out before the next job may start, which
        // would hold their event back until it ends.
        http_connection *c = s->current;
        s->current = nullptr;
        c->turn = 0;
        _send_search_reply(c);
        return;
    }
    if (!s->queue_first) return;
    http_connection *c = s->queue_first;
    s->queue_first = c->queue_next;
    if (s->queue_first) {
        s->queue_first->queue_prev = nullptr;
    } else {
        s->queue_last = nullptr;
    }
    c->queued = 0;
    c->queue_next = c->queue_prev = nullptr;
    if (c->path_request) {
        c->turn = 0;
        char *path = c->path_request;
        c->path_request = nullptr;
        _answer_path(c, path);
        mem_free(path);
        return;
    }
    const char *search = _http_setting_text(c->search);
    if (s->last_valid && strcmp(s->last_search, search) == 0 && s->last_match_case == c->match_case &&
        s->last_match_whole_word == c->match_whole_word && s->last_match_path == c->match_path &&
        s->last_match_diacritics == c->match_diacritics && s->last_match_regex == c->match_regex) {
        if (s->last_sort_id == c->sort_id) {
            debug_printf("same query\n");
            c->turn = 0;
            _send_search_reply(c);
            return;
        }
        s->last_sort_id = c->sort_id;
        debug_printf("same query, different sort\n");
        s->current = c;
        s->current_tick = GetTickCount64();
        db_sort(s->query, c->sort_id, 0, 0);
        return;
    }
    if (s->last_search) mem_free(s->last_search);
    s->last_search = utf8_alloc(search);
    s->last_sort_id = c->sort_id;
    s->last_match_case = c->match_case;
    s->last_match_whole_word = c->match_whole_word;
    s->last_match_path = c->match_path;
    s->last_match_diacritics = c->match_diacritics;
    s->last_match_regex = c->match_regex;
    s->last_valid = 1;
    s->current = c;
    s->current_tick = GetTickCount64();
    db_query_search(s->query, c->match_case, c->match_whole_word, c->match_path, c->match_diacritics,
                    c->match_regex, 0, 1, search, 0, "", c->sort_id, 0, 0, 0);
}

void _http_server_query_proc(void *, int32_t code)
{
    http_server *s = _http_server;
    if (!s) return;
    if (code == DB_QUERY_EVENT_RESULTS_CHANGED) {
        debug_printf("results changed\n");
        if (s->current) {
            http_connection *c = s->current;
            s->current = nullptr;
            c->turn = 0;
            _send_search_reply(c);
        }
    } else if (code == DB_QUERY_EVENT_REBUILD_STARTED) {
        // The rebuild emptied the shared query and replaces the index under it: the last search's
        // results are gone, so its next request searches again instead of answering "same query".
        s->last_valid = 0;
        return;
    } else if (code != DB_QUERY_EVENT_READY) {
        return;
    }
    _http_server_process_queue();
}
