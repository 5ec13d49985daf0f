// What the HTTP server tests share.
#include "net/http_test_util.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "services/config_keys.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "net/http_server.h"
#include "net/http_server_internal.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_search.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"

namespace {

// ASSERT_TRUE leaves only the function it stands in, so after a failed write build_world goes on
// with the next file and the failure shows in the test's result.
void make_file(const std::string &path, const std::string &bytes)
{
    ASSERT_TRUE(write_file(path, bytes)) << path;
}

// Takes size and modified time from the disk, so that the index entry agrees with the real file.
// The path must therefore exist before this is called.
void add_disk_item(fixture_spec *spec, const std::string &path, bool folder)
{
    file_info fi;
    os_file_get_info(path.c_str(), &fi);
    if (folder) {
        spec->items.push_back(fixture_folder(path, fi.date_modified));
    } else {
        spec->items.push_back(fixture_file(path, fi.size, fi.date_modified));
    }
}

// Works in a fixed order: the tree on disk, then the index made from it, then the server's
// globals. The returned object is never freed, because those globals keep pointers into its
// strings.
HttpWorld *build_world()
{
    static TempDir dir;  // lives as long as the process
    HttpWorld *w = new HttpWorld;
    w->root = dir.path() + "\\idx";
    w->home = dir.path() + "\\home";
    w->log = dir.path() + "\\logs\\http.txt";
    std::string solo = dir.path() + "\\solo";
    CreateDirectoryW(to_wide(w->root).c_str(), nullptr);
    CreateDirectoryW(to_wide(w->root + "\\empty").c_str(), nullptr);
    CreateDirectoryW(to_wide(w->root + "\\sub").c_str(), nullptr);
    CreateDirectoryW(to_wide(w->home).c_str(), nullptr);
    CreateDirectoryW(to_wide(solo).c_str(), nullptr);
    // i * 7 alone repeats every 256 bytes; adding i / 256 makes each block differ from the one
    // before. Offset 0 gives 0, offset 256 gives 1793 & 0xFF = 1, so a range served from the wrong
    // block is noticed.
    for (int i = 0; i < 1000; i++) w->a_bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    make_file(w->root + "\\a.txt", w->a_bytes);
    make_file(w->root + "\\a b&c.txt", "amp");
    make_file(w->root + "\\#%.txt", "hash");
    make_file(w->root + "\\\xC3\xA9.txt", "e acute");
    make_file(w->root + "\\\xE6\xBC\xA2\xE5\xAD\x97.txt", "kanji");
    make_file(w->root + "\\zero.txt", "");
    make_file(solo + "\\s.txt", "solo");
    // The two home files exist on disk only; no index item is made for them below.
    make_file(w->home + "\\main.css", "/* home */");
    make_file(w->home + "\\a+b.txt", "plus");
    w->big_path = w->root + "\\sub\\x.bin";
    // 20u << 20 is 20,971,520 bytes, all of which are held in memory while the file is written.
    std::string big(20u << 20, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>((i * 31) >> 8);
    make_file(w->big_path, big);

    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index idx, solo_index, drive_index;
    idx.type = 2;
    idx.tops = {w->root};
    solo_index.type = 2;
    solo_index.tops = {solo};
    // A drive among the roots, for the drive labels of the root listing.
    drive_index.type = 2;
    drive_index.tops = {"C:"};
    // The order here sets the index numbers used below: 0 for the main root, 1 for solo, 2 for the
    // drive.
    spec.indexes = {idx, solo_index, drive_index};
    add_disk_item(&spec, w->root, true);
    for (const char *name : {"empty", "sub"}) add_disk_item(&spec, w->root + "\\" + name, true);
    for (const char *name : {"a.txt", "a b&c.txt", "#%.txt", "\xC3\xA9.txt", "\xE6\xBC\xA2\xE5\xAD\x97.txt",
                             "zero.txt", "sub\\x.bin"}) {
        add_disk_item(&spec, w->root + "\\" + name, false);
    }
    // Names only the index holds: one no file system allows, and a device name.
    spec.items.push_back(fixture_file(w->root + "\\<img src=x>.txt", 5, 0x01D0000000000000ull));
    spec.items.push_back(fixture_file(w->root + "\\COM1", 7, 0x01D0000000000000ull));
    // Has neither size nor date, and no such file is created on disk.
    spec.items.push_back(fixture_file(w->root + "\\unknown.txt"));
    spec.items.push_back(fixture_folder("C:"));
    // Refers to the item pushed just above, so nothing may be added between the two lines.
    spec.items.back().index = 2;
    add_disk_item(&spec, solo, true);
    add_disk_item(&spec, solo + "\\s.txt", false);
    for (fixture_item &item : spec.items) {
        // rfind with position 0 is a "starts with" test. It moves the solo folder and its s.txt to
        // index 1 and leaves the other items alone.
        if (item.path.rfind(solo, 0) == 0) item.index = 1;
    }
    std::string error;
    w->db = db_fixture_build(spec, &error);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
    // return one.
    EXPECT_NE(nullptr, w->db) << error;
    _http_server_set_db(w->db);
    // The global gets a bare pointer into w->home, as the next line does with w->log. Neither
    // string may be changed or freed while the server can still read it.
    http_server_home = const_cast<char *>(w->home.c_str());
    http_server_log_file_name = const_cast<char *>(w->log.c_str());
    // As the program's start-up does: window classes belong to the executable.
    os_instance = GetModuleHandleW(nullptr);
    ui_thread_init();
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    return w;
}

// The state shared between the hook, which is a plain function without a context argument, and the
// SearchPause object that creates the events. There is one set of it, so only one SearchPause may
// exist at a time.
std::atomic<HANDLE> pause_entered{nullptr};
std::atomic<HANDLE> pause_release{nullptr};
std::atomic<int> pause_cancelled{0};

void pause_hook(db_query *query)
{
    SetEvent(pause_entered.load());
    for (;;) {
        // Looked at before the release event, so a search that is both cancelled and released
        // counts as cancelled.
        if (_db_query_flag_load(&query->cancel_search)) {
            pause_cancelled = 1;
            return;
        }
        // Polls the cancel flag while it waits for the test's release.
        if (WaitForSingleObject(pause_release.load(), 5) == WAIT_OBJECT_0) return;
    }
}

// The key begins with a line break, so a name matches only at the start of a header line, and in
// exact case. The first of several equal headers wins. A missing header and an empty one both give
// "".
std::string header_of(const std::string &raw, const std::string &name)
{
    size_t end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    std::string key = "\r\n" + name + ": ";
    size_t at = head.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    size_t stop = head.find("\r\n", at);
    // The head was cut before the blank line, so its last header has no line break after it and
    // runs to the end of the string.
    return head.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
}

std::string body_of(const std::string &raw)
{
    size_t end = raw.find("\r\n\r\n");
    return end == std::string::npos ? "" : raw.substr(end + 4);
}

// The prefix takes 9 characters and the code 3, hence the minimum of 12: "HTTP/1.0 404 Not Found"
// gives 404. An empty or cut reply, or another protocol version, gives 0.
int status_of(const std::string &raw)
{
    if (raw.rfind("HTTP/1.0 ", 0) != 0 || raw.size() < 12) return 0;
    return atoi(raw.substr(9, 3).c_str());
}

}  // namespace

// The first call builds the world and later calls return the same one. Helpers that use sockets
// call this first, because WSAStartup runs inside build_world.
const HttpWorld &http_world()
{
    static HttpWorld *world = build_world();
    return *world;
}

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
// socket is closed before returning so that the server can bind the port itself.
uint16_t free_loopback_port()
{
    http_world();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    int len = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    closesocket(s);
    return ntohs(a.sin_port);
}

// Creating the socket is not proof enough: the bind also shows that the loopback address is there
// to use.
bool has_ipv6_loopback()
{
    http_world();
    SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    closesocket(s);
    return ok;
}

// Saves the three settings before changing them and starts the server on a fresh port. The global
// points into bindings_, so that member has to live as long as the setting is in place.
HttpServerScope::HttpServerScope(const char *bindings) : bindings_(bindings)
{
    http_world();
    saved_bindings_ = http_server_bindings;
    saved_port_ = http_server_port;
    saved_enabled_ = http_server_enabled;
    port_ = free_loopback_port();
    http_server_bindings = const_cast<char *>(bindings_.c_str());
    http_server_port = port_;
    http_server_enabled = 1;
    EXPECT_EQ(1, http_server_apply_settings(nullptr));
}

HttpServerScope::~HttpServerScope()
{
    // Stop first, while the settings still hold; the old pointer must be back before bindings_ is
    // destroyed.
    http_server_stop();
    http_server_bindings = saved_bindings_;
    http_server_port = saved_port_;
    http_server_enabled = saved_enabled_;
}

bool HttpServerScope::running() const
{
    return _http_server != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Clients

struct HttpClient::State {
    uint16_t port;
    ClientOptions options;
    // Set as the client thread's last act. The results below are written without a lock, so read
    // them once this is set.
    HANDLE done = nullptr;
    // One event serves every place where the client thread waits. It is never reset, so a single
    // release() lets the thread through all of them.
    HANDLE release = nullptr;
    HANDLE sent = nullptr;
    HANDLE thread = nullptr;
    std::string received;
    bool connected = false;
    bool ended_by_server = false;
    bool reset_by_server = false;
};

namespace {
// Declared ahead because the constructor hands it to CreateThread before its body appears.
DWORD WINAPI run_client(void *param);
}  // namespace

HttpClient::HttpClient(uint16_t port, ClientOptions options) : state_(new State)
{
    http_world();
    state_->port = port;
    state_->options = std::move(options);
    state_->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state_->release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state_->sent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Comes last: the thread uses the port, the options and the events as soon as it runs.
    state_->thread = CreateThread(nullptr, 0, run_client, state_.get(), 0, nullptr);
}

HttpClient::HttpClient(uint16_t port, const std::string &request)
    : HttpClient(port, [&request] {
          ClientOptions options;
          options.pieces = {request};
          return options;
      }())
{
}

HttpClient::~HttpClient()
{
    // Frees a thread that is waiting for release; otherwise the waits below would not end. The
    // handles are closed only after the thread has finished with them.
    SetEvent(state_->release);
    if (!done()) wait();
    WaitForSingleObject(state_->thread, INFINITE);
    CloseHandle(state_->thread);
    CloseHandle(state_->done);
    CloseHandle(state_->release);
    CloseHandle(state_->sent);
}

namespace {

// Runs one connection from start to end: connect, send pieces, perhaps wait and send later,
// perhaps half-close, then read until the server ends it or read_limit is reached. A failed
// connect skips straight to the closing steps.
DWORD WINAPI run_client(void *param)
{
    auto *s = static_cast<HttpClient::State *>(param);
    int family = s->options.ipv6 ? AF_INET6 : AF_INET;
    SOCKET sock = socket(family, SOCK_STREAM, IPPROTO_TCP);
    int ok;
    if (s->options.ipv6) {
        sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(s->port);
        ok = connect(sock, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    } else {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        if (!s->options.from.empty()) {
            a.sin_addr.s_addr = inet_addr(s->options.from.c_str());
            // Fixes the source address, with port 0 for any free port. This has to come before
            // connect; the same struct is then refilled with the destination.
            bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        }
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(s->port);
        ok = connect(sock, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    }
    s->connected = ok;
    if (ok) {
        // Without this the system may hold back small pieces and join them, and the server would
        // not see the request arrive in parts.
        BOOL nodelay = TRUE;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&nodelay), sizeof(nodelay));
        auto send_all = [sock](const std::vector<std::string> &pieces) {
            for (const std::string &piece : pieces) {
                if (send(sock, piece.data(), static_cast<int>(piece.size()), 0) !=
                    static_cast<int>(piece.size()))
                    break;
            }
        };
        send_all(s->options.pieces);
        SetEvent(s->sent);
        if (!s->options.later.empty()) WaitForSingleObject(s->release, INFINITE);
        send_all(s->options.later);
        if (s->options.wait_before_end) WaitForSingleObject(s->release, INFINITE);
        // Ends only the sending side, so the reply can still be read.
        if (s->options.half_close) shutdown(sock, SD_SEND);
        if (s->options.never_read) WaitForSingleObject(s->release, INFINITE);
        if (!s->options.close_after_send && !s->options.never_read) {
            std::vector<char> buffer(65536);
            // The limit is checked before each recv, so received may pass it by up to 65,535
            // bytes. Stopping here leaves both end flags false.
            while (s->received.size() < s->options.read_limit) {
                int n = recv(sock, buffer.data(), static_cast<int>(buffer.size()), 0);
                if (n <= 0) {
                    // recv gives 0 for an orderly close and a negative value for an error; of the
                    // errors, only a connection reset is recorded.
                    s->ended_by_server = n == 0;
                    s->reset_by_server = n < 0 && WSAGetLastError() == WSAECONNRESET;
                    break;
                }
                s->received.append(buffer.data(), static_cast<size_t>(n));
            }
            if (s->options.hold_after_end) WaitForSingleObject(s->release, INFINITE);
        }
    }
    closesocket(sock);
    // Set again for the case where connect failed, so that wait_sent() does not sit out its
    // timeout.
    SetEvent(s->sent);
    SetEvent(s->done);
    return 0;
}

}  // namespace

bool HttpClient::done() const
{
    return os_event_is_set(state_->done);
}

// Pumps while waiting instead of blocking the calling thread, and returns false after 90 seconds.
bool HttpClient::wait()
{
    return pump_until([this] { return done(); }, 90000);
}

// Blocks without pumping, unlike wait(). True can also mean that the connection failed, so check
// connected() where that matters.
bool HttpClient::wait_sent()
{
    return WaitForSingleObject(state_->sent, 90000) == WAIT_OBJECT_0;
}

void HttpClient::release()
{
    SetEvent(state_->release);
}

const std::string &HttpClient::received() const
{
    return state_->received;
}

bool HttpClient::connected() const
{
    return state_->connected;
}

int HttpClient::status() const
{
    return status_of(state_->received);
}

std::string HttpClient::header(const std::string &name) const
{
    return header_of(state_->received, name);
}

std::string HttpClient::body() const
{
    return body_of(state_->received);
}

bool HttpClient::ended_by_server() const
{
    return state_->ended_by_server;
}

bool HttpClient::reset_by_server() const
{
    return state_->reset_by_server;
}

std::string Reply::header(const std::string &name) const
{
    return header_of(raw, name);
}

std::string Reply::body() const
{
    return body_of(raw);
}

// The target goes out exactly as given, so the caller does any escaping. Headers are passed
// without line ends, for example "Range: bytes=0-9".
Reply http_get(uint16_t port, const std::string &target, const std::vector<std::string> &headers)
{
    std::string request = "GET " + target + " HTTP/1.0\r\n";
    for (const std::string &h : headers) request += h + "\r\n";
    request += "\r\n";
    HttpClient client(port, request);
    EXPECT_TRUE(client.wait()) << target;
    Reply r;
    r.raw = client.received();
    r.status = status_of(r.raw);
    return r;
}

// ---------------------------------------------------------------------------------------------
// The pause hook

SearchPause::SearchPause()
{
    pause_entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pause_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pause_cancelled = 0;
    // Installed last, since the hook uses both events as soon as a search reaches it.
    _db_query_search_pause_hook = pause_hook;
}

SearchPause::~SearchPause()
{
    // Lets a waiting search go before the hook is removed, so that its job can finish.
    SetEvent(pause_release.load());
    _db_query_search_pause_hook = nullptr;
    // A job may still be inside the hook: let the pump see it out before the events go.
    struct db *db = http_world().db;
    pump_until([db] { return db->pending_jobs == 0; });
    CloseHandle(pause_entered.load());
    CloseHandle(pause_release.load());
}

bool SearchPause::wait_entered()
{
    return pump_until([] { return os_event_is_set(pause_entered.load()); });
}

// The event stays set, so later searches under the same SearchPause pass through the hook without
// stopping.
void SearchPause::release()
{
    SetEvent(pause_release.load());
}

bool SearchPause::left_by_cancel() const
{
    return pause_cancelled != 0;
}

bool SearchPause::entered() const
{
    return os_event_is_set(pause_entered.load());
}

// Needed before waiting for a second search, since the event otherwise stays set from the first.
void SearchPause::reset_entered()
{
    ResetEvent(pause_entered.load());
}

// Releases the pause from a thread of its own after timeout_ms, which works even when the test's
// thread is blocked. The pause must outlive this object, and stop_ must be declared before
// thread_, whose code uses it.
PauseWatchdog::PauseWatchdog(SearchPause &pause, DWORD timeout_ms)
    : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this, &pause, timeout_ms] {
          if (WaitForSingleObject(stop_, timeout_ms) == WAIT_TIMEOUT) {
              released_late_ = true;
              pause.release();
          }
      })
{
}

PauseWatchdog::~PauseWatchdog()
{
    // Ends the wait early; the join must come before CloseHandle because the thread waits on this
    // handle.
    SetEvent(stop_);
    thread_.join();
    CloseHandle(stop_);
}

// ---------------------------------------------------------------------------------------------
// Output and log

std::string take_output(http_connection *c)
{
    utf8_buf bytes;
    utf8_buf_init(&bytes);
    net_conn_output_copy(&c->output, &bytes);
    // Built with the length, so zero bytes in the output are kept.
    std::string out(bytes.buf, static_cast<size_t>(bytes.len));
    utf8_buf_kill(&bytes);
    _http_connection_free_output(c);
    return out;
}

// Gives the lines without their time stamps: "12:30:05: started" becomes "started", as the colons
// inside the time have no space after them. A file that can't be read gives an empty list, and a
// last line without a line break is still returned.
std::vector<std::string> log_lines(const std::string &path)
{
    std::string bytes;
    std::vector<std::string> lines;
    if (!read_file(path, &bytes)) return lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        // "<date and time>: " comes first; the date text holds ": " only in that separator.
        size_t sep = line.find(": ");
        lines.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> server_log_lines()
{
    return log_lines(http_world().log);
}
