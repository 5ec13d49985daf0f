// The test's stand-in for the hidden main window: a message-only window that the event queue
// notifies, and whose drain messages the test pumps itself.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include "services/event.h"

class EventWindow {
public:
    EventWindow()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"CorvenlakeEventTest";
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
        EXPECT_NE(nullptr, window_);
        event_init();
        event_set_window(window_);
    }
    ~EventWindow()
    {
        drain();
        event_kill();
        event_set_window(nullptr);
        DestroyWindow(window_);
    }
    EventWindow(const EventWindow &) = delete;
    EventWindow &operator=(const EventWindow &) = delete;

    HWND hwnd() const { return window_; }

    // Handles every drain message already queued; returns how many there were.
    int drain()
    {
        int count = 0;
        MSG msg;
        while (PeekMessageW(&msg, window_, EVENT_MESSAGE, EVENT_MESSAGE, PM_REMOVE)) {
            count++;
            event_process();
        }
        return count;
    }

    // Pumps drain messages until done() holds; false after the timeout.
    template <typename Done> bool pump_until(Done done, DWORD timeout_ms = 60000)
    {
        DWORD start = GetTickCount();
        while (!done()) {
            messages_ += drain();
            if (done()) break;
            DWORD waited = GetTickCount() - start;
            if (waited >= timeout_ms) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms - waited, QS_POSTMESSAGE);
        }
        return true;
    }

    // Drain messages handled by pump_until so far.
    int pumped() const { return messages_; }

private:
    HWND window_ = nullptr;
    int messages_ = 0;
};
