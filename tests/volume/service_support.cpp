/*
 * Builds the length-prefixed byte messages of the pipe protocol, plays a bare client over one
 * overlapped pipe handle, and records client events for a test to wait on. A request built by msg
 * goes through call, which queues the write and then reads one whole reply, ready to compare with
 * the bytes ok or err builds. Events arrive through the callback and are counted under the lock
 * that the waiting side also takes.
 */
#include "service_support.h"

#include <chrono>
#include <cstring>

std::string u32s(uint32_t v)
{
    return std::string((const char *)&v, 4);
}

std::string u64s(uint64_t v)
{
    return std::string((const char *)&v, 8);
}

// Gives 0 when fewer than four bytes remain, as at offset 4 of a 6-byte string.
uint32_t u32_at(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The length counts itself and the code: a 4-byte payload gives 12, an empty one 8.
std::string msg(uint32_t code, const std::string &payload)
{
    return u32s((uint32_t)payload.size() + 8) + u32s(code) + payload;
}

std::string ok(const std::string &payload)
{
    return msg(0, payload);
}

std::string err(uint32_t code)
{
    return msg(5, u32s(code));
}

std::string cstr(const std::string &text)
{
    return text + std::string(1, '\0');
}

RawClient::RawClient(const std::wstring &name, bool wait_busy, DWORD access)
{
    for (;;) {
        pipe_ = CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        open_error_ = pipe_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        // A successful wait reserves nothing: another client may take the free instance first, so
        // the open is tried again.
        if (!wait_busy || open_error_ != ERROR_PIPE_BUSY || !WaitNamedPipeW(name.c_str(), 30000)) break;
    }
    read_overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

RawClient::~RawClient()
{
    if (pipe_ != INVALID_HANDLE_VALUE) {
        CancelIo(pipe_);
        DWORD done;
        // The system may use a write's bytes and OVERLAPPED until it finishes, so each is waited
        // for before its memory goes.
        for (auto &w : writes_) GetOverlappedResult(pipe_, &w->overlapped, &done, TRUE);
        CloseHandle(pipe_);
    }
    for (auto &w : writes_) CloseHandle(w->overlapped.hEvent);
    CloseHandle(read_overlapped_.hEvent);
}

void RawClient::write(const std::string &bytes)
{
    // On the heap, so a pending write keeps its addresses while the list grows.
    auto w = std::make_unique<Write>();
    w->bytes = bytes;
    w->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD done;
    WriteFile(pipe_, w->bytes.data(), (DWORD)w->bytes.size(), &done, &w->overlapped);
    writes_.push_back(std::move(w));
}

bool RawClient::read_exact(size_t n, std::string *out, DWORD timeout_ms)
{
    out->clear();
    while (out->size() < n) {
        DWORD want = (DWORD)std::min(n - out->size(), sizeof read_buffer_);
        DWORD done = 0;
        ResetEvent(read_overlapped_.hEvent);
        if (!ReadFile(pipe_, read_buffer_, want, &done, &read_overlapped_)) {
            DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                closed_ = true;
                return false;
            }
            if (WaitForSingleObject(read_overlapped_.hEvent, timeout_ms) != WAIT_OBJECT_0) {
                CancelIo(pipe_);
                // The cancelled read must finish before its buffer is used again. A timeout leaves
                // closed_ as it was, unlike a failed read.
                GetOverlappedResult(pipe_, &read_overlapped_, &done, TRUE);
                return false;
            }
            if (!GetOverlappedResult(pipe_, &read_overlapped_, &done, FALSE)) {
                closed_ = true;
                return false;
            }
        }
        if (!done) {
            closed_ = true;
            return false;
        }
        out->append(read_buffer_, done);
    }
    return true;
}

std::string RawClient::read_message(DWORD timeout_ms)
{
    std::string header;
    if (!read_exact(4, &header, timeout_ms)) return "";
    uint32_t size = u32_at(header, 0);
    std::string rest;
    if (size < 4 || !read_exact(size - 4, &rest, timeout_ms)) return "";
    return header + rest;
}

bool RawClient::wait_closed(DWORD timeout_ms)
{
    std::string bytes;
    read_exact(1, &bytes, timeout_ms);
    return closed_ && bytes.empty();
}

std::string RawClient::call(const std::string &message, DWORD timeout_ms)
{
    write(message);
    return read_message(timeout_ms);
}

void ClientEvents::callback(void *context, int32_t event, uint32_t monitor_id)
{
    ClientEvents *self = (ClientEvents *)context;
    std::lock_guard<std::mutex> hold(self->lock_);
    self->events_.push_back({event, monitor_id});
    self->changed_.notify_all();
}

// The caller holds lock_; an id of ~0u matches every monitor.
size_t ClientEvents::count_locked(int32_t event, uint32_t id)
{
    size_t n = 0;
    for (auto &e : events_) n += e.first == event && (id == ~0u || e.second == id);
    return n;
}

bool ClientEvents::wait(int32_t event, uint32_t id, size_t count, DWORD timeout_ms)
{
    std::unique_lock<std::mutex> hold(lock_);
    // Recorded events stay, so the count is a running total: earlier ones satisfy it, and waiting
    // for a second event takes a count of 2.
    return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                             [&] { return count_locked(event, id) >= count; });
}

size_t ClientEvents::count(int32_t event, uint32_t id)
{
    std::lock_guard<std::mutex> hold(lock_);
    return count_locked(event, id);
}
