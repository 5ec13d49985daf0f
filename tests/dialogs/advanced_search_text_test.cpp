// The Advanced Search fields as search text and back: the builder, the reader, and the round trip
// between them. Rows that write or read a date run in AdvancedSearchDateUserLocale, one column per
// short-date order, because they follow the user locale that every process of the run shares.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/mem.h"
#include "base/parse.h"
#include "dialogs/advanced_search_internal.h"
#include "support/locale_override.h"
#include "support/test_buf.h"
#include "advanced_search_test_util.h"

namespace advanced_search_text_test {

namespace {

// The flags are filled by position: match case, whole word, path, then a fourth that is set only
// in FreshFieldsFollowTheWindowFlags. Moving a member of advanced_search_window_flags would
// silently change what these constants mean.
constexpr advanced_search_window_flags NO_FLAGS = {};
constexpr advanced_search_window_flags CASE_ON = {1, 0, 0, 0};
constexpr advanced_search_window_flags WHOLE_WORD_ON = {0, 1, 0, 0};
constexpr advanced_search_window_flags PATH_ON = {0, 0, 1, 0};

using FieldSetup = void (*)(advanced_search_fields *);

// One row serves two tests: its text is compared with expected, then read back and built again.
// The window goes both to the fresh model and to the builder, because a box is written as a
// modifier relative to the window's own flag.
struct BuildCase {
    const char *name;
    advanced_search_window_flags window;
    // With 1 the any-words term is put in a group: "a b" becomes "<a|b>" instead of "a|b". The
    // reader follows the same setting and takes a bare "foo|bar" as any words only with 0.
    int8_t precedence;
    int8_t indexed;  // -1 the defaults, else every index setting
    FieldSetup setup;
    const char *expected;
    // The read-back sends some terms to the additional options: rebuilt, they come in another order.
    bool reorders;
};

void text(advanced_search_fields *f, int32_t id, const char *value)
{
    _advanced_search_set_text(f, id, value);
}

// Fields whose place depends on whether their property is indexed, among others that keep theirs.
void indexable_fields(advanced_search_fields *f)
{
    // With every property indexed, "attrib:AHV size:>=1mb" comes ahead of "ext:jpg;png folder:";
    // with none indexed it moves behind them, but still ahead of "content:bar". The three boxes
    // share one attrib: term, so they move together.
    _advanced_search_set_checked(f, AS_ARCHIVE, 1);
    _advanced_search_set_checked(f, AS_HIDDEN, 1);
    _advanced_search_set_checked(f, AS_DEVICE, 1);
    // No unit is chosen, so the fresh model's unit, megabytes, applies and the text gets ">=1mb".
    text(f, AS_SIZE_MIN, "1");
    text(f, AS_EXTENSION, "jpg;png");
    _advanced_search_set_selection(f, AS_TYPE, AS_TYPE_FOLDERS);
    text(f, AS_CONTENT, "bar");
}

// Each term ends in a blank, the last one too, so a non-empty expected text needs its trailing
// blank. The order follows the builder and not the calls in the setup. Rows marked true are
// compared as sorted terms after the round trip, the others byte for byte.
const BuildCase build_cases[] = {
    {"words", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) {
         text(f, AS_ALL_WORDS, "foo bar");
         text(f, AS_NONE_WORDS, "tmp");
     },
     "foo bar !tmp ", false},
    {"phrase with quotes", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) { text(f, AS_PHRASE, "\"say hi\""); }, "\"\"quot:\"say hi\"quot:\"\" ",
     false},
    {"bang quoted in all, bare in none", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) {
         // A word that starts with "!" would read as an exclusion, so the builder quotes it. The
         // word from the none box gets the operator bare, and the two terms stay distinct when
         // read back.
         text(f, AS_ALL_WORDS, "!notes");
         text(f, AS_NONE_WORDS, "notes");
     },
     "\"!notes\" !notes ", false},
    {"drive colon needs no quotes", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) { text(f, AS_ALL_WORDS, "C:\\Temp a:b:c"); }, "C:\\Temp \"a:b:c\" ",
     false},
    {"blank needs quotes", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) { text(f, AS_PHRASE, "C:\\My Files"); }, "\"C:\\My Files\" ", false},
    {"any words", NO_FLAGS, 0, -1, [](advanced_search_fields *f) { text(f, AS_ANY_WORDS, "a b"); }, "a|b ",
     false},
    {"any words with precedence", NO_FLAGS, 1, -1,
     [](advanced_search_fields *f) { text(f, AS_ANY_WORDS, "a b"); }, "<a|b> ", false},
    {"match case ticked", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) {
         // The modifier is repeated for each word, since the text has no form here that covers the
         // whole box: "x y" gives "case:x case:y".
         text(f, AS_ALL_WORDS, "x y");
         _advanced_search_set_checked(f, AS_ALL_CASE, 1);
     },
     "case:x case:y ", false},
    {"window whole word, box clear", WHOLE_WORD_ON, 0, -1,
     [](advanced_search_fields *f) {
         text(f, AS_ALL_WORDS, "foo");
         // The window already asks for whole words, so a clear box must say the opposite with
         // "nowholeword:". With the window flag off, the same clear box writes no modifier.
         _advanced_search_set_checked(f, AS_ALL_WHOLE_WORD, 0);
     },
     "nowholeword:foo ", false},
    {"window path: words and length", PATH_ON, 0, -1,
     [](advanced_search_fields *f) {
         text(f, AS_ALL_WORDS, "foo");
         // The length's path box starts clear even when the window matches paths, hence
         // "nopath:len:". Read back, "nopath:len:>=3" returns to its field, but "nopath:foo" goes
         // to the additional options, which are written last. The second text is therefore in the
         // other order, and the row is marked as reordering.
         text(f, AS_LENGTH_MIN, "3");
     },
     "nopath:foo nopath:len:>=3 ", true},
    {"window path: length with path", PATH_ON, 0, -1,
     [](advanced_search_fields *f) {
         text(f, AS_LENGTH_MIN, "3");
         text(f, AS_LENGTH_MAX, "9");
         // The length states its path choice even where it agrees with the window: the flag is on
         // and the box ticked, yet "path:" is written.
         _advanced_search_set_checked(f, AS_INCLUDE_PATH, 1);
     },
     "path:len:3..9 ", false},
    {"located in with subfolders", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) { text(f, AS_LOCATION, "C:\\Data"); }, "C:\\Data\\ ", false},
    {"located in without subfolders", CASE_ON, 0, -1,
     [](advanced_search_fields *f) {
         // The trailing backslash carries the meaning "with subfolders": the builder adds it to
         // "C:\Data" when the box is ticked, and strips it here, where "parent:" is used. The
         // location also cancels the window's match case with "nocase:".
         text(f, AS_LOCATION, "C:\\Data\\");
         _advanced_search_set_checked(f, AS_SUBFOLDERS, 0);
     },
     "nocase:parent:C:\\Data ", false},
    {"located in a URL", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) { text(f, AS_LOCATION, "http://host/dir"); }, "\"http://host/dir/\" ",
     false},
    {"same size once, different units as a range", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) {
         text(f, AS_SIZE_MIN, "5");
         // Equal bounds in equal units collapse to a single value, "size:5mb" rather than
         // "size:5mb..5mb". The child count has no unit, so its numbers alone decide.
         text(f, AS_SIZE_MAX, "5");
         text(f, AS_CHILD_COUNT_MIN, "5");
         text(f, AS_CHILD_COUNT_MAX, "5");
     },
     "size:5mb childcount:5 ", false},
    {"size range across units", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) {
         text(f, AS_SIZE_MIN, "5");
         // Both numbers are 5 but the units differ, so this must stay a range. Comparing the
         // numbers without their units would wrongly collapse it.
         _advanced_search_set_selection(f, AS_SIZE_MIN_UNIT, AS_UNIT_KB);
         text(f, AS_SIZE_MAX, "5");
     },
     "size:5kb..5mb ", false},
    {"minimum without digits is 0", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) {
         // Text without digits still counts as a given bound and reads as 0, unlike an empty box,
         // which leaves the bound out. Bytes are written without a suffix, so the result is
         // "size:>=0".
         text(f, AS_SIZE_MIN, "x");
         _advanced_search_set_selection(f, AS_SIZE_MIN_UNIT, AS_UNIT_BYTES);
         // The number is parsed and written anew, which drops the leading zeros: "007" becomes 7.
         text(f, AS_RUN_COUNT_MAX, "007");
     },
     "size:>=0 runcount:<=7 ", false},
    {"overflowing numbers saturate", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) {
         text(f, AS_DEPTH_MIN, "99999999999999999999999");
         // This is 2^64, one more than an unsigned 64-bit number holds, so it is clamped to
         // 18446744073709551615. That equals the maximum below, and the two bounds then collapse
         // to one value.
         text(f, AS_CHILD_FILES_MIN, "18446744073709551616");
         text(f, AS_CHILD_FILES_MAX, "18446744073709551615");
     },
     "parents:>=18446744073709551615 childfilecount:18446744073709551615 ", false},
    {"indexed early", NO_FLAGS, 0, 1, indexable_fields,
     "attrib:AHV size:>=1mb ext:jpg;png folder: content:bar ", false},
    {"unindexed late", NO_FLAGS, 0, 0, indexable_fields,
     "ext:jpg;png folder: attrib:AHV size:>=1mb content:bar ", false},
    {"type files", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) { _advanced_search_set_selection(f, AS_TYPE, 1); }, "file: ", false},
    {"type no extension", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) { _advanced_search_set_selection(f, AS_TYPE, 2); }, "ext: ", false},
    {"type empty folders", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) { _advanced_search_set_selection(f, AS_TYPE, 4); }, "empty: ", false},
    {"type roots", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) { _advanced_search_set_selection(f, AS_TYPE, 5); }, "root: ", false},
    {"type all writes nothing", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) { _advanced_search_set_selection(f, AS_TYPE, 0); }, "", false},
    {"content types", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) {
         text(f, AS_CONTENT, "needle");
         _advanced_search_set_selection(f, AS_CONTENT_TYPE, 4);
         // Modifiers stand in front of the function, and the chosen content type changes the
         // function's name: "wholeword:utf16becontent:needle".
         _advanced_search_set_checked(f, AS_CONTENT_WHOLE_WORD, 1);
     },
     "wholeword:utf16becontent:needle ", false},
    {"one-term fields", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) {
         text(f, AS_REGEX, "^a.*b$");
         _advanced_search_set_checked(f, AS_REGEX_CASE, 1);
         text(f, AS_CHILD, "readme");
         text(f, AS_LIST_NAME, "lists");
         // The bar and the blank inside the name need quotes in the text; a bare bar would read as
         // "or".
         text(f, AS_FILE_LIST, "a.txt|b c.txt");
         _advanced_search_set_checked(f, AS_DUPE_NAME, 1);
         _advanced_search_set_checked(f, AS_DUPE_SIZE, 1);
     },
     "filelistfilename:lists dupe: sizedupe: case:regex:^a.*b$ child:readme filelist:\"a.txt|b c.txt\" ",
     false},
    {"additional options last and unchanged", NO_FLAGS, 0, -1,
     [](advanced_search_fields *f) {
         text(f, AS_ALL_WORDS, "foo");
         text(f, AS_CONTENT, "bar");
         // This box is raw search text: neither its group nor its double blank is touched, and one
         // blank is added at the end. The reader can take a plain word behind a group, such as x,
         // into the words box, so the round trip compares sorted terms.
         text(f, AS_ADDITIONAL, "<a b>  x");
     },
     "foo content:bar <a b>  x ", true},
    {"everything empty", NO_FLAGS, 0, -1, [](advanced_search_fields *) {}, "", false},
};

