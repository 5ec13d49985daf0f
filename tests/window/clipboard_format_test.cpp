// The clipboard blocks of a selection, read byte for byte from the builders (no clipboard): the
// selection text in its modes, CF_HDROP, "Shell IDList Array", and their bounds when the
// selection changes between measuring and writing.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstring>
#include <string>

#include "services/config.h"
#include "os/os_init.h"
#include "os/pidl.h"
#include "support/scoped_value.h"
#include "search_test_util.h"
#include "window/ui_clipboard.h"

namespace clipboard_format_test {

namespace {

std::string golden(const std::string &name)
{
    std::string bytes;
    EXPECT_TRUE(read_file(std::string(TEST_DATA_FOLDER) + "/clipboard/" + name, &bytes)) << name;
    return bytes;
}

// A block's bytes; empty for none.
std::string block_bytes(HGLOBAL block)
{
    if (!block) return {};
    std::string bytes((const char *)GlobalLock(block), GlobalSize(block));
    GlobalUnlock(block);
    return bytes;
}

std::string wide_bytes(const std::wstring &text)
{
    return std::string((const char *)text.data(), text.size() * sizeof(wchar_t));
}

// The 20-byte CF_HDROP header with its wide flag.
std::string hdrop_header(int wide)
{
    DROPFILES header = {};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = wide;
    return std::string((const char *)&header, sizeof header);
}

// A bare drive, folders with and without a trailing separator, a name without separator, names
// outside ASCII (one outside the BMP), a comma, a double quote and a line break inside a name.
std::vector<fake_result> golden_rows()
{
    struct Row {
        const char *name, *path;
        bool folder;
    };
    const Row rows[] = {
        {"C:", "", true},
        {"Ordner", "C:\\data", true},
        {"loose.txt", "", false},
        {"\xc3\x9cn\xc3\xaf"
         "c\xc3\xb8"
         "d\xc3\xa9 \xf0\x9f\x98\x80.txt",
         "C:\\data\\\xc3\x9f", false},
        {"Trail\\", "C:\\data", true},
        {"a,b.csv", "C:\\data", false},
        {"say \"hi\"\r\nnow.txt", "C:\\data", false},
    };
    std::vector<fake_result> out;
    for (const Row &row : rows) {
        fake_result r;
        r.name = row.name;
        r.path = row.path;
        r.folder = row.folder;
        out.push_back(r);
    }
    return out;
}

class ClipboardFormats : public SearchFixture {
protected:
    std::string text_block(ui_window *w, int mode, int ansi = 0)
    {
        HGLOBAL block = ui_selection_text_block(w, mode, ansi);
        std::string bytes = block_bytes(block);
        if (block) GlobalFree(block);
        return bytes;
    }
    std::string hdrop(ui_window *w)
    {
        HGLOBAL block = ui_get_hdrop(w);
        std::string bytes = block_bytes(block);
        if (block) GlobalFree(block);
        return bytes;
    }
};

TEST_F(ClipboardFormats, SelectionTextMatchesGoldenForEachModeAndSetting)
{
    ui_window *w = create_on_rows(golden_rows());
    struct Case {
        int mode, quote, backslash;
        const char *golden;
    };
    const Case cases[] = {
        {0, 0, 0, "names.txt"},
        {0, 1, 0, "names-quoted.txt"},
        {0, 0, 1, "names-backslash.txt"},
        {0, 1, 1, "names-quoted-backslash.txt"},
        {1, 0, 0, "paths.txt"},
        {1, 1, 0, "paths-quoted.txt"},
        {1, 0, 1, "paths-backslash.txt"},
        {1, 1, 1, "paths-quoted-backslash.txt"},
        {2, 0, 0, "full.txt"},
        {2, 1, 0, "full-quoted.txt"},
        {2, 0, 1, "full-backslash.txt"},
        {2, 1, 1, "full-quoted-backslash.txt"},
    };
    for (const Case &c : cases) {
        ScopedValue<int8_t> quote(double_quote_copy_as_path, (int8_t)c.quote);
        ScopedValue<int8_t> backslash(copy_path_folder_append_backslash, (int8_t)c.backslash);
        std::wstring expected = to_wide(golden(c.golden));
        // One block of exactly the text and its terminator.
        EXPECT_EQ(text_block(w, c.mode), wide_bytes(expected) + std::string(2, '\0')) << c.golden;
    }
}

TEST_F(ClipboardFormats, SelectionTextInTheAnsiCodePageReplacesWhatItCannotHold)
{
    ui_window *w = create_on_rows(golden_rows());
    fake.selected = {0, 0, 0, 1, 0, 1, 0};
    // Code page 1252 holds the Latin letters; each half of the character outside the BMP becomes '?'.
    EXPECT_EQ(text_block(w, 0, 1), std::string("\xdcn\xef"
                                               "c\xf8"
                                               "d\xe9 ??.txt\r\na,b.csv") +
                                       '\0');
}

TEST_F(ClipboardFormats, HdropMatchesGoldenInWideAndAnsiForms)
{
    ui_window *w = create_on_rows(golden_rows());
    std::string list = golden("hdrop-list.txt");
    EXPECT_EQ(hdrop(w), hdrop_header(1) + wide_bytes(to_wide(list)));

    // Systems that are not NT get ANSI names; the golden rows without the non-ASCII one.
    fake.selected = {1, 1, 1, 0, 1, 1, 1};
    ScopedValue<uint8_t> nt(os_is_nt, (uint8_t)0);
    std::string ansi = list;
    size_t start = ansi.find("C:\\data\\\xc3\x9f");
    ansi.erase(start, ansi.find('\0', start) + 1 - start);
    EXPECT_EQ(hdrop(w), hdrop_header(0) + ansi);
}

TEST_F(ClipboardFormats, NothingSelectedGivesNoBlock)
{
    ui_window *w = create_on_rows(golden_rows());
    std::fill(fake.selected.begin(), fake.selected.end(), 0);
    EXPECT_EQ(ui_get_hdrop(w), nullptr);
    EXPECT_EQ(ui_GetShellIDListArray(w), nullptr);
    EXPECT_EQ(ui_selection_text_block(w, 2, 0), nullptr);
}

TEST_F(ClipboardFormats, ShellIdListArrayHoldsOneAbsoluteListPerParsablePath)
{
    const std::string names[] = {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80.txt", "missing.txt", "a,b.txt",
                                 "plain.txt"};
    std::vector<fake_result> rows;
    for (const std::string &name : names) {
        if (name != "missing.txt") {
            ASSERT_TRUE(write_file(dir().file(name), "x"));
        }
        fake_result row;
        row.name = name;
        row.path = dir().path();
        rows.push_back(row);
    }
    ui_window *w = create_on_rows(rows);
    HGLOBAL block = ui_GetShellIDListArray(w);
    ASSERT_NE(block, nullptr);
    std::string bytes = block_bytes(block);
    GlobalFree(block);
    const CIDA *cida = (const CIDA *)bytes.data();
    ASSERT_EQ(cida->cidl, 3u);
    // The parent is the desktop: the empty list right after the offsets.
    EXPECT_EQ(cida->aoffset[0], sizeof(UINT) * 5);
    EXPECT_EQ(*(const USHORT *)(bytes.data() + cida->aoffset[0]), 0);
    const char *expected[] = {names[0].c_str(), names[2].c_str(), names[3].c_str()};
    UINT end = cida->aoffset[0] + sizeof(USHORT);
    for (UINT i = 0; i < 3; i++) {
        // Item lists follow each other in selection order and fill the block exactly.
        EXPECT_EQ(cida->aoffset[i + 1], end);
        const ITEMIDLIST *list = (const ITEMIDLIST *)(bytes.data() + cida->aoffset[i + 1]);
        end += pidl_get_size(list) + sizeof(USHORT);
        wchar_t path[MAX_PATH] = {};
        ASSERT_TRUE(SHGetPathFromIDListW(list, path));
        EXPECT_EQ(to_utf8(path), dir().file(expected[i]));
    }
    EXPECT_EQ(end, bytes.size());
}

// The selection changes between the measuring and the writing pass, as an event run inside a
// database wait can: each block keeps its measured size, holds whole entries and is terminated.
TEST_F(ClipboardFormats, BlocksStayBoundedWhenTheSelectionChangesBetweenPasses)
{
    std::vector<fake_result> rows = fake_rows({"a-much-longer-name-than-the-others.txt", "b.txt", "c.txt"});
    const std::wstring a = L"C:\\d\\" + to_wide(rows[0].name), b = L"C:\\d\\b.txt", c = L"C:\\d\\c.txt";
    struct Case {
        const char *what;
        std::vector<uint8_t> before, after;
        std::wstring measured_text, kept_text;
        size_t measured_list;  // units of the names with their NULs
        std::wstring kept_list;
    };
    const Case cases[] = {
        // Growing from 1 to 3 puts a longer path first: it does not fit and is left out.
        {"grow", {0, 0, 1}, {1, 1, 1}, c, L"", c.size() + 1, L""},
        // Shrinking from 3 to 1: the gone results come back empty and are left out.
        {"shrink",
         {1, 1, 1},
         {0, 1, 0},
         a + L"\r\n" + b + L"\r\n" + c,
         b,
         a.size() + b.size() + c.size() + 3,
         b + L'\0'},
    };
    ui_window *w = create_on_rows(rows);
    for (const Case &k : cases) {
        for (int format = 0; format < 2; format++) {
            fake.selected = k.before;
            fake.hook_slot = 21;
            fake.hook_after = (int32_t)std::count(k.before.begin(), k.before.end(), 1) + 1;
            fake.hook = [&] { fake.selected = k.after; };
            std::string bytes = format == 0 ? text_block(w, 2) : hdrop(w);
            std::string kept =
                format == 0 ? wide_bytes(k.kept_text) : hdrop_header(1) + wide_bytes(k.kept_list);
            size_t size = format == 0 ? (k.measured_text.size() + 1) * 2 : 20 + (k.measured_list + 1) * 2;
            EXPECT_EQ(bytes.size(), size) << k.what << format;
            EXPECT_EQ(bytes.substr(0, kept.size()), kept) << k.what << format;
            EXPECT_EQ(bytes.substr(kept.size()), std::string(bytes.size() - kept.size(), '\0'))
                << k.what << format;
        }
    }
    fake.hook = nullptr;
}

TEST_F(ClipboardFormats, EmptyPathIsLeftOutOfEveryBlock)
{
    std::vector<fake_result> rows = fake_rows({"a.txt", "", "c.txt"});
    rows[1].path = "";
    ui_window *w = create_on_rows(rows);
    EXPECT_EQ(text_block(w, 2), wide_bytes(L"C:\\d\\a.txt\r\nC:\\d\\c.txt") + std::string(2, '\0'));
    EXPECT_EQ(hdrop(w), hdrop_header(1) + wide_bytes(std::wstring(L"C:\\d\\a.txt") + L'\0' + L"C:\\d\\c.txt" +
                                                     L'\0' + L'\0'));
}

TEST(Pidl, SizeCountsEveryItemWithoutTheTerminator)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t size;
    };
    const Case cases[] = {
        {{0, 0}, 0},
        {{4, 0, 9, 9, 0, 0}, 4},
        {{3, 0, 7, 5, 0, 1, 2, 3, 0, 0}, 8},
    };
    for (const Case &c : cases) EXPECT_EQ(pidl_get_size((const ITEMIDLIST *)c.bytes.data()), c.size);
    EXPECT_EQ(pidl_get_size(nullptr), 0u);
}

}  // namespace

}  // namespace clipboard_format_test
