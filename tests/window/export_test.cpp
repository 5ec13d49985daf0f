// Exports of a window's results: the three writers against golden files, their failures, and the
// Export dialog's choices, answered by the common-dialog recorder and once by the real dialog.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "services/config.h"
#include "base/utf8_buf.h"
#include "index/file_list.h"
#include "os/os_file_internal.h"
#include "search_test_util.h"
#include "support/common_dialog_recorder.h"
#include "support/file_list_check.h"
#include "support/message_box_recorder.h"
#include "window/listview_header.h"
#include "window/result_source.h"
#include "services/ui_column.h"
#include "window/ui_export_internal.h"
#include "window/ui_selection.h"

namespace export_test {

namespace {

std::string golden(const std::string &name)
{
    std::string bytes;
    EXPECT_TRUE(read_file(std::string(TEST_DATA_FOLDER) + "/export/" + name, &bytes)) << name;
    return bytes;
}

std::string contents(const std::string &path)
{
    std::string bytes;
    EXPECT_TRUE(read_file(path, &bytes)) << path;
    return bytes;
}

// A file with every value, one with none (all ones, attributes 0, no run, no type), a folder;
// names with a comma, a double quote and letters outside ASCII.
std::vector<fake_result> export_rows()
{
    std::vector<fake_result> rows(3);
    rows[0].name = "a,b.txt";
    rows[0].path = "C:\\data";
    rows[0].size = 1234;
    rows[0].date_modified = 132000000000000000ull;  // 2019-04-17 18:40:00 UTC
    rows[0].date_created = 131000000000000000ull;
    rows[0].date_accessed = 132100000000000000ull;
    rows[0].attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    rows[0].run_count = 3;
    rows[0].type_name = "Text Document";
    rows[0].extension = "txt";
    rows[1].name = "say \"hi\".txt";
    rows[1].path = "C:\\data";
    rows[1].extension = "txt";
    rows[2].name = "\xc3\x9cn\xc3\xaf";
    rows[2].path = "C:\\data";
    rows[2].folder = true;
    rows[2].size = 0;
    rows[2].attributes = FILE_ATTRIBUTE_DIRECTORY;
    return rows;
}

class Export : public SearchFixture {
protected:
    ui_window *window_with_rows()
    {
        ui_window *w = create_on_fake();
        fake.set_results(export_rows());
        return w;
    }
    static void show_columns(ui_window *w, std::initializer_list<int> kinds)
    {
        for (int kind : kinds)
            if (!listview_column_is_visible(w, kind)) listview_column_toggle(w, kind);
    }
    // Drags a column's header item to the front, as the user does.
    static void move_to_front(ui_window *w, int kind)
    {
        HWND header = w->header;
        int order[16] = {};
        int n = (int)SendMessageW(header, HDM_GETITEMCOUNT, 0, 0);
        SendMessageW(header, HDM_GETORDERARRAY, n, (LPARAM)order);
        int item = -1;
        for (int i = 0; i < n; i++)
            if (listview_header_get_column(w, order[i]) == kind) item = order[i];
        std::vector<int> moved = {item};
        for (int i = 0; i < n; i++)
            if (order[i] != item) moved.push_back(order[i]);
        SendMessageW(header, HDM_SETORDERARRAY, n, (LPARAM)moved.data());
        listview_header_update_map(w);
    }
};

TEST_F(Export, EachWriterWritesItsGolden)
{
    ui_window *w = window_with_rows();
    // Name, Path, Size, Date Modified shown by default; Attributes, Run Count and Type added, then
    // Size moved to the front.
    show_columns(w, {UI_COLUMN_ATTRIBUTES, UI_COLUMN_RUN_COUNT, UI_COLUMN_TYPE});
    move_to_front(w, UI_COLUMN_SIZE);

    struct Case {
        int type;
        const char *golden;
    };
    const Case cases[] = {{0, "results.cfl"}, {1, "results.csv"}, {2, "results.txt"}};
    for (const Case &c : cases) {
        std::string path = dir().file(c.golden);
        EXPECT_EQ(_ui_export_to_file(w, path.c_str(), c.type), 1);
        EXPECT_EQ(contents(path), golden(c.golden)) << c.golden;
    }
}

TEST_F(Export, CopyAsCsvQuotesEveryFieldOfTheSelectionInDisplayOrder)
{
    ui_window *w = window_with_rows();
    // Dates as the list shows them, in fixed pictures so the bytes do not follow the locale.
    set_text(date_format, "yyyy-MM-dd");
    set_text(time_format, "HH:mm:ss");
    show_columns(w, {UI_COLUMN_ATTRIBUTES, UI_COLUMN_RUN_COUNT});
    fake.selected = {1, 0, 1};
    struct Case {
        int moved;  // the column dragged to the front first, -1 none
        const char *golden;
    };
    const Case cases[] = {{-1, "selection.csv"}, {UI_COLUMN_SIZE, "selection-size-first.csv"}};
    utf8_buf text;
    utf8_buf_init(&text);
    for (const Case &c : cases) {
        if (c.moved >= 0) move_to_front(w, c.moved);
        _ui_selection_csv(w, &text);
        std::string bytes;
        EXPECT_TRUE(read_file(std::string(TEST_DATA_FOLDER) + "/clipboard/" + c.golden, &bytes)) << c.golden;
        EXPECT_EQ(std::string(text.buf, (size_t)text.len), bytes) << c.golden;
    }
    utf8_buf_kill(&text);
}

// Every row of a file list by path, read the way the program reads lists.
std::map<std::string, file_info> read_list(const std::string &path)
{
    std::map<std::string, file_info> rows;
    int32_t outcome = -1;
    file_list_reader *reader = file_list_reader_open(path.c_str(), &outcome);
    EXPECT_TRUE(reader) << path << " outcome " << outcome;
    if (!reader) return rows;
    file_list_row row;
    while (file_list_reader_next(reader, &row))
        rows[std::string(row.path, (size_t)row.path_length)] = row.info;
    file_list_reader_close(reader);
    return rows;
}

TEST_F(Export, FileListExportOfAFileListReadsBackWithTheSameRows)
{
    // Sizes, both dates and attributes in every form a list holds: values, empty fields, zero,
    // folders, and names with a comma, a double quote and letters outside ASCII and outside the
    // BMP. The folder holding them is listed too, so the drive is the only result the list adds.
    std::string list = dir().file("source.cfl");
    ASSERT_TRUE(write_file(
        list, "Filename,Size,Date Modified,Date Created,Attributes\r\n"
              "\"C:\\data\",,132000000000000000,131000000000000000,16\r\n"
              "\"C:\\data\\a,b.txt\",1234,132000000000000000,131000000000000000,33\r\n"
              "\"C:\\data\\say \"\"hi\"\".txt\",,,,0\r\n"
              "\"C:\\data\\empty.bin\",0,131500000000000000,,32\r\n"
              "\"C:\\data\\\xc3\x9cn\xc3\xaf \xf0\x9f\x98\x80\",,132100000000000000,,17\r\n"
              "\"C:\\data\\\xc3\x9cn\xc3\xaf \xf0\x9f\x98\x80\\deep.txt\",7,,131900000000000000,1\r\n"));
    set(status_bar_visible, 1);
    ui_window *w = create();
    ASSERT_TRUE(result_source_set_file_list(w, list.c_str(), 1));
    std::map<std::string, file_info> source = read_list(list);
    ASSERT_EQ(source.size(), 6u);
    // The drive the paths lie on is a result of its own, a folder with no values.
    file_info drive;
    file_info_init(&drive);
    drive.attributes = FILE_ATTRIBUTE_DIRECTORY;
    source["C:"] = drive;
    // The list's database is made by a job of its own: a search made before it is there answers
    // nothing and runs again once it is.
    ASSERT_TRUE(pump_until([&] {
        pump();
        return result_source_get_result_count(w) == (int32_t)source.size() && !result_source_is_busy(w) &&
               !w->querying;
    }));

    std::string exported = dir().file("exported.cfl");
    ASSERT_EQ(_ui_export_to_file(w, exported.c_str(), UI_EXPORT_CFL), 1);
    std::map<std::string, file_info> back = read_list(exported);
    ASSERT_EQ(back.size(), source.size());
    for (const auto &[path, info] : source) {
        SCOPED_TRACE(path);
        auto found = back.find(path);
        ASSERT_NE(found, back.end());
        EXPECT_EQ(found->second.size, info.size);
        EXPECT_EQ(found->second.date_modified, info.date_modified);
        EXPECT_EQ(found->second.date_created, info.date_created);
        EXPECT_EQ(found->second.attributes, info.attributes);
    }
}

TEST_F(Export, DialogOffersTheLastTypeAndRemembersTheChoice)
{
    ui_window *w = window_with_rows();
    struct Offer {
        int last, filter;
        const char *extension;
    };
    const Offer offers[] = {{0, 2, "cfl"}, {1, 1, "csv"}, {2, 3, "txt"}, {7, 2, "cfl"}};
    for (const Offer &o : offers) {
        const char *extension = nullptr;
        EXPECT_EQ(_ui_export_offered_filter(o.last, &extension), o.filter);
        EXPECT_STREQ(extension, o.extension);
    }
    const int types[] = {0, 1, 0, 2, 0};  // filters 0-4: CSV is 1, text 3, cfl and All Files cfl
    for (int filter = 0; filter < 5; filter++) EXPECT_EQ(_ui_export_type_from_filter(filter), types[filter]);

    set(last_export_type, 1);
    std::string path = dir().file("chosen.txt");
    CommonDialogRecorder dialogs;
    dialogs.choose_path(path, 3);
    ui_export_dialog(w);
    ASSERT_EQ(dialogs.calls().size(), 1u);
    const RecordedCommonDialog &call = dialogs.calls()[0];
    EXPECT_EQ(call.title, "Export Result List");
    EXPECT_EQ(call.filter_index, 1);
    EXPECT_EQ(call.default_extension, "csv");
    static const char filter[] = "CSV Files (*.csv)\0*.csv\0CFL Corvenlake File List (*.cfl)\0*.cfl\0"
                                 "Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0";
    EXPECT_EQ(call.filter, std::string(filter, sizeof filter));
    EXPECT_EQ(last_export_type, 2);
    EXPECT_STREQ(w->export_file, path.c_str());
    EXPECT_EQ(contents(path),
              "C:\\data\\a,b.txt\r\nC:\\data\\say \"hi\".txt\r\nC:\\data\\\xc3\x9cn\xc3\xaf\r\n");
    pump();
    EXPECT_NE(pane_text(w->status_bar, 0), "Exporting...");

    // The next run offers the file just written.
    dialogs.cancel();
    ui_export_dialog(w);
    EXPECT_EQ(dialogs.calls()[1].initial, path);
}

TEST_F(Export, RealSaveDialogWritesTheOfferedFile)
{
    ui_window *w = window_with_rows();
    std::string path = dir().file("real.txt");
    w->export_file = utf8_realloc_copy(w->export_file, path.c_str());
    set(last_export_type, 2);
    SuspendDefaultWatcher own;
    ModalDismisser ok(GetCurrentProcessId(), IDOK);
    ui_export_dialog(w);
    EXPECT_EQ(contents(path), golden("results.txt"));
}

TEST_F(Export, AFileThatCannotBeCreatedOrWrittenGetsItsBox)
{
    ui_window *w = window_with_rows();
    std::string folder = dir().file("in the way");
    ASSERT_TRUE(CreateDirectoryW(to_wide(folder).c_str(), nullptr));
    MessageBoxRecorder boxes;
    EXPECT_EQ(_ui_export_to_file(w, folder.c_str(), 2), 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Failed to create " + folder);
    EXPECT_EQ(boxes.boxes()[0].flags & MB_ICONMASK, (UINT)MB_ICONERROR);

    std::string path = dir().file("partial.csv");
    _os_write_fail_hook = [](HANDLE) { return 1; };
    EXPECT_EQ(_ui_export_to_file(w, path.c_str(), 2), 0);
    _os_write_fail_hook = nullptr;
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].text, "Failed to write to " + path);
    EXPECT_TRUE(file_exists(path));
}

}  // namespace

