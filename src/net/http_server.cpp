// HTTP server core: starting and stopping from the settings, the listeners, the connections with
// their receive chain and output queue, the deadlines, the HTTP date and the server log. The whole
// server runs on the UI thread; socket events arrive as messages at the server's hidden window.
#include "net/http_server.h"

#include "net/http_server_internal.h"

#include <ws2tcpip.h>

#include <cstdarg>

#include "app/app.h"
#include "app/config_keys.h"
#include "base/debug.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/list_item.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "os/os_window.h"
#include "query/db_query.h"

const http_limits HTTP_DEFAULT_LIMITS = {
    262144,     // HTTP_MAX_REQUEST_BYTES
    256,        // HTTP_MAX_CONNECTIONS
    32,         // HTTP_MAX_CONNECTIONS_PER_PEER
    30000,      // HTTP_REQUEST_TIMEOUT_MS
    120000,     // HTTP_SEND_STALL_TIMEOUT_MS
    10000,      // HTTP_LINGER_TIMEOUT_MS
    268435456,  // HTTP_MAX_PENDING_OUTPUT_BYTES
    1000,       // the deadline timer
};
http_limits _http_limits = HTTP_DEFAULT_LIMITS;

http_server *_http_server = nullptr;

namespace {

constexpr const char *HTTP_WINDOW_CLASS = "Corvenlake_HTTP_SERVER";
constexpr UINT_PTR HTTP_TIMER_ID = 1;
constexpr UINT HTTP_LOG_COLOR = 0xFF00FFFF;

struct db *_http_db = nullptr;

void _server_error(utf8_buf *error, int id, int value)
{
    utf8_buf_printf(error, ui_text(id), value);
}

// -> 1 when at least one listener was made.
int _http_server_listen(utf8_buf *error, const char *node)
{
    http_server *s = _http_server;
    char service[16];
    utf8_sprintf(service, "%d", s->port);
    addrinfo hints = {};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    if (os_getaddrinfo(node, service, &hints, &list) != 0) return 0;
    int made = 0;
    for (addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        debug_printf("bind to family %d, protocol %d, socktype %d\n", a->ai_family, a->ai_protocol,
                     a->ai_socktype);
        SOCKET sock = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (sock == INVALID_SOCKET) {
            _server_error(error, 1119, WSAGetLastError());
            os_freeaddrinfo(list);
            return 0;
        }
        if (bind(sock, a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR) {
            _server_error(error, 1115, WSAGetLastError());
            closesocket(sock);
            os_freeaddrinfo(list);
            return 0;
        }
        if (listen(sock, SOMAXCONN) == SOCKET_ERROR) {
            _server_error(error, 1114, WSAGetLastError());
            closesocket(sock);
            os_freeaddrinfo(list);
            return 0;
        }
        http_listener *l = static_cast<http_listener *>(mem_alloc(sizeof(http_listener)));
        l->next = nullptr;
        l->socket = sock;
        if (s->listener_last) {
            s->listener_last->next = l;
        } else {
            s->listener_first = l;
        }
        s->listener_last = l;
        WSAAsyncSelect(sock, s->window, HTTP_WM_LISTENER, FD_ACCEPT | FD_CLOSE);
        made = 1;
    }
    os_freeaddrinfo(list);
    return made;
}

int _peer_connection_count(const char *peer)
{
    int n = 0;
    for (http_connection *c = _http_server->first; c; c = c->next) {
        if (strcmp(c->peer, peer) == 0) n++;
    }
    return n;
}

int _connection_count()
{
    int n = 0;
    for (http_connection *c = _http_server->first; c; c = c->next) n++;
    return n;
}

void _http_server_accept(SOCKET listener)
{
    http_server *s = _http_server;
    SOCKET sock = accept(listener, nullptr, nullptr);
    if (sock == INVALID_SOCKET) return;
    utf8_buf peer;
    utf8_buf_init(&peer);
    utf8_buf_format_peer_address(&peer, sock);
    if (_connection_count() >= _http_limits.max_connections) {
        debug_printf("http connection refused: %d connections\n", _http_limits.max_connections);
        closesocket(sock);
    } else if (_peer_connection_count(peer.buf) >= _http_limits.max_connections_per_peer) {
        debug_printf("http connection refused: %d connections from %s\n",
                     _http_limits.max_connections_per_peer, peer.buf);
        closesocket(sock);
    } else {
        // A reply is written whole and then the sending side is shut down: nothing is gained by
        // holding its last small segment back, and the wait would cost every request.
        BOOL no_delay = TRUE;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&no_delay),
                   sizeof(no_delay));
        WSAAsyncSelect(sock, s->window, HTTP_WM_CONNECTION, FD_READ | FD_WRITE | FD_CLOSE);
        http_connection *c = _http_connection_new(sock);
        utf8_copy_counted(c->peer, peer.buf, peer.len < static_cast<int32_t>(sizeof(c->peer)) ? peer.len : 0);
        c->prev = s->last;
        if (s->last) {
            s->last->next = c;
        } else {
            s->first = c;
        }
        s->last = c;
    }
    utf8_buf_kill(&peer);
}

