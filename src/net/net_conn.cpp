// What the servers and the client share of a TCP connection: Winsock start, listeners, the line
// receiver (net_conn_receive.cpp), the output queue, the file reader and the server log.
#include "net/net_conn.h"

#include <ws2tcpip.h>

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

namespace {

void _error_text(utf8_buf *error, int id, int value)
{
    utf8_buf_printf(error, ui_text(id), value);
}

// -> 1 when at least one listener was made for the item and nothing failed.
int _listen_item(net_conn_listener_list *list, const char *node, int32_t port, HWND window, UINT message,
                 utf8_buf *error)
{
    char service[16];
    utf8_sprintf(service, "%d", port);
    addrinfo hints = {};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    if (os_getaddrinfo(node, service, &hints, &found) != 0) return 0;
    int made = 0;
    for (addrinfo *a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        debug_printf("bind to family %d, protocol %d, socktype %d\n", a->ai_family, a->ai_protocol,
                     a->ai_socktype);
        SOCKET sock = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        int failed = 0;
        if (sock == INVALID_SOCKET) {
            _error_text(error, 1119, WSAGetLastError());
            failed = 1;
        } else if (bind(sock, a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR) {
            _error_text(error, 1115, WSAGetLastError());
            debug_color_printf(0xFFFF0000, "%s\n", error->buf);
            failed = 1;
        } else if (listen(sock, SOMAXCONN) == SOCKET_ERROR) {
            _error_text(error, 1114, WSAGetLastError());
            failed = 1;
        }
        if (failed) {
            if (sock != INVALID_SOCKET) closesocket(sock);
            os_freeaddrinfo(found);
            return 0;
        }
        net_conn_listener *l = static_cast<net_conn_listener *>(mem_alloc(sizeof(net_conn_listener)));
        l->next = nullptr;
        l->socket = sock;
        l->held = 0;
        if (list->last) {
            list->last->next = l;
        } else {
            list->first = l;
        }
        list->last = l;
        WSAAsyncSelect(sock, window, message, FD_ACCEPT | FD_CLOSE);
        made = 1;
    }
    os_freeaddrinfo(found);
    return made;
}

// ---------------------------------------------------------------------------------------------
// Output

void _unsent_add(net_conn_output *o, size_t n)
{
    o->unsent += n;
    if (o->total_unsent) *o->total_unsent += n;
}

void _unsent_sub(net_conn_output *o, size_t n)
{
    o->unsent -= n;
    if (o->total_unsent) *o->total_unsent -= n;
}

// Makes the written bytes of a block sendable; 1 when the queue had nothing to send before.
int _make_sendable(net_conn_output *o, net_conn_block *b)
{
    if (b->sendable == b->used) return 0;
    int was_empty = o->unsent == 0;
    _unsent_add(o, b->used - b->sendable);
    b->sendable = b->used;
    return was_empty;
}

// ---------------------------------------------------------------------------------------------
// Reader

void _reader_post(net_conn_reader *r)
{
    EnterCriticalSection(&r->lock);
    HWND window = r->window;
    UINT message = r->message;
    WPARAM wparam = r->wparam;
    LeaveCriticalSection(&r->lock);
    if (window) PostMessageW(window, message, wparam, 0);
}

void _reader_end(net_conn_reader *r, int state)
{
    EnterCriticalSection(&r->lock);
    r->state = state;
    LeaveCriticalSection(&r->lock);
    _reader_post(r);
}

void _reader_thread_proc(void *param)
{
    net_conn_reader *r = static_cast<net_conn_reader *>(param);
    if (r->start && !os_file_seek(r->file, static_cast<int64_t>(r->start), FILE_BEGIN)) {
        _reader_end(r, 2);
        return;
    }
    uint64_t read_so_far = 0;
    for (;;) {
        WaitForSingleObject(r->wake, INFINITE);
        ResetEvent(r->wake);
        EnterCriticalSection(&r->lock);
        int stop = r->stop;
        size_t pending = r->to_send;
        LeaveCriticalSection(&r->lock);
        if (stop) return;
        if (pending) continue;
        DWORD want = static_cast<DWORD>(NET_CONN_BLOCK_SIZE);
        if (r->length && r->length - read_so_far < want) want = static_cast<DWORD>(r->length - read_so_far);
        DWORD got = 0;
        if (want && !ReadFile(r->file, r->buffer, want, &got, nullptr)) {
            _reader_end(r, 2);
            return;
        }
        if (!got) {
            _reader_end(r, 1);
            return;
        }
        EnterCriticalSection(&r->lock);
        r->fill = got;
        r->to_send = got;
        LeaveCriticalSection(&r->lock);
        _reader_post(r);
        read_so_far += got;
    }
}

}  // namespace

int net_conn_winsock_start(utf8_buf *error)
{
    WSADATA data;
    int result = WSAStartup(MAKEWORD(1, 1), &data);
    if (result != 0) {
        _error_text(error, 1120, result);
        return 0;
    }
    int low = LOBYTE(data.wVersion), high = HIBYTE(data.wVersion);
    if (low != 1 && high != 1) {
        utf8_buf_printf(error, ui_text(1121), low, high);
        WSACleanup();
        return 0;
    }
    return 1;
}

void net_conn_winsock_stop()
{
    WSACleanup();
}

void net_conn_listen(net_conn_listener_list *list, const char *bindings, int32_t port, HWND window,
                     UINT message, utf8_buf *error)
{
    // A port Winsock cannot listen on would become any port, or another one: the resolver's
    // answer for a service it does not know says why.
    if (!endpoint_port_is_valid(port)) {
        _error_text(error, 1117, WSATYPE_NOT_FOUND);
        return;
    }
    if (!bindings || !*bindings) {
        _listen_item(list, nullptr, port, window, message, error);
        return;
    }
    utf8_buf item;
    utf8_buf_init(&item);
    const char *cursor = bindings;
    while ((cursor = utf8_buf_next_list_item(&item, cursor)) != nullptr) {
        if (item.len && !_listen_item(list, item.buf, port, window, message, error)) break;
    }
    utf8_buf_kill(&item);
}

void net_conn_listeners_close(net_conn_listener_list *list)
{
    while (list->first) {
        net_conn_listener *l = list->first;
        list->first = l->next;
        closesocket(l->socket);
        mem_free(l);
    }
    list->last = nullptr;
}

namespace {

// Whether what an accept did holds its listener: a newcomer turned away, or left waiting.
bool _holds(int32_t result)
{
    return result == NET_CONN_ACCEPT_REFUSED || result == NET_CONN_ACCEPT_FULL;
}

// Takes what waits on the listener, up to the batch, a full server or, unless told to go on, the
// first refusal; either holds the listener.
void _take(net_conn_listener *l, net_conn_accept_func accept, bool past_refusals)
{
    l->held = 0;
    for (int n = 0; n < NET_CONN_TAKE_BATCH; n++) {
        const int32_t result = accept(l->socket);
        if (result == NET_CONN_ACCEPT_NONE) return;
        if (_holds(result)) {
            l->held = 1;
            if (result == NET_CONN_ACCEPT_FULL || !past_refusals) return;
        }
    }
}

}  // namespace

void net_conn_listeners_accept(net_conn_listener_list *list, net_conn_accept_func accept)
{
    // One accept an event: under Wine, taking on until none waited at each event left the HTTP
    // listener without events now and then until its next sweep, beside a storm of CTP refusals.
    for (net_conn_listener *l = list->first; l; l = l->next) {
        if (!l->held && _holds(accept(l->socket))) l->held = 1;
    }
}

void net_conn_listeners_room(net_conn_listener_list *list, HWND window, UINT message)
{
    if (list->room) return;
    for (net_conn_listener *l = list->first; l; l = l->next) {
        if (l->held) {
            list->room = PostMessageW(window, message, 0, 0) != 0;
            return;
        }
    }
}

void net_conn_listeners_take_due(net_conn_listener_list *list, net_conn_accept_func accept)
{
    // A refusal ends the take: the connections in finish and leave room in moments, and taking on
    // would only refuse the same clients again as they come back at once.
    if (!list->room) return;
    list->room = 0;
    for (net_conn_listener *l = list->first; l; l = l->next) _take(l, accept, false);
}

void net_conn_listeners_sweep(net_conn_listener_list *list, net_conn_accept_func accept)
{
    // Under Wine the accept events of one listener whose accepts follow one another (a client
    // refused and back at once) leave those of another listener rare, a few dozen against
    // thousands, and a listener whose waiting connections were taken here may get no event of its
    // own again: taking what waits, on every listener, lets no listener starve another or stay
    // stuck. The sweep goes on past refusals: while the connections in stay (none closes to make
    // room), a client of another address waits behind the refused ones, and a batch a second
    // refuses them at a rate that costs the servers nothing.
    list->room = 0;
    for (net_conn_listener *l = list->first; l; l = l->next) _take(l, accept, true);
}

void net_conn_peer_from_address(net_conn_peer *peer, const sockaddr *address)
{
    mem_set(peer, 0, sizeof(*peer));
    if (address->sa_family == AF_INET) {
        peer->family = AF_INET;
        mem_copy(peer->bytes, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        peer->family = AF_INET6;
        mem_copy(peer->bytes, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, 16);
    }
}

void net_conn_peer_of(net_conn_peer *peer, SOCKET socket)
{
    sockaddr_storage address = {};
    int length = sizeof(address);
    if (getpeername(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) address.ss_family = 0;
    net_conn_peer_from_address(peer, reinterpret_cast<const sockaddr *>(&address));
}

int net_conn_peer_equal(const net_conn_peer *a, const net_conn_peer *b)
{
    if (a->family != b->family || !a->family) return 0;
    return memcmp(a->bytes, b->bytes, a->family == AF_INET ? 4 : 16) == 0;
}

int net_conn_output_write(net_conn_output *o, const void *bytes, size_t length)
{
    const char *p = static_cast<const char *>(bytes);
    int woke = 0;
    while (length) {
        net_conn_block *b = o->last;
        if (!b || b->used == NET_CONN_BLOCK_SIZE) {
            b = static_cast<net_conn_block *>(mem_alloc(sizeof(net_conn_block)));
            b->next = nullptr;
            b->sendable = b->used = 0;
            b->data = static_cast<char *>(mem_alloc(NET_CONN_BLOCK_SIZE));
            if (o->last) {
                o->last->next = b;
            } else {
                o->first = b;
            }
            o->last = b;
        }
        size_t n = NET_CONN_BLOCK_SIZE - b->used;
        if (n > length) n = length;
        mem_copy(b->data + b->used, p, n);
        b->used += n;
        p += n;
        length -= n;
        if (b->used == NET_CONN_BLOCK_SIZE && _make_sendable(o, b)) woke = 1;
    }
    return woke;
}

int net_conn_output_flush(net_conn_output *o)
{
    return o->last ? _make_sendable(o, o->last) : 0;
}

size_t net_conn_output_unflushed(const net_conn_output *o)
{
    return o->last ? o->last->used - o->last->sendable : 0;
}

int net_conn_output_send(net_conn_output *o, SOCKET socket, int *error, int *progress)
{
    *error = 0;
    while (o->first && o->first->sendable > o->offset) {
        net_conn_block *b = o->first;
        int n = send(socket, b->data + o->offset, static_cast<int>(b->sendable - o->offset), 0);
        if (n == SOCKET_ERROR) {
            *error = WSAGetLastError();
            return *error == WSAEWOULDBLOCK;
        }
        if (n == 0) return 0;
        *progress = 1;
        o->offset += static_cast<size_t>(n);
        _unsent_sub(o, static_cast<size_t>(n));
        // A block is done once everything written to it went out; one whose written bytes are not
        // all sendable yet stays, and the next reply fills it on.
        if (o->offset == b->used) {
            o->first = b->next;
            if (!o->first) o->last = nullptr;
            o->offset = 0;
            mem_free(b->data);
            mem_free(b);
        }
    }
    return 1;
}

void net_conn_output_copy(const net_conn_output *o, utf8_buf *out)
{
    utf8_buf_empty(out);
    for (net_conn_block *b = o->first; b; b = b->next) {
        size_t from = b == o->first ? o->offset : 0;
        utf8_buf_cat_counted(out, b->data + from, static_cast<int32_t>(b->used - from));
    }
}

void net_conn_output_free(net_conn_output *o)
{
    _unsent_sub(o, o->unsent);
    while (o->first) {
        net_conn_block *next = o->first->next;
        mem_free(o->first->data);
        mem_free(o->first);
        o->first = next;
    }
    o->last = nullptr;
    o->offset = 0;
}

HANDLE net_conn_file_open(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    HANDLE file = os_file_open_read(path, 1);
    if (file == INVALID_HANDLE_VALUE) return file;
    BY_HANDLE_FILE_INFORMATION facts;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &facts) ||
        (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    if (info) *info = facts;
    return file;
}

void net_conn_reader_init(net_conn_reader *r)
{
    mem_set(r, 0, sizeof(*r));
    r->file = INVALID_HANDLE_VALUE;
}

void net_conn_reader_start(net_conn_reader *r, HANDLE file, uint64_t start, uint64_t length, HWND window,
                           UINT message, WPARAM wparam)
{
    r->file = file;
    r->buffer = static_cast<char *>(mem_alloc(NET_CONN_BLOCK_SIZE));
    r->fill = r->to_send = 0;
    r->start = start;
    r->length = length;
    r->stop = 0;
    r->state = 0;
    r->window = window;
    r->message = message;
    r->wparam = wparam;
    InitializeCriticalSection(&r->lock);
    r->wake = os_event_create();
    r->thread = os_thread_create(_reader_thread_proc, r);
}

void net_conn_reader_set_target(net_conn_reader *r, HWND window, UINT message, WPARAM wparam)
{
    EnterCriticalSection(&r->lock);
    r->window = window;
    r->message = message;
    r->wparam = wparam;
    LeaveCriticalSection(&r->lock);
}

int net_conn_reader_running(const net_conn_reader *r)
{
    return r->file != INVALID_HANDLE_VALUE;
}

size_t net_conn_reader_waiting(net_conn_reader *r)
{
    if (!net_conn_reader_running(r)) return 0;
    EnterCriticalSection(&r->lock);
    size_t n = r->to_send;
    LeaveCriticalSection(&r->lock);
    return n;
}

int32_t net_conn_reader_send(net_conn_reader *r, SOCKET socket, int *error, int *progress)
{
    *error = 0;
    for (;;) {
        EnterCriticalSection(&r->lock);
        size_t to_send = r->to_send;
        size_t fill = r->fill;
        int state = r->state;
        LeaveCriticalSection(&r->lock);
        if (!to_send) {
            if (state == 1) return NET_CONN_SEND_DONE;
            if (state == 2) return NET_CONN_SEND_READ_ERROR;
            SetEvent(r->wake);
            return NET_CONN_SEND_WAIT;
        }
        int n = send(socket, r->buffer + (fill - to_send), static_cast<int>(to_send), 0);
        if (n == SOCKET_ERROR) {
            *error = WSAGetLastError();
            return *error == WSAEWOULDBLOCK ? NET_CONN_SEND_WAIT : NET_CONN_SEND_FAILED;
        }
        if (n == 0) return NET_CONN_SEND_FAILED;
        *progress = 1;
        EnterCriticalSection(&r->lock);
        r->to_send -= static_cast<size_t>(n);
        LeaveCriticalSection(&r->lock);
    }
}

void net_conn_reader_stop(net_conn_reader *r)
{
    if (!net_conn_reader_running(r)) return;
    EnterCriticalSection(&r->lock);
    r->stop = 1;
    LeaveCriticalSection(&r->lock);
    SetEvent(r->wake);
    os_thread_join(r->thread, INFINITE);
    CloseHandle(r->wake);
    DeleteCriticalSection(&r->lock);
    CloseHandle(r->file);
    r->file = INVALID_HANDLE_VALUE;
    mem_free(r->buffer);
    r->buffer = nullptr;
    r->thread = nullptr;
}

namespace {

// True when the file has reached the size at which the trim cuts it (the trim's own test).
bool _log_needs_trim(uint64_t size, int32_t max_size, int32_t delta_size)
{
    return max_size > 0 && delta_size > 0 && max_size >= delta_size && size >= (uint64_t)max_size;
}

void _log_close_handle(net_conn_log_file *file)
{
    if (file->handle) CloseHandle(file->handle);
    file->handle = nullptr;
}

// The kept file for the settings' path, trimmed before the line is written; null when it cannot
// be opened.
HANDLE _log_handle(const net_conn_log_settings *settings)
{
    net_conn_log_file *file = settings->file;
    const char *setting = settings->file_name ? settings->file_name : "";
    if (!file->path || strcmp(file->setting, setting) != 0) {
        net_conn_log_close(file);
        utf8_buf path;
        utf8_buf_init(&path);
        if (*setting) {
            utf8_buf_path_resolve_data(&path, setting);
        } else {
            utf8_buf_data_file_path(&path, settings->default_name, ".txt");
        }
        file->setting = utf8_alloc(setting);
        file->path = utf8_alloc(path.buf);
        utf8_buf_kill(&path);
    }
    // The trim replaces the file, which it cannot while the file is open here.
    uint64_t size = 0;
    if (file->handle && (!os_file_get_size(file->handle, &size) ||
                         _log_needs_trim(size, settings->max_size, settings->delta_size))) {
        _log_close_handle(file);
    }
    if (!file->handle) {
        os_text_file_trim(file->path, settings->max_size, settings->delta_size);
        os_folder_create_path(file->path);
        // Appending access puts every line at the end, also after another writer's lines.
        HANDLE h = os_create_file(file->path, FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS, 0);
        if (h != INVALID_HANDLE_VALUE) file->handle = h;
    }
    return file->handle;
}

}  // namespace

namespace {

void CALLBACK _tick_proc(void *param, BOOLEAN)
{
    net_conn_tick *t = static_cast<net_conn_tick *>(param);
    if (InterlockedExchange(&t->posted, 1) == 0) PostMessageW(t->window, t->message, 0, 0);
}

}  // namespace

int net_conn_tick_start(net_conn_tick *t, HWND window, UINT message, UINT period_ms)
{
    t->window = window;
    t->message = message;
    t->posted = 0;
    t->timer = nullptr;
    return CreateTimerQueueTimer(&t->timer, nullptr, _tick_proc, t, period_ms, period_ms,
                                 WT_EXECUTEDEFAULT) != 0;
}

void net_conn_tick_taken(net_conn_tick *t)
{
    InterlockedExchange(&t->posted, 0);
}

void net_conn_tick_stop(net_conn_tick *t)
{
    if (!t->timer) return;
    // INVALID_HANDLE_VALUE: returns once a callback that runs has ended, as the record goes next.
    DeleteTimerQueueTimer(nullptr, t->timer, INVALID_HANDLE_VALUE);
    t->timer = nullptr;
}

void net_conn_log(const net_conn_log_settings *settings, SOCKET socket, const char *peer, const char *message)
{
    if (!settings->enabled) return;
    HANDLE h = _log_handle(settings);
    if (settings->debug_copy) debug_color_printf(settings->color, "%s", message);
    if (!h) return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    utf8_buf line;
    utf8_buf_init(&line);
    utf8_buf_format_filetime(&line, (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime, 0);
    utf8_buf_cat_utf8(&line, ": ");
    if (peer) utf8_buf_cat_printf(&line, "%d: %s: ", static_cast<int>(socket), peer);
    utf8_buf_cat_utf8(&line, message);
    // Each line goes to the file at once, so that a reader sees every answered request; a failed
    // write closes the file and the next line opens it again.
    if (!os_write(h, line.buf, static_cast<uint32_t>(line.len))) _log_close_handle(settings->file);
    utf8_buf_kill(&line);
}

void net_conn_log_close(net_conn_log_file *file)
{
    _log_close_handle(file);
    if (file->setting) mem_free(file->setting);
    if (file->path) mem_free(file->path);
    file->setting = file->path = nullptr;
}
