// The CTP client's pure tables: the display name, the link forms of server paths with and
// without rewrite pairs, the URL escape, sort names and fast sorts, and the operation table's
// default slots.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/config_lists.h"
#include "net/ctp_client_internal.h"
#include "support/scoped_value.h"
#include "support/test_buf.h"

namespace ctp_client_link_test {

namespace {

// A client record that never connected: enough for the texts built from host, user and port.
struct OfflineClient {
    // These strings own the text that the client record points to. A copied OfflineClient would
    // still point into the strings of the first one, so each is built in place.
    std::string host, user, password;
    // Starts zeroed, so whatever the constructor does not set is 0 or null.
    ctp_client c{};
    // Takes the pointers from the member strings and not from the arguments, so they stay valid as
    // long as the object does.
    OfflineClient(const char *h, const char *u, const char *p, int32_t port, int32_t link_type)
        : host(h), user(u), password(p)
    {
        c.host = host.data();
        c.user = user.data();
        c.password = password.data();
        c.port = port;
        c.link_type = link_type;
    }
};

TEST(CtpClientTexts, DisplayNameCarriesUserPasswordAndOddPort)
{
    struct Case {
        const char *user, *password;
        int32_t port;
        const char *expected;
    };
    // Port 21, the FTP default, is left out; 2121 is shown. A password without a user keeps its
    // colon, as in ":pw@srv", and with neither there is no "@".
    const Case cases[] = {
        {"u", "p", 21, "u:p@srv"}, {"", "", 2121, "srv:2121"}, {"u", "", 21, "u@srv"},
        {"", "pw", 21, ":pw@srv"}, {"", "", 21, "srv"},
    };
    for (const Case &k : cases) {
        OfflineClient o("srv", k.user, k.password, k.port, 0);
        TestBuf out;
        ctp_client_get_display_name(&o.c, &out.b);
        EXPECT_EQ(out.str(), k.expected) << k.user << " " << k.password << " " << k.port;
    }
}

TEST(CtpClientTexts, ResultLinksFollowRewritePairsThenTheLinkType)
{
    struct Pair {
        const char *pattern, *substitution;
    };
    // The user field may hold "user:password"; the loop below splits it.
    struct Case {
        std::vector<Pair> pairs;
        int32_t link_type;
        const char *user;
        int32_t port;
        const char *text, *expected;
    };
    const Case cases[] = {
        {{}, 0, "", 21, "C:\\Users", "C:\\Users"},
        {{}, 1, "", 21, "C:\\Users", "\\\\srv\\C\\Users"},
        {{}, 2, "", 21, "C:\\Users", "\\\\srv\\C$\\Users"},
        {{}, 3, "", 21, "C:\\Users", "ftp://srv/C%3A/Users"},
        {{}, 3, "u:p", 2121, "D:\\a b", "ftp://u:p@srv:2121/D%3A/a b"},
        {{}, 1, "", 21, "\\\\nas\\share\\x", "\\\\nas\\share\\x"},
        {{}, 2, "", 21, "\\\\nas\\share\\x", "\\\\nas\\share\\x"},
        {{}, 3, "", 21, "\\\\nas\\share", "ftp://srv///nas/share"},
        {{}, 3, "", 21, "", ""},
        {{}, 1, "", 21, "", ""},
        // Pairs: ASCII case only, the first that matches, an empty pattern matching all.
        {{{"c:\\USERS", "H:"}}, 2, "", 21, "C:\\Users\\a", "H:\\a"},
        {{{"C:\\", "X:\\"}, {"C:\\Users", "Y:"}}, 3, "", 21, "C:\\Users\\a", "X:\\Users\\a"},
        {{{"E:\\", "X:\\"}, {"C:\\Users", "Y:"}}, 3, "", 21, "C:\\Users\\a", "Y:\\a"},
        {{{"", "pre-"}}, 1, "", 21, "C:\\a", "pre-C:\\a"},
        {{{"C:\\\xc3\x89", "Z:"}}, 2, "", 21, "C:\\\xc3\xa9t\xc3\xa9", "\\\\srv\\C$\\\xc3\xa9t\xc3\xa9"},
        {{{"C:\\\xc3\xa9", "Z:"}}, 2, "", 21, "C:\\\xc3\xa9t\xc3\xa9", "Z:t\xc3\xa9"},
    };
    for (const Case &k : cases) {
        std::string user = k.user, password;
        // Splits at the first colon; without one the password stays empty.
        if (size_t colon = user.find(':'); colon != std::string::npos) {
            password = user.substr(colon + 1);
            user.resize(colon);
        }
        OfflineClient o("srv", user.c_str(), password.c_str(), k.port, k.link_type);
        std::vector<std::string> texts;
        // Sized in full before the links are set, because next points into the vector and growing
        // it would move the records.
        std::vector<config_rewrite_pair> pairs(k.pairs.size());
        for (size_t i = 0; i < pairs.size(); i++) {
            pairs[i].pattern = const_cast<char *>(k.pairs[i].pattern);
            pairs[i].substitution = const_cast<char *>(k.pairs[i].substitution);
            // Chains the pairs in table order, which decides the match; the last one ends the list
            // with null.
            pairs[i].next = i + 1 < pairs.size() ? &pairs[i + 1] : nullptr;
        }
        // Stays below pairs, so that it is destroyed before the records it points to. A case
        // without pairs sets a null head.
        ScopedValue<config_rewrite_pair *> head(config_rewrite_pair_head,
                                                pairs.empty() ? nullptr : &pairs[0]);
        TestBuf out;
        _ctp_client_result_link(&o.c, k.text, &out.b);
        EXPECT_EQ(out.str(), k.expected) << k.text << " type " << k.link_type;
    }
}

TEST(CtpClientTexts, UrlEscapeTurnsReservedBytesToHexAndKeepsTheRest)
{
    struct Case {
        const char *text, *expected;
    };
    // A slash in the text becomes %2F while a backslash becomes a slash, so the plain slashes in
    // the output come from backslashes only. Space, &, +, = and UTF-8 bytes stay as they are.
    const Case cases[] = {
        {"#%/:?", "%23%25%2F%3A%3F"},
        {"a\\b\\c", "a/b/c"},
        {"\xc3\xa9 &+=", "\xc3\xa9 &+="},
        {"", ""},
    };
    for (const Case &k : cases) {
        TestBuf out;
        _ctp_client_buf_url_escape(&out.b, k.text);
        EXPECT_EQ(out.str(), k.expected) << k.text;
    }
}

TEST(CtpClientTexts, SortNamesAndFastSorts)
{
    struct Case {
        int32_t sort;
        const char *name;
        int fast;
    };
    // The name and the fast flag are separate answers: 8 and 18 both fall back to NAME_ASCENDING,
    // yet only 18 is fast.
    const Case cases[] = {
        {0, "NAME_ASCENDING", 1},
        {1, "NAME_DESCENDING", 1},
        {4, "SIZE_ASCENDING", 0},
        {8, "NAME_ASCENDING", 0},
        {9, "NAME_ASCENDING", 0},
        {18, "NAME_ASCENDING", 1},
        {20, "DATE_RECENTLY_CHANGED_ASCENDING", 1},
        {21, "DATE_RECENTLY_CHANGED_DESCENDING", 1},
        {22, "NAME_ASCENDING", 0},
        {24, "NAME_ASCENDING", 1},
        {25, "NAME_ASCENDING", 1},
        {13, "DATE_MODIFIED_DESCENDING", 0},
    };
    for (const Case &k : cases) {
        TestBuf out;
        ctp_client_sort_name(&out.b, k.sort);
        EXPECT_EQ(out.str(), k.name) << k.sort;
        // The client is null, so the answer must come from the sort number alone.
        EXPECT_EQ(ctp_client_query_ops.is_fast_sort(nullptr, k.sort), k.fast) << k.sort;
    }
}

TEST(CtpClientTable, NoSlotIsNullAndDefaultSlotsAnswerTheirValues)
{
    typedef void (*slot)();
    // Views the table as a plain array of function pointers, which holds only while query_ops has
    // nothing but such slots. The pointers are just compared with null here; calls go through the
    // typed members below.
    const slot *slots = reinterpret_cast<const slot *>(&ctp_client_query_ops);
    for (int i = 0; i < QUERY_OPS_SLOT_COUNT; i++) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    const query_ops &o = ctp_client_query_ops;
    // A value no default would give, so the check after the two size calls shows that neither
    // wrote to it.
    uint64_t size = 7;
    // Every call here passes a null client, so a default slot that began to use its client would
    // crash this test.
    EXPECT_EQ(o.is_busy(nullptr), 0);
    EXPECT_EQ(o.get_result_file_info_change(nullptr, 3), 0u);
    EXPECT_EQ(o.get_result_run_count(nullptr, 3), 0u);
    EXPECT_EQ(o.get_result_date_run(nullptr, 3), UINT64_MAX);
    EXPECT_EQ(o.cancel_query(nullptr), 0);
    EXPECT_EQ(o.get_top_run_result_index(nullptr), -1);
    EXPECT_EQ(o.get_last_run_result_index(nullptr), -1);
    EXPECT_EQ(o.is_db_loaded(nullptr), 1);
    EXPECT_EQ(o.get_total_result_size(nullptr, &size), 0);
    EXPECT_EQ(o.get_total_selection_size(nullptr, &size), 0);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(o.get_result_index_from_filename(nullptr, "C:\\a"), -1);
    // The slots that do nothing take any arguments and leave them alone.
    o.request_fileinfo(nullptr, 0, 10, 0xFF);
    // There is no result to compare: these calls pass by returning with a null client.
    o.read_extended_info_on_selection(nullptr, 0xFF, 1, 2);
    o.set_selection_run_count(nullptr, 1, 5);
    o.run_history_save(nullptr);
}

}  // namespace

}  // namespace ctp_client_link_test
