#pragma once
// A result source for window tests: the operation table over an in-memory table of results, with
// a selection, ghosts, item references that hold an index, a sort id, a status text, total sizes,
// busy and loaded flags, and a log of every operation called (slot and arguments). A window
// attached to it never meets the engine, and a test reads from the log what the window asked for
// and in which order. Query events are raised by calling ui_query_event directly.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "query/query_ops.h"

struct fake_result {
    std::string name;
    std::string path;  // the folder holding it, without a trailing separator
    bool folder = false;
    uint64_t size = ~0ull;  // all ones: unknown
    uint64_t date_modified = ~0ull, date_created = ~0ull, date_accessed = ~0ull;
    uint32_t attributes = 0;
    std::string extension;
    uint32_t run_count = 0;
    uint64_t date_run = ~0ull, date_recently_changed = ~0ull;
    std::string type_name;  // "" none
    std::string file_list_filename;
    int32_t icon_index = -1;  // -1: the source's icon_index
};

// A row made from its index: a folder every seventh row, names "file<i>.txt" and "folder<i>",
// paths "C:\\data\\set<i / 1000>", sizes, dates, attributes, run counts and type names that
// differ from row to row.
fake_result fake_generated_row(int32_t index);

// One call the source received: its slot, its integer arguments in order, and its text argument
// when it has one (a search gives "<search text>|<filter text>").
struct fake_call {
    int slot;
    std::vector<int64_t> args;
    std::string text;
};

class FakeSource {
public:
    FakeSource();
    ~FakeSource();
    FakeSource(const FakeSource &) = delete;
    FakeSource &operator=(const FakeSource &) = delete;

    // Rows in result order; the selection and ghost flags follow them.
    void set_results(std::vector<fake_result> rows);
    // Rows made on demand from their index, so that millions of them cost nothing until read.
    void set_generated(int32_t count, std::function<fake_result(int32_t)> make = fake_generated_row);
    // More (or fewer) generated rows, the selection and ghosts of the first ones kept.
    void grow_generated(int32_t count);
    int32_t count() const;
    // The row at an index inside the results; a generated row stays valid until the next call.
    const fake_result &row(int32_t index);

    static const query_ops ops;

    std::vector<fake_result> results;
    std::vector<uint8_t> selected, ghost;
    int32_t sort = 0;
    std::string status_text;  // "" none
    std::string highlight;    // the highlighted forms mark each occurrence of this text
    uint64_t total_result_size = ~0ull, total_selection_size = ~0ull;  // all ones: no total
    bool busy = false, loaded = true;
    int32_t slow_sort = -1;  // the sort id that is_fast_sort refuses
    int32_t icon_index = 3;  // what the cached file information gives as icon
    std::vector<fake_call> log;
    std::set<int32_t *> live_refs;  // item references made and not yet destroyed
    // File information that arrived, by result: what get_result_file_info_change reports once.
    std::map<int32_t, uint32_t> file_info_changes;

    // Runs once when the source has answered `hook_after` calls of operation `hook_slot`: a test
    // changes the selection there, as events run inside a database wait can.
    int hook_slot = -1;
    int32_t hook_after = 0;
    std::function<void()> hook;

    // The slots of the log in order.
    std::vector<int> slots() const;
    // The calls of one slot.
    std::vector<fake_call> calls(int slot) const;
    void clear_log() { log.clear(); }

private:
    std::function<fake_result(int32_t)> make_;
    int32_t generated_ = 0;
    int32_t made_index_ = -1;
    fake_result made_;
};
