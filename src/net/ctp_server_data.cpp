// CTP server: the current folder, facts of one item, the data connection in active and passive
// mode, and the transfers (LIST and MLSD listings built from the index, RETR through the shared
// file reader). Every path is looked up in the connection's query: only what the index holds is
// shown or sent.
#include "net/ctp_server_internal.h"

#include <ws2tcpip.h>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "db/db_listing.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_thread.h"

namespace {

// Relative arguments are taken from the connection's current folder. An empty result stands for
// the virtual root, which is no item of the index, so callers test path.len before they query.
void _resolve(ctp_connection *c, utf8_buf *path, const char *argument)
{
    ctp_path_resolve(path, c->current_folder, argument);
}

// The item's facts; 0 when the index does not hold it.
int _lookup(ctp_connection *c, const char *argument, uint32_t wanted, utf8_buf *path, int *is_folder,
            file_info *fd)
{
    // The path is handed back even when the lookup fails, so a caller can tell the root (empty
    // path) from an item that is missing.
    _resolve(c, path, argument);
    file_info_init(fd);
    *is_folder = 0;
    if (!path->len) return 0;
    utf8_buf name;
    utf8_buf_init(&name);
    // The query wants a buffer for the name, but callers here work from the path, so the name is
    // dropped. The wanted mask selects the facts to fill into fd.
    int found = db_get_file_attributes(_ctp_connection_db_query(c), path->buf, &name, is_folder, wanted, fd);
    utf8_buf_kill(&name);
    return found;
}

void _close_socket(SOCKET *sock)
{
    // Setting the variable to INVALID_SOCKET after closing makes a second call do nothing, which
    // _ctp_connection_data_reset relies on.
    if (*sock != INVALID_SOCKET) closesocket(*sock);
    *sock = INVALID_SOCKET;
}

void _ctp_connection_transfer_start(ctp_connection *c);

// The data connection is open or awaited; a failure answers and resets.
void _ctp_connection_data_open(ctp_connection *c)
{
    // Starts the clock that _ctp_connection_check_data_deadlines uses while the data connection is
    // still missing.
    c->transfer_tick = GetTickCount64();
    // A passive client may connect before it sends its transfer command. The socket is then
    // already here, and the start that did nothing at accept time is now repeated with a transfer
    // to run.
    if (c->data_socket != INVALID_SOCKET) {
        _ctp_connection_transfer_start(c);
        return;
    }
    // The listener is open but nobody has connected. _ctp_server_passive_event carries on from
    // here when the peer arrives, or the deadline check gives up with 425.
    if (c->data_mode == CTP_DATA_PASSIVE) return;
    if (c->data_mode == CTP_DATA_NONE) {
        _ctp_connection_printf(c, "503 Invalid sequence of commands.\r\n");
        _ctp_connection_data_reset(c);
        return;
    }
    sockaddr_storage address = {};
    int address_length = 0;
    if (c->data_mode == CTP_DATA_PORT) {
        char host[32], service[16];
        utf8_sprintf(host, "%d.%d.%d.%d", c->port_address[0], c->port_address[1], c->port_address[2],
                     c->port_address[3]);
        utf8_sprintf(service, "%d", c->port_port);
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo *found = nullptr;
        if (os_getaddrinfo(host, service, &hints, &found) != 0 || !found) {
            if (found) os_freeaddrinfo(found);
            _ctp_connection_printf(c, "500 Failed to get port address.\r\n");
            _ctp_connection_data_reset(c);
            return;
        }
        address_length = static_cast<int>(found->ai_addrlen);
        // The address is copied out because the addrinfo list that holds it is freed on the next
        // line, before connect uses it.
        mem_copy(&address, found->ai_addr, static_cast<size_t>(address_length));
        os_freeaddrinfo(found);
    } else {
        address = c->eprt_address;
        // connect needs the length that belongs to the family, not the size of the whole storage
        // structure.
        address_length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }
    SOCKET sock = socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) {
        _ctp_connection_printf(c, "500 Failed to create port socket %d.\r\n", WSAGetLastError());
        _ctp_connection_data_reset(c);
        return;
    }
    // Stored before connect so that the FD_CONNECT message, which names only the socket, can be
    // matched to this connection, and so that a reset closes the socket on failure.
    c->data_socket = sock;
    // WSAAsyncSelect also makes the socket non-blocking. connect therefore normally reports
    // WSAEWOULDBLOCK, and its outcome comes later as FD_CONNECT in _ctp_server_data_event.
    WSAAsyncSelect(sock, _ctp_server->window, CTP_WM_DATA, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    if (connect(sock, reinterpret_cast<sockaddr *>(&address), address_length) == 0) {
        _ctp_connection_transfer_start(c);
        return;
    }
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return;
    _ctp_connection_printf(c, "500 Failed to connect to port %d.\r\n", error);
    _ctp_connection_data_reset(c);
}

void _post_data(ctp_connection *c)
{
    // Carries the socket in wParam just as Winsock's own notifications do, so one handler can
    // serve both. The event in lParam is 0, which is enough once data_started is set.
    PostMessageW(_ctp_server->window, CTP_WM_DATA, static_cast<WPARAM>(c->data_socket), 0);
}

// The listing of the folder, one line per entry, into the connection's listing output.
void _build_listing(ctp_connection *c)
{
    utf8_buf name, line, converted;
    utf8_buf_init(&name);
    utf8_buf_init(&line);
    utf8_buf_init(&converted);
    int is_folder = 0;
    file_info fd;
    file_info_init(&fd);
    db_find_handle *find =
        db_find_first_file(_ctp_connection_db_query(c), c->list_folder, &name, &is_folder, 0x1 | 0x4, &fd);
    if (find) {
        do {
            // MLSD lines stay UTF-8 whatever the connection's setting. Only LIST lines are
            // converted to ANSI, when the client has not switched to UTF-8.
            if (c->transfer_kind == CTP_TRANSFER_MLSD) {
                ctp_format_mlsd_line(&line, is_folder, fd.size, fd.date_modified, name.buf);
            } else {
                ctp_format_list_line(&line, is_folder, fd.size, fd.date_modified, name.buf);
                if (!c->utf8) {
                    utf8_buf_copy_utf8_to_ansi(&converted, line.buf);
                    // The converted text goes back into line so that the single write below serves
                    // both formats and takes its length from the right buffer.
                    utf8_buf_copy_utf8(&line, converted.buf);
                }
            }
            net_conn_output_write(&c->listing, line.buf, static_cast<size_t>(line.len));
            // Cleared before each step so that a fact the index lacks for the next entry does not
            // keep the value of the entry before it.
            file_info_init(&fd);
        } while (db_find_next_file(find, &name, &is_folder, 0x1 | 0x4, &fd));
        db_find_close(find);
    }
    net_conn_output_flush(&c->listing);
    utf8_buf_kill(&converted);
    utf8_buf_kill(&line);
    utf8_buf_kill(&name);
}

// The data socket is connected.
void _ctp_connection_transfer_start(ctp_connection *c)
{
    c->data_started = 1;
    // The stall clock starts at the connection, so time spent waiting for the peer is not counted
    // against the sending.
    c->data_progress_tick = GetTickCount64();
    if (c->transfer_kind == CTP_TRANSFER_NONE) return;
    _ctp_connection_printf(c, "150 Data connection accepted; transfer starting.\r\n");
    // A listing was built when its command ran, while the index was free: a job may work on the
    // index by the time the data connection comes.
    if (c->transfer_kind == CTP_TRANSFER_RETR) {
        // The reader was started with the value data_socket had then, which is INVALID_SOCKET if
        // the connection was still to come. Its messages must name the real socket, or
        // _find_by_data_socket cannot lead them back to this connection.
        net_conn_reader_set_target(&c->reader, _ctp_server->window, CTP_WM_DATA,
                                   static_cast<WPARAM>(c->data_socket));
    }
    // The first send is triggered by a message instead of a direct call, so the 150 reply is
    // queued before any data goes out.
    _post_data(c);
}

// The transfer ended: normally (226 after the sending side is shut down) or with its reply queued.
void _transfer_end(ctp_connection *c, int finished)
{
    if (finished) shutdown(c->data_socket, SD_SEND);
    // The data socket is closed before 226 is queued. The reset also clears the data mode, so the
    // next transfer needs a new PORT, EPRT, PASV or EPSV.
    _ctp_connection_data_reset(c);
    if (finished) _ctp_connection_printf(c, "226 Transfer complete.\r\n");
}

// Sends what is ready on the data socket.
void _ctp_connection_data_send(ctp_connection *c)
{
    int error = 0, progress = 0;
    if (c->transfer_kind == CTP_TRANSFER_RETR) {
        int32_t sent = net_conn_reader_send(&c->reader, c->data_socket, &error, &progress);
        if (progress) c->data_progress_tick = GetTickCount64();
        // Nothing more can go out at the moment. The transfer stays open, and a later socket or
        // reader message continues it.
        if (sent == NET_CONN_SEND_WAIT) return;
        if (sent == NET_CONN_SEND_READ_ERROR) {
            _ctp_connection_printf(c, "451 Transfer aborted: read error.\r\n");
        } else if (sent == NET_CONN_SEND_FAILED && error) {
            _ctp_connection_printf(c, "426 send failed %d\r\n", error);
        } else if (sent == NET_CONN_SEND_FAILED) {
            _ctp_connection_printf(c, "426 Connection closed; transfer aborted.\r\n");
        }
        // Only a completed send gets the 226. The other outcomes have queued their 451 or 426
        // above, so _transfer_end adds no second reply.
        _transfer_end(c, sent == NET_CONN_SEND_DONE);
        return;
    }
    int ok = net_conn_output_send(&c->listing, c->data_socket, &error, &progress);
    if (progress) c->data_progress_tick = GetTickCount64();
    if (!ok && error) {
        _ctp_connection_printf(c, "500 send failed %d.\r\n", error);
    } else if (!ok) {
        // This branch must come before the unsent test: after a failure there may still be unsent
        // bytes, and waiting for them would leave the transfer open.
        _ctp_connection_printf(c, "426 Connection closed; transfer aborted.\r\n");
    } else if (c->listing.unsent) {
        return;
    }
    _transfer_end(c, ok);
}

ctp_connection *_find_by_data_socket(SOCKET sock)
{
    // Messages can still be queued for a socket that was closed meanwhile. No connection holds it
    // any more, the result is null and the caller ignores the event.
    for (ctp_connection *c = _ctp_server->first; c; c = c->next) {
        if (c->data_socket == sock) return c;
    }
    return nullptr;
}

// The port of a bound socket, 0 when it cannot be read.
int _bound_port(SOCKET sock, int32_t *family)
{
    sockaddr_storage a = {};
    int length = sizeof(a);
    // A failure gives -1 and leaves family unset, while a family other than IPv4 and IPv6 gives 0.
    // Callers therefore test for a negative port first and look at the family afterwards.
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&a), &length) != 0) return -1;
    *family = a.ss_family;
    // The port is stored in network byte order, and ntohs turns it into the number that goes into
    // the replies.
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
    return 0;
}

