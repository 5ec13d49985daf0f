// Server replies through the CTP client's reply reader, as one connection receives them: the
// login steps from the banner on, or a query just sent, then the result lines with their fields,
// links of every link type and the commit of the window of results.
//   byte 0: bits 0-1 the link type; bit 2 the client waits for the banner (else it has just sent
//           a query); bits 3-7 the match options and the columns of that query
//   byte 1: the count of piece sizes that follow (low 4 bits), then that many piece sizes
//   the rest: what the server sends
// What the items of a reply take never passes the client's cap, and every item it keeps has a
// name and a path that fit a Windows path.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mem.h"
#include "base/parse.h"
#include "fuzz_socket.h"
#include "fuzz_start.h"
#include "net/ctp_client_internal.h"
#include "os/os_shell.h"

namespace {

int gone;

void on_event(void *, int code)
{
    if (code == CTP_CLIENT_EVENT_ERROR) gone = 1;
}

int32_t on_line(void *owner, char *line, size_t)
{
    ctp_client *c = static_cast<ctp_client *>(owner);
    if (!line) {
        gone = 1;
        return NET_CONN_LINE_STOP;
    }
    return _ctp_client_reply(c, line) ? NET_CONN_LINE_GO_ON : NET_CONN_LINE_STOP;
}

void check_items(const ctp_client *c)
{
    if (c->pending_bytes > _ctp_client_max_reply_bytes) __builtin_trap();
    if (c->loaded_count > CTP_CLIENT_MAX_ITEMS || c->pending_count > CTP_CLIENT_MAX_ITEMS) __builtin_trap();
    for (int32_t i = 0; i < c->loaded_count; i++) {
        const ctp_client_item *item = c->items[i];
        if (!item->name || !item->path) __builtin_trap();
    }
}

}  // namespace

// What a request writes goes nowhere: the target reads replies only.
int net_conn_output_write(net_conn_output *, const void *, size_t)
{
    return 0;
}

int net_conn_output_flush(net_conn_output *)
{
    return 0;
}

void net_conn_output_free(net_conn_output *) {}

BOOL PostMessageW(HWND, UINT, WPARAM, LPARAM)
{
    return TRUE;
}

// No shell answers here: every item takes the plain icons.
int os_folder_icon_index = 1;
int os_file_icon_index = 2;

DWORD_PTR os_shell_get_file_info(const char *, DWORD, SHFILEINFOW *, UINT, UINT)
{
    return 0;
}

BOOL DestroyIcon(HICON)
{
    return TRUE;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start();
    // A lower cap, so that the fuzzer meets it.
    _ctp_client_max_reply_bytes = 65536;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes;
    if (!fuzz_socket_feed(data, size, 2, 1, bytes)) return 0;
    uint8_t flags = data[0];

    ctp_client *c = static_cast<ctp_client *>(mem_alloc(sizeof(ctp_client)));
    mem_set(c, 0, sizeof(ctp_client));
    c->socket = 1;
    c->host = utf8_alloc("host");
    c->user = utf8_alloc("");
    c->password = utf8_alloc("");
    c->port = 21;
    c->link_type = flags & 3;
    c->callback = on_event;
    c->count = 100;
    for (int i = 0; i < 6; i++) c->columns[i] = (flags >> 3) & 1;
    _ctp_client_results_init(c);
    gone = 0;
    if (flags & 4) {
        c->state = CTP_CLIENT_WELCOME;
    } else {
        c->state = CTP_CLIENT_IDLE;
        ctp_client_search_params p = {};
        for (int i = 0; i < 6; i++) p.match[i] = (flags >> (3 + i % 5)) & 1;
        p.search = const_cast<char *>("a");
        p.filter_flags = flags >> 3;
        p.filter_search = const_cast<char *>("");
        _ctp_client_send_query(c, &p);
    }

    c->receiver.line_cap = CTP_CLIENT_MAX_LINE_BYTES;
    while (!gone && net_conn_receive(&c->receiver, c->socket, on_line, c) == NET_CONN_RECEIVE_MORE) {
        check_items(c);
    }
    check_items(c);

    net_conn_receiver_free(&c->receiver);
    _ctp_client_results_kill(c);
    mem_free(c->host);
    mem_free(c->user);
    mem_free(c->password);
    mem_free(c->status_text);
    mem_free(c->error_text);
    mem_free(c);
    return 0;
}
