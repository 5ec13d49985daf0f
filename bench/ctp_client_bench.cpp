// The CTP client's cost of taking in results: result lines read and committed per item (the shell's
// icon lookup included), the same lines read with a COUNT of 0 (no item made), the icon lookup
// alone over the same names, and the bytes the committed window holds per item.
// Run by hand through the emulator:  wine64 bin/ctp_client_bench.exe
#include <winsock2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "bench_names.h"
#include "net/ctp_client_internal.h"
#include "os/os_init.h"
#include "os/os_shell.h"

namespace {

constexpr int32_t ITEMS = 100000;
const char *const EXTENSIONS[] = {".txt", ".jpg", ".dll", ".html", "", ".xyz", ".mp3", ".cpp"};

int commits = 0;
void _owner(void *, int code)
{
    if (code == CTP_CLIENT_EVENT_RESULTS) commits++;
}

// The reply of one QUERY with the path and size columns, as the server sends it.
std::vector<std::string> _reply_lines(int32_t count)
{
    std::vector<std::string> lines = {"200-Query results", " RESULT_COUNT " + std::to_string(count)};
    for (int32_t i = 0; i < count; i++) {
        lines.push_back(" PATH C:\\Users\\bench\\folder" + std::to_string(i % 997));
        lines.push_back(" SIZE " + std::to_string(i * 37));
        lines.push_back(std::string(" FILE name") + std::to_string(i) + EXTENSIONS[i % 8]);
    }
    lines.push_back("200 End.");
    return lines;
}

// Seconds to read and commit the lines on a client waiting for one reply.
double _commit(ctp_client *c, const std::vector<std::string> &lines)
{
    c->state = CTP_CLIENT_QUERY;
    c->outstanding = 1;
    std::vector<char> line;
    double start = bench_seconds();
    for (const std::string &text : lines) {
        line.assign(text.begin(), text.end());
        line.push_back(0);
        _ctp_client_reply(c, line.data());
    }
    return bench_seconds() - start;
}

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    os_instance = GetModuleHandleW(nullptr);
    os_system_image_list_init();

    // A client that never connects: the reply reader and the commit are all that run.
    ctp_client c{};
    std::string host = "bench", empty;
    c.host = host.data();
    c.user = empty.data();
    c.password = empty.data();
    c.port = 21;
    c.callback = _owner;
    c.socket = INVALID_SOCKET;
    _ctp_client_results_init(&c);

    std::vector<std::string> lines = _reply_lines(ITEMS);
    _commit(&c, _reply_lines(1000));  // warms the shell's caches
    uint64_t before = bench_working_set();
    double seconds = _commit(&c, lines);
    uint64_t after = bench_working_set();
    if (c.loaded_count != ITEMS) printf("only %d items committed\n", c.loaded_count);

    // The same lines when the COUNT sent was 0: read, but no item made.
    c.sent.value[CTP_OPTION_COUNT] = 0;
    double read_only = _commit(&c, lines);
    c.sent.value[CTP_OPTION_COUNT] = CTP_COUNT_ALL;

    // Baseline: the icon lookup alone, one per item as the client makes it.
    double icon_start = bench_seconds();
    for (int32_t i = 0; i < ITEMS; i++) {
        SHFILEINFOW info{};
        std::string name = std::string("foo") + EXTENSIONS[i % 8];
        os_shell_get_file_info(name.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                               SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
        if (info.hIcon) DestroyIcon(info.hIcon);
    }
    double icon = bench_seconds() - icon_start;

    double per_item = seconds / ITEMS, per_icon = icon / ITEMS;
    printf("%d items, %d commits\n", ITEMS, commits);
    printf("commit per item with the icon lookup: %.2f us\n", per_item * 1e6);
    printf("icon lookup alone per item: %.2f us (ratio of the commit to it %.2f)\n", per_icon * 1e6,
           per_item / per_icon);
    printf("lines of an item read without making it (COUNT 0): %.2f us\n", read_only / ITEMS * 1e6);
    printf("bytes held per committed item (working set): %.0f\n",
           after > before ? double(after - before) / ITEMS : 0.0);
    _ctp_client_results_kill(&c);
    return 0;
}