// Each call writes into a buffer of its own and returns the text as a string, so two builds can be
// compared after their buffers are gone. The window must be the one the model was made with, or
// the boxes would yield other modifiers.
std::string build(advanced_search_fields *fields, const advanced_search_window_flags &window)
{
    TestBuf out;
    _advanced_search_build(fields, &window, &out.b);
    return out.str();
}

TEST(AdvancedSearchText, BuilderWritesEachFieldInItsPlace)
{
    for (const BuildCase &c : build_cases) {
        SCOPED_TRACE(c.name);
        // Both settings must stay overridden until the build is done, since the builder's grouping
        // and order depend on them. They are scoped to the loop body so that no row inherits them
        // from the one before.
        SettingOverride precedence(operator_precedence, c.precedence);
        IndexSettings index(c.indexed);
        Fields fields(c.window);
        c.setup(fields.get());
        EXPECT_EQ(c.expected, build(fields.get(), c.window));
    }
}

TEST(AdvancedSearchText, BuilderWritesARegisteredTypeByItsName)
{
    Fields fields;
    // The test puts one type into the model by hand, so the result doesn't depend on the types
    // registered on the machine. The array and the name come from the program's allocators and are
    // not freed here: the model holds them until the Fields destructor runs.
    fields->types = static_cast<advanced_search_type_item *>(mem_alloc(sizeof(advanced_search_type_item)));
    fields->types[0] = {utf8_alloc("Text Document"), 0};
    fields->type_count = fields->type_capacity = 1;
    // Registered types follow the fixed entries of the list, so the selection AS_TYPE_FIXED_COUNT
    // + n means types[n]. Here n is 0.
    _advanced_search_set_selection(fields.get(), AS_TYPE, AS_TYPE_FIXED_COUNT);
    EXPECT_EQ("exact:type:\"Text Document\" ", build(fields.get(), NO_FLAGS));
}

