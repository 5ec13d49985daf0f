// The Advanced Search dialog under Xvfb over a real search window and the query fixture: the
// window's search read into the fields and written back by OK, the filter, the control table in
// both directions, layout, scrolling, warnings, tooltips, the Type list and both Browse buttons.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "services/advanced_search_filelist.h"
#include "services/config_keys.h"
#include "services/filters.h"
#include "services/lng_internal.h"
#include "services/search_history.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/advanced_search.h"
#include "dialogs/advanced_search_internal.h"
#include "dialogs/advanced_search_strings.h"
#include "os/os_init.h"
#include "os/os_monitor.h"
#include "os/os_shell_internal.h"
#include "os/os_window.h"
#include "support/common_dialog_recorder.h"
#include "support/db_test_support.h"
#include "support/dialog_driver.h"
#include "support/harness.h"
#include "support/locale_override.h"
#include "support/scoped_value.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_focus.h"
#include "window/ui_nav.h"
#include "window/ui_window.h"
#include "advanced_search_test_util.h"

namespace advanced_search_dialog_test {

namespace {

// A search window over the query fixture with the dialog's settings at their first-opening
// values, DPI 96 (so 96-DPI units are pixels) and the default dialog watcher paused.
class AdvancedSearchDialogFixture : public WindowFixture {
protected:
    // Puts the settings the dialog reads at known values before a test creates its window. A test
    // that needs another value changes it afterwards, in its own body.
    void SetUp() override
    {
        WindowFixture::SetUp();
        // With these at 0 the dialog opens at a client size of 580 x 459, centred over its owner
        // and scrolled to the top; the layout and scroll figures below are worked out from that
        // size.
        for (int32_t *slot :
             {&advanced_search_x, &advanced_search_y, &advanced_search_wide, &advanced_search_high,
              &advanced_search_page_y_offset, &advanced_search_focus_id})
            set(*slot, 0);
        set(advanced_search_warnings, 1);
        set(tooltips, 1);
        set(operator_precedence, 0);
        set(update_display_after_scroll, 0);
        set(search_history_enabled, 0);
        // Follows the change of search_history_enabled so that the history acts on the new value;
        // tests that switch the history on repeat the same pair of steps.
        search_history_apply_settings();
        // Name, size and date modified can then be searched for duplicates while created, accessed
        // and attributes cannot, which is the "defaults" row of the warnings test.
        for (int8_t *slot : {&index_size, &fast_size_sort, &index_date_modified, &fast_date_modified_sort})
            set(*slot, 1);
        for (int8_t *slot : {&index_date_created, &fast_date_created_sort, &index_date_accessed,
                             &fast_date_accessed_sort, &index_attributes, &fast_attributes_sort})
            set(*slot, 0);
    }

    // A window whose committed search is the text, its match flags off, its results in.
    ui_window *window_searching(const char *text)
    {
        ui_window *w = create_with_results();
        // Cleared before the text is set, so the search runs, and the dialog later opens, without
        // match options left over in the window.
        w->match_case = w->match_whole_word = w->match_path = w->match_regex = w->match_diacritics = 0;
        ui_set_search_text(w, text, 1, 0);
        wait_for_results(w);
        return w;
    }
    // Waits until the result source is idle and no query is under way, then pumps once more for
    // messages still queued. Call it after anything that starts a search and before results are
    // read.
    void wait_for_results(ui_window *w)
    {
        EXPECT_TRUE(pump_until([&] { return !result_source_is_busy(w) && !w->querying; }));
        pump();
    }
    // Runs the driver's steps inside the dialog of the window.
    void open(ui_window *w, DialogDriver &driver)
    {
        // Started first because the open call returns only when the dialog has closed, so the
        // steps must already be waiting. A script therefore has to close the dialog itself,
        // usually with ok or cancel as its last step.
        driver.start();
        advanced_search_dialog_open(w);
        // Catches a dialog that closed before the script was through; the expectations in the
        // steps left over would otherwise be skipped without a failure.
        EXPECT_TRUE(driver.finished());
    }

