#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/update_check.h"

#include "services/config_keys.h"
#include "net/update_check_internal.h"
#include "services/event.h"
#include "base/debug.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/ini_section.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "os/os_init.h"
#include "os/os_thread.h"

#include <atomic>
#include <climits>
#include <cstring>

uint32_t _update_check_deadline_ms = UPDATE_CHECK_DEADLINE_MS;

struct update_check {
    CRITICAL_SECTION lock;  // guards the status and error texts
    int32_t version[4];     // major, minor, revision, build; 0 until a reply was parsed
    char *message;
    os_thread *worker;
    char *status_text;
    char *error_text;
    void *owner;
    update_check_callback callback;
    // Set by update_check_destroy, read by the worker after every slice of waiting. A plain
    // integer of the zeroed record, reached through std::atomic_ref.
    int32_t abort;
};

namespace {

// UI strings of the steps and failures.
constexpr int _UC_STARTING = 63;
constexpr int _UC_CREATING_SOCKET = 69;
constexpr int _UC_LOOKING_UP = 71;
constexpr int _UC_CONNECTING = 75;
constexpr int _UC_WAITING = 80;
constexpr int _UC_SENDING = 93;
constexpr int _UC_SEND_FAILED = 94;
constexpr int _UC_RECV_FAILED = 95;
constexpr int _UC_NOT_FOUND = 96;
constexpr int _UC_HOST = 615;
constexpr int _UC_URL = 616;
constexpr int _UC_CONNECT_FAILED = 1116;
constexpr int _UC_GETADDRINFO_FAILED = 1117;
constexpr int _UC_SOCKET_FAILED = 1119;
constexpr int _UC_WSASTARTUP_FAILED = 1120;
constexpr int _UC_UNSUPPORTED_WSADATA = 1121;

// The maker's fixed addresses beside the localized host and URL.
constexpr const char *_UC_BETA_URL = "http://www.corvenlake.example/Corvenlake/beta-update.ini";
constexpr const char *_UC_INFO_PAGE = "http://www.corvenlake.example/Corvenlake/";
constexpr const char *_UC_PORT = "80";
constexpr const char *_UC_SECTION = "Corvenlake";

// Waiting on a socket: slices after which the abort flag is read, and the silence that fails.
constexpr long _SOCKET_SLICE_MS = 250;
constexpr int32_t _SOCKET_SILENT_SLICES = 30000 / _SOCKET_SLICE_MS;

// When the exchange of this thread must be over (a GetTickCount64 value), 0 for none. Silence
// alone is not enough: a peer that sends a byte now and then would keep the check running.
thread_local uint64_t _socket_deadline = 0;

// Received data gathers in a chain of 64 KB blocks.
constexpr int32_t _SOCKET_BLOCK_DATA = 65536 - 8;
struct _socket_block {
    _socket_block *next;
    char data[_SOCKET_BLOCK_DATA];
};
static_assert(sizeof(_socket_block) == 65536);

int _flag_is_set(int32_t *flag)
{
    return flag && std::atomic_ref<int32_t>(*flag).load();
}

// Waits until the socket can be read (or written, or its connect ended); 0 when the flag is set or
// the peer stayed silent too long.
int _socket_wait(SOCKET s, int for_write, int32_t *abort)
{
    for (int32_t slice = 0; slice < _SOCKET_SILENT_SLICES; slice++) {
        long slice_ms = _SOCKET_SLICE_MS;
        if (_socket_deadline) {
            uint64_t now = GetTickCount64();
            if (now >= _socket_deadline) break;
            if (_socket_deadline - now < (uint64_t)slice_ms) slice_ms = (long)(_socket_deadline - now);
        }
        fd_set ready, failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        timeval timeout = {0, slice_ms * 1000};
        int n = select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr, &failed, &timeout);
        if (n == SOCKET_ERROR) return 0;
        if (n > 0) return 1;
        if (_flag_is_set(abort)) return 0;
    }
    debug_color_printf(DEBUG_RED, "update: timeout\n");
    return 0;
}