// Build, read back into a fresh model, build again.
void expect_round_trip(const BuildCase &c)
{
    SCOPED_TRACE(c.name);
    SettingOverride precedence(operator_precedence, c.precedence);
    IndexSettings index(c.indexed);
    Fields fields(c.window);
    c.setup(fields.get());
    std::string first = build(fields.get(), c.window);
    // The second model starts from the same window defaults, with nothing copied from the first.
    // Whatever the reader fails to carry over shows up as a difference between the two texts.
    Fields back(c.window);
    _advanced_search_read_back(back.get(), &c.window, first.c_str());
    std::string second = build(back.get(), c.window);
    // Equal texts don't tell which field took a term; the rows of read_cases check that.
    if (c.reorders)
        EXPECT_EQ(sorted_terms(first), sorted_terms(second)) << second;
    else
        EXPECT_EQ(first, second);
}

TEST(AdvancedSearchText, ReadingBackWhatTheBuilderWroteBuildsTheSameText)
{
    for (const BuildCase &c : build_cases) expect_round_trip(c);
}

// The expectations use the text form of expect_fields with bare control ids. Among them, 1004 is
// the all-words box, 1005 its match case, 1014 any words, 1019 none, 1032 the location, 1055 the
// type, and 1063 and 1066 the size bounds. A control that a row doesn't list is not checked.
struct ReadCase {
    const char *text;
    advanced_search_window_flags window;
    int8_t precedence;
    std::vector<const char *> expected;
    // What the reader could not place, compared exactly. Blanks are kept as they stood: in
    // "DM:3/5/2020 size:10mb" only the size is taken, and "DM:3/5/2020 " stays with its blank.
    const char *left_over;
};

