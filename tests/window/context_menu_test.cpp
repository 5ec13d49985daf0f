// The shell context menu of the selection: the shell's own menus merged with the program's items
// and filtered by the settings, the default folder menu of several results (a scripted stand-in),
// single verbs, the help texts and the guards around a failing menu.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <string>
#include <vector>

#include "services/config.h"
#include "base/ui_text.h"
#include "db/db_interim.h"
#include "os/os_init.h"
#include "search_test_util.h"
#include "stub_context_menu.h"
#include "support/harness.h"
#include "support/keyboard_state.h"
#include "support/menu_probe.h"
#include "support/scoped_value.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_command.h"
#include "window/ui_context_menu_internal.h"
#include "window/ui_menu.h"
#include "window/ui_window.h"
#include "services/command_ids.h"

namespace context_menu_test {

namespace {

// Flattens a probed menu to its labels, with "-" for each separator whatever text that entry
// holds, so a test can compare order, labels and grouping in one vector equality.
std::vector<std::string> texts(const std::vector<ProbedMenuItem> &items)
{
    std::vector<std::string> out;
    for (const ProbedMenuItem &item : items) out.push_back(item.separator ? "-" : item.text);
    return out;
}

class ContextMenu : public SearchFixture {
protected:
    // Results for the given names under the temp folder ("x\\a.txt"), made as real files (a
    // trailing backslash: a folder), all selected, the first focused.
    ui_window *open(std::vector<std::string> names, bool make = true)
    {
        ui_window *w = create_on_fake();
        std::vector<fake_result> rows;
        for (std::string name : names) {
            // The trailing backslash is only a marker and has to go before the path is split:
            // "x\\d\\" becomes "x\\d", so the last backslash then separates the name "d" from its
            // parent "x".
            bool folder = !name.empty() && name.back() == '\\';
            if (folder) name.pop_back();
            std::string full = temp.file(name);
            size_t slash = full.find_last_of('\\');
            // The parent is made even when make is false, so a missing result still sits in an
            // existing folder. The return value is ignored because a second name in the same
            // folder finds it already there. Only one level is created, so names may go one folder
            // deep.
            CreateDirectoryW(to_wide(full.substr(0, slash)).c_str(), nullptr);
            if (make && folder) CreateDirectoryW(to_wide(full).c_str(), nullptr);
            if (make && !folder) write_file(full, "x");
            // A row keeps name and path apart, and the path has no trailing backslash: for
            // "x\\a.txt" the name is "a.txt" and the path ends in "\\x".
            fake_result row;
            row.name = full.substr(slash + 1);
            row.path = full.substr(0, slash);
            row.folder = folder;
            rows.push_back(row);
        }
        fake.set_results(rows);
        // One flag for each row, so the number of selected results equals the number of names
        // passed in.
        fake.selected.assign(rows.size(), 1);
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 0);
        pump();
        take_interim_log();
        return w;
    }

    TempDir temp;
};

// The stub as the default folder menu for a scope.
class ContextMenuStub : public ContextMenu {
protected:
    void SetUp() override
    {
        ContextMenu::SetUp();
        // The creation function is installed as a plain function pointer and carries no object, so
        // the stub has to be reachable through current() before a test asks for a menu.
        StubContextMenu::current() = &stub;
        set(os_CDefFolderMenu_Create2, StubContextMenu::create);
        set(single_parent_context_menu, 0);
        // The position in this list, separators included, is the verb offset the tests expect:
        // Open is 0, Delete 5, Frob 6, Quiet 7. In the menu the id is one higher, so Frob has id
        // 7. Moving an entry changes the numbers checked below.
        stub.items = {{"&Open", "open"}, {"", ""},
                      {"C&ut", "cut"},   {"&Copy", "copy"},
                      {"", ""},          {"&Delete", "delete"},
                      {"Frob", "frob"},  {"Quiet", "nohelp"},
                      {"", ""},          {"&Properties", "properties"}};
    }
    void TearDown() override
    {
        // The base teardown runs first, so whatever it still does finds the stub in place. The
        // pointer must then be cleared, because the stub is a member and dies with the fixture.
        ContextMenu::TearDown();
        StubContextMenu::current() = nullptr;
    }

