// What the CTP server tests share.
#include "net/ctp_test_util.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "services/config_keys.h"
#include "base/parse.h"
#include "net/ctp_server.h"
#include "net/ctp_server_internal.h"
#include "net/http_test_util.h"
#include "os/os_thread.h"
#include "support/db_test_support.h"
#include "support/harness.h"

namespace {

// Runs blocking socket scripts on threads of their own while the calling thread pumps, so that the
// server and its clients can share one process without waiting on each other. CtpServerScope
// points the server's global settings at a free port and applies them. A Session then connects,
// takes the banner and trades commands for replies through one receive buffer. The data helpers
// turn a PASV or EPSV reply into a second socket, or listen for the server to connect back.
// Scripts return results through captured variables, to be read once run_client has joined the
// thread.
struct client_thread {
    std::function<void()> script;
    HANDLE done;
};

DWORD WINAPI _run_script(void *param)
{
    client_thread *t = static_cast<client_thread *>(param);
    t->script();
    // Set last, because run_client pumps until it sees this event; a script that gives up with a
    // plain return still gets here.
    SetEvent(t->done);
    return 0;
}

bool _address(const char *host, uint16_t port, sockaddr_storage *out, int *length)
{
    *out = {};
    // A colon occurs in every IPv6 literal and in no dotted IPv4 one. Host names are not looked
    // up: inet_pton refuses them and the result is false.
    if (strchr(host, ':')) {
        sockaddr_in6 *a = reinterpret_cast<sockaddr_in6 *>(out);
        a->sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, host, &a->sin6_addr) != 1) return false;
        a->sin6_port = htons(port);
        *length = sizeof(sockaddr_in6);
    } else {
        sockaddr_in *a = reinterpret_cast<sockaddr_in *>(out);
        a->sin_family = AF_INET;
        if (inet_pton(AF_INET, host, &a->sin_addr) != 1) return false;
        a->sin_port = htons(port);
        *length = sizeof(sockaddr_in);
    }
    return true;
}

void _safety_timeout(SOCKET s)
{
    // Only so that a broken server cannot hang the run; no test waits on it.
    DWORD ms = 60000;
    // Winsock takes this time-out as a DWORD of milliseconds. A receive that runs into it fails,
    // which reply() reports as "" and ends() as false.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof(ms));
}

}  // namespace

CtpServerScope::CtpServerScope(const char *bindings) : bindings_(bindings)
{
    http_world();
    _ctp_server_set_db(http_world().db);
    ctp_server_log_file_name = const_cast<char *>(ctp_log_path().c_str());
    saved_bindings_ = ctp_server_bindings;
    saved_port_ = ctp_server_port;
    saved_enabled_ = ctp_server_enabled;
    port_ = free_loopback_port();
    // The setting points into this object's own string, so the destructor stops the server before
    // it puts the old pointer back.
    ctp_server_bindings = const_cast<char *>(bindings_.c_str());
    ctp_server_port = port_;
    ctp_server_enabled = 1;
    EXPECT_EQ(1, ctp_server_apply_settings(nullptr));
}

CtpServerScope::~CtpServerScope()
{
    ctp_server_stop();
    ctp_server_bindings = saved_bindings_;
    ctp_server_port = saved_port_;
    ctp_server_enabled = saved_enabled_;
}

const std::string &ctp_log_path()
{
    static std::string path = [] {
        // Swaps the file name and keeps the folder: C:\t\http.txt gives C:\t\ctp.txt. Without a
        // backslash, npos + 1 is 0 and the bare name is left.
        std::string log = http_world().log;
        return log.substr(0, log.rfind('\\') + 1) + "ctp.txt";
    }();
    return path;
}

std::vector<std::string> ctp_log_lines()
{
    return log_lines(ctp_log_path());
}

int ctp_connection_count()
{
    int n = 0;
    for (ctp_connection *c = _ctp_server ? _ctp_server->first : nullptr; c; c = c->next) n++;
    return n;
}

bool run_client(const std::function<void()> &script)
{
    // Manual reset, so that looking at the event does not clear it.
    client_thread t{script, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, _run_script, &t, 0, nullptr);
    bool ended = pump_until([&] { return os_event_is_set(t.done); }, 120000);
    // Joined even when the pump gave up, since the thread still uses t and the script's captures
    // on this stack.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(t.done);
    return ended;
}