// A listener of the family on the any address at a port the system picks; the failing step's
// index (0 socket, 1 bind, 2 listen) and error otherwise.
SOCKET _passive_listener(int family, int *step, int *error)
{
    SOCKET sock = socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) {
        *step = 0;
        *error = WSAGetLastError();
        return sock;
    }
    // Selected before listen, so a peer that connects at once is still announced by FD_ACCEPT.
    WSAAsyncSelect(sock, _ctp_server->window, CTP_WM_PASSIVE, FD_ACCEPT | FD_CLOSE);
    // The zeroed structure is what asks for the any address and for a port of the system's choice.
    // Only the family has to be filled in.
    sockaddr_storage a = {};
    int length = sizeof(sockaddr_in);
    a.ss_family = static_cast<ADDRESS_FAMILY>(family);
    if (family == AF_INET6) length = sizeof(sockaddr_in6);
    if (bind(sock, reinterpret_cast<sockaddr *>(&a), length) == SOCKET_ERROR) {
        *step = 1;
    } else if (listen(sock, SOMAXCONN) == SOCKET_ERROR) {
        *step = 2;
    } else {
        return sock;
    }
    *error = WSAGetLastError();
    // Closed only after the error has been read, since closesocket can replace the thread's last
    // error.
    closesocket(sock);
    return INVALID_SOCKET;
}

