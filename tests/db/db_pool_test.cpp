// The record pool and the records carved from it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/db_internal.h"
#include "support/db_fixture.h"

namespace db_pool_test {

namespace {

constexpr size_t BLOCK_SIZE = 65536;
constexpr size_t BLOCK_USABLE = BLOCK_SIZE - 8;

// Gives each test an empty database and checks the pool through its own fields: the chain of
// blocks, the cursor and end of the current block, the free lists indexed by size, and the list of
// large heap blocks.
class DbPool : public testing::Test {
protected:
    void SetUp() override { db_ = _db_new(nullptr); }
    void TearDown() override { db_fixture_free(db_); }
    // Carves until exactly `rest` bytes remain in the current block.
    void leave_in_block(size_t rest)
    {
        _db_pool_alloc(db_, 200);  // make sure a block exists
        // The subtraction below is unsigned, so the block must have at least `rest` bytes left.
        // Each request must also be carved and not served from a free list, or the cursor would
        // not move and the final check would fail.
        size_t left = static_cast<size_t>(db_->pool_end - db_->pool_cursor);
        // Stopping at 263 keeps the remainder from getting tiny: the smallest distance that enters
        // the loop is 264, which leaves 264 - 255 = 9.
        while (left - rest > 255 + 8) {
            _db_pool_alloc(db_, 255);
            left -= 255;
        }
        // The last steps: one or two requests below 256 bytes.
        size_t last = left - rest;
        // A single request above 255 would become a heap block and leave the cursor alone. A
        // remainder of 260 is therefore taken as 200 and then 60.
        if (last > 255) {
            _db_pool_alloc(db_, 200);
            last -= 200;
        }
        if (last) _db_pool_alloc(db_, last);
        ASSERT_EQ(static_cast<size_t>(db_->pool_end - db_->pool_cursor), rest);
    }
    struct db *db_;
};

TEST_F(DbPool, SmallRequestsAreCarvedAndLargeOnesAreHeapBlocks)
{
    struct Case {
        size_t size;
        bool large;
    };
    // 255 is the largest size carved from a block and 256 the smallest that gets a heap block of
    // its own.
    const Case cases[] = {{9, false}, {255, false}, {256, true}, {70000, true}};
    for (const Case &c : cases) {
        uint8_t *cursor = db_->pool_cursor;
        uint8_t *p = static_cast<uint8_t *>(_db_pool_alloc(db_, c.size));
        memset(p, 0xAB, c.size);
        if (c.large) {
            // A 16-byte header in front links it at the end of the large list.
            EXPECT_EQ(db_->pool_large_last, p - 16) << c.size;
            EXPECT_EQ(cursor, db_->pool_cursor) << c.size;
        } else {
            // The first 8 bytes of a block are its link to the next one, so no request may start
            // before them.
            EXPECT_GE(p, db_->pool_block_last + 8) << c.size;
            EXPECT_EQ(p + c.size, db_->pool_cursor) << c.size;
        }
    }
    // Unlinking the middle of three large blocks keeps the list whole.
    void *a = _db_pool_alloc(db_, 300);
    void *b = _db_pool_alloc(db_, 301);
    void *c = _db_pool_alloc(db_, 302);
    // The size has to be passed again on freeing, as it decides between the free lists and the
    // large list.
    _db_pool_free(db_, b, 301);
    uint8_t *next;
    // The header of a large block begins with the pointer to the next one. With b gone, a must
    // point straight to c.
    memcpy(&next, static_cast<uint8_t *>(a) - 16, sizeof(next));
    EXPECT_EQ(next, static_cast<uint8_t *>(c) - 16);
    // Freeing the last block has to move pool_large_last back to a, otherwise the next large
    // request would be linked behind freed memory.
    _db_pool_free(db_, c, 302);
    EXPECT_EQ(db_->pool_large_last, static_cast<uint8_t *>(a) - 16);
    // Three large blocks remain at this point: a and the two from the cases above.
    _db_pool_free_large(db_);
    EXPECT_EQ(db_->pool_large_first, nullptr);
    EXPECT_EQ(db_->pool_large_last, nullptr);
}

TEST_F(DbPool, BlockRestOfEightBytesIsKeptAndOfSevenAbandoned)
{
    struct Case {
        size_t rest;
        size_t request;
        bool new_block;
        bool rest_on_free_list;
    };
    // With 8 bytes left a request for 10 opens a new block and the rest goes to free list 8; with
    // 7 left the rest is on no list.
    const Case cases[] = {
        {7, 10, true, false},
        {8, 10, true, true},
        {10, 10, false, false},  // a request that ends at the block end fits
    };
    for (const Case &c : cases) {
        leave_in_block(c.rest);
        // Block and cursor are noted before the request, since a new block replaces both.
        uint8_t *block = db_->pool_block_last;
        uint8_t *rest = db_->pool_cursor;
        uint8_t *p = static_cast<uint8_t *>(_db_pool_alloc(db_, c.request));
        EXPECT_EQ(db_->pool_block_last != block, c.new_block) << c.rest;
        if (c.new_block) {
            EXPECT_EQ(p, db_->pool_block_last + 8) << c.rest;
            uint8_t *link;
            // The old block's first 8 bytes must now lead to the new block, which keeps the chain
            // complete.
            memcpy(&link, block, sizeof(link));
            EXPECT_EQ(link, db_->pool_block_last) << c.rest;
        } else {
            EXPECT_EQ(p, rest);
        }
        EXPECT_EQ(db_->pool_free_lists[c.rest] == rest, c.rest_on_free_list) << c.rest;
        // Drain what the case put on the free lists.
        db_->pool_free_lists[c.rest] = nullptr;
    }
}

TEST_F(DbPool, FreedBlockIsReusedByTheSameSizeOnly)
{
    void *a = _db_pool_alloc(db_, 40);
    void *b = _db_pool_alloc(db_, 40);
    _db_pool_free(db_, a, 40);
    _db_pool_free(db_, b, 40);
    // Size 41 must not take one of the freed 40-byte pieces, although it differs by only one byte.
    void *other = _db_pool_alloc(db_, 41);
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    // The free list works last in, first out: b was freed after a, so it comes back first.
    EXPECT_EQ(_db_pool_alloc(db_, 40), b);
    EXPECT_EQ(_db_pool_alloc(db_, 40), a);
}

TEST_F(DbPool, ClearStartsAFreshBlockWithEmptyFreeLists)
{
    // These 200,000 bytes need several blocks. Together with the freed 24-byte piece and the
    // 1000-byte heap block below, every kind of pool storage is in use before the clear.
    for (int i = 0; i < 1000; i++) _db_pool_alloc(db_, 200);
    _db_pool_free(db_, _db_pool_alloc(db_, 24), 24);
    _db_pool_alloc(db_, 1000);
    _db_clear(db_);
    EXPECT_EQ(db_->pool_block_first, nullptr);
    EXPECT_EQ(db_->pool_large_first, nullptr);
    for (int i = 0; i < DB_POOL_FREE_LIST_COUNT; i++) ASSERT_EQ(db_->pool_free_lists[i], nullptr) << i;
    // This is the size that was freed before the clear, so a stale free list would hand out an old
    // address instead of the start of a new block.
    uint8_t *p = static_cast<uint8_t *>(_db_pool_alloc(db_, 24));
    EXPECT_EQ(db_->pool_block_first, db_->pool_block_last);
    EXPECT_EQ(p, db_->pool_block_first + 8);
}

// Every record shape: allocated, read through the accessors, freed with its own size and start.
TEST(DbRecord, EveryShapeReadsBackAndFreesWithItsOwnSizeAndStart)
{
    // One record shape. The size is the whole allocation: 8 bytes in front for a root, 4 for a
    // name of 255 bytes or more, 9 for the header, then name, data and tail. A ReFS root with a
    // 400-byte name takes 8 + 4 + 9 + 400 + 8 + 20 = 449.
    struct Case {
        const char *what;
        int32_t index_type;
        bool is_folder;
        bool is_root;
        size_t name_length;
        size_t size;  // under layout 0x2505: file data 16, folder data 8
    };
    const Case cases[] = {
        {"file", DB_INDEX_FOLDER, false, false, 5, 9 + 5 + 16},
        {"top file", DB_INDEX_FILE_LIST, false, true, 5, 8 + 9 + 5 + 16},
        {"file, 254-byte name", DB_INDEX_FOLDER, false, false, 254, 9 + 254 + 16},
        {"file, 255-byte name", DB_INDEX_FOLDER, false, false, 255, 4 + 9 + 255 + 16},
        {"folder of a folder index", DB_INDEX_FOLDER, true, false, 5, 9 + 5 + 8},
        {"folder of a file list", DB_INDEX_FILE_LIST, true, false, 5, 9 + 5 + 8},
        {"top folder", DB_INDEX_FOLDER, true, true, 7, 8 + 9 + 7 + 8},
        {"top folder, long name", DB_INDEX_FOLDER, true, true, 300, 8 + 4 + 9 + 300 + 8},
        {"NTFS folder", DB_INDEX_NTFS, true, false, 5, 9 + 5 + 8 + 12},
        {"NTFS top folder", DB_INDEX_NTFS, true, true, 2, 8 + 9 + 2 + 8 + 12},
        {"NTFS folder, long name", DB_INDEX_NTFS, true, false, 256, 4 + 9 + 256 + 8 + 12},
        {"ReFS folder", DB_INDEX_REFS, true, false, 5, 9 + 5 + 8 + 20},
        {"ReFS top folder, long name", DB_INDEX_REFS, true, true, 400, 8 + 4 + 9 + 400 + 8 + 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        struct db *db = _db_new(nullptr);
        // Set before any record exists, because the data sizes of 16 and 8 bytes passed below
        // belong to this layout.
        _db_layout_set_flags(&db->layout, 0x2505);
        // The largest entry, its own fields all null: nothing for the list to free.
        db_index *index = _db_index_add(db, c.index_type, 0, sizeof(db_index_volume));
        // Clears only what lies beyond the common base, so the fields that _db_index_add() filled
        // in stay as they are.
        memset(reinterpret_cast<uint8_t *>(index) + sizeof(db_index), 0,
               sizeof(db_index_volume) - sizeof(db_index));
        // Made in every case but used as the parent only by records that are not roots. It is
        // small, so it never enters the large list checked below.
        void *parent_record =
            _db_record_alloc(db, index, nullptr, "C:", 2, 8, _db_folder_tail_size(c.index_type));
        db_folder *parent = c.is_root ? nullptr : static_cast<db_folder *>(parent_record);
        std::string name(c.name_length, 'n');
        name[0] = 'N';
        const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        void *record;
        // Ordinary NTFS and ReFS folders have allocators that take the id. Other shapes use the
        // general one, after which the test has to fill the tail itself.
        if (c.is_folder && !c.is_root && c.index_type == DB_INDEX_NTFS) {
            record = _db_ntfs_folder_alloc(db, 0x1122334455667788ull, parent, name.data(), name.size());
        } else if (c.is_folder && !c.is_root && c.index_type == DB_INDEX_REFS) {
            record = _db_refs_folder_alloc(db, id, parent, name.data(), name.size());
        } else {
            size_t tail = c.is_folder ? _db_folder_tail_size(c.index_type) : 0;
            // Only a root is given the index; any other record gets null here and must reach its
            // index through its parent.
            record = _db_record_alloc(db, c.is_root ? index : nullptr, parent, name.data(), name.size(),
                                      c.is_folder ? 8 : 16, tail);
            // The child count is stored in the tail and is only ever stepped up or down, so it has
            // to start from zero.
            if (tail) memset(_db_folder_get_tail(db, record), 0, tail);
            if (tail && c.index_type == DB_INDEX_NTFS) {
                uint64_t frn = 0x1122334455667788ull;
                memcpy(_db_folder_get_tail(db, record), &frn, 8);
            }
            if (tail && c.index_type == DB_INDEX_REFS) memcpy(_db_folder_get_tail(db, record), id, 16);
        }
        const uint8_t *handle = static_cast<const uint8_t *>(record);
        EXPECT_EQ(_db_item_get_parent(record), parent);
        EXPECT_EQ(_db_item_get_name_length(record), c.name_length);
        // The length byte stops at 255, which marks a long name; the real length is then held
        // outside this byte, so 255 itself already needs the 4 extra bytes.
        EXPECT_EQ(handle[8], c.name_length >= 255 ? 255 : c.name_length);
        EXPECT_EQ(std::string(_db_item_get_name(record), c.name_length), name);
        EXPECT_EQ(_db_item_get_data(record), handle + 9 + c.name_length);
        EXPECT_EQ(_db_item_get_index(record), index);
        // The tree is one level deep, so the root is either the record itself or its parent.
        EXPECT_EQ(_db_item_get_root(record), c.is_root ? record : parent_record);
        if (c.is_root) {
            // The index pointer lies 8 bytes before the handle, 12 with a long name.
            const uint8_t *at = handle - (c.name_length >= 255 ? 12 : 8);
            db_index *stored;
            // Copied with memcpy because a record's address need not be aligned for a pointer.
            memcpy(&stored, at, sizeof(stored));
            EXPECT_EQ(stored, index);
        }
        // All ones in the first 8 data bytes. In a folder the tail follows directly, so a write
        // that ran too far would damage the id checked next.
        _db_item_set_u64(record, 0, 0xFFFFFFFFFFFFFFFFull);
        EXPECT_EQ(_db_item_get_u64(record, 0), 0xFFFFFFFFFFFFFFFFull);
        if (c.is_folder && c.index_type == DB_INDEX_NTFS) {
            EXPECT_EQ(_db_folder_get_frn(db, static_cast<db_folder *>(record)), 0x1122334455667788ull);
            _db_ntfs_folder_inc_child_count(db, static_cast<db_folder *>(record));
            _db_ntfs_folder_inc_child_count(db, static_cast<db_folder *>(record));
            _db_ntfs_folder_dec_child_count(db, static_cast<db_folder *>(record));
            // Two steps up and one down from zero leave 1.
            EXPECT_EQ(_db_ntfs_folder_get_child_count(db, static_cast<db_folder *>(record)), 1);
        }
        if (c.is_folder && c.index_type == DB_INDEX_REFS) {
            EXPECT_EQ(memcmp(_db_folder_get_file_id(db, static_cast<db_folder *>(record)), id, 16), 0);
            _db_refs_folder_inc_child_count(db, static_cast<db_folder *>(record));
            EXPECT_EQ(_db_refs_folder_get_child_count(db, static_cast<db_folder *>(record)), 1);
        }
        EXPECT_EQ(_db_item_is_in_file_list(db, c.is_folder, record), c.index_type == DB_INDEX_FILE_LIST);
        // The allocation starts at the first prefix.
        const uint8_t *start = handle - (c.is_root ? 8 : 0) - (c.name_length >= 255 ? 4 : 0);
        // The limit applies to the whole allocation and not to the name: the file with a 254-byte
        // name takes 279 bytes and is therefore large.
        bool large = c.size >= 256;
        if (large) {
            EXPECT_EQ(db->pool_large_last, start - 16);
        }
        if (c.is_folder) {
            // No size is passed, so the free function has to work out size and start from the
            // record itself.
            _db_folder_free(db, index, static_cast<db_folder *>(record));
        } else {
            _db_file_free(db, index, static_cast<db_file *>(record));
        }
        if (large) {
            // The record was the only large block, so the list must be empty again.
            EXPECT_EQ(db->pool_large_first, nullptr);
        } else {
            // Free lists are kept by exact size and give back the latest entry first, so getting
            // the same address proves that both size and start were right.
            EXPECT_EQ(_db_pool_alloc(db, c.size), start);
        }
        db_fixture_free(db);
    }
}

// Builds D: with the folders a and b, and the file f inside a. Layout flags 0 let the records do
// without data bytes.
TEST(DbRecord, AncestorTestCoversTheItemItselfAndItsChain)
{
    struct db *db = _db_new(nullptr);
    _db_layout_set_flags(&db->layout, 0);
    db_index *index = _db_index_add(db, DB_INDEX_FOLDER, 0, sizeof(db_index_folder));
    // The entry's own pointer is set to null so that freeing the database finds a defined value
    // there.
    static_cast<db_index_folder *>(index)->path = nullptr;
    db_folder *root = static_cast<db_folder *>(_db_record_alloc(db, index, nullptr, "D:", 2, 0, 0));
    db_folder *a = static_cast<db_folder *>(_db_record_alloc(db, nullptr, root, "a", 1, 0, 0));
    db_folder *b = static_cast<db_folder *>(_db_record_alloc(db, nullptr, root, "b", 1, 0, 0));
    void *file = _db_record_alloc(db, nullptr, a, "f", 1, 0, 0);
    // The walk starts at the item itself, so a folder counts as its own ancestor. It only goes
    // upwards, hence a is no ancestor of its root, and the sibling b is never met on the way from
    // f.
    EXPECT_TRUE(_db_folder_is_ancestor(a, a));
    EXPECT_TRUE(_db_folder_is_ancestor(a, file));
    EXPECT_TRUE(_db_folder_is_ancestor(root, file));
    EXPECT_FALSE(_db_folder_is_ancestor(b, file));
    EXPECT_FALSE(_db_folder_is_ancestor(a, root));
    db_fixture_free(db);
}

}  // namespace

}  // namespace db_pool_test
