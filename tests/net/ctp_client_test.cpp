// The CTP client against scripted servers on real 127.0.0.1 sockets in this process, driven
// through its operation table the way a search window drives it: the login and its statuses,
// the options each search sends, the hostile server's long lines and counts, the window slots,
// requery, stalls and connection failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/utf8_buf.h"
#include "ctp_fake_server.h"
#include "net/ctp_client_internal.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "result_source_driver.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "support/test_buf.h"

namespace ctp_client_test {

namespace {

std::string address(const char *user, uint16_t port)
{
    std::string text = user && *user ? std::string(user) + "@" : "";
    return text + "127.0.0.1:" + std::to_string(port);
}

std::vector<std::string> names(const ResultSourceDriver &d)
{
    std::vector<std::string> out;
    for (const DriverRow &r : d.rows) out.push_back(r.name);
    return out;
}

// The lines from index `from` on.
std::vector<std::string> since(const std::vector<std::string> &lines, size_t from)
{
    // The clamp makes a start past the end give an empty list, where plain begin() + from would
    // form an invalid iterator.
    return std::vector<std::string>(lines.begin() + (ptrdiff_t)std::min(from, lines.size()), lines.end());
}

// Shared by two scenarios: a server that refuses the password and one that answers 530 to USER
// itself must lead to the same text.
constexpr const char *DISCONNECTED_LOGIN = "Disconnected from CTP server: Invalid username or password.";

// The default server script answers a query with the protocol lines it got since its last answer,
// so result names double as a record of what the client sent. One connection is used throughout,
// and each part depends on the options and selection that the part before left behind.
TEST(CtpClientFake, LoginStatusesAndTheOptionsEachSearchSends)
{
    CtpFakeServer server;
    ResultSourceDriver d;
    ASSERT_TRUE(d.connect(address("", server.port())));
    // The first status came before ctp_client_create returned.
    ASSERT_EQ(d.statuses, std::vector<std::string>{"Connecting to CTP Server..."});
    DriverSearch s;
    s.text = "abc";
    // A count of 0 asks for no rows, yet the reply still carries a total: rows stay empty below
    // while the total is 6, one for each line sent.
    s.count = 0;
    d.search(s);  // made right away: it waits for the login
    // The second argument is the index in d.codes to search from. 0 accepts an event from the very
    // start, while later waits pass the size taken before their action, so an older results event
    // cannot satisfy them.
    ASSERT_TRUE(d.wait_code(CTP_CLIENT_EVENT_RESULTS, 0)) << d.error;
    EXPECT_EQ(d.statuses, (std::vector<std::string>{"Connecting to CTP Server...", "Waiting for response...",
                                                    "Sending user...", "", "Sending query...", ""}));
    // Neither an error (1) nor a requery (4) may turn up during a plain login and search.
    for (int code : d.codes) EXPECT_TRUE(code == 3 || code == 2) << code;
    // Only what differs from a new connection's values, in the wire order; a COUNT of 0 goes out
    // because a new connection holds "all".
    EXPECT_EQ(server.received(),
              (std::vector<std::string>{"USER anonymous", "OPTS UTF8 ON", "Corvenlake PATH_COLUMN 1",
                                        "Corvenlake COUNT 0", "Corvenlake SEARCH abc", "Corvenlake QUERY"}));
    EXPECT_TRUE(d.rows.empty());
    EXPECT_EQ(d.total, 6);

    // A named action and the exact lines it must put on the wire. The list is a difference from
    // what the connection already holds, so a step cannot be moved or dropped without changing
    // what the later ones expect.
    struct Step {
        const char *what;
        std::function<void()> run;
        std::vector<std::string> sent;
    };
    const Step steps[] = {
        {"all columns and a count",
         [&] {
             s.count = 50;
             s.columns = true;
             s.match_case = 1;
             s.filter_flags = CTP_FILTER_REGEX | CTP_FILTER_CASE;
             s.filter = "ext:txt";
             // Sort 13 goes out as DATE_MODIFIED_DESCENDING. The value stays in s, so the next
             // search repeats it and "one more letter" sends no SORT line.
             s.sort = 13;
             d.search(s);
         },
         {"Corvenlake SIZE_COLUMN 1", "Corvenlake ATTRIBUTES_COLUMN 1", "Corvenlake DATE_MODIFIED_COLUMN 1",
          "Corvenlake DATE_CREATED_COLUMN 1", "Corvenlake DATE_RECENTLY_CHANGED_COLUMN 1",
          "Corvenlake COUNT 50", "Corvenlake CASE 1", "Corvenlake FILTER_CASE 1", "Corvenlake FILTER_REGEX 1",
          "Corvenlake FILTER_SEARCH ext:txt", "Corvenlake SORT DATE_MODIFIED_DESCENDING",
          "Corvenlake QUERY"}},
        {"one more letter",
         [&] {
             s.text = "abcd";
             d.search(s);
         },
         {"Corvenlake SEARCH abcd", "Corvenlake QUERY"}},
        {"a sort",
         [&] { d.ops.sort(d.client, 8, 0, 0); },
         {"Corvenlake SORT NAME_ASCENDING", "Corvenlake QUERY"}},
        {"a refresh", [&] { d.ops.refresh(d.client); }, {"Corvenlake QUERY"}},
        {"a new offset",
         [&] {
             s.offset = 2;
             // The sort step changed the client to 8 through its operation table while s still
             // held 13. Bringing s in line keeps SORT out of this step's lines, leaving OFFSET and
             // QUERY.
             s.sort = 8;
             d.search(s);
         },
         {"Corvenlake OFFSET 2", "Corvenlake QUERY"}},
    };
    for (const Step &step : steps) {
        // Both sizes are taken before the action runs, so that neither its lines nor its results
        // event can be counted as old.
        size_t from = server.received().size(), codes = d.codes.size();
        step.run();
        ASSERT_TRUE(d.wait_code(CTP_CLIENT_EVENT_RESULTS, codes)) << step.what << d.error;
        // Comparing after the results event is sound because QUERY is the last line of a step:
        // once it is answered, the server has received everything before it.
        EXPECT_EQ(since(server.received(), from), step.sent) << step.what;
    }
    // The window starts at the offset sent: its rows are indexes 2 and 3 (the two lines sent).
    EXPECT_EQ(d.total, 4);
    EXPECT_EQ(d.ops.get_sort(d.client), 8);
    TestBuf name;
    // Result indexes count from the start of the whole result list, not from the window: with
    // offset 2 the first loaded row is index 2. Index 0 below is under the total but not loaded,
    // so its name is empty.
    d.ops.get_result_name(d.client, 2, &name.b);
    EXPECT_EQ(name.str(), "Corvenlake OFFSET 2");
    d.ops.get_result_name(d.client, 0, &name.b);
    EXPECT_EQ(name.str(), "");

    // A selected result stays selected in new results that hold the same path and name.
    EXPECT_EQ(d.ops.select_result(d.client, 3), 1);  // "Corvenlake QUERY"
    EXPECT_EQ(d.ops.select_result(d.client, 2), 1);  // "Corvenlake OFFSET 2", not sent again
    size_t codes = d.codes.size();
    // The offset is still 2 and a refresh sends one line, so the new reply holds just "Corvenlake
    // QUERY", now at index 2 instead of 3. The selection must follow the item to its new index,
    // and "Corvenlake OFFSET 2", which is gone from the results, must drop out of the count.
    d.ops.refresh(d.client);
    ASSERT_TRUE(d.wait_code(CTP_CLIENT_EVENT_RESULTS, codes));
    EXPECT_EQ(names(d), std::vector<std::string>{"Corvenlake QUERY"});
    EXPECT_EQ(d.ops.get_selection_count(d.client), 1);
    EXPECT_EQ(d.ops.is_result_selected(d.client, 2), 1);
    // The client has to close its side first, since the server keeps serving the connection until
    // then and the wait below would not finish.
    d.destroy();
    EXPECT_TRUE(server.wait_connection_done());
}

// One row of the scenario table: a server behaviour, the searches made against it, and the
// outcome, which is either an error text with the client gone or the names of the rows.
struct Scenario {
    // Also used as the user name in the address, so it shows up in the USER line that the default
    // script echoes as a result.
    const char *name;
    // A null script takes the server's default behaviour.
    CtpFakeServer::Script script;
    std::vector<std::vector<std::string>> batches;  // searches typed back to back; the first before the login
    int32_t count;
    const char *error;              // the code 1 text, or null for results
    std::vector<std::string> rows;  // names of the last commit
    // Runs after the common expectations, for totals, row values or received lines that a list of
    // names cannot show.
    std::function<void(const ResultSourceDriver &, const CtpFakeServer &)> check = nullptr;
};

// Logs in as the program's server does, then answers QUERY with the reply the test gives.
CtpFakeServer::Script answering(std::function<bool(CtpFakeConnection &)> query)
{
    // The reply function is captured by value because the script outlives this call. What that
    // function itself captures by reference must still live as long as the server.
    return [query](CtpFakeConnection &c) {
        if (!c.banner()) return;
        std::string line;
        while (c.read_line(&line)) {
            // USER is answered with 230, which completes the login without a password; any other
            // line but QUERY gets a plain 200. A false result from either branch ends the script,
            // and with it the connection.
            bool ok = line == "Corvenlake QUERY"
                          ? query(c)
                          : c.reply(line.rfind("USER", 0) == 0 ? "230 Ok." : "200 OK.");
            if (!ok) return;
        }
    };
}

// Each scenario gets a fresh server and client, so no option, selection or error carries over from
// one to the next.
TEST(CtpClientFake, ScriptedServerScenarios)
{
    // 32767 characters is the longest name the client takes. The oversized fields test near the
    // end sends one more and expects the connection to end.
    const std::string long_name(32767, 'n');
    const Scenario scenarios[] = {
        {"banner",
         nullptr,
         {{"x"}},
         100,
         nullptr,
         {"USER banner", "OPTS UTF8 ON", "Corvenlake PATH_COLUMN 1", "Corvenlake COUNT 100",
          "Corvenlake SEARCH x", "Corvenlake QUERY"}},
        {"user230",
         [](CtpFakeConnection &c) {
             // A greeting written by hand in place of banner(). The search has an empty text and a
             // count of 2, which leaves the first two of the logged lines as rows.
             if (!c.send("220 Hi\r\n")) return;
             c.serve();
         },
         {{""}},
         2,
         nullptr,
         {"USER user230", "OPTS UTF8 ON"}},
        {"pass530",
         [](CtpFakeConnection &c) {
             // This server wants the password "secret", but the address carries none, so the
             // client sends an empty PASS and is refused.
             if (c.banner()) c.serve("secret");
         },
         {{"x"}},
         10,
         DISCONNECTED_LOGIN,
         {},
         [](const ResultSourceDriver &, const CtpFakeServer &server) {
             // The exact list also shows that the search waiting for the login is never sent after
             // the refusal, and that the login is not tried again.
             EXPECT_EQ(server.received(), (std::vector<std::string>{"USER pass530", "PASS "}));
         }},
        {"user530",
         [](CtpFakeConnection &c) {
             std::string line;
             // The refusal comes before any PASS. The script then keeps the connection open, so
             // the error must come from the client's handling of 530 and not from a close by the
             // server.
             if (c.banner() && c.read_line(&line)) c.reply("530 Not for you.");
             c.drain();
         },
         {{"x"}},
         10,
         DISCONNECTED_LOGIN,
         {}},
        {"closeafteruser",
         [](CtpFakeConnection &c) {
             std::string line;
             // Returning right after USER closes the connection in the middle of the login, which
             // must be reported as a close and not as a bad password.
             if (c.banner()) c.read_line(&line);
         },
         {{"x"}},
         10,
         "Disconnected from CTP server: Connection closed by server",
         {}},
        {"resultlines",
         answering([](CtpFakeConnection &c) {
             // Field lines describe the item line that follows them. The reply mixes keyword case
             // and indentation, which must not matter, and ends with a PATH that no item follows,
             // which must not produce a third row.
             return c.send(
                 "200-Query results\r\n  result_count 3\r\n Path C:\\dir\r\n size 18446744073709551615\r\n"
                 " Date_Modified 2024-03-05T14:07:09.25Z\r\n ATTRIBUTES 32\r\n  FiLe a.txt\r\n"
                 " FOLDER C:\r\n PATH C:\\lost\r\n200 End.\r\n");
         }),
         {{"x"}},
         10,
         nullptr,
         {"a.txt", "C:"},
         [](const ResultSourceDriver &d, const CtpFakeServer &) {
             ASSERT_EQ(d.rows.size(), 2u);
             // The total is the server's RESULT_COUNT, even though just two items came with it.
             EXPECT_EQ(d.total, 3);
             EXPECT_EQ(d.rows[0].full_path_name, "C:\\dir\\a.txt");
             // The size sent is 2^64 - 1, the same number that marks an unknown size, so it cannot
             // be told apart from the folder below, which has no SIZE line at all.
             EXPECT_EQ(d.rows[0].size, UINT64_MAX);
             // Dates are kept as 100-nanosecond ticks since 1601 in UTC. The fraction .25 is
             // 2,500,000 ticks, which is the 2500000 at the end of this number.
             EXPECT_EQ(d.rows[0].date_modified, 133541212292500000ull);
             EXPECT_EQ(d.rows[0].attributes, 32u);
             EXPECT_EQ(d.rows[0].extension, "txt");
             EXPECT_FALSE(d.rows[0].folder);
             // The folder got none of the first item's values, and no extension.
             EXPECT_EQ(d.rows[1].path, "");
             EXPECT_TRUE(d.rows[1].folder);
             EXPECT_EQ(d.rows[1].size, UINT64_MAX);
             // Attributes that were not sent read as 0, unlike sizes and dates, whose missing
             // value is UINT64_MAX.
             EXPECT_EQ(d.rows[1].attributes, 0u);
             EXPECT_EQ(d.rows[1].extension, "");
         }},
        {"early",
         nullptr,
         {{"a", "ab", "abc"}},
         100,
         nullptr,
         {"USER early", "OPTS UTF8 ON", "Corvenlake PATH_COLUMN 1", "Corvenlake COUNT 100",
          "Corvenlake SEARCH abc", "Corvenlake QUERY"}},
        {"backtoback",
         nullptr,
         {{"x"}, {"y", "z"}},
         100,
         nullptr,
         {"Corvenlake SEARCH z", "Corvenlake QUERY"},
         [](const ResultSourceDriver &d, const CtpFakeServer &) { EXPECT_EQ(d.commits, 2); }},
        {"aborted",
         answering([](CtpFakeConnection &c) { return c.reply("426 query aborted."); }),
         {{"x"}},
         100,
         nullptr,
         {},
         [](const ResultSourceDriver &d, const CtpFakeServer &) { EXPECT_EQ(d.total, 0); }},
        {"plainftp",
         [](CtpFakeConnection &c) {
             // A server that knows none of the extension commands. The search then ends as an
             // empty result with no error text, and the client stays connected.
             if (!c.banner()) return;
             std::string line;
             while (c.read_line(&line)) {
                 bool extension = line.rfind("Corvenlake", 0) == 0;
                 if (!c.reply(extension ? "500 Syntax error, command unrecognized." : "230 Logged on."))
                     return;
             }
         },
         {{"x"}},
         100,
         nullptr,
         {}},
        // A long line is read whole; a name may be as long as a Windows path.
        {"longline",
         answering([&long_name](CtpFakeConnection &c) {
             // The NOTE line has a keyword the client does not use and is far longer than any
             // path. It must be read to its end and skipped without disturbing the FILE line after
             // it.
             return c.send("200-Query results\r\n RESULT_COUNT 1\r\n NOTE " + std::string(100000, 'x') +
                           "\r\n FILE " + long_name + "\r\n200 End.\r\n");
         }),
         {{"x"}},
         100,
         nullptr,
         {long_name}},
        {"toolong",
         answering([](CtpFakeConnection &c) {
             // 5 MB without a line end: the client has to give up on the unfinished line by its
             // length, since no line end will ever come.
             c.send("200-Query results\r\n FILE " + std::string(5 << 20, 'n'));
             // Holding the connection open makes the client the one that ends it; a close from
             // here could be reported as "Connection closed by server" instead.
             c.drain();
             return false;
         }),
         {{"x"}},
         100,
         "Disconnected from CTP server: Reply line too long.",
         {}},
        {"hugecount",
         answering([](CtpFakeConnection &c) {
             // 4294967295 does not fit a signed 32-bit total. It becomes 2147483646, one below the
             // largest such value, and not -1 as plain truncation would give.
             return c.send("200-Query results\r\n RESULT_COUNT 4294967295\r\n FILE a\r\n200 End.\r\n");
         }),
         {{"x"}},
         100,
         nullptr,
         {"a"},
         [](const ResultSourceDriver &d, const CtpFakeServer &) { EXPECT_EQ(d.total, 2147483646); }},
        {"manyitems",
         answering([](CtpFakeConnection &c) {
             // A server that ignores COUNT: 1000 items arrive for a search that asked for 10, and
             // the client must keep just the first ten.
             std::string out = "200-Query results\r\n RESULT_COUNT 1000\r\n";
             for (int i = 0; i < 1000; i++) out += " FILE f" + std::to_string(i) + "\r\n";
             return c.send(out + "200 End.\r\n");
         }),
         {{"x"}},
         10,
         nullptr,
         {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"}},
    };
    for (const Scenario &k : scenarios) {
        SCOPED_TRACE(k.name);
        // Declared before the driver, so on an early return from a failed assertion the client is
        // torn down before the server it is connected to.
        CtpFakeServer server(k.script);
        ResultSourceDriver d;
        ASSERT_TRUE(d.connect(address(k.name, server.port())));
        // In "early" the texts a, ab and abc are all made before the login is done, and just abc
        // reaches the wire. In "backtoback" the second batch adds y and z but a single commit,
        // whose rows show z: a newer search replaces the one before it.
        for (const std::vector<std::string> &batch : k.batches) {
            // Taken for each batch, so the results of the first batch do not end the wait of the
            // second.
            size_t codes = d.codes.size();
            // No messages are pumped between these searches, so the client cannot handle a reply
            // from the server in between. That is what makes them back to back.
            for (const std::string &text : batch) {
                DriverSearch s;
                s.text = text;
                s.count = k.count;
                d.search(s);
            }
            // Error scenarios never give a results event; for them the wait ends when the client
            // is gone, instead of running into its timeout.
            ASSERT_TRUE(d.pump_until([&] {
                return std::count(d.codes.begin() + (ptrdiff_t)codes, d.codes.end(), 2) > 0 || !d.client;
            }));
            if (!d.client) break;
        }
        if (k.error) {
            EXPECT_EQ(d.error, k.error);
            EXPECT_EQ(d.client, nullptr);
        } else {
            EXPECT_EQ(d.error, "");
            EXPECT_EQ(names(d), k.rows);
        }
        if (k.check) k.check(d, server);
        // Also reached by the error scenarios, where the client is already gone at this point.
        d.destroy();
        EXPECT_TRUE(server.wait_connection_done());
    }
}

// One committed window [10, 20) of a total of 100: items "n10" to "n19" under C:\d, n12 a folder.
CtpFakeServer::Script window_script()
{
    // The reply ignores the offset asked for: the same ten items come back for any search. The
    // last part of the slots test uses this to load a second window.
    return answering([](CtpFakeConnection &c) {
        std::string out = "200-Query results\r\n RESULT_COUNT 100\r\n";
        for (int i = 10; i < 20; i++) {
            // PATH is repeated for each item because it applies to the next item alone. Sent once,
            // it would leave n11 and the rest without a path.
            out += " PATH C:\\d\r\n";
            out += std::string(i == 12 ? " FOLDER" : " FILE") + " n" + std::to_string(i) +
                   (i == 12 ? "" : ".txt") + "\r\n";
        }
        return c.send(out + "200 End.\r\n");
    });
}

// The client holds ten rows out of a total of 100, so valid indexes exist on both sides that have
// no loaded item. The test goes through how each slot treats such an index compared with a loaded
// one.
TEST(CtpClientFake, SlotsOverOneCommittedWindow)
{
    CtpFakeServer server(window_script());
    ResultSourceDriver d;
    ASSERT_TRUE(d.connect(address("", server.port())));
    DriverSearch s;
    // The offset matches the first item the script sends, so row n10 has index 10 and the loaded
    // range is 10 to 19.
    s.offset = 10;
    s.count = 10;
    d.search(s);
    ASSERT_TRUE(d.wait_code(CTP_CLIENT_EVENT_RESULTS, 0)) << d.error;
    ASSERT_EQ(d.rows.size(), 10u);
    const query_ops &o = d.ops;
    void *c = d.client;

    // Selection inside and outside the window, with and without a remembered index.
    struct Case {
        const char *what;
        std::function<int()> run;
        int result;
        // Counts selected loaded items. A remembered index outside the window is not included,
        // which is why {50, 11} goes with a count of 1.
        int32_t selection_count;
        std::vector<int32_t> selected;  // slot 26 from n = 0 until -1
    };
    // There is room for a single index outside the window. While 50 is remembered, selecting 60
    // returns 0 and changes nothing, and deselecting 60 does not disturb 50.
    const Case cases[] = {
        {"select inside", [&] { return o.select_result(c, 11); }, 1, 1, {11}},
        {"select inside again", [&] { return o.select_result(c, 11); }, 0, 1, {11}},
        // Slot 26 gives the remembered index first, then every selected loaded item once.
        {"select outside remembers", [&] { return o.select_result(c, 50); }, 1, 1, {50, 11}},
        {"is selected outside", [&] { return o.is_result_selected(c, 50); }, 1, 1, {50, 11}},
        {"a second outside one", [&] { return o.select_result(c, 60); }, 0, 1, {50, 11}},
        {"deselect another outside", [&] { return o.deselect_result(c, 60); }, 0, 1, {50, 11}},
        {"deselect the remembered", [&] { return o.deselect_result(c, 50); }, 1, 1, {11}},
        {"invert outside remembers",
         [&] {
             // Index 70 can be remembered because the case before gave up 50. An invert outside
             // the window acts as a toggle on the remembered index, and the same call in the next
             // case forgets it.
             o.invert_result_selection(c, 70);
             return o.is_result_selected(c, 70);
         },
         1,
         1,
         {70, 11}},
        {"invert it again forgets",
         [&] {
             o.invert_result_selection(c, 70);
             return o.is_result_selected(c, 70);
         },
         0,
         1,
         {11}},
        {"invert inside",
         [&] {
             o.invert_result_selection(c, 13);
             return o.is_result_selected(c, 13);
         },
         1,
         2,
         {11, 13}},
        {"deselect inside", [&] { return o.deselect_result(c, 11); }, 1, 1, {13}},
        {"deselect inside again", [&] { return o.deselect_result(c, 11); }, 0, 1, {13}},
        {"range",
         [&] {
             // The arguments are a first index and a count: 18 with 5 means 18 to 22, cut at the
             // window's end to 18 and 19. Item 13 stays selected, so a range adds to the selection
             // and does not replace it.
             o.select_result_range(c, 18, 5);
             return o.is_result_selected(c, 19);
         },
         1,
         3,
         {13, 18, 19}},
        {"remembered before several", [&] { return o.select_result(c, 0); }, 1, 3, {0, 13, 18, 19}},
        {"remembered after the window",
         [&] {
             // 0 has to be given up first. While it is remembered, 99 would be turned down as 60
             // was.
             o.deselect_result(c, 0);
             return o.select_result(c, 99);
         },
         1,
         3,
         {99, 13, 18, 19}},
        {"select all forgets",
         [&] {
             // 99 is still remembered from the case before, so 5 is not taken. The expected list
             // then shows that select_all drops 99 too and leaves exactly the ten loaded items.
             o.select_result(c, 5);
             o.select_all(c);
             return o.is_result_selected(c, 5);
         },
         0,
         10,
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"invert all",
         [&] {
             // Leaves 11 to 19 selected with 10 clear, and 90 remembered outside. Inverting gives
             // just 10: the loaded items flip, and the remembered index is dropped instead of
             // being kept or flipped.
             o.deselect_result(c, 10);
             o.select_result(c, 90);
             return o.invert_all_selection(c);
         },
         1,
         1,
         {10}},
        {"deselect all",
         [&] {
             // Nothing is remembered at this point, so 3 is taken, and deselect_all has to clear
             // it along with the loaded item 10.
             o.select_result(c, 3);
             o.deselect_all(c);
             return o.is_result_selected(c, 3);
         },
         0,
         0,
         {}},
    };
    for (const Case &k : cases) {
        // The action runs before the count and the list are read, so both show the state it
        // leaves.
        EXPECT_EQ(k.run(), k.result) << k.what;
        EXPECT_EQ(o.get_selection_count(c), k.selection_count) << k.what;
        std::vector<int32_t> selected;
        // Walks the selection by position until the slot gives a negative index. For {99, 13, 18,
        // 19}, positions 0 to 3 give those values and position 4 gives -1.
        for (int32_t n = 0, i; (i = o.get_selection_result_index(c, n)) >= 0; n++) selected.push_back(i);
        EXPECT_EQ(selected, k.selected) << k.what;
    }

    // Folder and root answers of selections and results, texts of indexes outside the window.
    o.select_result(c, 12);
    // Selection slots take a position among the selected items and result slots take a result
    // index. Position 0 and index 12 mean the same folder here, because 12 is the one item
    // selected.
    EXPECT_EQ(o.is_folder_selection(c, 0), 1);
    EXPECT_EQ(o.is_root_selection(c, 0), 0);
    EXPECT_EQ(o.is_folder_result(c, 12), 1);
    EXPECT_EQ(o.is_folder_result(c, 13), 0);
    // 30 is below the total but not loaded, so nothing is known about it and the answer is 0.
    EXPECT_EQ(o.is_folder_result(c, 30), 0);
    TestBuf text, mask;
    o.get_selection_full_path_name(c, 0, &text.b);
    EXPECT_EQ(text.str(), "C:\\d\\n12");
    o.get_highlighted_result_name(c, 14, &text.b, &mask.b);
    EXPECT_EQ(text.str(), "n14.txt");
    // The name comes back without any highlight mask, so a caller must cope with an empty one.
    EXPECT_EQ(mask.b.len, 0);
    o.get_result_full_path_name(c, 9, &text.b);
    EXPECT_EQ(text.str(), "");
    // The folder n12 is loaded and still has an empty extension, while n13 beside it gives "txt".
    // The empty text here is due to its being a folder, not to the window.
    o.get_result_extension(c, 12, &text.b);
    EXPECT_EQ(text.str(), "");
    o.get_result_extension(c, 13, &text.b);
    EXPECT_EQ(text.str(), "txt");

    // Item references hold indexes below the total only.
    void *ref = o.itemref_create(c, 2, 99);
    EXPECT_EQ(o.itemref_get(c, ref), 99);
    // The total is 100, so 99 is the last index a reference can hold and 100 reads back as -1.
    // Being loaded does not matter: both 99 and 0 are outside the window and are kept.
    o.itemref_set(c, ref, 100);
    EXPECT_EQ(o.itemref_get(c, ref), -1);
    o.itemref_set(c, ref, 0);
    EXPECT_EQ(o.itemref_get(c, ref), 0);
    o.itemref_destroy(c, ref);

    // Type-ahead wraps to the items before the start.
    EXPECT_EQ(o.find_nearest_string_match_result(c, "N1", 2, 15), 15);
    EXPECT_EQ(o.find_nearest_string_match_result(c, "n11", 3, 15), 11);
    EXPECT_EQ(o.find_nearest_string_match_result(c, "x", 1, 0), -1);
    EXPECT_EQ(o.find_nearest_string_match_result(c, "n1", 2, 40), 10);

    // Ghosts follow the selection.
    o.deselect_all(c);
    o.select_result(c, 16);
    o.ghost_selection(c);
    EXPECT_EQ(o.is_ghost_result(c, 16), 1);
    EXPECT_EQ(o.is_ghost_result(c, 17), 0);
    o.clear_ghosts(c);
    EXPECT_EQ(o.is_ghost_result(c, 16), 0);

    // Cached information: missing values and the generic file icon outside the window; the
    // shell's type name fetched once for an item.
    result_file_info info;
    // The flags ask for everything, yet for an index that is not loaded the call must still fill
    // the whole structure, with values that say "unknown".
    EXPECT_EQ(o.get_cached_result_file_info(c, 40, 0xFF, &info), os_file_icon_index);
    EXPECT_EQ(info.fd.size, UINT64_MAX);
    EXPECT_EQ(info.fd.date_modified, UINT64_MAX);
    EXPECT_EQ(info.type_name, nullptr);
    o.get_cached_result_file_info(c, 13, RESULT_INFO_TYPE_NAME, &info);
    // The pointer is kept to compare with the second call below. The same address, and not just
    // the same text, shows that the name was stored and not fetched again.
    const char *type_name = info.type_name;
    ASSERT_NE(type_name, nullptr);
    TestBuf shell;
    os_shell_get_type_name("n13.txt", FILE_ATTRIBUTE_NORMAL, &shell.b);
    EXPECT_EQ(std::string(type_name), shell.str());
    o.get_cached_result_file_info(c, 13, RESULT_INFO_TYPE_NAME, &info);
    EXPECT_EQ(info.type_name, type_name);
    // The server sent no access date for this item, so it stays at the unknown value although the
    // item is loaded.
    EXPECT_EQ(info.fd.date_accessed, UINT64_MAX);

    // A remembered index becomes selected when a later window loads it.
    o.deselect_all(c);
    // Outside the present window of 10 to 19, so it is just remembered. The deselect_all before it
    // matters: the script sends the same ten items again, and an old selection of one of them
    // would be carried over by its path and name.
    o.select_result(c, 25);
    s.offset = 20;
    size_t codes = d.codes.size();
    d.search(s);
    ASSERT_TRUE(d.wait_code(CTP_CLIENT_EVENT_RESULTS, codes));
    // Once index 25 is loaded it counts as a selected item. It must then no longer be given as a
    // remembered index too, so position 1 is already the end of the list.
    EXPECT_EQ(o.get_selection_count(c), 1);
    EXPECT_EQ(o.get_selection_result_index(c, 0), 25);
    EXPECT_EQ(o.get_selection_result_index(c, 1), -1);
}

// A requery gives event 4 at once, and the driver answers it with a new search. If a query was
// already running, one more event follows later; a second call during that time is absorbed, so
// two calls still make 2 events and not 3.
TEST(CtpClientFake, RequeryAsksAgainOnceAndRepeatsAQueryInFlight)
{
    struct Case {
        const char *what;
        bool in_flight;
        int calls;
        // Events counted straight after the calls, before any message is pumped, so just those
        // given from inside ctp_client_requery itself.
        int requeries_at_once;
        int requeries_in_all;
    };
    const Case cases[] = {
        {"idle", false, 1, 1, 1},
        {"in flight", true, 1, 1, 2},
        {"twice in flight", true, 2, 1, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CtpFakeServer server;
        ResultSourceDriver d;
        ASSERT_TRUE(d.connect(address("", server.port())));
        DriverSearch s;
        d.search(s);
        ASSERT_TRUE(d.wait_code(CTP_CLIENT_EVENT_RESULTS, 0));
        // No messages are pumped after this search, so its reply cannot have been handled when the
        // requery is made.
        if (k.in_flight) d.search(s);
        // Taken after the search in flight is made, so the counts below start from the requery
        // calls.
        size_t from = d.codes.size();
        int commits = d.commits;
        for (int i = 0; i < k.calls; i++) ctp_client_requery(d.client);
        auto requeries = [&] { return (int)std::count(d.codes.begin() + (ptrdiff_t)from, d.codes.end(), 4); };
        EXPECT_EQ(requeries(), k.requeries_at_once);
        // Every requery searches again, and a query in flight is answered together with the search
        // made at once: the results settle once there are as many commits as requeries.
        ASSERT_TRUE(d.pump_until([&] { return d.commits - commits >= requeries(); }));
        // Nothing more follows: one more query answered proves the queue is empty.
        d.search(s);
        // Read before pumping again, so that the commit waited for belongs to the last search. Any
        // requery still queued would have shown up in the final count by then.
        int settled = d.commits;
        ASSERT_TRUE(d.pump_until([&] { return d.commits > settled; }));
        EXPECT_EQ(requeries(), k.requeries_in_all);
    }
}

// Kept at namespace scope because a window procedure is a plain function with nowhere to capture
// state.
bool probe_ran = false;
LRESULT CALLBACK probe_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_APP) probe_ran = true;
    return DefWindowProcW(window, message, wparam, lparam);
}

// The server goes silent at two points, once before it answers the login and once in the middle of
// a result line. The client must neither block the thread, nor report an error, nor change its
// status, and it must still be possible to destroy it while it waits.
TEST(CtpClientFake, StallsKeepTheStatusAndTheThreadFree)
{
    struct Case {
        const char *what;
        CtpFakeServer::Script script;
        const char *status;
    };
    const Case cases[] = {
        {"after the banner",
         [](CtpFakeConnection &c) {
             // The greeting is sent and then nothing more, so the client's USER line is never
             // answered.
             if (c.banner()) c.drain();
         },
         "Sending user..."},
        {"in a result line", answering([](CtpFakeConnection &c) {
             // The line stops without its line end. The client must keep "half" as unfinished
             // input and not take it as a complete name.
             c.send("200-Query results\r\n RESULT_COUNT 5\r\n FILE half");
             c.drain();
             return false;
         }),
         "Sending query..."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CtpFakeServer server(k.script);
        ResultSourceDriver d;
        ASSERT_TRUE(d.connect(address("", server.port())));
        d.search(DriverSearch{});
        ASSERT_TRUE(d.pump_until([&] { return !d.statuses.empty() && d.statuses.back() == k.status; }));
        // Wait until the server has sent what it will: its last received line is in.
        ASSERT_TRUE(d.pump_until([&] {
            std::vector<std::string> r = server.received();
            return !r.empty() && (r.back() == "USER anonymous" || r.back() == "Corvenlake QUERY");
        }));
        // A message posted to this thread still runs while the client waits.
        WNDCLASSW wc{};
        wc.lpfnWndProc = probe_proc;
        wc.lpszClassName = L"CtpClientTestProbe";
        // The result is not checked because the second case finds the class already registered. It
        // has the same procedure, so creating the window works all the same.
        RegisterClassW(&wc);
        HWND window =
            CreateWindowW(L"CtpClientTestProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        // Cleared for each case; otherwise the message of the first would satisfy the second.
        probe_ran = false;
        PostMessageW(window, WM_APP, 0, 0);
        EXPECT_TRUE(d.pump_until([] { return probe_ran; }));
        DestroyWindow(window);
        EXPECT_EQ(d.statuses.back(), k.status);
        EXPECT_EQ(d.error, "");
        // Destroying in the middle of the stall must close the socket, which is what lets the
        // silent server script finish.
        d.destroy();
        EXPECT_TRUE(server.wait_connection_done());
    }
}

// Resolver seam: ::1 on a port nobody listens on, then 127.0.0.1 on the server's.
uint16_t seam_closed_port, seam_open_port;
// Ignores the host name and its hints. The two ports reach it through globals because it replaces
// a plain function pointer and cannot capture anything.
INT WINAPI two_addresses(PCSTR, PCSTR, const addrinfo *, addrinfo **result)
{
    auto *v6 = new sockaddr_in6{};
    v6->sin6_family = AF_INET6;
    v6->sin6_addr.s6_addr[15] = 1;
    v6->sin6_port = htons(seam_closed_port);
    auto *v4 = new sockaddr_in{};
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(seam_open_port);
    // The second entry is made first so that the first can link to it. The order of the list is
    // the point of the test: ::1 has to fail before the client moves on to 127.0.0.1.
    auto *second = new addrinfo{0,       AF_INET,        SOCK_STREAM, IPPROTO_TCP, sizeof(sockaddr_in),
                                nullptr, (sockaddr *)v4, nullptr};
    *result = new addrinfo{0,       AF_INET6,       SOCK_STREAM, IPPROTO_TCP, sizeof(sockaddr_in6),
                           nullptr, (sockaddr *)v6, second};
    return 0;
}
// Releases what two_addresses made with new. The real freeaddrinfo must not get such a list, so
// the two replacements are installed together.
void WINAPI free_two_addresses(addrinfo *info)
{
    while (info) {
        // Read before the entry is deleted, since the link is part of it.
        addrinfo *next = info->ai_next;
        // The address was allocated as its own family's type and is stored as a general sockaddr
        // pointer, so the family decides which type to delete it as.
        if (info->ai_family == AF_INET6)
            delete reinterpret_cast<sockaddr_in6 *>(info->ai_addr);
        else
            delete reinterpret_cast<sockaddr_in *>(info->ai_addr);
        delete info;
        info = next;
    }
}

// A port that was just free on 127.0.0.1 (bound, then closed).
uint16_t closed_port()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which asks the system to pick a free one. getsockname
    // then tells which it was.
    bind(s, (sockaddr *)&a, sizeof(a));
    int length = sizeof(a);
    getsockname(s, (sockaddr *)&a, &length);
    closesocket(s);
    return ntohs(a.sin_port);
}

// Two failures that must end with the right text, and one address list whose first entry fails but
// whose second must still lead to a working login.
TEST(CtpClientFake, ConnectFailuresAndTheNextAddress)
{
    CtpFakeServer server;
    seam_closed_port = closed_port();
    seam_open_port = server.port();
    struct Case {
        const char *what;
        std::string connect;
        bool seam;
        const char *error;  // null: logs in and answers
    };
    // Names under .invalid are reserved and never resolve, and 11001 is the Winsock code for a
    // host that was not found. The last case uses such a name too, so it can succeed through the
    // replaced resolver alone.
    const Case cases[] = {
        {"unknown host", "nosuch.invalid", false,
         "Unable to connect to CTP server: getaddrinfo failed 11001"},
        {"closed port", "127.0.0.1:" + std::to_string(closed_port()), false,
         "Unable to connect to CTP server: A connection could not be established."},
        {"second address", "twice.invalid", true, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Without the seam the pointer is replaced by itself and nothing changes. Both overrides
        // are declared before the driver, so the client is gone before the original functions are
        // put back.
        EntryOverride<decltype(os_getaddrinfo)> resolve(os_getaddrinfo,
                                                        k.seam ? two_addresses : os_getaddrinfo);
        EntryOverride<decltype(os_freeaddrinfo)> release(os_freeaddrinfo,
                                                         k.seam ? free_two_addresses : os_freeaddrinfo);
        ResultSourceDriver d;
        ASSERT_TRUE(d.connect(k.connect));
        d.search(DriverSearch{});
        ASSERT_TRUE(d.pump_until([&] { return d.commits > 0 || !d.client; }));
        if (k.error) {
            EXPECT_EQ(d.error, k.error);
        } else {
            EXPECT_EQ(d.error, "");
            // The first echoed line shows that the login went through the second address and
            // reached the test's server.
            EXPECT_EQ(d.rows.front().name, "USER anonymous");
        }
    }
}

// A server flood held in the socket until the client is ready for it, so that one receive could
// read all of it: a message posted to the UI thread must still run while lines of it wait.
TEST(CtpClientFake, LongRepliesLeaveTheThreadToOtherMessages)
{
    std::string results = "200-Query results\r\n RESULT_COUNT 3000\r\n";
    for (int i = 0; i < 3000; i++) results += " FILE f" + std::to_string(i) + "\r\n";
    results += "200 End.\r\n";
    // The flood comes at two stages, as results after the query or as lines before the greeting,
    // so both the reading of results and the wait for the banner must give way to other messages.
    struct Case {
        const char *what;
        const char *line;  // repeated before the banner; null: the results after the query
    };
    const Case cases[] = {
        {"result lines", nullptr},
        {"continuation lines before the banner", " more\r\n"},
        {"150 replies before the banner", "150 Wait.\r\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const bool before_banner = k.line != nullptr;
        std::string flood = results;
        if (before_banner) {
            flood.clear();
            for (int i = 0; i < 3000; i++) flood += k.line;
            // Neither continuation lines nor 150 replies complete the greeting. This line does,
            // and the login can then go on as usual.
            flood += "220 Welcome.\r\n";
        }
        // Both events are manual-reset and start unset: go releases the server's send, and sent
        // tells this thread that the whole flood has been handed to the socket.
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr),
               sent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        auto send_flood = [&](CtpFakeConnection &c) {
            // Runs on the server's side. The limit keeps a failed test from leaving this wait
            // hanging for ever.
            WaitForSingleObject(go, 30000);
            bool ok = c.send(flood);
            SetEvent(sent);
            return ok;
        };
        // The flood already ends with its own 220 line, so this script goes straight to serving
        // without banner(). The other case logs in normally and sends the flood as the answer to
        // QUERY.
        CtpFakeServer server(before_banner ? CtpFakeServer::Script([&](CtpFakeConnection &c) {
            if (send_flood(c)) c.serve();
        })
                                           : answering(send_flood));
        ResultSourceDriver d;
        ASSERT_TRUE(d.connect(address("", server.port())));
        DriverSearch s;
        // -1 asks for all results; a limit would cut the 3000 rows checked below.
        s.count = -1;
        d.search(s);
        // The flood may start once the client waits at the stage under test: for the greeting in
        // state CTP_CLIENT_WELCOME, or for the reply once the server has seen QUERY.
        ASSERT_TRUE(d.pump_until([&] {
            if (before_banner) return d.client->state == CTP_CLIENT_WELCOME;
            std::vector<std::string> r = server.received();
            return !r.empty() && r.back() == "Corvenlake QUERY";
        }));
        SetEvent(go);
        // Blocks this thread without pumping, so the client cannot read anything while the flood
        // arrives. The data piles up in the socket, which is the situation the test needs.
        ASSERT_EQ(WaitForSingleObject(sent, 30000), WAIT_OBJECT_0);

        // A timer of the test's own notes whether complete lines of the reply still waited when
        // it fired: its message comes only when no other is queued.
        static bool saw_lines_waiting;
        static ctp_client *client;
        saw_lines_waiting = false;
        client = d.client;
        WNDCLASSW wc{};
        wc.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            if (message != WM_TIMER) return DefWindowProcW(window, message, wparam, lparam);
            if (client && client->receiver.held) saw_lines_waiting = true;
            return 0;
        };
        wc.lpszClassName = L"CtpClientTestSliceProbe";
        RegisterClassW(&wc);
        HWND probe =
            CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        // WM_TIMER has low priority and is delivered when no posted message waits. Seeing it while
        // lines are held therefore shows that the client really left the queue empty in between,
        // and did not just post itself the next slice at once.
        SetTimer(probe, 1, USER_TIMER_MINIMUM, nullptr);
        ASSERT_TRUE(d.wait_code(CTP_CLIENT_EVENT_RESULTS, 0)) << d.error;
        // Cleared before the driver destroys the client, so a late timer message cannot read a
        // freed one.
        client = nullptr;
        DestroyWindow(probe);
        EXPECT_TRUE(saw_lines_waiting);
        EXPECT_EQ(d.error, "");
        if (before_banner) {
            ASSERT_FALSE(d.rows.empty());
            EXPECT_EQ(d.rows.front().name, "USER anonymous");
        } else {
            EXPECT_EQ(d.rows.size(), 3000u);
        }
        d.destroy();
        EXPECT_TRUE(server.wait_connection_done());
        // Closed after the server is done with the connection, since its script uses both handles.
        CloseHandle(go);
        CloseHandle(sent);
    }
}

// A slice whose time ran out before its first line, as receiving a line of megabytes or joining a
// held one from its chunks again does on a busy machine, still takes that line: held at each
// turn, it would never be taken and nothing after it read. Only the next line waits.
TEST(CtpClientFake, EverySliceTakesItsFirstLine)
{
    ctp_client c{};
    c.window = CreateWindowW(L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(c.window, nullptr);
    c.state = CTP_CLIENT_NEW;
    // Puts the start a full slice into the past, so the time is already used up when the first
    // line arrives.
    c.slice_start = GetTickCount64() - CTP_CLIENT_SLICE_MS;
    char first[] = "200 OK.", second[] = "200 OK.";
    // 7 is the length of "200 OK.". The line is taken in spite of the time, and continuing stays
    // 0; the same text as a second line is held, and continuing becomes 1 to mark that work is
    // left.
    EXPECT_EQ(_ctp_client_line(&c, first, 7), NET_CONN_LINE_GO_ON);
    EXPECT_EQ(c.continuing, 0);
    EXPECT_EQ(_ctp_client_line(&c, second, 7), NET_CONN_LINE_HOLD);
    EXPECT_EQ(c.continuing, 1);
    DestroyWindow(c.window);
}

// Numbers from the server at and past the limits of their fields: a value that does not fit is
// unknown (sizes, dates, attributes) or the largest count, never another value.
TEST(CtpClientFake, NumbersThatDoNotFitAreUnknownOrTheLargest)
{
    constexpr uint64_t NA = UINT64_MAX;
    struct Case {
        const char *lines;
        uint64_t size, date_modified, date_created, date_recently_changed;
        uint32_t attributes;
    };
    // The pairs sit at the edges of each field: 2^64 - 2 is the largest size distinct from
    // "unknown", while 2^64 must not wrap to 0. A date may be a plain tick number or an ISO text,
    // and a day that does not exist, 30 February, is unknown, while 29 February 2024 is valid.
    const Case cases[] = {
        {" SIZE 18446744073709551614", 18446744073709551614ull, NA, NA, NA, 0},
        {" SIZE 18446744073709551616", NA, NA, NA, NA, 0},
        {" SIZE 99999999999999999999999", NA, NA, NA, NA, 0},
        {" SIZE -5", NA, NA, NA, NA, 0},
        {" ATTRIBUTES 4294967295", NA, NA, NA, NA, 0xFFFFFFFFu},
        {" ATTRIBUTES 4294967296", NA, NA, NA, NA, 0},
        {" ATTRIBUTES 99999999999", NA, NA, NA, NA, 0},
        {" DATE_MODIFIED 133541212292500000", NA, 133541212292500000ull, NA, NA, 0},
        {" DATE_MODIFIED 18446744073709551616", NA, NA, NA, NA, 0},
        {" DATE_MODIFIED -1", NA, NA, NA, NA, 0},
        {" DATE_MODIFIED 2024-02-30T25:61:61Z", NA, NA, NA, NA, 0},
        {" DATE_CREATED 2024-02-30T10:00:00Z", NA, NA, NA, NA, 0},
        {" DATE_CREATED 2024-02-29T10:00:00Z", NA, NA, 133536744000000000ull, NA, 0},
        {" DATE_RECENTLY_CHANGED 99999999999999999999", NA, NA, NA, NA, 0},
    };
    // The first fits exactly and the others are too large. Cut to 32 bits, 2^32 + 1 and 2^64 + 1
    // would both turn into a total of 1, and 2^65 into 0; all must give the largest count instead.
    const char *const counts[] = {"2147483646", "2147483647", "4294967297", "18446744073709551617",
                                  "36893488147419103232"};
    const int32_t totals[] = {2147483646, 2147483646, 2147483646, 2147483646, 2147483646};
    // Advanced by the server once for each query, so reply number q carries counts[q]. This holds
    // as long as the test makes exactly one query for each count.
    size_t query = 0;
    CtpFakeServer server(answering([&](CtpFakeConnection &c) {
        std::string out = "200-Query results\r\n RESULT_COUNT " + std::string(counts[query++ % 5]) + "\r\n";
        // Each case becomes one item, with its field line just before the item's FILE line, so row
        // i belongs to cases[i].
        for (size_t i = 0; i < std::size(cases); i++)
            out += std::string(cases[i].lines) + "\r\n FILE f" + std::to_string(i) + "\r\n";
        return c.send(out + "200 End.\r\n");
    }));
    ResultSourceDriver d;
    ASSERT_TRUE(d.connect(address("", server.port())));
    DriverSearch s;
    s.columns = true;
    d.search(s);
    for (size_t q = 0; q < std::size(counts); q++) {
        // The next refresh is made after this total has been checked. None follows the last count,
        // so the rows examined below are those of the fifth reply.
        ASSERT_TRUE(d.pump_until([&] { return d.commits == (int32_t)q + 1; })) << d.error;
        EXPECT_EQ(d.total, totals[q]) << counts[q];
        if (q + 1 < std::size(counts)) d.ops.refresh(d.client);
    }
    ASSERT_EQ(d.rows.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &k = cases[i];
        const DriverRow &r = d.rows[i];
        SCOPED_TRACE(k.lines);
        EXPECT_EQ(r.size, k.size);
        EXPECT_EQ(r.date_modified, k.date_modified);
        EXPECT_EQ(r.date_created, k.date_created);
        EXPECT_EQ(r.date_recently_changed, k.date_recently_changed);
        EXPECT_EQ(r.attributes, k.attributes);
    }
}

// With ftp links the name is escaped as the path is: the link fetches the very file.
TEST(CtpClientFake, FtpLinksEscapeTheName)
{
    // Each name has a character with a meaning of its own in a link: # starts a fragment, ? a
    // query and % an escape. The file "100%25.txt" is literally called that; with its % left as it
    // is, the link would fetch "100%.txt".
    CtpFakeServer server(answering([](CtpFakeConnection &c) {
        return c.send("200-Query results\r\n RESULT_COUNT 3\r\n PATH C:\\d\r\n FILE a#b.txt\r\n"
                      " PATH C:\\d\r\n FILE 100%25.txt\r\n PATH C:\\d\r\n FILE q?.txt\r\n200 End.\r\n");
    }));
    ResultSourceDriver d;
    ASSERT_TRUE(d.connect(address("", server.port()), CTP_LINK_FTP));
    d.search(DriverSearch{});
    ASSERT_TRUE(d.wait_code(CTP_CLIENT_EVENT_RESULTS, 0)) << d.error;
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/";
    const char *const names[] = {"a#b.txt", "100%25.txt", "q?.txt"};
    ASSERT_EQ(d.rows.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        const std::string &link = d.rows[i].full_path_name;
        ASSERT_EQ(link.rfind(base, 0), 0u) << link;
        // What an ftp client asks the server for: the link's path with its escapes undone.
        std::string fetched;
        // "%23" turns into "#": the two digits are read as hexadecimal and skipped here, and the
        // loop's own step passes the "%" sign.
        for (size_t p = base.size(); p < link.size(); p++) {
            if (link[p] == '%' && p + 2 < link.size()) {
                fetched += (char)std::stoi(link.substr(p + 1, 2), nullptr, 16);
                p += 2;
            } else {
                fetched += link[p];
            }
        }
        // The path is compared after decoding, so the test does not fix which characters get
        // escaped. The backslashes of C:\d must come out as forward slashes.
        EXPECT_EQ(fetched, std::string("C:/d/") + names[i]) << link;
    }
}

// Values that cannot be a Windows path or name end the connection as an over-long line does, and
// so does a reply whose items would take more than the reply's cap.
TEST(CtpClientFake, OversizedFieldsAndRepliesEndTheConnection)
{
    // The 64 bytes left over make room for the keyword and the line end, so each whole line stays
    // under the line cap and cannot be refused for that reason.
    const std::string under_line_cap(CTP_CLIENT_MAX_LINE_BYTES - 64, 'p');
    std::string emoji;
    // Each character takes 4 bytes in UTF-8 but 2 units in UTF-16, so 16384 of them are one unit
    // past the limit of 32767.
    for (int i = 0; i < 16384; i++) emoji += "\xF0\x9F\x98\x80";  // 32768 UTF-16 units
    struct Case {
        const char *what;
        std::function<bool(CtpFakeConnection &)> reply;
        // Put in place of the client's own limit for the length of the case, so one case can go
        // over a reply cap with about 3 MB.
        size_t reply_cap;
        const char *error;
        size_t rows;
    };
    const Case cases[] = {
        {"a name past the limit",
         [](CtpFakeConnection &c) {
             return c.send("200-Query results\r\n FILE " + std::string(32768, 'n') + "\r\n200 End.\r\n");
         },
         CTP_CLIENT_MAX_REPLY_BYTES, "Disconnected from CTP server: Reply line too long.", 0},
        {"a path past the limit in UTF-16 units",
         [&emoji](CtpFakeConnection &c) {
             return c.send("200-Query results\r\n PATH " + emoji + "\r\n FILE a\r\n200 End.\r\n");
         },
         CTP_CLIENT_MAX_REPLY_BYTES, "Disconnected from CTP server: Reply line too long.", 0},
        {"a path at the limit",
         [&emoji](CtpFakeConnection &c) {
             // Dropping one character of 4 bytes leaves 32766 units, and the "a" makes it 32767,
             // the longest path that is accepted.
             return c.send("200-Query results\r\n RESULT_COUNT 1\r\n PATH " + emoji.substr(4) +
                           "a\r\n FILE a\r\n200 End.\r\n");
         },
         CTP_CLIENT_MAX_REPLY_BYTES, nullptr, 1},
        {"fifty results of values just under the line cap",
         [&under_line_cap](CtpFakeConnection &c) {
             if (!c.send("200-Query results\r\n RESULT_COUNT 50\r\n")) return false;
             for (int i = 0; i < 50; i++) {
                 // The client closes the connection while this is still being sent, so a failed
                 // send ends the script instead of pushing the remaining values at a closed
                 // socket.
                 for (const char *field : {" PATH ", " FILE_LIST_FILENAME ", " FILE "})
                     if (!c.send(field + under_line_cap + "\r\n")) return false;
             }
             return c.send("200 End.\r\n");
         },
         CTP_CLIENT_MAX_REPLY_BYTES, "Disconnected from CTP server: Reply line too long.", 0},
        {"a reply past its cap",
         [](CtpFakeConnection &c) {
             // Each path and name is within the limit for a single value. Together they come to
             // about 3,000,000 bytes against a cap of 1,048,576, so it is the sum that must end
             // the connection.
             std::string out = "200-Query results\r\n RESULT_COUNT 50\r\n";
             for (int i = 0; i < 50; i++)
                 out +=
                     " PATH C:\\" + std::string(30000, 'p') + "\r\n FILE " + std::string(30000, 'n') + "\r\n";
             return c.send(out + "200 End.\r\n");
         },
         1 << 20, "Disconnected from CTP server: Reply line too long.", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ScopedValue<size_t> cap(_ctp_client_max_reply_bytes, k.reply_cap);
        CtpFakeServer server(answering(k.reply));
        ResultSourceDriver d;
        // What the refused reply took, which stays below its cap.
        size_t taken = 0;
        // Read from inside the error callback because the client still exists there; after the
        // error d.client is null. In the accepted case the callback does not run and taken stays
        // 0.
        d.on_error = [&] { taken = d.client->pending_bytes; };
        ASSERT_TRUE(d.connect(address("", server.port())));
        DriverSearch s;
        s.count = -1;
        d.search(s);
        // The real reply cap is hundreds of megabytes: on a loaded machine taking that many in
        // takes far longer than the usual wait.
        ASSERT_TRUE(d.pump_until([&] { return d.commits > 0 || !d.client; }, 300000));
        EXPECT_EQ(d.error, k.error ? k.error : "");
        EXPECT_EQ(d.rows.size(), k.rows);
        EXPECT_LE(taken, k.reply_cap);
        d.destroy();
        EXPECT_TRUE(server.wait_connection_done());
    }
}

}  // namespace

}  // namespace ctp_client_test