// Shared by LIST and MLSD, which differ only in kind. A refusal with 550 or 451 leaves the data
// connection as it was, so the client can try another folder without a new PASV or PORT.
void _listing_command(ctp_connection *c, const char *argument, int32_t kind)
{
    utf8_buf path;
    utf8_buf_init(&path);
    _resolve(c, &path, argument);
    // The root is accepted without a query, because the index has no item for it.
    if (path.len && !db_folder_exists(_ctp_connection_db_query(c), path.buf)) {
        _ctp_connection_printf(c, "550 Directory not found.\r\n");
    } else if (_ctp_server->pending_output > _ctp_limits.max_pending_output_bytes) {
        // A listing is built whole before it is sent: none while the server holds this much.
        _ctp_connection_printf(c, "451 Server busy.\r\n");
    } else {
        // Set before the listing is built and the connection opened: the first picks its line
        // format by it, the second sends nothing while it is CTP_TRANSFER_NONE.
        c->transfer_kind = kind;
        c->transfer_finished = 0;
        c->list_folder = utf8_realloc_copy(c->list_folder, path.buf);
        net_conn_output_free(&c->listing);
        // Without a data mode or a socket, _ctp_connection_data_open answers 503 and resets, so
        // building the listing would be wasted work.
        if (c->data_mode != CTP_DATA_NONE || c->data_socket != INVALID_SOCKET) _build_listing(c);
        _ctp_connection_data_open(c);
    }
    utf8_buf_kill(&path);
}

}  // namespace