    StubContextMenu stub;
};

}  // namespace

TEST_F(ContextMenuStub, SeveralResultsInTwoFoldersShareOneDefaultMenu)
{
    // Two parents are needed here: with single_parent_context_menu at 0 the result in y counts
    // too, which gives the three items in one menu checked below.
    ui_window *w = open({"x\\a.txt", "x\\b.txt", "y\\c.txt"});
    ui_context_menu(w, 10, 20, "edit", 0);
    EXPECT_EQ(stub.count, 3u);
    EXPECT_EQ(stub.callback, (os_folder_menu_callback)_fndfmcb);
    // Only keys that opened are passed (the system may have none of them).
    EXPECT_LE(stub.keys.size(), 3u);
    for (HKEY key : stub.keys) EXPECT_NE(key, nullptr);
    EXPECT_NE(stub.folder, nullptr);
    ASSERT_EQ(stub.invocations.size(), 1u);
    const StubContextMenu::Invocation &call = stub.invocations[0];
    // 104 is the size of the extended invoke structure in a 64-bit build; the short one is 56. The
    // size tells a shell menu which fields it may read.
    EXPECT_EQ(call.size, 104u);
    EXPECT_EQ(call.mask, (DWORD)(CMIC_MASK_PTINVOKE | CMIC_MASK_UNICODE));
    EXPECT_EQ(call.text, "edit");
    // With CMIC_MASK_UNICODE set, a menu may read the wide verb instead of the narrow one, so both
    // must carry the same text.
    EXPECT_EQ(call.wide, L"edit");
    EXPECT_EQ(call.point.x, 10);
    EXPECT_EQ(call.point.y, 20);
    EXPECT_EQ(stub.refs, 1);  // every reference the program took is back
    // The window holds the menu only while the call runs; a pointer left behind would send later
    // menu messages to a released object.
    EXPECT_EQ(w->context_menu, nullptr);
}