// Received bytes gathered in a chain of blocks.
struct _socket_chain {
    _socket_block *first;
    _socket_block *current;
    int32_t used;   // bytes in the current block
    int64_t total;  // bytes in the chain
};

// Null when the heap refuses: how much arrives is the peer's choice.
_socket_block *_socket_block_new()
{
    _socket_block *b = (_socket_block *)mem_try_alloc(sizeof(_socket_block));
    if (b) b->next = nullptr;
    return b;
}

void _socket_chain_init(_socket_chain *c)
{
    c->first = c->current = nullptr;
    c->used = _SOCKET_BLOCK_DATA;  // the first room asked for brings the first block
    c->total = 0;
}

// Free room in the current block: a full block gets a successor, unless the bytes gathered
// already exceed `max_recv_size` (0 then).
int32_t _socket_chain_room(_socket_chain *c)
{
    if (c->used == _SOCKET_BLOCK_DATA) {
        if (max_recv_size && c->total > max_recv_size) {
            debug_printf("%d > %d\n", (int32_t)c->total, max_recv_size);
            return 0;
        }
        _socket_block *next = _socket_block_new();
        if (!next) return 0;
        if (c->current)
            c->current->next = next;
        else
            c->first = next;
        c->current = next;
        c->used = 0;
    }
    return _SOCKET_BLOCK_DATA - c->used;
}

void _socket_chain_add(_socket_chain *c, int32_t n)
{
    c->used += n;
    c->total += n;
}

// Hands the first length bytes and a NUL to out when they fit the limit (limit_message names the
// excess otherwise; a length below 0 hands nothing), and frees the chain either way. Received
// sizes are the peer's choice, so a heap that refuses them fails the read instead of the program.
int _socket_chain_finish(_socket_chain *c, int64_t length, utf8_buf *out, const char *limit_message)
{
    int ok = 0;
    if (length >= 0 && max_recv_size && length + 1 > max_recv_size) {
        debug_printf(limit_message, (int32_t)length, max_recv_size);
    } else if (length >= 0 && length < INT32_MAX && utf8_buf_try_grow_no_copy(out, (int32_t)length + 1)) {
        char *p = out->buf;
        int64_t left = length;
        for (const _socket_block *b = c->first; left > 0; b = b->next) {
            int64_t n = left < _SOCKET_BLOCK_DATA ? left : _SOCKET_BLOCK_DATA;
            mem_copy(p, b->data, (uint64_t)n);
            p += n;
            left -= n;
        }
        *p = 0;
        out->len = (int32_t)length;
        ok = 1;
    }
    while (c->first) {
        _socket_block *next = c->first->next;
        mem_try_free(c->first);
        c->first = next;
    }
    return ok;
}

// The recv of the helpers: waits in slices first, logs a socket error.
int _socket_recv(SOCKET s, char *into, int32_t room, int flags, int32_t *abort)
{
    if (!_socket_wait(s, 0, abort)) return SOCKET_ERROR;
    int n = recv(s, into, room, flags);
    if (n == SOCKET_ERROR) debug_color_printf(DEBUG_RED, "recv %d\n", WSAGetLastError());
    return n;
}

// Reads until the peer closes, or until `want` bytes arrived when want >= 0.
int _socket_recv_until(SOCKET s, utf8_buf *out, int64_t want, int32_t *abort)
{
    _socket_chain c;
    _socket_chain_init(&c);
    int failed = 0;
    while (want < 0 || c.total < want) {
        int32_t room = _socket_chain_room(&c);
        if (!room) {
            failed = 1;
            break;
        }
        if (want >= 0 && want - c.total < room) room = (int32_t)(want - c.total);
        int n = _socket_recv(s, c.current->data + c.used, room, 0, abort);
        if (n == SOCKET_ERROR) failed = 1;
        if (n <= 0) break;
        _socket_chain_add(&c, n);
    }
    return _socket_chain_finish(&c, failed ? -1 : c.total, out, "buflen %d+1 > %d\n") && !failed;
}

