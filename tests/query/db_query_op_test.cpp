// Op nodes: text operands in the four folds, constant nodes, the shared compares and tests, and
// freeing nodes and programs with what their operands own.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem.h"
#include "base/mem_internal.h"
#include "query/db_query_op.h"
#include "query/db_query_parse.h"

namespace db_query_op_test {

namespace {

std::string op_text(const db_query_op *op)
{
    return std::string(_db_query_op_text(op), static_cast<size_t>(_db_query_op_text_length(op)));
}

TEST(DbQueryOp, TextOperandIsFoldedByCaseAndDiacritics)
{
    struct Case {
        uint32_t flags;
        const char *folded;
    };
    const Case cases[] = {
        {TERM_CASE | TERM_DIACRITICS, "R\xC3\xA9sum\xC3\xA9"},
        {TERM_CASE, "Resume"},
        {TERM_DIACRITICS, "r\xC3\xA9sum\xC3\xA9"},
        {0, "resume"},
    };
    for (const Case &c : cases) {
        db_query_op *head = nullptr, *tail = nullptr;
        db_query_op *op =
            _db_query_op_new_text(&head, &tail, "R\xC3\xA9sum\xC3\xA9", c.flags | TERM_FILES_ONLY, 7, 1);
        EXPECT_EQ(head, op);
        EXPECT_EQ(tail, op);
        EXPECT_EQ(7, op->opcode);
        EXPECT_EQ(1u, op->filter_mark);
        EXPECT_EQ(nullptr, op->match_next);
        EXPECT_EQ(nullptr, op->nomatch_next);
        EXPECT_EQ(c.folded, op_text(op)) << c.flags;
        _db_query_op_free_list(head);
    }
    db_query_op *head = nullptr, *tail = nullptr;
    EXPECT_EQ(0, _db_query_op_text_length(_db_query_op_new_text(&head, &tail, "", 0, 2, 0)));
    _db_query_op_free_list(head);
}

TEST(DbQueryOp, ConstantNodesAppendAtTheTail)
{
    db_query_op *head = nullptr, *tail = nullptr;
    db_query_op *never = _db_query_op_new_const(&head, &tail, 0, 0);
    db_query_op *always = _db_query_op_new_const(&head, &tail, TERM_FOLDER_ALWAYS, 1);
    EXPECT_EQ(DB_QUERY_OP_NEVER, never->opcode);
    EXPECT_EQ(DB_QUERY_OP_ALWAYS, always->opcode);
    EXPECT_EQ(head, never);
    EXPECT_EQ(never->list_next, always);
    EXPECT_EQ(tail, always);
    EXPECT_EQ(nullptr, always->list_next);
    _db_query_op_free_list(head);
}

TEST(DbQueryOp, TextComparesOrderPrefixesFirstAndReverseFromTheEnd)
{
    auto item = [](const char *text) { return db_query_text_item{text, static_cast<int32_t>(strlen(text))}; };
    db_query_text_item ab = item("ab"), abc = item("abc"), b = item("b");
    EXPECT_LT(_db_query_compare_text(&ab, &abc), 0);
    EXPECT_GT(_db_query_compare_text(&abc, &ab), 0);
    EXPECT_LT(_db_query_compare_text(&abc, &b), 0);
    EXPECT_EQ(0, _db_query_compare_text(&ab, &ab));
    // Reverse: from the last character backwards; ab.txt and b.txt share ".txt" and "b", so the
    // shorter one comes first.
    const char *x = "ab.txt", *y = "b.txt";
    db_query_text_item rx{x + 5, 6}, ry{y + 4, 5};
    EXPECT_GT(_db_query_compare_text_reverse(&rx, &ry), 0);
    EXPECT_LT(_db_query_compare_text_reverse(&ry, &rx), 0);
    uint64_t keys[] = {1, 0xFFFFFFFFFFFFFFFFull};
    EXPECT_EQ(-1, _db_query_compare_list_key(&keys[0], &keys[1]));
    EXPECT_EQ(1, _db_query_compare_list_key(&keys[1], &keys[0]));
    EXPECT_EQ(0, _db_query_compare_list_key(&keys[1], &keys[1]));
}

TEST(DbQueryOp, TextTestsFollowTheFlavourOfTheFlags)
{
    struct Case {
        const char *text;
        const char *prefix;  // folded already
        uint32_t flags;
        int starts;
        bool equal;
    };
    const Case cases[] = {
        {"Résumé", "Résumé", TERM_CASE | TERM_DIACRITICS, 1, true},
        {"Résumé", "résumé", TERM_CASE | TERM_DIACRITICS, 0, false},
        {"ab", "abc", TERM_CASE | TERM_DIACRITICS, 0, false},
        {"Résumé.doc", "Resume", TERM_CASE, 1, false},
        {"Résumé", "Resume", TERM_CASE, 1, true},
        {"RÉSUMÉ", "résumé", TERM_DIACRITICS, 1, true},
        {"RESUME", "résumé", TERM_DIACRITICS, 0, false},
        {"RÉSUMÉ", "resume", 0, 1, true},
    };
    for (const Case &c : cases) {
        int32_t tl = static_cast<int32_t>(strlen(c.text)), pl = static_cast<int32_t>(strlen(c.prefix));
        EXPECT_EQ(c.starts, _db_query_text_starts_with(c.text, tl, c.prefix, pl, c.flags) ? 1 : 0) << c.text;
        EXPECT_EQ(c.equal, _db_query_text_compare(c.text, tl, c.prefix, pl, c.flags) == 0) << c.text;
    }
    EXPECT_GT(_db_query_text_compare("b", 1, "a", 1, TERM_CASE | TERM_DIACRITICS), 0);
}

TEST(DbQueryOp, AbsolutePathsStartWithADriveOrTwoBackslashes)
{
    EXPECT_EQ(1, _db_query_is_absolute_path("c:"));
    EXPECT_EQ(1, _db_query_is_absolute_path("Z:\\x"));
    EXPECT_EQ(1, _db_query_is_absolute_path("\\\\x"));
    EXPECT_EQ(0, _db_query_is_absolute_path("\\x"));
    EXPECT_EQ(0, _db_query_is_absolute_path("1:"));
    EXPECT_EQ(0, _db_query_is_absolute_path(""));
}

// The release function of the test matchers: what it was handed.
std::vector<std::string> released;

void record_release(const char *pattern, int32_t length)
{
    released.emplace_back(pattern, static_cast<size_t>(length));
}

// A node of that opcode: a matcher, `gap` bytes of further operands, then the pattern.
db_query_op *matcher_node(db_query_op **head, db_query_op **tail, int32_t opcode, int32_t gap,
                          const char *pattern)
{
    int32_t length = static_cast<int32_t>(strlen(pattern));
    int32_t size = static_cast<int32_t>(sizeof(db_query_op) + sizeof(db_query_matcher)) + gap + length;
    db_query_op *op = _db_query_op_new(head, tail, size, opcode, 0);
    db_query_matcher *m = static_cast<db_query_matcher *>(_db_query_op_operands(op));
    m->match = nullptr;
    m->addref = nullptr;
    m->release = record_release;
    m->pattern_length = length;
    char *after = reinterpret_cast<char *>(m + 1);
    memset(after, 0, static_cast<size_t>(gap));
    memcpy(after + gap, pattern, static_cast<size_t>(length));
    return op;
}

TEST(DbQueryOp, FreeingReleasesMatchersAndBlockChains)
{
    released.clear();
    released.reserve(8);
    // The bytes mem_alloc hands out from here on, net of frees: other threads of the test process
    // (the modal watcher, the system's own) use the same heap, so its block count cannot tell.
    _mem_set_limit(uint64_t(1) << 40);
    db_query_op *head = nullptr, *tail = nullptr;
    matcher_node(&head, &tail, 222, 0, "type pattern");
    matcher_node(&head, &tail, 366, sizeof(void *), "child pattern");
    matcher_node(&head, &tail, 355, 0, "tag pattern");
    db_query_op *frn =
        _db_query_op_new(&head, &tail, sizeof(db_query_op) + sizeof(db_query_frn_operands), 336, 0);
    db_query_frn_operands *operands = static_cast<db_query_frn_operands *>(_db_query_op_operands(frn));
    operands->id_low = 5;
    operands->id_high = 0;
    operands->chain = nullptr;
    // Three heap blocks linked through their first word; the heap would report a block freed
    // twice or never through mem_free's log, and a leak checker would see a missed one.
    for (int i = 0; i < 3; i++) {
        void *block = mem_alloc(64);
        memcpy(block, &operands->chain, sizeof(void *));
        operands->chain = block;
    }
    _db_query_op_new_const(&head, &tail, 1, 0);
    _db_query_op_free_list(head);
    EXPECT_EQ((std::vector<std::string>{"type pattern", "child pattern", "tag pattern"}), released);
    released.clear();
    // Every node and every block of the chain went back to the heap.
    EXPECT_EQ(0, _mem_held_since_limit());
    _mem_set_limit(0);
}

TEST(DbQueryOp, FreeingAProgramFollowsOnlyTheCreationOrder)
{
    db_query_op *head = nullptr, *tail = nullptr;
    db_query_op *a = _db_query_op_new_const(&head, &tail, 1, 0);
    db_query_op *b = _db_query_op_new_const(&head, &tail, 0, 0);
    db_query_op *c = matcher_node(&head, &tail, 223, 0, "once");
    // Decision links in a cycle: a walk by them would never end or free twice.
    a->match_next = b;
    b->match_next = c;
    c->match_next = a;
    c->nomatch_next = a;
    a->nomatch_next = c;
    released.clear();
    _db_query_op_free_list(head);
    EXPECT_EQ((std::vector<std::string>{"once"}), released);
}

}  // namespace

}  // namespace db_query_op_test
