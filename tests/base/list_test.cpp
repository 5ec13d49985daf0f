// The doubly linked list helpers: linking at the tail and unlinking from any place, also for a
// record on two lists at once.
#include <gtest/gtest.h>

#include <string>

#include "base/list.h"

namespace list_test {

namespace {

struct record {
    char name;
    record *next, *prev;
    record *other_next, *other_prev;  // a second list the record sits on
};

// The names from head to tail, checked against the walk from tail to head.
template <typename Next, typename Prev> std::string walk(record *head, record *tail, Next next, Prev prev)
{
    std::string forward, backward;
    for (record *r = head; r; r = r->*next) forward += r->name;
    for (record *r = tail; r; r = r->*prev) backward.insert(backward.begin(), r->name);
    EXPECT_EQ(forward, backward);
    return forward;
}

std::string reversed(std::string text)
{
    return std::string(text.rbegin(), text.rend());
}

TEST(BaseList, UnlinkKeepsTheRestInOrderOnEitherList)
{
    struct Case {
        const char *name;
        int count, unlinked;  // records a, b, c... and the index of the one taken out
        const char *left;
    };
    const Case cases[] = {
        {"only", 1, 0, ""},
        {"first", 3, 0, "bc"},
        {"middle", 3, 1, "ac"},
        {"last", 3, 2, "ab"},
    };
    for (const Case &c : cases) {
        record records[3] = {};
        record *head = nullptr, *tail = nullptr;
        // The second list holds the same records in the opposite order.
        record *other_head = nullptr, *other_tail = nullptr;
        for (int i = 0; i < c.count; i++) {
            records[i].name = char('a' + i);
            list_link_tail(&head, &tail, &records[i]);
        }
        for (int i = c.count - 1; i >= 0; i--)
            list_link_tail(&other_head, &other_tail, &records[i], &record::other_next, &record::other_prev);
        EXPECT_EQ(walk(head, tail, &record::next, &record::prev), std::string("abc", c.count)) << c.name;

        list_unlink(&head, &tail, &records[c.unlinked]);
        EXPECT_EQ(walk(head, tail, &record::next, &record::prev), c.left) << c.name;
        // The other list still holds every record.
        EXPECT_EQ(walk(other_head, other_tail, &record::other_next, &record::other_prev),
                  reversed(std::string("abc", c.count)))
            << c.name;

        list_unlink(&other_head, &other_tail, &records[c.unlinked], &record::other_next, &record::other_prev);
        EXPECT_EQ(walk(other_head, other_tail, &record::other_next, &record::other_prev), reversed(c.left))
            << c.name;
        // Linked again, the record comes back at the tail.
        list_link_tail(&head, &tail, &records[c.unlinked]);
        EXPECT_EQ(walk(head, tail, &record::next, &record::prev),
                  std::string(c.left) + char('a' + c.unlinked))
            << c.name;
    }
}

}  // namespace

}  // namespace list_test