// Decodes a chunked body in place; 0 when a chunk is malformed or larger than max_recv_size.
int _update_check_dechunk(utf8_buf *body)
{
    const char *p = body->buf, *end = body->buf + body->len;
    char *w = body->buf;
    for (;;) {
        uint64_t size = 0;
        int digits = 0;
        for (int v; p < end && (v = hex_digit_value((unsigned char)*p)) >= 0; p++, digits++) {
            if (size >> 56) return 0;
            size = size * 16 + (uint64_t)v;
        }
        if (!digits) return 0;
        // Chunk extensions run to the end of the line.
        const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
        if (!lf) return 0;
        p = lf + 1;
        if (size == 0) break;
        if (max_recv_size && size > (uint64_t)max_recv_size) return 0;
        if ((uint64_t)(end - p) < size) return 0;
        mem_move(w, p, size);
        w += size;
        p += size;
        if (p < end && *p == '\r') p++;
        if (p == end || *p != '\n') return 0;
        p++;
    }
    *w = 0;
    body->len = (int32_t)(w - body->buf);
    return 1;
}

// The program's own version, from the one place that defines it.
void _update_check_own_version(int32_t version[4])
{
    utf8_buf text;
    utf8_buf_init(&text);
    utf8_buf_format_version_number(&text);
    const char *p = text.buf;
    for (int i = 0; i < 4; i++) {
        version[i] = parse_int(p);
        while (*p && *p != '.') p++;
        if (*p) p++;
    }
    utf8_buf_kill(&text);
}

// The quoted message with its escapes resolved, in place; anything else becomes empty.
void _update_check_unescape(char *message)
{
    if (*message != '"') {
        *message = 0;
        return;
    }
    const char *p = message + 1;
    char *w = message;
    while (*p && *p != '"') {
        if (*p == '\\' && p[1]) {
            p++;
            *w++ = *p == 'n' ? '\n' : *p == 't' ? '\t' : *p;
            p++;
            continue;
        }
        *w++ = *p++;
    }
    *w = 0;
}

void _update_check_status_proc(void *param)
{
    update_check *uc = (update_check *)param;
    uc->callback(uc->owner, UPDATE_CHECK_STATUS);
}

void _update_check_error_proc(void *param)
{
    update_check *uc = (update_check *)param;
    uc->callback(uc->owner, UPDATE_CHECK_FAILED);
}

void _update_check_result_proc(void *param)
{
    update_check *uc = (update_check *)param;
    int32_t own[4];
    _update_check_own_version(own);
    int newer = 0;
    for (int i = 0; i < 4; i++) {
        if (uc->version[i] == own[i]) continue;
        newer = uc->version[i] > own[i];
        break;
    }
    if (!newer) {
        uc->callback(uc->owner, UPDATE_CHECK_UP_TO_DATE);
        return;
    }
    if (uc->message) _update_check_unescape(uc->message);
    uc->callback(uc->owner, UPDATE_CHECK_NEWER);
}

void _update_check_set_text(update_check *uc, char **text, const char *format, va_list args)
{
    char *formatted = format ? utf8_alloc_vprintf(format, args) : nullptr;
    EnterCriticalSection(&uc->lock);
    char *old = *text;
    *text = formatted;
    LeaveCriticalSection(&uc->lock);
    mem_free(old);
}

// Connects in slices of waiting, then puts the socket back into blocking mode.
int _update_check_connect(SOCKET s, const addrinfo *address, int32_t *abort)
{
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    int ok = connect(s, address->ai_addr, (int)address->ai_addrlen) == 0;
    if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) {
        if (!_socket_wait(s, 1, abort)) {
            WSASetLastError(WSAETIMEDOUT);
            goto done;
        }
        int pending = 0;
        int length = sizeof(pending);
        getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&pending, &length);
        if (pending)
            WSASetLastError(pending);
        else
            ok = 1;
    }
done:
    // Switching back would clear the connect's error.
    int error = WSAGetLastError();
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    WSASetLastError(error);
    return ok;
}

