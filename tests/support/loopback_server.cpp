/*
 * Runs a scripted peer for HTTP clients. The constructor binds and listens, then starts a thread
 * in serve(), which accepts a connection, reads it up to the empty line, records it and plays the
 * answer at the front of the queue before it accepts the next. The test's thread queues answers
 * and copies requests under the same mutex, and an answer has to be queued before the request has
 * been read, or that connection is just closed. The destructor sets the stop event and closes the
 * listener, which wakes a thread held in a pause or in accept().
 */
#include "support/loopback_server.h"

#include <ws2tcpip.h>

#include <deque>
#include <mutex>
#include <thread>

namespace {

enum class AnswerKind { bytes, close, silence, endless };

struct Answer {
    AnswerKind kind;
    // For endless this holds exactly two entries: the head, sent once, and the piece that is
    // repeated.
    std::vector<std::string> pieces;
    uint32_t pause_ms = 0;
};

// One send() may take only part of the bytes, so the rest is offered again. False means the
// connection failed; an empty piece is true without a send.
bool send_all(SOCKET c, const std::string &piece)
{
    size_t sent = 0;
    while (sent < piece.size()) {
        int n = send(c, piece.data() + sent, int(piece.size() - sent), 0);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

}  // namespace

struct LoopbackServer::State {
    SOCKET listener = INVALID_SOCKET;
    int bind_error = 0;
    uint16_t port = 0;
    HANDLE stop_event = nullptr;
    std::thread thread;
    mutable std::mutex mutex;
    std::deque<Answer> answers;
    std::vector<std::string> requests;

    void serve()
    {
        for (;;) {
            SOCKET c = accept(listener, nullptr, nullptr);
            if (c == INVALID_SOCKET) return;  // the listener was closed: stop
            std::string request;
            char buffer[4096];
            // A request can arrive in several reads. The whole text is searched each time, so an
            // empty line split between two reads is still found; a body is not waited for.
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = recv(c, buffer, sizeof(buffer), 0);
                // A client that leaves early still has its partial request recorded and still uses
                // up an answer.
                if (n <= 0) break;
                request.append(buffer, size_t(n));
            }
            Answer answer = {AnswerKind::close, {}};
            {
                // The lock covers only the two containers and is gone before the answer is played,
                // so a long silence does not block the test's calls.
                std::lock_guard<std::mutex> lock(mutex);
                // Recorded before anything is sent: a client that has received its answer will
                // find its request in requests().
                requests.push_back(request);
                if (!answers.empty()) {
                    answer = answers.front();
                    answers.pop_front();
                }
            }
            if (answer.kind == AnswerKind::bytes) {
                for (const std::string &piece : answer.pieces) send_all(c, piece);
            } else if (answer.kind == AnswerKind::endless) {
                // The pause is the hostile peer's pace; the stop event ends it at once.
                if (send_all(c, answer.pieces[0])) {
                    // The wait serves as the pause: WAIT_TIMEOUT means it passed without a stop.
                    // The loop also ends when the client has gone and the send fails.
                    while (send_all(c, answer.pieces[1]) &&
                           WaitForSingleObject(stop_event, answer.pause_ms) == WAIT_TIMEOUT) {
                    }
                }
            } else if (answer.kind == AnswerKind::silence) {
                WaitForSingleObject(stop_event, INFINITE);
            }
            // Ends the sending side first, so the client reads the end of the stream after the
            // last bytes.
            shutdown(c, SD_SEND);
            closesocket(c);
        }
    }
};

LoopbackServer::LoopbackServer(uint16_t port) : state_(new State)
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    // A manual-reset event stays set, so once the server stops, every later wait in serve() ends
    // at once too.
    state_->stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state_->port = port;
    state_->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(state_->listener, (sockaddr *)&address, sizeof(address)) != 0 ||
        listen(state_->listener, 4) != 0) {
        // The error is read before closesocket(), which could replace it. With no listener and no
        // thread left, the destructor skips both.
        state_->bind_error = WSAGetLastError();
        closesocket(state_->listener);
        state_->listener = INVALID_SOCKET;
        return;
    }
    int length = sizeof(address);
    // With port 0 the system picks one at bind(), and only the socket can tell which.
    getsockname(state_->listener, (sockaddr *)&address, &length);
    state_->port = ntohs(address.sin_port);
    // Started last, as serve() uses the listener and the event from its first connection on.
    state_->thread = std::thread([this] { state_->serve(); });
}

LoopbackServer::~LoopbackServer()
{
    // The order matters: the event and the closed listener let the thread finish, the join waits
    // for it, and only then may the event it waits on be closed.
    SetEvent(state_->stop_event);
    if (state_->listener != INVALID_SOCKET) closesocket(state_->listener);
    if (state_->thread.joinable()) state_->thread.join();
    CloseHandle(state_->stop_event);
    WSACleanup();
}

int LoopbackServer::bind_error() const
{
    return state_->bind_error;
}

std::string LoopbackServer::skip_reason() const
{
    return "cannot bind 127.0.0.1:" + std::to_string(state_->port) + " (WSA error " +
           std::to_string(state_->bind_error) +
           "): port 80 needs root (or net.ipv4.ip_unprivileged_port_start at most 80), or another program holds "
           "it";
}

uint16_t LoopbackServer::port() const
{
    return state_->port;
}

void LoopbackServer::answer(std::vector<std::string> pieces)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answers.push_back({AnswerKind::bytes, std::move(pieces)});
}

void LoopbackServer::answer_close()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answers.push_back({AnswerKind::close, {}});
}

void LoopbackServer::answer_silence()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answers.push_back({AnswerKind::silence, {}});
}

void LoopbackServer::answer_endless(std::string head, std::string piece, uint32_t pause_ms)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answers.push_back({AnswerKind::endless, {std::move(head), std::move(piece)}, pause_ms});
}

std::vector<std::string> LoopbackServer::requests() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

// Winsock must be started already, for example by a live LoopbackServer, as nothing here starts
// it. The caller owns the socket and closes it.
SOCKET loopback_connect(uint16_t port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr *)&address, sizeof(address)) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Binds to port 0 so that the system picks a port, reads it back and closes the socket. Nothing
// reserves the port after that, so use it soon. Like loopback_connect(), it needs Winsock started.
uint16_t free_port()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    closesocket(s);
    return port;
}
