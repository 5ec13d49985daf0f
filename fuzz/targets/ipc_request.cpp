// WM_COPYDATA payloads through the request decoding: the text of a query (both versions) and the
// path of a run-count request, in the ANSI and the UTF-16 form, and the sort number of a version 2
// query. Byte 0: bit 0 wide, bit 1 a version 2 query, bit 2 a set-run-count request (a count
// first); the rest is the payload as another process sent it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/ipc.h"
#include "app/ipc_internal.h"
#include "base/utf8_buf.h"
#include "window/result_source.h"
#include "fuzz_start.h"

namespace {

// The fixed fields in front of a query's text: reply window, reply id, match flags, offset and
// count, and for version 2 the request flags and the sort.
constexpr uint32_t query_v1_header = 20;
constexpr uint32_t query_v2_header = 28;

}  // namespace

FUZZ_INITIALIZE_WITH_START_ONLY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 0x100000) return 0;
    int wide = data[0] & 1, version = (data[0] & 2) ? 2 : 1, set_count = data[0] & 4;
    // The payload in a block of its own size, as the message hands it over.
    std::vector<uint8_t> payload(data + 1, data + size);
    const uint8_t *p = payload.data();
    uint64_t n = payload.size();
    uint32_t header = set_count ? 4 : version == 2 ? query_v2_header : query_v1_header;
    if (n >= header) {
        if (version == 2 && !set_count) {
            uint32_t sort;
            memcpy(&sort, p + 24, 4);
            int32_t db_sort = ipc_get_db_sort(sort);
            if (db_sort >= 0 && ipc_get_ipc_sort(db_sort) != sort) __builtin_trap();
        }
        utf8_buf text;
        utf8_buf_init(&text);
        if (_ipc_read_path(wide, p + header, n - header, &text) && text.buf &&
            strlen(text.buf) != size_t(text.len))
            __builtin_trap();
        utf8_buf_kill(&text);
    }
    return 0;
}