    // As members, this and the DPI override are in force before SetUp runs and stay so until after
    // TearDown.
    SuspendDefaultWatcher quiet_;
    ScopedDpi dpi_{96};
};

// The dialog's own state, kept in its window's user data. The pointer is borrowed: use it inside
// driver steps, while the dialog is open.
advanced_search_dialog *record(HWND dialog)
{
    return static_cast<advanced_search_dialog *>(os_window_get_user_data(dialog));
}

// The fields are children of this page and not of the dialog, and GetDlgItem looks at direct
// children only, so a field is looked up through the page. OK and Cancel sit on the dialog itself.
HWND page_of(HWND dialog)
{
    return GetDlgItem(dialog, AS_PAGE);
}

// "=text" an edit's text, "+" / "-" a box ticked or clear, "#n" a combo's selection.
void expect_control(HWND dialog, int id, const char *value)
{
    switch (value[0]) {
    case '=': EXPECT_EQ(std::string(value + 1), DialogDriver::text(dialog, id)); break;
    case '+': EXPECT_EQ(BST_CHECKED, DialogDriver::checked(dialog, id)); break;
    case '-': EXPECT_EQ(BST_UNCHECKED, DialogDriver::checked(dialog, id)); break;
    case '#': EXPECT_EQ(atoi(value + 1), DialogDriver::combo_selection(dialog, id)); break;
    // A mistyped expectation fails here instead of passing without a check.
    default: ADD_FAILURE() << "bad expectation " << value;
    }
}

// The page's scroll position.
int scroll_position(HWND dialog)
{
    SCROLLINFO info = {sizeof(info), SIF_POS, 0, 0, 0, 0, 0};
    GetScrollInfo(page_of(dialog), SB_VERT, &info);
    return info.nPos;
}

// The rectangle of a control in its parent.
RECT place(HWND dialog, int id)
{
    // For a field of the page the result moves with scrolling: a control laid out at 2124 has its
    // top at 392 when the page is scrolled to 1732.
    return rect_in_parent(DialogDriver::find(dialog, id));
}

// RECT has no comparison of its own; as text two rectangles can be compared, and a failure prints
// their edges.
std::string show(RECT r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Resizes the dialog to a client size.
void set_client_size(HWND dialog, int width, int height)
{
    RECT r;
    GetWindowRect(dialog, &r);
    RECT wanted;
    // SetWindowPos takes the outer size, so the wanted client size is first turned into a window
    // rectangle, with the top left corner kept where it is.
    os_window_rect_for_client(dialog, &wanted, r.left, r.top, width, height);
    SetWindowPos(dialog, nullptr, wanted.left, wanted.top, wanted.right - wanted.left,
                 wanted.bottom - wanted.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string class_of(HWND window)
{
    // Longer class names would be cut at 63 characters; the ones compared below are far shorter.
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    utf8_buf b;
    utf8_buf_init(&b);
    utf8_buf_copy_wchar(&b, name);
    std::string out(b.buf, size_t(b.len));
    utf8_buf_kill(&b);
    return out;
}

// Every field control of the page by id, with its state as a short text.
std::map<int, std::string> control_states(HWND page)
{
    // Takes a snapshot whose first character tells the kind of control and the rest its value.
    // field_states writes the same texts from the model, so the two maps can be compared with a
    // plain ==.
    std::map<int, std::string> states;
    for (int id = AS_FIRST_ID; id <= AS_LAST_ID; id++) {
        HWND control = GetDlgItem(page, id);
        // Ids without a control are skipped. The filter combo is left out as well and is covered
        // by the filter tests further down.
        if (!control || id == AS_FILTER) continue;
        std::string cls = class_of(control);
        if (cls == "Edit") {
            // Push buttons share the class "Button", so the type bits of the style decide whether
            // this one is a box with a state to record.
            states[id] = "=" + window_text(control);
        } else if (cls == "Button" && (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
            // The extended combo answers CB_GETCURSEL like a plain one, so both kinds share this
            // branch.
            states[id] = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "+" : "-";
        } else if (cls == "ComboBox" || cls == "ComboBoxEx32") {
            states[id] = "#" + std::to_string(SendMessageW(control, CB_GETCURSEL, 0, 0));
        } else if (cls == "SysDateTimePick32") {
            SYSTEMTIME t = {};
            // A picker whose date is switched off does not answer GDT_VALID and is recorded as a
            // bare "@". Month and day are not padded: 1 March 2024 reads "@2024-3-1".
            bool valid = SendMessageW(control, DTM_GETSYSTEMTIME, 0, (LPARAM)&t) == GDT_VALID;
            states[id] = valid ? "@" + std::to_string(t.wYear) + "-" + std::to_string(t.wMonth) + "-" +
                                     std::to_string(t.wDay)
                               : "@";
        }
    }
    return states;
}

// The model's state of the same ids, in the same texts.
std::map<int, std::string> field_states(advanced_search_fields *fields,
                                        const std::map<int, std::string> &like)
{
    // The first character of the snapshot entry selects which member of the model holds the value,
    // since the id alone does not tell the kind of the field.
    std::map<int, std::string> states;
    for (const auto &entry : like) {
        const advanced_search_control *c = _advanced_search_control(fields, entry.first);
        switch (entry.second[0]) {
        case '=':
            states[entry.first] = "=" + std::string(_advanced_search_get_text(fields, entry.first));
            break;
        case '+':
        case '-': states[entry.first] = c->checked ? "+" : "-"; break;
        case '#': states[entry.first] = "#" + std::to_string(c->selection); break;
        case '@':
            states[entry.first] = c->has_date ? "@" + std::to_string(c->date.wYear) + "-" +
                                                    std::to_string(c->date.wMonth) + "-" +
                                                    std::to_string(c->date.wDay)
                                              : "@";
            break;
        }
    }
    return states;
}

// A value for the control other than its state, unique to its id where the kind allows.
std::string other_value(int id, const std::string &state, bool number)
{
    // An edit with id 1030 gets "v1030", or "1030" if it takes numbers. A combo moves to item 1,
    // or to item 3 if it was at 1, so such a combo needs at least four items. A picker with id
    // 1030 gets 23 February 2001, as 1030 % 28 + 1 is 23; the day stays within 1 to 28, which
    // February always has.
    switch (state[0]) {
    case '=': return "=" + (number ? std::to_string(id) : "v" + std::to_string(id));
    case '+': return "-";
    case '-': return "+";
    case '#': return state == "#1" ? "#3" : "#1";
    default: return "@2001-2-" + std::to_string(id % 28 + 1);
    }
}

// Writes a value in the snapshot notation straight into the model. The controls do not follow
// until _advanced_search_controls_from_fields is called.
void set_field(advanced_search_fields *fields, int id, const std::string &value)
{
    advanced_search_control *c = _advanced_search_control(fields, id);
    int y = 0, m = 0, d = 0;
    switch (value[0]) {
    case '=': _advanced_search_set_text(fields, id, value.c_str() + 1); break;
    case '+':
    case '-': c->checked = value[0] == '+'; break;
    case '#': c->selection = atoi(value.c_str() + 1); break;
    case '@':
        sscanf(value.c_str() + 1, "%d-%d-%d", &y, &m, &d);
        c->has_date = 1;
        // Cleared first, so the weekday and the time of day are zero and not left from an earlier
        // date.
        c->date = {};
        c->date.wYear = WORD(y);
        c->date.wMonth = WORD(m);
        c->date.wDay = WORD(d);
        break;
    }
}

// The counterpart of set_field: it writes to the control and leaves it to
// _advanced_search_fields_from_controls to bring the value into the model.
void set_control(HWND page, int id, const std::string &value)
{
    HWND control = GetDlgItem(page, id);
    int y = 0, m = 0, d = 0;
    SYSTEMTIME t = {};
    std::wstring wide;
    switch (value[0]) {
    case '=':
        // Widens byte by byte, which is right for ASCII only; the texts from other_value are
        // ASCII.
        wide.assign(value.begin() + 1, value.end());
        SendMessageW(control, WM_SETTEXT, 0, (LPARAM)wide.c_str());
        break;
    case '+':
    // BM_SETCHECK and CB_SETCURSEL change the state without the notification a user's click or
    // choice would send.
    case '-': SendMessageW(control, BM_SETCHECK, value[0] == '+' ? BST_CHECKED : BST_UNCHECKED, 0); break;
    case '#': SendMessageW(control, CB_SETCURSEL, atoi(value.c_str() + 1), 0); break;
    case '@':
        sscanf(value.c_str() + 1, "%d-%d-%d", &y, &m, &d);
        t.wYear = WORD(y);
        t.wMonth = WORD(m);
        t.wDay = WORD(d);
        SendMessageW(control, DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&t);
        break;
    }
}

// Starts the model over as a fresh dialog has it and shows it.
void reset(advanced_search_dialog *d)
{
    // The old contents are released before init sets the same structure up again, and the controls
    // are filled last so that they show the new model.
    _advanced_search_fields_free(&d->fields);
    advanced_search_window_flags none = {};
    _advanced_search_fields_init(&d->fields, &none);
    _advanced_search_controls_from_fields(d);
}

// Counts the window's back entries by walking the list. Tests compare the count before and after a
// step, so its absolute value does not matter.
int history_length(ui_window *w)
{
    int n = 0;
    for (auto *e = static_cast<ui_history_entry *>(w->history_first); e; e = e->next) n++;
    return n;
}

std::vector<std::string> result_names(ui_window *w)
{
    std::vector<std::string> names;
    utf8_buf name;
    utf8_buf_init(&name);
    // One buffer serves the whole loop, so each name is copied into the vector before the next
    // call fills the buffer again.
    for (int32_t i = 0; i < result_source_get_result_count(w); i++) {
        result_source_get_result_name(w, i, &name);
        names.emplace_back(name.buf, size_t(name.len));
    }
    utf8_buf_kill(&name);
    return names;
}

std::string lower(std::string text)
{
    // The cast matters for bytes above 127, as in UTF-8 names: as a negative char they would be
    // outside what tolower accepts.
    for (char &c : text) c = char(tolower((unsigned char)c));
    return text;
}

using AdvancedSearchDialog = AdvancedSearchDialogFixture;

// ---------------------------------------------------------------------------------------------
// Reading the window's search in and writing it back

TEST_F(AdvancedSearchDialog, ReadsTheWindowSearchIntoTheFieldsAndOkKeepsEveryTerm)
{
    // Holds a term for each of the fields checked below, plus nosuch:x, which no field understands
    // and which therefore has to turn up in the Additional edit instead of being lost.
    ui_window *w = window_searching("case:foo bar|baz \"say hi\" !tmp size:10mb C:\\Data\\ ext:txt regex:^a "
                                    "nosuch:x dupe:");
    DialogDriver driver;
    driver.run([](HWND dialog) {
        // The single size:10mb fills both ends of the range, 10 with unit 2 in each. The case:
        // prefix belongs to foo alone, so the case boxes of the phrase and of the "any" words stay
        // clear.
        struct Shown {
            int id;
            const char *value;  // "=text", "+" ticked, "#n" selection
        } const shown[] = {
            {AS_ALL_WORDS, "=foo"},     {AS_ALL_CASE, "+"},       {AS_ANY_WORDS, "=bar baz"},
            {AS_PHRASE, "=say hi"},     {AS_NONE_WORDS, "=tmp"},  {AS_SIZE_MIN, "=10"},
            {AS_SIZE_MAX, "=10"},       {AS_SIZE_MIN_UNIT, "#2"}, {AS_SIZE_MAX_UNIT, "#2"},
            {AS_LOCATION, "=C:\\Data"}, {AS_SUBFOLDERS, "+"},     {AS_EXTENSION, "=txt"},
            {AS_REGEX, "=^a"},          {AS_DUPE_NAME, "+"},      {AS_ADDITIONAL, "=nosuch:x "},
            {AS_PHRASE_CASE, "-"},      {AS_ANY_CASE, "-"},
        };
        for (const Shown &s : shown) {
            SCOPED_TRACE(s.id);
            expect_control(dialog, s.id, s.value);
        }
    });
    driver.ok();
    open(w, driver);
    // OK writes the terms in the dialog's own order and not in the typed one: bar|baz and the
    // location move behind ext:txt. The equal ends of the size range go back to the single
    // size:10mb, and the text ends with a blank.
    EXPECT_EQ("case:foo \"say hi\" !tmp size:10mb ext:txt bar|baz C:\\Data\\ dupe: regex:^a nosuch:x ",
              std::string(w->search));
}

TEST_F(AdvancedSearchDialog, OkPutsTheBuiltSearchIntoTheWindowAndRunsIt)
{
    set(search_history_enabled, 1);
    search_history_apply_settings();
    // Starts from an empty history, so the count found below comes from this one OK.
    search_history_clear();
    ui_window *w = window_searching("");
    // Switched on so that the check after OK can see it go off; a regex flag left on would change
    // the meaning of the built search.
    ui_set_match_regex(w, 1);
    wait_for_results(w);
    // Taken after the regex change has settled, so the one entry added below is the one from OK.
    int back_entries = history_length(w);
    DialogDriver driver;
    driver.set_text(AS_ALL_WORDS, "report").ok();
    open(w, driver);
    // The window's stored search and its edit must agree, including the blank that follows each
    // built term.
    EXPECT_EQ("report ", std::string(w->search));
    EXPECT_EQ("report ", window_text(w->search_edit));
    EXPECT_EQ(0, w->match_regex);
    EXPECT_EQ(std::string(FILTER_ALL_FILES_NAME), w->filter_name);
    EXPECT_EQ(back_entries + 1, history_length(w));
    search_history_list list;
    search_history_list_init(&list);
    search_history_get_all(&list);
    // Adds up the use counts instead of counting entries, so a search recorded twice shows as 2
    // whether it made two entries or raised the count of one.
    int found = 0;
    for (int32_t i = 0; i < list.count; i++)
        if (std::string(list.entries[i]->text) == "report ") found += int(list.entries[i]->count);
    search_history_list_free(&list);
    EXPECT_EQ(1, found);
    wait_for_results(w);
    std::vector<std::string> names = result_names(w);
    // Without this an empty result list would pass the loop below with nothing checked.
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) EXPECT_NE(std::string::npos, lower(name).find("report")) << name;
    search_history_clear();
}

// ---------------------------------------------------------------------------------------------
// The model and the controls

TEST_F(AdvancedSearchDialog, EveryFieldCopiesIntoItsOwnControlAndBack)
{
    ui_window *w = window_searching("");
    DialogDriver driver;
    driver.run([](HWND dialog) {
        advanced_search_dialog *d = record(dialog);
        HWND page = page_of(dialog);
        // Starts from a fresh model, so the snapshot holds the initial state of the fields and
        // nothing taken from the window.
        reset(d);
        const std::map<int, std::string> initial = control_states(page);
        // Guards the test itself: if the page or the class names were not recognised, the snapshot
        // would be nearly empty and the passes would prove little.
        ASSERT_GT(initial.size(), 80u);
        // Each pass changes the fields whose rank has that bit set (edits every time, each with a
        // text of its own): any two fields differ in some pass, so a swapped id shows.
        for (int bit = 0; (1u << bit) < initial.size(); bit++) {
            SCOPED_TRACE(bit);
            std::map<int, std::string> expected = initial;
            // The position in the map, which is sorted by id. Rank 5, binary 101, changes in
            // passes 0 and 2, and rank 4, binary 100, only in pass 2, so pass 0 tells the two
            // apart. More than 80 controls make at least seven passes.
            int rank = 0;
            for (auto &entry : expected) {
                int id = entry.first;
                // The bit means ES_NUMBER for edits alone and something else in other classes;
                // other_value looks at it only for edit states.
                bool number = (GetWindowLongW(GetDlgItem(page, id), GWL_STYLE) & ES_NUMBER) != 0;
                if (entry.second[0] == '=' || ((rank >> bit) & 1))
                    entry.second = other_value(id, entry.second, number);
                rank++;
            }

            // Into the controls: each control shows its own field's value.
            reset(d);
            for (const auto &entry : expected) set_field(&d->fields, entry.first, entry.second);
            _advanced_search_controls_from_fields(d);
            // Compares the whole page at once, so a value that also reached a second control is
            // noticed too.
            EXPECT_EQ(expected, control_states(page));

            // Out of the controls into a fresh model: each value lands in its own field.
            reset(d);
            for (const auto &entry : expected) set_control(page, entry.first, entry.second);
            advanced_search_window_flags none = {};
            // The model is started over once more after the controls are set. Setting an edit's
            // text sends a notification, and anything that reached the model that way must not
            // count: the values compared next have to come from
            // _advanced_search_fields_from_controls.
            _advanced_search_fields_free(&d->fields);
            _advanced_search_fields_init(&d->fields, &none);
            _advanced_search_fields_from_controls(d);
            EXPECT_EQ(expected, field_states(&d->fields, initial));
        }
        reset(d);
    });
    driver.cancel();
    open(w, driver);
}

// ---------------------------------------------------------------------------------------------
// The filter

TEST_F(AdvancedSearchDialog, TheFilterComboStartsAtTheWindowFilterAndOkMakesItsChoiceTheWindows)
{
    // A window filter that is not in the list, such as NOSUCH, must preselect entry 0.
    struct Case {
        const char *window_filter;
        int preselected;  // index in the global list
    } const cases[] = {{"AUDIO", 1}, {"PICTURE", 6}, {"NOSUCH", 0}, {FILTER_ALL_FILES_NAME, 0}};
    ui_window *w = window_searching("");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window_filter);
        // Checks the fixture's list first, so a filter at another position fails here and is not
        // mistaken for a wrong preselection.
        ASSERT_STREQ(c.window_filter == std::string("NOSUCH") ? "Corvenlake" : c.window_filter,
                     filter_get(c.preselected)->name);
        // Written straight into the window and not through ui_set_filter, so that a name missing
        // from the list can be tried as well.
        w->filter_name = utf8_realloc_copy(w->filter_name, c.window_filter);
        DialogDriver driver;
        driver.run(
            [&](HWND dialog) { EXPECT_EQ(c.preselected, DialogDriver::combo_selection(dialog, AS_FILTER)); });
        driver.cancel();
        open(w, driver);
    }
}

TEST_F(AdvancedSearchDialog, OkSetsTheChosenFilterEvenWhenTheListChangedMeanwhile)
{
    ui_window *w = window_searching("");
    // The first pass is the plain case. The second changes the list between the choice and OK,
    // when the chosen position no longer belongs to PICTURE.
    for (bool reorder : {false, true}) {
        SCOPED_TRACE(reorder);
        // Takes the window off PICTURE again, so the second pass cannot succeed on the filter the
        // first one set.
        ui_set_filter(w, FILTER_ALL_FILES_NAME, 0, 0, 0);
        int picture = filter_get_index(filter_find("PICTURE"));
        DialogDriver driver;
        driver.select_combo(AS_FILTER, picture);
        if (reorder) {
            // Another window's organiser moves the filter to the end while this dialog is open.
            driver.run([](HWND) {
                search_filter *f = filter_find("PICTURE");
                // The texts and flags are copied before the removal, because the entry is not to
                // be used once it has left the list.
                std::string search = f->search, macro = f->macro;
                uint32_t flags = f->flags;
                filter_list_remove(&filter_head, &filter_tail, f);
                filter_list_add(&filter_head, &filter_tail, "PICTURE", flags, search.c_str(), macro.c_str(),
                                0, 0);
            });
        }
        // Runs after the reordering. An OK that went by the position alone would now take the
        // filter that moved up into the place of PICTURE.
        driver.ok();
        open(w, driver);
        EXPECT_STREQ("PICTURE", w->filter_name);
        wait_for_results(w);
    }
}

TEST_F(AdvancedSearchDialog, CancelChangesNothingButThePlacement)
{
    set(search_history_enabled, 1);
    search_history_apply_settings();
    ui_window *w = window_searching("report");
    ui_set_filter(w, "DOCUMENT", 0, 0, 0);
    int entries = history_length(w);
    int results = result_source_get_result_count(w);
    DialogDriver driver;
    // Touches a text, the filter and a box, so Cancel has a change of each kind to throw away.
    driver.set_text(AS_ALL_WORDS, "other").select_combo(AS_FILTER, 1).click(AS_ALL_CASE).cancel();
    open(w, driver);
    EXPECT_EQ("report", std::string(w->search));
    EXPECT_EQ("report", window_text(w->search_edit));
    EXPECT_STREQ("DOCUMENT", w->filter_name);
    EXPECT_EQ(entries, history_length(w));
    pump();
    EXPECT_EQ(results, result_source_get_result_count(w));
    // SetUp left both sizes at 0, so a value here shows that closing with Cancel stored the
    // placement.
    EXPECT_NE(0, advanced_search_wide);
    EXPECT_NE(0, advanced_search_high);
}

// ---------------------------------------------------------------------------------------------
// Layout and scrolling

TEST_F(AdvancedSearchDialog, LayoutFollowsTheClientSizeAndStopsShrinkingAtThreeButtons)
{
    // The default size, a larger one, one narrower than three buttons need, and one too low to
    // leave the page any height.
    struct Case {
        int width, height;
    } const cases[] = {{580, 459}, {900, 700}, {150, 300}, {580, 40}};
    ui_window *w = window_searching("");
    DialogDriver driver;
    driver.run([&](HWND dialog) {
        // The width is asked for and not fixed, since button labels can need more than the minimum
        // of 75 units.
        int b = _advanced_search_button_width(dialog);
        EXPECT_GE(b, 75);
        int bar = GetSystemMetrics(SM_CXVSCROLL);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
            set_client_size(dialog, c.width, c.height);
            RECT client;
            GetClientRect(dialog, &client);
            // The formulas below start from the requested size, so a window that was not allowed
            // to take it stops the test here.
            ASSERT_EQ(c.width, client.right);
            ASSERT_EQ(c.height, client.bottom);
            // The right edge of the buttons is r + 12. At 580 wide r is 556, so Cancel ends at
            // 568. At 150 wide with 75-unit buttons r stays at 3 * 75 + 12 = 237 and the buttons
            // run past the client edge instead of overlapping.
            int r = std::max(c.width - 24, 3 * b + 12);
            // 47 units below the page belong to the buttons: 459 leaves a page of 412, and 40
            // leaves none, not a negative height.
            int h = std::max(c.height - 47, 0);
            EXPECT_EQ(show({0, 0, c.width, h}), show(place(dialog, AS_PAGE)));
            EXPECT_EQ(show({r - b + 12, h + 12, r + 12, h + 35}), show(place(dialog, IDCANCEL)));
            EXPECT_EQ(show({r - 2 * b + 6, h + 12, r - b + 6, h + 35}), show(place(dialog, IDOK)));
            // The wide edit ends 12 units before W + 24, which never drops below three buttons.
            HWND page = page_of(dialog);
            RECT page_client;
            GetClientRect(page, &page_client);
            // The page is as wide as the client area, so the difference is what its vertical
            // scroll bar takes.
            int non_client = c.width - page_client.right;
            int right = std::max(int(page_client.right) - 12, 3 * b + 24 - non_client);
            EXPECT_EQ(right, place(dialog, AS_ALL_WORDS).right);
            // The edit lies at 30 on the page. Resizing can change the scroll position, so the
            // current one is subtracted.
            EXPECT_EQ(30 - scroll_position(dialog), place(dialog, AS_ALL_WORDS).top);
            // The content is 2144 units high, so a page lower than that must show the scroll bar.
            // A page of height 0 is left out of this check.
            if (h > 0 && h < 2144) {
                EXPECT_EQ(bar, non_client);
            }
        }
    });
    driver.cancel();
    open(w, driver);
}

TEST_F(AdvancedSearchDialog, ScrollBarCodesMoveThePageWithinItsRange)
{
    // A line is 16 units and a page is the visible height, 412. The position stays between 0 and
    // 2144 - 412 = 1732: paging up from 500 gives 88, and dragging the thumb to 5000 stops at
    // 1732.
    struct Case {
        int start;
        WPARAM code;
        int expected;
    } const cases[] = {
        {0, SB_LINEDOWN, 16},
        {16, SB_LINEUP, 0},
        {0, SB_LINEUP, 0},
        {0, SB_PAGEDOWN, 412},
        {500, SB_PAGEUP, 88},
        {0, MAKEWPARAM(SB_THUMBPOSITION, 700), 700},
        {0, MAKEWPARAM(SB_THUMBTRACK, 5000), 2144 - 412},
        {700, SB_TOP, 0},
        {0, SB_BOTTOM, 2144 - 412},
        {2144 - 412, SB_LINEDOWN, 2144 - 412},
        {300, SB_ENDSCROLL, 300},
    };
    ui_window *w = window_searching("");
    DialogDriver driver;
    driver.run([&](HWND dialog) {
        HWND page = page_of(dialog);
        // The expected positions hold only for this page height, so the test stops if the dialog
        // opened at another one.
        ASSERT_EQ(412, os_window_get_vscroll_page(page));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(LOWORD(c.code)));
            // Puts the page at the row's start, so a row does not depend on where the one before
            // it ended.
            _advanced_search_page_scroll_to(record(dialog), c.start);
            SendMessageW(page, WM_VSCROLL, c.code, 0);
            EXPECT_EQ(c.expected, scroll_position(dialog));
            // The children moved with it.
            EXPECT_EQ(2124 - c.expected, place(dialog, AS_ADDITIONAL).top);
        }
    });
    driver.cancel();
    open(w, driver);
}