TEST_F(ContextMenuStub, VerbCommandsAndTheDefaultItemReachTheMenu)
{
    ui_window *w = open({"x\\a.txt", "y\\b.txt"});
    struct Case {
        const char *name;
        int id;
        int8_t allow_open;
        const char *custom;
        bool default_item;
        const char *verb;  // null: no invocation; "": the default item by its offset
    };
    // Each row sends one command through ui_command. The pair with allow_open 0 shows that the
    // setting blocks edit but not the link verb, and the last two differ only in whether the menu
    // has a default item.
    const Case cases[] = {
        {"edit", CMD_EDIT, 1, "", true, "edit"},
        {"properties", CMD_PROPERTIES, 1, "", true, "properties"},
        {"open new", CMD_OPEN_NEW, 1, "", true, "opennew"},
        {"run as", CMD_RUN_AS, 1, "", true, "runas"},
        {"paste", CMD_PASTE, 1, "", true, "paste"},
        {"edit needs allow_open", CMD_EDIT, 0, "", true, nullptr},
        {"link does not", CMD_CREATE_SHORTCUT, 0, "", true, "link"},
        {"custom verb", CMD_CUSTOM_VERB_1, 1, "enqueue", true, "enqueue"},
        {"default item", CMD_OPEN_WITH_DEFAULT_VERB, 1, "", true, ""},
        {"no default item, nothing invoked", CMD_OPEN_WITH_DEFAULT_VERB, 1, "", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedValue<int8_t> open_setting(allow_open, c.allow_open);
        // Set in every round, also to the empty text, so that "enqueue" does not carry over into
        // the rows after it.
        set_text(custom_verb01, c.custom);
        stub.default_item = c.default_item;
        // All rows share one window and one stub, so the record must be emptied for the count of
        // one to mean this command alone.
        stub.invocations.clear();
        ui_command(w, command_id(c.id));
        if (!c.verb) {
            EXPECT_TRUE(stub.invocations.empty());
            continue;
        }
        ASSERT_EQ(stub.invocations.size(), 1u);
        EXPECT_EQ(stub.invocations[0].text, c.verb);
        // A default item is invoked by number and so leaves the text empty. The offset is checked
        // as well: id 1 less the first id 1 gives 0.
        if (!*c.verb) {
            EXPECT_EQ(stub.invocations[0].verb, 0u);  // the first item, id 1
        }
        EXPECT_EQ(stub.refs, 1);
    }
}

TEST_F(ContextMenuStub, ShownMenuPutsOwnItemsOnTopAndFiltersTheShellVerbs)
{
    ui_window *w = open({"x\\a.txt", "y\\b.txt"});
    set(allow_delete, 0);
    set(run_history_enabled, 1);
    // Makes the stub turn down the extended structure, which forces the second attempt with the
    // short one.
    stub.refuse_long_form = true;
    {
        MenuProbe probe;
        // pick counts from 1 and skips separators, so 7 lands on Frob, while indexes into items()
        // count from 0 and include them.
        probe.pick(7);  // Open, Open Path, Copy Full Name, Set Run Count, Cut, Copy, Frob
        ui_context_menu(w, 30, 40, nullptr, 0);
        ASSERT_TRUE(probe.shown());
        // The shell's Open is dropped because the program has its own on top, and Delete because
        // allow_delete is 0. The separators next to them fold together, so one remains between
        // groups and none is doubled.
        EXPECT_EQ(texts(probe.items()),
                  (std::vector<std::string>{"&Open", "Open Path", "Copy &Full Name to Clipboard", "-",
                                            "Set Run Count...", "-", "C&ut", "&Copy", "-", "Frob", "Quiet",
                                            "-", "&Properties"}));
    }
    // The flags are compared exactly, so this also shows that the extended verbs were not asked
    // for.
    EXPECT_EQ(stub.query_flags, (UINT)CMF_CANRENAME);
    // The shell menu must hear of the popup opening while it is shown. It is searched for, not
    // compared, since other messages may arrive as well.
    EXPECT_NE(std::find(stub.messages.begin(), stub.messages.end(), (UINT)WM_INITMENUPOPUP),
              stub.messages.end());
    // Frob is the shell's: the long form is refused, the short one follows once.
    ASSERT_EQ(stub.invocations.size(), 2u);
    EXPECT_EQ(stub.invocations[0].size, 104u);
    EXPECT_EQ(stub.invocations[0].mask, (DWORD)CMIC_MASK_PTINVOKE);
    // Frob's place in the stub's own list, not its place in the shown menu: removing Open and
    // Delete must not renumber what remains, or the wrong command would run.
    EXPECT_EQ(stub.invocations[0].verb, 6u);
    EXPECT_EQ(stub.invocations[1].size, 56u);
    // The short structure has no field for the invoke point, so the flag that announces it has to
    // go too.
    EXPECT_EQ(stub.invocations[1].mask, 0u);
    EXPECT_EQ(stub.invocations[1].verb, 6u);
    EXPECT_EQ(stub.refs, 1);

    // Without the extended interfaces nothing is filtered.
    set(context_menu_type, 1);
    {
        MenuProbe probe;
        ui_context_menu(w, 30, 40, nullptr, 0);
        ASSERT_TRUE(probe.shown());
        std::vector<std::string> got = texts(probe.items());
        // allow_delete is still 0 from above, yet Delete appears: that setting works through the
        // filter, which context_menu_type 1 turns off.
        EXPECT_NE(std::find(got.begin(), got.end(), "&Delete"), got.end());
        // One is the program's own and one is the shell's, which the filter would have removed.
        EXPECT_EQ(std::count(got.begin(), got.end(), "&Open"), 2);
    }
}

TEST_F(ContextMenuStub, MenuThatCrashesIsSurvivedAndReleased)
{
    ui_window *w = open({"x\\a.txt", "y\\b.txt"});
    // Set only after the window is open, so the failure falls inside the menu call itself.
    stub.crash = true;
    ui_context_menu(w, 0, 0, nullptr, 0);
    EXPECT_EQ(stub.refs, 1);
    // The popup that was handed to the shell menu must be destroyed on the failure path too, not
    // only released along with the interface.
    EXPECT_FALSE(IsMenu(stub.query_menu));
    EXPECT_EQ(w->context_menu, nullptr);
    EXPECT_EQ(w->context_menu3, nullptr);
    EXPECT_EQ(w->context_menu_popup, nullptr);
}

TEST_F(ContextMenuStub, MenuMessagesGoToTheOpenMenuAndSetTheHelpText)
{
    ui_window *w = open({"x\\a.txt"});
    HMENU popup = CreatePopupMenu();
    LRESULT result = 1;
    DRAWITEMSTRUCT draw = {};
    draw.CtlType = ODT_MENU;
    // No menu is open yet, so even an owner-drawn menu item is reported as not handled and the
    // stub hears nothing of it.
    EXPECT_EQ(ui_context_menu_handle_message(w, WM_DRAWITEM, 0, (LPARAM)&draw, &result), 0);
    EXPECT_EQ(ui_context_menu_select(w, MAKEWPARAM(1, 0), popup), 0);

    // The fields are filled by hand to imitate an open menu. No reference is taken for them, so
    // they must be cleared again before the test ends.
    w->context_menu = (IContextMenu *)&stub;
    w->context_menu3 = (IContextMenu3 *)&stub;
    w->context_menu_popup = popup;
    // The program's ids lie far above the shell's small ones, which is how a selected id tells
    // whose item it is.
    w->context_menu_ranges[0] = 0x8000;  // Open
    w->context_menu_ranges[5] = 0x8001;  // Copy Name
    EXPECT_EQ(ui_context_menu_handle_message(w, WM_DRAWITEM, 0, (LPARAM)&draw, &result), 1);
    // Owner-drawn buttons send WM_DRAWITEM as well. Those must stay with the window, so only
    // ODT_MENU is passed on.
    draw.CtlType = ODT_BUTTON;
    EXPECT_EQ(ui_context_menu_handle_message(w, WM_DRAWITEM, 0, (LPARAM)&draw, &result), 0);
    EXPECT_EQ(ui_context_menu_handle_message(w, WM_MENUCHAR, 0, 0, &result), 1);
    // Exactly two messages: neither the draw request before the menu was open nor the one for the
    // button reached the stub.
    EXPECT_EQ(stub.messages, (std::vector<UINT>{WM_DRAWITEM, WM_MENUCHAR}));

    struct Case {
        UINT id;
        const char *help;  // null: cleared
    };
    // Ids from 0x8000 take the program's own help text. Lower ones ask the shell menu at id less
    // 1: 7 gives offset 6, Frob, and 8 gives offset 7, whose verb has no help. Id 0 and 0x8005
    // belong to no item and clear the text.
    const Case cases[] = {
        {0x8000, "Open"},    {0x8001, "Copy the names of the selected items to the clipboard."},
        {7, "help of frob"}, {8, nullptr},
        {0, nullptr},        {0x8005, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // A known text goes in first, so a null afterwards proves that it was cleared and not
        // merely never set.
        ui_set_status_help_text(w, "before");
        // The answer is 1 even when no help exists: the selection was handled, and clearing the
        // text is part of that.
        EXPECT_EQ(ui_context_menu_select(w, MAKEWPARAM(c.id, 0), popup), 1);
        if (c.help)
            EXPECT_STREQ(w->status_help_text, c.help);
        else
            EXPECT_EQ(w->status_help_text, nullptr);
    }
    // Undoes the hand-made state above. The window must not keep pointers to a stub it holds no
    // reference to, nor to a popup about to be destroyed.
    w->context_menu = w->context_menu3 = nullptr;
    w->context_menu_popup = nullptr;
    DestroyMenu(popup);
}

TEST_F(ContextMenu, SingleFolderMenuTakesOnlyItemsOfTheFirstItemsFolder)
{
    // The same name in both folders shows that the parent decides, not the name. The third result
    // is back in x, so collecting must go on past the one it skips.
    ui_window *w = open({"x\\a.txt", "y\\a.txt", "x\\b.txt"});
    IShellFolder *desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    std::wstring first_path = to_wide(temp.file("x\\a.txt"));
    // ParseDisplayName allocates this list and the caller owns it, hence the CoTaskMemFree at the
    // end.
    ITEMIDLIST *first = nullptr;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, first_path.data(), nullptr, &first, nullptr), S_OK);
    // With 1 only x\\a.txt and x\\b.txt match the first item's parent, giving 2; with 0 all three
    // are taken.
    for (int single : {1, 0}) {
        SCOPED_TRACE(single);
        ui_context_menu_items items;
        _ui_context_menu_collect(w, desktop, first, single, &items);
        EXPECT_EQ(items.count, single ? 2 : 3);
        EXPECT_EQ(items.all_folders, 0);
        // Each round collects into a fresh structure, so it is freed within the round.
        _ui_context_menu_items_free(&items);
    }
    CoTaskMemFree(first);
    desktop->Release();
}

