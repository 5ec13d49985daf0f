// The result source through a fake: the empty source, attaching and releasing, item references,
// ranges, sort ids, the Name and Path texts and the details read for the selection.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "os/os_shell.h"
#include "support/fake_source.h"
#include "header_columns.h"
#include "support/window_fixture.h"
#include "window/listview_header.h"
#include "window/result_source.h"
#include "window/result_source_internal.h"
#include "window/ui_window.h"

namespace result_source_test {

namespace {

// The fakes outlive the fixture's end, which destroys the windows attached to them.
class ResultSource : public WindowFixture {
protected:
    // A new window whose source is the fake, as the local database.
    ui_window *create_on_fake(FakeSource &source)
    {
        // A window from create() already shows the local database, so the attach replaces a live
        // source. The kind given is still UI_SOURCE_DATABASE, which makes the window treat the
        // fake as that database.
        ui_window *window = create();
        _result_source_attach(window, UI_SOURCE_DATABASE, &source, &FakeSource::ops, nullptr, 1);
        return window;
    }

    FakeSource fake, other;
};

// The rows are file0.txt to file4.txt in one folder. Tests rely on the count of five: a range of 0
// and 5 covers the whole list, while 0 and 4 falls one row short.
std::vector<fake_result> five_files()
{
    std::vector<fake_result> rows;
    for (int i = 0; i < 5; i++) {
        fake_result row;
        row.name = "file" + std::to_string(i) + ".txt";
        row.path = "C:\\data";
        rows.push_back(row);
    }
    return rows;
}

// The string is built from the stored length, not up to a terminator, because highlight masks hold
// zero bytes. The mask of "report.txt" starts with two of them and would otherwise read as empty.
std::string text(const utf8_buf &b)
{
    return std::string(b.buf, (size_t)b.len);
}

}  // namespace

TEST_F(ResultSource, TheEmptySourceShowsNothingAndSortsAtOnce)
{
    ui_window *w = create();
    // The detach is needed because a new window starts on the database. Afterwards the source
    // pointer is the window itself, not null, and the kind is what tells that nothing is attached.
    result_source_detach(w);
    ASSERT_EQ(UI_SOURCE_NONE, w->source_kind);
    ASSERT_EQ((void *)w, w->source);

    EXPECT_EQ(0, result_source_get_result_count(w));
    EXPECT_EQ(0, result_source_get_selection_count(w));
    // Index 0 is no row here, yet the two questions get fixed and different answers: it counts as
    // a folder, but not as a root.
    EXPECT_EQ(1, result_source_is_folder_result(w, 0));
    EXPECT_EQ(0, result_source_is_root_result(w, 0));
    EXPECT_EQ(-1, result_source_find_nearest_string_match_result(w, "a", 1, 0));
    EXPECT_EQ(1, result_source_is_db_loaded(w));
    EXPECT_EQ(0, result_source_is_busy(w));
    EXPECT_EQ(0, result_source_cancel(w));
    // The 7 is a marker. The call returns 0 and leaves the variable as it was, so a caller must
    // look at the return value before using the size.
    uint64_t size = 7;
    EXPECT_EQ(0, result_source_get_total_result_size(w, &size));
    EXPECT_EQ(7u, size);

    // Texts are emptied, not left as they were.
    utf8_buf out, mask;
    utf8_buf_init(&out);
    utf8_buf_init(&mask);
    utf8_buf_copy_utf8(&out, "old");
    result_source_get_result_full_path_name(w, 0, &out);
    EXPECT_EQ("", text(out));
    utf8_buf_copy_utf8(&out, "old");
    // The mask gets old content too, since with highlighting switched on the name call has two
    // buffers to empty.
    utf8_buf_copy_utf8(&mask, "old");
    set(show_highlighted_search_terms, 1);
    result_source_get_display_name(w, 0, &out, &mask);
    EXPECT_EQ("", text(out));
    EXPECT_EQ(0, mask.len);
    utf8_buf_copy_utf8(&out, "old");
    EXPECT_EQ(0, result_source_get_status_text(w, &out));
    EXPECT_EQ("", text(out));
    utf8_buf_kill(&mask);
    utf8_buf_kill(&out);

    // The structure starts uninitialised, so the values checked below have to come from the call.
    // An unknown size or date reads as UINT64_MAX, which keeps it apart from a real size of 0,
    // while unknown attributes read as 0.
    result_file_info info;
    EXPECT_EQ(os_file_icon_index, result_source_get_cached_result_file_info(w, 0, 0xFF, &info));
    EXPECT_EQ(UINT64_MAX, info.fd.size);
    EXPECT_EQ(UINT64_MAX, info.fd.date_modified);
    EXPECT_EQ(0u, info.fd.attributes);
    EXPECT_EQ(UINT64_MAX, result_source_get_result_date_run(w, 0));

    // No references are kept, and a sort reports new results before the call returns.
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 3);
    EXPECT_EQ(nullptr, w->itemrefs[UI_ITEMREF_FOCUS]);
    EXPECT_EQ(-1, result_source_itemref_get(w, UI_ITEMREF_FOCUS));
    EXPECT_EQ(UI_COLUMN_NAME, result_source_get_sort_column(w));
    EXPECT_EQ(1, result_source_is_sort_ascending(w));
    listview_set_sort(w, UI_COLUMN_SIZE, 0, 1);
    // The flag is read right after the call, with no messages pumped in between, so a sort that
    // finished later would fail here.
    EXPECT_EQ(0, w->sorting);
}

