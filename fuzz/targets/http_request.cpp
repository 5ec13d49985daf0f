// Request bytes through the HTTP server's request reader as a connection receives them: the line
// receiver in the pieces a socket might hand over, the request line and headers, Basic
// authentication, Range, the routing with its query parameters and URL decoding.
//   byte 0: bit 0 a user name and password are set; bit 1 a job holds the index; bit 2 a default
//           page is set; bit 3 the request budget is the built-in one (else 1 KiB, so that the
//           fuzzer meets the cap often)
//   byte 1: the count of piece sizes that follow (low 4 bits), then that many piece sizes
//   the rest: what the client sends before it waits
// A request that has not ended within its budget, or that holds a NUL, must be refused with 400;
// a whole one gets an answer; nothing the connection keeps may grow past the budget.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "services/config_keys.h"
#include "base/mem.h"
#include "db/db_results.h"
#include "fuzz_socket.h"
#include "fuzz_start.h"
#include "net/http_server_internal.h"
#include "net/net_turns.h"
#include "query/db_query.h"

// What the rest of the server does with a request, recorded instead: the status of an error
// reply, the path or search it would answer.
namespace {

int replied_status;
int answered;
int index_busy;

}  // namespace

const http_limits HTTP_DEFAULT_LIMITS = {262144, 256, 32, 30000, 120000, 10000, 268435456, 1000, 30000, 5000};
http_limits _http_limits = HTTP_DEFAULT_LIMITS;
http_server *_http_server = nullptr;

void _http_send_error(http_connection *, int status, const char *)
{
    if (replied_status || answered) __builtin_trap();
    replied_status = status;
}

int _http_db_busy()
{
    return index_busy;
}

int _http_send_static(http_connection *, const char *)
{
    answered = 1;
    return 1;
}

int _http_send_path(http_connection *, const char *)
{
    answered = 1;
    return 1;
}

int _http_send_folder_listing(http_connection *, const char *)
{
    return 1;
}

int _http_send_file(http_connection *, const char *, int)
{
    answered = 1;
    return 1;
}

const char *_http_sort_name(int32_t column)
{
    static const char *const names[4] = {"name", "path", "size", "date_modified"};
    return names[column];
}

// The database and the turns on it that the server's requests share with the CTP server: no
// server runs here, so a queued search is never served.
struct db *_http_server_get_db()
{
    return nullptr;
}

uint64_t net_turns_take()
{
    static uint64_t turns;
    return ++turns;
}

void net_turns_serve(struct db *) {}

void http_server_log(http_connection *, const char *, ...) {}
void _http_printf(http_connection *, const char *, ...) {}
void _http_format_now_date(utf8_buf *) {}

// A reply to a search is only written once the query reports its results, which no input here
// reaches.
void _http_send_results(http_connection *)
{
    __builtin_trap();
}

void db_query_search(db_query *, int, int, int, int, int, int, int, const char *search, int, const char *,
                     int, int, int, int)
{
    if (!search) __builtin_trap();
    answered = 1;
}

void db_sort(db_query *, int32_t, int32_t, int32_t)
{
    __builtin_trap();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start();
    static http_server server;
    _http_server = &server;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes;
    if (!fuzz_socket_feed(data, size, 2, 0, bytes)) return 0;
    uint8_t flags = data[0];
    size = bytes.size();

    static char user[] = "user", password[] = "pass", page[] = "index.html";
    http_server_username = flags & 1 ? user : nullptr;
    http_server_password = flags & 1 ? password : nullptr;
    http_server_default_page = flags & 4 ? page : nullptr;
    _http_limits.max_request_bytes = flags & 8 ? HTTP_DEFAULT_LIMITS.max_request_bytes : 1024;
    http_server &server = *_http_server;
    server = {};
    replied_status = answered = 0;
    index_busy = flags & 2;

    http_connection c = {};
    c.socket = 1;
    c.count = uint32_t(http_server_items_per_page);
    c.ascending = 1;
    c.receiver.line_cap = _http_limits.max_request_bytes;
    int32_t result = net_conn_receive(&c.receiver, c.socket, _http_connection_line, &c);
    if (result != NET_CONN_RECEIVE_MORE) __builtin_trap();

    // What the lines say, read the way a client would expect: the request ends at its first empty
    // line (a CR before the LF aside) within the budget; a line holding a NUL, or lines past the
    // budget, refuse it with 400; without either it waits for more.
    enum { waits, ends, refused } expected = waits;
    size_t budget = _http_limits.max_request_bytes, line_start = 0;
    for (size_t i = 0; i < size && expected == waits; i++) {
        if (bytes[i] != '\n') continue;
        size_t length = i - line_start;
        if (i + 1 > budget)
            expected = refused;
        else if (memchr(&bytes[line_start], 0, length))
            expected = refused;
        else if (length == 0 || (length == 1 && bytes[line_start] == '\r'))
            expected = ends;
        line_start = i + 1;
    }
    if (expected == waits && size >= budget) expected = refused;
    if (expected == ends && (!c.request_done || (!replied_status && !answered && !c.queued)))
        __builtin_trap();
    if (expected == refused && (!c.request_done || replied_status != 400)) __builtin_trap();
    if (expected == waits && c.request_done) __builtin_trap();
    if (net_conn_receiver_bytes(&c.receiver) > budget + NET_CONN_CHUNK_DATA || c.request_bytes > budget)
        __builtin_trap();

    net_conn_receiver_free(&c.receiver);
    mem_free(c.request_target);
    mem_free(c.search);
    mem_free(c.path_request);
    mem_free(server.last_search);
    return 0;
}
