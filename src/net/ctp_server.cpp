// CTP server core: starting and stopping from the settings, the listeners, the control connections
// with their line receiver and output, login, the command dispatcher with its gate, the limits and
// the server log. The whole server runs on the UI thread; socket events arrive as messages at its
// hidden window.
#include "base/list.h"
#include "net/ctp_server.h"

#include "net/ctp_server_internal.h"

#include <cstdarg>

#include "services/config_keys.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/list_item.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "os/os_window.h"
#include "db/db_job.h"
#include "net/http_server.h"
#include "net/net_turns.h"
#include "query/db_query.h"

const ctp_limits CTP_DEFAULT_LIMITS = {
    1048576,    // CTP_MAX_LINE_BYTES
    256,        // CTP_MAX_CONNECTIONS
    32,         // CTP_MAX_CONNECTIONS_PER_PEER
    60000,      // CTP_LOGIN_TIMEOUT_MS
    60000,      // CTP_DATA_TIMEOUT_MS
    120000,     // CTP_SEND_STALL_TIMEOUT_MS
    262144,     // CTP_OUTPUT_HIGH_WATER_BYTES
    268435456,  // CTP_MAX_PENDING_OUTPUT_BYTES
    1000,       // the deadline timer
    300000,     // CTP_IDLE_TIMEOUT_MS
    30000,      // CTP_SEARCH_BUDGET_MS
    5000,       // CTP_EVICT_IDLE_MS
};
ctp_limits _ctp_limits = CTP_DEFAULT_LIMITS;

ctp_server *_ctp_server = nullptr;
void (*_ctp_first_pass_hook)(SOCKET control) = nullptr;

