// Keys and mouse buttons offered to the search windows before translation: bindings by focus
// context, the focus ring, Enter, Escape, bookmark and filter shortcuts, Back and Forward, and
// the reading-direction chord. The modifiers come from this thread's keyboard state.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/bookmarks.h"
#include "services/config.h"
#include "services/config_lists.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "base/mem.h"
#include "os/os_window_internal.h"
#include "search_test_util.h"
#include "support/keyboard_state.h"
#include "window/listview.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_focus.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"
#include "window/ui_toolbar.h"
#include "services/command_ids.h"

namespace keyboard_test {

namespace {

// Modifier bits as the bindings, bookmarks and filters store them. They fit in the low four bits,
// which leaves the bits above for a binding's focus context.
constexpr int CTRL = 1, SHIFT = 4;

// Stands in for the layout lookup, so the chord test does not depend on the layouts installed on
// the machine. Either output may be null; returning 1 reports that both layouts were found.
int both_layouts(HKL *ltr, HKL *rtl)
{
    if (ltr) *ltr = (HKL)(uintptr_t)0x04090409;
    if (rtl) *rtl = (HKL)(uintptr_t)0x040D040D;
    return 1;
}

// Starts each test with search history on, three results and no key bindings, so a key can only
// run what the test itself has bound. Bindings, bookmarks and the layout lookup are global, so
// TearDown has to put them back.
class Keyboard : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        set(search_history_enabled, 1);
        // Changing the setting is not enough by itself: this call makes the history service take
        // up the new value. The Back and Forward test needs history to be on.
        search_history_apply_settings();
        fake.set_results(fake_rows({"a.txt", "b.txt", "c.txt"}));
        config_key_binding_list_free(&config_key_binding_head, &config_key_binding_tail);
    }
    void TearDown() override
    {
        SearchFixture::TearDown();
        config_key_binding_list_reset(&config_key_binding_head, &config_key_binding_tail);
        bookmark_list_free(&bookmark_head, &bookmark_tail);
        // Applied again after the base TearDown, so that the history service follows the settings
        // as they stand then and not the value this fixture set.
        search_history_apply_settings();
        _os_keyboard_find_rtl_ltr_proc = saved_layouts_;
    }
    static void bind(unsigned command, int context, int modifiers, int key)
    {
        // The context goes above the four modifier bits: context 2 with CTRL gives 2 << 4 | 1 =
        // 33, while context 0 with CTRL stays 1. In these tests 0 is anywhere in the window, 1 the
        // search edit and 2 the list.
        config_key_binding_add(&config_key_binding_head, &config_key_binding_tail, command,
                               (unsigned)(context << 4 | modifiers), (unsigned)key);
    }
    // Offers one message to the translation step and returns whether it was consumed; nothing is
    // dispatched to the target. The message holds no modifiers, so a test must set them with
    // ScopedKeyboardState before the call.
    static int key(HWND target, int vk, UINT message = WM_KEYDOWN)
    {
        MSG msg = {target, message, (WPARAM)vk, 0, 0, {0, 0}};
        return ui_translate_message(&msg);
    }
    // Initialized when the fixture is constructed, before any test body can replace the pointer,
    // so TearDown restores the real lookup even if a test stops early.
    int (*saved_layouts_)(HKL *, HKL *) = _os_keyboard_find_rtl_ltr_proc;
};

}  // namespace

