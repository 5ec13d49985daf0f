// The dialog test rig itself, on a small real dialog: the driver's steps reach the dialog
// procedure as a person's input would, message boxes and shell starts are answered by their
// recorders, the common dialogs by the seam, and the held keys by the keyboard state.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/utf8_buf.h"
#include "os/os_dialog.h"
#include "os/os_menu.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "support/common_dialog_recorder.h"
#include "support/dialog_driver.h"
#include "support/harness.h"
#include "support/keyboard_state.h"
#include "support/message_box_recorder.h"
#include "support/shell_exec_recorder.h"
#include "support/ui_test_util.h"

namespace dialog_rig_test {

namespace {

// A dialog with an edit, a combo box, a list box, a check box and a button that asks a question;
// it notes every notification it gets and, on OK, what its controls hold.
struct RigDialog {
    std::vector<std::string> notes;
    // The starting values differ from what the driver test expects, so a result that was never
    // stored can't pass for a right one.
    int answer = 0;
    std::string final_text;
    int final_combo = -1;
    int final_list = -1;
    int final_check = -1;
};

constexpr int RIG_EDIT = 100, RIG_COMBO = 101, RIG_LIST = 102, RIG_CHECK = 103, RIG_ASK = 104;

// For a child window the menu argument carries the control id, which is how WM_COMMAND and
// GetDlgItem know the control later.
HWND rig_child(HWND dialog, const wchar_t *cls, DWORD style, int id, int y)
{
    return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 10, y, 200, 60, dialog,
                           (HMENU)(INT_PTR)id, GetModuleHandleW(nullptr), nullptr);
}

// Serves one RigDialog, passed in through WM_INITDIALOG and kept in the window's user data. The
// pointer is null for messages that arrive before that, so only WM_COMMAND uses it.
INT_PTR CALLBACK rig_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *rig = (RigDialog *)GetWindowLongPtrW(dialog, GWLP_USERDATA);
    switch (message) {
    case WM_INITDIALOG: {
        // Stored before the children are created, because their notifications come back to this
        // procedure and write through the pointer.
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lparam);
        // The driver looks the dialog up by this title, so it must equal the "Rig" given to in()
        // and current_dialog().
        SetWindowTextW(dialog, L"Rig");
        // SWP_NOMOVE makes the two zeros irrelevant; only the size changes. The lowest button ends
        // at 270 + 60 = 330.
        SetWindowPos(dialog, nullptr, 0, 0, 300, 400, SWP_NOMOVE | SWP_NOZORDER);
        rig_child(dialog, L"EDIT", ES_AUTOHSCROLL, RIG_EDIT, 10);
        HWND combo = rig_child(dialog, L"COMBOBOX", CBS_DROPDOWNLIST, RIG_COMBO, 40);
        for (const wchar_t *item : {L"zero", L"one", L"two"})
            SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)item);
        // Without LBS_NOTIFY the list box would not send LBN_SELCHANGE, and the "list changed"
        // note would be lost.
        HWND list = rig_child(dialog, L"LISTBOX", LBS_NOTIFY, RIG_LIST, 70);
        for (const wchar_t *item : {L"a", L"b", L"c"}) SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)item);
        // An automatic check box toggles itself on a click, so the procedure only notes the click
        // and reads the state on OK.
        rig_child(dialog, L"BUTTON", BS_AUTOCHECKBOX, RIG_CHECK, 140);
        rig_child(dialog, L"BUTTON", BS_PUSHBUTTON, RIG_ASK, 170);
        rig_child(dialog, L"BUTTON", BS_PUSHBUTTON, IDOK, 240);
        rig_child(dialog, L"BUTTON", BS_PUSHBUTTON, IDCANCEL, 270);
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wparam), code = HIWORD(wparam);
        if (id == RIG_EDIT && code == EN_CHANGE) rig->notes.push_back("edit changed");
        if (id == RIG_COMBO && code == CBN_SELCHANGE) rig->notes.push_back("combo changed");
        if (id == RIG_LIST && code == LBN_SELCHANGE) rig->notes.push_back("list changed");
        if (id == RIG_CHECK && code == BN_CLICKED) rig->notes.push_back("check clicked");
        // The box is modal: the call returns when the box is answered, so the answer is stored
        // before the click is done.
        if (id == RIG_ASK && code == BN_CLICKED)
            rig->answer = os_message_box(dialog, MB_YESNO | MB_ICONQUESTION, "Rig", "Go on with %d?", 7);
        // The controls are read here because they no longer exist once the dialog call has
        // returned. Cancel skips this and leaves the final values at their start.
        if (id == IDOK) {
            rig->final_text = DialogDriver::text(dialog, RIG_EDIT);
            rig->final_combo = DialogDriver::combo_selection(dialog, RIG_COMBO);
            rig->final_list = (int)SendDlgItemMessageW(dialog, RIG_LIST, LB_GETCURSEL, 0, 0);
            rig->final_check = DialogDriver::checked(dialog, RIG_CHECK);
        }
        // The id given to EndDialog becomes the result of run_rig, which is how a test tells OK
        // from Cancel.
        if (id == IDOK || id == IDCANCEL) EndDialog(dialog, id);
        return TRUE;
    }
    }
    return FALSE;
}