// socket_send_printf that gives up when the flag is set.
int _update_check_send(SOCKET s, int32_t *abort, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ok = socket_send_vprintf((uintptr_t)s, format, args, abort);
    va_end(args);
    return ok;
}

// Status line and header lines up to the empty line, noting how the body is framed. Together
// they count against max_recv_size as the body does, so endless header lines end too.
int _update_check_read_header(SOCKET s, int *chunked, int64_t *content_length, int32_t *abort)
{
    utf8_buf line;
    utf8_buf_init(&line);
    int ok;
    int64_t received = 0;
    *chunked = 0;
    *content_length = -1;
    while ((ok = socket_recv_line((uintptr_t)s, &line, abort)) && line.len) {
        received += line.len + 2;
        if (max_recv_size && received > max_recv_size) {
            debug_printf("header %d > %d\n", (int32_t)received, max_recv_size);
            ok = 0;
            break;
        }
        const char *p = line.buf;
        if (utf8_consume_prefix_ascii_nocase(&p, "transfer-encoding:")) {
            p = utf8_skip_blanks(p);
            if (utf8_consume_prefix_ascii_nocase(&p, "chunked")) *chunked = 1;
        } else if (utf8_consume_prefix_ascii_nocase(&p, "content-length:")) {
            // A length past any limit is read as far as the limit lets it.
            uint64_t length = parse_u64(utf8_skip_blanks(p));
            *content_length = length > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)length;
        }
    }
    utf8_buf_kill(&line);
    return ok;
}

void _update_check_run(update_check *uc)
{
    int32_t *abort = &uc->abort;
    const char *host = ui_text(_UC_HOST);
    WSADATA wsa;
    int started = WSAStartup(MAKEWORD(1, 1), &wsa);
    if (started) {
        update_check_set_error(uc, ui_text(_UC_WSASTARTUP_FAILED), started);
        return;
    }
    addrinfo *addresses = nullptr;
    SOCKET s = INVALID_SOCKET;
    utf8_buf body, version_text;
    utf8_buf_init(&body);
    utf8_buf_init(&version_text);
    int low = LOBYTE(wsa.wVersion), high = HIBYTE(wsa.wVersion);
    if (low != 1 && high != 1) {
        update_check_set_error(uc, ui_text(_UC_UNSUPPORTED_WSADATA), low, high);
        goto cleanup;
    }
    update_check_set_status(uc, ui_text(_UC_LOOKING_UP), host);
    {
        addrinfo hints;
        mem_set(&hints, 0, sizeof(hints));
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        if (os_getaddrinfo(host, _UC_PORT, &hints, &addresses) != 0 || !addresses) {
            addresses = nullptr;
            update_check_set_error(uc, ui_text(_UC_GETADDRINFO_FAILED), WSAGetLastError());
            goto cleanup;
        }
    }
    // The lookup cannot be sliced; a destroy that came meanwhile ends the check here.
    if (_flag_is_set(abort)) goto cleanup;
    update_check_set_status(uc, ui_text(_UC_CREATING_SOCKET));
    s = socket(addresses->ai_family, addresses->ai_socktype, addresses->ai_protocol);
    if (s == INVALID_SOCKET) {
        update_check_set_error(uc, ui_text(_UC_SOCKET_FAILED), WSAGetLastError());
        goto cleanup;
    }
    debug_color_printf(DEBUG_BLUE, "update: connecting to %s...\n", host);
    _socket_deadline = GetTickCount64() + _update_check_deadline_ms;
    update_check_set_status(uc, ui_text(_UC_CONNECTING), host);
    if (!_update_check_connect(s, addresses, abort)) {
        update_check_set_error(uc, ui_text(_UC_CONNECT_FAILED), WSAGetLastError());
        goto cleanup;
    }
    update_check_set_status(uc, ui_text(_UC_SENDING));
    utf8_buf_format_version(&version_text);
    {
        const char *url = beta_updates ? _UC_BETA_URL : ui_text(_UC_URL);
        if (!_update_check_send(s, abort,
                                "GET %s HTTP/1.1\r\n"
                                "Host: %s\r\n"
                                "User-Agent: Mozilla/5.0 (compatible; Corvenlake/%s; +%s)\r\n"
                                "Accept: text/plain\r\n"
                                "Connection: close\r\n"
                                "Cache-Control: no-cache\r\n"
                                "Cache-Control: max-age=0\r\n"
                                "\r\n",
                                url, host, version_text.buf, _UC_INFO_PAGE)) {
            update_check_set_error(uc, ui_text(_UC_SEND_FAILED));
            goto cleanup;
        }
    }
    update_check_set_status(uc, ui_text(_UC_WAITING));
    if (!_update_check_read_reply((uintptr_t)s, &body, abort)) {
        update_check_set_error(uc, ui_text(_UC_RECV_FAILED));
        goto cleanup;
    }
    if (!_update_check_read_version(body.buf, uc->version, &uc->message)) {
        update_check_set_error(uc, ui_text(_UC_NOT_FOUND));
        goto cleanup;
    }
    debug_color_printf(DEBUG_YELLOW, "update: available version: %d.%d.%d.%d\n", uc->version[0],
                       uc->version[1], uc->version[2], uc->version[3]);
    event_post(_update_check_result_proc, uc);
cleanup:
    _socket_deadline = 0;
    if (s != INVALID_SOCKET) closesocket(s);
    if (addresses) os_freeaddrinfo(addresses);
    utf8_buf_kill(&body);
    utf8_buf_kill(&version_text);
    WSACleanup();
}

}  // namespace

