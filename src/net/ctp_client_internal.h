// CTP client internals: the connection record, one result, and what the source files of the
// client and the tests share.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/output_file.h"
#include "base/utf8_buf.h"
#include "net/ctp_client.h"
#include "net/ctp_protocol.h"
#include "net/net_conn.h"

struct os_thread;

// A reply line that grows past this without its LF ends the connection. The server's longest
// honest line is its echo of a 1 MiB command, and a path is far shorter.
constexpr size_t CTP_CLIENT_MAX_LINE_BYTES = 4194304;
// A result value that names a path or a file can be no longer than a Windows path: a longer one
// is refused like an over-long line.
constexpr int32_t CTP_CLIENT_MAX_FIELD_UNITS = 32767;
// What the items of one reply may take in all (records, names, paths, file-list names); a reply
// that needs more ends like an over-long line. Each item is bounded by the field cap, so only the
// count of items makes a reply large, and an honest window of a million short results fits.
constexpr size_t CTP_CLIENT_MAX_REPLY_BYTES = (size_t)512 << 20;
// The receive loop hands the UI thread back after this many lines or milliseconds, whichever
// comes first, and goes on from a timer: a server that keeps sending cannot hold the window's
// messages, and each line costs at most one shell icon lookup.
constexpr int32_t CTP_CLIENT_SLICE_LINES = 256;
constexpr uint64_t CTP_CLIENT_SLICE_MS = 50;
// Result lines beyond this (or beyond the COUNT last sent) make no item.
constexpr int32_t CTP_CLIENT_MAX_ITEMS = 1048576;
// A larger RESULT_COUNT is clamped, so that the total plus one still fits a signed row count.
constexpr int32_t CTP_CLIENT_MAX_RESULT_COUNT = 2147483646;

// UI strings of a lost connection that both source files report.
constexpr int CTP_TEXT_DISCONNECTED = 1604;
constexpr int CTP_TEXT_LINE_TOO_LONG = 1610;

// Window messages of the client's hidden window.
constexpr UINT CTP_CLIENT_WM_SOCKET = WM_USER;          // socket events, and posts when a line is queued
constexpr UINT CTP_CLIENT_WM_RESOLVED = WM_USER + 1;    // try the current address
constexpr UINT CTP_CLIENT_WM_UNRESOLVED = WM_USER + 2;  // lParam: the resolver's error code
// The timer that goes on with a held slice of received lines.
constexpr UINT_PTR CTP_CLIENT_CONTINUE_TIMER = 1;

// Connection states.
enum ctp_client_state : int32_t {
    CTP_CLIENT_NEW = 0,
    CTP_CLIENT_CONNECTING = 1,  // connect pending on the current address
    CTP_CLIENT_IDLE = 2,        // logged in, no query outstanding
    CTP_CLIENT_RESOLVING = 3,   // resolving, or about to try the current address
    CTP_CLIENT_WELCOME = 4,     // connected, waiting for the banner
    CTP_CLIENT_USER = 5,        // USER sent
    CTP_CLIENT_PASS = 6,        // PASS sent
    CTP_CLIENT_OPTS = 7,        // "OPTS UTF8 ON" sent
    CTP_CLIENT_QUERY = 8,       // query sent, replies outstanding
};

// Item flags.
constexpr uint32_t CTP_ITEM_FOLDER = 1, CTP_ITEM_SELECTED = 2, CTP_ITEM_GHOST = 4;

struct ctp_client_item {
    file_info info;  // the date accessed never travels and stays missing
    int32_t icon_index;
    char *name;
    char *path;
    char *file_list_filename;  // null when none
    uint64_t date_recently_changed;
    uint32_t flags;
    char *type_name;  // fetched on first request
};

// The values of one search that travel as options (the columns, offset and count come from the
// requested values).
struct ctp_client_search_params {
    int match[6];  // case, whole word, path, diacritics, regex, hide empty search results
    char *search;
    uint32_t filter_flags;  // CTP_FILTER_*
    char *filter_search;
    int32_t sort;
};

struct ctp_client {
    SOCKET socket;
    ctp_client_callback callback;
    void *owner;
    HWND window;
    char *host;
    char *user;
    char *password;
    int32_t port;
    int32_t link_type;
    int32_t state;
    int wsa_started;
    os_thread *resolver;
    addrinfo *addresses;
    addrinfo *current;

    net_conn_receiver receiver;
    net_conn_output output;

    char *status_text;
    char *error_text;

    // Requested values.
    int32_t offset;
    int32_t count;
    int columns[6];  // size, attributes, date modified, date created, file-list file name, recently changed

    // What the server holds for this connection.
    ctp_query_options sent;

    int deferred;
    ctp_client_search_params deferred_params;
    int32_t outstanding;
    int repeat;

    ctp_client_item **items;
    int32_t loaded_count;
    int32_t window_start;
    int32_t total_count;
    int32_t selection_count;
    int32_t remembered;  // a selected index outside the loaded window, -1 when none

    // Pending results of the last QUERY.
    ctp_client_item **pending;
    int32_t pending_count;
    int32_t pending_size;
    int32_t pending_total;
    char *pending_path;
    char *pending_file_list_filename;
    uint64_t pending_date_recently_changed;
    file_info pending_info;
    size_t pending_bytes;  // what the pending items take

    // The current slice of received lines, and whether a held one waits for its timer.
    int32_t slice_lines;
    uint64_t slice_start;
    int continuing;
};

// CTP_CLIENT_MAX_REPLY_BYTES, lowered by tests; no setting reaches it.
extern size_t _ctp_client_max_reply_bytes;

// Shared by the source files.
// Moves to the state and shows its status text (0: none).
void _ctp_client_enter(ctp_client *c, int32_t state, int status_id);
void _ctp_client_set_status(ctp_client *c, int id);
// Reports the error (code 1); the caller returns at once and touches the record no more.
void _ctp_client_error(ctp_client *c, int outer_id, int inner_id, int value);
void _ctp_client_printf(ctp_client *c, const char *format, ...);
void _ctp_client_send_query(ctp_client *c, const ctp_client_search_params *p);
// Part of _ctp_client_reply: a continuation line, and a final reply in the query state. 0 when
// the client is gone.
int _ctp_client_result_line(ctp_client *c, char *line);
int _ctp_client_query_reply(ctp_client *c);
void _ctp_client_results_init(ctp_client *c);
void _ctp_client_results_kill(ctp_client *c);
// Sends the deferred query, when there is one.
void _ctp_client_send_deferred(ctp_client *c);

// Reached by the tests.
// The receiver's line callback of the client: the line goes to the reply reader, or is held for
// the continuation timer once the slice is used up (its first line is always taken).
int32_t _ctp_client_line(void *owner, char *line, size_t length);
// One received line (LF removed, NUL-terminated, may be modified); 0 when the client is gone.
int _ctp_client_reply(ctp_client *c, char *line);
// 1 when the link is an ftp URL, whose parts are escaped.
int _ctp_client_result_link(ctp_client *c, const char *text, utf8_buf *out);
void _ctp_client_buf_url_escape(utf8_buf *out, const char *text);
// 0 when the client is gone (the reply grew past its cap).
int _ctp_client_add_result(ctp_client *c, const char *name, int folder);