namespace {

constexpr const char *CTP_WINDOW_CLASS = "Corvenlake_CTP_SERVER";
constexpr uint32_t CTP_LOG_COLOR = 0xFF00FFFF;
// The log file, open from the first line to the server's stop.
net_conn_log_file _ctp_log_file = {};
constexpr uint32_t CTP_COMMAND_COLOR = 0xFFFF0000;
constexpr uint32_t CTP_REPLY_COLOR = 0xFF00FF00;
// "Unable to start CTP server: %s"
constexpr int CTP_START_ERROR_TEXT = 1102;

struct db *_ctp_db = nullptr;

// Lines that a flood of connections would write thousands of times a second: summed up.
debug_summary _refused_lines = {"ctp connections refused", 0, 0};
debug_summary _closed_lines = {"ctp connections closed for a new one", 0, 0};

const char *_setting_text(const char *setting)
{
    return setting ? setting : "";
}

// Writes a reply and makes it sendable; the first bytes on an empty queue wake the connection.
void _queue(ctp_connection *c, const char *text, size_t length)
{
    net_conn_output_write(&c->output, text, length);
    if (net_conn_output_flush(&c->output)) {
        c->progress_tick = GetTickCount64();
        _ctp_connection_wake(c);
    }
}

// While a reply is being produced, or the peer has not taken its earlier output, no command is
// dispatched: its line waits in the receiver and TCP holds the rest.
int _gate_closed(const ctp_connection *c)
{
    return c->first_pass || c->replying || c->output.unsent > _ctp_limits.output_high_water_bytes;
}

void _retire(db_query *query)
{
    ctp_server *s = _ctp_server;
    query->callback = nullptr;
    query->user_data = nullptr;
    if (s->retired_count == s->retired_capacity) {
        int32_t capacity = s->retired_capacity ? s->retired_capacity * 2 : 8;
        db_query **items =
            static_cast<db_query **>(mem_alloc(static_cast<uint64_t>(capacity) * sizeof(db_query *)));
        if (s->retired) {
            mem_copy(items, s->retired, static_cast<uint64_t>(s->retired_count) * sizeof(db_query *));
            mem_free(s->retired);
        }
        s->retired = items;
        s->retired_capacity = capacity;
    }
    s->retired[s->retired_count++] = query;
}

void _free_retired()
{
    ctp_server *s = _ctp_server;
    while (s->retired_count) db_destroy_query(s->retired[--s->retired_count]);
}

// A connection that may be closed to make room for a new one: logged in or not, it has nothing
// under way (no transfer, no reply, no query, no line waiting for the index).
int _is_idle(const ctp_connection *c)
{
    return c->transfer_kind == CTP_TRANSFER_NONE && !c->first_pass && !c->replying && !c->owed &&
           !c->index_waiting && !c->output.unsent && !c->close_after_send;
}

void _connection_close(ctp_connection *c)
{
    ctp_server *s = _ctp_server;
    ctp_server_log(c, "Disconnected.\r\n");
    list_unlink(&s->first, &s->last, c);
    // A listener held for a refusal takes again now that there is room.
    net_conn_listeners_room(&s->listeners, s->window, CTP_WM_ROOM);
    _ctp_connection_data_reset(c);
    closesocket(c->socket);
    if (c->query) {
        // Its search stops at once. Freeing a query waits for the job on the index, which may be
        // anyone's: while there is one, the query is kept without its owner until the job ends.
        db_cancel_query_no_wait(c->query);
        if (_ctp_db_busy()) {
            _retire(c->query);
        } else {
            db_destroy_query(c->query);
        }
    }
    net_conn_receiver_free(&c->receiver);
    net_conn_output_free(&c->output);
    mem_free(c->current_folder);
    ctp_query_options_kill(&c->options);
    ctp_query_options_kill(&c->last);
    mem_free(c);
}

// When an idle connection last heard from its client or sent it a byte.
uint64_t _idle_since(const ctp_connection *c)
{
    return c->command_tick > c->progress_tick ? c->command_tick : c->progress_tick;
}

// One attempt at a last reply, and the socket goes: used where no queue is kept.
void _say_and_close(SOCKET sock, const char *reply)
{
    send(sock, reply, static_cast<int>(strlen(reply)), 0);
    closesocket(sock);
}

// An idle connection has no output waiting: its last reply goes out at once.
void _evict(ctp_connection *c)
{
    const char *reply = "421 Connection closed for another client.\r\n";
    debug_summary_printf(&_closed_lines, "ctp connection %d closed for a new one\n",
                         static_cast<int>(c->socket));
    ctp_server_log(c, "%s", reply);
    send(c->socket, reply, static_cast<int>(strlen(reply)), 0);
    _connection_close(c);
}

int _ctp_connection_event(ctp_connection *c, LPARAM lparam);

// Closes the connection (of that peer, or of any with a null peer) idle the longest, when it has
// been idle for the bound, to take a new one: idle connections would otherwise keep everyone else
// of their address (or everyone) out. One idle for less is left alone, as its client may be about
// to send its next command. A command may also sit in the socket while its read event waits in the
// queue: what waits is read first, so that such a client is answered, and the one closed has
// nothing unread and reads its last reply rather than a reset. 1 when a connection went.
int _close_idle(const net_conn_peer *peer)
{
    const uint64_t now = GetTickCount64();
    auto may_go = [peer, now](const ctp_connection *c) {
        return _is_idle(c) && (!peer || net_conn_peer_equal(&c->peer_address, peer)) &&
               os_ticks_since(now, _idle_since(c)) >= _ctp_limits.evict_idle_ms;
    };
    ctp_connection *found = nullptr;
    ctp_connection *c = _ctp_server->first;
    while (c) {
        // Reading a connection may close it, and no other.
        ctp_connection *next = c->next;
        if (may_go(c)) {
            if (!_ctp_connection_event(c, WSAMAKESELECTREPLY(FD_READ, 0))) return 1;
            if (may_go(c) && (!found || _idle_since(c) < _idle_since(found))) found = c;
        }
        c = next;
    }
    if (!found) return 0;
    _evict(found);
    return 1;
}

// Makes room under both caps for one more connection of that peer: 0 when a cap is reached and no
// connection that counts towards it may be closed.
int _make_room(const net_conn_peer *peer)
{
    int total = 0, same_peer = 0;
    for (ctp_connection *c = _ctp_server->first; c; c = c->next) {
        total++;
        if (net_conn_peer_equal(&c->peer_address, peer)) same_peer++;
    }
    if (same_peer >= _ctp_limits.max_connections_per_peer) {
        if (!_close_idle(peer)) return 0;
        total--;
    }
    if (total >= _ctp_limits.max_connections && !_close_idle(nullptr)) return 0;
    return 1;
}

int32_t _ctp_server_accept(SOCKET listener)
{
    ctp_server *s = _ctp_server;
    SOCKET sock = accept(listener, nullptr, nullptr);
    if (sock == INVALID_SOCKET) return NET_CONN_ACCEPT_NONE;
    net_conn_peer address;
    net_conn_peer_of(&address, sock);
    if (!_make_room(&address)) {
        debug_summary_printf(&_refused_lines, "ctp connection refused: no idle connection to make room\n");
        _say_and_close(sock, "421 Too many connections.\r\n");
        return NET_CONN_ACCEPT_REFUSED;
    }
    // Replies are whole when they are sent: holding a small last segment back for the peer's
    // acknowledgement would only delay the answer to the next command.
    BOOL no_delay = TRUE;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&no_delay), sizeof(no_delay));
    WSAAsyncSelect(sock, s->window, CTP_WM_CONNECTION, FD_READ | FD_WRITE | FD_CLOSE);
    ctp_connection *c = static_cast<ctp_connection *>(mem_alloc(sizeof(ctp_connection)));
    mem_set(c, 0, sizeof(ctp_connection));
    c->socket = sock;
    c->peer_address = address;
    utf8_buf peer;
    utf8_buf_init(&peer);
    utf8_buf_format_peer_address(&peer, sock);
    utf8_copy_counted(c->peer, peer.buf, peer.len < static_cast<int32_t>(sizeof(c->peer)) ? peer.len : 0);
    utf8_buf_kill(&peer);
    sockaddr_storage local = {};
    int local_length = sizeof(local);
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&local), &local_length) == 0) {
        c->ipv6 = local.ss_family == AF_INET6;
    }
    c->current_folder = utf8_alloc("");
    c->utf8 = 1;
    c->receiver.line_cap = _ctp_limits.max_line_bytes + 1;
    c->output.total_unsent = &s->pending_output;
    c->listing.total_unsent = &s->pending_output;
    c->passive_listener = INVALID_SOCKET;
    c->data_socket = INVALID_SOCKET;
    net_conn_reader_init(&c->reader);
    ctp_query_options_init(&c->options);
    ctp_query_options_init(&c->last);
    c->accepted_tick = c->progress_tick = c->command_tick = GetTickCount64();
    list_link_tail(&s->first, &s->last, c);
    ctp_server_log(c, "Connected.\r\n");
    // The banner answers no command and stays out of the log.
    utf8_buf banner;
    utf8_buf_init(&banner);
    ctp_format_banner(&banner, ctp_server_welcome_message);
    if (debug_verbose) debug_color_printf(CTP_REPLY_COLOR, "%s", banner.buf);
    _queue(c, banner.buf, static_cast<size_t>(banner.len));
    utf8_buf_kill(&banner);
    return NET_CONN_ACCEPT_TAKEN;
}

