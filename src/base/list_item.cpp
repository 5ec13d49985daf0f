/*
 * Takes apart and puts together the short texts of settings: list items with quoting, host and
 * login strings, and socket addresses. A caller walks a list by handing each returned cursor back
 * to the list reader until it gets null. Endpoint parsing rests on one colon splitter, used first
 * for the login before '@' and then for host and port, while the formatters build their text in a
 * caller's buffer. No state is kept between calls.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/list_item.h"

#include <cstring>

#include "base/format.h"
#include "base/parse.h"

namespace {

// One scan of an item; writes into out when given. Returns the item's length and the cursor after
// it. The same walk measures and writes, so both passes agree.
int32_t _scan_item(const char *p, char *out, const char **next)
{
    bool quoted = false;
    int32_t len = 0;
    int32_t mark = -1;  // where the trailing blanks outside quotes begin
    for (;;) {
        char c = *p;
        if (c == 0) break;
        if (c == '"') {
            quoted = !quoted;
            // Blanks seen before a quote are no longer trailing, even if the quotes are empty: a
            // "" gives the letter and its blank, two bytes.
            mark = -1;
            p++;
            continue;
        }
        if (quoted) {
            if (c == '\\') {
                // A backslash that ends the text stays an ordinary backslash; nothing is read past
                // the terminator.
                if (p[1] == 0) {
                    if (out) out[len] = '\\';
                    len++;
                    p++;
                    continue;
                }
                // Both characters are consumed together, so an escaped quote does not end the
                // quoting.
                if (out) out[len] = (char)unescape_char((uint8_t)p[1]);
                len++;
                p += 2;
                continue;
            }
            if (out) out[len] = c;
            len++;
            p++;
            continue;
        }
        // Reached only outside quotes, so "a,b";c yields a,b first. The separator is consumed
        // here, while the end of the text is not, which lets the next call see the terminator and
        // stop.
        if (c == ',' || c == ';') {
            p++;
            break;
        }
        if (utf8_is_blank(c)) {
            // Only the first blank of a run sets the mark; a later ordinary character clears it,
            // so inner blanks stay.
            if (mark < 0) mark = len;
        } else {
            mark = -1;
        }
        if (out) out[len] = c;
        len++;
        p++;
    }
    *next = p;
    return mark >= 0 ? mark : len;
}

}  // namespace

// The end shows in the returned null, not in an empty item: a,,b gives an empty second item with a
// non-null cursor, while a, gives just one item.
const char *utf8_buf_next_list_item(utf8_buf *item, const char *cursor)
{
    if (!cursor || !*cursor) {
        utf8_buf_empty(item);
        return nullptr;
    }
    const char *start = utf8_skip_blanks(cursor);
    const char *next;
    int32_t len = _scan_item(start, nullptr, &next);
    // Setter rule: reuse the storage when it is large enough.
    if (item->size < len + 1) utf8_buf_grow_no_copy(item, len + 1);
    _scan_item(start, item->buf, &next);
    item->buf[len] = 0;
    item->len = len;
    return next;
}

void utf8_split_at_colon(const char *start, const char *end, utf8_buf *first, utf8_buf *second, int bracket)
{
    const char *from = start;
    // Colons inside the brackets are passed over: [::1]:2121 splits into [::1] and 2121. Without a
    // closing bracket no split is made and the whole text goes to the first part.
    if (bracket && start < end && *start == '[') {
        const char *close = (const char *)memchr(start, ']', (size_t)(end - start));
        from = close ? close : end;
    }
    const char *colon = from < end ? (const char *)memchr(from, ':', (size_t)(end - from)) : nullptr;
    if (!colon) {
        utf8_buf_copy_counted(first, start, (int32_t)(end - start));
        utf8_buf_empty(second);
        return;
    }
    utf8_buf_copy_counted(first, start, (int32_t)(colon - start));
    utf8_buf_copy_counted(second, colon + 1, (int32_t)(end - colon - 1));
}

int endpoint_port_is_valid(int32_t port)
{
    return port >= ENDPOINT_PORT_MIN && port <= ENDPOINT_PORT_MAX;
}

// The text must not lie in one of the output buffers, since they are written while it is still
// being read. The host is filled even when the port is refused.
int utf8_parse_user_host_port(const char *text, utf8_buf *host, int32_t *port, int32_t default_port,
                              utf8_buf *user, utf8_buf *password)
{
    if (user && password) {
        utf8_buf_empty(user);
        utf8_buf_empty(password);
        const char *at = strchr(text, '@');
        if (at) {
            // Just the first colon splits, so u:p:q@h gives the user u and the password p:q.
            utf8_split_at_colon(text, at, user, password, 0);
            text = at + 1;
        }
    }
    utf8_buf port_text;
    utf8_buf_init(&port_text);
    utf8_split_at_colon(text, text + strlen(text), host, &port_text, 1);
    int valid = 1;
    *port = default_port;
    // A bare trailing colon, as in host:, leaves this empty and keeps the default, which is not
    // checked against the range.
    if (port_text.len) {
        // parse_int saturates, so a number past the range stays past it.
        *port = parse_int(port_text.buf);
        valid = endpoint_port_is_valid(*port);
        if (!valid) *port = 0;
    }
    utf8_buf_kill(&port_text);
    return valid;
}

// An IPv6 host must come with its brackets, or parsing the result would split inside the address.
// Port 21 is left out, so reading it back needs 21 as the default.
void utf8_buf_format_user_host_port(utf8_buf *buf, const char *user, const char *password, const char *host,
                                    uint32_t port)
{
    utf8_buf_empty(buf);
    if (user && *user) {
        utf8_buf_cat_utf8(buf, user);
        if (password && *password) utf8_buf_cat_printf(buf, ":%s", password);
        utf8_buf_cat_char(buf, '@');
    }
    utf8_buf_cat_utf8(buf, host);
    if (port != 21) utf8_buf_cat_printf(buf, ":%d", port);
}

void utf8_buf_format_ipv6(utf8_buf *buf, const sockaddr_in6 *address)
{
    const uint8_t *bytes = address->sin6_addr.s6_addr;
    uint32_t groups[8];
    // Address bytes are in network order, high byte first: 0x20 and 0x01 make 0x2001 on any
    // machine.
    for (int i = 0; i < 8; i++) groups[i] = (uint32_t)bytes[2 * i] << 8 | bytes[2 * i + 1];
    int zeros = 0;
    while (zeros < 8 && groups[zeros] == 0) zeros++;
    utf8_buf_copy_utf8(buf, "[");
    if (zeros) utf8_buf_cat_utf8(buf, "::");
    // The first group printed gets no colon, since "::" already ends in one. An all-zero address
    // skips the loop and gives [::]; zero groups after a nonzero one are written out as 0.
    for (int i = zeros; i < 8; i++) utf8_buf_cat_printf(buf, i > zeros ? ":%x" : "%x", groups[i]);
    utf8_buf_cat_char(buf, ']');
}

void utf8_buf_format_address(utf8_buf *buf, const sockaddr *address)
{
    if (address->sa_family == AF_INET) {
        const uint8_t *b = (const uint8_t *)&((const sockaddr_in *)address)->sin_addr;
        utf8_buf_printf(buf, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    } else if (address->sa_family == AF_INET6) {
        utf8_buf_format_ipv6(buf, (const sockaddr_in6 *)address);
    } else {
        utf8_buf_empty(buf);
    }
}

void utf8_buf_format_peer_address(utf8_buf *buf, uintptr_t socket)
{
    sockaddr_storage address;
    memset(&address, 0, sizeof(address));
    int size = (int)sizeof(address);
    // Family 0 matches neither branch of the formatter, so a failed query ends as an empty text.
    if (getpeername((SOCKET)socket, (sockaddr *)&address, &size) != 0) address.ss_family = 0;
    utf8_buf_format_address(buf, (const sockaddr *)&address);
}
