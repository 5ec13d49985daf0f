/*
 * Checks the memory helpers by their visible results and by the internal count of bytes held since
 * a limit was set. The comparison, move, page and region tests run in the test process itself. A
 * failed mem_alloc ends its process, so that path runs in a child started by run_child, and the
 * parent then reads the exit code, the log in a temporary folder and the message box. The limit
 * and the held count belong to no object that is passed in, so the tests that set a limit put it
 * back to 0 at the end.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>

#include "base/debug.h"
#include "base/mem.h"
#include "base/mem_internal.h"
#include "support/harness.h"

namespace mem_test {

TEST(Mem, CompareGivesTheUnsignedByteDifference)
{
    struct Case {
        const char *a;
        const char *b;
        uint64_t count;
        int32_t expected;
    };
    // Bytes compare as unsigned: 0xFF against 0x01 gives 255 - 1 = 254, where signed chars would
    // give -1 - 1 = -2. Only the counted bytes matter, so abc and abd are equal over 2 bytes.
    const Case cases[] = {
        {"a\xFF", "a\x01", 2, 254},
        {"a\x01", "a\xFF", 2, -254},
        {"same", "same", 4, 0},
        {"abc", "abd", 2, 0},
        {"", "", 0, 0},
        // The difference past the first eight-byte word is found too.
        {"0123456789", "0123456788", 10, 1},
        {"01234567\x80", "01234567\x7F", 9, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(c.expected, mem_compare(c.a, c.b, c.count));
    }
}

TEST(Mem, MoveHandlesOverlapInBothDirections)
{
    // The source stays at offset 12, so the lowest byte touched is 12 - 9 = 3 and the highest 12 +
    // 9 + 37 - 1 = 57, both inside the 64 bytes. The shifts cover a target before, on and after
    // the source.
    for (int length = 1; length <= 37; length += 4) {
        for (int shift = -9; shift <= 9; shift++) {
            uint8_t area[64];
            uint8_t expected[64];
            for (int i = 0; i < 64; i++) {
                // Seven is odd, so the 64 values all differ and a byte taken from the wrong place
                // shows.
                area[i] = uint8_t(i * 7 + 1);
            }
            memcpy(expected, area, sizeof(area));
            int from = 12;
            int to = from + shift;
            for (int i = 0; i < length; i++) {
                // Reads from area, which has not been moved yet, so overlap cannot disturb the
                // expected bytes.
                expected[to + i] = area[from + i];
            }
            EXPECT_EQ(area + to, mem_move(area + to, area + from, uint64_t(length)));
            EXPECT_EQ(0, memcmp(expected, area, sizeof(area))) << "length " << length << " shift " << shift;
        }
    }
    // The edge case as stated: 10 bytes from offset 0 to offset 3.
    uint8_t a[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    mem_move(a + 3, a, 10);
    const uint8_t after[16] = {0, 1, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15};
    EXPECT_EQ(0, memcmp(after, a, sizeof(a)));
}

TEST(Mem, CopySetAndHeapBlocks)
{
    uint8_t *p = static_cast<uint8_t *>(mem_alloc(1000));
    EXPECT_EQ(p, mem_set(p, 0xAB, 1000));
    uint8_t *q = static_cast<uint8_t *>(mem_try_alloc(1000));
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(q, mem_copy(q, p, 1000));
    EXPECT_EQ(0, mem_compare(p, q, 1000));
    // Only the last byte differs now, so the comparison must reach offset 999 to give 0xAB - 0 =
    // 0xAB.
    mem_set(q + 999, 0, 1);
    EXPECT_EQ(0xAB, mem_compare(p, q, 1000));
    mem_free(p);
    mem_try_free(q);
    mem_free_callback(nullptr, mem_alloc(16));
    mem_free(nullptr);
    mem_try_free(nullptr);
    // Far beyond any heap: the fallible allocator answers null.
    EXPECT_EQ(nullptr, mem_try_alloc(uint64_t(1) << 62));
}

TEST(Mem, PagesGivenBackAreHandedOutAgainAndCountAsFreed)
{
    // The held count starts again from here. The limit of 2^40 bytes is far above what the test
    // takes, so it refuses nothing.
    _mem_set_limit(uint64_t(1) << 40);
    void *page = mem_page_alloc();
    mem_set(page, 0x5A, MEM_PAGE_SIZE);
    EXPECT_EQ(int64_t(MEM_PAGE_SIZE), _mem_held_since_limit());
    mem_page_free(page);
    EXPECT_EQ(0, _mem_held_since_limit());
    // The page waits for the next one asked for, and counts again once taken.
    void *again = mem_page_alloc();
    EXPECT_EQ(page, again);
    EXPECT_EQ(int64_t(MEM_PAGE_SIZE), _mem_held_since_limit());
    // A block of another size goes back to the heap.
    mem_page_free(mem_alloc(1000));
    // Taking the 1000 bytes and giving them back cancel out, which leaves only the page in again.
    EXPECT_EQ(int64_t(MEM_PAGE_SIZE), _mem_held_since_limit());
    mem_page_free(again);
    EXPECT_EQ(0, _mem_held_since_limit());
    _mem_set_limit(0);
}

TEST(Mem, RegionGrowsInPlaceWithinItsReservation)
{
    _mem_set_limit(uint64_t(1) << 40);
    mem_region region;
    ASSERT_EQ(1, mem_region_reserve(&region, uint64_t(8) << 20));
    // Reserving address space holds no memory yet; the count moves only with a commit.
    EXPECT_EQ(0, _mem_held_since_limit());
    // A commit makes its bytes usable and keeps what was written before it where it was.
    ASSERT_EQ(1, mem_region_commit(&region, 100));
    uint8_t *base = region.base;
    mem_set(base, 0x11, 100);
    // The size is the total wanted from the base, not an addition: 5 MiB here and 8 MiB below both
    // fit the 8 MiB reservation, while as additions they would come to 13 MiB.
    ASSERT_EQ(1, mem_region_commit(&region, uint64_t(5) << 20));
    EXPECT_EQ(base, region.base);
    EXPECT_EQ(0x11, base[99]);
    base[(uint64_t(5) << 20) - 1] = 0x22;
    // Compared with region.committed rather than 5 MiB, so the check also holds if a commit takes
    // more than was asked for.
    EXPECT_EQ(int64_t(region.committed), _mem_held_since_limit());
    // Beyond the reservation nothing is committed and the bytes stay as they were.
    const uint64_t committed = region.committed;
    EXPECT_EQ(0, mem_region_commit(&region, (uint64_t(8) << 20) + 1));
    EXPECT_EQ(committed, region.committed);
    EXPECT_EQ(0x22, base[(uint64_t(5) << 20) - 1]);
    EXPECT_EQ(1, mem_region_commit(&region, uint64_t(8) << 20));
    mem_region_release(&region);
    EXPECT_EQ(nullptr, region.base);
    EXPECT_EQ(0, _mem_held_since_limit());
    // A limit refuses a commit as it refuses an allocation.
    _mem_set_limit(uint64_t(4) << 20);
    ASSERT_EQ(1, mem_region_reserve(&region, uint64_t(8) << 20));
    EXPECT_EQ(1, mem_region_commit(&region, uint64_t(3) << 20));
    // The reservation has room for 6 MiB but the 4 MiB limit does not, and the refusal leaves the
    // first 3 MiB committed.
    EXPECT_EQ(0, mem_region_commit(&region, uint64_t(6) << 20));
    EXPECT_EQ(uint64_t(3) << 20, region.committed);
    mem_region_release(&region);
    EXPECT_EQ(0, _mem_held_since_limit());
    _mem_set_limit(0);
    // Far beyond any address space: refused.
    EXPECT_EQ(0, mem_region_reserve(&region, uint64_t(1) << 62));
    EXPECT_EQ(nullptr, region.base);
}

TEST(Mem, CharIsDigitOnlyForAsciiDigits)
{
    EXPECT_EQ(1, char_is_digit('0'));
    EXPECT_EQ(1, char_is_digit('9'));
    // The neighbours of '0' and '9' in ASCII, to catch a range that is one too wide.
    EXPECT_EQ(0, char_is_digit('/'));
    EXPECT_EQ(0, char_is_digit(':'));
    EXPECT_EQ(0, char_is_digit(0x0660));  // ARABIC-INDIC DIGIT ZERO
}

// ---------------------------------------------------------------------------------------------
// The fatal path of a failed allocation, in children

TEST_CHILD(mem_alloc_out_of_memory)
{
    // Both parent tests start this child; the argument chooses between the service case and the
    // one with a box.
    debug_is_service = child_arguments().size() == 1 && child_arguments()[0] == "service";
    // Opened before the allocation, since both parents look for the fatal line in the log.
    debug_open_log(0);
    mem_alloc(uint64_t(1) << 62);
    return 0;  // not reached: the fatal path ends the process
}

namespace {

// The source line number is left open, so edits to mem.cpp do not break the match. The number at
// the end is the requested size, 1 << 62, in hex.
const std::regex
    fatal_line(R"(src/base/mem\.cpp\(\d+\): mem_alloc\(\): Fatal error: out of memory 4000000000000000)");

}  // namespace

TEST(MemFatal, FailedAllocationAsServiceLogsAndExitsWith1)
{
    TempDir dir;
    RunOptions opts = temp_run_options(dir.path());
    opts.args = "service";
    RunResult r = run_child("mem_alloc_out_of_memory", opts);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(1u, r.exit_code);
    std::vector<std::string> log = read_debug_log(dir.path());
    ASSERT_EQ(1u, log.size());
    // Without two characters the size() - 2 below would wrap around.
    ASSERT_GE(log[0].size(), 2u);
    EXPECT_EQ("\r\n", log[0].substr(log[0].size() - 2));
    EXPECT_TRUE(std::regex_match(log[0].substr(0, log[0].size() - 2), fatal_line)) << log[0];
}

TEST(MemFatal, FailedAllocationShowsTheLineInABoxThenExitsWith1)
{
    TempDir dir;
    std::unique_ptr<ModalDismisser> dismisser;
    RunOptions opts = temp_run_options(dir.path());
    // A modal box waits for an answer, so the dismisser must be at work as soon as the child's
    // process id is known.
    opts.on_started = [&](DWORD pid) { dismisser = std::make_unique<ModalDismisser>(pid); };
    RunResult r = run_child("mem_alloc_out_of_memory", opts);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(1u, r.exit_code);
    ASSERT_TRUE(dismisser);
    std::vector<ModalBox> boxes = dismisser->boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Corvenlake", boxes[0].caption);
    EXPECT_TRUE(std::regex_match(boxes[0].text, fatal_line)) << boxes[0].text;
    std::vector<std::string> log = read_debug_log(dir.path());
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(boxes[0].text + "\r\n", log[0]);
}

}  // namespace mem_test