int _update_check_read_reply(uintptr_t socket, utf8_buf *body, int32_t *abort)
{
    SOCKET s = (SOCKET)socket;
    int chunked;
    int64_t content_length;
    int received = _update_check_read_header(s, &chunked, &content_length, abort);
    // A reply framed by chunks is read to its end and then decoded; one with a length stops
    // there, whatever the peer does after.
    if (received) received = _socket_recv_until(s, body, chunked ? -1 : content_length, abort);
    if (received && chunked) received = _update_check_dechunk(body);
    return received;
}

int _update_check_read_version(const char *body, int32_t version[4], char **message)
{
    // Without the section every number stays missing: a page that is not the update file (an
    // error page, a portal, nothing at all) is a failure, never "up to date".
    ini_section *section = ini_section_parse(body, _UC_SECTION);
    const char *const keys[4] = {"major", "minor", "revision", "build"};
    for (int i = 0; i < 4; i++) {
        const char *value = section ? ini_section_get(section, keys[i], nullptr) : nullptr;
        // A number that does not fit is as missing as no number.
        int32_t number = -1;
        if (value && !parse_int_checked(utf8_skip_blanks(value), &number)) number = -1;
        version[i] = number;
    }
    const char *text = section ? ini_section_get(section, "message", nullptr) : nullptr;
    if (text) *message = utf8_alloc(utf8_skip_blanks(text));
    if (section) ini_section_free(section);
    return version[0] >= 0 && version[1] >= 0 && version[2] >= 0 && version[3] >= 0;
}

int socket_send_vprintf(uintptr_t socket, const char *format, va_list args, int32_t *abort)
{
    SOCKET s = (SOCKET)socket;
    utf8_buf text;
    utf8_buf_init(&text);
    utf8_buf_vprintf(&text, format, args);
    int ok = 1;
    for (int32_t sent = 0; ok && sent < text.len;) {
        int n = _socket_wait(s, 1, abort) ? send(s, text.buf + sent, text.len - sent, 0) : SOCKET_ERROR;
        if (n == SOCKET_ERROR || n == 0)
            ok = 0;
        else
            sent += n;
    }
    utf8_buf_kill(&text);
    return ok;
}

int socket_send_printf(uintptr_t s, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ok = socket_send_vprintf(s, format, args, nullptr);
    va_end(args);
    return ok;
}

