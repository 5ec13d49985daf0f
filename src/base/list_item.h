// Comma- or semicolon-separated list items (every list-valued setting, the server options) and
// network endpoints as text (user:password@host:port, bracketed IPv6 addresses, socket peers).
#pragma once

#include <cstdint>

#include "base/utf8_buf.h"

struct sockaddr;
struct sockaddr_in6;

// The next item of the list at cursor into the buffer: leading blanks skipped, '"' toggles quoting
// and is dropped, '\' escapes inside quotes, trailing blanks outside quotes cut. Returns the cursor
// after the item's separator (or at the end of the text), or null with an empty buffer when the
// cursor is null or at the end of the text.
const char *utf8_buf_next_list_item(utf8_buf *item, const char *cursor);

// The ports a TCP connection or listener can have; 0 and larger numbers would reach Winsock as
// "any port" or as another port.
constexpr int32_t ENDPOINT_PORT_MIN = 1, ENDPOINT_PORT_MAX = 65535;
int endpoint_port_is_valid(int32_t port);
// Splits [user[:password]@]host[:port]; the '@' part only when both user buffers are given. A
// bracketed host keeps its brackets ("[::1]"). An empty or missing port gives the default. 0, with
// the port 0, when a port is given that is not a valid one (text without digits, or a number
// outside ENDPOINT_PORT_MIN..ENDPOINT_PORT_MAX).
int utf8_parse_user_host_port(const char *text, utf8_buf *host, int32_t *port, int32_t default_port,
                              utf8_buf *user, utf8_buf *password);
// The text between start and end split at its first ':' (which belongs to neither part); with the
// bracket flag a text starting with '[' is split at the first ':' after the next ']'.
void utf8_split_at_colon(const char *start, const char *end, utf8_buf *first, utf8_buf *second, int bracket);
// The reverse of the parse: "user[:password]@" when there is a user, the host, ":port" unless the
// port is 21 (the default of the file-transfer protocol).
void utf8_buf_format_user_host_port(utf8_buf *buf, const char *user, const char *password, const char *host,
                                    uint32_t port);
// "[" + eight "%x" groups joined by ':' + "]", a leading run of zero groups written as "::".
void utf8_buf_format_ipv6(utf8_buf *buf, const sockaddr_in6 *address);
// The peer of a connected socket: "a.b.c.d", "[ipv6]", or an empty text; no port.
void utf8_buf_format_peer_address(utf8_buf *buf, uintptr_t socket);
// The same text for an address already at hand (as accept gives it): no call into the system.
void utf8_buf_format_address(utf8_buf *buf, const sockaddr *address);