TEST_F(AdvancedSearchDialog, WheelAndCatcherKeysScrollByLinesAndPages)
{
    // A notch of 120 scrolls three lines of 16, so 48 units. Smaller deltas add up: 60 alone moves
    // nothing and a second 60 completes the notch. On a page only 2 units high a notch moves two
    // lines, 32 units.
    struct Case {
        const char *name;
        int page_height;  // 0: the default size
        int start;
        std::vector<int> deltas;  // wheel deltas, or keys when negative numbers are not used
        std::vector<WPARAM> keys;
        int expected;
    } const cases[] = {
        {"one notch toward the user", 0, 0, {-120}, {}, 48},
        {"one notch away", 0, 100, {120}, {}, 52},
        {"two half notches make one", 0, 0, {-60, -60}, {}, 48},
        {"half a notch waits", 0, 0, {-60}, {}, 0},
        {"short page clamps the lines", 2, 0, {-120}, {}, 32},
        {"page down", 0, 0, {}, {VK_NEXT}, 412},
        {"page up", 0, 500, {}, {VK_PRIOR}, 88},
        {"end", 0, 0, {}, {VK_END}, 2144 - 412},
        {"home", 0, 900, {}, {VK_HOME}, 0},
        {"down", 0, 0, {}, {VK_DOWN, VK_DOWN}, 32},
        {"up", 0, 40, {}, {VK_UP}, 24},
    };
    ui_window *w = window_searching("");
    DialogDriver driver;
    driver.run([&](HWND dialog) {
        advanced_search_dialog *d = record(dialog);
        HWND page = page_of(dialog);
        HWND catcher = GetDlgItem(page, AS_FOCUS_CATCHER);
        ASSERT_NE(nullptr, catcher);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // Adds the 47 units of the button area: a page height of 2 needs a client height of
            // 49, and the default 459 gives 412.
            set_client_size(dialog, 580, c.page_height ? 47 + c.page_height : 459);
            // The row with half a notch leaves 60 behind, which would otherwise count toward the
            // wheel messages of the next row.
            d->wheel_remainder = 0;
            // Comes after the resize, because the highest possible position depends on the page
            // height.
            _advanced_search_page_scroll_to(d, c.start);
            for (int delta : c.deltas) SendMessageW(page, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), 0);
            // The keys go to the focus catcher, the control that holds the focus when no field has
            // it, and it has to scroll the page on their behalf.
            for (WPARAM key : c.keys) SendMessageW(catcher, WM_KEYDOWN, key, 0);
            EXPECT_EQ(c.expected, scroll_position(dialog));
        }
        // The dialog passes its own wheel on to the page.
        set_client_size(dialog, 580, 459);
        _advanced_search_page_scroll_to(d, 0);
        // Two notches of 48 units each give 96.
        SendMessageW(dialog, WM_MOUSEWHEEL, MAKEWPARAM(0, -240), 0);
        EXPECT_EQ(96, scroll_position(dialog));
    });
    driver.cancel();
    open(w, driver);
}