void _ctp_connection_cwd(ctp_connection *c, const char *argument)
{
    utf8_buf path, shown;
    utf8_buf_init(&path);
    utf8_buf_init(&shown);
    _resolve(c, &path, argument);
    // current_folder changes only after the index confirms the folder, so a failed CWD leaves the
    // client where it was.
    if (!path.len || db_folder_exists(_ctp_connection_db_query(c), path.buf)) {
        c->current_folder = utf8_realloc_copy(c->current_folder, path.buf);
        ctp_path_virtual(&shown, path.buf);
        _ctp_connection_printf(c, "250 CWD successful. \"%s\" is current directory.\r\n", shown.buf);
    } else {
        _ctp_connection_printf(c, "550 Directory not found.\r\n");
    }
    utf8_buf_kill(&shown);
    utf8_buf_kill(&path);
}

void _ctp_connection_cdup(ctp_connection *c, const char *)
{
    utf8_buf path, shown;
    utf8_buf_init(&path);
    utf8_buf_init(&shown);
    // Takes the parent by resolving ".." against the current folder, and ignores the command's
    // argument. Unlike CWD, it does not query the index.
    _resolve(c, &path, "..");
    c->current_folder = utf8_realloc_copy(c->current_folder, path.buf);
    ctp_path_virtual(&shown, path.buf);
    _ctp_connection_printf(c, "250 CDUP successful. \"%s\" is current directory.\r\n", shown.buf);
    utf8_buf_kill(&shown);
    utf8_buf_kill(&path);
}

void _ctp_connection_size(ctp_connection *c, const char *argument)
{
    utf8_buf path;
    utf8_buf_init(&path);
    int is_folder;
    file_info fd;
    // An item whose size the index does not know gets the same 550 as a missing one, so
    // CTP_UNKNOWN is never printed as a size.
    if (_lookup(c, argument, 0x1, &path, &is_folder, &fd) && fd.size != CTP_UNKNOWN) {
        _ctp_connection_printf(c, "200 %I64u\r\n", fd.size);
    } else {
        _ctp_connection_printf(c, "550 File not found.\r\n");
    }
    utf8_buf_kill(&path);
}

