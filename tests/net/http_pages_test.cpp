// The HTTP server's page writers, written into an in-memory connection and compared with golden
// texts: escapers, link targets, count texts and page links, rows, templates, titles and dates.
#include "net/http_test_util.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "services/config_keys.h"
#include "base/display_format.h"
#include "base/parse.h"
#include "net/http_server_internal.h"
#include "support/scoped_value.h"

namespace http_pages_test {

namespace {

// A connection without a socket: what it writes stays in its output.
struct MemoryConnection {
    // Open to the tests, which set paging and sort fields on it before they call a writer.
    http_connection *c;
    explicit MemoryConnection(const char *search = nullptr)
    {
        c = _http_connection_new(INVALID_SOCKET);
        if (search) c->search = utf8_alloc(search);
    }
    ~MemoryConnection() { _http_connection_close(c); }
    // Also empties the output, so a second take on the same connection holds only what was written
    // since the first.
    std::string take() { return take_output(c); }
};

std::string escaped(const char *kind, const char *text)
{
    std::string k = kind;
    utf8_buf b;
    utf8_buf_init(&b);
    std::string out;
    if (k == "html") {
        _http_html_escape(&b, text);
    } else if (k == "url") {
        // The last argument decides about slashes: with 0, "a b/c" becomes "a%20b%2Fc", with 1 it
        // becomes "a%20b/c".
        _http_url_encode(&b, text, 0);
    } else if (k == "url/") {
        _http_url_encode(&b, text, 1);
    } else if (k == "path") {
        _http_path_to_url(&b, text);
    } else if (k == "href") {
        _http_link_target(&b, text);
    } else {
        // The JSON writer puts its text into a connection instead of a buffer, so a temporary
        // connection catches it.
        MemoryConnection m;
        _http_write_json_string(m.c, text);
        out = m.take();
    }
    // Any kind not named above also lands in the JSON branch, but then takes the untouched buffer
    // here; a mistyped kind therefore gives an empty text.
    if (k != "json") out.assign(b.buf, b.len);
    utf8_buf_kill(&b);
    return out;
}

TEST(HttpPages, EscapersAndLinkTargetsFollowTheirTables)
{
    struct Case {
        const char *kind;
        const char *text;
        const char *expected;
    };
    // The single quote passes through the HTML escaper unchanged, so an attribute that holds
    // escaped text needs double quotes. In a path the colon is encoded and backslashes turn into
    // slashes, except the two that begin a network path, which become %5C%5C. A percent sign
    // already in a name is encoded again, so %0A comes out as %250A and decodes back to the name
    // and not to a line feed.
    const Case cases[] = {
        {"html", "a&b<c>\"d'e", "a&amp;b&lt;c&gt;&quot;d'e"},
        {"html", "<img src=x>.txt", "&lt;img src=x&gt;.txt"},
        {"json", "q\"b\\c\x01\x1f\xc3\xa9", "q\\\"b\\\\c\\u0001\\u001F\xc3\xa9"},
        {"url", "a b/&+~!'()*-._\xc3\xa9#%", "a%20b%2F%26%2B~!'()*-._\xc3\xa9%23%25"},
        {"url/", "a b/c", "a%20b/c"},
        {"path", "D:\\Data\\a b.txt", "D%3A/Data/a%20b.txt"},
        {"path", "\\\\server\\share\\x", "%5C%5Cserver/share/x"},
        // Only schemes a browser fetches stay raw links; anything else goes through "/".
        {"href", "http://host/a b", "http://host/a b"},
        {"href", "HTTPS://host/x", "HTTPS://host/x"},
        {"href", "ftp://host/f", "ftp://host/f"},
        {"href", "javascript://x%0Aalert(1)", "/javascript%3A//x%250Aalert(1)"},
        {"href", "data://text", "/data%3A//text"},
        {"href", "C:\\a b\\c", "/C%3A/a%20b/c"},
        {"href", "", "/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.text);
        EXPECT_EQ(c.expected, escaped(c.kind, c.text));
    }
    // A null buffer only counts: a, %20, b, %2F and c make 1 + 3 + 1 + 3 + 1 = 9 bytes.
    EXPECT_EQ(9u, _http_url_encode(nullptr, "a b/c", 0));
}

// Names may hold bytes that are not UTF-8 (a file list in an ANSI code page): a page or a JSON
// reply carries U+FFFD for each byte that begins no character, so that a strict reader takes it,
// and a link percent-encodes such bytes, so that it still names the item.
TEST(HttpPages, BytesThatAreNotUtf8StayOutOfPagesRepliesAndLinks)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char *text;
        std::string html, json, url;
    };
    // In "k\xE2\x80z" the byte E2 opens a three-byte character that z breaks off, so E2 and 80
    // each become U+FFFD while z is kept. F4 90 80 80 has the right shape but would mean 110000
    // hex, one past the last code point, and gives four. The link column keeps each byte as it
    // was, percent-encoded.
    const Case cases[] = {
        {"a\xFF.txt", "a" + fffd + ".txt", "a\\uFFFD.txt", "a%FF.txt"},
        {"c\xC3", "c" + fffd, "c\\uFFFD", "c%C3"},
        {"\xC3.\xC3\xA9", fffd + "." + "\xC3\xA9", "\\uFFFD.\xC3\xA9", "%C3.\xC3\xA9"},
        {"k\xE2\x80z", "k" + fffd + fffd + "z", "k\\uFFFD\\uFFFDz", "k%E2%80z"},
        {"\xA9&", fffd + "&amp;", "\\uFFFD&", "%A9%26"},
        // Forms a strict reader refuses though their bytes look complete: overlong, past U+10FFFF.
        {"\xC0\x80", fffd + fffd, "\\uFFFD\\uFFFD", "%C0%80"},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, "\\uFFFD\\uFFFD\\uFFFD\\uFFFD", "%F4%90%80%80"},
        // A lone surrogate's form: one U+FFFD in a page, its code unit in JSON, its bytes in a link.
        {"s\xED\xA0\x80", "s" + fffd, "s\\uD800", "s%ED%A0%80"},
        // Valid characters of every length pass unchanged.
        {"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x8E\x89", "\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x8E\x89",
         "\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x8E\x89", "\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x8E\x89"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.html, escaped("html", c.text));
        EXPECT_EQ(c.json, escaped("json", c.text));
        EXPECT_EQ(c.url, escaped("url", c.text));
        // The counting call has to agree with what is really written for malformed input too, or a
        // length worked out in advance would not fit.
        EXPECT_EQ(c.url.size(), _http_url_encode(nullptr, c.text, 0));
    }
}