// The commands that look the index up: the file commands, and of the extension only QUERY, which
// searches or sorts; its option setters only change the connection's options.
int _needs_index(const char *line, size_t length)
{
    static const char *const words[] = {"cwd", "cdup", "size", "mdtm", "mlst", "list", "mlsd", "retr"};
    auto word_end = [line, length](size_t at) {
        while (at < length && line[at] != ' ' && line[at] != '\t' && line[at] != '\r' && line[at] != '\n')
            at++;
        return at;
    };
    size_t n = word_end(0);
    if (n == strlen("corvenlake") && _strnicmp(line, "corvenlake", n) == 0) {
        size_t at = n;
        while (at < length && (line[at] == ' ' || line[at] == '\t')) at++;
        size_t end = word_end(at);
        return end - at == strlen("query") && _strnicmp(line + at, "query", end - at) == 0;
    }
    for (const char *word : words) {
        if (strlen(word) == n && _strnicmp(line, word, n) == 0) return 1;
    }
    return 0;
}

int32_t _ctp_connection_line(void *owner, char *line, size_t length)
{
    ctp_connection *c = static_cast<ctp_connection *>(owner);
    if (!line) {
        _ctp_connection_printf(c, "500 Command line too long.\r\n");
        c->close_after_send = 1;
        c->receiver.discard = 1;
        return NET_CONN_LINE_GO_ON;
    }
    if (c->close_after_send) return NET_CONN_LINE_GO_ON;
    if (_gate_closed(c)) {
        c->gate_waiting = 1;
        return NET_CONN_LINE_HOLD;
    }
    c->command_tick = GetTickCount64();
    if (_needs_index(line, length) && _ctp_db_busy()) {
        // The line waits for the job's end; the connection's own owed results are dropped now,
        // as any command drops them, so that the client is not left without a word.
        if (c->owed) {
            c->owed = 0;
            c->turn = 0;
            _ctp_connection_printf(c, "426 Query aborted.\r\n");
        }
        c->index_waiting = 1;
        if (!c->turn) c->turn = net_turns_take();
        return NET_CONN_LINE_HOLD;
    }
    c->index_waiting = 0;
    const uint64_t turn = c->turn;
    c->turn = 0;
    _ctp_connection_command(c, line, length);
    // A QUERY whose search or sort started: its results go out in the turn of its line, before
    // anything that came after it may start a job.
    if (c->owed) c->turn = turn ? turn : net_turns_take();
    if (c->close_after_send) c->receiver.discard = 1;
    return NET_CONN_LINE_GO_ON;
}