// Rules shown by the rows: a field accepts one term, so in "folder: root:" the second is left
// over. A single value fills both bounds, so "size:10mb" sets minimum and maximum to 10. Words
// sharing a box must share its modifiers: after "case:foo" has ticked match case, a plain "bar"
// can't join it and is left over.
const ReadCase read_cases[] = {
    {"foo bar !tmp", NO_FLAGS, 0, {"1004=foo bar", "1019=tmp", "1005-"}, ""},
    {"foo|bar", NO_FLAGS, 0, {"1014=foo bar", "1004="}, ""},
    {"foo|bar", NO_FLAGS, 1, {"1014="}, "foo|bar"},
    {"!a|b c|d", NO_FLAGS, 0, {"1014=c d", "1019="}, "!a|b "},
    {"<foo|bar> x", NO_FLAGS, 1, {"1014=foo bar", "1004=x"}, ""},
    {"\"say hi\" \"word\"", NO_FLAGS, 0, {"1009=say hi", "1004=word"}, ""},
    {"case:foo bar", NO_FLAGS, 0, {"1004=foo", "1005+"}, "bar"},
    {"DM:3/5/2020 size:10mb", NO_FLAGS, 0, {"1063=10", "1064#2", "1066=10", "1067#2"}, "DM:3/5/2020 "},
    {"size:10KB size:007", NO_FLAGS, 0, {"1063=7", "1064#0", "1066=7", "1067#0"}, "size:10KB "},
    {"C:\\Windows\\", NO_FLAGS, 0, {"1032=C:\\Windows", "1034+"}, ""},
    {"parent:C:\\", NO_FLAGS, 0, {"1032=C:\\", "1034-"}, ""},
    {"C:\\Windows\\ parent:C:\\ D:\\", NO_FLAGS, 0, {"1032=C:\\Windows", "1034+"}, "parent:C:\\ D:\\"},
    {"C:\\Windows\\", CASE_ON, 0, {"1032="}, "C:\\Windows\\"},
    {"\\\\srv\\share\\dir\\", NO_FLAGS, 0, {"1032=\\\\srv\\share\\dir"}, ""},
    {"\"http://host/a b/\" http://host/c", NO_FLAGS, 0, {"1032=http://host/a b", "1004="}, "http://host/c"},
    {"nocase:C:\\Windows\\", CASE_ON, 0, {"1032=C:\\Windows"}, ""},
    // "ext:" takes the Type list; a later type term would replace it.
    {"ext: file:", NO_FLAGS, 0, {"1055#2", "1059="}, "file:"},
    {"ext:txt file:", NO_FLAGS, 0, {"1055#1", "1059=txt"}, ""},
    {"folder: root:", NO_FLAGS, 0, {"1055#3"}, "root:"},
    // "file:" applies to what follows; "root:" takes nothing.
    {"file:foo root:bar", NO_FLAGS, 0, {"1055#5", "1004=bar"}, "file:foo "},
    {"type:foo exact:type:\"No Such Type Anywhere\"",
     NO_FLAGS,
     0,
     {"1055#0"},
     "type:foo exact:type:\"No Such Type Anywhere\""},
    {"dupe:foo dupe:bar", NO_FLAGS, 0, {"1128+", "1004=foo"}, "dupe:bar"},
    {"attrib: attrib:Z attrib:hR", NO_FLAGS, 0, {"1074+", "1080+", "1070-"}, "attrib: attrib:Z "},
    {"<a b> c", NO_FLAGS, 0, {"1004=c"}, "<a b> "},
    {"nopath:foo", NO_FLAGS, 0, {"1004="}, "nopath:foo"},
    {"len:3..5", PATH_ON, 0, {"1089=3", "1091=5", "1092+"}, ""},
    {"nopath:len:-5", PATH_ON, 0, {"1089=", "1091=", "1092-"}, "nopath:len:-5"},
    {"nopath:len:5-", PATH_ON, 0, {"1089=5", "1091=", "1092-"}, ""},
    {"regex: child: content: regex:a", NO_FLAGS, 0, {"1086=a"}, "regex: child: content: "},
    {"utf16content:x wholeword:child:y", NO_FLAGS, 0, {"1025=x", "1030#3", "1098=y", "1101+", "1099-"}, ""},
    {"nocase:filelist:\"a|b\" filelistfilename:c", CASE_ON, 0, {"1136=a|b", "1138-", "1115=c", "1116+"}, ""},
    {"runcount:..5 runcount:3x parents:4.. depth:1",
     NO_FLAGS,
     0,
     {"1094=4", "1096="},
     "runcount:..5 runcount:3x depth:1"},
    {"wholeword:a nowholeword:b", NO_FLAGS, 0, {"1004=a", "1007+"}, "nowholeword:b"},
    {"!x case:!y", NO_FLAGS, 0, {"1019=x", "1020-"}, "case:!y"},
    {"case: abc", NO_FLAGS, 0, {"1004=abc", "1005-"}, "case: "},
    {"a:b foo:bar", NO_FLAGS, 0, {"1004=a:b"}, "foo:bar"},
    {"  spaced    out  ", NO_FLAGS, 0, {"1004=spaced out"}, ""},
};

