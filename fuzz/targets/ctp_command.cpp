// Command lines through what the CTP server reads of them, as one connection receives them: the
// line receiver in the pieces a socket might hand over and under the server's line cap, the
// command word and its argument, the options of the query extension with their values, paths
// against the current folder (CWD moves it) and LIST arguments, and the replies that echo them.
//   byte 0: the count of piece sizes that follow (low 4 bits), then that many piece sizes
//   the rest: what the client sends before it waits
// A resolved path of a drive never climbs above the roots, and the line cap holds whatever
// arrives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <winsock2.h>

#include "base/compare.h"
#include "base/utf8_buf.h"
#include "fuzz_socket.h"
#include "fuzz_start.h"
#include "net/ctp_protocol.h"
#include "net/net_conn.h"

namespace {

// The server's cap on a command line without its LF.
constexpr size_t LINE_CAP = 1048576;

struct connection {
    net_conn_receiver receiver;
    ctp_query_options options;
    utf8_buf folder;
    utf8_buf path, text, reply;
    int refused;
};

int is_command(const char *command, const char *word)
{
    return utf8_compare_ascii_nocase_to_folded(command, word) == 0;
}

// No component of a resolved path may be "..": the roots are as high as a client may go. A path
// in the network form ("\\server\share") keeps what canonical paths keep of their server part;
// the server only ever looks it up in the index, where such a name names nothing.
void check_path(const utf8_buf *path)
{
    const char *p = path->buf;
    if (p[0] == '\\' && p[1] == '\\') return;
    while (*p) {
        const char *end = strchr(p, '\\');
        size_t n = end ? size_t(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') __builtin_trap();
        p += n;
        if (*p) p++;
    }
}

void resolve(connection *c, const char *argument)
{
    ctp_path_resolve(&c->path, c->folder.buf, argument);
    check_path(&c->path);
    ctp_path_virtual(&c->text, c->path.buf);
    ctp_format_mlst_reply(&c->reply, c->path.len ? c->path.buf : nullptr, 1, 0, CTP_UNKNOWN);
}

int32_t on_line(void *owner, char *line, size_t length)
{
    connection *c = static_cast<connection *>(owner);
    if (!line) {
        c->refused = 1;
        c->receiver.discard = 1;
        return NET_CONN_LINE_GO_ON;
    }
    if (c->refused) return NET_CONN_LINE_GO_ON;
    if (length > LINE_CAP || strlen(line) > length) __builtin_trap();
    line[ctp_line_length(line, length)] = 0;
    char *argument;
    ctp_split_word(line, &argument);
    if (is_command(line, "corvenlake")) {
        char *value;
        ctp_split_word(argument, &value);
        ctp_query_options_set(&c->options, argument, value, &c->reply);
    } else if (is_command(line, "cwd")) {
        resolve(c, argument);
        utf8_buf_copy_utf8(&c->folder, c->path.buf);
    } else if (is_command(line, "cdup")) {
        resolve(c, "..");
        utf8_buf_copy_utf8(&c->folder, c->path.buf);
    } else if (is_command(line, "list") || is_command(line, "nlst") || is_command(line, "mlsd")) {
        utf8_buf name;
        utf8_buf_init(&name);
        ctp_list_argument(&name, argument);
        resolve(c, name.buf);
        ctp_format_list_line(&c->text, 0, 1, 0, name.buf);
        ctp_format_mlsd_line(&c->text, 1, CTP_UNKNOWN, CTP_UNKNOWN, name.buf);
        utf8_buf_kill(&name);
    } else if (is_command(line, "size") || is_command(line, "mdtm") || is_command(line, "mlst") ||
               is_command(line, "retr")) {
        resolve(c, argument);
        ctp_format_mdtm_reply(&c->reply, 0x01D0000000000000ull);
    }
    return NET_CONN_LINE_GO_ON;
}

}  // namespace

FUZZ_INITIALIZE_WITH_START_ONLY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes;
    if (!fuzz_socket_feed(data, size, 1, 1, bytes)) return 0;
    connection c = {};
    ctp_query_options_init(&c.options);
    utf8_buf_init(&c.folder);
    utf8_buf_init(&c.path);
    utf8_buf_init(&c.text);
    utf8_buf_init(&c.reply);
    c.receiver.line_cap = LINE_CAP + 1;
    while (net_conn_receive(&c.receiver, 1, on_line, &c) == NET_CONN_RECEIVE_MORE) {
    }
    if (net_conn_receiver_bytes(&c.receiver) > LINE_CAP + NET_CONN_CHUNK_DATA) __builtin_trap();
    net_conn_receiver_free(&c.receiver);
    ctp_query_options_kill(&c.options);
    utf8_buf_kill(&c.folder);
    utf8_buf_kill(&c.path);
    utf8_buf_kill(&c.text);
    utf8_buf_kill(&c.reply);
    return 0;
}