// -> 0 to close, 1 to keep.
int _ctp_connection_send(ctp_connection *c)
{
    int error = 0, progress = 0;
    int ok = net_conn_output_send(&c->output, c->socket, &error, &progress);
    if (progress) c->progress_tick = GetTickCount64();
    if (!ok) return 0;
    if (c->replying && c->output.unsent <= _ctp_limits.output_high_water_bytes) {
        _ctp_connection_continue_reply(c);
    }
    if (!c->output.unsent && c->close_after_send && !c->first_pass && !c->replying) {
        shutdown(c->socket, SD_SEND);
        return 0;
    }
    if (c->gate_waiting && !_gate_closed(c)) {
        c->gate_waiting = 0;
        _ctp_connection_wake(c);
    }
    return 1;
}

// Serves a connection's event: 0 when the connection was closed.
int _ctp_connection_event(ctp_connection *c, LPARAM lparam)
{
    if (c->first_pass) _ctp_connection_continue_reply(c);
    if (_gate_closed(c)) {
        // Receiving pauses; a peer that closes meanwhile ends the connection as a recv of 0 would.
        if (WSAGETSELECTEVENT(lparam) == FD_CLOSE) {
            _connection_close(c);
            return 0;
        }
        if (WSAGETSELECTEVENT(lparam) == FD_READ) c->gate_waiting = 1;
    } else if (net_conn_receive(&c->receiver, c->socket, _ctp_connection_line, c) == NET_CONN_RECEIVE_END) {
        _connection_close(c);
        return 0;
    }
    if (_ctp_connection_send(c)) return 1;
    _connection_close(c);
    return 0;
}

ctp_connection *_find_connection(SOCKET sock)
{
    for (ctp_connection *c = _ctp_server->first; c; c = c->next) {
        if (c->socket == sock) return c;
    }
    return nullptr;
}

void _check_deadlines()
{
    uint64_t now = GetTickCount64();
    _ctp_server->checked_tick = now;
    net_conn_listeners_sweep(&_ctp_server->listeners, _ctp_server_accept);
    debug_summary_flush(&_refused_lines);
    debug_summary_flush(&_closed_lines);
    ctp_connection *c = _ctp_server->first;
    while (c) {
        ctp_connection *next = c->next;
        if (c->output.unsent && os_ticks_since(now, c->progress_tick) >= _ctp_limits.send_stall_timeout_ms) {
            debug_printf("ctp connection closed: no byte sent for %I64u ms\n",
                         os_ticks_since(now, c->progress_tick));
            _connection_close(c);
        } else {
            if (c->query_tick && os_ticks_since(now, c->query_tick) >= _ctp_limits.search_budget_ms) {
                // Anyone logged in may send a search that costs minutes: past its budget it stops.
                c->query_tick = 0;
                c->has_last_run = 0;
                db_cancel_query_no_wait(c->query);
                if (c->owed) {
                    c->owed = 0;
                    c->turn = 0;
                    _ctp_connection_printf(c, "426 Query aborted.\r\n");
                }
            }
            if (!c->logged_in_once && !c->close_after_send &&
                os_ticks_since(now, c->accepted_tick) >= _ctp_limits.login_timeout_ms) {
                _ctp_connection_printf(c, "421 Login timed out.\r\n");
                c->close_after_send = 1;
                c->receiver.discard = 1;
            } else if (c->logged_in_once && _is_idle(c) &&
                       os_ticks_since(now, c->command_tick) >= _ctp_limits.idle_timeout_ms) {
                _ctp_connection_printf(c, "421 Connection timed out.\r\n");
                c->close_after_send = 1;
                c->receiver.discard = 1;
            }
            _ctp_connection_check_data_deadlines(c, now);
        }
        c = next;
    }
    // A job's end that reached no connection's query.
    _ctp_server_index_ready();
}

// Login.
void _ctp_connection_user(ctp_connection *c, const char *name)
{
    const char *user = _setting_text(ctp_server_username);
    int accepted = !*user || strcmp(user, name) == 0;
    if (accepted && !*_setting_text(ctp_server_password)) {
        c->login_state = 3;
        c->logged_in_once = 1;
        _ctp_connection_printf(c, "230 Logged on.\r\n");
        return;
    }
    c->login_state = accepted ? 2 : 1;
    _ctp_connection_printf(c, "331 Password required for %s\r\n", name);
}