TEST(AdvancedSearchText, ReaderPutsEachTermInItsFieldAndKeepsTheRest)
{
    for (const ReadCase &c : read_cases) {
        SCOPED_TRACE(c.text);
        SettingOverride precedence(operator_precedence, c.precedence);
        // A new model for each row, because a field that has taken a term refuses the next one.
        Fields fields(c.window);
        _advanced_search_read_back(fields.get(), &c.window, c.text);
        expect_fields(fields.get(), c.expected);
        EXPECT_EQ(c.left_over, std::string(_advanced_search_get_text(fields.get(), AS_ADDITIONAL)));
    }
}

TEST(AdvancedSearchText, FreshFieldsFollowTheWindowFlags)
{
    // Whole word is the one flag left off, so its boxes must come out clear while their neighbours
    // are ticked. A box wired to the wrong flag would fail.
    const advanced_search_window_flags window = {1, 0, 1, 1};
    Fields fields(window);
    // Some defaults ignore the flags: subfolders (1034) starts ticked, the length's path box
    // (1092) starts clear although the path flag is on, and both size units (1064, 1067) start at
    // megabytes.
    expect_fields(fields.get(),
                  {"1005+", "1007-",  "1006+",  "1026+",  "1028-",  "1027+", "1060+", "1061+", "1087+",
                   "1099+", "1101-",  "1100+",  "1116+",  "1118-",  "1117+", "1138+", "1139+", "1034+",
                   "1092-", "1030#0", "1064#2", "1067#2", "1055#0", "1036@", "1004=", "1141="});
    EXPECT_EQ(0, fields->types_loaded);
    // The marks must start at 0 for the reader to put a first term into each field.
    for (int32_t filled : fields->filled) EXPECT_EQ(0, filled);
    // Boxes that merely repeat the window's flags write nothing, so an untouched model gives an
    // empty text.
    EXPECT_EQ("", build(fields.get(), window));
}