void _ctp_connection_mdtm(ctp_connection *c, const char *argument)
{
    utf8_buf path, reply;
    utf8_buf_init(&path);
    utf8_buf_init(&reply);
    int is_folder;
    file_info fd;
    // The formatter can refuse a date too, and the client then gets the same 550 as for a missing
    // item.
    if (_lookup(c, argument, 0x4, &path, &is_folder, &fd) &&
        ctp_format_mdtm_reply(&reply, fd.date_modified)) {
        _ctp_connection_printf(c, "%s", reply.buf);
    } else {
        _ctp_connection_printf(c, "550 File not found.\r\n");
    }
    utf8_buf_kill(&reply);
    utf8_buf_kill(&path);
}

void _ctp_connection_mlst(ctp_connection *c, const char *argument)
{
    utf8_buf path, reply;
    utf8_buf_init(&path);
    utf8_buf_init(&reply);
    // An empty reply is the sign for not found further down, so it must start out empty.
    utf8_buf_empty(&reply);
    int is_folder;
    file_info fd;
    int found = _lookup(c, argument, 0x1 | 0x4, &path, &is_folder, &fd);
    if (!path.len) {
        // _lookup reports the root as not found, but it exists for the client. It is answered as a
        // folder with neither a path nor known facts.
        ctp_format_mlst_reply(&reply, nullptr, 1, CTP_UNKNOWN, CTP_UNKNOWN);
    } else if (found) {
        ctp_format_mlst_reply(&reply, path.buf, is_folder, fd.size, fd.date_modified);
    }
    if (reply.len) {
        // The reply holds a path, and a name such as "100%done.txt" must not be read as a format
        // string, hence the "%s".
        _ctp_connection_printf(c, "%s", reply.buf);
    } else {
        _ctp_connection_printf(c, "550 File or Directory not found.\r\n");
    }
    utf8_buf_kill(&reply);
    utf8_buf_kill(&path);
}

void _ctp_connection_port(ctp_connection *c, const char *argument)
{
    int32_t n[6] = {};
    const char *cursor = argument;
    // Reads up to six numbers separated by commas: four address bytes, then the two halves of the
    // port. If the text ends early, the remaining numbers stay 0.
    for (int i = 0; i < 6 && cursor; i++) {
        n[i] = parse_int(cursor);
        cursor = strchr(cursor, ',');
        if (cursor) cursor++;
    }
    // Drops any earlier listener, socket and transfer. If the address is then refused, the data
    // mode stays none and a transfer command gets 503.
    _ctp_connection_data_reset(c);
    c->data_started = 0;
    uint8_t bytes[4];
    for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(n[i] & 0xFF);
    // With the setting on, the address must be the one the control connection comes from. An IPv6
    // peer cannot match four address bytes and is refused.
    int allowed = !ftp_check_data_connection_ip ||
                  (c->peer_address.family == AF_INET && memcmp(c->peer_address.bytes, bytes, 4) == 0);
    if (!allowed) {
        _ctp_connection_printf(c, "500 Failed to connect to IP.\r\n");
        return;
    }
    mem_copy(c->port_address, bytes, 4);
    // The high byte comes first: "10,0,0,5,195,80" gives 195 * 256 + 80 = port 50000 on 10.0.0.5.
    c->port_port = n[4] * 256 + n[5];
    c->data_mode = CTP_DATA_PORT;
    _ctp_connection_printf(c, "200 Port command successful.\r\n");
}

