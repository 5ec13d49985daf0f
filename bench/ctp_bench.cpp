// The CTP server over 1 million generated files, each figure against a baseline measured in the
// same run: QUERY per distinct search against the in-process search, a repeated QUERY (the
// server's own overhead), one QUERY for all results against the same getters formatting into one
// buffer (with the largest unsent control output seen), RETR of a 256 MB file against ReadFile
// and a send over a loopback pair, and LIST of a folder of 100,000 files against the db_find loop.
// Run by hand through the emulator:  wine64 bin/ctp_bench.exe
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "services/config_keys.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/format.h"
#include "base/output_file.h"
#include "bench_names.h"
#include "db/db_internal.h"
#include "db/db_listing.h"
#include "db/db_results.h"
#include "net/ctp_server.h"
#include "net/ctp_server_internal.h"
#include "os/os_init.h"
#include "query/db_query.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/loopback_server.h"

namespace {

// Builds one database from a generated volume, a flat folder and a real temporary folder, then
// serves it from a CTP server inside this process. The main thread pumps messages while
// _timed_client runs each piece of client work on a second thread, since a blocking client on the
// main thread would stop that pumping. One Client connection lives through all the measurements,
// so its current search, count and folder carry over from one step to the next and the order of
// the steps matters. The in-process baselines share a single query of their own. Results are
// printed as ratios and no target is checked.
constexpr int32_t FOLDERS = 50000;
constexpr int32_t FILES = 1000000;
constexpr int32_t FLAT_FILES = 100000;
constexpr size_t TEXTS = 200;
constexpr uint64_t BIG_BYTES = 256ull << 20;

// A blocking control connection read line by line.
struct Client {
    SOCKET s = INVALID_SOCKET;
    // Bytes received but not yet handed out as lines. They survive between replies because one
    // recv can bring the end of one reply and the start of the next.
    std::string pending;
    // Total control bytes so far; the difference between two readings is the size of one command's
    // output.
    size_t received = 0;
    std::function<void()> on_receive;  // called after each recv

    // Succeeds only after the server's greeting has been read, so that the first command does not
    // take the greeting for its own reply.
    bool open(uint16_t port)
    {
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // Lets short command lines leave at once instead of waiting to be joined with later data.
        BOOL nodelay = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&nodelay), sizeof(nodelay));
        return connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 && !reply().empty();
    }
    // The last line of one whole reply.
    std::string reply()
    {
        for (;;) {
            size_t end = pending.find("\r\n");
            if (end == std::string::npos) {
                char buffer[65536];
                int n = recv(s, buffer, sizeof(buffer), 0);
                // A closed or failed connection gives an empty string, which no complete reply can
                // be.
                if (n <= 0) return "";
                received += static_cast<size_t>(n);
                if (on_receive) on_receive();
                pending.append(buffer, static_cast<size_t>(n));
                continue;
            }
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            // Three-digit code and a space end a reply: "200 End" is returned, while "200-Start"
            // and lines that begin with a space are skipped. The cast keeps isdigit defined for
            // bytes above 127.
            if (line.size() >= 4 && isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ')
                return line;
        }
    }
    // Sends one command and blocks until its reply is complete, so only one command is under way
    // at a time. Commands that also use a data socket are sent by hand instead.
    std::string cmd(const std::string &line)
    {
        std::string bytes = line + "\r\n";
        send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
        return reply();
    }
    // A passive data socket.
    SOCKET pasv()
    {
        // The six numbers in brackets are four address bytes and two port bytes:
        // (127,0,0,1,19,137) means port 19 * 256 + 137 = 5001. The address part is parsed but not
        // used, as the server is on loopback.
        std::string r = cmd("PASV");
        size_t open = r.find('(');
        int n[6] = {};
        const char *p = r.c_str() + open + 1;
        for (int &v : n) {
            v = atoi(p);
            while (*p && *p != ',') p++;
            if (*p) p++;
        }
        SOCKET d = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<u_short>(n[4] * 256 + n[5]));
        connect(d, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        return d;
    }
    ~Client()
    {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

// Reads until the other side closes, discards the content and returns the byte count. It takes
// over the socket and closes it. The buffer is static, so two calls must not overlap; here one
// runs at a time.
uint64_t _drain(SOCKET s)
{
    static char buffer[1 << 16];
    uint64_t total = 0;
    for (int n; (n = recv(s, buffer, sizeof(buffer), 0)) > 0;) total += static_cast<uint64_t>(n);
    closesocket(s);
    return total;
}

// Runs the work on a thread of its own while this thread serves as the server's UI thread; the
// seconds it took.
double _timed_client(const std::function<void()> &work)
{
    // Lives on this stack frame, which is valid for the thread because the function waits for the
    // thread's end before it returns.
    struct Run {
        const std::function<void()> *work;
        // Manual reset, so testing it inside the pump does not consume the signal.
        HANDLE done;
    } run{&work, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    double start = bench_seconds();
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void *param) -> DWORD {
            Run *r = static_cast<Run *>(param);
            (*r->work)();
            SetEvent(r->done);
            return 0;
        },
        &run, 0, nullptr);
    // Tests the event with a zero timeout between messages; an ordinary wait would leave this
    // thread's messages unhandled while the client works.
    pump_until([&] { return WaitForSingleObject(run.done, 0) == WAIT_OBJECT_0; }, INFINITE);
    // Taken before the thread is joined and closed, so that cleanup is not counted.
    double seconds = bench_seconds() - start;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(run.done);
    return seconds;
}

// Accepts names of four or more bytes made of letters, digits, dot, underscore and hyphen:
// "report_1.txt" passes, "my file.txt" and "a.b" do not. The names are used unquoted as search
// texts.
bool _plain(const std::string &name)
{
    if (name.size() < 4) return false;
    for (char ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '_' && ch != '-') return false;
    }
    return true;
}

