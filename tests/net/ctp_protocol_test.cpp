// The CTP wire format as tables: banner, command split, reply codes, sort names, option replies
// and stored values, paths, LIST arguments and the listing lines. Dates are read in UTC (the
// suite runs with TZ=UTC).
#include <gtest/gtest.h>

#include <string>

#include "base/display_format.h"
#include "net/ctp_protocol.h"
#include "support/test_buf.h"

namespace ctp_protocol_test {

namespace {

// 2024-03-05 14:07:09.250 UTC.
constexpr uint64_t TEST_DATE = 133541212292500000ull;

// Each message becomes one or more lines: "220-" marks those with a successor, "220 " the last. %n
// starts a new line, %v gives the version and %% one percent sign. An unknown escape vanishes with
// its letter, and so does a lone % at the end: "x%qy%" gives "xy". Raw CR and LF are dropped
// rather than taken as line breaks, and "hi%n" ends with an empty last line.
TEST(CtpProtocol, BannerSplitsLinesAndExpandsEscapes)
{
    struct Case {
        const char *message;
        const char *expected;  // "{v}" stands for the version text
    };
    const Case cases[] = {
        {"", "220 Welcome to Corvenlake CTP/FTP\r\n"},
        {"a%nb%v%%", "220-a\r\n220 b{v}%\r\n"},
        {"x%qy%", "220 xy\r\n"},
        {"hi%n", "220-hi\r\n220 \r\n"},
        {"a\r\nb%n%nc", "220-ab\r\n220-\r\n220 c\r\n"},
    };
    TestBuf version;
    utf8_buf_format_version(&version.b);
    for (const Case &c : cases) {
        std::string expected = c.expected;
        size_t at = expected.find("{v}");
        if (at != std::string::npos) expected.replace(at, 3, version.str());
        TestBuf out;
        ctp_format_banner(&out.b, c.message);
        EXPECT_EQ(out.str(), expected) << c.message;
    }
    TestBuf out;
    ctp_format_banner(&out.b, nullptr);
    EXPECT_EQ(out.str(), "220 Welcome to Corvenlake CTP/FTP\r\n");
}

// The line end is cut first, then the word is split off. Only one trailing CR belongs to the line
// end, so a line with two keeps one in its argument. A CR further in counts as a blank, as between
// a and b in the cases, and a run of blanks and tabs after the word is skipped whole.
TEST(CtpProtocol, CommandLinesSplitIntoWordAndArgument)
{
    struct Case {
        const char *line;  // as received, without its LF
        const char *word;
        const char *argument;
    };
    const Case cases[] = {
        {"USER anonymous", "USER", "anonymous"},
        {"USER anonymous\r", "USER", "anonymous"},
        {"CWD\t  dir one", "CWD", "dir one"},
        {"NOOP", "NOOP", ""},
        {"NOOP   ", "NOOP", ""},
        {"Corvenlake search a b", "Corvenlake", "search a b"},
        {"search a b", "search", "a b"},
        {"search a b\r\r", "search", "a b\r"},
        {"a\rb", "a", "b"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        std::string line = c.line;
        line.resize(ctp_line_length(line.data(), line.size()));
        char *rest;
        // The split ends the word inside line's own buffer, which is why line.c_str() below shows
        // the word alone.
        ctp_split_word(line.data(), &rest);
        EXPECT_STREQ(line.c_str(), c.word) << c.line;
        EXPECT_STREQ(rest, c.argument) << c.line;
    }
}

// A reply is final when a blank follows exactly three digits. "200-x" opens a multi-line reply, "
// x" is a line within one, and in "2000" the fourth character is a digit, so each gives -1, as do
// lines that are too short.
TEST(CtpProtocol, OnlyThreeDigitsAndABlankMakeAFinalReply)
{
    struct Case {
        const char *line;
        int32_t code;
    };
    const Case cases[] = {
        {"200 x", 200}, {"230 Logged on.", 230}, {"200-x", -1}, {" x", -1}, {"20", -1}, {"2000", -1},
        {"", -1},       {"2a0 x", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(ctp_reply_code(c.line), c.code) << c.line;
}

// The two directions are not inverses. The server takes both inverse_size_ascending and
// SIZE_ASCENDING as 4, in any case, while the client turns 4 into SIZE_ASCENDING. The server
// reports an unknown name as not found, but the client gives NAME_ASCENDING for numbers such as 8,
// 22 or -1.
TEST(CtpProtocol, SortNamesOfServerAndClient)
{
    struct ServerCase {
        const char *name;
        int found;
        int32_t sort;
    };
    const ServerCase server_cases[] = {
        {"inverse_size_ascending", 1, 4},
        {"SIZE_ASCENDING", 1, 4},
        {"Name_Descending", 1, 1},
        {"date_modified_descending", 1, 13},
        {"date_recently_changed_ascending", 1, 20},
        {"type_ascending", 0, -1},
        {"name_ascending ", 0, -1},
        {"", 0, -1},
    };
    for (const ServerCase &c : server_cases) {
        // Starts at -1, which the unknown names expect to find, so a failed lookup that stored
        // some sort number would show up here.
        int32_t sort = -1;
        EXPECT_EQ(ctp_sort_from_name(c.name, &sort), c.found) << c.name;
        EXPECT_EQ(sort, c.sort) << c.name;
    }

    struct ClientCase {
        int32_t sort;
        const char *name;
    };
    const ClientCase client_cases[] = {
        {1, "NAME_DESCENDING"},
        {4, "SIZE_ASCENDING"},
        {5, "SIZE_DESCENDING"},
        {7, "EXTENSION_DESCENDING"},
        {10, "DATE_CREATED_ASCENDING"},
        {17, "FILE_LIST_FILENAME_DESCENDING"},
        {21, "DATE_RECENTLY_CHANGED_DESCENDING"},
        {0, "NAME_ASCENDING"},
        {8, "NAME_ASCENDING"},
        {9, "NAME_ASCENDING"},
        {18, "NAME_ASCENDING"},
        {19, "NAME_ASCENDING"},
        {22, "NAME_ASCENDING"},
        {23, "NAME_ASCENDING"},
        {24, "NAME_ASCENDING"},
        {25, "NAME_ASCENDING"},
        {-1, "NAME_ASCENDING"},
    };
    for (const ClientCase &c : client_cases) {
        TestBuf out;
        ctp_client_sort_name(&out.b, c.sort);
        EXPECT_EQ(out.str(), c.name) << c.sort;
    }
}

TEST(CtpProtocol, ClientSendsOptionsInItsFixedOrder)
{
    // Joins the keys into one string, each followed by a blank, so a missing, added or moved row
    // fails a single comparison. The expected text ends in a blank for the same reason.
    std::string keys;
    for (const ctp_option_row &row : ctp_option_rows) keys += std::string(row.key) + " ";
    EXPECT_EQ(keys,
              "size_column attributes_column date_modified_column date_created_column path_column "
              "file_list_filename_column date_recently_changed_column offset count case whole_word path "
              "diacritics regex hide_empty_search_results search filter_case filter_diacritics filter_path "
              "filter_regex filter_whole_word filter_search sort ");
}

TEST(CtpProtocol, OptionsReplyAndStoreTheirValues)
{
    ctp_query_options fresh;
    ctp_query_options_init(&fresh);
    // CTP_COUNT_ALL is the value that the count case below stores for 4294967295, the largest
    // uint32_t. The two search strings must start as empty text; a null pointer would fail.
    EXPECT_EQ(fresh.value[CTP_OPTION_COUNT], CTP_COUNT_ALL);
    EXPECT_STREQ(fresh.search, "");
    EXPECT_STREQ(fresh.filter_search, "");
    ctp_query_options_kill(&fresh);

    struct Case {
        const char *option;
        const char *value;
        int result;
        const char *reply;
        int32_t id;  // -1: nothing stored to check
        uint32_t stored;
        // The whole mask expected after this one option: filter case is 1, whole word 2, path 4,
        // diacritics 8 and regex 16. An option that is not a filter, or a filter set to 0, leaves
        // it 0.
        uint32_t filter_flags;
    };
    // On/off options store 0 or 1 and accept hex and negative input, so "0x10" and "-1" both give
    // 1. Numeric options read leading decimal digits: "7abc" gives 7, "0x10" stops at the x and
    // gives 0, and "-1" gives 0. Both kinds reply with the stored value, not the text sent. An
    // unknown sort still returns CTP_SET_DONE, with the error in its reply; QUERY writes no reply
    // and has its own result code.
    const Case cases[] = {
        {"case", "0x10", CTP_SET_DONE, "200 Case set to (1).\r\n", CTP_OPTION_CASE, 1, 0},
        {"CASE", "-1", CTP_SET_DONE, "200 Case set to (1).\r\n", CTP_OPTION_CASE, 1, 0},
        {"whole_word", "7abc", CTP_SET_DONE, "200 Whole word set to (1).\r\n", CTP_OPTION_WHOLE_WORD, 1, 0},
        {"path", "0", CTP_SET_DONE, "200 Path set to (0).\r\n", CTP_OPTION_PATH, 0, 0},
        {"diacritics", "", CTP_SET_DONE, "200 Diacritics set to (0).\r\n", CTP_OPTION_DIACRITICS, 0, 0},
        {"regex", "2", CTP_SET_DONE, "200 Regex set to (1).\r\n", CTP_OPTION_REGEX, 1, 0},
        {"hide_empty_search_results", "1", CTP_SET_DONE, "200 Hide empty search results set to (1).\r\n",
         CTP_OPTION_HIDE_EMPTY_SEARCH_RESULTS, 1, 0},
        {"search", "a b", CTP_SET_DONE, "200 Search set to (a b).\r\n", -1, 0, 0},
        {"filter_search", "", CTP_SET_DONE, "200 Filter search set to ().\r\n", -1, 0, 0},
        {"filter_case", "0x10", CTP_SET_DONE, "200 Filter case set to (1).\r\n", CTP_OPTION_FILTER_CASE, 1,
         1},
        {"filter_whole_word", "1", CTP_SET_DONE, "200 Filter whole word set to (1).\r\n",
         CTP_OPTION_FILTER_WHOLE_WORD, 1, 2},
        {"filter_path", "1", CTP_SET_DONE, "200 Filter path set to (1).\r\n", CTP_OPTION_FILTER_PATH, 1, 4},
        {"Filter_Diacritics", "1", CTP_SET_DONE, "200 Filter diactritics set to (1).\r\n",
         CTP_OPTION_FILTER_DIACRITICS, 1, 8},
        {"filter_regex", "-1", CTP_SET_DONE, "200 Filter regex set to (1).\r\n", CTP_OPTION_FILTER_REGEX, 1,
         16},
        {"filter_regex", "0", CTP_SET_DONE, "200 Filter regex set to (0).\r\n", CTP_OPTION_FILTER_REGEX, 0,
         0},
        {"sort", "inverse_size_ascending", CTP_SET_DONE, "200 Sort set to (inverse_size_ascending).\r\n",
         CTP_OPTION_SORT, 4, 0},
        {"sort", "type_ascending", CTP_SET_DONE, "500 Unknown sort type.\r\n", CTP_OPTION_SORT, 0, 0},
        {"offset", "7abc", CTP_SET_DONE, "200 Offset set to (7).\r\n", CTP_OPTION_OFFSET, 7, 0},
        {"offset", "0x10", CTP_SET_DONE, "200 Offset set to (0).\r\n", CTP_OPTION_OFFSET, 0, 0},
        {"count", "-1", CTP_SET_DONE, "200 Count set to (0).\r\n", CTP_OPTION_COUNT, 0, 0},
        {"count", "4294967295", CTP_SET_DONE, "200 Count set to (4294967295).\r\n", CTP_OPTION_COUNT,
         CTP_COUNT_ALL, 0},
        {"size_column", "7abc", CTP_SET_DONE, "200 Size column set to (7).\r\n", CTP_OPTION_SIZE_COLUMN, 7,
         0},
        {"attributes_column", "1", CTP_SET_DONE, "200 Attributes column set to (1).\r\n",
         CTP_OPTION_ATTRIBUTES_COLUMN, 1, 0},
        {"date_modified_column", "2", CTP_SET_DONE, "200 Date modified column set to (2).\r\n",
         CTP_OPTION_DATE_MODIFIED_COLUMN, 2, 0},
        {"date_created_column", "3", CTP_SET_DONE, "200 Date created column set to (3).\r\n",
         CTP_OPTION_DATE_CREATED_COLUMN, 3, 0},
        {"path_column", "1", CTP_SET_DONE, "200 Path column set to (1).\r\n", CTP_OPTION_PATH_COLUMN, 1, 0},
        {"file_list_filename_column", "1", CTP_SET_DONE, "200 File list filename column set to (1).\r\n",
         CTP_OPTION_FILE_LIST_FILENAME_COLUMN, 1, 0},
        {"date_recently_changed_column", "0x10", CTP_SET_DONE,
         "200 Date recently changed column set to (0).\r\n", CTP_OPTION_DATE_RECENTLY_CHANGED_COLUMN, 0, 0},
        {"nosuch", "1", CTP_SET_UNKNOWN, "500 Unknown Corvenlake command.\r\n", -1, 0, 0},
        {"QUERY", "", CTP_SET_QUERY, "", -1, 0, 0},
    };
    for (const Case &c : cases) {
        // New options for each case keep a value or filter bit of one case out of the next; the
        // kill at the end of the loop pairs with this init.
        ctp_query_options o;
        ctp_query_options_init(&o);
        TestBuf reply;
        EXPECT_EQ(ctp_query_options_set(&o, c.option, c.value, &reply.b), c.result)
            << c.option << " " << c.value;
        EXPECT_EQ(reply.str(), c.reply) << c.option << " " << c.value;
        if (c.id >= 0) {
            EXPECT_EQ(o.value[c.id], c.stored) << c.option << " " << c.value;
        }
        EXPECT_EQ(o.filter_flags, c.filter_flags) << c.option << " " << c.value;
        if (std::string(c.option) == "search") {
            EXPECT_STREQ(o.search, c.value);
        } else if (std::string(c.option) == "filter_search") {
            EXPECT_STREQ(o.filter_search, c.value);
        }
        ctp_query_options_kill(&o);
    }
}

// The current folder is a Windows path, the argument the client's form with forward slashes. A
// leading slash starts from the root above the drives: "/D:/x/../y" ignores the current folder,
// drops x at the ".." and gives D:\y. Going up from C: reaches that root, an empty Windows path
// shown as "/". A trailing slash is dropped, and a network share keeps its two leading backslashes
// even in the shown form.
TEST(CtpProtocol, PathArgumentsResolveAgainstTheCurrentFolder)
{
    struct Case {
        const char *current;
        const char *argument;
        const char *windows;
        const char *shown;
    };
    const Case cases[] = {
        {"", "", "", "/"},
        {"", "/", "", "/"},
        {"", "/C:/Users", "C:\\Users", "/C:/Users"},
        {"", "/C:/Users/", "C:\\Users", "/C:/Users"},
        {"", "/C:/", "C:", "/C:"},
        {"", "C:", "C:", "/C:"},
        {"C:\\Users", "", "C:\\Users", "/C:/Users"},
        {"C:\\Users", "bob", "C:\\Users\\bob", "/C:/Users/bob"},
        {"C:\\Users", "bob/docs/", "C:\\Users\\bob\\docs", "/C:/Users/bob/docs"},
        {"C:\\Users", ".", "C:\\Users", "/C:/Users"},
        {"C:\\Users", "..", "C:", "/C:"},
        {"C:", "..", "", "/"},
        {"C:\\Users", "/D:/x/../y", "D:\\y", "/D:/y"},
        {"", "/\\\\srv/share", "\\\\srv\\share", "/\\\\srv/share"},
    };
    for (const Case &c : cases) {
        TestBuf windows, shown;
        ctp_path_resolve(&windows.b, c.current, c.argument);
        EXPECT_EQ(windows.str(), c.windows) << c.current << " + " << c.argument;
        ctp_path_virtual(&shown.b, windows.b.buf);
        EXPECT_EQ(shown.str(), c.shown) << c.current << " + " << c.argument;
    }
}

// Words that begin with a dash are dropped until the first that doesn't, and the rest is the path:
// "-l -a /C:/x-y" loses two words and keeps the dash inside x-y. A quoted argument starts with a
// quote, not a dash, so -x in quotes is a path; its quotes are removed.
TEST(CtpProtocol, ListArgumentDropsOnlyLeadingOptionWords)
{
    struct Case {
        const char *argument;
        const char *path;
    };
    const Case cases[] = {
        {"", ""},
        {"-la", ""},
        {"\"a b\"", "a b"},
        {"my-folder", "my-folder"},
        {"-a my-folder", "my-folder"},
        {"-l -a /C:/x-y", "/C:/x-y"},
        {"\"-x\"", "-x"},
    };
    for (const Case &c : cases) {
        TestBuf out;
        ctp_list_argument(&out.b, c.argument);
        EXPECT_EQ(out.str(), c.path) << c.argument;
    }
}

// The formats treat an unknown size or date differently. The LIST line has fixed columns, so it
// prints 0 and "Jan 00  1900" in their place; MLSD and MLST lines leave the fact out, while a
// file's known size of 0 still gives "size=0;". TEST_DATE appears as 20240305140709 in the modify
// fact, without its milliseconds, and as 20240305140709.250 in the MDTM reply.
TEST(CtpProtocol, ListingLinesWithAndWithoutSizeAndDate)
{
    struct Case {
        const char *kind;
        int is_folder;
        uint64_t size;
        uint64_t date;
        // Null in the mlst root case: the reply is then type=dir without size or date, although
        // is_folder, size and date are all 0.
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"list", 0, 1000, TEST_DATE, "a.txt", "-r--r--r-- 1 ftp ftp          1000 Mar 05  2024 a.txt\r\n"},
        {"list", 1, CTP_UNKNOWN, CTP_UNKNOWN, "dir",
         "dr--r--r-- 1 ftp ftp             0 Jan 00  1900 dir\r\n"},
        {"mlsd", 0, 1000, TEST_DATE, "a.txt", "type=file;modify=20240305140709;size=1000; a.txt\r\n"},
        {"mlsd", 1, CTP_UNKNOWN, CTP_UNKNOWN, "dir", "type=dir; dir\r\n"},
        {"mlsd", 0, 0, CTP_UNKNOWN, "e", "type=file;size=0; e\r\n"},
        {"mlst", 0, 1000, TEST_DATE, "C:\\dir\\a.txt",
         "250-Listing /C:/dir/a.txt\r\n type=file;modify=20240305140709;size=1000; /C:/dir/a.txt\r\n250 End.\r\n"},
        {"mlst", 1, CTP_UNKNOWN, TEST_DATE, "C:\\dir",
         "250-Listing /C:/dir\r\n type=dir;modify=20240305140709; /C:/dir\r\n250 End.\r\n"},
        {"mlst", 0, 0, 0, nullptr, "250-Listing /\r\n type=dir; /\r\n250 End.\r\n"},
        {"mdtm", 0, 0, TEST_DATE, "", "213 20240305140709.250\r\n"},
        {"mdtm", 0, 0, CTP_UNKNOWN, "", ""},
    };
    for (const Case &c : cases) {
        std::string kind = c.kind;
        TestBuf out;
        if (kind == "list") {
            ctp_format_list_line(&out.b, c.is_folder, c.size, c.date, c.name);
        } else if (kind == "mlsd") {
            ctp_format_mlsd_line(&out.b, c.is_folder, c.size, c.date, c.name);
        } else if (kind == "mlst") {
            ctp_format_mlst_reply(&out.b, c.name, c.is_folder, c.size, c.date);
        } else {
            // The result tells whether the date was known; for CTP_UNKNOWN it is 0 and nothing is
            // written, which the empty expected text checks.
            EXPECT_EQ(ctp_format_mdtm_reply(&out.b, c.date), c.date != CTP_UNKNOWN);
        }
        EXPECT_EQ(out.str(), c.expected) << c.kind << " " << (c.name ? c.name : "(root)");
    }
}

}  // namespace

}  // namespace ctp_protocol_test
