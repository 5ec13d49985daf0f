// HTTP server core: starting and stopping from the settings, the listeners, the connections with
// their receive chain and output queue, the deadlines, the HTTP date and the server log. The whole
// server runs on the UI thread; socket events arrive as messages at the server's hidden window.
#include "base/list.h"
#include "net/http_server.h"

#include "net/http_server_internal.h"

#include <ws2tcpip.h>

#include <cstdarg>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/list_item.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "db/db_job.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "os/os_window.h"
#include "net/ctp_server.h"
#include "net/net_turns.h"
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
    30000,      // HTTP_SEARCH_BUDGET_MS
    5000,       // HTTP_STALE_REQUEST_MS
};
http_limits _http_limits = HTTP_DEFAULT_LIMITS;

http_server *_http_server = nullptr;

namespace {

constexpr const char *HTTP_WINDOW_CLASS = "Corvenlake_HTTP_SERVER";
constexpr UINT HTTP_LOG_COLOR = 0xFF00FFFF;
// The log file, open from the first line to the server's stop.
net_conn_log_file _http_log_file = {};

struct db *_http_db = nullptr;

// Lines that a flood of connections would write thousands of times a second: summed up.
debug_summary _refused_lines = {"http connections refused", 0, 0};
debug_summary _closed_lines = {"http connections closed for a new one", 0, 0};
debug_summary _lingered_lines = {"refused http connections timed out", 0, 0};
debug_summary _full_lines = {"http accepts put off at the bound", 0, 0};

// Listeners on every item of the bindings, up to the first that fails.
void _http_server_listen(utf8_buf *error)
{
    http_server *s = _http_server;
    net_conn_listen(&s->listeners, s->bindings, s->port, s->window, HTTP_WM_LISTENER, error);
}

// -> 0 to close, 1 to keep.
int _http_connection_receive(http_connection *c)
{
    return net_conn_receive(&c->receiver, c->socket, _http_connection_line, c) != NET_CONN_RECEIVE_END;
}

// Runs a connection's receive handler (for a read or close event) and its send handler, and
// closes it when either says so: 0 when it was closed.
int _connection_event(http_connection *c, int receive)
{
    // Its send handler runs next: output made meanwhile needs no wake-up message.
    _http_server->handling = c;
    const int received = !receive || _http_connection_receive(c);
    _http_server->handling = nullptr;
    if (received && _http_connection_send(c)) return 1;
    _http_connection_close(c);
    return 0;
}

// Closes the oldest connection (of that peer, or of any with a null peer) that has not sent its
// whole request within the bound, to take a new one: slow or idle clients would otherwise keep
// everyone else of their address out. A younger one is left alone, as its client may be about to
// send. A request may also sit whole in the socket while its read event waits in the queue: what
// waits is read first, so that such a client is answered, and the one closed has nothing unread
// and sees the end of its connection rather than a reset. 1 when a connection went.
int _close_stale(const net_conn_peer *peer, const char *peer_text)
{
    const uint64_t now = GetTickCount64();
    http_connection *c = _http_server->first;
    while (c) {
        // Reading a connection may close it, and no other.
        http_connection *next = c->next;
        if (!c->request_done && (!peer || net_conn_peer_equal(&c->peer_address, peer)) &&
            os_ticks_since(now, c->accepted_tick) >= _http_limits.stale_request_ms) {
            if (!_connection_event(c, 1)) return 1;
            if (!c->request_done) {
                debug_summary_printf(&_closed_lines, "http connection %d closed for a new one from %s\n",
                                     static_cast<int>(c->socket), peer_text);
                _http_connection_close(c);
                return 1;
            }
        }
        c = next;
    }
    return 0;
}

// Makes room under both caps for one more connection of that peer: 0 when a cap is reached and no
// connection that counts towards it may be closed.
int _make_room(const net_conn_peer *peer, const char *peer_text)
{
    // A connection only told that the server is busy takes no place: it lives only until its
    // client reads that and closes, and counting it would refuse the next request of its address
    // again while refusals come faster than their closes are read. Twice the cap still bounds them.
    int total = 0, same_peer = 0;
    for (http_connection *c = _http_server->first; c; c = c->next) {
        if (c->refused) continue;
        total++;
        if (net_conn_peer_equal(&c->peer_address, peer)) same_peer++;
    }
    if (same_peer >= _http_limits.max_connections_per_peer) {
        if (!_close_stale(peer, peer_text)) return 0;
        total--;
    }
    if (total >= _http_limits.max_connections && !_close_stale(nullptr, peer_text)) return 0;
    return 1;
}

int _connection_count()
{
    int n = 0;
    for (http_connection *c = _http_server->first; c; c = c->next) n++;
    return n;
}

int32_t _http_server_accept(SOCKET listener)
{
    http_server *s = _http_server;
    // Connections only told that the server is busy count too, for the short time they live, and
    // twice the cap bounds them all. At the bound no one is accepted: closed at once with its
    // request unread, a newcomer would be reset. It waits in the kernel's queue instead, the
    // listener held, until a connection ends.
    const int connections = _connection_count();
    if (connections >= 2 * _http_limits.max_connections) {
        debug_summary_printf(&_full_lines, "http accept put off: %d connections\n", connections);
        return NET_CONN_ACCEPT_FULL;
    }
    // The peer's address comes with the accept: asking the socket for it again costs a call into
    // the system for every request.
    sockaddr_storage from = {};
    int from_length = sizeof(from);
    SOCKET sock = accept(listener, reinterpret_cast<sockaddr *>(&from), &from_length);
    if (sock == INVALID_SOCKET) return NET_CONN_ACCEPT_NONE;
    utf8_buf peer;
    utf8_buf_init(&peer);
    utf8_buf_format_address(&peer, reinterpret_cast<const sockaddr *>(&from));
    net_conn_peer address;
    net_conn_peer_from_address(&address, reinterpret_cast<const sockaddr *>(&from));
    const int room = _make_room(&address, peer.buf);
    // A reply is written whole and then the sending side is shut down: nothing is gained by
    // holding its last small segment back, and the wait would cost every request.
    BOOL no_delay = TRUE;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&no_delay), sizeof(no_delay));
    WSAAsyncSelect(sock, s->window, HTTP_WM_CONNECTION, FD_READ | FD_WRITE | FD_CLOSE);
    http_connection *c = _http_connection_new(sock);
    utf8_copy_counted(c->peer, peer.buf, peer.len < static_cast<int32_t>(sizeof(c->peer)) ? peer.len : 0);
    c->peer_address = address;
    list_link_tail(&s->first, &s->last, c);
    // A client that cannot be taken is told so rather than reset.
    if (!room) {
        debug_summary_printf(&_refused_lines, "http connection %d refused: no room for %s\n",
                             static_cast<int>(sock), peer.buf);
        c->request_done = 1;
        c->receiver.discard = 1;
        c->receiver.line_cap = 0;
        c->refused = 1;
        _http_send_error(c, 503, "Service Unavailable");
    }
    utf8_buf_kill(&peer);
    return NET_CONN_ACCEPT_TAKEN;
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
    http_server *s = _http_server;
    s->checked_tick = now;
    net_conn_listeners_sweep(&s->listeners, _http_server_accept);
    debug_summary_flush(&_refused_lines);
    debug_summary_flush(&_closed_lines);
    debug_summary_flush(&_lingered_lines);
    debug_summary_flush(&_full_lines);
    if (s->current && os_ticks_since(now, s->current_tick) >= _http_limits.search_budget_ms) {
        // Anyone may send a search that costs minutes: past its budget it is stopped and the
        // client hears that the server could not answer.
        http_connection *late = s->current;
        s->current = nullptr;
        late->turn = 0;
        s->last_valid = 0;
        db_cancel_query_no_wait(s->query);
        debug_printf("http search of connection %d stopped after %I64u ms\n", static_cast<int>(late->socket),
                     now - s->current_tick);
        _http_send_error(late, 503, "Service Unavailable");
    }
    _http_server_process_queue();
    http_connection *c = s->first;
    while (c) {
        http_connection *next = c->next;
        int close = 0;
        if (!c->request_done) {
            close = os_ticks_since(now, c->accepted_tick) >= _http_limits.request_timeout_ms;
        } else if (c->shut_down) {
            close = os_ticks_since(now, c->shut_down_tick) >= _http_limits.linger_timeout_ms;
        } else {
            size_t file_waiting = net_conn_reader_waiting(&c->reader);
            if (c->output.unsent || file_waiting)
                close = os_ticks_since(now, c->progress_tick) >= _http_limits.send_stall_timeout_ms;
        }
        if (close) {
            // A refused client that keeps its end open lingers by the thousand in a flood.
            if (c->refused) {
                debug_summary_printf(&_lingered_lines, "refused http connection %d timed out\n",
                                     static_cast<int>(c->socket));
            } else {
                debug_printf("http connection %d timed out\n", static_cast<int>(c->socket));
            }
            _http_connection_close(c);
        }
        c = next;
    }
}