void _chunks_free(http_connection *c, http_chunk *keep)
{
    http_chunk *k = c->chunk_first;
    while (k) {
        http_chunk *next = k->next;
        if (k != keep) mem_free(k);
        k = next;
    }
    c->chunk_first = c->chunk_last = keep;
    c->chunk_count = keep ? 1 : 0;
    if (keep) keep->next = nullptr;
}

// The line in the chain ends at offset `end` of the last chunk: the line as one text.
void _handle_line(http_connection *c, size_t start, size_t end)
{
    http_chunk *last = c->chunk_last;
    last->data[end] = 0;
    if (c->chunk_count == 1) {
        _http_connection_parse_line(c, last->data + start);
        return;
    }
    size_t total = static_cast<size_t>(c->chunk_count - 1) * HTTP_CHUNK_DATA + end;
    char *line = static_cast<char *>(mem_alloc(total + 1));
    size_t at = 0;
    for (http_chunk *k = c->chunk_first; k != last; k = k->next) {
        mem_copy(line + at, k->data, HTTP_CHUNK_DATA);
        at += HTTP_CHUNK_DATA;
    }
    mem_copy(line + at, last->data, end);
    line[total] = 0;
    _chunks_free(c, last);
    _http_connection_parse_line(c, line);
    mem_free(line);
}

// -> 0 to close, 1 to keep.
int _http_connection_receive(http_connection *c)
{
    for (;;) {
        if (!c->chunk_last || c->chunk_used == HTTP_CHUNK_DATA) {
            http_chunk *k = static_cast<http_chunk *>(mem_alloc(sizeof(http_chunk)));
            k->next = nullptr;
            if (c->chunk_last) {
                c->chunk_last->next = k;
            } else {
                c->chunk_first = k;
            }
            c->chunk_last = k;
            c->chunk_used = 0;
            c->chunk_count++;
        }
        int room = static_cast<int>(HTTP_CHUNK_DATA - c->chunk_used);
        int n = recv(c->socket, c->chunk_last->data + c->chunk_used, room, 0);
        if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : 0;
        if (n == 0) return 0;
        if (c->request_done) {
            // Whatever follows the request is read and dropped, one read per event, so that a
            // client that keeps sending cannot hold the UI thread here.
            c->chunk_used = 0;
            return 1;
        }
        // Only the bytes within the limit may end the request.
        size_t room_left = _http_limits.max_request_bytes > c->request_bytes
                               ? _http_limits.max_request_bytes - c->request_bytes
                               : 0;
        c->request_bytes += static_cast<size_t>(n);
        size_t scan = c->chunk_used;
        c->chunk_used += static_cast<size_t>(n);
        size_t scan_end = scan + (static_cast<size_t>(n) < room_left ? static_cast<size_t>(n) : room_left);
        size_t start = 0;
        int found = 0;
        for (size_t i = scan; i < scan_end && !c->request_done; i++) {
            if (c->chunk_last->data[i] != '\n') continue;
            found = 1;
            _handle_line(c, start, i);
            start = i + 1;
        }
        if (c->request_done) {
            _chunks_free(c, c->chunk_last);
            c->chunk_used = 0;
            continue;
        }
        if (found) {
            mem_move(c->chunk_last->data, c->chunk_last->data + start, c->chunk_used - start);
            c->chunk_used -= start;
        }
        if (c->request_bytes > _http_limits.max_request_bytes) {
            _chunks_free(c, c->chunk_last);
            c->chunk_used = 0;
            c->request_done = 1;
            _http_send_error(c, 400, "Bad Request");
        }
    }
}

