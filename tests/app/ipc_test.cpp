// Inter-process requests in-process: the highlighted forms, the sort numbers and the replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ipc.h"
#include "window/result_source.h"
#include "app/ipc_internal.h"
#include "base/mem.h"
#include "base/mem_internal.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_results.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/scoped_value.h"

namespace ipc_test {

TEST(IpcHighlights, MatchedRunsAreStarredAndLiteralStarsDoubled)
{
    struct Case {
        const char *text;
        const char *mask;  // '1' marks a byte
        const char *expected;
    };
    const Case cases[] = {
        {"a*b", "000", "a**b"},
        {"abcdef", "001111", "ab*cdef*"},
        {"abcdef", "110011", "*ab*cd*ef*"},
        {"x\xc3\xa9y", "0110", "x*\xc3\xa9*y"},
        {"*", "1", "****"},
        {"\xc3\xa9t\xc3\xa9 long name*", "0011000000000011", "\xc3\xa9*t\xc3\xa9* long nam*e***"},
        {"", "", ""},
    };
    // A reply builder keeps its output and working texts from one item to the next: each text
    // must come out whole whatever the one before it left there.
    utf8_buf kept;
    utf8_buf_init(&kept);
    _ipc_mark_scratch scratch;
    _ipc_mark_scratch_init(&scratch);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string mask;
        for (const char *m = c.mask; *m; m++) mask.push_back(*m == '1' ? 1 : 0);
        utf8_buf out;
        utf8_buf_init(&out);
        ipc_mark_highlights(&out, c.text, (const uint8_t *)mask.data());
        EXPECT_EQ(c.expected, std::string(out.buf, (size_t)out.len));
        utf8_buf_kill(&out);
        _ipc_mark_highlights(&kept, c.text, (const uint8_t *)mask.data(), &scratch);
        EXPECT_EQ(c.expected, std::string(kept.buf, (size_t)kept.len));
    }
    _ipc_mark_scratch_kill(&scratch);
    utf8_buf_kill(&kept);
}

TEST(IpcSort, SortNumbersMapOneToTwentySixOntoDatabaseSorts)
{
    struct Case {
        uint32_t number;
        int32_t sort;
    };
    const Case cases[] = {{0, -1}, {1, 0}, {2, 1}, {26, 25}, {27, -1}, {0xFFFFFFFF, -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.sort, ipc_get_db_sort(c.number)) << c.number;
        if (c.sort >= 0) {
            EXPECT_EQ(c.number, ipc_get_ipc_sort(c.sort));
        }
    }
    EXPECT_EQ(0u, ipc_get_ipc_sort(-1));
    EXPECT_EQ(0u, ipc_get_ipc_sort(26));
}

namespace {

std::string reply_bytes(db_query *q, uint32_t max_results, int wide, int version, uint32_t *items)
{
    ipc_reply reply;
    _ipc_build_reply(q, 0, max_results, wide, version, 0xFFFF, &reply);
    std::string bytes((const char *)reply.data, (size_t)reply.size);
    *items = reply.items;
    _ipc_reply_free(&reply);
    return bytes;
}

// A database of one NTFS index of C: holding the items, every file-data property stored.
struct db *drive_c_database(std::vector<fixture_item> items)
{
    fixture_spec spec;
    spec.layout_flags = 0x1F;
    spec.loaded_and_built = true;
    fixture_index index;
    index.type = DB_INDEX_NTFS;
    index.tops = {"C:"};
    spec.indexes = {index};
    spec.items = std::move(items);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    EXPECT_NE(nullptr, db) << error;
    return db;
}

// Each record of a whole version 2 reply points at its own item's name. ASCII names read back as
// they are, in either character set; the others depend on the ANSI code page.
void expect_each_record_at_its_name(db_query *q, const std::string &whole, uint32_t items, int wide)
{
    const size_t unit = wide ? 2 : 1;
    for (uint32_t i = 0; i < items; i++) {
        uint32_t at = 0, length = 0;
        memcpy(&at, whole.data() + 20 + 8 * i + 4, 4);
        ASSERT_LT((size_t)at + 4, whole.size());
        memcpy(&length, whole.data() + at, 4);
        ASSERT_LE((size_t)at + 4 + unit * ((size_t)length + 1), whole.size()) << i;
        db_result_item result;
        ASSERT_TRUE(_db_query_get_result(q, &result, (int32_t)i));
        const std::string name(_db_item_get_name(result.item), _db_item_get_name_length(result.item));
        bool ascii = true;
        for (char ch : name) ascii = ascii && !((uint8_t)ch & 0x80);
        if (!ascii) continue;
        std::string read;
        for (uint32_t k = 0; k < length; k++) read.push_back(whole[at + 4 + unit * k]);
        EXPECT_EQ(name, read) << i;
    }
}

}  // namespace

