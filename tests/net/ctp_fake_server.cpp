/*
 * Plays the server's side of a CTP session over loopback sockets, on one background thread. That
 * thread accepts a client, runs the script until it returns, closes the socket and then accepts
 * the next. A socket call is tried first, and when it would block the thread waits on the socket's
 * event and the stop event together. State joins the two threads: received lines and stall reports
 * under a mutex, the end of a script as an event.
 */
#include "ctp_fake_server.h"

#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <mutex>
#include <thread>

#include <windows.h>

// Shared by the test thread and the server thread. The port and the script are set before the
// thread starts and need no lock; received and stalls grow while it runs, so they do.
struct CtpFakeServer::State {
    SOCKET listener = INVALID_SOCKET;
    HANDLE acceptable = nullptr;
    uint16_t port = 0;
    Script script;
    mutable std::mutex mutex;
    std::vector<std::string> received;
    std::vector<std::string> stalls;
    HANDLE first_done = nullptr;
    HANDLE stop = nullptr;
    std::thread thread;
};

DWORD CtpFakeConnection::wait(DWORD timeout_ms)
{
    // The stop event comes first because WaitForMultipleObjects reports the lowest signalled
    // index: when both are set, the stop wins.
    HANDLE handles[2] = {stop, ready};
    DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeout_ms);
    if (result == WAIT_OBJECT_0 + 1) {
        // Resets the event; the next recv or send that finds nothing re-arms its event.
        WSANETWORKEVENTS events;
        WSAEnumNetworkEvents(socket, ready, &events);
    }
    return result;
}