void _ctp_connection_pass(ctp_connection *c, const char *word)
{
    if (c->login_state == 3) {
        _ctp_connection_printf(c, "503 Invalid sequence of commands.\r\n");
    } else if (c->login_state == 0) {
        _ctp_connection_printf(c, "530 Not logged on.\r\n");
    } else if (c->login_state == 2 && strcmp(word, _setting_text(ctp_server_password)) == 0) {
        c->login_state = 3;
        c->logged_in_once = 1;
        _ctp_connection_printf(c, "230 Logged on.\r\n");
    } else {
        _ctp_connection_printf(c, "530 Login or password incorrect!\r\n");
    }
}

void _ctp_connection_pwd(ctp_connection *c)
{
    utf8_buf shown;
    utf8_buf_init(&shown);
    ctp_path_virtual(&shown, c->current_folder);
    _ctp_connection_printf(c, "257 \"%s\" is current directory.\r\n", shown.buf);
    utf8_buf_kill(&shown);
}

void _ctp_connection_opts(ctp_connection *c, char *argument)
{
    char *value;
    ctp_split_word(argument, &value);
    int utf8_option = utf8_compare_ascii_nocase_to_folded(argument, "utf8") == 0;
    if (utf8_option && utf8_compare_ascii_nocase_to_folded(value, "on") == 0) {
        c->utf8 = 1;
        _ctp_connection_printf(c, "200 UTF8 mode enabled.\r\n");
    } else if (utf8_option && utf8_compare_ascii_nocase_to_folded(value, "off") == 0) {
        c->utf8 = 0;
        _ctp_connection_printf(c, "200 UTF8 mode disabled.\r\n");
    } else {
        _ctp_connection_printf(c, "501 Invalid option.\r\n");
    }
}

// The keyword argument of TYPE, MODE and STRU as one of the letters, without regard to case; 0 for
// anything else.
char _letter_argument(const char *argument, const char *letters)
{
    if (!argument[0] || argument[1]) return 0;
    for (const char *l = letters; *l; l++) {
        if ((argument[0] | 0x20) == (*l | 0x20)) return *l;
    }
    return 0;
}

void _ctp_connection_type(ctp_connection *c, const char *argument)
{
    char letter = _letter_argument(argument, "AIE");
    if (letter == 'A') {
        _ctp_connection_printf(c, "200 Type set to ASCII (A).\r\n");
    } else if (letter == 'I') {
        _ctp_connection_printf(c, "200 Type set to Image (I).\r\n");
    } else if (letter == 'E') {
        _ctp_connection_printf(c, "504 Type E not implemented.\r\n");
    } else {
        _ctp_connection_printf(c, "500 Type %s not supported.\r\n", argument);
    }
}

void _ctp_connection_mode(ctp_connection *c, const char *argument)
{
    if (_letter_argument(argument, "SBC")) {
        _ctp_connection_printf(c, "504 Mode %s not implemented.\r\n", argument);
    } else {
        _ctp_connection_printf(c, "501 Invalid mode %s.\r\n", argument);
    }
}

void _ctp_connection_stru(ctp_connection *c, const char *argument)
{
    if (_letter_argument(argument, "FRP")) {
        _ctp_connection_printf(c, "504 File structure %s not implemented.\r\n", argument);
    } else {
        _ctp_connection_printf(c, "501 Invalid file structure %s.\r\n", argument);
    }
}

void _ctp_connection_feat(ctp_connection *c, char *)
{
    _ctp_connection_printf(
        c, "211-Features:\r\n MDTM\r\n REST STREAM\r\n SIZE\r\n MLST type*;size*;modify*;\r\n "
           "MLSD\r\n UTF8\r\n Corvenlake\r\n211 End\r\n");
}

void _ctp_connection_syst(ctp_connection *c, char *)
{
    _ctp_connection_printf(c, "215 UNIX emulated by Corvenlake\r\n");
}

void _ctp_connection_noop(ctp_connection *c, char *)
{
    _ctp_connection_printf(c, "200 OK.\r\n");
}

void _ctp_connection_quit(ctp_connection *c, char *)
{
    _ctp_connection_printf(c, "221 Goodbye.\r\n");
    c->close_after_send = 1;
}

void _ctp_connection_rest(ctp_connection *c, char *argument)
{
    uint64_t rest;
    if (!parse_u64_checked(argument, &rest)) {
        _ctp_connection_printf(c, "%s", CTP_REPLY_SYNTAX_ERROR);
        return;
    }
    c->rest = rest;
    _ctp_connection_printf(c, "350 Restarting at %I64u.\r\n", c->rest);
}

