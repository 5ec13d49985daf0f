// HTTP server internals: the records shared by the server's four source files (core, pages,
// files, requests) and what the tests reach.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/output_file.h"
#include "base/utf8_buf.h"
#include "net/net_conn.h"

struct db;
struct db_query;

// The block size of the output and of a file read.
constexpr size_t HTTP_BLOCK_SIZE = NET_CONN_BLOCK_SIZE;

// Window messages of the server's hidden window.
constexpr UINT HTTP_WM_LISTENER = WM_USER;
constexpr UINT HTTP_WM_CONNECTION = WM_USER + 1;
// The deadline tick (net_conn_tick).
constexpr UINT HTTP_WM_DEADLINES = WM_USER + 2;
// A connection closed while a listener was held: what waits is taken (net_conn_listeners_room).
constexpr UINT HTTP_WM_ROOM = WM_USER + 3;

// What the server bounds (the names of the constants are those of the defaults). One record, so
// that a test can lower them.
struct http_limits {
    size_t max_request_bytes;          // HTTP_MAX_REQUEST_BYTES: received before the empty line
    int32_t max_connections;           // HTTP_MAX_CONNECTIONS
    int32_t max_connections_per_peer;  // HTTP_MAX_CONNECTIONS_PER_PEER
    uint64_t request_timeout_ms;       // HTTP_REQUEST_TIMEOUT_MS: accept to the empty line
    uint64_t send_stall_timeout_ms;    // HTTP_SEND_STALL_TIMEOUT_MS: output waits, nothing sent
    uint64_t linger_timeout_ms;        // HTTP_LINGER_TIMEOUT_MS: sending side shut down, peer open
    size_t max_pending_output_bytes;   // HTTP_MAX_PENDING_OUTPUT_BYTES: unsent output of all connections
    UINT timer_ms;                     // how often the deadlines are checked
    uint64_t search_budget_ms;         // HTTP_SEARCH_BUDGET_MS: a search or sort, start to results
    uint64_t stale_request_ms;         // HTTP_STALE_REQUEST_MS: accept to the empty line, past which
                                       // the connection may be closed to take a new one
};
extern http_limits _http_limits;
// The built-in values.
extern const http_limits HTTP_DEFAULT_LIMITS;

// How the Range header asked for bytes; resolved against the file size when a file is sent.
enum http_range_kind : int32_t {
    HTTP_RANGE_NONE = 0,    // no header, or one that is ignored
    HTTP_RANGE_FROM = 1,    // bytes=a- (first only) and bytes=a-b (first and last)
    HTTP_RANGE_SUFFIX = 2,  // bytes=-n (the last n bytes; first holds n)
};

struct http_connection {
    SOCKET socket;
    http_connection *next, *prev;
    http_connection *queue_next, *queue_prev;
    char peer[64];               // the peer address text of the log
    net_conn_peer peer_address;  // what the per-peer limit counts by
    int authorized;

    int32_t range_kind;
    int32_t range_has_last;
    uint64_t range_first;
    uint64_t range_last;
    // The range of the reply being sent: start and length (0 with the whole file).
    uint64_t range_start;
    uint64_t range_length;

    net_conn_receiver receiver;
    size_t request_bytes;  // of the lines received before the request was done

    // Output; the reply is made sendable once it is whole.
    net_conn_output output;
    int reply_complete;
    int shut_down;  // the sending side was shut down

    // Deadlines (GetTickCount64).
    uint64_t accepted_tick;
    uint64_t progress_tick;  // last time output began to wait or a byte went out
    uint64_t shut_down_tick;