// A counter rather than a flag, so a search can wait for a change later than the one it saw at its
// start.
int results_changed = 0;
void _count_results(void *, int32_t code)
{
    if (code == DB_QUERY_EVENT_RESULTS_CHANGED) results_changed++;
}

void _search(db_query *query, const char *text)
{
    // Must be read before the search starts: a change arriving in between would otherwise be
    // missed and the wait would not end.
    int before = results_changed;
    db_query_search(query, 0, 0, 0, 0, 0, 0, 1, text, 0, "", 0, 0, 0, 0);
    pump_until([&] { return results_changed > before; }, INFINITE);
}

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    os_instance = GetModuleHandleW(nullptr);

    TempDir dir;
    std::string big_path = dir.path() + "\\big.bin";
    {
        std::string block(1 << 20, '\0');
        // The multiplication comes first, so the value steps up about every eight bytes: i = 8
        // gives 248 >> 8 = 0, i = 9 gives 279 >> 8 = 1.
        for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 31 >> 8);
        HANDLE f =
            CreateFileW(to_wide(big_path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        // Writes the 1 MB block 256 times.
        for (uint64_t done = 0; done < BIG_BYTES; done += block.size()) {
            DWORD wrote = 0;
            WriteFile(f, block.data(), static_cast<DWORD>(block.size()), &wrote, nullptr);
        }
        CloseHandle(f);
    }

    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index ntfs, flat, disk;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    flat.type = 2;
    flat.tops = {"D:\\flat"};
    disk.type = 2;
    disk.tops = {dir.path()};
    // The position in this list is the number that items refer to: 0 for the generated volume, 1
    // for the flat folder, 2 for the temporary folder.
    spec.indexes = {ntfs, flat, disk};
    fixture_generate(&spec, 0, "C:", 11, FOLDERS, FILES);
    std::vector<std::string> texts;
    // Spreads the samples over the whole list with up to four candidates for each text wanted. For
    // 1,050,000 items the step is 1312. The list must hold at least 800 items, or the step becomes
    // 0 and the loop cannot advance.
    for (size_t i = 0; i < spec.items.size() && texts.size() < TEXTS; i += spec.items.size() / (TEXTS * 4)) {
        std::string name = spec.items[i].path.substr(spec.items[i].path.rfind('\\') + 1);
        bool seen = false;
        // Texts must differ from each other, or a search could repeat the one before it and
        // measure no new work.
        for (const std::string &t : texts) seen = seen || t == name;
        if (_plain(name) && !seen) texts.push_back(name);
    }
    // Added after the texts were picked, so the texts come from the generated items alone.
    spec.items.push_back(fixture_folder("D:\\flat", 0x01D0000000000000ull));
    spec.items.back().index = 1;
    for (int32_t i = 0; i < FLAT_FILES; i++) {
        char name[64];
        utf8_sprintf(name, "D:\\flat\\file%06d.txt", i);
        spec.items.push_back(fixture_file(name, static_cast<uint64_t>(i), 0x01D0000000000000ull + i));
        spec.items.back().index = 1;
    }
    // This folder and its file exist on disk as well as in the database, which lets RETR deliver
    // real bytes.
    spec.items.push_back(fixture_folder(dir.path()));
    spec.items.back().index = 2;
    spec.items.push_back(fixture_file(big_path, BIG_BYTES, 0x01D0000000000000ull));
    spec.items.back().index = 2;
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    spec.items.clear();
    // Clearing alone keeps the vector's capacity; this asks for the memory of over a million items
    // back before anything is timed.
    spec.items.shrink_to_fit();
    _app_set_db(db);

    // Baseline: the same searches on a query of our own; two passes, the second timed.
    db_query *query = db_query_create(db, 0, _count_results, nullptr);
    double in_process = 0;
    for (int pass = 0; pass < 2; pass++) {
        double start = bench_seconds();
        for (const std::string &text : texts) _search(query, text.c_str());
        in_process = (bench_seconds() - start) / static_cast<double>(texts.size());
    }
    printf("%d files, %d texts; in-process search: %.1f us\n", FILES, static_cast<int>(texts.size()),
           in_process * 1e6);

    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    // Owns the characters the setting points to; being static, it outlives the server.
    static std::string bindings = "127.0.0.1";
    ctp_server_bindings = const_cast<char *>(bindings.c_str());
    ctp_server_port = free_port();
    ctp_server_enabled = 1;
    ctp_server_logging_enabled = 0;
    if (!ctp_server_apply_settings(nullptr)) {
        printf("the server did not start\n");
        return 1;
    }
    const uint16_t port = static_cast<uint16_t>(ctp_server_port);

    Client client;
    _timed_client([&] {
        client.open(port);
        client.cmd("USER anonymous");
        client.cmd("Corvenlake PATH_COLUMN 1");
        client.cmd("Corvenlake COUNT 32");
    });
    // The first round warms the connection's query; the second, one text later, is timed.
    double seconds = 0;
    for (size_t shift : {0, 1}) {
        seconds = _timed_client([&] {
            // With 200 texts and shift 1 the round starts at text 1 and wraps at i = 199 to (199 +
            // 1) % 200 = 0, so every text is still searched once.
            for (size_t i = 0; i < texts.size(); i++) {
                client.cmd("Corvenlake SEARCH " + texts[(i + shift) % texts.size()]);
                client.cmd("Corvenlake QUERY");
            }
        });
    }
    double per_query = seconds / static_cast<double>(texts.size());
    printf("QUERY per distinct search: %.1f us, ratio %.2f to the in-process search\n", per_query * 1e6,
           per_query / in_process);

    const int repeats = 2000;
    // No SEARCH comes between these, so the search text stays the same from one QUERY to the next.
    seconds = _timed_client([&] {
        for (int i = 0; i < repeats; i++) client.cmd("Corvenlake QUERY");
    });
    printf("Repeated QUERY (answered from the current results): %.1f us per QUERY\n",
           seconds * 1e6 / repeats);

    // One QUERY for all results with PATH and SIZE columns.
    _timed_client([&] {
        // Untimed preparation: the empty search goes through one QUERY with a count of 0, then the
        // count returns to 4294967295, the largest 32-bit value, for the timed QUERY.
        client.cmd("Corvenlake COUNT 4294967295");
        client.cmd("Corvenlake SIZE_COLUMN 1");
        client.cmd("Corvenlake SEARCH ");
        client.cmd("Corvenlake COUNT 0");
        client.cmd("Corvenlake QUERY");
        client.cmd("Corvenlake COUNT 4294967295");
    });
    // Only one client has connected, so the first connection is its own.
    ctp_connection *c = _ctp_server->first;
    size_t most = 0;
    size_t before = client.received;
    // Sampled as the client receives: a racy read of a count, good enough for a figure.
    client.on_receive = [&] { most = std::max(most, _ctp_connection_unsent(c)); };
    seconds = _timed_client([&] { client.cmd("Corvenlake QUERY"); });
    // Removed so that later replies do not go on sampling.
    client.on_receive = nullptr;
    double bytes = static_cast<double>(client.received - before);
    // Gives the baseline's query the same empty search, so both sides walk the same results.
    _search(query, "");
    utf8_buf out, text;
    utf8_buf_init(&out);
    utf8_buf_init(&text);
    utf8_buf_empty(&out);
    double start = bench_seconds();
    int32_t count = db_get_result_count(query);
    for (int32_t i = 0; i < count; i++) {
        file_info fd;
        db_get_result_path(query, i, &text);
        utf8_buf_cat_printf(&out, " PATH %s\r\n", text.buf);
        db_get_result_file_attributes(query, i, 0x1, &text, &fd);
        utf8_buf_cat_printf(&out, " SIZE %I64u\r\n %s %s\r\n", fd.size,
                            db_is_folder_result(query, i) ? "FOLDER" : "FILE", text.buf);
        // Emptied past 64 KB so that the buffer does not grow to the size of the whole listing.
        if (out.len > 65536) utf8_buf_empty(&out);
    }
    double baseline = bench_seconds() - start;
    utf8_buf_kill(&text);
    utf8_buf_kill(&out);
    printf(
        "One QUERY for all %d results: %.1f MB/s, ratio %.2f to the getters alone; largest unsent control output "
        "%zu bytes (mark %zu)\n",
        count, bytes / seconds / 1e6, seconds / baseline, most, _ctp_limits.output_high_water_bytes);

    // RETR of 256 MB against ReadFile and a send over a loopback pair.
    std::string folder = "/" + dir.path();
    // Turns a path such as C:\Temp\x into /C:/Temp/x for CWD.
    for (char &ch : folder) {
        if (ch == '\\') ch = '/';
    }
    uint64_t got = 0;
    _timed_client([&] { client.cmd("CWD " + folder); });
    seconds = _timed_client([&] {
        SOCKET data = client.pasv();
        std::string bytes_line = "RETR big.bin\r\n";
        // Sent without cmd so that the data socket is drained before any reply is read. Two
        // replies follow, one for the start and one for the end of the transfer; leaving either
        // unread would shift every later command's reply.
        send(client.s, bytes_line.data(), static_cast<int>(bytes_line.size()), 0);
        got = _drain(data);
        client.reply();
        client.reply();
    });
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in la = {};
    la.sin_family = AF_INET;
    la.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr *>(&la), sizeof(la));
    listen(listener, 1);
    int la_len = sizeof(la);
    // The bind asked for port 0, so the port the system chose is read back for the connect below.
    getsockname(listener, reinterpret_cast<sockaddr *>(&la), &la_len);
    double pair_seconds = _timed_client([&] {
        SOCKET out_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Completes before accept is called because the listener's backlog takes the connection;
        // that is why one thread can do both.
        connect(out_socket, reinterpret_cast<sockaddr *>(&la), sizeof(la));
        SOCKET in_socket = accept(listener, nullptr, nullptr);
        // Needs its own thread: with nobody reading, send would block as soon as the socket
        // buffers were full.
        HANDLE reader = CreateThread(
            nullptr, 0,
            [](void *param) -> DWORD {
                return static_cast<DWORD>(_drain(reinterpret_cast<SOCKET>(param)) > 0);
            },
            reinterpret_cast<void *>(in_socket), 0, nullptr);
        HANDLE f = CreateFileW(to_wide(big_path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        static char block[65536];
        DWORD n = 0;
        // At the end of the file ReadFile succeeds with 0 bytes, which ends the loop.
        while (ReadFile(f, block, sizeof(block), &n, nullptr) && n) {
            // A send may take fewer bytes than offered, so the rest is offered again from the new
            // position.
            for (DWORD at = 0; at < n;)
                at += static_cast<DWORD>(send(out_socket, block + at, static_cast<int>(n - at), 0));
        }
        CloseHandle(f);
        // Closing the sending side ends the reader's drain; waiting for the reader then puts the
        // receipt of the last bytes inside the measured time.
        closesocket(out_socket);
        WaitForSingleObject(reader, INFINITE);
        CloseHandle(reader);
    });
    closesocket(listener);
    // This ratio is of speeds, the baseline's time over the server's, so here a higher figure is
    // better, unlike the other ratios.
    printf("RETR of %llu MB: %.1f MB/s, ratio %.2f to ReadFile and a loopback send (%.1f MB/s)\n",
           static_cast<unsigned long long>(got >> 20), static_cast<double>(got) / seconds / 1e6,
           pair_seconds / seconds, static_cast<double>(BIG_BYTES) / pair_seconds / 1e6);

    // LIST of a folder of 100,000 files against the db_find loop alone.
    uint64_t listed = 0;
    seconds = _timed_client([&] {
        SOCKET data = client.pasv();
        std::string line = "LIST /D:/flat\r\n";
        send(client.s, line.data(), static_cast<int>(line.size()), 0);
        listed = _drain(data);
        client.reply();
        client.reply();
    });
    utf8_buf name;
    utf8_buf_init(&name);
    start = bench_seconds();
    int is_folder = 0;
    file_info fd;
    int32_t entries = 0;
    db_find_handle *find = db_find_first_file(query, "D:\\flat", &name, &is_folder, 0x1 | 0x4, &fd);
    if (find) {
        // The opening call has already delivered an entry, so counting comes before asking for the
        // next. Without a handle the count stays 0.
        do entries++;
        while (db_find_next_file(find, &name, &is_folder, 0x1 | 0x4, &fd));
        db_find_close(find);
    }
    baseline = bench_seconds() - start;
    utf8_buf_kill(&name);
    printf("LIST of %d entries (%llu bytes): %.1f ms, ratio %.2f to the db_find loop alone\n", entries,
           listed, seconds * 1e3, seconds / baseline);

    db_destroy_query(query);
    // The client is still connected here; its destructor closes the socket only when main returns.
    ctp_server_stop();
    return 0;
}