TEST(AdvancedSearchText, ReadTermFollowsQuotesGroupsAndBars)
{
    // A result of 0 means the term has no plain form for a field, as with "<a b>" or the unclosed
    // "<a"; the term, both flags and the cursor are set even then. With is_or the bars become
    // blanks: "a|b|c" gives "a b c". A phrase needs a blank inside quotes. With has_function set,
    // "<a>" is kept literally instead of being opened as a group.
    struct Case {
        const char *text;
        int32_t has_function;
        int result;
        const char *term;
        int32_t is_or, is_phrase;
        const char *rest;
    } const cases[] = {
        {"a|b|c x", 0, 1, "a b c", 1, 0, "x"},
        {"<a|b> x", 0, 1, "a b", 1, 0, "x"},
        {"a || b", 0, 1, "a b", 1, 0, ""},
        {"<a b>", 0, 0, "ab", 0, 0, ""},
        {"<a", 0, 0, "a", 0, 0, ""},
        {"\"a b\"c d", 0, 1, "a bc", 0, 1, "d"},
        {"ab:c", 0, 0, "ab:c", 0, 0, ""},
        {"x\"quot:\"y", 0, 1, "xquot:y", 0, 0, ""},
        {"xquot:y", 0, 1, "x\"y", 0, 0, ""},
        {"<a>", 1, 1, "<a>", 0, 0, ""},
        {"", 0, 1, "", 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SettingOverride precedence(operator_precedence, 0);
        TestBuf term;
        const char *cursor = c.text;
        // Starting from -1, a value the function never returns in these rows, shows that it writes
        // both flags on every path, including the failing ones and the empty text.
        int32_t is_or = -1, is_phrase = -1;
        EXPECT_EQ(c.result, _advanced_search_read_term(&cursor, &term.b, &is_or, &is_phrase, c.has_function));
        EXPECT_EQ(c.term, term.str());
        EXPECT_EQ(c.is_or, is_or);
        EXPECT_EQ(c.is_phrase, is_phrase);
        // The cursor must stand behind the term and the blanks after it, ready for the next call:
        // "a|b|c x" leaves "x".
        EXPECT_STREQ(c.rest, cursor);
    }
}

// ---------------------------------------------------------------------------------------------
// Dates, under each short-date order of the user locale

struct DateOrder {
    // The order is the digit Windows reports as LOCALE_IDATE: 0 for month-day-year, 1 for
    // day-month-year, 2 for year-month-day. It is also the column index into the per-order arrays
    // of the tests below, so the columns must keep this sequence.
    const wchar_t *format;
    int order;
};
constexpr DateOrder date_orders[] = {{L"M/d/yyyy", 0}, {L"d.M.yyyy", 1}, {L"yyyy/M/d", 2}};

// Sets the user locale's short-date format and checks that it gives the order; the guard writes
// the old format back whatever happens.
void set_order(LocaleOverride &locale, const DateOrder &o)
{
    ASSERT_TRUE(locale.set(LOCALE_SSHORTDATE, o.format));
    wchar_t value[8] = {};
    // LOCALE_IDATE follows from the short-date format just set and comes back as a one-digit
    // string, hence the subtraction of L'0' below.
    ASSERT_TRUE(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDATE, value, 8));
    ASSERT_EQ(o.order, value[0] - L'0');
    // The program's own reading of the order is checked first; otherwise a mismatch here would
    // show up as many wrong dates in the rows.
    ASSERT_EQ(o.order, _advanced_search_date_order());
}

TEST(AdvancedSearchDateUserLocale, ParseDateReadsTheLocaleOrder)
{
    struct Case {
        const char *text;
        int ok;
        // The parser only assigns numbers to places and doesn't check the calendar: "03/5/2024x"
        // in year-month-day order is year 3, month 5, day 2024. A number must still fit the 16-bit
        // fields of SYSTEMTIME, so 70000 is refused. Failing rows leave this zeroed and unused.
        int ymd[3][3];  // year, month, day per order
        const char *rest;
    } const cases[] = {
        {"1/2/2020", 1, {{2020, 1, 2}, {2020, 2, 1}, {1, 2, 2020}}, ""},
        {"03/5/2024x", 1, {{2024, 3, 5}, {2024, 5, 3}, {3, 5, 2024}}, "x"},
        {"2024/03/5", 1, {{5, 2024, 3}, {5, 3, 2024}, {2024, 3, 5}}, ""},
        {"1/2/", 0, {}, ""},
        {"1/2", 0, {}, ""},
        {"/2/3", 0, {}, ""},
        {"1/70000/3", 0, {}, ""},
        {"1/2/99999999999999999999", 0, {}, ""},
    };
    // One guard spans all the orders, so the user's own format returns when the test ends, not
    // between two orders.
    LocaleOverride locale;
    for (const DateOrder &o : date_orders) {
        set_order(locale, o);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.text) + " order " + std::to_string(o.order));
            const char *cursor = c.text;
            // Left uninitialised on purpose of the check below: the time fields are 0 only if the
            // parser clears them.
            SYSTEMTIME date;
            ASSERT_EQ(c.ok, _advanced_search_parse_date(&cursor, &date));
            if (!c.ok) {
                // Both sides are pointers, so this compares addresses: after a failure the cursor
                // must not have moved at all.
                EXPECT_EQ(c.text, cursor);
                continue;
            }
            EXPECT_EQ(c.ymd[o.order][0], date.wYear);
            EXPECT_EQ(c.ymd[o.order][1], date.wMonth);
            EXPECT_EQ(c.ymd[o.order][2], date.wDay);
            // The fields are unsigned, so nothing can cancel out and the sum is 0 only if each of
            // them is.
            EXPECT_EQ(0, date.wHour + date.wMinute + date.wSecond + date.wMilliseconds + date.wDayOfWeek);
            EXPECT_STREQ(c.rest, cursor);
        }
    }
}

