// CTP server internals: the server and connection records shared by its three source files
// (core, data connections, query), the limits and what the tests reach.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "net/ctp_protocol.h"
#include "net/net_conn.h"

struct db;
struct db_query;

// Window messages of the server's hidden window.
constexpr UINT CTP_WM_LISTENER = WM_USER;
constexpr UINT CTP_WM_CONNECTION = WM_USER + 1;
constexpr UINT CTP_WM_PASSIVE = WM_USER + 2;
constexpr UINT CTP_WM_DATA = WM_USER + 3;
// The deadline tick (net_conn_tick).
constexpr UINT CTP_WM_DEADLINES = WM_USER + 4;
// A connection closed while a listener was held: what waits is taken (net_conn_listeners_room).
constexpr UINT CTP_WM_ROOM = WM_USER + 5;

// What the server bounds (the names of the constants are those of the defaults). One record, so
// that a test can lower them: a test seam, no setting reaches it.
struct ctp_limits {
    size_t max_line_bytes;             // CTP_MAX_LINE_BYTES: an unfinished command line
    int32_t max_connections;           // CTP_MAX_CONNECTIONS
    int32_t max_connections_per_peer;  // CTP_MAX_CONNECTIONS_PER_PEER
    uint64_t login_timeout_ms;         // CTP_LOGIN_TIMEOUT_MS: accept to the first login
    uint64_t data_timeout_ms;          // CTP_DATA_TIMEOUT_MS: transfer command to a connected data socket
    uint64_t send_stall_timeout_ms;    // CTP_SEND_STALL_TIMEOUT_MS: output waits, nothing sent
    size_t output_high_water_bytes;    // CTP_OUTPUT_HIGH_WATER_BYTES: unsent control output
    size_t max_pending_output_bytes;   // CTP_MAX_PENDING_OUTPUT_BYTES: unsent output of all connections
    UINT timer_ms;                     // how often the deadlines are checked
    uint64_t idle_timeout_ms;          // CTP_IDLE_TIMEOUT_MS: logged in, no command, nothing under way
    uint64_t search_budget_ms;         // CTP_SEARCH_BUDGET_MS: a QUERY's search or sort, start to results
    uint64_t evict_idle_ms;            // CTP_EVICT_IDLE_MS: idle this long, a connection may be closed
                                       // to take a new one
};
extern ctp_limits _ctp_limits;
extern const ctp_limits CTP_DEFAULT_LIMITS;

// The first pass of a result reply reads file information in slices of this many results.
constexpr uint32_t CTP_FIRST_PASS_SLICE = 4096;
// ... and looks for a byte from the peer before the first result of a slice and every this many.
constexpr uint32_t CTP_FIRST_PASS_PEEK_EVERY = 64;

// Data modes and transfer kinds.
enum ctp_data_mode : int32_t {
    CTP_DATA_NONE = 0,
    CTP_DATA_PORT = 1,
    CTP_DATA_PASSIVE = 2,
    CTP_DATA_EPRT = 3
};
enum ctp_transfer_kind : int32_t {
    CTP_TRANSFER_NONE = 0,
    CTP_TRANSFER_LIST = 1,
    CTP_TRANSFER_RETR = 2,
    CTP_TRANSFER_MLSD = 3
};

struct ctp_connection {
    SOCKET socket;
    ctp_connection *next, *prev;
    char peer[128];              // the peer address text of the log
    net_conn_peer peer_address;  // the per-peer limit and the data-peer check compare it
    int ipv6;                    // the control connection's local address is IPv6

    int32_t login_state;  // 0 new, 1 user refused, 2 password needed, 3 logged in
    int logged_in_once;   // the login time-out no longer applies
    char *current_folder;
    int utf8;
    int close_after_send;  // QUIT, a line too long or a time-out: no more lines are taken
    uint64_t rest;

    net_conn_receiver receiver;
    net_conn_output output;
    int gate_waiting;  // lines wait while the gate is closed: resume once it opens

    // Deadlines (GetTickCount64).
    uint64_t accepted_tick;
    uint64_t progress_tick;  // last time control output began to wait or a byte went out
    uint64_t command_tick;   // the last command line received
    // A line or a reply that needs the index waits while a job works on it; the job's end serves
    // the connection in its turn.
    int index_waiting;
    // Its turn on the index (net_turns.h): from the moment its line or reply began to wait, or its
    // QUERY was taken, until it was served or its results went out (0: none).
    uint64_t turn;

    // Data connection.
    int32_t data_mode;
    uint8_t port_address[4];
    int32_t port_port;
    sockaddr_storage eprt_address;
    SOCKET passive_listener;
    SOCKET data_socket;
    int data_started;
    int32_t transfer_kind;
    int transfer_finished;
    uint64_t transfer_tick;       // the transfer command
    uint64_t data_progress_tick;  // last time data output began to wait or a byte went out
    char *list_folder;
    net_conn_output listing;
    net_conn_reader reader;

