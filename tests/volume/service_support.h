#pragma once
// Pieces the service suites share: wire bytes, a raw pipe client that speaks bytes, and a
// recorder of client callbacks.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

std::string u32s(uint32_t v);
std::string u64s(uint64_t v);
uint32_t u32_at(const std::string &bytes, size_t at);
// A message: total size, code, payload.
std::string msg(uint32_t code, const std::string &payload = "");
std::string ok(const std::string &payload = "");
std::string err(uint32_t code);
// A NUL-terminated string as payload bytes.
std::string cstr(const std::string &text);

// A raw connection: overlapped writes that may stay pending (a pipe without buffers completes a
// write only when the reader has read it all), and reads that give up after a time-out.
class RawClient {
public:
    // With `wait_busy`, an instance that is taken is waited for (the service listens again on its
    // next turn); without, the open fails as it comes.
    explicit RawClient(const std::wstring &name, bool wait_busy = true,
                       DWORD access = GENERIC_READ | GENERIC_WRITE);
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
    DWORD open_error() const { return open_error_; }
    HANDLE handle() const { return pipe_; }
    void write(const std::string &bytes);
    // The next message, or "" when the connection closed or nothing came in time.
    std::string read_message(DWORD timeout_ms = 30000);
    // True when the server closed the connection (the read ends with no bytes).
    bool wait_closed(DWORD timeout_ms = 30000);
    std::string call(const std::string &message, DWORD timeout_ms = 30000);

private:
    bool read_exact(size_t n, std::string *out, DWORD timeout_ms);
    struct Write {
        std::string bytes;
        OVERLAPPED overlapped = {};
    };
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    DWORD open_error_ = 0;
    OVERLAPPED read_overlapped_ = {};
    char read_buffer_[65536];
    std::vector<std::unique_ptr<Write>> writes_;
    bool closed_ = false;
};

// Events a service client's callback received, in order.
class ClientEvents {
public:
    static void callback(void *context, int32_t event, uint32_t monitor_id);
    // Waits until `count` events of this kind (and id, unless ~0u) arrived; false on time-out.
    bool wait(int32_t event, uint32_t id, size_t count = 1, DWORD timeout_ms = 60000);
    size_t count(int32_t event, uint32_t id = ~0u);

private:
    size_t count_locked(int32_t event, uint32_t id);
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<int32_t, uint32_t>> events_;
};