// ---------------------------------------------------------------------------------------------
// Warnings, duplicates and tooltips

TEST_F(AdvancedSearchDialog, WarningIconsAndDuplicateBoxesFollowTheIndexSettings)
{
    // The icons depend on both the warnings setting and the index settings, the duplicate boxes on
    // the index settings alone: switching the warnings off leaves the same boxes enabled as in the
    // first row.
    struct Case {
        const char *name;
        int warnings;
        int all_indexed;  // -1 the defaults
        std::vector<int> visible_icons;
        std::vector<int> enabled_boxes;
    } const cases[] = {
        {"defaults", 1, -1, {1024, 1044, 1049, 1084, 1134}, {AS_DUPE_NAME, AS_DUPE_MODIFIED, AS_DUPE_SIZE}},
        {"all indexed and fast",
         1,
         1,
         {1024},
         {AS_DUPE_NAME, AS_DUPE_MODIFIED, AS_DUPE_SIZE, AS_DUPE_CREATED, AS_DUPE_ACCESSED,
          AS_DUPE_ATTRIBUTES}},
        {"warnings off", 0, -1, {}, {AS_DUPE_NAME, AS_DUPE_MODIFIED, AS_DUPE_SIZE}},
    };
    // 1039 and 1068 are in no row's visible list, so with warnings on they have to exist and stay
    // hidden.
    const int icons[] = {1024, 1039, 1044, 1049, 1068, 1084, 1134};
    const int boxes[] = {AS_DUPE_NAME,     AS_DUPE_MODIFIED, AS_DUPE_CREATED,
                         AS_DUPE_ACCESSED, AS_DUPE_SIZE,     AS_DUPE_ATTRIBUTES};
    ui_window *w = window_searching("");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedValue<int8_t> warnings(advanced_search_warnings, int8_t(c.warnings));
        // Keeps the overrides alive until the row is done, so they cover the opening of the dialog
        // and are undone before the next row.
        std::vector<std::unique_ptr<ScopedValue<int8_t>>> indexed;
        if (c.all_indexed >= 0) {
            for (int8_t *slot : {&index_size, &fast_size_sort, &index_date_modified, &fast_date_modified_sort,
                                 &index_date_created, &fast_date_created_sort, &index_date_accessed,
                                 &fast_date_accessed_sort, &index_attributes, &fast_attributes_sort})
                indexed.emplace_back(new ScopedValue<int8_t>(*slot, int8_t(c.all_indexed)));
        }
        DialogDriver driver;
        driver.run([&](HWND dialog) {
            HWND page = page_of(dialog);
            for (int id : icons) {
                SCOPED_TRACE(id);
                HWND icon = GetDlgItem(page, id);
                bool visible =
                    std::find(c.visible_icons.begin(), c.visible_icons.end(), id) != c.visible_icons.end();
                // With the setting off the icons are not created at all, unlike an icon that does
                // not apply, which exists but is hidden.
                if (!c.warnings) {
                    EXPECT_EQ(nullptr, icon);
                    continue;
                }
                ASSERT_NE(nullptr, icon);
                // IsWindowVisible goes by the visible state of the window and its parents, not by
                // the scroll position, so icons far down the page can be checked without scrolling
                // to them.
                EXPECT_EQ(visible, IsWindowVisible(icon) != 0);
                EXPECT_NE(0, SendMessageW(icon, STM_GETICON, 0, 0));
            }
            for (int id : boxes) {
                SCOPED_TRACE(id);
                bool enabled =
                    std::find(c.enabled_boxes.begin(), c.enabled_boxes.end(), id) != c.enabled_boxes.end();
                EXPECT_EQ(enabled, DialogDriver::enabled(dialog, id));
            }
        });
        driver.cancel();
        open(w, driver);
    }
}