// Runs the dialog to its end on the calling thread; the rig must outlive the call, which a local
// variable of the test does.
INT_PTR run_rig(RigDialog *rig)
{
    return os_dialog_box(nullptr, 0, rig_proc, (LPARAM)rig);
}

}  // namespace

TEST(DialogRig, DriverStepsReachTheDialogAndTheRecorderAnswersItsBox)
{
    ui_test_start_up();
    SuspendDefaultWatcher quiet;
    MessageBoxRecorder boxes;
    boxes.answer(IDYES);
    bool asked_from_the_open_dialog = false;
    // The owner has to be compared while the box is up, since the dialog is gone when the test
    // goes on. The flag carries the result out.
    boxes.on_box([&](const RecordedBox &box) {
        asked_from_the_open_dialog = box.owner && box.owner == DialogDriver::current_dialog("Rig");
    });
    RigDialog rig;
    DialogDriver driver;
    driver.in("Rig")
        .set_text(RIG_EDIT, "typed")
        .select_combo(RIG_COMBO, 2)
        .select_list(RIG_LIST, 1)
        .click(RIG_CHECK)
        .click(RIG_ASK)
        .run([&](HWND dialog) { EXPECT_EQ("typed", DialogDriver::text(dialog, RIG_EDIT)); })
        .ok();
    driver.start();
    EXPECT_EQ(IDOK, run_rig(&rig));
    EXPECT_TRUE(driver.finished());
    // One note per step, in the order of the steps. The ask button adds none; its effect is seen
    // in rig.answer.
    EXPECT_EQ((std::vector<std::string>{"edit changed", "combo changed", "list changed", "check clicked"}),
              rig.notes);
    EXPECT_EQ("typed", rig.final_text);
    EXPECT_EQ(2, rig.final_combo);
    EXPECT_EQ(1, rig.final_list);
    EXPECT_EQ(BST_CHECKED, rig.final_check);
    EXPECT_EQ(IDYES, rig.answer);
    EXPECT_TRUE(asked_from_the_open_dialog);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Go on with 7?", boxes.boxes()[0].text);
    EXPECT_EQ("Rig", boxes.boxes()[0].caption);
    EXPECT_EQ((UINT)(MB_YESNO | MB_ICONQUESTION), boxes.boxes()[0].flags & (MB_TYPEMASK | MB_ICONMASK));
}