http_connection *_find_connection(SOCKET sock)
{
    if (!_http_server) return nullptr;
    for (http_connection *c = _http_server->first; c; c = c->next) {
        if (c->socket == sock) return c;
    }
    return nullptr;
}

void _check_deadlines()
{
    uint64_t now = GetTickCount64();
    http_connection *c = _http_server->first;
    while (c) {
        http_connection *next = c->next;
        int close = 0;
        if (!c->request_done) {
            close = now - c->accepted_tick >= _http_limits.request_timeout_ms;
        } else if (c->shut_down) {
            close = now - c->shut_down_tick >= _http_limits.linger_timeout_ms;
        } else {
            size_t file_waiting = 0;
            if (c->file != INVALID_HANDLE_VALUE) {
                EnterCriticalSection(&c->lock);
                file_waiting = c->file_to_send;
                LeaveCriticalSection(&c->lock);
            }
            if (c->send_first || file_waiting)
                close = now - c->progress_tick >= _http_limits.send_stall_timeout_ms;
        }
        if (close) {
            debug_printf("http connection %d timed out\n", static_cast<int>(c->socket));
            _http_connection_close(c);
        }
        c = next;
    }
}

LRESULT CALLBACK _http_server_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (_http_server && window == _http_server->window) {
        if (message == HTTP_WM_LISTENER) {
            for (http_listener *l = _http_server->listener_first; l; l = l->next)
                _http_server_accept(l->socket);
        } else if (message == HTTP_WM_CONNECTION) {
            http_connection *c = _find_connection(static_cast<SOCKET>(wparam));
            if (c) {
                if (!_http_connection_receive(c) || !_http_connection_send(c)) _http_connection_close(c);
            }
        } else if (message == WM_TIMER && wparam == HTTP_TIMER_ID) {
            _check_deadlines();
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void _queue_node(http_connection *c)
{
    http_send_node *node = static_cast<http_send_node *>(mem_alloc(sizeof(http_send_node)));
    node->next = nullptr;
    node->count = c->out_used;
    node->data = c->out_block;
    c->out_block = nullptr;
    c->out_used = 0;
    int was_empty = c->send_first == nullptr;
    if (c->send_last) {
        c->send_last->next = node;
    } else {
        c->send_first = node;
    }
    c->send_last = node;
    if (_http_server) _http_server->pending_output += node->count;
    if (was_empty) {
        c->progress_tick = GetTickCount64();
        if (_http_server && _http_server->window) {
            PostMessageW(_http_server->window, HTTP_WM_CONNECTION, static_cast<WPARAM>(c->socket), 0);
        }
    }
}

void _log_file_path(utf8_buf *path)
{
    if (*_http_setting_text(http_server_log_file_name)) {
        utf8_buf_path_resolve_data(path, http_server_log_file_name);
    } else {
        utf8_buf_data_file_path(path, "Logs\\HTTP_Server_Log", ".txt");
    }
}

}  // namespace

struct db *_http_server_get_db()
{
    return _http_db ? _http_db : app_get_db();
}

void _http_server_set_db(struct db *db)
{
    _http_db = db;
}

http_connection *_http_connection_new(SOCKET sock)
{
    http_connection *c = static_cast<http_connection *>(mem_alloc(sizeof(http_connection)));
    mem_set(c, 0, sizeof(http_connection));
    c->socket = sock;
    c->count = static_cast<uint32_t>(http_server_items_per_page);
    c->ascending = 1;
    c->file = INVALID_HANDLE_VALUE;
    c->accepted_tick = GetTickCount64();
    return c;
}

void _http_connection_free_output(http_connection *c)
{
    http_send_node *node = c->send_first;
    size_t unsent = 0;
    while (node) {
        http_send_node *next = node->next;
        unsent += node->count;
        mem_free(node->data);
        mem_free(node);
        node = next;
    }
    unsent -= c->send_offset;
    if (_http_server && c->send_first) _http_server->pending_output -= unsent;
    c->send_first = c->send_last = nullptr;
    c->send_offset = 0;
    if (c->out_block) mem_free(c->out_block);
    c->out_block = nullptr;
    c->out_used = 0;
    _chunks_free(c, nullptr);
    c->chunk_used = 0;
}

void _http_connection_close(http_connection *c)
{
    http_server *s = _http_server;
    if (s) {
        if (c->prev) {
            c->prev->next = c->next;
        } else if (s->first == c) {
            s->first = c->next;
        }
        if (c->next) {
            c->next->prev = c->prev;
        } else if (s->last == c) {
            s->last = c->prev;
        }
    }
    if (c->request_target) mem_free(c->request_target);
    _http_transfer_end(c);
    _http_connection_free_output(c);
    if (c->socket != INVALID_SOCKET) closesocket(c->socket);
    if (c->search) mem_free(c->search);
    if (s && c->queued) {
        if (c->queue_prev) {
            c->queue_prev->queue_next = c->queue_next;
        } else {
            s->queue_first = c->queue_next;
        }
        if (c->queue_next) {
            c->queue_next->queue_prev = c->queue_prev;
        } else {
            s->queue_last = c->queue_prev;
        }
    }
    int was_current = s && s->current == c;
    mem_free(c);
    if (was_current) {
        db_cancel_query(s->query);
        s->last_valid = 0;
        s->current = nullptr;
    }
    // A closed connection may free the output budget or the shared query for the next request.
    if (s && !s->current) _http_server_process_queue();
}

void http_server_log(http_connection *c, const char *format, ...)
{
    if (!http_server_logging_enabled) return;
    va_list args;
    va_start(args, format);
    char *message = utf8_alloc_vprintf(format, args);
    va_end(args);
    utf8_buf path;
    utf8_buf_init(&path);
    _log_file_path(&path);
    os_text_file_trim(path.buf, http_server_log_max_size, http_server_log_delta_size);
    debug_color_printf(HTTP_LOG_COLOR, "%s", message);
    os_folder_create_path(path.buf);
    output_file *f = output_file_open_append(path.buf);
    if (f) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        utf8_buf line;
        utf8_buf_init(&line);
        utf8_buf_format_filetime(&line, (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime,
                                 0);
        utf8_buf_cat_utf8(&line, ": ");
        if (c) utf8_buf_cat_printf(&line, "%d: %s: ", static_cast<int>(c->socket), c->peer);
        utf8_buf_cat_utf8(&line, message);
        output_file_write(f, line.buf, static_cast<uint64_t>(line.len));
        output_file_close(f);
        utf8_buf_kill(&line);
    }
    utf8_buf_kill(&path);
    mem_free(message);
}

void _http_write(http_connection *c, const void *bytes, size_t length)
{
    const char *p = static_cast<const char *>(bytes);
    while (length) {
        if (!c->out_block || c->out_used == HTTP_BLOCK_SIZE) {
            if (c->out_block) _queue_node(c);
            c->out_block = static_cast<char *>(mem_alloc(HTTP_BLOCK_SIZE));
            c->out_used = 0;
        }
        size_t n = HTTP_BLOCK_SIZE - c->out_used;
        if (n > length) n = length;
        mem_copy(c->out_block + c->out_used, p, n);
        c->out_used += n;
        p += n;
        length -= n;
    }
}

void _http_write_text(http_connection *c, const char *text)
{
    _http_write(c, text, strlen(text));
}

void _http_printf(http_connection *c, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = utf8_alloc_vprintf(format, args);
    va_end(args);
    _http_write_text(c, text);
    mem_free(text);
}

void _http_write_html(http_connection *c, const char *text)
{
    utf8_buf b;
    utf8_buf_init(&b);
    _http_html_escape(&b, text);
    _http_write(c, b.buf, static_cast<size_t>(b.len));
    utf8_buf_kill(&b);
}

void _http_write_template(http_connection *c, int id)
{
    _http_write_text(c, _http_server ? _http_server->templates[id] : http_template_defaults[id]);
}

void _http_connection_finish(http_connection *c)
{
    if (c->out_block && c->out_used) {
        _queue_node(c);
    } else if (c->out_block) {
        mem_free(c->out_block);
        c->out_block = nullptr;
    }
    c->reply_complete = 1;
    if (_http_server && _http_server->window) {
        PostMessageW(_http_server->window, HTTP_WM_CONNECTION, static_cast<WPARAM>(c->socket), 0);
    }
}

int _http_connection_send(http_connection *c)
{
    while (c->send_first) {
        http_send_node *node = c->send_first;
        size_t rest = node->count - c->send_offset;
        int chunk = rest > 0x40000000 ? 0x40000000 : static_cast<int>(rest);
        int n = send(c->socket, node->data + c->send_offset, chunk, 0);
        if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : 0;
        if (n == 0) return 0;
        c->progress_tick = GetTickCount64();
        c->send_offset += static_cast<size_t>(n);
        if (_http_server) _http_server->pending_output -= static_cast<size_t>(n);
        if (c->send_offset == node->count) {
            c->send_first = node->next;
            if (!c->send_first) c->send_last = nullptr;
            c->send_offset = 0;
            mem_free(node->data);
            mem_free(node);
        }
    }
    // The budget may have room again for the queue's next reply.
    if (_http_server && !_http_server->current && _http_server->queue_first) _http_server_process_queue();
    if (!c->reply_complete) return 1;
    if (c->file == INVALID_HANDLE_VALUE) {
        if (!c->shut_down) {
            shutdown(c->socket, SD_SEND);
            c->shut_down = 1;
            c->shut_down_tick = GetTickCount64();
        }
        return 1;
    }
    EnterCriticalSection(&c->lock);
    size_t to_send = c->file_to_send;
    size_t fill = c->file_buffer_fill;
    int state = c->reader_state;
    LeaveCriticalSection(&c->lock);
    while (to_send) {
        int n = send(c->socket, c->file_buffer + (fill - to_send), static_cast<int>(to_send), 0);
        if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : 0;
        if (n == 0) return 0;
        c->progress_tick = GetTickCount64();
        to_send -= static_cast<size_t>(n);
        EnterCriticalSection(&c->lock);
        c->file_to_send = to_send;
        state = c->reader_state;
        LeaveCriticalSection(&c->lock);
    }
    if (state == 1) {
        if (!c->shut_down) {
            shutdown(c->socket, SD_SEND);
            c->shut_down = 1;
            c->shut_down_tick = GetTickCount64();
        }
        return 1;
    }
    if (state == 2) return 0;
    SetEvent(c->wake);
    return 1;
}

void _http_format_date(utf8_buf *out, const SYSTEMTIME *t)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (t->wDayOfWeek > 6 || t->wMonth < 1 || t->wMonth > 12) {
        utf8_buf_empty(out);
        return;
    }
    utf8_buf_printf(out, "%s, %02d %s %d %02d:%02d:%02d GMT", days[t->wDayOfWeek], t->wDay,
                    months[t->wMonth - 1], t->wYear, t->wHour, t->wMinute, t->wSecond);
}