TEST_F(AdvancedSearchDialog, TooltipsCoverTheirControlsWithTheirWholeTexts)
{
    ui_window *w = window_searching("");
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        ScopedValue<int8_t> setting(tooltips, int8_t(on));
        DialogDriver driver;
        driver.run([&](HWND dialog) {
            HWND tooltip = record(dialog)->tooltip;
            // With tooltips off there is no tooltip window, so nothing is left to ask.
            if (!on) {
                EXPECT_EQ(nullptr, tooltip);
                return;
            }
            ASSERT_NE(nullptr, tooltip);
            // The total catches a control that lost its tip or gained one; the table below only
            // samples the texts.
            EXPECT_EQ(98, SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0));
            struct Tip {
                int id;
                int text;
            } const tips[] = {{AS_CREATED_TO, AS_TEXT_TIP_DATE_CREATED},
                              {AS_ALL_WORDS, AS_TEXT_TIP_ALL_WORDS},
                              {AS_FILE_LIST, AS_TEXT_TIP_FILE_LIST},
                              {1134, AS_TEXT_TIP_DUPLICATED_WARNING},
                              {AS_LIST_NAME_DIACRITICS, AS_TEXT_TIP_MATCH_DIACRITICS}};
            for (const Tip &t : tips) {
                SCOPED_TRACE(t.id);
                wchar_t text[1024] = {};
                TOOLINFOW info = {};
                // The structure size of the older common controls, which the versions after them
                // accept too.
                info.cbSize = TTTOOLINFOW_V1_SIZE;
                // Says that uId is a window handle, so the tool is found by its page and its
                // control and not by a number.
                info.uFlags = TTF_IDISHWND;
                info.hwnd = page_of(dialog);
                info.uId = (UINT_PTR)GetDlgItem(page_of(dialog), t.id);
                info.lpszText = text;
                // The buffer of 1024 characters leaves room for a long tip, so the comparison
                // covers the text to its end.
                SendMessageW(tooltip, TTM_GETTEXTW, 1024, (LPARAM)&info);
                utf8_buf b;
                utf8_buf_init(&b);
                utf8_buf_copy_wchar(&b, text);
                EXPECT_EQ(std::string(ui_text(t.text)), std::string(b.buf, size_t(b.len)));
                utf8_buf_kill(&b);
            }
        });
        driver.cancel();
        open(w, driver);
    }
}

