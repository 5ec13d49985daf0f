#pragma once
// Popup menus of the test thread, read and answered without the foreground: a WH_MSGFILTER hook
// that, at the first MSGF_MENU call of a shown menu, dumps the popup (found by MN_GETHMENU on this
// process's "#32768" window) and then picks an item by posting keys to it, or closes it.
#include <windows.h>

#include <string>
#include <vector>

struct ProbedMenuItem {
    UINT id;           // 0 for a separator or a submenu without an id
    std::string text;  // UTF-8, with its mnemonic and the shortcut after a tab
    bool separator;
    bool grayed;
    bool checked;
    bool radio;
    bool bar_break;
    std::vector<ProbedMenuItem> submenu;
};

class MenuProbe {
public:
    // Without a pick the menu is closed with Escape.
    MenuProbe();
    ~MenuProbe();
    MenuProbe(const MenuProbe &) = delete;
    MenuProbe &operator=(const MenuProbe &) = delete;

    // Chooses the item reached by pressing Down that many times from the top (1: the first
    // enabled item), then Enter; a negative count closes the menu with Escape.
    MenuProbe &pick(int downs)
    {
        downs_ = downs;
        return *this;
    }

    bool shown() const { return shown_; }
    // The screen rectangle of the shown menu's window (its top-left is where it was opened).
    RECT rect() const { return rect_; }
    const std::vector<ProbedMenuItem> &items() const { return items_; }
    // The command ids of the items in order, 0 for a separator.
    std::vector<UINT> ids() const;

    static std::vector<ProbedMenuItem> dump(HMENU menu);

private:
    static LRESULT CALLBACK hook(int code, WPARAM wparam, LPARAM lparam);

    HHOOK hook_;
    UINT_PTR timer_ = 0;
    MenuProbe *saved_current_;
    int downs_ = -1;
    bool shown_ = false;
    RECT rect_ = {};
    std::vector<ProbedMenuItem> items_;
};