void _http_format_filetime_date(utf8_buf *out, uint64_t filetime)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(filetime);
    ft.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
    SYSTEMTIME t;
    if (!FileTimeToSystemTime(&ft, &t)) {
        utf8_buf_empty(out);
        return;
    }
    _http_format_date(out, &t);
}

void _http_format_now_date(utf8_buf *out)
{
    SYSTEMTIME t;
    GetSystemTime(&t);
    _http_format_date(out, &t);
}

void http_server_start(HWND owner)
{
    if (!allow_http_server) return;
    utf8_buf error;
    utf8_buf_init(&error);
    utf8_buf_empty(&error);
    if (!_http_server) {
        WSADATA data;
        int result = WSAStartup(MAKEWORD(1, 1), &data);
        if (result != 0) {
            _server_error(&error, 1120, result);
        } else {
            http_server *s = static_cast<http_server *>(mem_alloc(sizeof(http_server)));
            mem_set(s, 0, sizeof(http_server));
            _http_server = s;
            _http_templates_load(s->templates);
            s->port = http_server_port;
            s->bindings = utf8_alloc(_http_setting_text(http_server_bindings));
            s->query = db_query_create(_http_server_get_db(), 0, _http_server_query_proc, nullptr);
            os_register_class(0, HTTP_WINDOW_CLASS, _http_server_proc, nullptr, nullptr, nullptr);
            s->window = os_create_window(0, HTTP_WINDOW_CLASS, HTTP_WINDOW_CLASS, WS_OVERLAPPED, 0, 0, 0, 0,
                                         nullptr, nullptr, os_instance, nullptr);
            SetTimer(s->window, HTTP_TIMER_ID, _http_limits.timer_ms, nullptr);
            int low = LOBYTE(data.wVersion), high = HIBYTE(data.wVersion);
            if (low == 1 || high == 1) {
                if (!*s->bindings) {
                    _http_server_listen(&error, nullptr);
                } else {
                    utf8_buf item;
                    utf8_buf_init(&item);
                    const char *cursor = s->bindings;
                    while ((cursor = utf8_buf_next_list_item(&item, cursor)) != nullptr) {
                        if (item.len && !_http_server_listen(&error, item.buf)) break;
                    }
                    utf8_buf_kill(&item);
                }
            } else {
                utf8_buf_printf(&error, ui_text(1121), low, high);
            }
            if (s->listener_first) {
                http_server_log(nullptr, "HTTP server online.\r\n");
                utf8_buf_kill(&error);
                return;
            }
            http_server_stop();
        }
    }
    if (error.len) os_message_box(owner, MB_ICONERROR, ui_text(0), ui_text(1101), error.buf);
    utf8_buf_kill(&error);
}

