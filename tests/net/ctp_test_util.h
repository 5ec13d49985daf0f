#pragma once
// What the CTP server tests share: the server started over the HTTP tests' indexed folder on a
// free loopback port with the test thread as its UI thread, and blocking clients whose scripts
// run on threads of their own while the test thread pumps.
#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <string>

struct ctp_connection;

// Starts the server on the bindings at a free port and stops it at scope end; the settings it
// changes are put back.
class CtpServerScope {
public:
    explicit CtpServerScope(const char *bindings = "127.0.0.1");
    ~CtpServerScope();
    CtpServerScope(const CtpServerScope &) = delete;
    CtpServerScope &operator=(const CtpServerScope &) = delete;
    uint16_t port() const { return port_; }

private:
    uint16_t port_;
    std::string bindings_;
    char *saved_bindings_;
    int32_t saved_port_;
    int8_t saved_enabled_;
};

// The CTP server log's path (in the HTTP tests' temp folder) and its lines without the date.
const std::string &ctp_log_path();
std::vector<std::string> ctp_log_lines();
int ctp_connection_count();

// Runs the script on a thread of its own while the test thread pumps; false when it did not end.
bool run_client(const std::function<void()> &script);

// A blocking client connection (used on a client thread).
class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    // Connects from the local address (none: any) and reads the banner.
    bool open(uint16_t port, const char *host = "127.0.0.1", const char *from = nullptr);
    void send_raw(const std::string &bytes);
    // One whole reply: its lines up to the final one, joined by "\n" without CR LF; "" when the
    // server closed first.
    std::string reply();
    std::string cmd(const std::string &line);
    // Logs in as anonymous.
    bool login();
    // Reads until the server closes; true when it did.
    bool ends();
    std::string banner;
    SOCKET s = INVALID_SOCKET;

private:
    std::string pending_;
};

// The port a PASV reply names; 0 when it names none.
uint16_t pasv_port(const std::string &reply);
// A data socket: PASV or EPSV, then connected from the address given (none: the usual one).
SOCKET pasv_connect(Session &session, const char *from = nullptr);
SOCKET epsv_connect(Session &session, int family);
// A listener on the loopback address of the family at a free port; *port receives it.
SOCKET active_listener(int family, uint16_t *port);
SOCKET accept_one(SOCKET listener);
// Everything until the peer closes; the socket is closed.
std::string read_to_end(SOCKET s);
// A connected socket to the address text and port, from the local address (none: any).
SOCKET connect_to(const char *host, uint16_t port, const char *from = nullptr);
