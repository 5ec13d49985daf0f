/*
 * Answers the monitor queries from a list of rectangles. use() fills the list and the three fake
 * entries read it; a handle is the address of a list element, so it is good only until the list is
 * replaced or cleared.
 */
#include "support/fake_monitors.h"

#include <algorithm>
#include <cstdint>

namespace {

// The monitors the fake entries report; their handles are the records' addresses, which no real
// monitor handle can be.
std::vector<FakeMonitor> fake_monitors;

int64_t overlap_area(const RECT &a, const RECT &b)
{
    // Widened to 64 bits before subtracting, so extreme coordinates cannot overflow. Spans 0..100
    // and 80..200 share 100 - 80 = 20; a gap comes out negative and counts as no overlap.
    int64_t w = (int64_t)std::min(a.right, b.right) - std::max(a.left, b.left);
    int64_t h = (int64_t)std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

int64_t distance(const RECT &a, const RECT &b)
{
    // The gap along one axis, 0 when the spans meet: right edge 100 and left edge 130 give 30.
    int64_t dx = std::max<int64_t>({0, (int64_t)b.left - a.right, (int64_t)a.left - b.right});
    int64_t dy = std::max<int64_t>({0, (int64_t)b.top - a.bottom, (int64_t)a.top - b.bottom});
    return dx * dx + dy * dy;
}

HMONITOR WINAPI fake_monitor_from_rect(LPCRECT rect, DWORD)
{
    FakeMonitor *best = nullptr;
    int64_t best_area = -1, best_distance = INT64_MAX;
    for (FakeMonitor &m : fake_monitors) {
        int64_t area = overlap_area(*rect, m.monitor), d = distance(*rect, m.monitor);
        // Starting from -1, the first monitor is always taken; distance decides only while nothing
        // overlaps.
        if (area > best_area || (area == 0 && best_area == 0 && d < best_distance)) {
            best = &m;
            best_area = area;
            best_distance = d;
        }
    }
    return (HMONITOR)best;
}

BOOL WINAPI fake_enum_display_monitors(HDC, LPCRECT, MONITORENUMPROC proc, LPARAM data)
{
    for (FakeMonitor &m : fake_monitors)
        if (!proc((HMONITOR)&m, nullptr, &m.monitor, data)) break;
    return TRUE;
}

BOOL WINAPI fake_get_monitor_info(HMONITOR handle, LPMONITORINFO info)
{
    for (FakeMonitor &m : fake_monitors)
        if ((HMONITOR)&m == handle) {
            info->rcMonitor = m.monitor;
            info->rcWork = m.work;
            info->dwFlags = &m == &fake_monitors[0] ? MONITORINFOF_PRIMARY : 0;
            return TRUE;
        }
    SetLastError(ERROR_INVALID_MONITOR_HANDLE);
    return FALSE;
}

}  // namespace

FakeMonitors::FakeMonitors()
    : from_rect_(os_MonitorFromRect, fake_monitor_from_rect),
      enumerate_(os_EnumDisplayMonitors, fake_enum_display_monitors),
      info_(os_GetMonitorInfoW, fake_get_monitor_info)
{
}

FakeMonitors::~FakeMonitors()
{
    fake_monitors.clear();
}

void FakeMonitors::use(std::vector<FakeMonitor> monitors)
{
    fake_monitors = std::move(monitors);
}