// A single day sets both pickers, and ">=" or "<=" sets one. The text is taken whole or not at
// all: in "3/5/2024..0/5/2024" the first day is valid, yet it must not reach its picker because
// the second is not.
TEST(AdvancedSearchDateUserLocale, DateRangeSetsThePickersOrNothing)
{
    struct Case {
        const char *value[3];  // per order
        const char *from;
        const char *to;
    } const cases[] = {
        {{">=3/5/2024", ">=5/3/2024", ">=2024/3/5"}, "1036@2024-3-5", "1038@"},
        {{"<=3/31/2024", "<=31/3/2024", "<=2024/3/31"}, "1036@", "1038@2024-3-31"},
        {{"3/5/2024..3/31/2024", "5/3/2024..31/3/2024", "2024/3/5..2024/3/31"},
         "1036@2024-3-5",
         "1038@2024-3-31"},
        {{"2/29/2024", "29/2/2024", "2024/2/29"}, "1036@2024-2-29", "1038@2024-2-29"},
        // The first and last day a picker holds.
        {{"9/14/1752", "14/9/1752", "1752/9/14"}, "1036@1752-9-14", "1038@1752-9-14"},
        {{"12/31/9999", "31/12/9999", "9999/12/31"}, "1036@9999-12-31", "1038@9999-12-31"},
        // Rejected: nothing changes.
        {{"3/5/2024 ", "5/3/2024 ", "2024/3/5 "}, "1036@", "1038@"},
        {{" 3/5/2024", " 5/3/2024", " 2024/3/5"}, "1036@", "1038@"},
        {{"3/5/2024 10:00", "5/3/2024 10:00", "2024/3/5 10:00"}, "1036@", "1038@"},
        {{"today", "today", "today"}, "1036@", "1038@"},
        {{"Mar/5/2024", "5/Mar/2024", "2024/Mar/5"}, "1036@", "1038@"},
        {{"3/5/2024..", "5/3/2024..", "2024/3/5.."}, "1036@", "1038@"},
        {{"13/5/2024", "5/13/2024", "2024/13/5"}, "1036@", "1038@"},
        {{"2/31/2024", "31/2/2024", "2024/2/31"}, "1036@", "1038@"},
        {{"2/29/2023", "29/2/2023", "2023/2/29"}, "1036@", "1038@"},
        {{"3/5/2024..0/5/2024", "5/3/2024..5/0/2024", "2024/3/5..2024/0/5"}, "1036@", "1038@"},
        {{"3/5/70000", "5/3/70000", "70000/3/5"}, "1036@", "1038@"},
        {{"3/5/1600", "5/3/1600", "1600/3/5"}, "1036@", "1038@"},
        // Days a FILETIME holds but no picker: they would be read and then lost.
        {{"1/1/1700", "1/1/1700", "1700/1/1"}, "1036@", "1038@"},
        {{"9/13/1752", "13/9/1752", "1752/9/13"}, "1036@", "1038@"},
        {{"1/1/12000", "1/1/12000", "12000/1/1"}, "1036@", "1038@"},
        {{"", "", ""}, "1036@", "1038@"},
    };
    LocaleOverride locale;
    for (const DateOrder &o : date_orders) {
        set_order(locale, o);
        for (const Case &c : cases) {
            const char *value = c.value[o.order];
            SCOPED_TRACE(value);
            Fields fields;
            // The expected return value is derived from the row: if neither picker is to hold a
            // date, the text counts as rejected and the call must return 0.
            bool accepted = std::string(c.from) != "1036@" || std::string(c.to) != "1038@";
            EXPECT_EQ(accepted ? 1 : 0,
                      _advanced_search_set_date_range(fields.get(), value, AS_MODIFIED_FROM, AS_MODIFIED_TO));
            expect_fields(fields.get(), {c.from, c.to});
        }
    }
}

