#pragma once
// What the HTTP benches share: the server started in this process on a free loopback port, and one
// whole request as a client sends it.
#include <winsock2.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "services/config_keys.h"
#include "net/http_server.h"
#include "support/loopback_server.h"

// Starts the server on 127.0.0.1 at a free port without its log; the port, or 0 when it did not
// start. The calling thread is the server's UI thread.
inline uint16_t bench_http_start()
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    static std::string bindings = "127.0.0.1";
    http_server_bindings = const_cast<char *>(bindings.c_str());
    http_server_port = free_port();
    http_server_enabled = 1;
    http_server_logging_enabled = 0;
    return http_server_apply_settings(nullptr) ? static_cast<uint16_t>(http_server_port) : 0;
}

// "GET <target>" on a connection of its own, read to the end; true when the reply is a 200. The
// reply's bytes go to *bytes when asked for.
inline bool bench_http_get(uint16_t port, const std::string &target, size_t *bytes = nullptr)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    bool ok =
        connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size());
    static thread_local char buffer[65536];
    char head[12] = {};
    size_t total = 0;
    for (int n; ok && (n = recv(s, buffer, sizeof(buffer), 0)) > 0;) {
        for (size_t k = 0; k < static_cast<size_t>(n) && total + k < sizeof(head); k++)
            head[total + k] = buffer[k];
        total += static_cast<size_t>(n);
    }
    closesocket(s);
    if (bytes) *bytes = total;
    return ok && total >= sizeof(head) && memcmp(head, "HTTP/1.0 200", sizeof(head)) == 0;
}

// The floor under any server on this system: a bare loopback server on a thread of its own that
// takes each connection, reads up to the end of the request's head, answers with a reply of the
// given size in one send, shuts its side down and closes once the client has, as the HTTP server
// does. Serves until stopped.
struct bench_echo {
    SOCKET listener = INVALID_SOCKET;
    uint16_t port = 0;
    std::string reply;
    HANDLE thread = nullptr;
    volatile LONG stop = 0;
};

inline DWORD WINAPI bench_echo_serve(void *param)
{
    bench_echo *e = static_cast<bench_echo *>(param);
    for (;;) {
        SOCKET s = accept(e->listener, nullptr, nullptr);
        if (s == INVALID_SOCKET || e->stop) {
            closesocket(s);
            return 0;
        }
        BOOL no_delay = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&no_delay), sizeof(no_delay));
        std::string request;
        char buffer[4096];
        for (int n;
             request.find("\r\n\r\n") == std::string::npos && (n = recv(s, buffer, sizeof(buffer), 0)) > 0;)
            request.append(buffer, static_cast<size_t>(n));
        send(s, e->reply.data(), static_cast<int>(e->reply.size()), 0);
        shutdown(s, SD_SEND);
        while (recv(s, buffer, sizeof(buffer), 0) > 0) {
        }
        closesocket(s);
    }
}

// Starts the echo with a reply of that many bytes that reads as a 200; false when it could not.
inline bool bench_echo_start(bench_echo *e, size_t reply_bytes)
{
    e->reply = "HTTP/1.0 200 OK\r\n\r\n";
    e->reply.resize(reply_bytes > e->reply.size() ? reply_bytes : e->reply.size(), 'x');
    e->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(a);
    if (bind(e->listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(e->listener, 64) != 0 ||
        getsockname(e->listener, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return false;
    e->port = ntohs(a.sin_port);
    e->thread = CreateThread(nullptr, 0, bench_echo_serve, e, 0, nullptr);
    return e->thread != nullptr;
}

// A closed listener does not wake a blocking accept everywhere: one more connection does.
inline void bench_echo_stop(bench_echo *e)
{
    e->stop = 1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(e->port);
    connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    WaitForSingleObject(e->thread, INFINITE);
    closesocket(s);
    closesocket(e->listener);
    CloseHandle(e->thread);
}