TEST(DialogRig, AStepWhoseDialogNeverComesFailsTheTestAndCancelsTheDialog)
{
    ui_test_start_up();
    SuspendDefaultWatcher quiet;
    RigDialog rig;
    DialogDriver driver;
    // A short limit, so the test doesn't sit through the driver's usual wait for a dialog that
    // never opens.
    driver.step_timeout_ms = 300;
    driver.in("No such dialog").click(IDOK);
    driver.start();
    INT_PTR result = 0;
    // The macro catches the expected failure so that this test itself passes, and it sees only
    // failures raised on this thread. run_rig still has to return, which it does because the
    // driver cancels the open dialog; hence IDCANCEL below.
    EXPECT_NONFATAL_FAILURE(result = run_rig(&rig), "DialogDriver: no dialog \"No such dialog\"");
    EXPECT_EQ(IDCANCEL, result);
}

TEST(DialogRig, ShellStartsAreRecordedAndAnsweredAsScripted)
{
    ui_test_start_up();
    ShellExecRecorder starts;
    // The answers are used in call order: the first start succeeds and the second fails with
    // ERROR_CANCELLED. The third has no scripted answer and is expected to succeed.
    starts.succeed().fail(ERROR_CANCELLED);
    EXPECT_EQ(1, os_shell_execute(nullptr, "C:\\prog.exe", "runas", " -install-service", nullptr,
                                  SW_SHOWNORMAL, 1));
    EXPECT_EQ(0, os_shell_execute(nullptr, "C:\\prog.exe", "runas", " -x", nullptr, SW_SHOWNORMAL, 0));
    // Read right after the failed start, before another call can change the thread's last error.
    EXPECT_EQ((DWORD)ERROR_CANCELLED, GetLastError());
    EXPECT_EQ(1, os_shell_execute(nullptr, "C:\\other.exe", nullptr, nullptr, "C:\\", SW_HIDE, 0));
    ASSERT_EQ(3u, starts.calls().size());
    EXPECT_EQ("runas", starts.calls()[0].verb);
    EXPECT_EQ("C:\\prog.exe", starts.calls()[0].file);
    EXPECT_EQ(" -install-service", starts.calls()[0].parameters);
    EXPECT_EQ(SW_SHOWNORMAL, starts.calls()[0].show);
    EXPECT_TRUE(starts.calls()[0].wait);
    EXPECT_FALSE(starts.calls()[1].wait);
    // The null verb of the third call is recorded as an empty string.
    EXPECT_EQ("", starts.calls()[2].verb);
    EXPECT_EQ("C:\\", starts.calls()[2].folder);
}

TEST(DialogRig, HeldKeysAreSeenByTheModifierStateAndPutBackAfter)
{
    struct Case {
        std::vector<int> keys;
        int modifiers;
    };
    // The modifiers add up as bits: Control is 1, Shift 2 and Alt 4, so Control with Shift gives 1
    // + 2 = 3. The left Alt key alone must count as Alt.
    const Case cases[] = {
        {{}, 0},
        {{VK_CONTROL}, 1},
        {{VK_CONTROL, VK_SHIFT}, 3},
        {{VK_LMENU}, 4},
    };
    // Compared with the state before, not with 0, so a key really held during the run doesn't fail
    // the restore check.
    int before = os_get_modifier_state();
    for (const Case &c : cases) {
        {
            // The inner block ends the scope of the held keys, so the check after it sees the
            // state put back.
            ScopedKeyboardState keys(c.keys);
            EXPECT_EQ(c.modifiers, os_get_modifier_state()) << c.modifiers;
        }
        EXPECT_EQ(before, os_get_modifier_state());
    }
}