    // Request.
    char *request_target;
    int json;
    uint32_t offset;
    uint32_t count;
    int count_given;
    char *search;
    int32_t sort_column;  // 0 name, 1 path, 2 size, 3 date modified
    int ascending;
    int match_case, match_whole_word, match_path, match_diacritics, match_regex;
    int32_t sort_id;
    int queued;
    // Its turn on the index (net_turns.h), from the queue until its search's results went out.
    uint64_t turn;
    // A path request that waits in the queue while the index is busy with a job.
    char *path_request;
    int request_done;
    int refused;  // accepted only to hear that the server is busy
    int path_column, size_column, date_modified_column;

    // File transfer.
    net_conn_reader reader;
};

constexpr int HTTP_TEMPLATE_COUNT = 68;

struct http_server {
    http_connection *first, *last;
    HWND window;
    net_conn_listener_list listeners;
    int32_t port;
    char *bindings;
    db_query *query;
    // The last search started on the shared query.
    char *last_search;
    int32_t last_sort_id;
    int last_match_case, last_match_whole_word, last_match_path, last_match_diacritics, last_match_regex;
    int last_valid;
    http_connection *current;
    uint64_t current_tick;  // when the current search or sort began
    net_conn_tick tick;     // the deadlines
    uint64_t checked_tick;  // when the deadlines were last checked
    http_connection *queue_first, *queue_last;
    const char *templates[HTTP_TEMPLATE_COUNT];
    size_t pending_output;  // unsent bytes of every connection's send queue
    // The connection whose input is being handled; its send handler runs right after.
    http_connection *handling;
};

// A text setting as text: an unset one reads as empty.
inline const char *_http_setting_text(const char *setting)
{
    return setting ? setting : "";
}

// The running server, null while stopped.
extern http_server *_http_server;

// Template ids in the order of the template table.
enum http_template : int32_t {
    HEAD_BEGIN,
    HEAD_END,
    RESULT_TR,
    RESULT_TR2,
    RESULT_TD,
    RESULT_TD2,
    RESULT_NOBR,
    RESULT_A,
    RESULT_A2,
    RESULT_ICON,
    RESULT_ICON2,
    RESULT_A_END,
    RESULT_TD_END,
    RESULT_NOBR_END,
    RESULT_TR_END,
    BODY_END,
    ERROR1,
    ERROR2,
    ERROR3,
    PATH_INDEX_OF,
    PATH_INDEX_OF2,
    PATH_UPDIR,
    PATH_UPDIR2,
    PATH_UPDIR3,
    QUERY_NUMRESULTS,
    QUERY_NUMRESULTS2,
    QUERY_PAGE,
    QUERY_PREV,
    QUERY_PREV2,
    QUERY_PREV3,
    QUERY_NAV,
    QUERY_CUR,
    QUERY_CUR2,
    QUERY_NUM,
    QUERY_NUM2,
    QUERY_NUM3,
    QUERY_NEXT,
    QUERY_NEXT2,
    QUERY_NEXT3,
    QUERY_PAGE_END,
    TB_CENTER,
    TB_LOGO,
    TB_LOGO2,
    TB_LOGO3,
    TB_FORM,
    TB_FORM2,
    TB_FORM3,
    TB_FORM4,
    TB_FORM5,
    TB_FORM6,
    TB_FORM7,
    TB_FORM8,
    TB_TABLE,
    TH_TD,
    TH_TD2,
    TH_TD3,
    TH_TD4,
    TH_NOBR,
    TH_UPDOWN,
    TH_UPDOWN2,
    TH_NOBR_END,
    TH_A_END,
    TH_TD_END,
    THS_TR,
    THS_LINE,
    THS_LINE2,
    THS_TR_END,
    TE_END,
};
extern const char *const http_template_keys[HTTP_TEMPLATE_COUNT];
extern const char *const http_template_defaults[HTTP_TEMPLATE_COUNT];
// Defaults, then the overrides of the file `http_server_strings` names.
void _http_templates_load(const char **templates);
void _http_templates_free(const char **templates);

// ---------------------------------------------------------------------------------------------
// Core (http_server.cpp)

