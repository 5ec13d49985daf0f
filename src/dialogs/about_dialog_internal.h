#pragma once
// Internals of the About dialog reached by its tests: the tick rules, the ticker's step, the fades
// and the placement of the credits lines.
#include <windows.h>

#include <atomic>
#include <cstdint>

struct os_thread;

// The credits scroll from 0 to this position, one step per tick.
constexpr int ABOUT_CREDITS_END = 3500;
// Ticks of rest after the scroll and after the fade.
constexpr int ABOUT_CREDITS_PAUSE = 128;
constexpr int ABOUT_FADE_STEP = 3;
// One tick of the credits every this many milliseconds.
constexpr uint32_t ABOUT_TICK_MS = 10;

struct about_dialog {
    int position;    // 0 .. ABOUT_CREDITS_END
    int fade_level;  // 255 opaque
    int pause;       // ticks still to ignore
    int credits_on;
    int phase;  // 1 scrolling, 2 fading
    HBITMAP banner;
    int credits_off_rect[4];  // the Credits button while the texts show (x, y, width, height, 96-DPI)
    int credits_on_rect[4];   // the same while the credits roll
    HWND dialog;
    HFONT link_font, normal_font, bold_font;
    os_thread *ticker;
    HANDLE stop;  // set to end the ticker; exists while it runs
};

// Tickers running now, in every dialog.
extern std::atomic<int> _about_live_tickers;
// How often the tickers have woken up to look at the clock, in every dialog.
extern std::atomic<int> _about_ticker_wakeups;

// Applies that many ticks; returns how many were not pause ticks (0: nothing to redraw).
int _about_apply_ticks(about_dialog *about, int ticks);
// The ticker's bookkeeping for elapsed milliseconds: returns the ticks to post (one per
// ABOUT_TICK_MS) and keeps the rest, less than one tick, in the accumulator.
int _about_ticker_step(uint32_t *accumulator, uint32_t elapsed_ms);
// Blends count 32-bit pixels towards white with the factor (0 white, 255 unchanged).
void _about_fade_row(uint8_t *pixels, int count, int factor);
// The top of the first credits line in the credits area of height ch, with line height lh, for a
// text of line_feeds line feeds at that position.
int _about_first_line_top(int ch, int lh, int line_feeds, int position, int dpi_y);

// One part of a credits line as it is drawn.
struct about_line_part {
    const char *text;
    int32_t len;
    int bold;
    int x;  // left edge
};
// Splits a credits line into its parts (one, or two around a "|") and places them around the
// centre cx; width_of measures a part in the normal or bold font. Returns the number of parts.
int _about_layout_credits_line(const char *line, int32_t len, int cx, int lh0,
                               int (*width_of)(void *context, const char *text, int32_t len, int bold),
                               void *context, about_line_part parts[2]);
// Draws one credits line at y into the DC.
void _about_draw_credits_line(HDC dc, about_dialog *about, const char *line, int32_t len, int y, int cx,
                              int lh0);

INT_PTR CALLBACK _about_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
void _about_credits_on(about_dialog *about);
void _about_credits_off(about_dialog *about);
LRESULT CALLBACK about_link_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