void _ctp_connection_eprt(ctp_connection *c, const char *argument)
{
    // |protocol|address|port|: the first field is empty.
    utf8_buf fields[4];
    for (utf8_buf &f : fields) utf8_buf_init(&f);
    const char *cursor = argument;
    for (int i = 0; i < 4; i++) {
        const char *bar = strchr(cursor, '|');
        int32_t length = bar ? static_cast<int32_t>(bar - cursor) : static_cast<int32_t>(strlen(cursor));
        utf8_buf_copy_counted(&fields[i], cursor, length);
        cursor = bar ? bar + 1 : cursor + length;
    }
    _ctp_connection_data_reset(c);
    c->data_started = 0;
    int32_t protocol = parse_int(fields[1].buf);
    if (protocol != 1 && protocol != 2) {
        _ctp_connection_printf(
            c, "522 Extended Port Failure - unknown network protocol. Supported protocols: (1,2)\r\n");
        _ctp_connection_data_reset(c);
    } else {
        sockaddr_storage address = {};
        int32_t port = parse_int(fields[3].buf);
        if (protocol == 1) {
            sockaddr_in *a4 = reinterpret_cast<sockaddr_in *>(&address);
            ipv4_parse(fields[2].buf, a4);
            a4->sin_family = AF_INET;
            a4->sin_port = htons(static_cast<u_short>(port));
        } else {
            sockaddr_in6 *a6 = reinterpret_cast<sockaddr_in6 *>(&address);
            ipv6_parse(fields[2].buf, a6);
            a6->sin6_family = AF_INET6;
            a6->sin6_port = htons(static_cast<u_short>(port));
        }
        // The address is stored and the mode set only after this check. On refusal the reset above
        // has already left the mode at none.
        if (!_ctp_connection_check_data_peer(c, reinterpret_cast<sockaddr *>(&address))) {
            _ctp_connection_printf(c, "500 Failed to connect to IP.\r\n");
        } else {
            c->eprt_address = address;
            c->data_mode = CTP_DATA_EPRT;
            _ctp_connection_printf(c, "200 Port command successful.\r\n");
        }
    }
    for (utf8_buf &f : fields) utf8_buf_kill(&f);
}

