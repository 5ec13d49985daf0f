#pragma once
// Monitors of the test's choosing: the optional monitor entries (MonitorFromRect,
// EnumDisplayMonitors, GetMonitorInfoW) answer from a list of rectangles for a scope.
#include <windows.h>

#include <vector>

#include "os/os_init.h"
#include "os/os_monitor.h"
#include "support/harness.h"

struct FakeMonitor {
    RECT monitor;
    RECT work;
};

// Serves the monitors given to use() (the first one primary) for its life. Start-up binds the
// real GetMonitorInfoW: make it after the platform start-up.
class FakeMonitors {
public:
    FakeMonitors();
    ~FakeMonitors();
    FakeMonitors(const FakeMonitors &) = delete;
    FakeMonitors &operator=(const FakeMonitors &) = delete;
    void use(std::vector<FakeMonitor> monitors);

private:
    EntryOverride<decltype(os_MonitorFromRect)> from_rect_;
    EntryOverride<decltype(os_EnumDisplayMonitors)> enumerate_;
    EntryOverride<decltype(os_GetMonitorInfoW)> info_;
};
