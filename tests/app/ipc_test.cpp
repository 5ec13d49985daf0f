// Inter-process requests in-process: the highlighted forms and the sort numbers.
#include <gtest/gtest.h>

#include <string>

#include "app/ipc.h"
#include "app/ipc_internal.h"
#include "base/utf8_buf.h"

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
        {"", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string mask;
        for (const char *m = c.mask; *m; m++) mask.push_back(*m == '1' ? 1 : 0);
        utf8_buf out;
        utf8_buf_init(&out);
        ipc_mark_highlights(&out, c.text, (const uint8_t *)mask.data());
        EXPECT_EQ(c.expected, std::string(out.buf, (size_t)out.len));
        utf8_buf_kill(&out);
    }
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
