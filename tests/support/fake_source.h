#pragma once
// A result source for window tests: the operation table over an in-memory table of results, with
// a selection, ghosts, item references that hold an index, a sort id, a status text, total sizes,
// busy and loaded flags, and a log of every operation called (slot and arguments). A window
// attached to it never meets the engine, and a test reads from the log what the window asked for
// and in which order. Query events are raised by calling ui_query_event directly.
#include <cstdint>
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
};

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

    // The slots of the log in order.
    std::vector<int> slots() const;
    // The calls of one slot.
    std::vector<fake_call> calls(int slot) const;
    void clear_log() { log.clear(); }
};