// ---------------------------------------------------------------------------------------------
// The Type list

TEST_F(AdvancedSearchDialog, TheTypeListLoadsTheRegisteredTypesOnceWhenFirstDroppedDown)
{
    ui_window *w = window_searching("");
    DialogDriver driver;
    driver.run([](HWND dialog) {
        HWND page = page_of(dialog);
        HWND combo = GetDlgItem(page, AS_TYPE);
        // Before the list is first dropped down it holds the fixed items alone; reading the
        // registered types is put off until then.
        EXPECT_EQ(AS_TYPE_FIXED_COUNT, SendMessageW(combo, CB_GETCOUNT, 0, 0));
        // The second pass drops the list down again: the count must stay the same, so the types
        // are not added twice.
        for (int pass = 0; pass < 2; pass++) {
            // The notification is sent as the combo would send it, which loads the list without
            // opening it on the screen.
            SendMessageW(page, WM_COMMAND, MAKEWPARAM(AS_TYPE, CBN_DROPDOWN), (LPARAM)combo);
            EXPECT_EQ(AS_TYPE_FIXED_COUNT + record(dialog)->fields.type_count,
                      SendMessageW(combo, CB_GETCOUNT, 0, 0));
        }
        // With no registered types the counts above would agree even if nothing had been loaded.
        EXPECT_GT(record(dialog)->fields.type_count, 0);
    });
    driver.cancel();
    open(w, driver);
}