TEST_F(ResultSource, AttachingReleasesTheOldSourceBeforeTheNewOneSearches)
{
    fake.set_results(five_files());
    ui_window *w = create_on_fake(fake);
    // Attaching starts a search by itself: slot 0 of the fake is the search, and it has been
    // called once before the test asks for anything.
    EXPECT_EQ(1u, fake.calls(0).size());
    // Two of the window's references are set, so two destroy calls (slot 23) are expected later.
    // The log is cleared afterwards to leave out the calls that made them.
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 1);
    result_source_itemref_set(w, UI_ITEMREF_ANCHOR, 2);
    fake.clear_log();

    _result_source_attach(w, UI_SOURCE_DATABASE, &other, &FakeSource::ops, nullptr, 1);
    // Cancel, each reference that was set, destroy; nothing else reaches the old source.
    EXPECT_EQ((std::vector<int>{45, 23, 23, 44}), fake.slots());
    EXPECT_TRUE(fake.live_refs.empty());
    // A reference belongs to the source that made it. Each slot of the window must be null again,
    // or the new source would be handed a pointer it did not make.
    for (void *ref : w->itemrefs) EXPECT_EQ(nullptr, ref);
    EXPECT_EQ((void *)&other, w->source);
    ASSERT_EQ(1u, other.calls(0).size());
    // The search carries the window's sort, Name ascending by default here.
    EXPECT_EQ(sort_id_from_column(w->sort_column, w->sort_ascending), other.calls(0)[0].args[8]);

    // Letting it go leaves the empty source.
    other.clear_log();
    result_source_detach(w);
    // No reference was set on this source, so the release is just the cancel (45) and the destroy
    // (44).
    EXPECT_EQ((std::vector<int>{45, 44}), other.slots());
    EXPECT_EQ(UI_SOURCE_NONE, w->source_kind);
    EXPECT_EQ(&result_source_empty_ops, w->ops);
}

TEST_F(ResultSource, SettingTheDatabaseOnAWindowThatShowsItChangesNothing)
{
    ui_window *w = create();
    ASSERT_EQ(UI_SOURCE_DATABASE, w->source_kind);
    EXPECT_EQ(0, result_source_set_database(w, 1));

    // The test for "already shown" goes by the kind of source, not by its pointer or its
    // operations. The fake attached as a database therefore counts, and the call returns 0 without
    // reaching it.
    _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
    fake.clear_log();
    EXPECT_EQ(0, result_source_set_database(w, 1));
    EXPECT_TRUE(fake.log.empty());

    result_source_detach(w);
    // From the empty source there is something to do, so the result is 1 and the real local
    // operations are in place. The reset that follows finds the database shown and returns 0.
    EXPECT_EQ(1, result_source_set_database(w, 1));
    EXPECT_EQ(UI_SOURCE_DATABASE, w->source_kind);
    EXPECT_EQ(&result_source_local_ops, w->ops);
    EXPECT_EQ(0, result_source_reset_to_database(w));
}

