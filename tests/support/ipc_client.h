#pragma once
// The other side of the inter-process requests: this test process as a client of a running
// instance. A reply window on the calling thread, encoders for each request and for raw byte
// blocks, pumping until the reply arrives or a generous time-out passes, and decoders for both
// reply layouts.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class IpcClient {
public:
    IpcClient();
    ~IpcClient();
    IpcClient(const IpcClient &) = delete;
    IpcClient &operator=(const IpcClient &) = delete;

    HWND reply_window() const { return window_; }
    // WM_USER to the instance's window; false when the send failed.
    bool user(HWND target, WPARAM request, LPARAM lparam, LRESULT *result) const;
    // WM_COPYDATA with raw bytes (null data when bytes is empty and null_data is set).
    bool copydata(HWND target, ULONG_PTR code, const std::string &bytes, LRESULT *result,
                  bool null_data = false) const;
    // Pumps this thread's messages until a reply arrived; false on time-out.
    bool wait_reply(DWORD timeout_ms = 60000);
    // Pumps for a while and reports whether any reply came (for requests that must not get one).
    bool reply_within(DWORD ms);
    // The replies received so far, in order: dwData and bytes.
    struct Reply {
        ULONG_PTR id;
        std::string bytes;
    };
    const std::vector<Reply> &replies() const { return replies_; }

    // Encoders.
    static std::string command_line_message(uint32_t show, const std::string &line,
                                            const std::string &folder);
    static std::string query(int version, bool wide, HWND reply, uint32_t id, uint32_t search_flags,
                             uint32_t offset, uint32_t max_results, uint32_t request_flags, uint32_t sort,
                             const std::string &text);
    // A run-count request: an optional leading count, then the path in the character set, with its NUL.
    static std::string run_count(bool wide, const std::string &path, const uint32_t *count = nullptr);

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    HWND window_ = nullptr;
    std::vector<Reply> replies_;
};

// A version 1 reply.
struct IpcReplyV1 {
    uint32_t folders = 0, files = 0, total = 0, folders_here = 0, files_here = 0, items_here = 0, offset = 0;
    struct Item {
        uint32_t flags;
        std::string name;  // UTF-8
        std::string path;
    };
    std::vector<Item> items;
};
// false when the bytes do not hold a well-formed reply.
bool decode_reply_v1(const std::string &bytes, bool wide, IpcReplyV1 *out);

// A version 2 reply; each item's fields in request-flag order, strings as UTF-8.
struct IpcReplyV2 {
    uint32_t total = 0, items_here = 0, offset = 0, request_flags = 0, sort = 0;
    struct Field {
        uint32_t flag;
        std::string text;  // string fields
        uint64_t value;    // number fields
    };
    struct Item {
        uint32_t flags;
        std::vector<Field> fields;
    };
    std::vector<Item> items;
};
bool decode_reply_v2(const std::string &bytes, bool wide, IpcReplyV2 *out);