void _ctp_connection_port_allowed(ctp_connection *c, char *argument)
{
    if (!ftp_allow_port) {
        _ctp_connection_printf(c, "501 Invalid option.\r\n");
    } else {
        _ctp_connection_port(c, argument);
    }
}

void _ctp_connection_eprt_allowed(ctp_connection *c, char *argument)
{
    if (!ftp_allow_port) {
        _ctp_connection_printf(c, "501 Invalid option.\r\n");
    } else {
        _ctp_connection_eprt(c, argument);
    }
}

struct command_row {
    const char *word;
    int login;  // answers "530 Not logged on." before the login
    void (*run)(ctp_connection *c, char *argument);
};

// In the order the words are looked up.
const command_row COMMANDS[] = {
    {"feat", 1, _ctp_connection_feat},
    {"syst", 1, _ctp_connection_syst},
    {"cdup", 1, [](ctp_connection *c, char *a) { _ctp_connection_cdup(c, a); }},
    {"rest", 1, _ctp_connection_rest},
    {"opts", 1, _ctp_connection_opts},
    {"port", 1, _ctp_connection_port_allowed},
    {"quit", 0, _ctp_connection_quit},
    {"mode", 1, [](ctp_connection *c, char *a) { _ctp_connection_mode(c, a); }},
    {"stru", 1, [](ctp_connection *c, char *a) { _ctp_connection_stru(c, a); }},
    {"noop", 0, _ctp_connection_noop},
    {"size", 1, [](ctp_connection *c, char *a) { _ctp_connection_size(c, a); }},
    {"mdtm", 1, [](ctp_connection *c, char *a) { _ctp_connection_mdtm(c, a); }},
    {"retr", 1, [](ctp_connection *c, char *a) { _ctp_connection_retr(c, a); }},
    {"list", 1, [](ctp_connection *c, char *a) { _ctp_connection_list(c, a); }},
    {"mlsd", 1, [](ctp_connection *c, char *a) { _ctp_connection_mlsd(c, a); }},
    {"mlst", 1, [](ctp_connection *c, char *a) { _ctp_connection_mlst(c, a); }},
    {"pasv", 1, [](ctp_connection *c, char *a) { _ctp_connection_pasv(c, a); }},
    {"epsv", 1, [](ctp_connection *c, char *a) { _ctp_connection_epsv(c, a); }},
    {"eprt", 1, _ctp_connection_eprt_allowed},
    {"type", 1, [](ctp_connection *c, char *a) { _ctp_connection_type(c, a); }},
    {"cwd", 1, [](ctp_connection *c, char *a) { _ctp_connection_cwd(c, a); }},
    {"pwd", 1, [](ctp_connection *c, char *) { _ctp_connection_pwd(c); }},
    {"corvenlake", 1, _ctp_connection_option},
    {"user", 0, [](ctp_connection *c, char *a) { _ctp_connection_user(c, a); }},
    {"pass", 0, [](ctp_connection *c, char *a) { _ctp_connection_pass(c, a); }},
};

}  // namespace

void _ctp_server_set_db(struct db *db)
{
    _ctp_db = db;
}

struct db *_ctp_server_get_db()
{
    return _ctp_db ? _ctp_db : ctp_server_db_source();
}

int _ctp_db_busy()
{
    return db_is_busy(_ctp_server_get_db());
}

db_query *_ctp_connection_db_query(ctp_connection *c)
{
    if (!c->query) c->query = db_query_create(_ctp_server_get_db(), 0, _ctp_connection_query_proc, c);
    return c->query;
}

void _ctp_server_index_ready()
{
    if (!_ctp_server || _ctp_db_busy()) return;
    _free_retired();
    net_turns_serve(_ctp_server_get_db());
}

namespace {

// The connection whose request waits first for the index, or whose search ended and whose results
// have not gone out; null when none.
ctp_connection *_first_waiting()
{
    ctp_connection *first = nullptr;
    for (ctp_connection *c = _ctp_server->first; c; c = c->next) {
        if (c->turn && (c->index_waiting || c->owed) && (!first || c->turn < first->turn)) first = c;
    }
    return first;
}

}  // namespace

void ctp_server_check_deadlines_due()
{
    if (_ctp_server && os_ticks_since(GetTickCount64(), _ctp_server->checked_tick) >= _ctp_limits.timer_ms)
        _check_deadlines();
}

uint64_t ctp_server_first_turn(struct db *db)
{
    if (!_ctp_server || db != _ctp_server_get_db()) return 0;
    ctp_connection *c = _first_waiting();
    return c ? c->turn : 0;
}

