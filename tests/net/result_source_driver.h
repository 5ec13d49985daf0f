// Plays a search window over a CTP client: it creates the client with its own owner callback and
// drives it through the client's operation table only. Code 1 copies the error text and destroys
// the client, code 2 reads the committed rows, code 3 records the status, code 4 runs the last
// search again. The test thread is the UI thread: waits pump its messages.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/ctp_client.h"

struct DriverRow {
    std::string name, path, full_path_name, extension, file_list_filename;
    bool folder = false;
    uint64_t size = 0, date_modified = 0, date_created = 0, date_recently_changed = 0;
    uint32_t attributes = 0;
    int32_t icon = 0;
};

struct DriverSearch {
    std::string text;
    int32_t sort = 0;
    int32_t offset = 0;
    int32_t count = 100;
    bool columns = false;  // size, attributes and the dates
    int match_case = 0;
    int filter_flags = 0;
    std::string filter;
};

class ResultSourceDriver {
public:
    ResultSourceDriver() = default;
    ~ResultSourceDriver();
    ResultSourceDriver(const ResultSourceDriver &) = delete;
    ResultSourceDriver &operator=(const ResultSourceDriver &) = delete;

    // ctp_client_create with the driver as owner; false when it gave no client.
    bool connect(const std::string &connect_text, int32_t link_type = 0);
    // Sets offset, count and the columns through the accessors, then calls slot 0.
    void search(const DriverSearch &s);
    // Pumps until the callback has seen `code` more times than when `since` was taken (from
    // codes.size()); false after the deadline.
    bool wait_code(int code, size_t since, uint32_t timeout_ms = 30000);
    // Pumps until the predicate holds; false after the deadline.
    template <typename F> bool pump_until(F done, uint32_t timeout_ms = 30000)
    {
        uint64_t end = GetTickCount64() + timeout_ms;
        while (!done()) {
            if (GetTickCount64() >= end) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        return true;
    }
    // Slot 44, when there still is a client.
    void destroy();

    ctp_client *client = nullptr;
    const query_ops &ops = ctp_client_query_ops;
    std::vector<int> codes;
    std::vector<std::string> statuses;  // "" for none
    std::string error;
    std::vector<DriverRow> rows;
    int32_t total = -1;
    int32_t commits = 0;
    bool destroy_on_error = true;
    // Called at code 1 with the client still there, before it is destroyed.
    std::function<void()> on_error;
    DriverSearch last;

private:
    static void callback(void *owner, int code);
    void read_rows();
    bool creating_ = false;
};