// Hands out one line per call and keeps the rest in buffer. If one recv brings A, CR LF and B, the
// call returns A, and B stays until its own LF arrives; a tail without an LF is not returned when
// the client closes.
bool CtpFakeConnection::read_line(std::string *line)
{
    for (;;) {
        size_t lf = buffer.find('\n');
        if (lf != std::string::npos) {
            *line = buffer.substr(0, lf);
            buffer.erase(0, lf + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            if (record) record(*line);
            return true;
        }
        char chunk[4096];
        int n = recv(socket, chunk, sizeof(chunk), 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            // The client's next line comes when the case drives it; the case's own waits are bounded.
            if (wait(INFINITE) != WAIT_OBJECT_0 + 1) return false;
            continue;
        }
        if (n <= 0) return false;
        buffer.append(chunk, (size_t)n);
    }
}

bool CtpFakeConnection::send(std::string_view bytes)
{
    uint64_t deadline = GetTickCount64() + CTP_FAKE_SEND_STALL_MS;
    while (!bytes.empty()) {
        int n = ::send(socket, bytes.data(), (int)std::min<size_t>(bytes.size(), 1 << 20), 0);
        if (n > 0) {
            bytes.remove_prefix((size_t)n);
            deadline = GetTickCount64() + CTP_FAKE_SEND_STALL_MS;
            continue;
        }
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
        uint64_t now = GetTickCount64();
        // The comparison comes before the unsigned subtraction, which would wrap to a huge wait
        // once the deadline has passed.
        DWORD waited = now < deadline ? wait((DWORD)(deadline - now)) : (DWORD)WAIT_TIMEOUT;
        // The event also fires for incoming data, so the retry may still find no room; that does
        // not move the deadline.
        if (waited == WAIT_OBJECT_0 + 1) continue;
        if (waited == WAIT_TIMEOUT && stalled) {
            // What the client's end had become: closed (the send was never told), or open and unread.
            char byte;
            int peeked = recv(socket, &byte, 1, MSG_PEEK);
            int error = peeked == SOCKET_ERROR ? WSAGetLastError() : 0;
            std::string peer = peeked == 0  ? "the client had closed its end"
                               : peeked > 0 ? "lines of the client's waited unread"
                               : error == WSAEWOULDBLOCK
                                   ? "the client's end was open, reading nothing"
                                   : "the connection had failed, error " + std::to_string(error);
            stalled("a send of " + std::to_string(bytes.size()) + " bytes made no progress for " +
                    std::to_string(CTP_FAKE_SEND_STALL_MS) + " ms: " + peer);
        }
        return false;
    }
    return true;
}

bool CtpFakeConnection::banner()
{
    return send("120 Service ready soon.\r\n220 Welcome to the fake\r\n");
}

void CtpFakeConnection::drain()
{
    std::string line;
    while (read_line(&line)) {
    }
}

// When serve calls this, since_query already holds the QUERY line itself. After OFFSET 5 and then
// QUERY, the reply has RESULT_COUNT 7 (5 + 2 lines) and two FILE lines; a second QUERY straight
// after gives 6, as offset stays and the list was cleared.
bool CtpFakeConnection::answer_query()
{
    std::string out =
        "200-Query results\r\n RESULT_COUNT " + std::to_string(offset + since_query.size()) + "\r\n";
    for (const std::string &line : since_query) out += " FILE " + line + "\r\n";
    out += "200 End.\r\n";
    since_query.clear();
    return send(out);
}

void CtpFakeConnection::serve(const std::string &password)
{
    std::string line;
    while (read_line(&line)) {
        since_query.push_back(line);
        // Only the copy is upper-cased: commands match in any case, while the password, the user
        // name and the echoed lines keep the client's spelling.
        std::string upper = line;
        for (char &ch : upper) ch = (char)toupper((unsigned char)ch);
        bool ok = true;
        if (upper.rfind("USER ", 0) == 0) {
            ok = reply(password.empty() ? "230 Logged on." : "331 Password required for " + line.substr(5));
        } else if (upper.rfind("PASS ", 0) == 0) {
            ok = reply(line.substr(5) == password ? "230 Logged on." : "530 Login or password incorrect!");
        } else if (upper.rfind("CORVENLAKE OFFSET ", 0) == 0) {
            // The prefix is 18 characters long, so "CORVENLAKE OFFSET 5" leaves "5". This branch
            // and the QUERY one must stay ahead of the general CORVENLAKE branch, which would
            // match both.
            offset = (uint32_t)std::stoul(line.substr(18));
            ok = reply("200 OK.");
        } else if (upper == "CORVENLAKE QUERY") {
            ok = answer_query();
        } else if (upper.rfind("CORVENLAKE ", 0) == 0 || upper.rfind("OPTS ", 0) == 0) {
            ok = reply("200 OK.");
        } else {
            ok = reply("500 Syntax error, command unrecognized.");
        }
        if (!ok) return;
    }
}

CtpFakeServer::CtpFakeServer(Script script) : state_(std::make_unique<State>())
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    State *s = state_.get();
    s->script = script ? std::move(script) : Script(ctp_fake_default);
    s->first_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s->acceptable = WSACreateEvent();
    s->listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s->listener, (sockaddr *)&address, sizeof(address));
    listen(s->listener, 4);
    int length = sizeof(address);
    getsockname(s->listener, (sockaddr *)&address, &length);
    s->port = ntohs(address.sin_port);
    // Every socket of the server waits through an event beside the stop, never in a blocking call
    // that only the client could end.
    WSAEventSelect(s->listener, s->acceptable, FD_ACCEPT);
    s->thread = std::thread([s] {
        for (;;) {
            if (WaitForSingleObject(s->stop, 0) == WAIT_OBJECT_0) return;
            SOCKET accepted = accept(s->listener, nullptr, nullptr);
            if (accepted == INVALID_SOCKET) {
                if (WSAGetLastError() != WSAEWOULDBLOCK) return;
                HANDLE handles[2] = {s->stop, s->acceptable};
                if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
                // Reset before accept is tried again, so a connection that arrives in between is
                // either accepted or sets the event anew.
                WSAResetEvent(s->acceptable);
                continue;
            }
            CtpFakeConnection c;
            c.socket = accepted;
            c.stop = s->stop;
            c.ready = WSACreateEvent();
            // An accepted socket inherits the listener's event selection; this call gives it an
            // event of its own and the conditions a script waits for.
            WSAEventSelect(accepted, c.ready, FD_READ | FD_WRITE | FD_CLOSE);
            c.record = [s](const std::string &line) {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->received.push_back(line);
            };
            c.stalled = [s](const std::string &what) {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->stalls.push_back(what);
            };
            s->script(c);
            shutdown(accepted, SD_SEND);
            closesocket(accepted);
            WSACloseEvent(c.ready);
            SetEvent(s->first_done);
        }
    });
}

CtpFakeServer::~CtpFakeServer()
{
    State *s = state_.get();
    SetEvent(s->stop);
    // After the join the server thread no longer uses State, so the handles can be closed and
    // stalls read without the lock.
    s->thread.join();
    closesocket(s->listener);
    WSACloseEvent(s->acceptable);
    CloseHandle(s->stop);
    CloseHandle(s->first_done);
    WSACleanup();
    for (const std::string &stall : s->stalls) ADD_FAILURE() << "the scripted server: " << stall;
}

uint16_t CtpFakeServer::port() const
{
    return state_->port;
}

std::vector<std::string> CtpFakeServer::received() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->received;
}

bool CtpFakeServer::wait_connection_done(uint32_t timeout_ms) const
{
    return WaitForSingleObject(state_->first_done, timeout_ms) == WAIT_OBJECT_0;
}