// Six answers are scripted and seven calls made. Each call takes the next answer, so the order of
// the calls below must follow the script.
TEST(DialogRig, CommonDialogsAreAnsweredThroughTheSeamWithTheirArguments)
{
    CommonDialogRecorder dialogs;
    dialogs.choose_path("C:\\data\\one.txt")
        .choose_files("C:\\data", {"a.txt", "b.txt"})
        .cancel()
        .choose_path("C:\\out.csv", 2)
        .choose_path("C:\\folder")
        .choose_color(RGB(1, 2, 3));
    // The filter contains nulls, so its length is passed along. sizeof(filter) - 1 drops only the
    // terminator the compiler adds and keeps the written one: 19 bytes, where strlen would stop
    // after "Text".
    static const char filter[] = "Text\0*.txt\0All\0*.*\0";
    utf8_buf out;
    utf8_buf_init(&out);

    ASSERT_EQ(1, os_dialog_open_file(&out, (HWND)0x10, "Open", "start.txt", filter, sizeof(filter) - 1, 1,
                                     "txt", OFN_FILEMUSTEXIST));
    EXPECT_STREQ("C:\\data\\one.txt", out.buf);
    ASSERT_EQ(1, os_dialog_open_file(&out, nullptr, nullptr, "", filter, sizeof(filter) - 1, 2, nullptr,
                                     OFN_ALLOWMULTISELECT));
    // Several files come back as folder, names and a closing null, so a plain string compare would
    // stop at the folder. The bytes are 8 for the folder, 6 for each name and 1 to close, 21 in
    // all; the + 1 takes in the terminator beyond len.
    EXPECT_EQ(std::string("C:\\data\0a.txt\0b.txt\0\0", 21), std::string(out.buf, (size_t)out.len + 1));
    EXPECT_EQ(0, os_dialog_open_file(&out, nullptr, "Open", "", filter, sizeof(filter) - 1, 1, "", 0));
    // The caller passes filter 1 and the script chooses 2, so the 2 read back can only come from
    // the answer.
    int chosen = 0;
    ASSERT_EQ(1, os_dialog_save_file(&out, nullptr, "Save", "x.csv", filter, sizeof(filter) - 1, 1, "csv",
                                     &chosen));
    EXPECT_STREQ("C:\\out.csv", out.buf);
    EXPECT_EQ(2, chosen);
    ASSERT_EQ(1, os_dialog_browse_folder(&out, nullptr, "Pick", "C:\\start"));
    EXPECT_STREQ("C:\\folder", out.buf);
    COLORREF color = RGB(9, 9, 9);
    ASSERT_EQ(1, os_dialog_choose_color(nullptr, &color));
    EXPECT_EQ(RGB(1, 2, 3), color);
    EXPECT_EQ(0, os_dialog_choose_color(nullptr, &color));  // script used up: cancelled, colour kept
    EXPECT_EQ(RGB(1, 2, 3), color);
    utf8_buf_kill(&out);

    const auto &calls = dialogs.calls();
    // Cancelled calls are recorded too, both the scripted one and the last one after the script
    // ran out.
    ASSERT_EQ(7u, calls.size());
    EXPECT_EQ(_os_common_dialog_kind::open_file, calls[0].kind);
    // 0x10 is no real window; it only has to arrive unchanged, as no real dialog is opened.
    EXPECT_EQ((HWND)0x10, calls[0].owner);
    EXPECT_EQ("Open", calls[0].title);
    EXPECT_EQ("start.txt", calls[0].initial);
    EXPECT_EQ(std::string(filter, sizeof(filter) - 1), calls[0].filter);
    EXPECT_EQ(1, calls[0].filter_index);
    EXPECT_EQ("txt", calls[0].default_extension);
    EXPECT_EQ((DWORD)OFN_FILEMUSTEXIST, calls[0].flags);
    EXPECT_EQ(_os_common_dialog_kind::save_file, calls[3].kind);
    EXPECT_EQ(_os_common_dialog_kind::browse_folder, calls[4].kind);
    EXPECT_EQ("C:\\start", calls[4].initial);
    EXPECT_EQ(_os_common_dialog_kind::choose_color, calls[5].kind);
    // The recorder keeps the colour the caller passed in, not the chosen one that replaced it.
    EXPECT_EQ(RGB(9, 9, 9), calls[5].color);
}

}  // namespace dialog_rig_test