namespace {

// A name holding a line feed would read back from a file list as a cut name and a phantom row: the
// export leaves such results out and says how many.
TEST_F(Export, FileListExportLeavesOutNamesHoldingALineFeedAndSaysHowMany)
{
    std::vector<fake_result> rows;
    for (const std::string &name : line_break_names()) {
        fake_result row;
        row.name = name;
        row.path = "C:\\data";
        row.size = 5;
        row.attributes = FILE_ATTRIBUTE_ARCHIVE;
        rows.push_back(row);
    }
    ui_window *w = create_on_fake();
    fake.set_results(rows);
    std::string path = dir().file("breaks.cfl");
    MessageBoxRecorder boxes;
    ASSERT_EQ(_ui_export_to_file(w, path.c_str(), UI_EXPORT_CFL), 1);
    const std::vector<std::string> kept = {"C:\\data\\e\rf.txt", "C:\\data\\g.txt"};
    EXPECT_EQ(kept, file_list_read_paths(path));
    EXPECT_EQ(kept, file_list_index_files(path));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const std::string &text = boxes.boxes()[0].text;
    EXPECT_EQ(0u, text.find(std::to_string(LINE_BREAK_NAMES_LEFT_OUT) + " names hold a line break")) << text;
    EXPECT_NE(std::string::npos, text.find(path)) << text;
    EXPECT_EQ(boxes.boxes()[0].flags & MB_ICONMASK, (UINT)MB_ICONWARNING);
}

}  // namespace

}  // namespace export_test
