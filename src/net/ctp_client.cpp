#include "net/ctp_client.h"

#include <cstdarg>

#include "base/debug.h"
#include "base/format.h"
#include "base/list_item.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "net/ctp_client_internal.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "os/os_window.h"

namespace {

constexpr const char *CTP_CLIENT_WINDOW_CLASS = "Corvenlake_CTP_CLIENT";

// UI strings.
constexpr int CTP_TEXT_CONNECTING = 62;
constexpr int CTP_TEXT_WAITING = 80;
constexpr int CTP_TEXT_GETADDRINFO_FAILED = 1117;
constexpr int CTP_TEXT_UNABLE_TO_CONNECT = 1603;
constexpr int CTP_TEXT_NO_CONNECTION = 1605;
constexpr int CTP_TEXT_CLOSED = 1606;
constexpr int CTP_TEXT_RECV_FAILED = 1607;
constexpr int CTP_TEXT_SEND_FAILED = 1608;

void _ctp_client_resolve_thread_proc(void *param)
{
    ctp_client *c = static_cast<ctp_client *>(param);
    char port[16];
    utf8_sprintf(port, "%d", c->port);
    debug_printf("connecting to %s:%s\n", c->host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    if (os_getaddrinfo(c->host, port, &hints, &list) != 0) {
        PostMessageW(c->window, CTP_CLIENT_WM_UNRESOLVED, 0, (LPARAM)WSAGetLastError());
        return;
    }
    c->addresses = list;
    c->current = list;
    PostMessageW(c->window, CTP_CLIENT_WM_RESOLVED, 0, 0);
}

void _ctp_client_free_addresses(ctp_client *c)
{
    if (c->addresses) os_freeaddrinfo(c->addresses);
    c->addresses = c->current = nullptr;
}

// Tries the current address and those after it. 0 when the client is gone.
int _ctp_client_try_addresses(ctp_client *c)
{
    if (c->resolver) {
        os_thread_join(c->resolver, INFINITE);
        c->resolver = nullptr;
    }
    for (; c->current; c->current = c->current->ai_next) {
        if (c->socket != INVALID_SOCKET) {
            closesocket(c->socket);
            c->socket = INVALID_SOCKET;
        }
        addrinfo *a = c->current;
        SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        c->socket = s;
        WSAAsyncSelect(s, c->window, CTP_CLIENT_WM_SOCKET, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
        debug_printf("connecting... family %d\n", a->ai_family);
        if (connect(s, a->ai_addr, (int)a->ai_addrlen) == 0) {
            _ctp_client_free_addresses(c);
            _ctp_client_enter(c, CTP_CLIENT_WELCOME, CTP_TEXT_WAITING);
            return 1;
        }
        if (WSAGetLastError() == WSAEWOULDBLOCK) {
            c->state = CTP_CLIENT_CONNECTING;
            return 1;
        }
    }
    _ctp_client_error(c, CTP_TEXT_UNABLE_TO_CONNECT, CTP_TEXT_NO_CONNECTION, 0);
    return 0;
}

// Sends what is queued. 0 when the client is gone.
int _ctp_client_send(ctp_client *c)
{
    int error = 0, progress = 0;
    if (net_conn_output_send(&c->output, c->socket, &error, &progress)) return 1;
    if (error)
        _ctp_client_error(c, CTP_TEXT_DISCONNECTED, CTP_TEXT_SEND_FAILED, error);
    else
        _ctp_client_error(c, CTP_TEXT_DISCONNECTED, CTP_TEXT_CLOSED, 0);
    return 0;
}

}  // namespace

// One line from the receiver: null when the unfinished line grew past the cap. A slice that is
// used up holds the line and goes on from the continuation timer: a timer message comes only once
// the queue holds no input, paint or posted message, so a peer that keeps sending never keeps
// those from the window. Every slice takes its first line, whatever the clock says: receiving a
// line of megabytes, or joining a held one from its chunks again, can take longer than a whole
// slice on a busy machine, and such a line held at each turn would never be taken, nor anything
// read after it.
int32_t _ctp_client_line(void *owner, char *line, size_t)
{
    ctp_client *c = static_cast<ctp_client *>(owner);
    if (!line) {
        _ctp_client_error(c, CTP_TEXT_DISCONNECTED, CTP_TEXT_LINE_TOO_LONG, 0);
        return NET_CONN_LINE_STOP;
    }
    if (c->slice_lines >= CTP_CLIENT_SLICE_LINES ||
        (c->slice_lines && GetTickCount64() - c->slice_start >= CTP_CLIENT_SLICE_MS)) {
        c->continuing = 1;
        SetTimer(c->window, CTP_CLIENT_CONTINUE_TIMER, USER_TIMER_MINIMUM, nullptr);
        return NET_CONN_LINE_HOLD;
    }
    c->slice_lines++;
    return _ctp_client_reply(c, line) ? NET_CONN_LINE_GO_ON : NET_CONN_LINE_STOP;
}

namespace {

// Complete lines to the reply reader, one slice of them. 0 when the client is gone.
int _ctp_client_receive(ctp_client *c)
{
    c->slice_lines = 0;
    c->slice_start = GetTickCount64();
    c->receiver.line_cap = CTP_CLIENT_MAX_LINE_BYTES;
    // A closed connection leaves the error as it was: 0 tells it from a failed recv.
    WSASetLastError(0);
    int32_t result = net_conn_receive(&c->receiver, c->socket, _ctp_client_line, c);
    if (result == NET_CONN_RECEIVE_MORE) return 1;
    if (result == NET_CONN_RECEIVE_STOP) return 0;
    int error = WSAGetLastError();
    if (error)
        _ctp_client_error(c, CTP_TEXT_DISCONNECTED, CTP_TEXT_RECV_FAILED, error);
    else
        _ctp_client_error(c, CTP_TEXT_DISCONNECTED, CTP_TEXT_CLOSED, 0);
    return 0;
}

LRESULT CALLBACK _ctp_client_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    ctp_client *c = reinterpret_cast<ctp_client *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (c && message == WM_TIMER && wparam == CTP_CLIENT_CONTINUE_TIMER) {
        KillTimer(window, CTP_CLIENT_CONTINUE_TIMER);
        c->continuing = 0;
        if (_ctp_client_receive(c)) _ctp_client_send(c);
        return 0;
    }
    if (!c || message < CTP_CLIENT_WM_SOCKET || message > CTP_CLIENT_WM_UNRESOLVED)
        return DefWindowProcW(window, message, wparam, lparam);
    if (message == CTP_CLIENT_WM_RESOLVED) {
        if (c->state == CTP_CLIENT_RESOLVING) _ctp_client_try_addresses(c);
        return 0;
    }
    if (message == CTP_CLIENT_WM_UNRESOLVED) {
        if (c->state == CTP_CLIENT_RESOLVING)
            _ctp_client_error(c, CTP_TEXT_UNABLE_TO_CONNECT, CTP_TEXT_GETADDRINFO_FAILED, (int)lparam);
        return 0;
    }
    // Events of a socket closed after a failed attempt may still be queued.
    if ((SOCKET)wparam != c->socket || c->socket == INVALID_SOCKET) return 0;
    if (c->state == CTP_CLIENT_CONNECTING) {
        if (WSAGETSELECTEVENT(lparam) != FD_CONNECT) return 0;
        if (WSAGETSELECTERROR(lparam)) {
            _ctp_client_enter(c, CTP_CLIENT_RESOLVING, CTP_TEXT_CONNECTING);
            if (c->current) c->current = c->current->ai_next;
            PostMessageW(window, CTP_CLIENT_WM_RESOLVED, 0, 0);
        } else {
            _ctp_client_free_addresses(c);
            _ctp_client_enter(c, CTP_CLIENT_WELCOME, CTP_TEXT_WAITING);
        }
        return 0;
    }
    if (c->state == CTP_CLIENT_RESOLVING || c->state == CTP_CLIENT_NEW) return 0;
    // A posted "line queued" event carries no socket event: only the send runs. While a held slice
    // waits for its timer, the timer receives: a receive for each socket event would run slice
    // after slice from posted messages again.
    if (lparam != 0 && !c->continuing && !_ctp_client_receive(c)) return 0;
    _ctp_client_send(c);
    return 0;
}

}  // namespace

ctp_client *ctp_client_create(HWND owner, ctp_client_callback callback, void *owner_data,
                              const char *connect_text, int32_t link_type)
{
    utf8_buf host, user, password;
    utf8_buf_init(&host);
    utf8_buf_init(&user);
    utf8_buf_init(&password);
    int32_t port = 21;
    int port_valid = utf8_parse_user_host_port(connect_text, &host, &port, 21, &user, &password);
    ctp_client *c = static_cast<ctp_client *>(mem_alloc(sizeof(ctp_client)));
    mem_set(c, 0, sizeof(ctp_client));
    c->socket = INVALID_SOCKET;
    c->host = utf8_alloc(host.buf ? host.buf : "");
    c->user = utf8_alloc(user.buf ? user.buf : "");
    c->password = utf8_alloc(password.buf ? password.buf : "");
    utf8_buf_kill(&host);
    utf8_buf_kill(&user);
    utf8_buf_kill(&password);
    c->port = port;
    c->link_type = link_type;
    c->callback = callback;
    c->owner = owner_data;
    c->state = CTP_CLIENT_NEW;
    _ctp_client_results_init(c);
    os_register_class(0, CTP_CLIENT_WINDOW_CLASS, _ctp_client_proc, nullptr, nullptr, nullptr);
    c->window = os_create_window(0, CTP_CLIENT_WINDOW_CLASS, CTP_CLIENT_WINDOW_CLASS, WS_OVERLAPPED, 0, 0, 0,
                                 0, nullptr, nullptr, os_instance, nullptr);
    SetWindowLongPtrW(c->window, GWLP_USERDATA, (LONG_PTR)c);
    utf8_buf error;
    utf8_buf_init(&error);
    utf8_buf_empty(&error);
    if (!net_conn_winsock_start(&error)) {
        os_message_box(owner, MB_ICONERROR, ui_text(0), ui_text(CTP_TEXT_UNABLE_TO_CONNECT), error.buf);
        utf8_buf_kill(&error);
        ctp_client_destroy_query(c);
        return nullptr;
    }
    utf8_buf_kill(&error);
    c->wsa_started = 1;
    _ctp_client_enter(c, CTP_CLIENT_RESOLVING, CTP_TEXT_CONNECTING);
    if (!port_valid) {
        // No port of that number exists: the resolver would refuse the service, or read another
        // port. The owner learns it as a resolver failure, once this has returned.
        PostMessageW(c->window, CTP_CLIENT_WM_UNRESOLVED, 0, (LPARAM)WSATYPE_NOT_FOUND);
        return c;
    }
    c->resolver = os_thread_create(_ctp_client_resolve_thread_proc, c);
    return c;
}

void ctp_client_destroy_query(void *client)
{
    ctp_client *c = static_cast<ctp_client *>(client);
    if (c->resolver) os_thread_join(c->resolver, INFINITE);
    _ctp_client_free_addresses(c);
    mem_free(c->host);
    mem_free(c->user);
    mem_free(c->password);
    net_conn_receiver_free(&c->receiver);
    net_conn_output_free(&c->output);
    _ctp_client_results_kill(c);
    mem_free(c->status_text);
    mem_free(c->error_text);
    SetWindowLongPtrW(c->window, GWLP_USERDATA, 0);
    DestroyWindow(c->window);
    if (c->socket != INVALID_SOCKET) closesocket(c->socket);
    if (c->wsa_started) net_conn_winsock_stop();
    mem_free(c);
}

const char *ctp_client_get_host(ctp_client *c)
{
    return c->host;
}

void ctp_client_get_error_text(ctp_client *c, utf8_buf *out)
{
    utf8_buf_copy_utf8(out, c->error_text ? c->error_text : "");
}

int32_t ctp_client_get_link_type(ctp_client *c)
{
    return c->link_type;
}

void ctp_client_set_offset(ctp_client *c, int32_t offset)
{
    c->offset = offset;
}

int32_t ctp_client_get_offset(ctp_client *c)
{
    return c->offset;
}

void ctp_client_set_count(ctp_client *c, int32_t count)
{
    c->count = count;
}

int32_t ctp_client_get_count(ctp_client *c)
{
    return c->count;
}

void ctp_client_set_size_column(ctp_client *c, int on)
{
    c->columns[0] = on != 0;
}

void ctp_client_set_attributes_column(ctp_client *c, int on)
{
    c->columns[1] = on != 0;
}

void ctp_client_set_date_modified_column(ctp_client *c, int on)
{
    c->columns[2] = on != 0;
}

void ctp_client_set_date_created_column(ctp_client *c, int on)
{
    c->columns[3] = on != 0;
}

void ctp_client_set_file_list_filename_column(ctp_client *c, int on)
{
    c->columns[4] = on != 0;
}

void ctp_client_set_date_recently_changed_column(ctp_client *c, int on)
{
    c->columns[5] = on != 0;
}