void ctp_server_serve_first(struct db *db)
{
    if (!_ctp_server || db != _ctp_server_get_db() || _ctp_db_busy()) return;
    ctp_connection *c = _first_waiting();
    if (!c) return;
    if (c->owed && !c->index_waiting) {
        // Its search or sort has ended (no job works on the index): the results go out now, as
        // their event would bring them, before the next job holds that event back.
        c->owed = 0;
        c->turn = 0;
        c->query_tick = 0;
        _ctp_connection_send_results(c);
        return;
    }
    c->index_waiting = 0;
    if (!_ctp_connection_event(c, WSAMAKESELECTREPLY(FD_READ, 0))) return;
    // Served: a line that still waits (behind a reply that waits for its peer) keeps no turn.
    if (!c->index_waiting && !c->owed) c->turn = 0;
}

size_t _ctp_connection_unsent(const ctp_connection *c)
{
    return c->output.unsent;
}

void _ctp_connection_wake(ctp_connection *c)
{
    if (_ctp_server && _ctp_server->window) {
        PostMessageW(_ctp_server->window, CTP_WM_CONNECTION, static_cast<WPARAM>(c->socket), 0);
    }
}

int _ctp_connection_check_data_peer(ctp_connection *c, const sockaddr *address)
{
    if (!ftp_check_data_connection_ip) return 1;
    net_conn_peer peer;
    net_conn_peer_from_address(&peer, address);
    return net_conn_peer_equal(&peer, &c->peer_address);
}