// Page links as tokens: "<N" previous to offset N, "P@N" page P to offset N, "[P]" the current
// page, "..." a gap, ">N" next.
std::string link_tokens(std::string html)
{
    // Holds the first capture group, the offset, so in the rule for numbered links $1 is the
    // offset and $2 the page number. A link to offset 0 carries no offset, and the capture is then
    // empty: page 1 reads "1@".
    const std::string link = "href=\"/\\?search=abc(?:&amp;offset=(\\d+))?(?:&amp;count=\\d+)?\">";
    // Static, so the expressions are compiled once for all cases. Markup that fits no rule stays
    // in the text and makes the comparison fail.
    static const std::pair<std::regex, const char *> rules[] = {
        {std::regex("<center><br><br>|</center>"), ""},
        {std::regex("<span class=\"nav\">\\.\\.\\.</span>"), " ..."},
        {std::regex("<span class=\"nav\"><b>(\\d+)</b></span>"), " [$1]"},
        {std::regex("<span class=\"nav\"><a class=num " + link + "(\\d+)</a></span>"), " $2@$1"},
        {std::regex("<span class=\"prevnext\"><a " + link + "&lt; Previous</a></span>"), " <$1"},
        {std::regex("<span class=\"prevnext\"><a " + link + "Next &gt;</a></span>"), " >$1"},
    };
    for (const auto &rule : rules) html = std::regex_replace(html, rule.first, rule.second);
    return html;
}