void _ctp_connection_pasv(ctp_connection *c, const char *)
{
    _ctp_connection_data_reset(c);
    // The 227 reply has room for four address bytes only, so an IPv6 control connection cannot be
    // served this way.
    if (c->ipv6) {
        _ctp_connection_printf(c, "500 PASV is not available when using IPv6, please use IPv4 or EPSV.\r\n");
        return;
    }
    int step = 0, error = 0;
    SOCKET sock = _passive_listener(AF_INET, &step, &error);
    if (sock == INVALID_SOCKET) {
        static const char *const texts[] = {"500 Failed to enter passive mode, socket error %d.\r\n",
                                            "500 Failed to enter passive mode, bind error %d\r\n",
                                            "500 Failed to enter passive mode, listen error %d\r\n"};
        _ctp_connection_printf(c, texts[step], error);
        _ctp_connection_data_reset(c);
        return;
    }
    // Handed to the connection before the checks that follow, so that the reset at the end closes
    // the listener when one of them fails.
    c->passive_listener = sock;
    c->data_mode = CTP_DATA_PASSIVE;
    sockaddr_storage local = {};
    int length = sizeof(local);
    int32_t family = 0;
    // The address for the client comes from the control connection, since the listener is bound to
    // the any address and could only report zeros. The listener supplies just the port.
    if (getsockname(c->socket, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        _ctp_connection_printf(c, "500 Failed to enter passive mode, control getsockname error %d\r\n",
                               WSAGetLastError());
    } else if (local.ss_family != AF_INET) {
        _ctp_connection_printf(c, "500 Failed to enter passive mode, invalid control family %d\r\n",
                               local.ss_family);
    } else {
        int port = _bound_port(sock, &family);
        if (port < 0) {
            _ctp_connection_printf(c, "500 Failed to enter passive mode, pasv getsockname error %d\r\n",
                                   WSAGetLastError());
        } else if (family != AF_INET) {
            _ctp_connection_printf(c, "500 Failed to enter passive mode, invalid pasv family %d\r\n", family);
        } else {
            const uint8_t *b =
                reinterpret_cast<const uint8_t *>(&reinterpret_cast<sockaddr_in *>(&local)->sin_addr);
            // The address bytes are already in network order, so b[0] is the first number. Port
            // 50000 is sent as 195,80, the same split that PORT reads.
            _ctp_connection_printf(c, "227 Entering Passive Mode. (%d,%d,%d,%d,%d,%d)\r\n", b[0], b[1], b[2],
                                   b[3], port >> 8, port & 0xFF);
            return;
        }
    }
    // Reached only on failure, as the successful branch has returned. It closes the listener and
    // clears the passive mode.
    _ctp_connection_data_reset(c);
}

void _ctp_connection_epsv(ctp_connection *c, const char *)
{
    _ctp_connection_data_reset(c);
    // The listener uses the family of the control connection, because the reply names only a port
    // and the client connects to the address it already uses.
    int family = c->ipv6 ? AF_INET6 : AF_INET;
    int step = 0, error = 0;
    SOCKET sock = _passive_listener(family, &step, &error);
    if (sock == INVALID_SOCKET) {
        static const char *const texts[] = {"500 Failed to enter passive mode, socket failed %d\r\n",
                                            "500 Failed to enter passive mode, bind failed %d\r\n",
                                            "500 Failed to enter passive mode, socket listen %d\r\n"};
        _ctp_connection_printf(c, texts[step], error);
        _ctp_connection_data_reset(c);
        return;
    }
    c->passive_listener = sock;
    c->data_mode = CTP_DATA_PASSIVE;
    int32_t bound_family = 0;
    int port = _bound_port(sock, &bound_family);
    if (port < 0) {
        _ctp_connection_printf(c, "500 Failed to enter passive mode, getsockname failed %d\r\n",
                               WSAGetLastError());
    } else if (bound_family != family || port == 0) {
        _ctp_connection_printf(c, "500 Failed to enter passive mode, invalid family %d\r\n", bound_family);
    } else {
        _ctp_connection_printf(c, "229 Entering Extended Passive Mode (|||%d|)\r\n", port);
        return;
    }
    _ctp_connection_data_reset(c);
}

void _ctp_connection_list(ctp_connection *c, const char *argument)
{
    utf8_buf filtered;
    utf8_buf_init(&filtered);
    // LIST has its argument filtered before it is resolved as a path, while MLSD passes it on
    // unchanged.
    ctp_list_argument(&filtered, argument);
    _listing_command(c, filtered.buf, CTP_TRANSFER_LIST);
    utf8_buf_kill(&filtered);
}

void _ctp_connection_mlsd(ctp_connection *c, const char *argument)
{
    _listing_command(c, argument, CTP_TRANSFER_MLSD);
}

void _ctp_connection_retr(ctp_connection *c, const char *argument)
{
    uint64_t rest = c->rest;
    // Cleared before anything can fail, so an offset applies to one RETR only and never carries
    // over to a later file.
    c->rest = 0;
    utf8_buf path;
    utf8_buf_init(&path);
    _resolve(c, &path, argument);
    HANDLE file = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    // The index is asked before the disk is touched. A file that exists on disk but is not in the
    // index gets the same 550 as one that does not exist, as does every file while downloads are
    // switched off.
    if (ctp_server_allow_file_download && path.len && db_file_exists(_ctp_connection_db_query(c), path.buf)) {
        file = net_conn_file_open(path.buf, &info);
    }
    utf8_buf_kill(&path);
    if (file == INVALID_HANDLE_VALUE) {
        _ctp_connection_printf(c, "550 File not found.\r\n");
        _ctp_connection_data_reset(c);
        return;
    }
    // The offset is applied by moving the file pointer before the reader gets the handle. Until
    // then this method owns the handle and must close it on failure.
    if (rest && !os_file_seek(file, static_cast<int64_t>(rest), FILE_BEGIN)) {
        CloseHandle(file);
        _ctp_connection_printf(c, "451 Transfer aborted: rest error.\r\n");
        return;
    }
    c->transfer_kind = CTP_TRANSFER_RETR;
    c->transfer_finished = 0;
    // The reader posts to the data socket, which an active connection has not made yet.
    net_conn_reader_start(&c->reader, file, 0, 0, _ctp_server->window, CTP_WM_DATA,
                          static_cast<WPARAM>(c->data_socket));
    // If no PORT or PASV came before, this answers 503, and its reset stops the reader that was
    // just started.
    _ctp_connection_data_open(c);
}

// Returns the data side to its idle state: no sockets, no listing, no reader, no mode. It may be
// called in any state and more than once. The current folder and the stored PORT and EPRT
// addresses are kept, but the cleared mode puts the addresses out of use.
void _ctp_connection_data_reset(ctp_connection *c)
{
    _close_socket(&c->data_socket);
    c->data_started = 0;
    net_conn_output_free(&c->listing);
    if (c->list_folder) mem_free(c->list_folder);
    c->list_folder = nullptr;
    net_conn_reader_stop(&c->reader);
    c->transfer_kind = CTP_TRANSFER_NONE;
    _close_socket(&c->passive_listener);
    c->data_mode = CTP_DATA_NONE;
}

void _ctp_server_passive_event(SOCKET listener)
{
    ctp_connection *c = _ctp_server->first;
    while (c && !(c->data_mode == CTP_DATA_PASSIVE && c->passive_listener == listener)) c = c->next;
    // The listener was closed after this message was queued, so no connection waits on it.
    if (!c) return;
    sockaddr_storage address = {};
    int length = sizeof(address);
    SOCKET sock = accept(listener, reinterpret_cast<sockaddr *>(&address), &length);
    // The listener stays open after a failed accept, so the peer can still connect until the
    // transfer's deadline or a reset.
    if (sock == INVALID_SOCKET) return;
    if (!_ctp_connection_check_data_peer(c, reinterpret_cast<sockaddr *>(&address))) {
        // Another host reached the port first: it is shut out, and the rightful peer may still come.
        debug_printf("pasv connection from a foreign address closed.\n");
        closesocket(sock);
        return;
    }
    debug_printf("pasv connected.\n");
    c->data_socket = sock;
    // An accepted socket inherits the listener's event selection, which would send its events as
    // CTP_WM_PASSIVE. It is selected again for data events, without FD_CONNECT since it is already
    // connected.
    WSAAsyncSelect(sock, _ctp_server->window, CTP_WM_DATA, FD_READ | FD_WRITE | FD_CLOSE);
    // One PASV or EPSV serves one data connection, so the listener closes as soon as the rightful
    // peer is in.
    _close_socket(&c->passive_listener);
    _ctp_connection_transfer_start(c);
}

void _ctp_server_data_event(SOCKET data, LPARAM event)
{
    ctp_connection *c = _find_by_data_socket(data);
    if (!c) return;
    // Once the connection is up, the kind of event does not matter: each one is just an occasion
    // to send more, and a closed peer shows up as a failed send.
    if (c->data_started) {
        // Nothing to send or answer before a transfer command.
        if (c->transfer_kind != CTP_TRANSFER_NONE) _ctp_connection_data_send(c);
        return;
    }
    // Before the start only an outgoing connect is pending, as an accepted socket is marked
    // started at once. Other events on it are ignored.
    if (WSAGETSELECTEVENT(event) != FD_CONNECT) return;
    int error = WSAGETSELECTERROR(event);
    if (error) {
        _ctp_connection_printf(c, "426 Unable to connect to port %d\r\n", error);
        _ctp_connection_data_reset(c);
        return;
    }
    _ctp_connection_transfer_start(c);
}

void _ctp_connection_check_data_deadlines(ctp_connection *c, uint64_t now)
{
    // The deadlines apply to transfers only, so a data connection set up without a transfer
    // command is not timed here.
    if (c->transfer_kind == CTP_TRANSFER_NONE) return;
    if (!c->data_started) {
        // Counts from the transfer command. Reaching the limit exactly is enough: with a limit of
        // 10000 ms, a command at tick 50000 expires at tick 60000.
        if (os_ticks_since(now, c->transfer_tick) >= _ctp_limits.data_timeout_ms) {
            _ctp_connection_printf(c, "425 Can't open data connection.\r\n");
            _ctp_connection_data_reset(c);
        }
        return;
    }
    // The stall clock matters only while output is waiting to be sent. Each send that makes
    // progress restarts it, so a slow but steady client is not cut off.
    int waiting = c->transfer_kind == CTP_TRANSFER_RETR ? net_conn_reader_waiting(&c->reader) != 0
                                                        : c->listing.unsent != 0;
    if (waiting && os_ticks_since(now, c->data_progress_tick) >= _ctp_limits.send_stall_timeout_ms) {
        _ctp_connection_printf(c, "426 Connection closed; transfer aborted.\r\n");
        _ctp_connection_data_reset(c);
    }
}