TEST_F(ResultSource, TheWholeRangeIsSelectedThroughSelectAll)
{
    struct Case {
        int32_t first, count;
        std::vector<int64_t> range;  // the arguments of a range selection, empty for select all
    };
    // With five rows, 0 and 5 covers the list and goes to select all. 0 and 4 misses the last row,
    // and 1 and 4 reaches the end but misses the first, so both stay ranges. The second number is
    // a count, not a last index: 1 and 4 means rows 1 to 4.
    const Case cases[] = {{0, 5, {}}, {0, 4, {0, 4}}, {1, 4, {1, 4}}, {2, 2, {2, 2}}};
    fake.set_results(five_files());
    ui_window *w = create_on_fake(fake);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.count));
        fake.clear_log();
        result_source_select_range(w, c.first, c.count);
        if (c.range.empty()) {
            // Slot 4 is select all and slot 3 the range selection. Each case checks that one was
            // called once and the other was not called.
            EXPECT_EQ(1u, fake.calls(4).size());
            EXPECT_TRUE(fake.calls(3).empty());
        } else {
            ASSERT_EQ(1u, fake.calls(3).size());
            EXPECT_EQ(c.range, fake.calls(3)[0].args);
            EXPECT_TRUE(fake.calls(4).empty());
        }
    }
}

TEST_F(ResultSource, ItemReferencesAreMadeOnFirstUseAndDestroyedByMinusOne)
{
    fake.set_results(five_files());
    ui_window *w = create_on_fake(fake);
    fake.clear_log();
    // Without a reference the answer is -1, and setting -1 has nothing to destroy. Neither call
    // reaches the source, as the empty log shows.
    EXPECT_EQ(-1, result_source_itemref_get(w, UI_ITEMREF_HOT));
    result_source_itemref_set(w, UI_ITEMREF_HOT, -1);
    EXPECT_TRUE(fake.log.empty());

    struct Step {
        int32_t index;
        std::vector<int> slots;
    };
    // Index 3 makes a reference (22) and sets it (25). Index 4 reuses it, so only 25 is called. -1
    // destroys it (23) and empties the window's slot, which is why index 1 has to make one again.
    const Step steps[] = {{3, {22, 25}}, {4, {25}}, {-1, {23}}, {1, {22, 25}}};
    for (const Step &s : steps) {
        fake.clear_log();
        result_source_itemref_set(w, UI_ITEMREF_HOT, s.index);
        EXPECT_EQ(s.slots, fake.slots()) << s.index;
        EXPECT_EQ(s.index == -1, w->itemrefs[UI_ITEMREF_HOT] == nullptr);
        EXPECT_EQ(s.index, result_source_itemref_get(w, UI_ITEMREF_HOT));
    }
    // The log was cleared before every step, so the making call read here is the one from the last
    // step, index 1.
    EXPECT_EQ((std::vector<int64_t>{UI_ITEMREF_HOT, 1}), fake.calls(22)[0].args);
    // Two references were made over the steps and one was destroyed, which leaves one alive.
    EXPECT_EQ(1u, fake.live_refs.size());
}

TEST_F(ResultSource, SortIdsAndColumnKindsMapBothWays)
{
    // Ascending ids by kind: Name, Path, Size, Extension, Type, Date Modified, Date Created, Date
    // Accessed, Attributes, Date Recently Changed, Run Count, Date Run, File List Filename.
    const int32_t ascending[] = {0, 2, 4, 6, 8, 12, 10, 22, 14, 20, 18, 24, 16};
    // Each kind owns an even id for ascending and the next odd one for descending: Size is 4 and
    // 5. The ids don't follow the order of the kinds, as Date Modified has 12 and the later Date
    // Created 10, so a table is needed rather than arithmetic.
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        EXPECT_EQ(ascending[kind], sort_id_from_column(kind, 1)) << kind;
        EXPECT_EQ(ascending[kind] + 1, sort_id_from_column(kind, 0)) << kind;
    }
    // A kind outside the table gives 0, which is Name ascending, whatever direction was asked for:
    // 13 descending gives 0 and not 1.
    EXPECT_EQ(0, sort_id_from_column(13, 0));
    EXPECT_EQ(0, sort_id_from_column(-1, 1));

    ui_window *w = create_on_fake(fake);
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        for (int up = 0; up < 2; up++) {
            // The id is changed in the source alone, so both getters have to ask the source rather
            // than the window's own fields. For example, 7 reads back as Extension with ascending
            // 0.
            fake.sort = sort_id_from_column(kind, up);
            EXPECT_EQ(kind, result_source_get_sort_column(w)) << fake.sort;
            EXPECT_EQ(up, result_source_is_sort_ascending(w)) << fake.sort;
        }
    }
    // No column has id 27. The column falls back to Name, but the direction is still read from the
    // id, and an odd id is descending.
    fake.sort = 27;
    EXPECT_EQ(UI_COLUMN_NAME, result_source_get_sort_column(w));
    EXPECT_EQ(0, result_source_is_sort_ascending(w));
}