TEST(AdvancedSearchDateUserLocale, BuilderWritesDatesInTheLocaleOrder)
{
    struct Case {
        const char *name;
        FieldSetup setup;
        // Months are padded to two digits, days are not, and the separator is "/" even under the
        // "d.M.yyyy" format: 5 March 2024 is "03/5/2024", "5/03/2024" or "2024/03/5".
        const char *expected[3];
    } const cases[] = {
        {"5 March 2024",
         [](advanced_search_fields *f) { set_date(f, AS_CHANGED_FROM, 2024, 3, 5); },
         {"rc:>=03/5/2024 ", "rc:>=5/03/2024 ", "rc:>=2024/03/5 "}},
        {"the example",
         [](advanced_search_fields *f) {
             set_date(f, AS_MODIFIED_FROM, 2024, 3, 1);
             set_date(f, AS_MODIFIED_TO, 2024, 3, 31);
             text(f, AS_SIZE_MIN, "10");
         },
         {"dm:03/1/2024..03/31/2024 size:>=10mb ", "dm:1/03/2024..31/03/2024 size:>=10mb ",
          "dm:2024/03/1..2024/03/31 size:>=10mb "}},
        {"same day once, indexed early and unindexed late",
         [](advanced_search_fields *f) {
             // With the default index settings the creation date is not indexed, so "dc:" comes
             // after "file:" while "dm:" comes before it. Equal days collapse to one date, and a
             // lone end date is written with "<=".
             set_date(f, AS_CREATED_FROM, 2020, 12, 25);
             set_date(f, AS_CREATED_TO, 2020, 12, 25);
             set_date(f, AS_MODIFIED_TO, 2021, 1, 2);
             set_date(f, AS_RUN_FROM, 1999, 10, 9);
             set_date(f, AS_RUN_TO, 2000, 1, 1);
             _advanced_search_set_selection(f, AS_TYPE, AS_TYPE_FILES);
         },
         {"dm:<=01/2/2021 daterun:10/9/1999..01/1/2000 file: dc:12/25/2020 ",
          "dm:<=2/01/2021 daterun:9/10/1999..1/01/2000 file: dc:25/12/2020 ",
          "dm:<=2021/01/2 daterun:1999/10/9..2000/01/1 file: dc:2020/12/25 "}},
    };
    LocaleOverride locale;
    SettingOverride precedence(operator_precedence, 0);
    IndexSettings index;
    for (const DateOrder &o : date_orders) {
        set_order(locale, o);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " order " + std::to_string(o.order));
            Fields fields;
            c.setup(fields.get());
            std::string first = build(fields.get(), NO_FLAGS);
            EXPECT_EQ(c.expected[o.order], first);
            // And back: the same dates in the same pickers give the same text.
            Fields back;
            _advanced_search_read_back(back.get(), &NO_FLAGS, first.c_str());
            // An empty rest proves that the dates went into the pickers; left-over text could
            // otherwise reproduce the same search without them.
            EXPECT_EQ("", std::string(_advanced_search_get_text(back.get(), AS_ADDITIONAL)));
            EXPECT_EQ(first, build(back.get(), NO_FLAGS));
        }
    }
}

TEST(AdvancedSearchDateUserLocale, ReaderLeavesDatesItCannotShow)
{
    struct Case {
        const char *text[3];
        // The pickers hold year, month and day whatever the locale, so one list serves all three
        // orders. The left-over text repeats the input and needs a column for each.
        std::vector<const char *> expected;
        const char *left_over[3];
    } const cases[] = {
        {{"dm:today", "dm:today", "dm:today"}, {"1036@", "1038@"}, {"dm:today", "dm:today", "dm:today"}},
        {{"dm:13/45/2020", "dm:45/13/2020", "dm:2020/13/45"},
         {"1036@", "1038@"},
         {"dm:13/45/2020", "dm:45/13/2020", "dm:2020/13/45"}},
        {{"dm:3/5/70000", "dm:5/3/70000", "dm:70000/3/5"},
         {"1036@", "1038@"},
         {"dm:3/5/70000", "dm:5/3/70000", "dm:70000/3/5"}},
        {{"datemodified:3/5/2024 dm:3/6/2024", "datemodified:5/3/2024 dm:6/3/2024",
          "datemodified:2024/3/5 dm:2024/3/6"},
         {"1036@2024-3-5", "1038@2024-3-5"},
         {"dm:3/6/2024", "dm:6/3/2024", "dm:2024/3/6"}},
        {{"dr:<=3/5/2024 da:3/5/2024..3/6/2024", "dr:<=5/3/2024 da:5/3/2024..6/3/2024",
          "dr:<=2024/3/5 da:2024/3/5..2024/3/6"},
         {"1124@", "1126@2024-3-5", "1046@2024-3-5", "1048@2024-3-6"},
         {"", "", ""}},
        {{"nocase:dm:3/5/2024", "nocase:dm:5/3/2024", "nocase:dm:2024/3/5"},
         {"1036@"},
         {"nocase:dm:3/5/2024", "nocase:dm:5/3/2024", "nocase:dm:2024/3/5"}},
    };
    LocaleOverride locale;
    SettingOverride precedence(operator_precedence, 0);
    for (const DateOrder &o : date_orders) {
        set_order(locale, o);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.text[o.order]);
            Fields fields;
            // "datemodified:" and "dm:" name the same field, so the second is left over. A date
            // with a modifier, as in "nocase:dm:", is not taken either, and an impossible or
            // out-of-range day keeps its term whole.
            _advanced_search_read_back(fields.get(), &NO_FLAGS, c.text[o.order]);
            expect_fields(fields.get(), c.expected);
            EXPECT_EQ(c.left_over[o.order],
                      std::string(_advanced_search_get_text(fields.get(), AS_ADDITIONAL)));
        }
    }
}

}  // namespace

}  // namespace advanced_search_text_test
