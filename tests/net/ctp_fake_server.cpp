#include "ctp_fake_server.h"

#include <ws2tcpip.h>

#include <mutex>
#include <thread>

#include <windows.h>

struct CtpFakeServer::State {
    SOCKET listener = INVALID_SOCKET;
    SOCKET connection = INVALID_SOCKET;
    uint16_t port = 0;
    Script script;
    mutable std::mutex mutex;
    std::vector<std::string> received;
    HANDLE first_done = nullptr;
    bool stopping = false;
    std::thread thread;
};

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
        if (n <= 0) return false;
        buffer.append(chunk, (size_t)n);
    }
}

bool CtpFakeConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        int n = ::send(socket, bytes.data(), (int)std::min<size_t>(bytes.size(), 1 << 20), 0);
        if (n <= 0) return false;
        bytes.remove_prefix((size_t)n);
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
        std::string upper = line;
        for (char &ch : upper) ch = (char)toupper((unsigned char)ch);
        bool ok = true;
        if (upper.rfind("USER ", 0) == 0) {
            ok = reply(password.empty() ? "230 Logged on." : "331 Password required for " + line.substr(5));
        } else if (upper.rfind("PASS ", 0) == 0) {
            ok = reply(line.substr(5) == password ? "230 Logged on." : "530 Login or password incorrect!");
        } else if (upper.rfind("CORVENLAKE OFFSET ", 0) == 0) {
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
    s->listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s->listener, (sockaddr *)&address, sizeof(address));
    listen(s->listener, 4);
    int length = sizeof(address);
    getsockname(s->listener, (sockaddr *)&address, &length);
    s->port = ntohs(address.sin_port);
    s->thread = std::thread([s] {
        for (;;) {
            SOCKET accepted = accept(s->listener, nullptr, nullptr);
            if (accepted == INVALID_SOCKET) return;
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                if (s->stopping) {
                    closesocket(accepted);
                    return;
                }
                s->connection = accepted;
            }
            CtpFakeConnection c;
            c.socket = accepted;
            c.record = [s](const std::string &line) {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->received.push_back(line);
            };
            s->script(c);
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->connection = INVALID_SOCKET;
            }
            shutdown(accepted, SD_SEND);
            closesocket(accepted);
            SetEvent(s->first_done);
        }
    });
}

CtpFakeServer::~CtpFakeServer()
{
    State *s = state_.get();
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->stopping = true;
        if (s->connection != INVALID_SOCKET) shutdown(s->connection, SD_BOTH);
    }
    closesocket(s->listener);
    s->thread.join();
    CloseHandle(s->first_done);
    WSACleanup();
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
