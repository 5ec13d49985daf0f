#pragma once
// What the HTTP benches share: the server started in this process on a free loopback port, and one
// whole request as a client sends it.
#include <winsock2.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "app/config_keys.h"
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

// "GET <target>" on a connection of its own, read to the end; true when the reply is a 200.
inline bool bench_http_get(uint16_t port, const std::string &target)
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
    return ok && total >= sizeof(head) && memcmp(head, "HTTP/1.0 200", sizeof(head)) == 0;
}
