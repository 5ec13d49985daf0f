// Opening and deleting the selection of a window over the fake source, with real temp files where
// the file system matters, the shell-start recorder and recorded message boxes.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "services/config.h"
#include "base/ui_text.h"
#include "os/os_init.h"
#include "os/os_window.h"
#include "search_test_util.h"
#include "support/menu_probe.h"
#include "support/message_box_recorder.h"
#include "support/shell_exec_recorder.h"
#include "support/unix_path.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_context_menu.h"
#include "window/ui_selection.h"
#include "window/ui_selection_internal.h"
#include "window/ui_status.h"

namespace selection_action_test {

namespace {

class SelectionActions : public SearchFixture {
protected:
    // A window whose results are the given rows, all selected.
    // Rows for real files in the temp folder.
    std::vector<fake_result> files(std::initializer_list<const char *> names)
    {
        std::vector<fake_result> rows;
        for (const char *name : names) {
            fake_result row;
            row.name = name;
            row.path = dir().path();
            rows.push_back(row);
        }
        return rows;
    }
};

// Lays out files below the folder, their folders made first, each holding the bytes. Wine makes no
// file or folder beside one whose name differs in letter case only (its lookup finds that one),
// while a folder of a Linux drive may hold both: such a name, which lies in the folder itself, is
// made under a stand-in name and renamed from the Linux side. The layout is done once the folder's
// change notifications show every name as given. False when it could not be made.
bool lay_out_case_twins(const std::string &folder, const std::vector<std::string> &files,
                        const std::string &bytes)
{
    auto folded = [](std::string name) {
        for (char &c : name) c = (char)tolower((unsigned char)c);
        return name;
    };
    CreateDirectoryW(to_wide(folder).c_str(), nullptr);
    std::vector<std::string> tops, renames;  // renames: stand-in, name, in pairs
    for (const std::string &file : files) {
        std::string top = file.substr(0, file.find('\\')), made = top;
        for (const std::string &other : tops)
            if (other != top && folded(other) == folded(top)) made = top + "~twin";
        if (made != top && std::find(renames.begin(), renames.end(), made) == renames.end())
            renames.insert(renames.end(), {made, top});
        if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
        std::string path = folder + "\\" + made + file.substr(top.size());
        for (size_t at = folder.size() + 1; (at = path.find('\\', at)) != std::string::npos; at++)
            CreateDirectoryW(to_wide(path.substr(0, at)).c_str(), nullptr);
        if (!write_file(path, bytes)) return false;
    }
    if (renames.empty()) return true;
    HANDLE change = FindFirstChangeNotificationW(to_wide(folder).c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
    if (change == INVALID_HANDLE_VALUE) return false;
    std::vector<std::string> args = {
        "-c", "while [ $# -gt 1 ]; do mv -T -- \"$1\" \"$2\" || exit 1; shift 2; done", "sh"};
    std::string linux_folder = unix_path(folder);
    for (const std::string &name : renames) args.push_back(linux_folder + "/" + name);
    auto done = [&] {
        std::vector<std::string> names = names_in(folder);
        for (size_t k = 0; k < renames.size(); k += 2)
            if (std::count(names.begin(), names.end(), renames[k]) ||
                !std::count(names.begin(), names.end(), renames[k + 1]))
                return false;
        return true;
    };
    bool ok = !linux_folder.empty() && start_unix_program("/bin/sh", args);
    while (ok && !done())
        ok = WaitForSingleObject(change, 60000) == WAIT_OBJECT_0 && FindNextChangeNotification(change);
    FindCloseChangeNotification(change);
    return ok;
}

std::vector<std::string> started_files(const ShellExecRecorder &starts)
{
    std::vector<std::string> out;
    for (const RecordedExecute &call : starts.calls()) out.push_back(call.verb + "|" + call.file);
    return out;
}

TEST_F(SelectionActions, OpenRunsTheDefaultCommandOfFilesAndFoldersAndCountsTheRuns)
{
    std::vector<fake_result> rows = fake_rows({"a.txt", "folder", "c.txt"});
    rows[1].folder = true;
    ui_window *w = create_on_rows(rows);
    set_text(open_file_command2, "");
    set_text(open_folder_command2, "$explore(%1)");
    static std::vector<std::string> recent;
    recent.clear();
    EntryOverride recent_docs(os_SHAddToRecentDocs, [](UINT flags, LPCVOID item) {
        recent.push_back(std::to_string(flags) + " " + to_utf8((const wchar_t *)item));
    });
    ShellExecRecorder starts;
    fake.clear_log();
    ui_open_selection(w, nullptr, nullptr, 0, 0);
    EXPECT_EQ(started_files(starts),
              (std::vector<std::string>{"|C:\\d\\a.txt", "explore|C:\\d\\folder", "|C:\\d\\c.txt"}));
    EXPECT_EQ(recent, (std::vector<std::string>{"3 C:\\d\\a.txt", "3 C:\\d\\folder", "3 C:\\d\\c.txt"}));
    ASSERT_EQ(fake.calls(47).size(), 1u);
    EXPECT_EQ(fake.calls(47)[0].args, (std::vector<int64_t>{1, 1}));

    // A file name runs once, without counting runs; with a command that command runs.
    fake.clear_log();
    ui_open_selection(w, nullptr, "C:\\x\\y.txt", 0, 0);
    ui_open_selection(w, "$open(%1)", "C:\\x\\z.txt", 0, 0);
    EXPECT_EQ(started_files(starts).back(), "open|C:\\x\\z.txt");
    EXPECT_EQ(started_files(starts)[3], "|C:\\x\\y.txt");
    EXPECT_TRUE(fake.calls(47).empty());

    // Nothing without allow_open.
    set(allow_open, 0);
    ui_open_selection(w, nullptr, nullptr, 0, 0);
    EXPECT_EQ(starts.calls().size(), 5u);
}

TEST_F(SelectionActions, ManyResultsAskBeforeOpening)
{
    std::vector<fake_result> rows;
    for (int i = 0; i < 17; i++) rows.push_back(fake_rows({"f.txt"})[0]);
    ui_window *w = create_on_rows(rows);
    // Each opened path reaches the recent documents; a value-only command starts nothing.
    set_text(open_file_command2, "$namepart(%1)");
    static size_t opened;
    EntryOverride recent_docs(os_SHAddToRecentDocs, [](UINT, LPCVOID) { opened++; });
    struct Case {
        int selected, threshold, answer;
        size_t boxes, starts;
    };
    const Case cases[] = {
        {17, 16, IDNO, 1, 0},
        {17, 16, IDYES, 1, 17},
        {16, 16, IDNO, 0, 16},
        {17, 0, IDNO, 0, 17},
    };
    for (const Case &c : cases) {
        set(open_many_files_warning_threshold, c.threshold);
        std::fill(fake.selected.begin(), fake.selected.end(), 0);
        std::fill(fake.selected.begin(), fake.selected.begin() + c.selected, 1);
        MessageBoxRecorder boxes(c.answer);
        opened = 0;
        ui_open_selection(w, nullptr, nullptr, 0, 0);
        ASSERT_EQ(boxes.boxes().size(), c.boxes) << c.selected << " " << c.threshold;
        if (c.boxes) {
            EXPECT_EQ(boxes.boxes()[0].text, "Are you sure you wish to open 17 files?");
        }
        EXPECT_EQ(opened, c.starts);
    }
}

TEST_F(SelectionActions, OpenBeforeTheDatabaseLoadsRunsTheLastRequestOnceResultsArrive)
{
    ui_window *w = create_on_rows(fake_rows({"a.txt", "b.txt"}));
    ShellExecRecorder starts;
    fake.loaded = false;
    ui_open_selection(w, "$open(%1)", nullptr, 0, 0);
    ui_open_selection(w, "$explore(%1)", nullptr, 0, 0);
    EXPECT_TRUE(starts.calls().empty());
    ui_on_new_results(w);
    EXPECT_TRUE(starts.calls().empty());
    fake.loaded = true;
    ui_on_new_results(w);
    ui_on_new_results(w);
    EXPECT_EQ(started_files(starts),
              (std::vector<std::string>{"explore|C:\\d\\a.txt", "explore|C:\\d\\b.txt"}));
}

TEST_F(SelectionActions, AResultGoneMeanwhileIsNotOpened)
{
    std::vector<fake_result> rows = fake_rows({"a.txt", "", "c.txt"});
    rows[1].path = "";
    ui_window *w = create_on_rows(rows);
    ShellExecRecorder starts;
    ui_open_selection(w, nullptr, nullptr, 0, 0);
    EXPECT_EQ(started_files(starts), (std::vector<std::string>{"|C:\\d\\a.txt", "|C:\\d\\c.txt"}));
}

TEST_F(SelectionActions, DeleteListHasTheFocusFirstAndLeavesOutMissingPathsAndDriveRoots)
{
    ASSERT_TRUE(write_file(dir().file("a.txt"), "a"));
    ASSERT_TRUE(write_file(dir().file("b.txt"), "b"));
    // A folder, items inside it (one named in other letters), and a file whose name begins as the
    // folder's does.
    ASSERT_TRUE(CreateDirectoryW(to_wide(dir().file("Qd")).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(to_wide(dir().file("Qd\\Sub")).c_str(), nullptr));
    for (const char *name : {"Qd\\qin.txt", "Qd\\Sub\\deep.txt", "qz.txt", "Qdx.txt"})
        ASSERT_TRUE(write_file(dir().file(name), "x"));
    // Files and folders whose names differ in letter case only, each an item of its own, and a
    // folder with an item of its namesake's.
    ASSERT_TRUE(lay_out_case_twins(
        dir().file("Tw"), {"a.txt", "A.TXT", "Proj\\p1.txt", "proj\\p2.txt", "Kf\\k.txt", "kf\\b.txt"}, "x"));
    std::vector<fake_result> rows = files({"a.txt", "missing.txt", "b.txt"});
    fake_result root;
    root.name = "C:";
    rows.push_back(root);
    // The last two name items listed before them again, in other letters; the last of the twins'
    // rows names its first again in the same letters.
    for (const fake_result &row :
         files({"Qd", "Qd\\qin.txt", "qz.txt", "QD\\SUB\\deep.txt", "Qdx.txt", "Qd\\Sub", "QZ.txt", "qd",
                "Tw\\a.txt", "Tw\\A.TXT", "Tw\\Proj", "Tw\\proj", "Tw\\proj\\p2.txt", "Tw\\Kf",
                "Tw\\kf\\b.txt", "Tw\\a.txt"}))
        rows.push_back(row);
    ui_window *w = create_on_rows(rows);
    struct Case {
        std::vector<uint8_t> selected;
        int32_t focus;
        std::vector<std::string> listed;
        int32_t roots;
    };
    const std::string a = dir().file("a.txt"), b = dir().file("b.txt"), qd = dir().file("Qd"),
                      qin = dir().file("Qd\\qin.txt"), qz = dir().file("qz.txt"), qdx = dir().file("Qdx.txt"),
                      sub = dir().file("Qd\\Sub"), qz_upper = dir().file("QZ.txt"), tw = dir().file("Tw");
    // An item inside a folder of the list goes with the folder's delete, and an item listed again
    // with its first delete: the shell would stop at it, gone before its turn.
    const Case cases[] = {
        {{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {b, a}, 1},
        {{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {a, b}, 0},  // the focus is not selected: selection order
        {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 3, {}, 1},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 4, {qd, a, b, qz, qdx}, 1},
        {{0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0}, 5, {qd, qz}, 0},  // the item inside is focused
        {{0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0}, 9, {sub, qin}, 0},
        {{0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1}, 10, {qz_upper, qd}, 0},  // the second of one path is focused
        // Twins go each to the shell, and a folder takes only what lies inside it on disk.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1},
         12,
         {tw + "\\a.txt", tw + "\\A.TXT", tw + "\\Proj", tw + "\\proj", tw + "\\Kf", tw + "\\kf\\b.txt"},
         0},
    };
    for (const Case &c : cases) {
        fake.selected = c.selected;
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, c.focus);
        wchar_buf list;
        wchar_buf_init(&list);
        int32_t roots = -1;
        int32_t entries = _ui_delete_list(w, &list, &roots);
        std::vector<std::string> listed;
        for (const wchar_t *p = list.buf; *p; p += wcslen(p) + 1) listed.push_back(to_utf8(p));
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(entries, (int32_t)c.listed.size());
        EXPECT_EQ(roots, c.roots);
        utf8_buf_kill(&list);
    }
    struct Root {
        const char *path;
        int root;
    };
    const Root paths[] = {{"C:", 1}, {"c:\\", 1}, {"Z:/", 1},     {"C:\\a", 0},
                          {"C", 0},  {"1:", 0},   {"\\\\s\\x", 0}};
    for (const Root &p : paths) EXPECT_EQ(_ui_is_drive_root(p.path), p.root) << p.path;
}

TEST_F(SelectionActions, DriveRootsLeftOutOfADeletionAreReportedInTheStatusBar)
{
    fake_result root;
    root.name = "C:";
    ui_window *w = create_on_rows({root});
    ui_delete_selection(w, 1);
    pump();
    EXPECT_EQ(pane_text(w->status_bar, 0), "1 drive roots are never deleted and were left out.");
}

// A single permanent delete of a long path goes around the shell and asks itself; a folder is
// removed as a folder.
TEST_F(SelectionActions, LongPathsAreDeletedDirectlyAfterAsking)
{
    std::wstring base = L"\\\\?\\" + dir().wpath() + L"\\" + std::wstring(120, L'n');
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    std::wstring empty = base + L"\\" + std::wstring(150, L'e');
    std::wstring full = base + L"\\" + std::wstring(150, L'f');
    std::wstring file = base + L"\\" + std::wstring(150, L'x') + L".txt";
    ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(full.c_str(), nullptr));
    HANDLE inner =
        CreateFileW((full + L"\\inner.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(inner, INVALID_HANDLE_VALUE);
    CloseHandle(inner);
    HANDLE held = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    struct Case {
        std::wstring path;
        bool folder;
        std::vector<int> answers;
        std::string retry;  // the start of the retry box's text, "" none
        bool gone;
    };
    const Case cases[] = {
        {empty, true, {IDYES}, "", true},
        {full, true, {IDYES, IDNO}, "Error 145: unable to permanently delete:", false},
        {file, false, {IDYES, IDNO}, "Error 32: unable to permanently delete:", false},
        {file, false, {IDNO}, "", false},
    };
    for (const Case &c : cases) {
        std::string path = to_utf8(c.path.substr(4));
        fake_result row;
        row.name = path.substr(path.rfind('\\') + 1);
        row.path = path.substr(0, path.rfind('\\'));
        row.folder = c.folder;
        ui_window *w = create_on_rows({row});
        MessageBoxRecorder boxes(IDNO);
        for (int answer : c.answers) boxes.answer(answer);
        ui_delete_selection(w, 0);
        ASSERT_EQ(boxes.boxes().size(), c.retry.empty() ? 1u : 2u) << path;
        EXPECT_EQ(boxes.boxes()[0].text, "Are you sure you want to permanently delete this file?\n\n" + path);
        if (!c.retry.empty()) {
            EXPECT_EQ(boxes.boxes()[1].text.rfind(c.retry, 0), 0u) << boxes.boxes()[1].text;
        }
        EXPECT_EQ(GetFileAttributesW(c.path.c_str()) == INVALID_FILE_ATTRIBUTES, c.gone) << path;
        ui_destroy(w);
    }
    CloseHandle(held);
}

TEST_F(SelectionActions, NothingIsDeletedWithoutAllowDelete)
{
    ASSERT_TRUE(write_file(dir().file("a.txt"), "a"));
    ui_window *w = create_on_rows(files({"a.txt"}));
    set(allow_delete, 0);
    ui_delete_selection(w, 0);
    EXPECT_TRUE(file_exists(dir().file("a.txt")));
}

// The shell's own confirmation is answered Yes: both files are gone for good.
TEST_F(SelectionActions, PermanentDeleteOfTwoFilesGoesThroughTheShell)
{
    ASSERT_TRUE(write_file(dir().file("a.txt"), "a"));
    ASSERT_TRUE(write_file(dir().file("b.txt"), "b"));
    ui_window *w = create_on_rows(files({"a.txt", "b.txt"}));
    SuspendDefaultWatcher own;
    ModalDismisser yes(GetCurrentProcessId(), IDYES);
    ui_delete_selection(w, 0);
    EXPECT_FALSE(file_exists(dir().file("a.txt")));
    EXPECT_FALSE(file_exists(dir().file("b.txt")));
}

// A window of a child process over one file, deleting it to the Recycle Bin directly or through
// "&Delete" of the shell's context menu (the program's own delete), or for good, the way a user
// does.
class RecycleInChild : public SelectionActions {
public:
    void TestBody() override {}
    int run(const std::string &how, const std::string &folder, const std::vector<std::string> &names)
    {
        SetUp();
        // Set Run Count is offered and enabled, so the Delete item is where the pick expects it.
        set(run_history_enabled, 1);
        std::vector<fake_result> rows;
        for (const std::string &name : names) {
            fake_result row;
            row.name = name;
            row.path = folder;
            rows.push_back(row);
        }
        ui_window *w = create_on_rows(rows);
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 0);
        pump();
        int code = 0;
        if (how == "permanent") {
            ui_delete_selection(w, 0);
        } else if (how == "menu") {
            MenuProbe probe;
            probe.pick(8);  // Open, Open Path, Copy Full Name, Set Run Count, Cut, Copy, Create Link, Delete
            ui_context_menu(w, 40, 40, nullptr, 0);
            if (!probe.shown() || probe.items().size() < 11 || probe.items()[10].text != "&Delete") code = 3;
        } else {
            ui_delete_selection(w, 1);
        }
        TearDown();
        return code;
    }
};

}  // namespace

TEST_CHILD(recycle_selection)
{
    // How, the folder, then the names of its files to select, in this order.
    std::vector<std::string> args = child_arguments();
    if (args.size() < 3) return 2;
    RecycleInChild child;
    return child.run(args[0], args[1], std::vector<std::string>(args.begin() + 2, args.end()));
}

TEST_F(SelectionActions, RecyclingMovesTheFileToTheBinDirectlyAndFromTheShellMenu)
{
    for (const char *how : {"direct", "menu"}) {
        SCOPED_TRACE(how);
        std::string name = std::string("recycled by ") + how + ".txt";
        std::string path = dir().file(name);
        ASSERT_TRUE(write_file(path, "x"));
        std::string xdg = dir().file(std::string("xdg-") + how);
        CreateDirectoryW(to_wide(xdg).c_str(), nullptr);
        ASSERT_FALSE(unix_path(xdg).empty());
        std::unique_ptr<ModalDismisser> yes;
        RunOptions options;
        // Recycled files land in the Linux user's trash: keep them inside the temp folder.
        options.env = {{"XDG_DATA_HOME", unix_path(xdg)}};
        options.args = std::string(how) + " \"" + dir().path() + "\" \"" + name + "\"";
        options.on_started = [&](DWORD pid) { yes = std::make_unique<ModalDismisser>(pid, IDYES); };
        RunResult result = run_child("recycle_selection", options);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exit_code, 0u);
        EXPECT_FALSE(file_exists(path));
        EXPECT_TRUE(file_exists(xdg + "\\Trash\\files\\" + name));
        EXPECT_GE(yes->boxes().size(), 1u);
    }
}

// Files the shell cannot delete, held open by this process (another one than the deleting
// program's), read-only, or immutable on the Linux side: the shell answers an error without a word
// of its own, or even success, and the program names the files that still stand in a box after the
// shell's questions. The shell stops at the first file it cannot delete: its error is that file's,
// the files after it were not reached. (A read-only file goes to the Recycle Bin.) Items whose
// names differ in letter case only (a folder of a Linux drive holds both) are each deleted but the
// one held, which the box names in its own letters.
TEST_F(SelectionActions, ADeleteTheShellCouldNotDoNamesTheFileLeftWithItsReason)
{
    enum class Kept { held, read_only, immutable, none };
    struct Case {
        const char *what;
        const char *how;                 // "direct": to the Recycle Bin; "permanent": for good
        std::vector<std::string> names;  // selected, in this order; the first is focused
        std::string kept;                // the one the shell cannot delete (none: every file stands)
        Kept why;
        std::string box;  // the program's box, with "<name>" for the full path of each file; "": none
        size_t asked;     // the shell's questions: an item that cannot go to the Recycle Bin is offered
                          // for good
        std::vector<int> answers = {IDYES};   // to the boxes in turn, the last to every later one
        std::vector<std::string> files = {};  // laid out when not the names: a folder kept is held by
                                              // its file
    };
    // Wine's shell ends the whole delete on a No to one item's question: what it had not reached
    // is told, but not the item kept. A No or Cancel to its first question keeps everything.
    const std::string ended = "The shell ended the delete at the item you kept:\n\n<iy1.txt>\n\n";
    const std::string in_use = "Error 32: These items were not deleted:\n\n";
    const Case cases[] = {
        {"held, to the Recycle Bin",
         "direct",
         {"held direct.txt"},
         "held direct.txt",
         Kept::held,
         in_use + "<held direct.txt>\n\n" + system_reason(ERROR_SHARING_VIOLATION),
         2},
        {"held, for good",
         "permanent",
         {"held permanent.txt"},
         "held permanent.txt",
         Kept::held,
         in_use + "<held permanent.txt>\n\n" + system_reason(ERROR_SHARING_VIOLATION),
         1},
        {"read-only, for good",
         "permanent",
         {"read-only permanent.txt"},
         "read-only permanent.txt",
         Kept::read_only,
         "Error 5: These items were not deleted:\n\n<read-only permanent.txt>\n\n" +
             system_reason(ERROR_ACCESS_DENIED),
         1},
        // The shell reports success: to the Recycle Bin after it offered to delete the file for good.
        {"immutable, to the Recycle Bin",
         "direct",
         {"immutable direct.txt"},
         "immutable direct.txt",
         Kept::immutable,
         "These items were not deleted, and the shell gave no reason:\n\n<immutable direct.txt>\n",
         2},
        {"immutable, for good",
         "permanent",
         {"immutable.txt"},
         "immutable.txt",
         Kept::immutable,
         "These items were not deleted, and the shell gave no reason:\n\n<immutable.txt>\n",
         1},
        {"three, the middle one held, for good",
         "permanent",
         {"one.txt", "two.txt", "three.txt"},
         "two.txt",
         Kept::held,
         in_use + "<two.txt>\n\n" + system_reason(ERROR_SHARING_VIOLATION) +
             "\n\nThe shell stopped there, and these were not deleted either:\n\n<three.txt>\n",
         1},
        {"three to the Recycle Bin, No to the question of the one that cannot go there",
         "direct",
         {"iy3.txt", "iy1.txt", "iy2.txt"},
         "iy1.txt",
         Kept::immutable,
         ended + "These items were not deleted:\n\n<iy2.txt>\n",
         2,
         {IDYES, IDNO, IDOK}},
        {"four to the Recycle Bin, Cancel to the question of the one that cannot go there",
         "direct",
         {"iy3.txt", "iy1.txt", "iy2.txt", "iy4.txt"},
         "iy1.txt",
         Kept::immutable,
         ended + "These items were not deleted:\n\n<iy2.txt>\n<iy4.txt>\n",
         2,
         {IDYES, IDCANCEL, IDOK}},
        {"three to the Recycle Bin, No to the first question",
         "direct",
         {"iy1.txt", "iy2.txt", "iy3.txt"},
         "",
         Kept::none,
         "",
         1,
         {IDNO}},
        {"three for good, Cancel to the first question",
         "permanent",
         {"iy1.txt", "iy2.txt", "iy3.txt"},
         "",
         Kept::none,
         "",
         1,
         {IDCANCEL}},
        {"three files, two of names that differ in case only, the second of them held, for good",
         "permanent",
         {"z.txt", "a.txt", "A.TXT"},
         "A.TXT",
         Kept::held,
         in_use + "<A.TXT>\n\n" + system_reason(ERROR_SHARING_VIOLATION),
         1},
        {"three files, two of names that differ in case only, the second of them held, to the Recycle Bin",
         "direct",
         {"z.txt", "a.txt", "A.TXT"},
         "A.TXT",
         Kept::held,
         in_use + "<A.TXT>\n\n" + system_reason(ERROR_SHARING_VIOLATION),
         2},
        {"a file and two folders of names that differ in case only, the second held by its file, for good",
         "permanent",
         {"zz.txt", "Proj", "proj"},
         "proj",
         Kept::held,
         in_use + "<proj>\n\n" + system_reason(ERROR_SHARING_VIOLATION),
         1,
         {IDYES},
         {"zz.txt", "Proj\\p1.txt", "proj\\p2.txt"}},
        // One file that two nested watched folders list, the first time in other letters than the
        // disk's: it is named once, in the disk's letters.
        {"one file listed twice, first in other letters, held, for good",
         "permanent",
         {"QY.TXT", "qy.txt"},
         "qy.txt",
         Kept::held,
         in_use + "<qy.txt>\n\n" + system_reason(ERROR_SHARING_VIOLATION),
         1,
         {IDYES},
         {"qy.txt"}},
        // The file inside, left out of the shell's list for its folder's delete, is told with it.
        {"a folder, its file held and a file after them, for good",
         "permanent",
         {"Qh", "Qh\\in.txt", "zz.txt"},
         "Qh",
         Kept::held,
         in_use + "<Qh>\n<Qh\\in.txt>\n\n" + system_reason(ERROR_SHARING_VIOLATION) +
             "\n\nThe shell stopped there, and these were not deleted either:\n\n<zz.txt>\n",
         1,
         {IDYES},
         {"Qh\\in.txt", "zz.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> &files = c.files.empty() ? c.names : c.files;
        ASSERT_TRUE(lay_out_case_twins(dir().path(), files, "kept bytes"));
        std::string path = dir().file(c.kept);
        for (const std::string &file : files)
            if (file.rfind(c.kept + "\\", 0) == 0) path = dir().file(file);
        HANDLE held = INVALID_HANDLE_VALUE;
        std::unique_ptr<ImmutableFile> immutable;
        if (c.why == Kept::held) {
            held = CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               0, nullptr);
        } else if (c.why == Kept::read_only) {
            SetFileAttributesW(to_wide(path).c_str(), FILE_ATTRIBUTE_READONLY);
        } else if (c.why == Kept::immutable) {
            immutable = std::make_unique<ImmutableFile>(path);
            ASSERT_TRUE(immutable->set()) << "chattr +i takes root";
        }
        std::string xdg = dir().file(std::string("xdg-") + c.kept);
        CreateDirectoryW(to_wide(xdg).c_str(), nullptr);
        std::unique_ptr<ModalDismisser> yes;
        RunOptions options;
        options.env = {{"XDG_DATA_HOME", unix_path(xdg)}};
        options.args = std::string(c.how) + " \"" + dir().path() + "\"";
        for (const std::string &name : c.names) options.args += " \"" + name + "\"";
        options.on_started = [&](DWORD pid) { yes = std::make_unique<ModalDismisser>(pid, c.answers); };
        RunResult result = run_child("recycle_selection", options);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        immutable.reset();
        SetFileAttributesW(to_wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exit_code, 0u);
        // The kept item and those the shell never reached stand in their own letters, files with
        // their bytes; the others are gone.
        bool reached = c.why != Kept::none;
        for (const std::string &name : c.names) {
            size_t slash = name.rfind('\\');
            std::vector<std::string> names =
                names_in(slash == std::string::npos ? dir().path() : dir().file(name.substr(0, slash)));
            std::string bytes;
            bool stands = std::count(names.begin(), names.end(), name.substr(slash + 1)) > 0;
            EXPECT_EQ(!reached || name == c.kept, stands) << name;
            if (stands && std::count(files.begin(), files.end(), name)) {
                EXPECT_TRUE(read_file(dir().file(name), &bytes));
                EXPECT_EQ("kept bytes", bytes) << name;
            }
            if (name == c.kept) reached = false;
        }
        for (const std::string &name : c.names)
            if (!DeleteFileW(to_wide(dir().file(name)).c_str())) delete_tree(dir().file(name));
        std::vector<ModalBox> boxes = yes->boxes();
        // The shell's questions, then the program's box.
        EXPECT_EQ(c.asked + (c.box.empty() ? 0 : 1), boxes.size());
        if (c.box.empty() || boxes.size() != c.asked + 1) continue;
        std::string box = c.box;
        for (const std::string &name : c.names)
            for (size_t at; (at = box.find("<" + name + ">")) != std::string::npos;)
                box.replace(at, name.size() + 2, dir().file(name));
        EXPECT_EQ(box, boxes.back().text);
        EXPECT_EQ(ui_text(0), boxes.back().caption);
    }
}

// A search lists a folder, an item inside it and other items, one of them twice in other letters
// (as two watched folders inside one another list it) and one twice in the same letters, all
// selected with the folder focused: the folder's delete takes the item inside it, the first delete
// of the item listed twice takes it, and the delete goes on to the last item, for good and to the
// Recycle Bin, with the shell's one question and no box of the program's. (A later question is
// answered No: the shell would ask again at an item already gone, and stop there.) Files and
// folders whose names differ in letter case only (a folder of a Linux drive holds both) are each
// deleted, and so is an item of a folder's namesake selected with the folder, while the namesake
// itself, not selected, stays.
TEST_F(SelectionActions, ADeleteOfAFolderWithAnItemInsideItDeletesAllThatWasSelected)
{
    for (const char *how : {"permanent", "direct"}) {
        SCOPED_TRACE(how);
        std::string folder = dir().file(std::string("tree ") + how);
        ASSERT_TRUE(lay_out_case_twins(folder,
                                       {"Qd\\qin.txt", "Qd\\other.txt", "qz.txt", "zz.txt", "a.txt", "A.TXT",
                                        "Proj\\p1.txt", "proj\\p2.txt", "Kf\\k.txt", "kf\\b.txt"},
                                       "x"));
        std::string xdg = dir().file(std::string("xdg-tree ") + how);
        CreateDirectoryW(to_wide(xdg).c_str(), nullptr);
        std::unique_ptr<ModalDismisser> answers;
        RunOptions options;
        options.env = {{"XDG_DATA_HOME", unix_path(xdg)}};
        options.args =
            std::string(how) + " \"" + folder +
            "\" Qd \"Qd\\qin.txt\" qz.txt QZ.TXT zz.txt zz.txt a.txt A.TXT Proj proj Kf \"kf\\b.txt\"";
        options.on_started = [&](DWORD pid) {
            answers = std::make_unique<ModalDismisser>(pid, std::vector<int>{IDYES, IDNO});
        };
        RunResult result = run_child("recycle_selection", options);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exit_code, 0u);
        EXPECT_EQ(std::vector<std::string>{"kf"}, names_in(folder));
        EXPECT_EQ(std::vector<std::string>{}, names_in(folder + "\\kf"));
        if (std::string(how) == "direct") {
            EXPECT_EQ((std::vector<std::string>{"A.TXT", "Kf", "Proj", "Qd", "a.txt", "b.txt", "proj",
                                                "qz.txt", "zz.txt"}),
                      names_in(xdg + "\\Trash\\files"));
            EXPECT_TRUE(file_exists(xdg + "\\Trash\\files\\Qd\\qin.txt"));
        }
        std::vector<ModalBox> boxes = answers->boxes();
        EXPECT_EQ(1u, boxes.size());
        for (const ModalBox &box : boxes) EXPECT_NE(ui_text(0), box.caption) << box.text;
    }
}

}  // namespace selection_action_test
