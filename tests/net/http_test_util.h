#pragma once
// What the HTTP server tests share: an index over real files in a temp folder made the global db
// of the server, the server started on a free loopback port with the test thread as its UI
// thread, blocking clients on threads of their own, and the pause hook that keeps a search
// running.
#include <winsock2.h>

#include <cstdint>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

struct db;
struct db_query;
struct http_connection;

// The folder the index covers, made once per process:
//   a.txt (1000 known bytes), "a b&c.txt", "#%.txt", "é.txt", a CJK name, empty\, sub\x.bin (20 MB),
//   other\deep\d.txt (other\ is not indexed as a folder of its own: the index's top is other\deep)
// and a home folder with a main.css of its own.
struct HttpWorld {
    std::string root;      // the indexed folder
    std::string home;      // the server's home folder
    std::string log;       // the server log
    std::string a_bytes;   // the content of a.txt
    std::string big_path;  // sub\x.bin
    struct db *db = nullptr;
};
// Builds the world on first use.
const HttpWorld &http_world();

// Starts the server on 127.0.0.1 at a free port (or the bindings given) and stops it at scope
// end; the settings it changes are put back.
class HttpServerScope {
public:
    explicit HttpServerScope(const char *bindings = "127.0.0.1");
    ~HttpServerScope();
    HttpServerScope(const HttpServerScope &) = delete;
    HttpServerScope &operator=(const HttpServerScope &) = delete;
    uint16_t port() const { return port_; }
    bool running() const;

private:
    uint16_t port_;
    std::string bindings_;
    char *saved_bindings_;
    int32_t saved_port_;
    int8_t saved_enabled_;
};

// A free TCP port of 127.0.0.1 (bound with port 0, read back, closed).
uint16_t free_loopback_port();
// 1 when the host has an IPv6 loopback.
bool has_ipv6_loopback();

struct ClientOptions {
    std::vector<std::string> pieces;  // each one send()
    bool half_close = false;          // shut down the sending side after the last piece
    bool close_after_send = false;    // close at once after the last piece, reading nothing
    size_t read_limit = SIZE_MAX;     // close after this many bytes were received
    bool never_read = false;          // wait for the release event without reading
    bool wait_before_end = false;     // after sending, wait for the release event, then end as asked
    bool hold_after_end = false;      // after the server's end of data, wait for release before closing
    std::vector<std::string> later;   // sent once the release event is set, after the pieces
    bool ipv6 = false;
    std::string from;  // the local IPv4 address to connect from ("": any)
};

// A client on a thread of its own with blocking Winsock: connects, sends, reads until the server
// closes (or the options say otherwise) and sets its done event.
class HttpClient {
public:
    HttpClient(uint16_t port, ClientOptions options);
    HttpClient(uint16_t port, const std::string &request);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    bool done() const;
    // Waits, without pumping, until the pieces were sent.
    bool wait_sent();
    // Pumps the test thread (the server's UI thread) until the client is done.
    bool wait();
    // Lets a never-reading client go on to close.
    void release();
    const std::string &received() const;
    bool connected() const;
    // The status code of the received reply, 0 when none.
    int status() const;
    std::string header(const std::string &name) const;  // "" when absent
    std::string body() const;
    bool ended_by_server() const;  // recv gave 0 (the server shut down or closed)
    bool reset_by_server() const;  // recv failed with a reset (the server closed with input unread)

    struct State;

private:
    std::unique_ptr<State> state_;
};

// One whole request "GET <target> HTTP/1.0" with the given header lines, answered in full.
struct Reply {
    int status = 0;
    std::string raw;
    std::string header(const std::string &name) const;
    std::string body() const;
};
Reply http_get(uint16_t port, const std::string &target, const std::vector<std::string> &headers = {});

// The pause hook: while installed, every search job waits in it until released or cancelled.
class SearchPause {
public:
    SearchPause();
    ~SearchPause();
    SearchPause(const SearchPause &) = delete;
    SearchPause &operator=(const SearchPause &) = delete;
    // Pumps until a search entered the hook.
    bool wait_entered();
    void release();
    // The hook returned because the query's cancel flag was set.
    bool left_by_cancel() const;
    bool entered() const;
    void reset_entered();
};

// For tests of what must not wait for a paused search: should it wait after all, this releases
// the pause after a while, so that the test fails (released_late) instead of hanging.
class PauseWatchdog {
public:
    explicit PauseWatchdog(SearchPause &pause, DWORD timeout_ms = 20000);
    ~PauseWatchdog();
    PauseWatchdog(const PauseWatchdog &) = delete;
    PauseWatchdog &operator=(const PauseWatchdog &) = delete;
    bool released_late() const { return released_late_; }

private:
    std::atomic<bool> released_late_{false};
    HANDLE stop_;
    std::thread thread_;
};

// All output a connection holds (send queue and open block), as one text; the connection is left
// empty.
std::string take_output(http_connection *c);
// The lines of a server log, without their date prefix; those of the HTTP server's.
std::vector<std::string> log_lines(const std::string &path);
std::vector<std::string> server_log_lines();
