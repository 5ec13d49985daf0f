// A scripted CTP server on 127.0.0.1 inside the test process: one thread accepts connections one
// at a time and runs the test's script on each. The default script answers as the program's server
// would at login and answers each QUERY with one " FILE <line>" result per line received since the
// previous QUERY, so a test reads what the client sent from its results.
//
// No wait of the server's hangs a case: each wait on the client (for a connection, a line, room to
// send) also ends when the server is destroyed, and a send that the client takes nothing of for
// CTP_FAKE_SEND_STALL_MS gives up, ends the connection and fails the case, saying whether the
// client had closed its end or left it open unread.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// How long a send waits for the client to take any of its bytes: a client reading a reply takes
// some within moments even on a loaded machine.
constexpr uint32_t CTP_FAKE_SEND_STALL_MS = 20000;

class CtpFakeConnection {
public:
    // The next line without its CR LF; false once the client has gone.
    bool read_line(std::string *line);
    // Bytes as they are; false once the client has gone.
    bool send(std::string_view bytes);
    bool reply(std::string_view line) { return send(std::string(line) + "\r\n"); }
    // "120 ...", then "220 ...".
    bool banner();
    // Reads until the client closes the connection.
    void drain();
    // Answers every line until the client leaves: USER with 230 (or 331 when a password is set,
    // then PASS against it), OPTS and extension options with 200, QUERY with the echo results.
    void serve(const std::string &password = "");
    // The echo reply of a QUERY: one FILE line per line since the last QUERY, and a RESULT_COUNT of
    // the last OFFSET received plus their number.
    bool answer_query();

    SOCKET socket = INVALID_SOCKET;
    // Set when the socket can be read or written or the client closed it (WSAEventSelect).
    HANDLE ready = nullptr;
    // Set when the server is destroyed: every wait ends.
    HANDLE stop = nullptr;
    std::function<void(const std::string &)> record;
    // Told why a send gave up on the client.
    std::function<void(const std::string &)> stalled;
    std::string buffer;
    std::vector<std::string> since_query;
    uint32_t offset = 0;

private:
    // Waits for the socket or the stop, at most `timeout_ms`: WAIT_OBJECT_0 + 1 when the socket is
    // ready, WAIT_OBJECT_0 when the server stops, WAIT_TIMEOUT.
    DWORD wait(DWORD timeout_ms);
};

class CtpFakeServer {
public:
    using Script = std::function<void(CtpFakeConnection &)>;
    // A null script runs CtpFakeConnection::serve.
    explicit CtpFakeServer(Script script = nullptr);
    // Wakes a connection still held, closes everything and joins the thread; fails the case when a
    // send gave up on the client.
    ~CtpFakeServer();
    CtpFakeServer(const CtpFakeServer &) = delete;
    CtpFakeServer &operator=(const CtpFakeServer &) = delete;

    uint16_t port() const;
    // Every line received so far, over all connections.
    std::vector<std::string> received() const;
    // Waits until the script of the first connection has returned; false after the deadline.
    bool wait_connection_done(uint32_t timeout_ms = 30000) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The script lines of a standard login: banner, then serve() without a password.
inline void ctp_fake_default(CtpFakeConnection &c)
{
    if (c.banner()) c.serve();
}