SOCKET connect_to(const char *host, uint16_t port, const char *from)
{
    sockaddr_storage a;
    int length = 0;
    if (!_address(host, port, &a, &length)) return INVALID_SOCKET;
    SOCKET s = socket(a.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (from) {
        sockaddr_storage local;
        int local_length = 0;
        _address(from, 0, &local, &local_length);
        bind(s, reinterpret_cast<sockaddr *>(&local), local_length);
    }
    if (connect(s, reinterpret_cast<sockaddr *>(&a), length) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    _safety_timeout(s);
    return s;
}

Session::~Session()
{
    if (s != INVALID_SOCKET) closesocket(s);
}

bool Session::open(uint16_t port, const char *host, const char *from)
{
    s = connect_to(host, port, from);
    if (s == INVALID_SOCKET) return false;
    BOOL nodelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&nodelay), sizeof(nodelay));
    banner = reply();
    return !banner.empty();
}

void Session::send_raw(const std::string &bytes)
{
    send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
}

std::string Session::reply()
{
    std::string out;
    for (;;) {
        // Bytes after the final line stay in pending_, so two replies that arrive together come
        // out of two calls.
        size_t end = pending_.find("\r\n");
        if (end == std::string::npos) {
            char buffer[65536];
            int n = recv(s, buffer, sizeof(buffer), 0);
            if (n <= 0) return "";
            pending_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        if (!out.empty()) out += "\n";
        out += line;
        // Three digits and a blank end a reply: "250-Listing /" and " type=dir; /" go on, "250
        // End." stops.
        if (line.size() >= 4 && isdigit(static_cast<unsigned char>(line[0])) &&
            isdigit(static_cast<unsigned char>(line[1])) && isdigit(static_cast<unsigned char>(line[2])) &&
            line[3] == ' ') {
            return out;
        }
    }
}

std::string Session::cmd(const std::string &line)
{
    send_raw(line + "\r\n");
    return reply();
}

bool Session::login()
{
    return cmd("USER anonymous") == "230 Logged on.";
}

bool Session::ends()
{
    char buffer[4096];
    for (;;) {
        int n = recv(s, buffer, sizeof(buffer), 0);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

uint16_t pasv_port(const std::string &reply)
{
    size_t open = reply.find('(');
    if (reply.rfind("227 ", 0) != 0 || open == std::string::npos) return 0;
    int n[6] = {};
    const char *p = reply.c_str() + open + 1;
    // Steps from comma to comma; a list that ends early leaves the later numbers at 0 or parsed
    // from the empty rest. Ending in 4,1 it gives 4 * 256 + 1 = 1025.
    for (int &v : n) {
        v = parse_int(p);
        while (*p && *p != ',') p++;
        if (*p) p++;
    }
    return static_cast<uint16_t>(n[4] * 256 + n[5]);
}

SOCKET pasv_connect(Session &session, const char *from)
{
    uint16_t port = pasv_port(session.cmd("PASV"));
    return port ? connect_to("127.0.0.1", port, from) : INVALID_SOCKET;
}

SOCKET epsv_connect(Session &session, int family)
{
    std::string r = session.cmd("EPSV");
    size_t bars = r.find("|||");
    if (r.rfind("229 ", 0) != 0 || bars == std::string::npos) return INVALID_SOCKET;
    uint16_t port = static_cast<uint16_t>(parse_int(r.c_str() + bars + 3));
    // An EPSV reply carries a port and no address, so the caller names the family.
    return connect_to(family == AF_INET6 ? "::1" : "127.0.0.1", port);
}

SOCKET active_listener(int family, uint16_t *port)
{
    sockaddr_storage a;
    int length = 0;
    _address(family == AF_INET6 ? "::1" : "127.0.0.1", 0, &a, &length);
    SOCKET s = socket(family, SOCK_STREAM, IPPROTO_TCP);
    bind(s, reinterpret_cast<sockaddr *>(&a), length);
    listen(s, 4);
    // The bind asked for port 0; only now is the port the system chose known.
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    *port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port
                                     : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    return s;
}

SOCKET accept_one(SOCKET listener)
{
    SOCKET s = accept(listener, nullptr, nullptr);
    if (s != INVALID_SOCKET) _safety_timeout(s);
    return s;
}

std::string read_to_end(SOCKET s)
{
    std::string out;
    char buffer[65536];
    for (;;) {
        int n = recv(s, buffer, sizeof(buffer), 0);
        // A close and an error end the loop alike, and what came before is still returned.
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    closesocket(s);
    return out;
}