TEST(HttpPages, CountTextsAndPageLinksStayWithinTheResults)
{
    struct Case {
        uint64_t total;
        uint32_t count;
        uint32_t offset;
        const char *count_text;
        const char *links;
    };
    // With 1000 results, 32 a page and offset 320, the page is 320 / 32 + 1 = 11, its neighbours
    // start at 288 and 352, and the last of the 32 pages starts at 31 * 32 = 992. Offset 10 lies
    // between page starts, so no page is marked as current, and the previous link goes to 0
    // instead of 10 - 32.
    const Case cases[] = {
        {1, 32, 0, "1 result", " [1]"},
        {100, 32, 32, "33 to 64 of 100 results", " < 1@ [2] 3@64 4@96 >64"},
        {1000, 32, 320, "321 to 352 of 1,000 results", " <288 1@ ... 10@288 [11] 12@352 ... 32@992 >352"},
        {1000, 32, 0, "1 to 32 of 1,000 results", " [1] 2@32 ... 32@992 >32"},
        {100, 0, 0, "100 results", nullptr},
        // Past the end: the total, a previous page that exists, and no next page for ever.
        {100, 32, 200, "100 results", " <168 1@ 2@32 3@64 4@96"},
        // An offset off the page grid never wraps below 0.
        {100, 32, 10, "11 to 42 of 100 results", " < 1@ 2@32 3@64 4@96 >42"},
        {10, 0xFFFFFFFFu, 0, "10 results", " [1]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.count) + " " +
                     std::to_string(c.offset));
        MemoryConnection m("abc");
        m.c->count = c.count;
        m.c->offset = c.offset;
        // The offset is checked first because the subtraction is unsigned: 100 - 200 would wrap to
        // a huge number. Otherwise the page is cut at the end, so a count of 4294967295 over 10
        // results shows 10.
        uint64_t shown = c.offset > c.total ? 0 : std::min<uint64_t>(c.count, c.total - c.offset);
        _http_write_count_text(m.c, c.total, shown);
        EXPECT_EQ(c.count_text, m.take());
        // With a count of 0 there is no page size to divide by, and only the count text is
        // checked.
        if (c.links) {
            _http_write_page_links(m.c, c.total);
            EXPECT_EQ(c.links, link_tokens(m.take()));
        }
    }
}

TEST(HttpPages, PageLinkCarriesOnlyWhatDiffersFromTheDefaults)
{
    MemoryConnection m("a b/&");
    // 25 results at 10 a page start at 0, 10 and 20, so offset 10 is page 2. The previous link and
    // page 1 both lead to offset 0, which is left out of the address.
    m.c->count = 10;
    m.c->offset = 10;
    // Column 2 appears in the links as sort=size.
    m.c->sort_column = 2;
    m.c->ascending = 0;
    _http_write_page_links(m.c, 25);
    EXPECT_EQ(
        "<center><br><br><span class=\"prevnext\"><a "
        "href=\"/?search=a%20b%2F%26&amp;sort=size&amp;ascending=0&amp;count=10\">&lt; Previous</a></span>"
        "<span class=\"nav\"><a class=num "
        "href=\"/?search=a%20b%2F%26&amp;sort=size&amp;ascending=0&amp;count=10\">1</a></span>"
        "<span class=\"nav\"><b>2</b></span>"
        "<span class=\"nav\"><a class=num "
        "href=\"/?search=a%20b%2F%26&amp;sort=size&amp;ascending=0&amp;offset=20&amp;count=10\">3</a></span>"
        "<span class=\"prevnext\"><a "
        "href=\"/?search=a%20b%2F%26&amp;sort=size&amp;ascending=0&amp;offset=20&amp;count=10\">Next "
        "&gt;</a></span></center>",
        m.take());
}