LRESULT CALLBACK _http_server_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (_http_server && window == _http_server->window) {
        http_server_check_deadlines_due();
        ctp_server_check_deadlines_due();
        if (!_http_server) return DefWindowProcW(window, message, wparam, lparam);
        if (message == HTTP_WM_LISTENER) {
            net_conn_listeners_accept(&_http_server->listeners, _http_server_accept);
        } else if (message == HTTP_WM_CONNECTION) {
            http_connection *c = _find_connection(static_cast<SOCKET>(wparam));
            if (c) {
                // Input comes only with a read or close event (or an error): a write event and the
                // server's own wake-ups just go on sending. A receive that finds nothing still
                // costs a call into the system, several for every request.
                const WORD event = WSAGETSELECTEVENT(lparam);
                _connection_event(c, (event & (FD_READ | FD_CLOSE)) || WSAGETSELECTERROR(lparam));
            }
            // A connection that ended here leaves room for what waits at once.
            net_conn_listeners_take_due(&_http_server->listeners, _http_server_accept);
        } else if (message == HTTP_WM_ROOM) {
            net_conn_listeners_take_due(&_http_server->listeners, _http_server_accept);
        } else if (message == HTTP_WM_DEADLINES) {
            net_conn_tick_taken(&_http_server->tick);
            _check_deadlines();
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Sendable bytes arrived on an empty queue: the send handler is woken.
void _output_woke(http_connection *c)
{
    c->progress_tick = GetTickCount64();
    if (_http_server && _http_server->window && _http_server->handling != c) {
        PostMessageW(_http_server->window, HTTP_WM_CONNECTION, static_cast<WPARAM>(c->socket), 0);
    }
}

}  // namespace

void http_server_check_deadlines_due()
{
    if (_http_server && os_ticks_since(GetTickCount64(), _http_server->checked_tick) >= _http_limits.timer_ms)
        _check_deadlines();
}

struct db *_http_server_get_db()
{
    return _http_db ? _http_db : http_server_db_source();
}

void _http_server_set_db(struct db *db)
{
    _http_db = db;
}

int _http_db_busy()
{
    return _http_server && db_query_is_busy(_http_server->query);
}

http_connection *_http_connection_new(SOCKET sock)
{
    http_connection *c = static_cast<http_connection *>(mem_alloc(sizeof(http_connection)));
    mem_set(c, 0, sizeof(http_connection));
    c->socket = sock;
    c->count = static_cast<uint32_t>(http_server_items_per_page);
    c->ascending = 1;
    net_conn_reader_init(&c->reader);
    c->receiver.line_cap = _http_limits.max_request_bytes;
    c->output.total_unsent = _http_server ? &_http_server->pending_output : nullptr;
    c->accepted_tick = GetTickCount64();
    return c;
}

void _http_connection_free_output(http_connection *c)
{
    net_conn_output_free(&c->output);
    net_conn_receiver_free(&c->receiver);
}

void _http_connection_close(http_connection *c)
{
    http_server *s = _http_server;
    // A connection refused before it was linked has no links and is not the first.
    if (s && (c->prev || s->first == c)) {
        list_unlink(&s->first, &s->last, c);
        // A listener held for a refusal takes again now that there is room.
        net_conn_listeners_room(&s->listeners, s->window, HTTP_WM_ROOM);
    }
    if (c->request_target) mem_free(c->request_target);
    _http_transfer_end(c);
    _http_connection_free_output(c);
    if (c->socket != INVALID_SOCKET) closesocket(c->socket);
    if (c->search) mem_free(c->search);
    if (c->path_request) mem_free(c->path_request);
    if (s && c->queued)
        list_unlink(&s->queue_first, &s->queue_last, c, &http_connection::queue_next,
                    &http_connection::queue_prev);
    int was_current = s && s->current == c;
    mem_free(c);
    if (was_current) {
        // The search stops at once; its end comes as a ready event, which goes on with the queue.
        db_cancel_query_no_wait(s->query);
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
    // A refused connection's reply stays out of the debug log, where the refusals are summed up.
    const int debug_copy = !(c && c->refused);
    net_conn_log_settings settings = {http_server_logging_enabled,
                                      http_server_log_file_name,
                                      "Logs\\HTTP_Server_Log",
                                      http_server_log_max_size,
                                      http_server_log_delta_size,
                                      HTTP_LOG_COLOR,
                                      debug_copy,
                                      &_http_log_file};
    net_conn_log(&settings, c ? c->socket : INVALID_SOCKET, c ? c->peer : nullptr, message);
    mem_free(message);
}

void _http_write(http_connection *c, const void *bytes, size_t length)
{
    if (net_conn_output_write(&c->output, bytes, length)) _output_woke(c);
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
    if (net_conn_output_flush(&c->output)) c->progress_tick = GetTickCount64();
    c->reply_complete = 1;
    if (_http_server && _http_server->window && _http_server->handling != c) {
        PostMessageW(_http_server->window, HTTP_WM_CONNECTION, static_cast<WPARAM>(c->socket), 0);
    }
}

int _http_connection_send(http_connection *c)
{
    int error = 0, progress = 0;
    int ok = net_conn_output_send(&c->output, c->socket, &error, &progress);
    if (progress) c->progress_tick = GetTickCount64();
    if (!ok) return 0;
    if (c->output.unsent) return 1;
    // The budget may have room again for the queue's next reply.
    if (_http_server && !_http_server->current && _http_server->queue_first) _http_server_process_queue();
    if (!c->reply_complete) return 1;
    if (net_conn_reader_running(&c->reader)) {
        progress = 0;
        int32_t sent = net_conn_reader_send(&c->reader, c->socket, &error, &progress);
        if (progress) c->progress_tick = GetTickCount64();
        if (sent == NET_CONN_SEND_WAIT) return 1;
        if (sent != NET_CONN_SEND_DONE) return 0;
    }
    if (!c->shut_down) {
        shutdown(c->socket, SD_SEND);
        c->shut_down = 1;
        c->shut_down_tick = GetTickCount64();
    }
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
    if (!_http_server && net_conn_winsock_start(&error)) {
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
        net_conn_tick_start(&s->tick, s->window, HTTP_WM_DEADLINES, _http_limits.timer_ms);
        _http_server_listen(&error);
        if (s->listeners.first) {
            http_server_log(nullptr, "HTTP server online.\r\n");
            utf8_buf_kill(&error);
            return;
        }
        http_server_stop();
    }
    if (error.len) os_message_box(owner, MB_ICONERROR, ui_text(0), ui_text(1101), error.buf);
    utf8_buf_kill(&error);
}

void http_server_stop()
{
    http_server *s = _http_server;
    if (!s) return;
    net_conn_listeners_close(&s->listeners);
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
    net_conn_tick_stop(&s->tick);
    DestroyWindow(s->window);
    if (s->last_search) mem_free(s->last_search);
    _http_templates_free(s->templates);
    http_server_log(nullptr, "HTTP server offline.\r\n");
    net_conn_log_close(&_http_log_file);
    mem_free(s);
    _http_server = nullptr;
    net_conn_winsock_stop();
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
