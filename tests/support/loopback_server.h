// A small TCP server on 127.0.0.1 inside the test process, for code that talks HTTP to a server:
// it accepts one connection at a time, records the request bytes up to the empty line, then answers
// as the test said: canned bytes (whole or in several writes), a close at once, silence until the
// server stops, or bytes that never end.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LoopbackServer {
public:
    // Binds 127.0.0.1 at the port (0: any free port) and starts listening.
    explicit LoopbackServer(uint16_t port = 80);
    // Stops: wakes a held connection, closes everything and joins the thread.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // 0 when listening, else the WSA error of the bind.
    int bind_error() const;
    // Why the server cannot run, for GTEST_SKIP().
    std::string skip_reason() const;
    uint16_t port() const;

    // What the next connections get, in order; a connection without an answer queued gets a close.
    // Each piece is one send.
    void answer(std::vector<std::string> pieces);
    void answer_close();
    void answer_silence();
    // A peer that never ends: head, then piece after piece with pause_ms between them, until the
    // client goes or the server stops.
    void answer_endless(std::string head, std::string piece, uint32_t pause_ms);

    // The requests recorded so far.
    std::vector<std::string> requests() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Connects a blocking TCP socket to 127.0.0.1 at the port; INVALID_SOCKET on failure.
SOCKET loopback_connect(uint16_t port);

// A port no socket on 127.0.0.1 holds right now (0 when none can be had): a port for a server a
// test starts, or one where nothing answers.
uint16_t free_port();