int socket_recv_line(uintptr_t socket, utf8_buf *out, int32_t *abort)
{
    SOCKET s = (SOCKET)socket;
    _socket_chain c;
    _socket_chain_init(&c);
    int64_t line_length = -1;
    char last = 0;  // the byte before the peeked data, for a CR that ended the previous block
    for (;;) {
        int32_t room = _socket_chain_room(&c);
        if (!room) break;
        char *d = c.current->data + c.used;
        int n = _socket_recv(s, d, room, MSG_PEEK, abort);
        if (n == SOCKET_ERROR) break;
        if (n == 0) {
            line_length = c.total;
            break;
        }
        char *p = (char *)memchr(d, '\n', (size_t)n);
        if (p) {
            int want = (int)(p - d + 1);
            int got = recv(s, d, want, 0);
            if (got != want) {
                debug_printf("ret %d != p-d+1 %d\n", got, want);
                break;
            }
            char before = p > d ? p[-1] : last;
            int64_t length = c.total + (p - d);
            line_length = length - (length > 0 && before == '\r' ? 1 : 0);
            break;
        }
        int got = recv(s, d, n, 0);
        if (got != n) {
            debug_printf("ret %d != p-d %d\n", got, n);
            break;
        }
        _socket_chain_add(&c, n);
        last = d[n - 1];
    }
    return _socket_chain_finish(&c, line_length, out, "buflen %d + 1 > %d\n") && line_length >= 0;
}

int socket_recv_all(uintptr_t s, utf8_buf *out, int32_t *abort)
{
    return _socket_recv_until((SOCKET)s, out, -1, abort);
}

update_check *update_check_create(void *owner, update_check_callback callback)
{
    update_check *uc = (update_check *)mem_alloc(sizeof(update_check));
    mem_set(uc, 0, sizeof(update_check));
    InitializeCriticalSection(&uc->lock);
    uc->owner = owner;
    uc->callback = callback;
    update_check_set_status(uc, ui_text(_UC_STARTING));
    uc->worker = os_thread_create(update_check_thread_proc, uc);
    return uc;
}

void update_check_destroy(update_check *uc)
{
    if (!uc) return;
    std::atomic_ref<int32_t>(uc->abort).store(1);
    os_thread_join(uc->worker, INFINITE);
    event_cancel(_update_check_status_proc, uc);
    event_cancel(_update_check_error_proc, uc);
    event_cancel(_update_check_result_proc, uc);
    mem_free(uc->status_text);
    mem_free(uc->error_text);
    mem_free(uc->message);
    DeleteCriticalSection(&uc->lock);
    mem_free(uc);
}

int update_check_get_status_text(update_check *uc, utf8_buf *out)
{
    EnterCriticalSection(&uc->lock);
    int has = uc->status_text != nullptr;
    if (has) utf8_buf_copy_utf8(out, uc->status_text);
    LeaveCriticalSection(&uc->lock);
    return has;
}

void update_check_get_error_text(update_check *uc, utf8_buf *out)
{
    EnterCriticalSection(&uc->lock);
    if (uc->error_text)
        utf8_buf_copy_utf8(out, uc->error_text);
    else
        utf8_buf_empty(out);
    LeaveCriticalSection(&uc->lock);
}

void update_check_get_version(update_check *uc, int32_t version[4], utf8_buf *message)
{
    for (int i = 0; i < 4; i++) version[i] = uc->version[i];
    if (uc->message)
        utf8_buf_copy_utf8(message, uc->message);
    else
        utf8_buf_empty(message);
}

void update_check_set_status(update_check *uc, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    _update_check_set_text(uc, &uc->status_text, format, args);
    va_end(args);
    event_post(_update_check_status_proc, uc);
}

void update_check_set_error(update_check *uc, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    _update_check_set_text(uc, &uc->error_text, format, args);
    va_end(args);
    event_post(_update_check_error_proc, uc);
}

void update_check_thread_proc(void *param)
{
    _update_check_run((update_check *)param);
}