TEST(HttpPages, RowsLinkByDownloadSettingAndEscapeNames)
{
    file_info known;
    file_info_init(&known);
    // Only the size is filled in; the date stays as file_info_init left it, so even this row has
    // an empty date cell.
    known.size = 2048;
    file_info unknown;
    file_info_init(&unknown);
    struct Case {
        int8_t downloads;
        int odd;
        const char *parent;
        const char *name;
        int is_folder;
        const file_info *fd;
        int with_path;
        const char *expected;
    };
    // odd picks the row class, 0 giving trdata1 and 1 giving trdata2. With with_path at 0 the
    // folder cell is missing altogether, not empty. The folder row keeps its link although
    // downloads are off, as that setting concerns files.
    const Case cases[] = {
        {1, 0, "C:\\d", "<b>.txt", 0, &known, 1,
         "<tr class=\"trdata1\"><td class=\"file\"><span class=\"nobr\"><nobr><a href=\"/C%3A/d/%3Cb%3E.txt\">"
         "<img class=\"icon\" src=\"/file.gif\" alt=\"\">&lt;b&gt;.txt</a></nobr></span></td>"
         "<td class=\"pathdata\"><span class=\"nobr\"><nobr><a href=\"/C%3A/d\"><span class=\"nobr\"><nobr>C:\\d"
         "</nobr></span></a></td><td class=\"sizedata\"><span class=\"nobr\"><nobr>2 KB</nobr></span></td>"
         "<td class=\"modifieddata\"><span class=\"nobr\"><nobr><span class=\"nobr\"><nobr></nobr></span></td>"
         "</tr>\r\n"},
        // Downloads off: the file is not linked, its folder still is.
        {0, 1, "C:\\d", "f", 0, &unknown, 1,
         "<tr class=\"trdata2\"><td class=\"file\"><span class=\"nobr\"><nobr>"
         "<img class=\"icon\" src=\"/file.gif\" alt=\"\">f</nobr></span></td>"
         "<td class=\"pathdata\"><span class=\"nobr\"><nobr><a href=\"/C%3A/d\"><span class=\"nobr\"><nobr>C:\\d"
         "</nobr></span></a></td><td class=\"sizedata\"><span class=\"nobr\"><nobr></nobr></span></td>"
         "<td class=\"modifieddata\"><span class=\"nobr\"><nobr><span class=\"nobr\"><nobr></nobr></span></td>"
         "</tr>\r\n"},
        {0, 0, "C:\\d", "sub", 1, &unknown, 0,
         "<tr class=\"trdata1\"><td class=\"folder\"><span class=\"nobr\"><nobr><a href=\"/C%3A/d/sub\">"
         "<img class=\"icon\" src=\"/folder.gif\" alt=\"\">sub</a></nobr></span></td>"
         "<td class=\"sizedata\"><span class=\"nobr\"><nobr></nobr></span></td>"
         "<td class=\"modifieddata\"><span class=\"nobr\"><nobr><span class=\"nobr\"><nobr></nobr></span></td>"
         "</tr>\r\n"},
        // A name from a file list that reads as a script URL is linked through "/".
        {1, 0, "javascript://x%0Aalert(1)", "y", 0, &unknown, 0,
         "<tr class=\"trdata1\"><td class=\"file\"><span class=\"nobr\"><nobr>"
         "<a href=\"/javascript%3A//x%250Aalert(1)/y\"><img class=\"icon\" src=\"/file.gif\" alt=\"\">"
         "y</a></nobr></span></td><td class=\"sizedata\"><span class=\"nobr\"><nobr></nobr></span>"
         "</td><td class=\"modifieddata\"><span class=\"nobr\"><nobr><span class=\"nobr\"><nobr></nobr></span>"
         "</td></tr>\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedValue<int8_t> downloads(http_server_allow_file_download, c.downloads);
        // Fixes the size format, so that 2048 bytes read "2 KB" whatever the setting was before.
        ScopedValue<uint8_t> sizes(size_format, static_cast<uint8_t>(SIZE_FORMAT_KB));
        MemoryConnection m;
        _http_write_result_row(m.c, c.odd, c.parent, c.name, c.is_folder, c.fd, c.with_path);
        EXPECT_EQ(c.expected, m.take());
    }
}

TEST(HttpPages, JsonResultsOfUnknownValuesAreEmptyStrings)
{
    // The listing writes JSON the same way as results; a row of unknown size and date.
    const HttpWorld &w = http_world();
    HttpServerScope server;
    Reply r =
        http_get(server.port(), "/?s=unknown.txt&j=1&size_column=1&date_modified_column=1&path_column=1");
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("application/json; charset=UTF-8", r.header("Content-Type"));
    std::string path;
    // JSON writes a backslash as two, so the expected path doubles each one of the root folder.
    for (char ch : w.root) {
        if (ch == '\\') path += '\\';
        path += ch;
    }
    // Unknown size and date must appear as empty strings and not be dropped or sent as 0. The
    // whole body is compared, so key order, tabs and line ends count as well.
    EXPECT_EQ("{\r\n\t\"totalResults\":1,\r\n\t\"results\":[\r\n\t\t{\r\n\t\t\t\"type\":\"file\",\r\n"
              "\t\t\t\"name\":\"unknown.txt\",\r\n\t\t\t\"path\":\"" +
                  path +
                  "\",\r\n\t\t\t\"size\":\"\",\r\n\t\t\t\"date_modified\":\"\"\r\n\t\t}\r\n\t]\r\n}\r\n",
              r.body());
}

TEST(HttpPages, TemplatesTakeOverridesWhateverTheKeyCase)
{
    TempDir dir;
    std::string file = dir.file("strings.ini");
    // The key under [other] must have no effect. The keys in the right section are written once in
    // lower and once in upper case, and both have to be found.
    ASSERT_TRUE(write_file(
        file, "[other]\r\nTB_LOGO=no\r\n[HTTP_SERVER_STRINGS]\r\ntb_logo2=<i>\r\nERROR3=</x>\r\n"));
    ScopedValue<char *> strings(http_server_strings, const_cast<char *>(file.c_str()));
    const char *templates[HTTP_TEMPLATE_COUNT];
    _http_templates_load(templates);
    EXPECT_STREQ("<i>", templates[TB_LOGO2]);
    EXPECT_STREQ("</x>", templates[ERROR3]);
    // Compares pointers, not texts: a template without an override is the default string itself
    // and no copy.
    EXPECT_EQ(http_template_defaults[TB_LOGO], templates[TB_LOGO]);
    _http_templates_free(templates);
    // Freeing puts the default pointers back, so the array does not keep pointing at released
    // overrides.
    EXPECT_EQ(http_template_defaults[TB_LOGO2], templates[TB_LOGO2]);

    MemoryConnection m;
    _http_write_head(m.c, "abc");
    std::string head = m.take();
    EXPECT_NE(std::string::npos, head.find("<title>abc - Corvenlake</title>")) << head;
    // With an empty search the title drops the separator along with the search text.
    _http_write_head(m.c, "");
    EXPECT_NE(std::string::npos, m.take().find("<title>Corvenlake</title>"));
}

TEST(HttpPages, DateTextsAreEnglishOrEmpty)
{
    struct Case {
        WORD year, month, day_of_week, day, hour, minute, second;
        const char *expected;
    };
    // Weekdays run from 0 for Sunday to 6 for Saturday, and months from 1 to 12. A weekday of 7 or
    // a month of 0 or 13 has no name, and the whole date is then left empty instead of being
    // written in part.
    const Case cases[] = {
        {1994, 11, 0, 6, 8, 49, 37, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {2026, 1, 6, 31, 23, 0, 5, "Sat, 31 Jan 2026 23:00:05 GMT"},
        {2026, 12, 3, 9, 0, 0, 0, "Wed, 09 Dec 2026 00:00:00 GMT"},
        {2026, 12, 7, 9, 0, 0, 0, ""},
        {2026, 0, 1, 9, 0, 0, 0, ""},
        {2026, 13, 1, 9, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SYSTEMTIME t = {};
        t.wYear = c.year;
        t.wMonth = c.month;
        t.wDayOfWeek = c.day_of_week;
        t.wDay = c.day;
        t.wHour = c.hour;
        t.wMinute = c.minute;
        t.wSecond = c.second;
        utf8_buf b;
        utf8_buf_init(&b);
        _http_format_date(&b, &t);
        EXPECT_EQ(c.expected, std::string(b.buf, b.len));
        utf8_buf_kill(&b);
    }
}

}  // namespace

}  // namespace http_pages_test
