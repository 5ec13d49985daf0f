/*
 * Checks the command-line parser from raw text to option record, and the step from the record's
 * search terms to search text. Most parse tests flatten a record with fields() and compare text,
 * so a difference is reported by field name. Each record that cmdline_parse returns is released by
 * the test with cmdline_options_free. The error lines are parsed twice, in this process for the
 * help flag and in a child process for the debug log. The remaining tests call the helpers for
 * regex escaping, for dropping the program name and for looking up options directly.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "services/cmdline.h"
#include "services/cmdline_internal.h"
#include "base/debug.h"
#include "base/display_format.h"
#include "base/paths.h"
#include "support/harness.h"

namespace cmdline_test {

namespace {

// Keeps a null pointer apart from an empty string in the comparisons; building a std::string from
// null would be undefined.
std::string text_or_none(const char *text)
{
    return text ? std::string(text) : std::string("(none)");
}

std::string hex(uint32_t value)
{
    // The longest result, "0x" with eight digits and the terminator, takes 11 bytes.
    char buffer[16];
    snprintf(buffer, sizeof(buffer), "0x%x", value);
    return buffer;
}

// Every field of a record as text, so that a case can compare all of them at once.
std::map<std::string, std::string> fields(const cmdline_options *o)
{
    std::map<std::string, std::string> f;
    f["global"] = hex(o->global_flags);
    f["set"] = hex(o->set_flags);
    f["clear"] = hex(o->clear_flags);
    f["instance"] = text_or_none(o->instance);
    f["config"] = text_or_none(o->config);
    f["db"] = text_or_none(o->db);
    f["file_list"] = text_or_none(o->file_list);
    f["edit"] = text_or_none(o->edit);
    f["bookmark"] = text_or_none(o->bookmark);
    f["filter"] = text_or_none(o->filter);
    f["install"] = text_or_none(o->install_folder);
    f["install_options"] = text_or_none(o->install_options);
    f["uninstall"] = text_or_none(o->uninstall_folder);
    f["connect"] = text_or_none(o->connect);
    f["install_config"] = text_or_none(o->install_config);
    f["service_pipe_name"] = text_or_none(o->service_pipe_name);
    f["svc_pipe_name"] = text_or_none(o->svc_pipe_name);
    f["svc_security_descriptor"] = text_or_none(o->svc_security_descriptor);
    f["install_service_pipe_name"] = text_or_none(o->install_service_pipe_name);
    f["install_service_security_descriptor"] = text_or_none(o->install_service_security_descriptor);
    f["select"] = text_or_none(o->select);
    f["language"] = std::to_string(o->language);
    f["link_type"] = std::to_string(o->link_type);
    f["load_delay"] = std::to_string(o->load_delay);
    f["service_command"] = std::to_string(o->service_command);
    f["client_service_command"] = std::to_string(o->client_service_command);
    f["sort_direction"] = std::to_string(o->sort_direction);
    f["sort_column"] = std::to_string(o->sort_column);
    f["thumbnail_size"] = std::to_string(o->thumbnail_size);
    f["rename_mode"] = std::to_string(o->rename_mode);
    f["focus"] = std::to_string(o->focus);
    // Each command becomes type:volume:max-size:allocation-delta and a closing "|". The volume
    // brings its own colon, so a create command for C: with 100 and 20 reads "1:C::100:20|".
    std::string usn;
    for (const cmdline_usn_journal_command *c = o->usn_journal_command_head; c; c = c->next)
        usn += std::to_string(c->type) + ":" + text_or_none(c->volume) + ":" + std::to_string(c->max_size) +
               ":" + std::to_string(c->allocation_delta) + "|";
    f["usn"] = usn;
    // Terms are written in list order, so the comparison also covers their order. The closing "|"
    // belongs to this format and not to the term.
    std::string terms;
    for (const cmdline_search_term *t = o->search_term_head; t; t = t->next)
        terms += std::to_string(t->type) + ":" + text_or_none(t->text) + "|";
    f["terms"] = terms;
    f["cfl_output"] = text_or_none(o->create_file_list_output);
    f["cfl_folder"] = text_or_none(o->create_file_list_folder);
    f["cfl_exclude_folders"] = text_or_none(o->create_file_list_exclude_folders);
    f["cfl_include_only_files"] = text_or_none(o->create_file_list_include_only_files);
    f["cfl_exclude_files"] = text_or_none(o->create_file_list_exclude_files);
    std::string names;
    for (const cmdline_rename_name *n = o->rename_name_head; n; n = n->next)
        names += text_or_none(n->text) + "|";
    // The stored count follows the names, which checks it against the list itself: one name gives
    // "E:\x|1" and an empty list gives "0".
    f["rename_names"] = names + std::to_string(o->rename_name_count);
    return f;
}

// Asks the program's own path code for the folder, because the expected value depends on where the
// test executable lies. The text is copied out before the buffer is released.
std::string exe_folder_utf8()
{
    utf8_buf folder;
    utf8_buf_init(&folder);
    utf8_buf_get_exe_folder(&folder);
    std::string result = folder.buf ? folder.buf : "";
    utf8_buf_kill(&folder);
    return result;
}

// Builds the expected instance name for "-version-instance" at run time, so the table needs no
// change when the version does.
std::string version_text()
{
    utf8_buf version;
    utf8_buf_init(&version);
    utf8_buf_format_version(&version);
    std::string result = version.buf;
    utf8_buf_kill(&version);
    return result;
}

using Fields = std::vector<std::pair<const char *, std::string>>;

struct ParseCase {
    const char *line;
    // 1 parses the first token as an argument, 0 drops it as the program's name. With 0, "-ontop
    // -case" therefore sets only the bit of "-case".
    int keep_first;
    Fields expected;  // fields not named here keep the values of a fresh record
};

// Relative paths resolve against this folder; it need not exist.
const char *const kBase = "C:\\base";

// The command lines whose parse ends in an error, each with the log line that says why.
const struct ErrorCase {
    const char *line;
    const char *log;
} kErrorCases[] = {
    {"-Help", "unknown command line switch Help"},
    {"-desktop-shortcut", "unknown command line switch desktop-shortcut"},
    {"-run-as-admin", "unknown command line switch run-as-admin"},
    {"-non", "unknown command line switch non"},
    {"-ontop -bogus -case", "unknown command line switch bogus"},
    {"-", "unknown command line switch "},
    {"-s", "expected argument for switch"},
    {"-create-file-list out.cfl", "expected argument for switch"},
    {"-create-usn-journal", "expected volume"},
    {"-create-usn-journal C:", "expected max-size"},
    {"-create-usn-journal C: 100", "expected allocation-delta"},
};

}  // namespace

// Compares whole records and not just the fields a case names, so a switch that also changes
// something unrelated fails here.
TEST(CmdlineParse, TableOfCommandLinesGivesRecordsFieldByField)
{
    const std::string exe = exe_folder_utf8();
    // Where switches oppose each other the later one wins and must also undo the earlier: "-case
    // -nocase" leaves 0x2000 in clear alone. An error keeps what was parsed before it, so "-ontop
    // -bogus -case" still has 0x200000 set but never reaches "-case". The sizes 5368709120 and
    // 8589934592 don't fit in 32 bits and would show a truncation. Numbers may be hexadecimal and
    // end at the first character that doesn't belong, as 0x10 gives 16 and 1031x gives 1031.
    const ParseCase cases[] = {
        // Tokens: quotes, three quotes, empty quoted tokens.
        {"\"C:\\My Files\\a.cfl\"", 1, {{"file_list", "C:\\My Files\\a.cfl"}}},
        {"a\"b c\"d", 1, {{"file_list", "C:\\base\\ab cd"}}},
        {"-s a\"\"\"b", 1, {{"terms", "0:a\"b|"}}},
        {"-s \"x y\"\"\"\"\"", 1, {{"terms", "0:x y\"|"}}},
        {"\"\"", 1, {}},
        {"\"\" -ontop", 1, {{"set", "0x200000"}}},
        {"x.cfl", 1, {{"file_list", "C:\\base\\x.cfl"}}},
        {"\"-ontop\"", 1, {{"file_list", "C:\\base\\-ontop"}}},
        // Switch forms.
        {"-help", 1, {{"global", "0x800"}}},
        {"/help", 1, {{"global", "0x800"}}},
        {"--help", 1, {{"global", "0x800"}}},
        {"/-help", 1, {{"global", "0x800"}}},
        {"-h", 1, {{"global", "0x800"}}},
        {"/?", 1, {{"global", "0x800"}}},
        {"-file_list a.cfl", 1, {{"file_list", "C:\\base\\a.cfl"}}},
        {"-filelist a.cfl", 1, {{"file_list", "C:\\base\\a.cfl"}}},
        {"-noww", 1, {{"clear", "0x4000"}}},
        {"-nodb", 1, {{"global", "0x10"}}},
        {"-no-db", 1, {{"global", "0x10"}}},
        {"-isrunas", 1, {{"global", "0x40000"}}},
        {"-case -nocase", 1, {{"clear", "0x2000"}}},
        {"-no-case -case", 1, {{"set", "0x2000"}}},
        {"-newwindow -nonewwindow", 1, {{"clear", "0x100"}}},
        {"-n", 1, {{"set", "0x100"}}},
        // Install and enable forms versus bare names.
        {"-install-desktop-shortcut", 1, {{"set", "0x8"}}},
        {"-installdesktopshortcut", 1, {{"set", "0x8"}}},
        {"-uninstall-desktop-shortcut", 1, {{"clear", "0x8"}}},
        {"-install-cfl-association -uninstall-url-protocol", 1, {{"set", "0x20000"}, {"clear", "0x20"}}},
        {"-enable-run-as-admin", 1, {{"set", "0x400000"}}},
        {"-disable-update-notification", 1, {{"clear", "0x80"}}},
        {"-install-service", 1, {{"service_command", "1"}}},
        {"-stop-client-service", 1, {{"client_service_command", "4"}}},
        // Unknown switches and wrong case: help bit, parsing stops.
        {"-Help", 1, {{"global", "0x800"}}},
        {"-desktop-shortcut", 1, {{"global", "0x800"}}},
        {"-run-as-admin", 1, {{"global", "0x800"}}},
        {"-non", 1, {{"global", "0x800"}}},
        {"-ontop -bogus -case", 1, {{"global", "0x800"}, {"set", "0x200000"}}},
        // Missing arguments; "uninstall" takes the executable's folder instead.
        {"-s", 1, {{"global", "0x800"}}},
        {"-ontop -filter", 1, {{"global", "0x800"}, {"set", "0x200000"}}},
        {"-uninstall", 1, {{"uninstall", exe}}},
        {"-uninstall D:\\old", 1, {{"uninstall", "D:\\old"}}},
        {"-create-file-list out.cfl", 1, {{"global", "0x800"}, {"cfl_output", "C:\\base\\out.cfl"}}},
        {"-create-file-list out.cfl D:\\data",
         1,
         {{"cfl_output", "C:\\base\\out.cfl"}, {"cfl_folder", "D:\\data"}}},
        // URLs.
        {"-url CS:a%20b%zz%4", 1, {{"terms", "0:a b%zz%4|"}}},
        {"-url cs:%41%62c", 1, {{"terms", "0:Abc|"}}},
        {"-url c:x", 1, {{"terms", "0:c:x|"}}},
        // Sort names.
        {"-sort \"Date Modified-descending\"", 1, {{"sort_column", "5"}, {"sort_direction", "-1"}}},
        {"-sort sizeascending", 1, {{"sort_column", "2"}, {"sort_direction", "1"}}},
        {"-sort \"FILE LIST FILENAME\"", 1, {{"sort_column", "12"}}},
        {"-sort nothing", 1, {{"sort_column", "0"}}},
        {"-sort-descending", 1, {{"sort_direction", "-1"}}},
        // Rename takes every later token as a file name.
        {"-rename a.txt -ontop \"c d.txt\"",
         1,
         {{"rename_mode", "1"}, {"rename_names", "C:\\base\\a.txt|C:\\base\\-ontop|C:\\base\\c d.txt|3"}}},
        {"-moveto E:\\x", 1, {{"rename_mode", "2"}, {"rename_names", "E:\\x|1"}}},
        {"-copyto", 1, {{"rename_mode", "3"}, {"rename_names", "0"}}},
        // USN-journal commands.
        {"-create-usn-journal C: 100 20", 1, {{"usn", "1:C::100:20|"}}},
        {"-create-usn-journal C: 5368709120 8589934592", 1, {{"usn", "1:C::5368709120:8589934592|"}}},
        {"-create-usn-journal C: 100", 1, {{"global", "0x800"}, {"usn", "0:C::100:0|"}}},
        {"-create-usn-journal C:", 1, {{"global", "0x800"}, {"usn", "0:C::0:0|"}}},
        {"-create-usn-journal", 1, {{"global", "0x800"}}},
        {"-delete-usn-journal D:", 1, {{"usn", "2:D::0:0|"}}},
        // Local, file lists and connections clear one another.
        {"-connect host -l", 1, {{"global", "0x400"}}},
        {"-l -connect u:p@host:2121", 1, {{"connect", "u:p@host:2121"}}},
        {"-l x.cfl", 1, {{"global", "0x400"}, {"file_list", "C:\\base\\x.cfl"}}},
        {"-f a.cfl -connect h", 1, {{"connect", "h"}}},
        // Terms: one per type, the second replacing the first.
        {"-search a -s b", 1, {{"terms", "0:b|"}}},
        {"-path C:\\x", 1, {{"terms", "1:C:\\x\\|"}}},
        {"-filename C:\\not-there", 1, {{"terms", "1:C:\\not-there|"}}},
        {"-parent-path C:\\a\\b.txt", 1, {{"terms", "1:C:\\a\\|"}}},
        {"-parent C:\\x\\", 1, {{"terms", "2:C:\\x|"}}},
        {"-parent ::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", 1, {{"terms", "2:|"}}},
        {"-path ::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", 1, {}},
        {"-name-part C:\\a\\b.txt", 1, {{"terms", "3:b.txt|"}}},
        {"-s a -name-part b -s c", 1, {{"terms", "0:c|3:b|"}}},
        // Values.
        {"-language 1031x -load-delay 0x10 -thumbnail-size -5",
         1,
         {{"language", "1031"}, {"load_delay", "16"}, {"thumbnail_size", "-5"}}},
        {"-ftp-links", 1, {{"link_type", "3"}}},
        {"-drive-links -link-type 2", 1, {{"link_type", "2"}}},
        {"-details -thumbnails", 1, {{"global", "0x100000"}}},
        {"-thumbnails -details", 1, {{"global", "0x80000"}}},
        {"-monitor-pause", 1, {{"set", "0x4000000"}}},
        {"-monitor-pause -monitor-resume", 1, {{"clear", "0x4000000"}}},
        {"-focus-most-run-result", 1, {{"focus", "2"}}},
        {"-focus-results", 1, {{"focus", "5"}}},
        {"-path-instance", 1, {{"instance", exe}}},
        {"-version-instance", 1, {{"instance", version_text()}}},
        {"-instance \"my work\"", 1, {{"instance", "my work"}}},
        {"-config c.ini -db \\d.db -install-config E:\\e.ini -select f -edit g.cfl",
         1,
         {{"config", "C:\\base\\c.ini"},
          {"db", "C:\\d.db"},
          {"install_config", "E:\\e.ini"},
          {"select", "C:\\base\\f"},
          {"edit", "C:\\base\\g.cfl"}}},
        {"-bookmark b -filter f -install x -install-options o",
         1,
         {{"bookmark", "b"}, {"filter", "f"}, {"install", "C:\\base\\x"}, {"install_options", "o"}}},
        {"-svc -svc-pipe-name p -svc-security-descriptor sd",
         1,
         {{"global", "0x2000"}, {"svc_pipe_name", "p"}, {"svc_security_descriptor", "sd"}}},
        {"-service-pipe-name s -install-service-pipe-name i -install-service-security-descriptor d",
         1,
         {{"service_pipe_name", "s"},
          {"install_service_pipe_name", "i"},
          {"install_service_security_descriptor", "d"}}},
        {"-create-file-list-exclude-folders a;b -create-file-list-include-only-files *.c "
         "-create-file-list-exclude-files *.o",
         1,
         {{"cfl_exclude_folders", "a;b"}, {"cfl_include_only_files", "*.c"}, {"cfl_exclude_files", "*.o"}}},
        // The program's name is skipped unless kept.
        {"\"C:\\Program Files\\Corvenlake.exe\" -ontop", 0, {{"set", "0x200000"}}},
        {"-ontop -case", 0, {{"set", "0x2000"}}},
    };
    cmdline_options fresh;
    cmdline_options_init(&fresh);
    // A fresh record supplies the expected value of each field that a case doesn't mention.
    const std::map<std::string, std::string> defaults = fields(&fresh);
    for (const ParseCase &c : cases) {
        cmdline_options *options = cmdline_parse(c.line, kBase, c.keep_first);
        std::map<std::string, std::string> expected = defaults;
        for (const auto &[name, value] : c.expected) {
            // Without this check a misspelled field name would add a new key to the map, and the
            // failure would look like a parser error.
            ASSERT_TRUE(expected.count(name)) << name;
            expected[name] = value;
        }
        std::map<std::string, std::string> got = fields(options);
        // Uses EXPECT, so one run reports each wrong field of a line, and the record is still
        // freed afterwards.
        for (const auto &[name, value] : expected)
            EXPECT_EQ(value, got[name]) << "field " << name << " of: " << c.line;
        cmdline_options_free(options);
    }
}

// Child half of the error test. It parses the lines with the debug log open, in table order, which
// the parent relies on when it searches the log.
TEST_CHILD(cmdline_errors)
{
    debug_open_log(0);
    for (const ErrorCase &c : kErrorCases) cmdline_options_free(cmdline_parse(c.line, kBase, 1));
    debug_close_log();
    return 0;
}

// First checks the help flag in this process, then runs the child and pairs its log lines with the
// same table. A line that fails to parse must still give a record, since the flag is read from it.
TEST(CmdlineParse, EveryErrorSetsHelpAndLogsWhy)
{
    for (const ErrorCase &c : kErrorCases) {
        cmdline_options *options = cmdline_parse(c.line, kBase, 1);
        EXPECT_TRUE(options->global_flags & CMDLINE_HELP) << c.line;
        cmdline_options_free(options);
    }
    TempDir temp;
    // The child's options are built from the temporary folder, and its log is read from that same
    // folder afterwards.
    RunOptions opts = temp_run_options(temp.path());
    RunResult result = run_child("cmdline_errors", opts);
    ASSERT_TRUE(result.started);
    ASSERT_EQ(0u, result.exit_code);
    std::vector<std::string> lines;
    // Strips only line ends. Blanks must stay, because the message for "-" ends in a blank after
    // the word "switch".
    for (std::string line : read_debug_log(temp.path())) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
    }
    // Each parse logs its command line, then the error.
    size_t next = 0;
    // The search only moves forward, so the log must have the table's order. It compares whole
    // lines, because "cl: -create-usn-journal" is also the beginning of the lines logged for the
    // longer commands.
    for (const ErrorCase &c : kErrorCases) {
        std::string cl = std::string("cl: ") + c.line;
        while (next < lines.size() && lines[next] != cl) next++;
        ASSERT_LT(next, lines.size()) << "missing " << cl;
        // Makes sure that a line follows the logged command before it is read as the error.
        ASSERT_LT(next + 1, lines.size());
        EXPECT_EQ(c.log, lines[next + 1]) << c.line;
        // Steps over the command line and its error, so the next case can't match them again.
        next += 2;
    }
}

TEST(CmdlineParse, FolderPathsAndFileListsComeFromTheFileSystem)
{
    TempDir temp;
    // Mixes both kinds of line end and has a blank line, which must come through as an empty name:
    // the "||" before d.txt in the expected text. The line end after d.txt adds no further name.
    ASSERT_TRUE(write_file(temp.file("list.txt"), "a.txt\r\nb|c.txt\n\nd.txt\r\n"));
    // The folder is quoted in case its path has blanks. The list is given by bare name and found
    // through the base folder passed to the parser.
    std::string line = "-filename \"" + temp.path() + "\" -search-file-list list.txt";
    cmdline_options *options = cmdline_parse(line.c_str(), temp.path().c_str(), 1);
    std::map<std::string, std::string> got = fields(options);
    // An existing folder gets its trailing separator; the list's names are joined with "|" and a
    // "|" inside a name becomes the quoted character code.
    EXPECT_EQ("1:" + temp.path() + "\\|4:a.txt|b\"#124:\"c.txt||d.txt|", got["terms"]);
    cmdline_options_free(options);
}

// With a null base the names after "-rename" resolve against the executable's folder, unlike the
// bare file name in the next test, which uses the current folder.
TEST(CmdlineParse, RenameNamesWithoutBaseResolveAgainstTheExecutableFolder)
{
    cmdline_options *options = cmdline_parse("-rename a.txt", nullptr, 1);
    // Stops here when no name was stored, because the next check reads through this pointer.
    ASSERT_NE(nullptr, options->rename_name_head);
    EXPECT_EQ(exe_folder_utf8() + "\\a.txt", options->rename_name_head->text);
    cmdline_options_free(options);
}

TEST(CmdlineParse, BareNameWithoutBaseResolvesAgainstTheCurrentFolder)
{
    TempDir temp;
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(temp.wpath().c_str()));
    cmdline_options *options = cmdline_parse("x.cfl", nullptr, 1);
    // The current folder belongs to the whole process, so it is put back straight after the parse
    // and before the result is checked.
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(temp.path() + "\\x.cfl", text_or_none(options->file_list));
    cmdline_options_free(options);
}

// Runs terms through both output forms. Plain text joins them with blanks and quotes paths; the
// regex form uses a single term as it is and wraps several in one lookahead each, so that all must
// match in any order.
TEST(CmdlineSearchText, TermsBecomePlainOrRegexSearchText)
{
    const struct {
        const char *line;
        int regex;
        const char *expected;
    } cases[] = {
        {"-s abc", 0, "abc"},
        {"-s abc", 1, "abc"},
        {"-s a -filename C:\\x", 0, "a \"C:\\x\" "},
        {"-s a -filename C:\\x", 1, "(?=.*a)(?=.*^C:\\\\x)"},
        {"-filename C:\\x -s a", 0, "\"C:\\x\" a"},
        {"-s \"a \" -parent C:\\d", 0, "a parent:\"C:\\d\" "},
        {"-parent C:\\d", 1, "^C:\\\\d\\\\[^\\\\]*$"},
        {"-name-part b.txt", 0, "nopath:wfn:\"b.txt\" "},
        {"-name-part b.txt", 1, "^.*\\\\b\\.txt$"},
        {"-parent C:\\d -name-part b.txt", 1, "(?=.*^C:\\\\d\\\\[^\\\\]*$)(?=.*^.*\\\\b\\.txt$)"},
    };
    utf8_buf out;
    utf8_buf_init(&out);
    for (const auto &c : cases) {
        cmdline_options *options = cmdline_parse(c.line, kBase, 1);
        // Fills the buffer first, so the check fails if the search text is appended to old content
        // instead of replacing it.
        utf8_buf_copy_utf8(&out, "old text");
        cmdline_get_search_text(&out, c.regex, options);
        EXPECT_STREQ(c.expected, out.buf) << c.line << " regex " << c.regex;
        cmdline_options_free(options);
    }
    // Without terms the text is left alone.
    cmdline_options *none = cmdline_parse("-ontop", kBase, 1);
    utf8_buf_copy_utf8(&out, "kept");
    // Here the record has no terms, so the call must not even empty the buffer.
    cmdline_get_search_text(&out, 0, none);
    EXPECT_STREQ("kept", out.buf);
    cmdline_options_free(none);
    utf8_buf_kill(&out);
}

TEST(CmdlineSearchText, FileListTermHasNoRegexForm)
{
    cmdline_options *record = cmdline_parse("-s x", kBase, 1);
    // Sets the term directly on the record, which needs no list file on disk; the names are passed
    // already joined with "|".
    cmdline_options_set_search_term(record, "a|b", CMDLINE_TERM_FILE_LIST);
    utf8_buf out;
    utf8_buf_init(&out);
    cmdline_get_search_text(&out, 0, record);
    EXPECT_STREQ("x filelist:\"a|b\" ", out.buf);
    cmdline_get_search_text(&out, 1, record);
    // The file list still takes its place as a lookahead, but an empty one. (?=.*) matches any
    // text, so only x narrows the result.
    EXPECT_STREQ("(?=.*x)(?=.*)", out.buf);
    // Emptied because the next call adds a single term, and the text of the previous call would
    // otherwise stand in front of it.
    utf8_buf_empty(&out);
    cmdline_append_search_term(&out, CMDLINE_TERM_PARENT, 0, "C:\\d");
    EXPECT_STREQ("parent:\"C:\\d\" ", out.buf);
    utf8_buf_kill(&out);
    cmdline_options_free(record);
}

TEST(CmdlineSearchText, EscapeRegexEscapesEverySpecialCharacterOnly)
{
    utf8_buf out;
    utf8_buf_init(&out);
    // The ">" has to survive at the front, which shows that escaping appends to the buffer.
    utf8_buf_copy_utf8(&out, ">");
    cmdline_escape_regex(&out, "$()*+.?[\\^{|]}-a");
    // Twelve characters gain a backslash, while "]", "}", "-" and "a" stay as they are.
    EXPECT_STREQ(">\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\^\\{\\|]}-a", out.buf);
    utf8_buf_kill(&out);
}

// The rest of the line has to stay as typed, including double blanks, quotes and a trailing blank;
// only the blanks between the program name and the first argument go.
TEST(CmdlineArguments, ProcessCommandLineLosesOnlyTheProgramName)
{
    const struct {
        const char *line;
        const char *expected;
    } cases[] = {
        {"\"C:\\Program Files\\x.exe\"  -a  \"b c\" ", "-a  \"b c\" "},
        {"x.exe", ""},
        {"  \"a b\"c\t-x", "-x"},
        {"", ""},
    };
    utf8_buf out;
    utf8_buf_init(&out);
    for (const auto &c : cases) {
        _cmdline_get_arguments_from(&out, c.line);
        EXPECT_STREQ(c.expected, out.buf) << c.line;
    }
    utf8_buf_kill(&out);
}

TEST(CmdlineOptionTable, HasEveryOptionOnceAndFindsPrefixedForms)
{
    // Compares each pair of names once, so a duplicate entry is reported a single time.
    for (int i = 0; i < CMDLINE_OPTION_COUNT; i++)
        for (int j = 0; j < i; j++) EXPECT_STRNE(cmdline_option_table[i].name, cmdline_option_table[j].name);
    // A result of 0 or more means found and -1 means not found. The prefix is accepted with or
    // without its hyphen, so "no-" also fits "nocase".
    EXPECT_GE(cmdline_find_option("no-", "nocase", CMDLINE_KIND_SET), 0);
    EXPECT_GE(cmdline_find_option("install-", "installdesktop-shortcut", CMDLINE_KIND_INSTALL), 0);
    // "-n" is a switch in the parse table above, yet its negated form "non" must not be found.
    EXPECT_EQ(-1, cmdline_find_option("no-", "non", CMDLINE_KIND_SET));
    // The kind has to fit as well: "case" can be looked up as a set option, but not in the enable
    // form.
    EXPECT_EQ(-1, cmdline_find_option("enable-", "enable-case", CMDLINE_KIND_ENABLE));
}

}  // namespace cmdline_test