// The database the server's query runs on; the test setter wins over the top's source.
struct db *_http_server_get_db();
// A job works on the server's database: nothing that needs the index may run on the UI thread
// now, or the whole program would wait for that job.
int _http_db_busy();
void _http_server_set_db(struct db *db);

http_connection *_http_connection_new(SOCKET socket);
void _http_connection_free_output(http_connection *c);
void _http_connection_close(http_connection *c);
void http_server_log(http_connection *c, const char *format, ...);
void _http_write(http_connection *c, const void *bytes, size_t length);
void _http_write_text(http_connection *c, const char *text);
void _http_printf(http_connection *c, const char *format, ...);
void _http_write_html(http_connection *c, const char *text);
void _http_write_template(http_connection *c, int id);
void _http_connection_finish(http_connection *c);
// "Sun, 06 Nov 1994 08:49:37 GMT"; empty for a day of week above 6 or a month outside 1 to 12.
void _http_format_date(utf8_buf *out, const SYSTEMTIME *utc);
void _http_format_filetime_date(utf8_buf *out, uint64_t filetime);
void _http_format_now_date(utf8_buf *out);
// The send handler: 0 to close.
int _http_connection_send(http_connection *c);

// ---------------------------------------------------------------------------------------------
// Pages (http_server_pages.cpp)

void _http_html_escape(utf8_buf *out, const char *text);
void _http_write_json_string(http_connection *c, const char *text);
// Without an output only measures; returns the length.
size_t _http_url_encode(utf8_buf *out, const char *text, int keep_slash);
void _http_path_to_url(utf8_buf *out, const char *path);
// The href of a row or up link: a URL of a known scheme as it stands, anything else through "/".
void _http_link_target(utf8_buf *out, const char *path);
void _http_write_head(http_connection *c, const char *title);
void _http_write_search_form(http_connection *c, const char *search);
void _http_write_header_row(http_connection *c, const char *folder, const char *search, int32_t sort_column,
                            int ascending);
void _http_write_result_row(http_connection *c, int odd, const char *parent, const char *name, int is_folder,
                            const file_info *fd, int with_path);
void _http_send_results(http_connection *c);
// The count text of a result page, and its page links.
void _http_write_count_text(http_connection *c, uint64_t total, uint64_t shown);
void _http_write_page_links(http_connection *c, uint64_t total);
const char *_http_sort_name(int32_t column);

// ---------------------------------------------------------------------------------------------
// Files, listings, errors (http_server_files.cpp)

// A file of the home folder or a built-in file: what needs no index.
int _http_send_static(http_connection *c, const char *path);
int _http_send_path(http_connection *c, const char *path);
int _http_send_folder_listing(http_connection *c, const char *folder);
int _http_send_file(http_connection *c, const char *path, int cache);
int _http_send_resource(http_connection *c, const char *path);
void _http_send_error(http_connection *c, int status, const char *reason);
// Stops and joins a running download and frees its transfer fields.
void _http_transfer_end(http_connection *c);

// ---------------------------------------------------------------------------------------------
// Requests (http_server_request.cpp)

// The receiver's line callback of a connection: the request's lines under the request budget;
// after the empty line whatever follows is read and dropped.
int32_t _http_connection_line(void *owner, char *line, size_t length);
void _http_connection_parse_line(http_connection *c, char *line);
// Serves the requests of both servers that wait for the index, in their turns (net_turns.h).
void _http_server_process_queue();
void _http_server_query_proc(void *user_data, int32_t code);
int _http_check_basic_auth(const char *value);
// In place; returns the new length.
size_t _http_url_decode(char *text);
// Reads a Range header value into the connection's range fields.
void _http_parse_range(http_connection *c, const char *value);
// Start and length of the reply for a file of that size: 0 whole file, 1 a range (start, length),
// -1 not satisfiable (416).
int _http_resolve_range(const http_connection *c, uint64_t size, uint64_t *start, uint64_t *length);