    // Query: made on the first command that needs the index (making one waits for a running job).
    db_query *query;
    uint64_t query_tick;  // a search or sort of the query began and has not ended (0: none)
    ctp_query_options options;
    ctp_query_options last;  // the options of the search behind the current results
    int has_last_run;
    int owed;  // a QUERY's search or sort has not delivered its results yet
    // The first pass of a reply (file information read before any line), run in slices.
    int first_pass;
    uint32_t pass_next;
    uint32_t pass_left;
    // The reply cursor: results still to be produced as the socket takes them.
    int replying;
    int reply_head;  // the reply's first lines are still to be written
    uint32_t reply_next;
    uint32_t reply_left;
};

struct ctp_server {
    ctp_connection *first, *last;
    HWND window;
    net_conn_listener_list listeners;
    int32_t port;
    char *bindings;
    size_t pending_output;  // unsent bytes of every connection's control output and listing
    net_conn_tick tick;     // the deadlines
    uint64_t checked_tick;  // when the deadlines were last checked
    // Queries of closed connections, freed once no job works on the index (freeing waits for it).
    db_query **retired;
    int32_t retired_count;
    int32_t retired_capacity;
};

// The running server, null while stopped.
extern ctp_server *_ctp_server;

// Test seams: the database the connections' queries run on (the top's source when null), and a
// function the first pass calls before each look for a waiting byte (null in the program).
void _ctp_server_set_db(struct db *db);
struct db *_ctp_server_get_db();
extern void (*_ctp_first_pass_hook)(SOCKET control);
// Test seam: the unsent control output of a connection.
size_t _ctp_connection_unsent(const ctp_connection *c);

// ---------------------------------------------------------------------------------------------
// Core (ctp_server.cpp)

LRESULT CALLBACK _ctp_server_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void ctp_server_log(ctp_connection *c, const char *format, ...);
// One reply (a final reply also goes to the server log).
void _ctp_connection_printf(ctp_connection *c, const char *format, ...);
// One received line without its LF (the line is written to).
void _ctp_connection_command(ctp_connection *c, char *line, size_t length);
// The connection's data-peer check: the address must be the control peer's (check on).
int _ctp_connection_check_data_peer(ctp_connection *c, const sockaddr *address);
// Posts the connection's wake-up (0x401).
void _ctp_connection_wake(ctp_connection *c);
// A job works on the server's database: what needs the index waits for the job's end.
int _ctp_db_busy();
// The connection's query, made now when it has none; call only while the index is not busy.
db_query *_ctp_connection_db_query(ctp_connection *c);
// The index may be free again: retired queries are freed, and the requests of both servers that
// wait for it are served in their turns.
void _ctp_server_index_ready();

// ---------------------------------------------------------------------------------------------
// Folders and data connections (ctp_server_data.cpp)

void _ctp_connection_cwd(ctp_connection *c, const char *argument);
void _ctp_connection_cdup(ctp_connection *c, const char *argument);
void _ctp_connection_size(ctp_connection *c, const char *argument);
void _ctp_connection_mdtm(ctp_connection *c, const char *argument);
void _ctp_connection_mlst(ctp_connection *c, const char *argument);
void _ctp_connection_port(ctp_connection *c, const char *argument);
void _ctp_connection_eprt(ctp_connection *c, const char *argument);
void _ctp_connection_pasv(ctp_connection *c, const char *argument);
void _ctp_connection_epsv(ctp_connection *c, const char *argument);
void _ctp_connection_list(ctp_connection *c, const char *argument);
void _ctp_connection_mlsd(ctp_connection *c, const char *argument);
void _ctp_connection_retr(ctp_connection *c, const char *argument);
void _ctp_connection_data_reset(ctp_connection *c);
// The message handlers of the passive listener (0x402) and the data socket (0x403).
void _ctp_server_passive_event(SOCKET listener);
void _ctp_server_data_event(SOCKET data, LPARAM event);
// The data deadlines: 1 when the connection's transfer was ended by one.
void _ctp_connection_check_data_deadlines(ctp_connection *c, uint64_t now);

// ---------------------------------------------------------------------------------------------
// Query (ctp_server_query.cpp)

void _ctp_connection_option(ctp_connection *c, char *argument);
void _ctp_connection_query_proc(void *user_data, int32_t code);
void _ctp_connection_send_results(ctp_connection *c);
// Goes on with a reply: the next slice of the first pass, or result lines while the unsent
// output is below the mark.
void _ctp_connection_continue_reply(ctp_connection *c);