// Each key is bound so that only one order of lookup gives the expected option. K is bound in the
// list and anywhere: with the list focused it must set match_case, with the edit focused
// match_path. J shows that a command which does not handle the key passes it on to the wider
// binding.
TEST_F(Keyboard, BindingsRunInTheFocusedContextThenAnywhere)
{
    ui_window *w = create_on_fake();
    bind(CMD_MATCH_CASE, 2, CTRL, 'K');        // match case, only in the list
    bind(CMD_MATCH_PATH, 0, CTRL, 'K');        // match path, anywhere
    bind(CMD_CUSTOM_VERB_1, 2, CTRL, 'J');     // a custom verb with no verb set: not handled
    bind(CMD_ENABLE_REGEX, 0, CTRL, 'J');      // regex, anywhere
    bind(CMD_MATCH_DIACRITICS, 1, CTRL, 'D');  // diacritics, only in the edit
    set_text(custom_verb01, "");
    ScopedKeyboardState held({VK_CONTROL, VK_LCONTROL});
    struct Case {
        const char *what;
        bool list_focused;
        int vk;
        int consumed;
        // The one option the key should turn on; null means that no option may change.
        uint8_t ui_window::*changed;
    };
    const Case cases[] = {
        {"list: its own binding first", true, 'K', 1, &ui_window::match_case},
        {"edit: the window's binding", false, 'K', 1, &ui_window::match_path},
        {"list: a binding not handled lets the window's run", true, 'J', 1, &ui_window::match_regex},
        {"list: an edit binding does nothing", true, 'D', 0, nullptr},
        {"edit: its own binding", false, 'D', 1, &ui_window::match_diacritics},
        {"unbound", false, 'Q', 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All four are cleared for each row, so the sum below counts only what this key did.
        w->match_case = w->match_path = w->match_regex = w->match_diacritics = 0;
        HWND target = c.list_focused ? w->list : w->search_edit;
        SetFocus(target);
        // The context is chosen by focus, so a row would prove nothing if the focus had not moved.
        ASSERT_EQ(target, GetFocus());
        EXPECT_EQ(c.consumed, key(target, c.vk));
        // Adding up the options catches a second binding that also ran: if K in the list set both
        // match_case and match_path, the sum would be 2 and not 1.
        int set_options = w->match_case + w->match_path + w->match_regex + w->match_diacritics;
        EXPECT_EQ(c.changed ? 1 : 0, set_options);
        if (c.changed) {
            EXPECT_EQ(1, w->*c.changed);
        }
    }

    // A window disabled by a modal dialog takes no keys.
    EnableWindow(w->hwnd, FALSE);
    // The same key in the same edit was consumed in the second row above, so the 0 here comes from
    // the disabled window and not from a missing binding.
    EXPECT_EQ(0, key(w->search_edit, 'K'));
    EnableWindow(w->hwnd, TRUE);
    // Other messages are never looked at.
    MSG move = {w->list, WM_MOUSEMOVE, 0, 0, 0, {0, 0}};
    EXPECT_EQ(0, ui_translate_message(&move));
}

// Each row sets up one thing that Escape can cancel, sends a single Escape and checks that it is
// gone. The last row sets up nothing and expects 0, so the key stays available to others when
// there is nothing to cancel.
TEST_F(Keyboard, EscapeCancelsOneThingAtATime)
{
    ui_window *w = create_on_fake();
    struct Case {
        const char *what;
        void (*prepare)(ui_window *, FakeSource &);
        int taken;
        void (*check)(ui_window *, FakeSource &, const std::string &log);
    };
    const Case cases[] = {
        {"pan", [](ui_window *w, FakeSource &) { w->list_pan = 1; }, 1,
         [](ui_window *w, FakeSource &, const std::string &) { EXPECT_EQ(0, w->list_pan); }},
        {"type-ahead",
         [](ui_window *w, FakeSource &) {
             // The three fields must agree: 260 bytes are allocated and recorded as the size,
             // three bytes are copied to include the terminator, and the length of 2 leaves it
             // out.
             w->type_ahead = (char *)mem_alloc(260);
             memcpy(w->type_ahead, "ab", 3);
             w->type_ahead_length = 2;
             w->type_ahead_size = 260;
         },
         1, [](ui_window *w, FakeSource &, const std::string &) { EXPECT_EQ(0, w->type_ahead_length); }},
        {"capture", [](ui_window *w, FakeSource &) { SetCapture(w->list); }, 1,
         [](ui_window *, FakeSource &, const std::string &) { EXPECT_EQ(nullptr, GetCapture()); }},
        {"a busy source", [](ui_window *, FakeSource &f) { f.busy = true; }, 1,
         [](ui_window *, FakeSource &f, const std::string &) { EXPECT_FALSE(f.busy); }},
        {"full screen", [](ui_window *w, FakeSource &) { ui_apply_window_state(w, 1, 0, 0); }, 1,
         [](ui_window *w, FakeSource &, const std::string &) { EXPECT_EQ(0, w->fullscreen); }},
        {"nothing", [](ui_window *, FakeSource &) {}, 0,
         [](ui_window *, FakeSource &, const std::string &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare(w, fake);
        // Discards what the preparation logged, so the log handed to the check covers the Escape
        // alone.
        take_interim_log();
        EXPECT_EQ(c.taken, key(w->search_edit, VK_ESCAPE));
        c.check(w, fake, take_interim_log());
        // Clears any typed text before the next row, whose Escape must meet only the state that
        // row prepares.
        listview_type_ahead_reset(w);
    }
}

// The ring follows the layout: edit, list, and the filter combo on whichever side of the edit it
// is shown. With the combo on the right, Tab goes edit, combo, list; with it on the left, Tab from
// the list reaches the combo, and Shift+Tab from the edit does too.
TEST_F(Keyboard, TabAndF6CycleThroughTheRing)
{
    ui_window *w = create_on_fake();
    set(filters_tab_stop, 1);
    struct Case {
        const char *what;
        int combo;  // 0 none, 1 right of the edit, 2 left of it
        int vk;
        bool shift;
        int from;  // 0 edit, 1 list, 2 combo, 3 outside the ring
        int to;
    };
    const Case cases[] = {
        {"tab edit -> list", 0, VK_TAB, false, 0, 1},
        {"tab list -> edit", 0, VK_TAB, false, 1, 0},
        {"shift tab edit -> list (wraps)", 0, VK_TAB, true, 0, 1},
        {"tab edit -> combo on the right", 1, VK_TAB, false, 0, 2},
        {"tab combo on the right -> list", 1, VK_TAB, false, 2, 1},
        {"tab list -> combo on the left", 2, VK_TAB, false, 1, 2},
        {"shift tab edit -> combo on the left", 2, VK_TAB, true, 0, 2},
        {"F6 skips the combo", 1, VK_F6, false, 0, 1},
        {"outside the ring -> edit", 1, VK_TAB, false, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ui_show_filters_bar(w, c.combo != 0);
        if (c.combo) {
            // The side only takes effect through a layout, so ui_toolbar_layout has to follow the
            // change before the key is sent.
            w->filters_right_align = c.combo == 1;
            ui_toolbar_layout(w);
        }
        // Indexed by the from and to values of a row. The toolbar is index 3, a window outside the
        // ring, and is only ever a starting point.
        HWND stops[] = {w->search_edit, w->list, w->filter_combo, w->toolbar};
        SetFocus(stops[c.from]);
        ScopedKeyboardState held(c.shift ? std::vector<int>{VK_SHIFT} : std::vector<int>{});
        EXPECT_EQ(1, key(GetFocus(), c.vk));
        EXPECT_EQ(stops[c.to], GetFocus());
    }

    // A busy source keeps the list's focus for later instead of focusing a result now.
    ui_show_filters_bar(w, 0);
    SetFocus(w->search_edit);
    // With -1 no result has the focus, so a change to 0 later shows that the delayed request ran.
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, -1);
    fake.busy = true;
    key(w->search_edit, VK_TAB);
    EXPECT_EQ(-1, result_source_itemref_get(w, UI_ITEMREF_FOCUS));
    fake.busy = false;
    // Runs the waiting requests by hand now that the source is free. Until then the focused result
    // stayed at -1, although Tab had already been pressed.
    ui_unblock_queue_run(w);
    // Keeping the current focus with none set focuses the top visible result.
    EXPECT_EQ(0, result_source_itemref_get(w, UI_ITEMREF_FOCUS));
}

// Enter opens the about box for one special text and otherwise commits the search and moves the
// focus to the list. With search as you type on, Enter starts no further search for "abc"; with it
// off, "def" needs exactly one.
TEST_F(Keyboard, EnterRunsAboutPagesOrCommitsTheSearch)
{
    ui_window *w = create_on_fake();
    struct Case {
        const char *text;
        int as_you_type;
        int searches;  // fake searches Enter started
        bool about;
    };
    const Case cases[] = {
        {"about:", 1, 0, true},
        {"abc", 1, 0, false},
        {"def", 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        set(search_as_you_type, c.as_you_type);
        SetWindowTextW(w->search_edit, to_wide(c.text).c_str());
        ui_read_search_edit(w);
        ui_unblock_queue_add(w, UI_UNBLOCK_FOCUS_MOST_RUN, 0, 0);
        // Cleared after the edit has been read, so that only searches started by Enter are
        // counted.
        fake.clear_log();
        SetFocus(w->search_edit);
        {
            SuspendDefaultWatcher own;
            // Has to exist before the key is sent: the about box is modal, so key() does not
            // return until something closes it. It also collects the boxes, which lets the other
            // rows prove that none appeared.
            ModalDismisser about(GetCurrentProcessId(), IDCANCEL);
            EXPECT_EQ(1, key(w->search_edit, VK_RETURN));
            std::vector<ModalBox> boxes = about.boxes();
            EXPECT_EQ(c.about ? 1u : 0u, boxes.size());
            if (!boxes.empty()) {
                EXPECT_EQ("About Corvenlake", boxes[0].caption);
            }
        }
        EXPECT_EQ(c.searches, (int)searches().size());
        if (c.about) continue;
        EXPECT_EQ(w->list, GetFocus());
        // The queued request to focus the most-run result was dropped: running the queue moves
        // no focus.
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, -1);
        ui_unblock_queue_run(w);
        EXPECT_EQ(-1, result_source_itemref_get(w, UI_ITEMREF_FOCUS));
    }
}

// Two bookmarks share Ctrl+B and the earlier one in the list must win. The filter shortcut needs
// its exact modifiers, and pressing it a second time leaves the filter again.
TEST_F(Keyboard, BookmarkAndFilterShortcutsTakeTheFirstMatch)
{
    bookmark_list_add(&bookmark_head, &bookmark_tail, "one", BOOKMARK_HAS_SEARCH, 0, -1, "", "first mark", 0,
                      "", "", 0, "", CTRL, 'B');
    bookmark_list_add(&bookmark_head, &bookmark_tail, "two", BOOKMARK_HAS_SEARCH, 0, -1, "", "second mark", 0,
                      "", "", 0, "", CTRL, 'B');
    search_filter *audio = filter_find("AUDIO");
    ASSERT_TRUE(audio);
    // This changes the shared filter entry itself, not a copy, which is why the test clears both
    // fields at the end.
    audio->key_modifiers = CTRL | SHIFT;
    audio->key = 'A';
    ui_window *w = create_on_fake();
    {
        ScopedKeyboardState held({VK_CONTROL});
        EXPECT_EQ(1, key(w->search_edit, 'B'));
        EXPECT_STREQ("first mark", w->search);
        // Only Ctrl is held here while the filter asks for Ctrl and Shift (1 | 4 = 5), so A is not
        // consumed.
        EXPECT_EQ(0, key(w->search_edit, 'A'));
    }
    ScopedKeyboardState held({VK_CONTROL, VK_SHIFT});
    EXPECT_EQ(1, key(w->search_edit, 'A'));
    EXPECT_STREQ("AUDIO", w->filter_name);
    EXPECT_EQ(1, key(w->search_edit, 'A'));
    EXPECT_STREQ("Corvenlake", w->filter_name);
    audio->key_modifiers = 0;
    audio->key = 0;
}

TEST_F(Keyboard, MouseBackAndForwardButtons)
{
    ui_window *w = create_on_fake();
    auto button = [&](int which) {
        // The button number travels in the high word of wParam, as Windows sends it for
        // WM_XBUTTONUP; the low word would hold the keys that are down.
        MSG msg = {w->list, WM_XBUTTONUP, MAKEWPARAM(0, which), 0, 0, {0, 0}};
        return ui_translate_message(&msg);
    };
    EXPECT_EQ(1, button(XBUTTON2));  // nothing to go forward to: consumed, nothing happens
    SetWindowTextW(w->search_edit, L"one");
    ui_search(w, 1, 1, 1, 0);
    SetWindowTextW(w->search_edit, L"two");
    ui_search(w, 1, 1, 1, 0);
    EXPECT_EQ(1, button(XBUTTON1));
    EXPECT_STREQ("one", w->search);
    EXPECT_EQ(1, button(XBUTTON2));
    EXPECT_STREQ("two", w->search);
    // Only the two known buttons are consumed; any other number is left for normal handling.
    EXPECT_EQ(0, button(3));
}

// The rows depend on their order, because the direction carries over. The right-hand chord turns
// rtl to 1, so the 0 after the left-hand chord proves a switch back. The mixed and disabled rows
// then start from 0 and must leave it there.
TEST_F(Keyboard, CtrlShiftOnOneSideSwitchesTheReadingDirection)
{
    ui_window *w = create_on_fake();
    _os_keyboard_find_rtl_ltr_proc = both_layouts;
    struct Case {
        const char *what;
        std::vector<int> held;
        int action;
        int rtl_after;
    };
    const Case cases[] = {
        {"right ctrl and right shift", {VK_CONTROL, VK_RCONTROL, VK_SHIFT, VK_RSHIFT}, 2, 1},
        {"left ctrl and left shift", {VK_CONTROL, VK_LCONTROL, VK_SHIFT, VK_LSHIFT}, 2, 0},
        {"mixed sides", {VK_CONTROL, VK_LCONTROL, VK_SHIFT, VK_RSHIFT}, 2, 0},
        {"right side with the chord off", {VK_CONTROL, VK_RCONTROL, VK_SHIFT, VK_RSHIFT}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(control_shift_action, c.action);
        {
            // The keys are held only for the Shift press; the release is sent after this scope has
            // ended. Both messages must return 0, so the edit still receives its Shift key.
            ScopedKeyboardState held(c.held);
            EXPECT_EQ(0, key(w->search_edit, VK_SHIFT));
        }
        EXPECT_EQ(0, key(w->search_edit, VK_SHIFT, WM_KEYUP));
        EXPECT_EQ(c.rtl_after, w->rtl);
    }
    // Without a right-to-left layout installed nothing switches.
    _os_keyboard_find_rtl_ltr_proc = [](HKL *, HKL *) { return 0; };
    set(control_shift_action, 2);
    {
        // The right-hand chord asks for right to left and rtl is 0 at this point, so a 0 at the
        // end shows that the switch was refused.
        ScopedKeyboardState held({VK_CONTROL, VK_RCONTROL, VK_SHIFT, VK_RSHIFT});
        key(w->search_edit, VK_SHIFT);
    }
    key(w->search_edit, VK_SHIFT, WM_KEYUP);
    EXPECT_EQ(0, w->rtl);
}

}  // namespace keyboard_test
