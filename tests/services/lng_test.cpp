/*
 * Builds language files byte by byte, loads them through lng_load and compares the texts from
 * ui_text with the built-in loc_strings table. An LngFile describes the wanted contents,
 * translated fills a language from the built-in texts, and bytes() packs the header and the blocks
 * with bzip2. Optional fields replace single sizes, counts or offsets, so a test can damage one
 * place and leave the rest intact. The LngTest fixture points the program at temp folders and
 * resets the localization after each test. The log lines are checked from outside, by a test that
 * runs the load in a child process, and the last tests check the built-in table itself.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "services/lng.h"
#include "services/lng_internal.h"
#include "base/debug.h"
#include "base/paths_internal.h"
#include "base/ui_text.h"
#include "os/os_init.h"
#include "support/harness.h"

namespace lng_test {

namespace {

// ---------------------------------------------------------------------------------------------
// Writing language files

void put_u32(std::string *out, uint32_t v)
{
    // Lowest byte first, whatever the byte order of the machine: 0x0409 becomes 09 04 00 00.
    for (int i = 0; i < 4; i++) out->push_back(char((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string *out, uint16_t v)
{
    out->push_back(char(v & 0xFF));
    out->push_back(char(v >> 8));
}

std::string bz(const std::string &data)
{
    // bzip2 can make incompressible data slightly larger, by up to 1% plus 600 bytes, so the
    // buffer leaves more room than that. Small headers are covered by the fixed 1024.
    std::vector<char> out(data.size() + data.size() / 100 + 1024);
    // Carries the room in the buffer into the call and the compressed length out of it; the string
    // returned is cut to that length.
    unsigned int size = unsigned(out.size());
    int result = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(data.data()),
                                          unsigned(data.size()), 9, 0, 30);
    EXPECT_EQ(BZ_OK, result);
    return std::string(out.data(), size);
}

struct LngString {
    std::string text;
    // Changes just the four length bytes. The text and its terminating zero still follow at their
    // true size, so a reader that trusts this value goes out of step with the data.
    std::optional<uint32_t> length;  // written instead of the true length
};

struct LngLanguage {
    uint16_t langid;
    std::string name;
    uint32_t flags = 0;
    std::vector<LngString> strings;  // string i replaces UI string i; an empty text is length 0
    std::optional<uint32_t> count;   // string count written instead of the true one
    // Counts bytes from the start of the block, flags and string count included. The cut is made
    // before compression, so the bzip2 stream itself stays whole and only its contents end early.
    std::optional<size_t> cut_at;    // the decompressed block ends after this many bytes
    std::optional<uint32_t> offset;  // header fields written instead of the true ones
    std::optional<uint32_t> size;
};

struct LngFile {
    std::vector<LngLanguage> languages;
    uint32_t version = 1;
    std::optional<uint32_t> header_size;
    std::optional<uint32_t> count;

    // Lays out the file as packed header size, version, packed header, then the packed blocks one
    // after another. The blocks are built first because the header records their compressed sizes
    // and offsets.
    std::string bytes() const
    {
        std::vector<std::string> blocks;
        for (const LngLanguage &l : languages) {
            std::string raw;
            put_u32(&raw, l.flags);
            put_u32(&raw, l.count ? *l.count : uint32_t(l.strings.size()));
            for (const LngString &s : l.strings) {
                // The length includes the terminating zero, so "abc" is written as 4. An empty
                // text is written as 0 with no bytes behind it, not even the zero.
                uint32_t length = s.text.empty() ? 0 : uint32_t(s.text.size() + 1);
                put_u32(&raw, s.length ? *s.length : length);
                if (length) {
                    raw += s.text;
                    raw.push_back('\0');
                }
            }
            if (l.cut_at) raw.resize(*l.cut_at);
            blocks.push_back(bz(raw));
        }
        std::string header;
        put_u32(&header, count ? *count : uint32_t(languages.size()));
        // Offsets count from the first block, not from the start of the file: the first language
        // has 0, the second the compressed size of the first block.
        uint32_t offset = 0;
        for (size_t i = 0; i < languages.size(); i++) {
            const LngLanguage &l = languages[i];
            put_u16(&header, l.langid);
            put_u32(&header, l.offset ? *l.offset : offset);
            put_u32(&header, l.size ? *l.size : uint32_t(blocks[i].size()));
            // One byte holds the name's length with its terminating zero, so a name can have at
            // most 254 characters here.
            header.push_back(char(l.name.size() + 1));
            header += l.name;
            header.push_back('\0');
            // Advances by the true block size even where offset or size was replaced, so damage to
            // one language leaves the entries after it correct.
            offset += uint32_t(blocks[i].size());
        }
        std::string packed = bz(header);
        std::string file;
        // Holds the compressed size of the header. The version behind it is not compressed and not
        // part of that size.
        put_u32(&file, header_size ? *header_size : uint32_t(packed.size()));
        put_u32(&file, version);
        file += packed;
        for (const std::string &b : blocks) file += b;
        return file;
    }
};

// Every string translated by a tag in front: the conversions stay those of the English text.
LngLanguage translated(uint16_t langid, const char *name, const char *tag, size_t count = LOC_STRING_COUNT)
{
    LngLanguage l;
    l.langid = langid;
    l.name = name;
    // The index wraps around the table, so count may exceed LOC_STRING_COUNT: with 1639 strings,
    // string 1639 gets the text of string 0 again.
    for (size_t i = 0; i < count; i++)
        l.strings.push_back({std::string(tag) + loc_strings[i % LOC_STRING_COUNT], std::nullopt});
    return l;
}

// Shared by load and fake_ui_language. The fake must be a plain function with the system call's
// signature, so the language it reports has to come from a global.
LANGID g_ui_language = 0x0409;
LANGID WINAPI fake_ui_language()
{
    return g_ui_language;
}

// A temp folder standing in for the executable's folder (and a second one for application data),
// the user's UI language chosen by the test, and the localization reset afterwards.
class LngTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The paths are kept in members so that the pointers handed over stay valid for the whole
        // test, until TearDown withdraws them.
        exe_ = exe_dir_.path();
        appdata_ = appdata_dir_.path();
        _paths_override_folders(exe_.c_str(), appdata_.c_str(), appdata_.c_str());
    }

    void TearDown() override
    {
        lng_free();
        _paths_override_folders(nullptr, nullptr, nullptr);
    }

    void write(const LngFile &file, const std::string &folder)
    {
        // A failed assertion returns from this helper only, not from the test that called it; the
        // failure is still recorded.
        ASSERT_TRUE(write_file(folder + "\\Corvenlake.lng", file.bytes()));
    }

    void load(uint32_t requested, LANGID ui_language)
    {
        // Must be set before lng_load, which asks for the UI language through the replaced entry
        // point. The override object lives until load returns, so it covers just this one call.
        g_ui_language = ui_language;
        EntryOverride<decltype(os_GetUserDefaultUILanguage)> ui(os_GetUserDefaultUILanguage,
                                                                fake_ui_language);
        lng_load(requested);
    }

    TempDir exe_dir_;
    TempDir appdata_dir_;
    std::string exe_;
    std::string appdata_;
};

void expect_all_builtin()
{
    // The assertion leaves the helper at the first wrong text, so one bad load reports one id
    // instead of 1639, and the reading direction is then not checked.
    for (int i = 0; i < LOC_STRING_COUNT; i++) ASSERT_STREQ(loc_strings[i], ui_text(i)) << i;
    EXPECT_EQ(0, ui_text_rtl);
}

LngFile german_and_french()
{
    LngFile file;
    // The order fixes the indexes the tests expect: German (1031, 0x0407) is language 0 and French
    // (1036, 0x040C) is language 1.
    file.languages.push_back(translated(1031, "Deutsch", "[de]"));
    file.languages.push_back(translated(1036, "Francais", "[fr]"));
    return file;
}

}  // namespace

TEST_F(LngTest, WithoutAFileTheBuiltInTextsStay)
{
    load(0, 0x0407);
    expect_all_builtin();
    // No file means no languages, and -1 in both indexes stands for no match.
    EXPECT_EQ(0, lng_languages.count);
    EXPECT_EQ(-1, lng_languages.loaded_index);
    EXPECT_EQ(-1, lng_languages.ui_language_index);
}

TEST_F(LngTest, RequestedAndUiLanguagePickTheLanguage)
{
    write(german_and_french(), exe_);
    // A request of 0 follows the UI language. 1036 wins over a German UI, and 1033 keeps the
    // built-in English although the UI language was found at index 0. 2052 is not in the file, so
    // the French UI language 0x040C decides. The UI index depends on the UI language alone, not on
    // what was requested.
    const struct {
        uint32_t requested;
        LANGID ui_language;
        const char *name0;  // UI string 0 afterwards
        int32_t loaded;
        int32_t ui_index;
    } cases[] = {
        {0, 0x0407, "[de]Corvenlake", 0, 0},     {1036, 0x0407, "[fr]Corvenlake", 1, 0},
        {1033, 0x0407, "Corvenlake", -1, 0},     {0, 0x0409, "Corvenlake", -1, -1},
        {1036, 0x0409, "[fr]Corvenlake", 1, -1}, {2052, 0x040C, "[fr]Corvenlake", 1, 1},
    };
    for (const auto &c : cases) {
        // The loads follow each other without lng_free between them, so each has to replace what
        // the last one left: the third case goes from French texts back to the built-in ones.
        load(c.requested, c.ui_language);
        EXPECT_STREQ(c.name0, ui_text(0)) << c.requested << " " << c.ui_language;
        EXPECT_EQ(c.loaded, lng_languages.loaded_index) << c.requested << " " << c.ui_language;
        EXPECT_EQ(c.ui_index, lng_languages.ui_language_index) << c.requested << " " << c.ui_language;
        ASSERT_EQ(2, lng_languages.count);
        EXPECT_STREQ("Deutsch", lng_languages.languages[0].name);
        EXPECT_EQ(1036, lng_languages.languages[1].langid);
    }
    // The built-in table itself never changes.
    EXPECT_STREQ("Corvenlake", loc_strings[0]);
}

TEST_F(LngTest, WithoutTheUiLanguageEntryPointTheSystemLanguageDecides)
{
    LngFile file;
    // The entry takes its id from the machine running the test, so it matches there whatever
    // language Windows is set to.
    file.languages.push_back(translated(GetSystemDefaultLangID(), "System", "[sys]"));
    write(file, exe_);
    // Replaces the entry point with null until the test ends. lng_load is called directly below
    // because load would put the fake function in its place.
    EntryOverride<decltype(os_GetUserDefaultUILanguage)> none(os_GetUserDefaultUILanguage, nullptr);
    lng_load(0);
    EXPECT_STREQ("[sys]Corvenlake", ui_text(0));
    EXPECT_EQ(0, lng_languages.ui_language_index);
}

TEST_F(LngTest, LanguageNeutralEntryStandsInForTheUiLanguage)
{
    LngFile file;
    file.languages.push_back(translated(0x0007, "Deutsch", "[de]"));
    write(file, exe_);
    // 0x0807 has no entry of its own. Its low ten bits, the primary language, are 0x0007, and that
    // is the id of the neutral entry in the file.
    load(0, 0x0807);
    EXPECT_STREQ("[de]Corvenlake", ui_text(0));
    EXPECT_EQ(0, lng_languages.ui_language_index);
    EXPECT_EQ(0, lng_languages.loaded_index);
}

TEST_F(LngTest, OnlyTheFirst1639StringsAreUsedAndEmptyOnesKeepEnglish)
{
    LngFile file;
    // 361 strings more than the program has. Those past id 1638 have nowhere to go and must be
    // skipped without disturbing the ones before.
    LngLanguage l = translated(1031, "Deutsch", "[de]", 2000);
    l.strings[5].text.clear();
    // Flag value 1 marks a right-to-left language, which ui_text_rtl shows after the load.
    l.flags = 1;
    file.languages.push_back(l);
    write(file, exe_);
    load(0, 0x0407);
    EXPECT_EQ("[de]" + std::string(loc_strings[1638]), ui_text(1638));
    EXPECT_STREQ(loc_strings[5], ui_text(5));
    EXPECT_STREQ("[de]Corvenlake", ui_text(0));
    EXPECT_EQ(1, ui_text_rtl);
}

TEST_F(LngTest, BlockCutShortKeepsTheStringsReadBeforeTheCut)
{
    // Flags, count, then strings 0 to 99 whole; the cut falls after them.
    LngLanguage whole = translated(1031, "Deutsch", "[de]", 200);
    // The flags and the string count take 4 bytes each. Every string then adds its 4 length bytes,
    // its text and the terminating zero: string 0, "[de]Corvenlake", adds 4 + 14 + 1 = 19, so
    // string 1 starts at byte 27.
    size_t before_100 = 8;
    for (int i = 0; i < 100; i++) before_100 += 4 + whole.strings[i].text.size() + 1;
    struct Case {
        const char *what;
        // The string count in the block still says 200, so it is the end of the data that stops
        // the reading. The cut at + 2 leaves half of a length field; + 4 + 3 leaves the whole
        // length and the three bytes "[de".
        size_t cut_at;
        uint8_t rtl;     // the flag after the load
        int32_t loaded;  // the loaded index after the load
    };
    const Case cases[] = {
        // Between two strings: the language and its reading direction stay.
        {"between strings 99 and 100", before_100, 1, 0},
        // A length read short counts as 0: string 100 keeps its built-in text.
        {"inside the length of string 100", before_100 + 2, 1, 0},
        // In the middle of a string: the strings read stay, the layout goes back to left to right.
        {"inside string 100", before_100 + 4 + 3, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LngFile file;
        LngLanguage l = whole;
        l.flags = 1;
        l.cut_at = c.cut_at;
        file.languages.push_back(l);
        write(file, exe_);
        load(0, 0x0407);
        EXPECT_EQ("[de]" + std::string(loc_strings[99]), ui_text(99));
        EXPECT_STREQ(loc_strings[100], ui_text(100));
        // String 150 lies well past each cut and shows that nothing behind the first incomplete
        // string is taken from an earlier case or from stray data.
        EXPECT_STREQ(loc_strings[150], ui_text(150));
        EXPECT_EQ(c.rtl, ui_text_rtl);
        EXPECT_EQ(c.loaded, lng_languages.loaded_index);
    }
}

TEST_F(LngTest, TranslationWithOtherConversionsKeepsTheEnglishFormat)
{
    // The conversions are counted as the formatter reads them: a '%' that starts no conversion
    // (at the end of the text, after digits only, or doubled) is a plain character.
    struct Case {
        int id;
        const char *text;
        bool taken;  // the translation replaces the English text
    };
    const Case cases[] = {
        {1629, "%d", false},                         // an integer where two texts are passed
        {1638, "%S, %S", true},                      // reworded around the same conversions
        {1039, "Dienst: %d %", true},                // a trailing lone '%' takes no argument
        {80, "Warte auf Antwort... 100%", true},     // the same without any conversion
        {17, "Datenbank 50%5", true},                // the text ends after the digits of a width
        {71, "%s wird gesucht... 100%%", true},      // "%%" takes no argument
        {75, "Verbinde mit %d... %", false},         // a real conversion differs, then a lone '%'
        {91, "Keine Aktualisierung: %s %d", false},  // one conversion more
        {93, "Sende Versionsanfrage %s...", false},  // a conversion where the English has none
    };
    LngFile file;
    LngLanguage l = translated(1031, "Deutsch", "[de]", LOC_STRING_COUNT);
    // Replaces the whole text, tag included, so a translation that is taken shows up exactly as
    // written in the table and a refused one as the English text.
    for (const Case &c : cases) l.strings[c.id].text = c.text;
    file.languages.push_back(l);
    write(file, exe_);
    load(0, 0x0407);
    for (const Case &c : cases) EXPECT_STREQ(c.taken ? c.text : loc_strings[c.id], ui_text(c.id)) << c.id;
}

TEST_F(LngTest, HostileSizesNeverCrashOrStopTheProgram)
{
    const uint32_t huge = 0xFFFFFFFF;
    std::vector<LngFile> files;
    LngFile f;
    // Each file starts again from an intact one, so it carries exactly one bad field and a failure
    // points to that field.
    f = german_and_french();
    f.header_size = huge;
    files.push_back(f);
    f = german_and_french();
    f.version = 2;
    files.push_back(f);
    f = german_and_french();
    f.count = huge;
    files.push_back(f);
    f = german_and_french();
    f.languages[0].offset = huge;
    files.push_back(f);
    f = german_and_french();
    f.languages[0].size = huge;
    files.push_back(f);
    f = german_and_french();
    f.languages[0].count = huge;
    files.push_back(f);
    f = german_and_french();
    f.languages[0].strings[7].length = huge;
    files.push_back(f);
    f = german_and_french();
    // Unlike 0xFFFFFFFF, which is -1 as a signed 32-bit number, this value stays positive and just
    // below the signed limit, where adding a small amount could overflow.
    f.languages[0].strings[7].length = 0x7FFFFFF0;
    files.push_back(f);
    // The index i is the order of the pushes above: 2 is the file with the huge language count and
    // 6 the one with the huge length of string 7. The checks after the loop rely on these
    // positions.
    for (size_t i = 0; i < files.size(); i++) {
        write(files[i], exe_);
        load(0, 0x0407);
        // Whatever was read before the bad field stays; the program goes on with sane texts.
        for (int id = 0; id < LOC_STRING_COUNT; id++) {
            const char *text = ui_text(id);
            ASSERT_TRUE(!strcmp(text, loc_strings[id]) || !strncmp(text, "[de]", 4))
                << "file " << i << " id " << id;
        }
    }
    // The count was a bound only: both real entries were read.
    write(files[2], exe_);
    load(0, 0x0407);
    EXPECT_EQ(2, lng_languages.count);
    EXPECT_STREQ("[de]Corvenlake", ui_text(0));
    // A string longer than its block ends the block: strings 0 to 6 stay translated.
    write(files[6], exe_);
    load(0, 0x0407);
    EXPECT_EQ("[de]" + std::string(loc_strings[6]), ui_text(6));
    EXPECT_STREQ(loc_strings[7], ui_text(7));
}

TEST_F(LngTest, OnlyTheExecutableFolderIsSearched)
{
    // The file is intact and would load from the executable's folder, so finding no languages
    // shows that the application data folder was not read.
    write(german_and_french(), appdata_);
    load(0, 0x0407);
    expect_all_builtin();
    EXPECT_EQ(0, lng_languages.count);
}

TEST_F(LngTest, TestHooksChangeACopyAndResetRestoresTheBuiltInTable)
{
    _lng_test_set_string(790, "1");
    _lng_test_set_rtl(1);
    EXPECT_STREQ("1", ui_text(790));
    EXPECT_EQ(1, ui_text_rtl);
    EXPECT_STREQ("0", loc_strings[790]);
    _lng_test_reset();
    EXPECT_STREQ("0", ui_text(790));
    EXPECT_EQ(0, ui_text_rtl);
}

TEST_CHILD(lng_log)
{
    std::vector<std::string> args = child_arguments();
    // The exit codes tell failures apart: 2 for wrong arguments, 1 for a wrong text after the
    // load, 0 for success.
    if (args.size() != 1) return 2;
    _paths_override_folders(args[0].c_str(), nullptr, nullptr);
    debug_open_log(0);
    g_ui_language = 0x0407;
    // Set for good instead of through an EntryOverride, because the process ends after this one
    // load.
    os_GetUserDefaultUILanguage = fake_ui_language;
    lng_load(0);
    int ok = !strcmp(ui_text(0), "[de]Corvenlake");
    debug_close_log();
    return ok ? 0 : 1;
}

TEST(LngLoad, LogsHowFarReadingGot)
{
    TempDir exe;
    TempDir temp;
    ASSERT_TRUE(write_file(exe.file("Corvenlake.lng"), german_and_french().bytes()));
    RunOptions opts = temp_run_options(temp.path());
    // Quoted so that a folder path with spaces reaches the child as one argument; the child
    // insists on exactly one.
    opts.args = "\"" + exe.path() + "\"";
    RunResult result = run_child("lng_log", opts);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(0u, result.exit_code);
    std::vector<std::string> lines;
    for (std::string line : read_debug_log(temp.path())) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
    }
    std::vector<std::string> expected = {"lng file opened!", "version 1", "got header",
                                         "system default lid 0407", "count 2"};
    // Looks for the expected lines in their order but allows other lines between them. If "count
    // 2" came before "got header", it would be passed over, next would stop at 4 instead of 5 and
    // the message would name "count 2".
    size_t next = 0;
    for (const std::string &line : lines)
        if (next < expected.size() && line == expected[next]) next++;
    EXPECT_EQ(expected.size(), next) << "missing: " << (next < expected.size() ? expected[next] : "");
}

TEST(LngBuiltIn, TableHasTheProgramNameQuotedTextsAndEmptyRightToLeftFlags)
{
    EXPECT_EQ(1639, LOC_STRING_COUNT);
    EXPECT_STREQ("Corvenlake", loc_strings[0]);
    EXPECT_STREQ("MS Shell Dlg", loc_strings[791]);
    EXPECT_STREQ("Unable to delete the Corvenlake service: %d", loc_strings[1044]);
    EXPECT_STREQ("Unable to save settings.\n\nStore settings and data in %APPDATA%\\Corvenlake?",
                 loc_strings[1545]);
    EXPECT_STREQ("&Open File List...", loc_strings[841]);
    EXPECT_STREQ("Advanc&ed", loc_strings[1581]);
    for (int id = 1623; id <= 1626; id++) EXPECT_STREQ("", loc_strings[id]) << id;
    // A null entry would break the string comparisons of the other tests and any caller that uses
    // the text directly.
    for (int id = 0; id < LOC_STRING_COUNT; id++) ASSERT_NE(nullptr, loc_strings[id]) << id;
}

TEST(LngBuiltIn, CommandLineHelpListsEveryOptionOnItsOwnLine)
{
    std::string text = loc_strings[936];
    const std::string head =
        "\r\nCorvenlake.exe [filename] [-options]\r\n\r\nfilename\tOpen the specified file list.\r\n\r\n";
    // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
    ASSERT_EQ(0u, text.rfind(head, 0));
    std::vector<std::string> lines;
    // Splits at CR LF and steps over both characters. A last line without CR LF makes find return
    // npos and the assertion ends the test before pos is computed from it.
    for (size_t pos = head.size(); pos < text.size();) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(std::string::npos, end) << "every line ends with CR LF";
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    ASSERT_EQ(129u, lines.size());
    for (const std::string &line : lines) EXPECT_EQ('-', line[0]) << line;
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "-bookmark <name>\tOpen a bookmark."));
    EXPECT_NE(lines.end(),
              std::find(lines.begin(), lines.end(),
                        "-create-usn-journal <volume> <max-size-bytes> <allocation-delta-bytes>"));
}

TEST(LngBuiltIn, RegexAndSearchHelpStartWithAnEmptyLineAndUseTabs)
{
    std::string regex = loc_strings[932];
    EXPECT_EQ(0u, regex.rfind("\r\nRegex Syntax:\r\n\r\na|b\tMatches a or b\r\n", 0));
    EXPECT_NE(std::string::npos, regex.find("[a-z]\tMatches a single charactor in the range a to z\r\n"));
    std::string search = loc_strings[934];
    EXPECT_EQ(0u, search.rfind("\r\nOperators:\r\n\t", 0));
    EXPECT_NE(std::string::npos, search.find("\r\n\r\nFunctions:\r\n"));
    // The literal starts with the escape for a tab followed by "ext:", not with the word "text".
    EXPECT_NE(std::string::npos, search.find("\text:<ext1;ext2;...>\t"));
    EXPECT_NE(std::string::npos, search.find("\tdimensions:<w>X<h>\t"));
}

}  // namespace lng_test