TEST_F(ResultSource, DisplayNameAndPathFollowTheFullPathAndHighlightSettings)
{
    struct Case {
        int8_t full_path, highlighted;
        int name_slot;
        std::string name, name_mask;
        int path_slot;
        std::string path_mask;
    };
    // A mask has one byte for each byte of the text, 1 where it is highlighted. "por" starts at
    // byte 2 of "report.txt", giving 2 zeros, 3 ones and 5 zeros. In the full path, "C:\docs\"
    // puts 8 bytes in front, so the ones start at byte 10.
    const std::string M = "\1";
    const Case cases[] = {
        {0, 0, 16, "report.txt", "", 17, ""},
        {1, 0, 15, "C:\\docs\\report.txt", "", 17, ""},
        {0, 1, 19, "report.txt", std::string(2, '\0') + M + M + M + std::string(5, '\0'), 20,
         std::string(7, '\0')},
        {1, 1, 18, "C:\\docs\\report.txt", std::string(10, '\0') + M + M + M + std::string(5, '\0'), 20,
         std::string(7, '\0')},
    };
    fake_result row;
    row.name = "report.txt";
    row.path = "C:\\docs";
    fake.set_results({row});
    fake.highlight = "por";
    ui_window *w = create_on_fake(fake);
    utf8_buf out, mask;
    utf8_buf_init(&out);
    utf8_buf_init(&mask);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.full_path) + std::to_string(c.highlighted));
        set(display_full_path_name, c.full_path);
        set(show_highlighted_search_terms, c.highlighted);
        // The mask is filled before each call because the plain slots have no highlighting to
        // report. Without highlighting it must come back empty, not keep what an earlier row left
        // in it.
        utf8_buf_copy_utf8(&mask, "stale");
        fake.clear_log();
        result_source_get_display_name(w, 0, &out, &mask);
        // The settings select one of four name slots, and exactly one call is expected. The path
        // below depends on highlighting alone: slot 17 without it and 20 with it.
        EXPECT_EQ((std::vector<int>{c.name_slot}), fake.slots());
        EXPECT_EQ(c.name, text(out));
        EXPECT_EQ(c.name_mask, text(mask));
        utf8_buf_copy_utf8(&mask, "stale");
        fake.clear_log();
        result_source_get_display_path(w, 0, &out, &mask);
        EXPECT_EQ((std::vector<int>{c.path_slot}), fake.slots());
        EXPECT_EQ("C:\\docs", text(out));
        EXPECT_EQ(c.path_mask, text(mask));
    }
    utf8_buf_kill(&mask);
    utf8_buf_kill(&out);
}

TEST_F(ResultSource, ExtendedInformationAsksForWhatTheShownColumnsShow)
{
    struct Case {
        std::vector<int> shown;
        uint32_t wanted;
    };
    // The wanted bits are combined by OR: size 0x01 with date modified 0x04 gives 0x05. Path,
    // extension, run count and date run add no bit, so showing just those asks for 0.
    const Case cases[] = {
        {{}, 0},
        {{UI_COLUMN_SIZE}, 0x01},
        {{UI_COLUMN_SIZE, UI_COLUMN_DATE_MODIFIED}, 0x05},
        {{UI_COLUMN_DATE_CREATED}, 0x02},
        {{UI_COLUMN_DATE_ACCESSED, UI_COLUMN_ATTRIBUTES}, 0x18},
        {{UI_COLUMN_TYPE}, 0x40},
        {{UI_COLUMN_PATH, UI_COLUMN_EXTENSION, UI_COLUMN_RUN_COUNT, UI_COLUMN_DATE_RUN}, 0},
    };
    ui_window *w = create_on_fake(fake);
    for (const Case &c : cases) {
        show_only_columns(w, c.shown);
        fake.clear_log();
        result_source_read_extended_info(w);
        // The source is asked once even when no column wants anything. The assertion also guards
        // the indexing on the next line.
        ASSERT_EQ(1u, fake.calls(31).size());
        const fake_call call = fake.calls(31)[0];
        EXPECT_EQ(c.wanted, (uint32_t)call.args[0]) << c.wanted;
        RECT r;
        GetWindowRect(w->hwnd, &r);
        // The other two arguments are the middle of the window in screen coordinates: with edges
        // at 100 and 700, the x value is 400.
        EXPECT_EQ((r.left + r.right) / 2, call.args[1]);
        EXPECT_EQ((r.top + r.bottom) / 2, call.args[2]);
    }
}

}  // namespace result_source_test
