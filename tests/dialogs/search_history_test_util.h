#pragma once
// What the drop-down and organiser tests share: a real search window on the fake source over a
// history read from a "Search History.csv" written into the temp data folder.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/search_history.h"
#include "base/format.h"
#include "support/fake_source.h"
#include "support/window_fixture.h"
#include "window/result_source_internal.h"
#include "window/ui.h"
#include "window/ui_window.h"

struct HistoryRow {
    std::string text;
    uint32_t count;
    uint64_t date;
};

constexpr uint64_t history_day = 864000000000ull;
// A date of this year, so that no row is old enough to be dropped at load.
inline uint64_t history_recent(int days_ago)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t t = ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
    return t - (uint64_t)days_ago * history_day;
}

inline std::string history_csv(const std::vector<HistoryRow> &rows)
{
    std::string out = "Search,Search Count,Last Search Date\r\n";
    for (const HistoryRow &r : rows) {
        std::string quoted = "\"";
        for (char c : r.text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += quoted + "\"," + std::to_string(r.count) + "," + std::to_string(r.date) + "\r\n";
    }
    return out;
}

class HistoryFixture : public WindowFixture {
public:
    void TearDown() override
    {
        // The history is saved into the temp folder, before the folders are put back.
        ui_destroy_all();
        pump();
        search_history_enabled = 0;
        search_history_apply_settings();
        WindowFixture::TearDown();
    }
    std::string history_file() const { return dir().file("Search History.csv"); }
    // The history becomes exactly these rows, read from its file.
    void seed(const std::vector<HistoryRow> &rows)
    {
        search_history_enabled = 0;
        search_history_apply_settings();
        ASSERT_TRUE(write_file(history_file(), history_csv(rows)));
        set(search_history_enabled, 1);
        search_history_apply_settings();
    }
    // Ten entries "doc0" to "doc9", newest first, counts 10 down to 1.
    void seed_ten()
    {
        std::vector<HistoryRow> rows;
        for (int i = 0; i < 10; i++)
            rows.push_back({"doc" + std::to_string(i), uint32_t(10 - i), history_recent(i + 1)});
        seed(rows);
    }
    ui_window *window_on_fake()
    {
        ui_window *w = create();
        _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        pump();
        fake.clear_log();
        return w;
    }
    std::vector<fake_call> searches() const { return fake.calls(0); }
    // The live history's entries in by-count order.
    std::vector<HistoryRow> history() const
    {
        search_history_list list;
        search_history_list_init(&list);
        search_history_get_all(&list);
        std::vector<HistoryRow> rows;
        for (int32_t i = 0; i < list.count; i++)
            rows.push_back({list.entries[i]->text, list.entries[i]->count, list.entries[i]->date});
        search_history_list_free(&list);
        return rows;
    }
    uint32_t count_of(const std::string &text) const
    {
        for (const HistoryRow &r : history())
            if (r.text == text) return r.count;
        return 0;
    }

    FakeSource fake;
};