TEST(ContextMenuCallback, DefaultMenuCallbackShowsPropertiesAndLeavesTheRest)
{
    // Static, because the replacement below has to convert to a plain function pointer and so
    // cannot capture a local.
    static IDataObject *shown;
    shown = nullptr;
    EntryOverride properties(os_SHMultiFileProperties, [](IDataObject *data, DWORD flags) -> HRESULT {
        // Nonzero flags are recorded as null, so the one pointer comparison below checks the flags
        // along with the data object.
        shown = flags ? nullptr : data;
        return S_OK;
    });
    // A made-up address that is only passed along and compared; code that called through it would
    // crash.
    IDataObject *data = (IDataObject *)0x1234;
    struct Case {
        UINT message;
        WPARAM wparam;
        HRESULT answer;
        bool properties;
    };
    // S_FALSE for a command other than properties leaves it to the shell's default handling, while
    // S_OK for properties says it has been done. A message the callback does not know gets
    // E_NOTIMPL.
    const Case cases[] = {
        {DFM_MERGECONTEXTMENU, 0, S_OK, false},
        {DFM_INVOKECOMMAND, (WPARAM)DFM_CMD_PROPERTIES, S_OK, true},
        {DFM_INVOKECOMMAND, 3, S_FALSE, false},
        {DFM_GETDEFSTATICID, 0, E_NOTIMPL, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        shown = nullptr;
        EXPECT_EQ(_fndfmcb(nullptr, nullptr, data, c.message, c.wparam, 0), c.answer);
        EXPECT_EQ(shown, c.properties ? data : nullptr);
    }
}

namespace {

// Records what the association object is initialised with; it has no keys to give.
class RecordingAssociations : public IQueryAssociations {
public:
    static std::wstring name;
    static ASSOCF flags;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: the test's one object is static, so taking or dropping references must never
    // destroy it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Init(ASSOCF f, LPCWSTR association, HKEY, HWND) override
    {
        flags = f;
        name = association;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetString(ASSOCF, ASSOCSTR, LPCWSTR, LPWSTR, DWORD *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetKey(ASSOCF, ASSOCKEY, LPCWSTR, HKEY *key) override
    {
        *key = (HKEY)0x99;  // never to be taken: the answer is a failure
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetData(ASSOCF, ASSOCDATA, LPCWSTR, LPVOID, DWORD *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetEnum(ASSOCF, ASSOCENUM, LPCWSTR, REFIID, LPVOID *) override
    {
        return E_NOTIMPL;
    }
};
std::wstring RecordingAssociations::name;
ASSOCF RecordingAssociations::flags;

}  // namespace

TEST(ContextMenuCallback, AssociationKeysComeFromTheExtensionOrTheFolderClass)
{
    // Static for the same reason as above: the creation function cannot capture it.
    static RecordingAssociations associations;
    EntryOverride create(os_AssocCreate, [](CLSID, REFIID, void **out) -> HRESULT {
        *out = &associations;
        return S_OK;
    });
    struct Case {
        int folder;
        const char *path;
        const wchar_t *name;
        ASSOCF flags;
    };
    // Only the last path component counts: the dot in "C:\\a.b\\c" belongs to the folder, so the
    // name is a bare ".". A forward slash separates components too, and of "c.tar.gz" only ".gz"
    // is used. A folder ignores its name: "C:\\x.y" still gives "Directory".
    const Case cases[] = {
        {0, "C:\\x\\a.txt", L".txt", ASSOCF_INIT_DEFAULTTOSTAR},
        {0, "C:\\a.b\\c", L".", ASSOCF_INIT_DEFAULTTOSTAR},
        {0, "C:\\x/a.b/c.tar.gz", L".gz", ASSOCF_INIT_DEFAULTTOSTAR},
        {1, "C:\\x.y", L"Directory", ASSOCF_INIT_DEFAULTTOFOLDER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Both start as non-null markers, so null afterwards proves that the function reset them
        // and did not keep the value a failing GetKey wrote.
        HKEY class_key = (HKEY)1, base_class_key = (HKEY)1;
        ui_context_menu_get_assoc_keys(&class_key, &base_class_key, c.folder, c.path,
                                       (int32_t)strlen(c.path));
        EXPECT_EQ(RecordingAssociations::name, c.name);
        EXPECT_EQ(RecordingAssociations::flags, c.flags);
        EXPECT_EQ(class_key, nullptr);
        EXPECT_EQ(base_class_key, nullptr);
    }
}

TEST_F(ContextMenu, ShellMenuOfOneResultCarriesTheProgramsItemsOnTop)
{
    // The base list from which most expected menus below are derived by index, separators counted;
    // a change here shifts those positions.
    const std::vector<std::string> file_items = {"&Open",
                                                 "Open Path",
                                                 "Copy &Full Name to Clipboard",
                                                 "-",
                                                 "Set Run Count...",
                                                 "-",
                                                 "C&ut",
                                                 "&Copy",
                                                 "-",
                                                 "Create &Link",
                                                 "&Delete",
                                                 "&Rename",
                                                 "-",
                                                 "&Properties"};
    struct Case {
        const char *name;
        const char *result;
        int8_t show_explore, allow_delete, context_menu_type, show_copy_path;
        bool shift;
        std::vector<std::string> items;
    };
    std::vector<std::string> no_delete = file_items;
    // Index 10 is Delete.
    no_delete.erase(no_delete.begin() + 10);
    std::vector<std::string> folder_items = file_items;
    // Explore goes in directly after Open Path.
    folder_items.insert(folder_items.begin() + 2, "Explore");
    std::vector<std::string> shifted = file_items;
    // Inserting at 3, after the full name item, moves Rename from 11 to 12, which is why the next
    // line erases 12. The two steps cannot be swapped as they stand.
    shifted.insert(shifted.begin() + 3, "Copy &Path to Clipboard");
    shifted.erase(shifted.begin() + 12);  // the shell's extended menu has no Rename
    // Unfiltered, the shell contributes its own Select and Open below the program's items, so Open
    // appears twice.
    std::vector<std::string> unfiltered = {"&Open",
                                           "Open Path",
                                           "Copy &Full Name to Clipboard",
                                           "-",
                                           "Set Run Count...",
                                           "-",
                                           "&Select",
                                           "&Open",
                                           "-",
                                           "C&ut",
                                           "&Copy",
                                           "-",
                                           "Create &Link",
                                           "&Delete",
                                           "&Rename",
                                           "-",
                                           "&Properties"};
    // show_explore 1 adds Explore for the folder but not for a file. show_copy_path 3 shows its
    // item only while Shift is held, as the last two rows differ in nothing else.
    const Case cases[] = {
        {"a file", "x\\a.txt", 2, 1, 0, 2, false, file_items},
        {"a folder with Explore shown", "x\\d\\", 1, 1, 0, 2, false, folder_items},
        {"Explore only for folders", "x\\a.txt", 1, 1, 0, 2, false, file_items},
        {"no delete", "x\\a.txt", 2, 0, 0, 2, false, no_delete},
        {"nothing filtered", "x\\a.txt", 2, 1, 1, 2, false, unfiltered},
        {"shift shows the shift-only items", "x\\a.txt", 2, 1, 0, 3, true, shifted},
        {"shift-only items hidden otherwise", "x\\a.txt", 2, 1, 0, 3, false, file_items},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui_window *w = open({c.result});
        set(show_explore, c.show_explore);
        set(allow_delete, c.allow_delete);
        set(context_menu_type, c.context_menu_type);
        set(show_copy_path, c.show_copy_path);
        set(run_history_enabled, 1);
        std::vector<int> held;
        if (c.shift) held.push_back(VK_SHIFT);
        // Must stand before the menu call, and lasts until the end of the round so that Shift does
        // not reach the next case.
        ScopedKeyboardState keys(held);
        MenuProbe probe;
        ui_context_menu(w, 40, 40, nullptr, 0);
        ASSERT_TRUE(probe.shown());
        EXPECT_EQ(texts(probe.items()), c.items);
        // The label alone would not do, since the shell has an Open as well; the id shows that the
        // first entry is the program's.
        EXPECT_EQ(probe.items()[0].id, (UINT)w->context_menu_ranges[0]);  // the program's Open
        EXPECT_EQ(w->context_menu, nullptr);
        ui_destroy_all();
    }
}

TEST_F(ContextMenuStub, AVerbFillingItsWholeBufferIsReadUpToItsLastUnitButOne)
{
    // 300 characters are more than the reader takes in, so the long verb has to come back cut, at
    // 259.
    stub.items = {{"Long", std::string(300, 'v')}, {"Short", "frob"}};
    stub.verb_fills_buffer = true;
    utf8_buf verb;
    utf8_buf_init(&verb);
    _ui_context_menu_verb(&stub, 0, &verb);
    EXPECT_EQ(std::string(verb.buf, (size_t)verb.len), std::string(259, 'v'));
    // The same buffer is used again: the short verb must replace the long one, with no remainder
    // of it behind.
    _ui_context_menu_verb(&stub, 1, &verb);
    EXPECT_EQ(std::string(verb.buf, (size_t)verb.len), "frob");
    utf8_buf_kill(&verb);
}

TEST_F(ContextMenu, ResultTheShellDoesNotKnowGetsTheProgramsOwnMenu)
{
    // Nothing is created on disk but the parent folder, so the shell cannot resolve the result.
    ui_window *w = open({"x\\gone.txt"}, false);
    set(run_history_enabled, 1);
    {
        MenuProbe probe;
        ui_context_menu(w, 40, 40, nullptr, 0);
        ASSERT_TRUE(probe.shown());
        // Separators show up as id 0. Here the program supplies Delete and Rename itself, as there
        // is no shell menu to bring them.
        EXPECT_EQ(probe.ids(), (std::vector<UINT>{CMD_OPEN, CMD_OPEN_PATH, CMD_COPY_FULL_NAME_TO_CLIPBOARD, 0,
                                                  CMD_SET_RUN_COUNT, 0, CMD_DELETE, CMD_RENAME, 0,
                                                  CMD_READ_EXTENDED_INFORMATION}));
    }
    // A verb for it does nothing, and shows nothing.
    MenuProbe probe;
    ui_context_menu(w, 40, 40, "edit", 0);
    // Without a verb but with the last argument set, the call must not fall back to showing a menu
    // either.
    ui_context_menu(w, 40, 40, nullptr, 1);
    EXPECT_FALSE(probe.shown());
}

namespace {

// Adds nothing to its base; the separate name gives the test that empties the system clipboard a
// suite of its own, which can be filtered or run apart.
class ContextMenuDesktopIsolated : public ContextMenuStub {};

}  // namespace

TEST_F(ContextMenuDesktopIsolated, ChoosingCopyRunsTheProgramsCopy)
{
    ui_window *w = open({"x\\a.txt", "y\\b.txt"});
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Files left on the clipboard by something else could otherwise satisfy the check at the end.
    EmptyClipboard();
    CloseClipboard();
    {
        MenuProbe probe;
        probe.pick(6);  // Open, Open Path, Copy Full Name, Set Run Count, Cut, Copy
        ui_context_menu(w, 30, 40, nullptr, 0);
        ASSERT_TRUE(probe.shown());
        // Index 7 here is the same item as pick 6 above, since two separators come before it and
        // indexes start at 0.
        EXPECT_EQ(probe.items()[7].text, "&Copy");
    }
    // The shell's copy is not asked: the program's puts the two files on the clipboard.
    EXPECT_TRUE(stub.invocations.empty());
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The clipboard keeps ownership of this handle: it is not freed here and is used only before
    // CloseClipboard.
    HDROP drop = (HDROP)GetClipboardData(CF_HDROP);
    // The index 0xFFFFFFFF asks for the number of files. A missing handle counts as 0, so the test
    // fails on the comparison and never queries a null drop.
    EXPECT_EQ(drop ? DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) : 0u, 2u);
    CloseClipboard();
}

}  // namespace context_menu_test