TEST_F(AdvancedSearchDialog, ATypeSearchOpensWithItsItemAndOkWritesItBack)
{
    // The last row spells the fixed item in the current language and still has to come back as
    // folder:, a text that does not depend on the language.
    struct Case {
        const char *name;
        const char *folders;  // the text of "Folders" in the current language, null: English
        const char *search;
        const char *written;
    } const cases[] = {
        {"registered type", nullptr, "exact:type:\"Text Document\"", "exact:type:\"Text Document\" "},
        {"fixed item", nullptr, "folder:", "folder: "},
        {"fixed item in another language", "Ordner", "exact:type:Ordner", "folder: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced before the window and the dialog are created, because the search text is
        // matched against the name in the current language.
        if (c.folders) _lng_test_set_string(AS_TEXT_TYPE_FOLDERS, c.folders);
        ui_window *w = window_searching(c.search);
        DialogDriver driver;
        driver.run([&](HWND dialog) {
            int selection = DialogDriver::combo_selection(dialog, AS_TYPE);
            // A type that was not recognised would leave the selection at 0 or below, and there
            // would be no item to compare.
            ASSERT_GT(selection, 0);
            wchar_t text[256] = {};
            // The list is an extended combo, so the item's text is fetched with its own message
            // into a buffer the caller provides.
            COMBOBOXEXITEMW item = {};
            item.mask = CBEIF_TEXT;
            item.iItem = selection;
            item.pszText = text;
            item.cchTextMax = 256;
            SendDlgItemMessageW(page_of(dialog), AS_TYPE, CBEM_GETITEMW, 0, (LPARAM)&item);
            utf8_buf b;
            utf8_buf_init(&b);
            utf8_buf_copy_wchar(&b, text);
            // The item shown and the model's text for the same index must agree, as OK builds the
            // search from the model.
            EXPECT_STREQ(_advanced_search_type_text(&record(dialog)->fields, selection), b.buf);
            utf8_buf_kill(&b);
            // Empty because the Type field took the whole term; a copy left here would be written
            // a second time by OK.
            EXPECT_EQ("", DialogDriver::text(dialog, AS_ADDITIONAL));
        });
        driver.ok();
        open(w, driver);
        EXPECT_EQ(c.written, std::string(w->search));
        if (c.folders) _lng_test_reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Browse

TEST_F(AdvancedSearchDialog, TheFolderBrowseReplacesTheLocationOnlyWhenAFolderIsChosen)
{
    ui_window *w = window_searching("");
    CommonDialogRecorder dialogs;
    // The answers are used in order: the first Browse picks a folder, the second is cancelled and
    // must leave that folder in place.
    dialogs.choose_path("C:\\picked").cancel();
    DialogDriver driver;
    driver.set_text(AS_LOCATION, "C:\\start")
        .click(1033)
        .run([](HWND dialog) { EXPECT_EQ("C:\\picked", DialogDriver::text(dialog, AS_LOCATION)); })
        .click(1033)
        .run([](HWND dialog) { EXPECT_EQ("C:\\picked", DialogDriver::text(dialog, AS_LOCATION)); })
        .cancel();
    open(w, driver);
    ASSERT_EQ(2u, dialogs.calls().size());
    EXPECT_EQ(_os_common_dialog_kind::browse_folder, dialogs.calls()[0].kind);
    EXPECT_EQ("Located In", dialogs.calls()[0].title);
    EXPECT_EQ("C:\\start", dialogs.calls()[0].initial);
    // The second browse starts from the folder picked a moment before, so the start folder is read
    // from the edit at each click.
    EXPECT_EQ("C:\\picked", dialogs.calls()[1].initial);
}

TEST_F(AdvancedSearchDialog, TheFileListBrowseFillsTheListFromOneFileAndRemembersIt)
{
    std::string list = dir().file("names.txt");
    // The two lines of this file have to appear in the edit as one text joined with "|".
    write_file(list, "alpha.txt\r\nbeta.txt\r\n");
    ui_window *w = window_searching("");
    CommonDialogRecorder dialogs;
    dialogs.choose_path(list).cancel();
    // The dialog is opened twice on the same window. The first opening picks the file; in the
    // second the browse is cancelled, so the typed text stays.
    for (int opening = 0; opening < 2; opening++) {
        DialogDriver driver;
        driver.set_text(AS_FILE_LIST, "typed").click(1137).run([&](HWND dialog) {
            EXPECT_EQ(opening ? "typed" : "alpha.txt|beta.txt", DialogDriver::text(dialog, AS_FILE_LIST));
        });
        driver.cancel();
        open(w, driver);
        // The file is kept with the window, so it outlasts the dialog even though that was left
        // with Cancel, and a cancelled browse does not clear it.
        EXPECT_EQ(list, std::string(w->search_dialog_file ? w->search_dialog_file : ""));
    }
    ASSERT_EQ(2u, dialogs.calls().size());
    const RecordedCommonDialog &first = dialogs.calls()[0];
    EXPECT_EQ(_os_common_dialog_kind::open_file, first.kind);
    EXPECT_EQ("Browse For File List", first.title);
    EXPECT_EQ("", first.initial);
    // The filter text contains null characters, so its length is given: 15 for the label, 1 null,
    // 3 for the pattern and the 2 closing nulls make 21. Without it the string would end after the
    // label.
    EXPECT_EQ(std::string("All Files (*.*)\0*.*\0\0", 21), first.filter);
    EXPECT_EQ(1, first.filter_index);
    EXPECT_EQ(DWORD(OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING), first.flags);
    // The second browse starts at the file remembered from the first opening.
    EXPECT_EQ(list, dialogs.calls()[1].initial);
}

TEST_F(AdvancedSearchDialog, AFileListPastTheLimitLeavesTheTypedList)
{
    std::string list = dir().file("names.txt");
    write_file(list, "alpha.txt\r\nbeta.txt\r\n");
    // Four bytes is less than even the first name in the file needs, so the list cannot be taken
    // over.
    ScopedValue<int64_t> limit(advanced_search_filelist_limit.max_value_bytes, 4);
    ui_window *w = window_searching("");
    CommonDialogRecorder dialogs;
    dialogs.choose_path(list);
    DialogDriver driver;
    driver.set_text(AS_FILE_LIST, "typed|list").click(1137).run([](HWND dialog) {
        EXPECT_EQ("typed|list", DialogDriver::text(dialog, AS_FILE_LIST));
    });
    driver.cancel();
    open(w, driver);
    // The chosen file is remembered although its contents were too long to use.
    EXPECT_EQ(list, std::string(w->search_dialog_file ? w->search_dialog_file : ""));
}

// ---------------------------------------------------------------------------------------------
// Dates, in the user locale's order

using AdvancedSearchDialogUserLocale = AdvancedSearchDialogFixture;

TEST_F(AdvancedSearchDialogUserLocale, DatesComeBackThroughThePickersAndUnshowableOnesStayAsTyped)
{
    struct Case {
        const char *search;
        // The date each picker should show, unpadded; an empty text stands for a picker without a
        // date.
        std::vector<std::pair<int, std::string>> pickers;
        const char *additional;
        const char *written;
    } const cases[] = {
        {"dm:1/03/2024..31/03/2024",
         {{AS_MODIFIED_FROM, "2024-3-1"}, {AS_MODIFIED_TO, "2024-3-31"}},
         "",
         "dm:1/03/2024..31/03/2024 "},
        {"dm:1/1/1700", {{AS_MODIFIED_FROM, ""}, {AS_MODIFIED_TO, ""}}, "dm:1/1/1700", "dm:1/1/1700 "},
    };
    LocaleOverride locale;
    // With the day first, 1/03/2024 is 1 March and not 3 January. The order has to be in force
    // before the search is read, so it is set ahead of the windows.
    ASSERT_TRUE(locale.set(LOCALE_SSHORTDATE, L"d/M/yyyy"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.search);
        ui_window *w = window_searching(c.search);
        DialogDriver driver;
        driver.run([&](HWND dialog) {
            for (const auto &p : c.pickers) {
                SYSTEMTIME t = {};
                bool valid = SendMessageW(DialogDriver::find(dialog, p.first), DTM_GETSYSTEMTIME, 0,
                                          (LPARAM)&t) == GDT_VALID;
                std::string shown = valid ? std::to_string(t.wYear) + "-" + std::to_string(t.wMonth) + "-" +
                                                std::to_string(t.wDay)
                                          : "";
                EXPECT_EQ(p.second, shown) << p.first;
            }
            // The date from 1700 stays out of the pickers and waits here as typed, which is how OK
            // can write it back unchanged.
            EXPECT_EQ(c.additional, DialogDriver::text(dialog, AS_ADDITIONAL));
        });
        driver.ok();
        open(w, driver);
        EXPECT_EQ(c.written, std::string(w->search));
    }
}

// ---------------------------------------------------------------------------------------------
// Placement and focus (these move the keyboard focus, so they run alone)

using AdvancedSearchDialogDesktopIsolated = AdvancedSearchDialogFixture;

TEST_F(AdvancedSearchDialogDesktopIsolated, PlacementScrollAndFocusComeBackAtTheNextOpening)
{
    ui_window *w = window_searching("");
    RECT saved = {};
    // No real scroll position, so the later comparison cannot pass by chance if the first script
    // fails to run this far.
    int saved_position = -1;
    DialogDriver first;
    first.run([&](HWND dialog) {
        RECT client, frame, owner;
        GetClientRect(dialog, &client);
        EXPECT_EQ(580, client.right);
        EXPECT_EQ(459, client.bottom);
        GetWindowRect(dialog, &frame);
        GetWindowRect(w->hwnd, &owner);
        // The dialog is centred over its owner; halving whole numbers can put the middle one unit
        // off.
        EXPECT_NEAR((owner.left + owner.right) / 2, (frame.left + frame.right) / 2, 1);
        EXPECT_NEAR((owner.top + owner.bottom) / 2, (frame.top + frame.bottom) / 2, 1);
        EXPECT_EQ(0, scroll_position(dialog));
        SetWindowPos(dialog, nullptr, 100, 80, 700, 500, SWP_NOZORDER);
        // Scrolled after the resize, since the end of the range depends on the new page height.
        SendMessageW(page_of(dialog), WM_VSCROLL, SB_BOTTOM, 0);
        // With TRUE as the last argument the message takes a window handle. It is the dialog's own
        // way to move the focus and also keeps its default button in step.
        SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)DialogDriver::find(dialog, AS_ADDITIONAL), TRUE);
        GetWindowRect(dialog, &saved);
        saved_position = scroll_position(dialog);
        EXPECT_GT(saved_position, 1500);
        // Esc: the focus stays in the field (a click on Cancel would take it).
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    open(w, first);
    // The outer window rectangle is stored, the same four numbers given to SetWindowPos, and not
    // the client size.
    EXPECT_EQ(100, advanced_search_x);
    EXPECT_EQ(80, advanced_search_y);
    EXPECT_EQ(700, advanced_search_wide);
    EXPECT_EQ(500, advanced_search_high);
    EXPECT_EQ(saved_position, advanced_search_page_y_offset);
    EXPECT_EQ(AS_ADDITIONAL, advanced_search_focus_id);

    DialogDriver second;
    second.run([&](HWND dialog) {
        RECT frame;
        GetWindowRect(dialog, &frame);
        EXPECT_EQ(show(saved), show(frame));
        EXPECT_EQ(saved_position, scroll_position(dialog));
        // The focus has to return without scrolling the page away from the restored position.
        EXPECT_EQ(DialogDriver::find(dialog, AS_ADDITIONAL), GetFocus());
        // Shown where it was: the edit's top at its place for that position.
        EXPECT_EQ(2124 - saved_position, place(dialog, AS_ADDITIONAL).top);
    });
    second.cancel();
    open(w, second);

    // An id that names no control is ignored.
    advanced_search_focus_id = 4242;
    DialogDriver third;
    third.run([](HWND) { EXPECT_NE(4242, GetDlgCtrlID(GetFocus())); });
    third.cancel();
    open(w, third);
}

// The browse hook is a plain function pointer and cannot capture anything, so the control to focus
// is passed through this variable. Set it before the hook can be called.
HWND focus_target;

// A folder browser that moves the focus before it answers "cancelled".
int moves_focus_then_cancels(_os_common_dialog_call *)
{
    SetFocus(focus_target);
    return 0;
}

TEST_F(AdvancedSearchDialogDesktopIsolated, AFocusMoveInsideTheDialogScrollsTheFieldJustIntoView)
{
    ui_window *w = window_searching("");
    DialogDriver driver;
    driver.run([&](HWND dialog) {
        // The rows build on each other, as the page stays where the last one left it. The third
        // expects 30 because the second ended there. In the fourth the field's bottom, 834 + 21,
        // meets the lower edge of the 412-unit page, giving 443.
        struct Case {
            int from, to;
            int expected;
        } const cases[] = {
            {AS_ALL_WORDS, AS_ADDITIONAL, 2144 - 412},  // the bottom field as far as the page goes
            {AS_ADDITIONAL, AS_ALL_WORDS, 30},          // its top at the page's top
            {AS_ALL_WORDS, AS_ANY_WORDS, 30},           // already in view: nothing moves
            {AS_ALL_WORDS, AS_EXTENSION, 834 + 21 - 412},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.to);
            // Puts the focus on the starting field first, so the second message is a real change
            // of focus and can scroll the page.
            SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)DialogDriver::find(dialog, c.from), TRUE);
            SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)DialogDriver::find(dialog, c.to), TRUE);
            EXPECT_EQ(DialogDriver::find(dialog, c.to), GetFocus());
            EXPECT_EQ(c.expected, scroll_position(dialog));
        }

        // A move made while a browse dialog is open leaves the page where it is.
        _advanced_search_page_scroll_to(record(dialog), 0);
        // Location is in view with the page at the top, so giving it the focus does not scroll and
        // the position checked below stays 0.
        SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)DialogDriver::find(dialog, AS_LOCATION), TRUE);
        focus_target = DialogDriver::find(dialog, AS_ADDITIONAL);
        {
            // The hook is in place for this one click; the block ends before the checks, so later
            // dialogs get the previous hook back.
            ScopedValue<int (*)(_os_common_dialog_call *)> hook(_os_common_dialog_hook,
                                                                moves_focus_then_cancels);
            // Sent as a notification and not as a mouse click, so the focus does not go to the
            // button first.
            SendMessageW(page_of(dialog), WM_COMMAND, MAKEWPARAM(1033, BN_CLICKED),
                         (LPARAM)DialogDriver::find(dialog, 1033));
        }
        // Shows that the hook did move the focus, without which the unchanged scroll position
        // would prove nothing.
        EXPECT_EQ(focus_target, GetFocus());
        EXPECT_EQ(0, scroll_position(dialog));

        // A click on the page's background hands the focus to the catcher, which takes the keys.
        SendMessageW(page_of(dialog), WM_LBUTTONDOWN, 0, MAKELPARAM(400, 5));
        HWND catcher = GetDlgItem(page_of(dialog), AS_FOCUS_CATCHER);
        EXPECT_EQ(catcher, GetFocus());
        // Without this flag the dialog would use the arrow keys to move between controls, and the
        // catcher would not get them for scrolling.
        EXPECT_EQ(DLGC_WANTARROWS, SendMessageW(catcher, WM_GETDLGCODE, 0, 0) & DLGC_WANTARROWS);
    });
    driver.cancel();
    open(w, driver);
}

}  // namespace

}  // namespace advanced_search_dialog_test