// A reply cut at the size cap holds exactly the bytes of a reply asked for that many items: the
// records, the offsets into the data that follows them, and the data.
TEST(IpcReply, CutAtTheCapEqualsTheReplyOfTheItemsThatFit)
{
    ui_thread_init();
    std::vector<fixture_item> items = {fixture_folder("C:"), fixture_folder("C:\\d\xc3\xa9j\xc3\xa0"),
                                       fixture_file("C:\\d\xc3\xa9j\xc3\xa0\\\xe6\xbc\xa2.txt", 10),
                                       fixture_file("C:\\a*b.txt", 20), fixture_file("C:\\plain.bin", 30)};
    // Items of growing sizes, the later ones far larger than the first.
    for (int i = 0; i < 150; i++)
        items.push_back(fixture_file("C:\\" + std::string(1 + i, 'n') + ".dat", (uint64_t)i));
    struct db *db = drive_c_database(items);
    ASSERT_NE(nullptr, db);
    db_query *q = query_of_all_items(db);
    ASSERT_EQ(155, _db_query_get_result_total(q));

    for (int version : {1, 2}) {
        for (int wide : {0, 1}) {
            for (uint32_t fit : {0u, 1u, 3u, 120u}) {
                SCOPED_TRACE(testing::Message()
                             << "version " << version << " wide " << wide << " fit " << fit);
                uint32_t items = 0;
                const std::string asked = reply_bytes(q, fit, wide, version, &items);
                ASSERT_EQ(fit, items);
                ScopedValue<uint64_t> cap(_ipc_reply_cap, (uint64_t)asked.size());
                EXPECT_EQ(asked, reply_bytes(q, 0xFFFFFFFF, wide, version, &items));
                EXPECT_EQ(fit, items);
            }
        }
    }
    uint32_t count = 0;
    const std::string whole = reply_bytes(q, 0xFFFFFFFF, 0, 2, &count);
    ASSERT_EQ(155u, count);
    expect_each_record_at_its_name(q, whole, count, 0);
    db_destroy_query(q);
    db_fixture_free(db);
}

// A reply of many megabytes grows in place far beyond its first pages: every record still points
// at its own item's name, whole.
TEST(IpcReply, AReplyOfManyMegabytesKeepsEachItemWhereItsRecordPoints)
{
    ui_thread_init();
    std::vector<fixture_item> items = {fixture_folder("C:"), fixture_folder("C:\\big")};
    for (int i = 0; i < 4000; i++)
        items.push_back(fixture_file("C:\\big\\" + std::to_string(i) + std::string(200, 'x') + ".dat", 1));
    struct db *db = drive_c_database(items);
    ASSERT_NE(nullptr, db);
    db_query *q = query_of_all_items(db);
    uint32_t count = 0;
    const std::string whole = reply_bytes(q, 0xFFFFFFFF, 1, 2, &count);
    ASSERT_EQ(4002u, count);
    EXPECT_GT(whole.size(), (size_t)4 << 20);
    expect_each_record_at_its_name(q, whole, count, 1);
    db_destroy_query(q);
    db_fixture_free(db);
}

// Without memory for its items a reply still answers: the counts, and no item.
TEST(IpcReply, AReplyWithoutMemoryForItsItemsCarriesTheCountsAlone)
{
    ui_thread_init();
    struct db *db =
        drive_c_database({fixture_folder("C:"), fixture_file("C:\\a.txt", 1), fixture_file("C:\\b.txt", 2)});
    ASSERT_NE(nullptr, db);
    db_query *q = query_of_all_items(db);
    _mem_set_limit(4096);
    ipc_reply reply;
    _ipc_build_reply(q, 0, 0xFFFFFFFF, 0, 1, 0, &reply);
    _mem_set_limit(0);
    ASSERT_EQ(28u, reply.size);
    EXPECT_EQ(0u, reply.items);
    uint32_t fields[7];
    memcpy(fields, reply.data, sizeof(fields));
    const uint32_t expected[7] = {1, 2, 3, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(expected, fields, sizeof(fields)));
    _ipc_reply_free(&reply);
    db_destroy_query(q);
    db_fixture_free(db);
}

}  // namespace ipc_test