LRESULT CALLBACK _ctp_server_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!_ctp_server || window != _ctp_server->window) return DefWindowProcW(window, message, wparam, lparam);
    ctp_server_check_deadlines_due();
    http_server_check_deadlines_due();
    if (message == CTP_WM_LISTENER) {
        if (debug_verbose)
            debug_printf("listen event %d %d\n", static_cast<int>(wparam), static_cast<int>(lparam));
        // A client refused for a cap reconnects at once, and serving each refusal as it comes
        // would leave the other server and the connections in no more than a turn now and then.
        net_conn_listeners_accept(&_ctp_server->listeners, _ctp_server_accept);
        return 0;
    }
    if (message == CTP_WM_CONNECTION) {
        if (debug_verbose)
            debug_printf("client event %d %d\n", static_cast<int>(wparam), static_cast<int>(lparam));
        ctp_connection *c = _find_connection(static_cast<SOCKET>(wparam));
        if (c) _ctp_connection_event(c, lparam);
        // A turn given back without a job (a line served at once, a connection gone) lets the
        // next waiting request of either server go on.
        if (_ctp_server && !_ctp_db_busy()) net_turns_serve(_ctp_server_get_db());
        // A connection that ended here leaves room for what waits at once, not a turn of the queue
        // later: the clients in go on with their rounds meanwhile.
        if (_ctp_server) net_conn_listeners_take_due(&_ctp_server->listeners, _ctp_server_accept);
        return 0;
    }
    if (message == CTP_WM_PASSIVE) {
        if (debug_verbose)
            debug_printf("pasv event %d %d\n", static_cast<int>(wparam), static_cast<int>(lparam));
        _ctp_server_passive_event(static_cast<SOCKET>(wparam));
        return 0;
    }
    if (message == CTP_WM_DATA) {
        if (debug_verbose)
            debug_printf("data event %d %d\n", static_cast<int>(wparam), static_cast<int>(lparam));
        _ctp_server_data_event(static_cast<SOCKET>(wparam), lparam);
        return 0;
    }
    if (message == CTP_WM_ROOM) {
        net_conn_listeners_take_due(&_ctp_server->listeners, _ctp_server_accept);
        return 0;
    }
    if (message == CTP_WM_DEADLINES) {
        net_conn_tick_taken(&_ctp_server->tick);
        _check_deadlines();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void ctp_server_log(ctp_connection *c, const char *format, ...)
{
    if (!ctp_server_logging_enabled) return;
    va_list args;
    va_start(args, format);
    char *message = utf8_alloc_vprintf(format, args);
    va_end(args);
    net_conn_log_settings settings = {ctp_server_logging_enabled,
                                      ctp_server_log_file_name,
                                      "Logs\\CTP_Server_Log",
                                      ctp_server_log_max_size,
                                      ctp_server_log_delta_size,
                                      CTP_LOG_COLOR,
                                      1,
                                      &_ctp_log_file};
    net_conn_log(&settings, c ? c->socket : INVALID_SOCKET, c ? c->peer : nullptr, message);
    mem_free(message);
}

void _ctp_connection_printf(ctp_connection *c, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = utf8_alloc_vprintf(format, args);
    va_end(args);
    if (debug_verbose) debug_color_printf(CTP_REPLY_COLOR, "%s", text);
    _queue(c, text, strlen(text));
    // Only final replies reach the log: not a reply's body, nor its continuation lines.
    if (text[0] != ' ' && text[0] && text[1] && text[2] && text[3] == ' ') ctp_server_log(c, "%s", text);
    mem_free(text);
}

void _ctp_connection_command(ctp_connection *c, char *line, size_t length)
{
    line[ctp_line_length(line, length)] = 0;
    char *argument;
    ctp_split_word(line, &argument);
    const char *command = line;
    // The password never reaches a log.
    const char *logged = utf8_compare_ascii_nocase_to_folded(command, "pass") == 0 ? "***" : argument;
    if (debug_verbose) debug_color_printf(CTP_COMMAND_COLOR, "%s %s\n", command, logged);
    ctp_server_log(c, "%s %s\r\n", command, logged);
    if (c->owed) {
        c->owed = 0;
        _ctp_connection_printf(c, "426 Query aborted.\r\n");
    }
    if (c->transfer_kind != CTP_TRANSFER_NONE) {
        _ctp_connection_printf(c, "503 Invalid sequence of commands.\r\n");
        return;
    }
    for (const command_row &row : COMMANDS) {
        if (utf8_compare_ascii_nocase_to_folded(command, row.word) != 0) continue;
        if (row.login && c->login_state != 3) {
            _ctp_connection_printf(c, "530 Not logged on.\r\n");
        } else {
            row.run(c, argument);
        }
        return;
    }
    _ctp_connection_printf(c, "500 Syntax error, command unrecognized.\r\n");
}

void ctp_server_start(HWND owner)
{
    if (!allow_ctp_server || _ctp_server) return;
    utf8_buf error;
    utf8_buf_init(&error);
    utf8_buf_empty(&error);
    if (net_conn_winsock_start(&error)) {
        ctp_server *s = static_cast<ctp_server *>(mem_alloc(sizeof(ctp_server)));
        mem_set(s, 0, sizeof(ctp_server));
        _ctp_server = s;
        s->port = ctp_server_port;
        s->bindings = utf8_alloc(_setting_text(ctp_server_bindings));
        os_register_class(0, CTP_WINDOW_CLASS, _ctp_server_proc, nullptr, nullptr, nullptr);
        s->window = os_create_window(0, CTP_WINDOW_CLASS, CTP_WINDOW_CLASS, WS_OVERLAPPED, 0, 0, 0, 0,
                                     nullptr, nullptr, os_instance, nullptr);
        net_conn_tick_start(&s->tick, s->window, CTP_WM_DEADLINES, _ctp_limits.timer_ms);
        net_conn_listen(&s->listeners, s->bindings, s->port, s->window, CTP_WM_LISTENER, &error);
        if (s->listeners.first) {
            if (error.len)
                debug_color_printf(0xFFFF0000, "CTP server started, but with errors: %s\n", error.buf);
            ctp_server_log(nullptr, "CTP server online.\r\n");
            utf8_buf_kill(&error);
            return;
        }
        ctp_server_stop();
    }
    if (error.len) os_message_box(owner, MB_ICONERROR, ui_text(0), ui_text(CTP_START_ERROR_TEXT), error.buf);
    utf8_buf_kill(&error);
}

void ctp_server_stop()
{
    ctp_server *s = _ctp_server;
    if (!s) return;
    net_conn_listeners_close(&s->listeners);
    while (s->first) _connection_close(s->first);
    _free_retired();
    if (s->retired) mem_free(s->retired);
    ctp_server_log(nullptr, "CTP server offline.\r\n");
    net_conn_log_close(&_ctp_log_file);
    mem_free(s->bindings);
    net_conn_tick_stop(&s->tick);
    DestroyWindow(s->window);
    mem_free(s);
    _ctp_server = nullptr;
    net_conn_winsock_stop();
}

int ctp_server_apply_settings(HWND owner)
{
    if (!ctp_server_enabled) {
        ctp_server_stop();
        return 1;
    }
    if (_ctp_server && (_ctp_server->port != ctp_server_port ||
                        strcmp(_ctp_server->bindings, _setting_text(ctp_server_bindings)) != 0)) {
        ctp_server_stop();
    }
    ctp_server_start(owner);
    return _ctp_server != nullptr;
}
