// Update-check replies through the reader the check runs once its request went out: the status
// line and header lines, the body by its framing (chunked, Content-Length, or up to the close),
// then the version section with its message.
//   byte 0: the count of piece sizes that follow (low 4 bits), then that many piece sizes
//   the rest: what the server sends before it closes
// A body read is never longer than what arrived, and a version that reads whole has four numbers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <winsock2.h>

#include "net/update_check_internal.h"
#include "base/mem.h"
#include "fuzz_socket.h"
#include "fuzz_start.h"

FUZZ_INITIALIZE_WITH_START_ONLY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes;
    if (!fuzz_socket_feed(data, size, 1, 1, bytes)) return 0;
    size = bytes.size();
    utf8_buf body;
    utf8_buf_init(&body);
    if (_update_check_read_reply(1, &body, nullptr)) {
        if (!body.buf || size_t(body.len) > size) __builtin_trap();
        int32_t version[4];
        char *message = nullptr;
        if (_update_check_read_version(body.buf, version, &message) &&
            (version[0] < 0 || version[1] < 0 || version[2] < 0 || version[3] < 0))
            __builtin_trap();
        mem_free(message);
    }
    utf8_buf_kill(&body);
    return 0;
}
