// The Advanced Search services without a window: size and number setters, file lists as
// "filelist:" values, and the registered file types of the Type list.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/advanced_search_filelist.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "dialogs/advanced_search.h"
#include "dialogs/advanced_search_internal.h"
#include "os/os_registry.h"
#include "support/harness.h"
#include "support/test_buf.h"
#include "advanced_search_test_util.h"

namespace advanced_search_test {

namespace {

// ---------------------------------------------------------------------------------------------
// Sizes and numbers

TEST(AdvancedSearch, SizeRangeSetsBoundsAndUnitsOrNothing)
{
    // In the expected strings, "1063=1" stands for the text of a control and "1064#1" for a
    // selected unit index: "1kb..2mb" gives 1 with unit 1 for the minimum and 2 with unit 2 for
    // the maximum. A case lists only the controls it cares about. A single number such as "10"
    // sets both bounds, and a number without a unit selects unit 0. The largest unsigned 64-bit
    // number is accepted even with "gb", since number and unit are stored apart; one more is
    // rejected.
    struct Case {
        const char *value;
        int ok;
        std::vector<const char *> expected;
    } const cases[] = {
        {"1kb..2mb", 1, {"1063=1", "1064#1", "1066=2", "1067#2"}},
        {"..5gb", 1, {"1063=", "1064#2", "1066=5", "1067#3"}},
        {"-5gb", 1, {"1063=", "1066=5", "1067#3"}},
        {"10", 1, {"1063=10", "1064#0", "1066=10", "1067#0"}},
        {"007", 1, {"1063=7", "1066=7"}},
        {"5mb-", 1, {"1063=5", "1064#2", "1066="}},
        {"5mb..", 1, {"1063=5", "1064#2", "1066="}},
        {">=3kb", 1, {"1063=3", "1064#1", "1066="}},
        {"<=3", 1, {"1063=", "1066=3", "1067#0"}},
        {"1-2", 1, {"1063=1", "1066=2"}},
        {"18446744073709551615gb", 1, {"1063=18446744073709551615", "1064#3"}},
        // Rejected: nothing changes.
        {"10KB", 0, {"1063=", "1064#2", "1066=", "1067#2"}},
        {"", 0, {"1063=", "1066="}},
        {"5mb..x", 0, {"1063=", "1066="}},
        {"5 mb", 0, {"1063=", "1066="}},
        {">=", 0, {"1063=", "1066="}},
        {"..", 0, {"1063=", "1066="}},
        {"1..2..3", 0, {"1063=", "1066="}},
        {"18446744073709551616", 0, {"1063=", "1066="}},
        {"1..1234567890123456789012345", 0, {"1063=", "1066="}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // New fields for every case, because a rejected value must leave the starting state. The
        // "10KB" case shows that state: empty texts and unit index 2, which is also how "10"
        // proves that unit 0 is really set.
        Fields fields;
        EXPECT_EQ(c.ok, _advanced_search_set_size_range(fields.get(), c.value, AS_SIZE_MIN, AS_SIZE_MIN_UNIT,
                                                        AS_SIZE_MAX, AS_SIZE_MAX_UNIT));
        expect_fields(fields.get(), c.expected);
    }
}

TEST(AdvancedSearch, SizeUnitIsLowerCaseOnly)
{
    // The parser moves the cursor only past a unit it knows, so "mbx" stops before the x. An
    // unknown unit returns 0 and consumes nothing, the same result as for no unit, so a caller
    // must look at what follows the cursor to tell them apart. That fits "10KB" being rejected as
    // a size range.
    struct Case {
        const char *text;
        int unit;
        int consumed;
    } const cases[] = {{"kb", 1, 2}, {"mbx", 2, 2}, {"gb", 3, 2}, {"GB", 0, 0}, {"b", 0, 0}, {"", 0, 0}};
    for (const Case &c : cases) {
        const char *cursor = c.text;
        EXPECT_EQ(c.unit, _advanced_search_parse_size_unit(&cursor)) << c.text;
        EXPECT_EQ(c.consumed, cursor - c.text) << c.text;
    }
}

TEST(AdvancedSearch, NumberRangeSetsBoundsOrNothing)
{
    // Number ranges are stricter than size ranges: a missing lower bound is refused in "..5" and
    // "-5", and "<=9" is the form that sets a maximum alone. Units are refused too. An open upper
    // end works as "4..", "4-" or ">=3", and leading zeros are dropped, so "0012" gives 12 for
    // both bounds.
    struct Case {
        const char *value;
        int ok;
        const char *min;
        const char *max;
    } const cases[] = {
        {"3-5", 1, "1120=3", "1122=5"},    {"3..5", 1, "1120=3", "1122=5"},
        {"4..", 1, "1120=4", "1122="},     {"4-", 1, "1120=4", "1122="},
        {">=3", 1, "1120=3", "1122="},     {"<=9", 1, "1120=", "1122=9"},
        {"0012", 1, "1120=12", "1122=12"}, {"..5", 0, "1120=", "1122="},
        {"-5", 0, "1120=", "1122="},       {"3x", 0, "1120=", "1122="},
        {"", 0, "1120=", "1122="},         {"3..5x", 0, "1120=", "1122="},
        {"3kb", 0, "1120=", "1122="},      {"99999999999999999999", 0, "1120=", "1122="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Fields fields;
        EXPECT_EQ(c.ok, _advanced_search_set_number_range(fields.get(), c.value, AS_RUN_COUNT_MIN,
                                                          AS_RUN_COUNT_MAX));
        expect_fields(fields.get(), {c.min, c.max});
    }
}

// ---------------------------------------------------------------------------------------------
// File lists

std::string filelist(const std::string &path, int *result = nullptr)
{
    TestBuf out;
    // Old content in the buffer shows that the call replaces it and does not append. The tests
    // that expect an empty value rely on this too: a failed load must still clear the buffer.
    utf8_buf_copy_utf8(&out.b, "stale");
    int r = advanced_search_filelist_from_file(&out.b, path.c_str());
    if (result) *result = r;
    return out.str();
}

TEST(AdvancedSearch, TextListGivesOneNamePerLine)
{
    // Names are joined with a bar, so a bar inside a name is written as "#124:" with its quotes,
    // 124 being its character code. A blank line in the middle stays as an empty name, while the
    // final line break adds none.
    struct Case {
        const char *name;
        // A hex escape in a literal takes in every hex digit after it, so the byte-order mark
        // stands in a literal of its own, apart from the "a" that follows.
        std::string bytes;
        const char *expected;
    } const cases[] = {
        {"CR LF", "a.txt\r\nb.txt\r\n", "a.txt|b.txt"},
        {"LF, no final break", "a\nb", "a|b"},
        {"CR", "a\rb\r", "a|b"},
        {"blank middle line", "a\r\n\r\nb\n", "a||b"},
        {"a bar in a name", "x|y.txt\nz", "x\"#124:\"y.txt|z"},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "a\nb",
         "a|b"},
        {"bytes unchanged", "C:\\dir\\\xC3\xA9 t.txt\n \n", "C:\\dir\\\xC3\xA9 t.txt| "},
        {"empty", "", ""},
        {"only a line break", "\n", ""},
    };
    TempDir temp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = temp.file("list.txt");
        ASSERT_TRUE(write_file(path, c.bytes));
        // Starts at a value the call is not expected to return, so that a result of 0 must come
        // from the call.
        int result = -1;
        EXPECT_EQ(c.expected, filelist(path, &result));
        // The result is 1 exactly when the value is not empty. A file with just a line break opens
        // and reads, yet still gives 0.
        EXPECT_EQ(*c.expected ? 1 : 0, result);
    }
}

TEST(AdvancedSearch, CsvListResolvesNamesAgainstTheListFolder)
{
    TempDir temp;
    const std::string &t = temp.path();
    // The expected value has "C:\x.txt" and "C:\z" for names resolved from the root of the drive,
    // so the temporary folder has to be on C:.
    ASSERT_EQ("C:\\", t.substr(0, 3));
    std::string deep_up;
    // Forty steps up are meant to be more than the folder is deep: the path must stop at the root
    // and give "C:\z".
    for (int i = 0; i < 40; i++) deep_up += "..\\";
    std::string csv = "Size,Filename,Attributes\r\n"
                      "1,sub\\x.txt,0\r\n"
                      "2,\\x.txt,0\r\n"
                      "3,D:\\y.txt,0\r\n"
                      "4,\\\\srv\\s\\f,0\r\n"
                      "5," +
                      deep_up +
                      "z,0\r\n"
                      "6,,0\r\n"
                      "7\r\n"
                      "8,\"a,b|c\",0\r\n"
                      "9,sub\\.\\..\\w.txt\r\n";
    // Rows 6 and 7, with an empty and an absent name, add nothing, not even an empty entry. The
    // quoted name keeps its comma and has its bar escaped, and the last row counts although it has
    // no third field.
    const std::string expected =
        t + "\\sub\\x.txt|C:\\x.txt|D:\\y.txt|\\\\srv\\s\\f|C:\\z|" + t + "\\a,b\"#124:\"c|" + t + "\\w.txt";
    // The extension selects the column format, in any case, and "cfl" is read the same way as
    // "csv".
    for (const char *name : {"list.csv", "list.CSV", "list.cfl"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(write_file(temp.file(name), csv));
        int result = -1;
        EXPECT_EQ(expected, filelist(temp.file(name), &result));
        EXPECT_EQ(1, result);
    }
    // The last column named Filename counts, in any case.
    ASSERT_TRUE(write_file(temp.file("two.csv"), "FILENAME,filename\r\na,b\r\n"));
    EXPECT_EQ(t + "\\b", filelist(temp.file("two.csv")));
}

TEST(AdvancedSearch, ListsWithoutNamesGiveAnEmptyValue)
{
    TempDir temp;
    // Different causes share one outcome: no Filename column, a header without rows, an empty file
    // and a file that can't be found all give an empty value and 0.
    struct Case {
        const char *file;
        const char *bytes;  // null: the file does not exist
    } const cases[] = {
        {"none.csv", "Name,Size\r\na,1\r\n"},
        {"header.cfl", "Filename\r\n"},
        {"empty.csv", ""},
        {"missing.csv", nullptr},
        {"missing.txt", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (c.bytes) {
            ASSERT_TRUE(write_file(temp.file(c.file), c.bytes));
        }
        int result = -1;
        EXPECT_EQ("", filelist(temp.file(c.file), &result));
        EXPECT_EQ(0, result);
    }
}

// A list past the bound: no value, a log line, and the process goes on.
TEST_CHILD(advanced_search_filelist_too_large)
{
    debug_open_log(0);
    std::vector<std::string> args = child_arguments();
    // Exit code 10 means wrong arguments and 11 a wrong result, so a failing parent test shows
    // which step went wrong.
    if (args.size() != 1) return 10;
    // The limit is a global, so it is lowered in the child process alone; the parent later loads
    // the same lists under its own limit.
    advanced_search_filelist_limit.max_value_bytes = 1000;
    utf8_buf out;
    utf8_buf_init(&out);
    int result = advanced_search_filelist_from_file(&out, args[0].c_str());
    int code = result == 0 && out.len == 0 ? 0 : 11;
    utf8_buf_kill(&out);
    debug_printf("child done\n");
    debug_close_log();
    return code;
}

TEST(AdvancedSearch, ListPastTheSizeBoundGivesNoValueAndALogLine)
{
    TempDir temp;
    std::string text, csv = "Filename\r\n";
    // The names alone come to 1290 bytes in either list (10 of 5, 90 of 6 and 100 of 7 bytes),
    // past the child's bound of 1000 before separators and escapes are added.
    for (int i = 0; i < 200; i++) {
        text += "name" + std::to_string(i) + "|\n";
        csv += "C:\\n" + std::to_string(i) + "\r\n";
    }
    for (const char *name : {"big.txt", "big.csv"}) {
        SCOPED_TRACE(name);
        std::string path = temp.file(name);
        ASSERT_TRUE(write_file(path, std::string(name) == "big.txt" ? text : csv));
        TempDir log;
        RunOptions opts = temp_run_options(log.path());
        // The quotes keep a path with spaces as one argument, which the child checks for.
        opts.args = "\"" + path + "\"";
        RunResult run = run_child("advanced_search_filelist_too_large", opts);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(0u, run.exit_code);
        std::vector<std::string> lines = read_debug_log(log.path());
        bool logged = false, done = false;
        for (const std::string &line : lines) {
            // Searching backwards from position 0 can match only at the start of the line, so
            // whatever follows the prefix is ignored.
            logged = logged || line.rfind("filelist: " + path + " is too large", 0) == 0;
            done = done || line.rfind("child done", 0) == 0;
        }
        EXPECT_TRUE(logged);
        EXPECT_TRUE(done);
    }
    // Under the bound the same lists give their values.
    EXPECT_EQ(0u, filelist(temp.file("big.txt")).find("name0\"#124:\"|name1"));
    EXPECT_EQ(0u, filelist(temp.file("big.csv")).find("C:\\n0|C:\\n1|"));
}

// ---------------------------------------------------------------------------------------------
// Registered types

// Two extensions of one class with a description, a third whose class has an empty one, all named
// after this process so that runs side by side never share keys.
class TestTypes {
public:
    TestTypes()
    {
        std::string id = std::to_string(GetCurrentProcessId());
        ext_a_ = ".zzcla" + id;
        ext_b_ = ".zzclb" + id;
        ext_c_ = ".zzclc" + id;
        // The shell reads class names of at most 19 characters.
        class_ = "clttype" + id;
        // A process id has at most 10 digits, so the names reach 17 and 18 characters. A longer
        // prefix must stay within the limit given above.
        empty_class_ = "cltempty" + id;
        os_reg_set_string(HKEY_CLASSES_ROOT, class_.c_str(), nullptr, "Corvenlake Test Type");
        os_reg_set_string(HKEY_CLASSES_ROOT, empty_class_.c_str(), nullptr, "");
        os_reg_set_string(HKEY_CLASSES_ROOT, ext_a_.c_str(), nullptr, class_.c_str());
        os_reg_set_string(HKEY_CLASSES_ROOT, ext_b_.c_str(), nullptr, class_.c_str());
        os_reg_set_string(HKEY_CLASSES_ROOT, ext_c_.c_str(), nullptr, empty_class_.c_str());
    }
    ~TestTypes()
    {
        // This also runs when an ASSERT leaves the test early, so a failed test still removes its
        // keys.
        for (const std::string *key : {&ext_a_, &ext_b_, &ext_c_, &class_, &empty_class_})
            os_reg_delete_tree(HKEY_CLASSES_ROOT, key->c_str());
    }
    // A copy would delete the keys in its destructor while the first object still needs them.
    TestTypes(const TestTypes &) = delete;
    TestTypes &operator=(const TestTypes &) = delete;
    // The extension (without its dot) and the class of the type with an empty description.
    std::vector<std::string> empty_type_names() const { return {ext_c_.substr(1), empty_class_}; }

private:
    std::string ext_a_, ext_b_, ext_c_, class_, empty_class_;
};

// Both cases register classes under HKCR with one shared description and delete them again, which
// another process reading the classes at that moment would half see: they run one at a time, with
// the shell-integration suites that write the same keys.
TEST(AdvancedSearchTypesShellIntegration, RegisteredTypesAreUniqueSortedAndNamed)
{
    // The keys must exist before the types are loaded, and being declared first, this object is
    // destroyed last.
    TestTypes registered;
    Fields fields;
    _advanced_search_load_types(fields.get());
    EXPECT_EQ(1, fields->types_loaded);
    ASSERT_GT(fields->type_count, 3);
    auto count = [&](const std::string &text) {
        int n = 0;
        for (int32_t i = 0; i < fields->type_count; i++) n += text == fields->types[i].text;
        return n;
    };
    // Two extensions share this class, so a list with one entry per extension would count 2.
    EXPECT_EQ(1, count("Corvenlake Test Type"));
    // This description and the next two are not registered here: they come from the Windows
    // installation, which has to have them in English.
    EXPECT_EQ(1, count("Text Document"));
    EXPECT_EQ(1, count("JPEG Image"));
    EXPECT_EQ(1, count("HTML Document"));
    for (int32_t i = 0; i < fields->type_count; i++) {
        const char *text = fields->types[i].text;
        ASSERT_NE(nullptr, text);
        EXPECT_NE('\0', text[0]);
        // A type without a description must be left out, not listed under its extension or class
        // name instead.
        for (const std::string &name : registered.empty_type_names())
            EXPECT_EQ(std::string::npos, std::string(text).find(name)) << text;
        if (i == 0) continue;
        const char *previous = fields->types[i - 1].text;
        // Strictly less, so this checks uniqueness as well as order: two texts differing only in
        // case or accents would compare equal and fail.
        EXPECT_LT(utf8_compare_nocase_nodiacritics_counted(previous, int32_t(strlen(previous)), text,
                                                           int32_t(strlen(text))),
                  0)
            << previous << " / " << text;
    }
}

TEST(AdvancedSearchTypesShellIntegration, ExactTypeTermSelectsTheRegisteredType)
{
    TestTypes registered;
    SettingOverride precedence(operator_precedence, 0);
    const advanced_search_window_flags window = {};
    Fields fields;
    // The first type term goes to the Type list, matched without regard to case. As that list
    // holds one selection, "type:Folders" ends up in the additional text, while "foo" does not.
    _advanced_search_read_back(fields.get(), &window, "exact:type:\"corvenlake test type\" type:Folders foo");
    // Nothing here loads the types directly, so reading back a type term must have done it.
    ASSERT_EQ(1, fields->types_loaded);
    int32_t selection = _advanced_search_control(fields.get(), AS_TYPE)->selection;
    // Indexes below the fixed count belong to the built-in items; registered types follow them.
    ASSERT_GE(selection, AS_TYPE_FIXED_COUNT);
    EXPECT_STREQ("Corvenlake Test Type", _advanced_search_type_text(fields.get(), selection));
    EXPECT_STREQ("type:Folders ", _advanced_search_get_text(fields.get(), AS_ADDITIONAL));
    TestBuf out;
    _advanced_search_build(fields.get(), &window, &out.b);
    // Building does not restore the typed order: "foo" comes first, then the selected type in its
    // registered spelling, then the additional text with its trailing space.
    EXPECT_EQ("foo exact:type:\"Corvenlake Test Type\" type:Folders ", out.str());
    // The fixed items come first: a type named like one of them selects the fixed one.
    Fields fixed;
    _advanced_search_read_back(fixed.get(), &window, "exact:type:folders");
    EXPECT_EQ(AS_TYPE_FOLDERS, _advanced_search_control(fixed.get(), AS_TYPE)->selection);
}

}  // namespace

}  // namespace advanced_search_test