void http_server_stop()
{
    http_server *s = _http_server;
    if (!s) return;
    while (s->listener_first) {
        http_listener *l = s->listener_first;
        s->listener_first = l->next;
        closesocket(l->socket);
        mem_free(l);
    }
    s->listener_last = nullptr;
    // The queue goes first: closing the current request would start the next queued search.
    while (s->queue_first) {
        http_connection *c = s->queue_first;
        s->queue_first = c->queue_next;
        c->queued = 0;
        c->queue_next = c->queue_prev = nullptr;
    }
    s->queue_last = nullptr;
    if (s->current) {
        db_cancel_query(s->query);
        s->current = nullptr;
    }
    while (s->first) _http_connection_close(s->first);
    mem_free(s->bindings);
    db_destroy_query(s->query);
    KillTimer(s->window, HTTP_TIMER_ID);
    DestroyWindow(s->window);
    if (s->last_search) mem_free(s->last_search);
    _http_templates_free(s->templates);
    http_server_log(nullptr, "HTTP server offline.\r\n");
    mem_free(s);
    _http_server = nullptr;
    WSACleanup();
}

int http_server_apply_settings(HWND owner)
{
    if (!http_server_enabled) {
        http_server_stop();
        return 1;
    }
    if (_http_server && (_http_server->port != http_server_port ||
                         strcmp(_http_server->bindings, _http_setting_text(http_server_bindings)) != 0)) {
        http_server_stop();
    }
    http_server_start(owner);
    return _http_server != nullptr;
}
