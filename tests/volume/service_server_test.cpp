// The pipe service run in this process as the service manager would run it: its control handler,
// its status reports, device events and the monitors' clock, with the manager's entry points
// recorded.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <dbt.h>
#include <winioctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "os/os_init.h"
#include "os/os_volume_image.h"
#include "service_support.h"
#include "support/harness.h"
#include "support/ntfs_builder.h"
#include "support/scoped_value.h"
#include "support/service_child.h"
#include "volume/service_client.h"
#include "volume/service_server_internal.h"

namespace service_server_test {

namespace {

SERVICE_STATUS_HANDLE const STATUS_MARKER = (SERVICE_STATUS_HANDLE)0x5151;

struct Registration {
    HANDLE recipient;
    DEV_BROADCAST_HANDLE filter;
    DWORD flags;
    HDEVNOTIFY marker;
};

// What the service told the manager and asked of it.
struct Manager {
    std::mutex lock;
    std::condition_variable changed;
    LPHANDLER_FUNCTION_EX handler = nullptr;
    std::vector<SERVICE_STATUS> reports;
    std::vector<Registration> registrations;
    std::vector<HDEVNOTIFY> unregistered;
    std::atomic<DWORD> now{1000000};
    bool give_handle = true;
    // While reset, the loop waits at the start of its next turn (it reads the clock first).
    HANDLE release = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ~Manager() { CloseHandle(release); }
};
Manager *manager;

SERVICE_STATUS_HANDLE WINAPI fake_register_handler(LPCWSTR, LPHANDLER_FUNCTION_EX handler, LPVOID)
{
    std::lock_guard<std::mutex> hold(manager->lock);
    manager->handler = handler;
    return manager->give_handle ? STATUS_MARKER : nullptr;
}

BOOL WINAPI fake_set_status(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    std::lock_guard<std::mutex> hold(manager->lock);
    EXPECT_EQ(handle, STATUS_MARKER);
    manager->reports.push_back(*status);
    manager->changed.notify_all();
    return TRUE;
}

HDEVNOTIFY WINAPI fake_register_device(HANDLE recipient, LPVOID filter, DWORD flags)
{
    std::lock_guard<std::mutex> hold(manager->lock);
    Registration r = {recipient, *(DEV_BROADCAST_HANDLE *)filter, flags,
                      (HDEVNOTIFY)(uintptr_t)(0x7000 + manager->registrations.size())};
    manager->registrations.push_back(r);
    manager->changed.notify_all();
    return r.marker;
}

BOOL WINAPI fake_unregister_device(HDEVNOTIFY marker)
{
    std::lock_guard<std::mutex> hold(manager->lock);
    manager->unregistered.push_back(marker);
    return TRUE;
}

DWORD fake_tick()
{
    WaitForSingleObject(manager->release, INFINITE);
    return manager->now.load();
}

// The service body on a thread of its own, as ServiceMain runs it.
class InProcessService {
public:
    InProcessService()
        : handler_(os_RegisterServiceCtrlHandlerExW, fake_register_handler),
          device_(os_RegisterDeviceNotificationW, fake_register_device),
          undevice_(os_UnregisterDeviceNotification, fake_unregister_device),
          status_(_service_server_set_status, fake_set_status), tick_(_service_server_tick, fake_tick),
          service_flag_(debug_is_service, debug_is_service), name_(unique_service_pipe_name()),
          pipe_(service_pipe_name, (char *)name_.c_str())
    {
        manager = &state;
    }
    ~InProcessService()
    {
        if (thread_) stop();
        manager = nullptr;
    }
    // Starts the body; true once its pipe exists.
    bool start()
    {
        thread_ = CreateThread(nullptr, 0, body, this, 0, nullptr);
        std::unique_lock<std::mutex> hold(state.lock);
        if (!state.changed.wait_for(hold, std::chrono::seconds(60), [&] { return !state.reports.empty(); })) {
            return false;
        }
        hold.unlock();
        // The first instance follows the first report on the same thread at once.
        while (!WaitNamedPipeW(to_wide(name_).c_str(), NMPWAIT_USE_DEFAULT_WAIT) &&
               GetLastError() == ERROR_FILE_NOT_FOUND) {
            SwitchToThread();
        }
        return true;
    }
    DWORD control(DWORD code, DWORD type = 0, void *data = nullptr)
    {
        return state.handler(code, type, data, nullptr);
    }
    void stop()
    {
        control(SERVICE_CONTROL_STOP);
        join();
    }
    void join()
    {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    const std::string &name() const { return name_; }
    // Moves the service's clock; the loop sees it at its next turn.
    void advance(DWORD ms) { state.now += ms; }
    bool wait_registrations(size_t n)
    {
        std::unique_lock<std::mutex> hold(state.lock);
        return state.changed.wait_for(hold, std::chrono::seconds(60),
                                      [&] { return state.registrations.size() >= n; });
    }
    Manager state;

private:
    static DWORD WINAPI body(void *self)
    {
        _service_server_test_entry(((InProcessService *)self)->name_.c_str(), nullptr);
        return 0;
    }
    EntryOverride<decltype(os_RegisterServiceCtrlHandlerExW)> handler_;
    EntryOverride<decltype(os_RegisterDeviceNotificationW)> device_;
    EntryOverride<decltype(os_UnregisterDeviceNotification)> undevice_;
    ScopedValue<decltype(_service_server_set_status)> status_;
    ScopedValue<decltype(_service_server_tick)> tick_;
    ScopedValue<int32_t> service_flag_;
    std::string name_;
    ScopedValue<char *> pipe_;
    HANDLE thread_ = nullptr;
};

int64_t append(const std::string &journal, uint64_t frn)
{
    os_volume_image_change change = {USN_REASON_FILE_CREATE, 0x20, frn, NTFS_ROOT_FRN, 1, "n.txt"};
    return os_volume_image_journal_append(journal.c_str(), &change);
}

os_usn_read_v0 wait_from_now(const std::string &journal)
{
    os_volume_image_journal_info info;
    std::memset(&info, 0, sizeof info);
    os_volume_image_journal_get_info(journal.c_str(), &info);
    return {info.next_usn, 0xFFFFFFFF, 0, 0, 1, info.journal_id};
}

DEV_BROADCAST_HANDLE handle_event(const Registration &r, const GUID &guid = GUID{})
{
    DEV_BROADCAST_HANDLE e;
    std::memset(&e, 0, sizeof e);
    e.dbch_size = sizeof e;
    e.dbch_devicetype = DBT_DEVTYP_HANDLE;
    e.dbch_handle = r.filter.dbch_handle;
    e.dbch_hdevnotify = r.marker;
    e.dbch_eventguid = guid;
    return e;
}

constexpr GUID DISMOUNT = {0xd16a55e8, 0x1059, 0x11d2, {0x8f, 0xfd, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};
constexpr GUID DISMOUNT_FAILED = {
    0xe3c5b178, 0x105d, 0x11d2, {0x8f, 0xfd, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};
constexpr GUID LOCK = {0x50708874, 0xc9af, 0x11d1, {0x8f, 0xef, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};
constexpr GUID LOCK_FAILED = {0xae2eed10, 0x0ba8, 0x11d2, {0x8f, 0xfb, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};
constexpr GUID UNLOCK = {0x9a8c3d68, 0xd0cb, 0x11d1, {0x8f, 0xef, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};
constexpr GUID OTHER = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

}

// Status reports, the control handler before and after a stop, and the pipe after the loop.
TEST(ServiceServerInProcess, ControlsAndReportsThroughStopAndNoPipeAfter)
{
    InProcessService service;
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.control(SERVICE_CONTROL_INTERROGATE), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    // The loop stays before its next turn while the handler answers after the stop.
    ResetEvent(service.state.release);
    EXPECT_EQ(service.control(SERVICE_CONTROL_STOP), (DWORD)NO_ERROR);
    EXPECT_EQ(service.control(SERVICE_CONTROL_INTERROGATE), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    DEV_BROADCAST_HANDLE e = handle_event({nullptr, {}, 0, (HDEVNOTIFY)0x7000});
    EXPECT_EQ(service.control(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEQUERYREMOVE, &e), (DWORD)NO_ERROR);
    SetEvent(service.state.release);
    service.join();
    std::vector<DWORD> states;
    for (const SERVICE_STATUS &s : service.state.reports) {
        states.push_back(s.dwCurrentState);
        EXPECT_EQ(s.dwServiceType, 0x30u);
        EXPECT_EQ(s.dwControlsAccepted, (DWORD)SERVICE_ACCEPT_STOP);
        EXPECT_EQ(s.dwWaitHint, 3000u);
    }
    // Running twice (the loop, the interrogation), then only stop-pending until stopped.
    ASSERT_EQ(states.size(), 7u);
    EXPECT_EQ(states[0], (DWORD)SERVICE_RUNNING);
    EXPECT_EQ(states[1], (DWORD)SERVICE_RUNNING);
    for (size_t i = 2; i < 6; i++) EXPECT_EQ(states[i], (DWORD)SERVICE_STOP_PENDING) << i;
    EXPECT_EQ(states[6], (DWORD)SERVICE_STOPPED);
    // The listening instance went with the loop.
    HANDLE h = CreateFileW(to_wide(service.name()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

    // Without a status handle the body ends at once: no loop, no pipe, no report.
    InProcessService refused;
    refused.state.give_handle = false;
    _service_server_test_entry(refused.name().c_str(), nullptr);
    EXPECT_TRUE(refused.state.reports.empty());
    EXPECT_FALSE(WaitNamedPipeW(to_wide(refused.name()).c_str(), NMPWAIT_USE_DEFAULT_WAIT));
}

// Device events act on the monitor whose notification they name: stopping, restarting or
// forgetting it; anything else leaves it as it was.
TEST(ServiceServerInProcess, DeviceEventsActOnTheMonitorTheyName)
{
    ImageVolume v(ntfs_fixture_image("basic.img"));
    ASSERT_TRUE(os_volume_image_journal_activate(v.journal.c_str()));
    enum Effect { stops, restarts, forgets, nothing };
    struct Case {
        const char *name;
        DWORD type;
        GUID guid;
        Effect effect;
        bool volume_record = false;  // a DEV_BROADCAST_VOLUME instead
        bool other_marker = false;
    };
    const Case cases[] = {
        {"query remove", DBT_DEVICEQUERYREMOVE, {}, stops},
        {"remove pending", DBT_DEVICEREMOVEPENDING, {}, stops},
        {"dismount", DBT_CUSTOMEVENT, DISMOUNT, stops},
        {"lock", DBT_CUSTOMEVENT, LOCK, stops},
        {"query remove failed", DBT_DEVICEQUERYREMOVEFAILED, {}, restarts},
        {"dismount failed", DBT_CUSTOMEVENT, DISMOUNT_FAILED, restarts},
        {"lock failed", DBT_CUSTOMEVENT, LOCK_FAILED, restarts},
        {"unlock", DBT_CUSTOMEVENT, UNLOCK, restarts},
        {"remove complete", DBT_DEVICEREMOVECOMPLETE, {}, forgets},
        {"an unknown event", DBT_CUSTOMEVENT, OTHER, nothing},
        {"a volume record", DBT_DEVICEQUERYREMOVE, {}, nothing, true},
        {"no monitor's marker", DBT_DEVICEQUERYREMOVE, {}, nothing, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InProcessService service;
        ASSERT_TRUE(service.start());
        ClientEvents events;
        service_client *client = service_client_connect(ClientEvents::callback, &events);
        ASSERT_NE(client, nullptr);
        os_usn_read_v0 read = wait_from_now(v.journal);
        uint32_t id = service_client_ntfs_monitor_add(client, v.volume.c_str(), &read);
        ASSERT_EQ(id, 0u);
        ASSERT_EQ(service_client_monitor_start_all(client), 1);
        ASSERT_TRUE(service.wait_registrations(1));
        Registration r = service.state.registrations[0];
        EXPECT_EQ(r.recipient, (HANDLE)STATUS_MARKER);
        EXPECT_EQ(r.filter.dbch_size, 56u);
        EXPECT_EQ(r.filter.dbch_devicetype, (DWORD)DBT_DEVTYP_HANDLE);
        EXPECT_NE(r.filter.dbch_handle, nullptr);
        EXPECT_EQ(r.flags, (DWORD)DEVICE_NOTIFY_SERVICE_HANDLE);

        if (c.effect == restarts) {
            // Stopped first; the event ends the pause at once.
            DEV_BROADCAST_HANDLE stop = handle_event(r);
            service.control(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEQUERYREMOVE, &stop);
            EXPECT_EQ(service_client_get_version(client), 1);
        }
        DEV_BROADCAST_HANDLE e = handle_event(r, c.guid);
        if (c.other_marker) e.dbch_hdevnotify = (HDEVNOTIFY)0x6FFF;
        DEV_BROADCAST_VOLUME volume = {sizeof volume, DBT_DEVTYP_VOLUME, 0, 1, 0};
        EXPECT_EQ(
            service.control(SERVICE_CONTROL_DEVICEEVENT, c.type, c.volume_record ? (void *)&volume : &e),
            (DWORD)NO_ERROR);
        if (c.effect == forgets) {
            // The notification is gone; a later event naming it finds no monitor.
            EXPECT_EQ(service_client_get_version(client), 1);
            DEV_BROADCAST_HANDLE stop = handle_event(r);
            service.control(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEQUERYREMOVE, &stop);
        }
        EXPECT_EQ(service_client_get_version(client), 1);
        append(v.journal, 40);
        if (c.effect == stops) {
            // Paused for 30 seconds of the service's clock.
            EXPECT_EQ(service_client_get_version(client), 1);
            EXPECT_EQ(events.count(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE), 0u);
            service.advance(30000);
            EXPECT_EQ(service_client_get_version(client), 1);
        }
        EXPECT_TRUE(events.wait(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, id));
        if (c.effect == forgets) {
            std::lock_guard<std::mutex> hold(service.state.lock);
            EXPECT_EQ(service.state.unregistered, std::vector<HDEVNOTIFY>{r.marker});
        }
        service_client_destroy(client);
        service.stop();
        // A client that went has its notifications unregistered.
        EXPECT_EQ(service.state.unregistered.size(), 1u);
    }
}

// The monitors' clock: a notification holds the next read back a second, a failed read thirty
// seconds, and retry-soon cuts long pauses to three seconds from the command.
TEST(ServiceServerInProcess, MonitorPausesFollowTheServiceClock)
{
    ImageVolume v(ntfs_fixture_image("basic.img"));
    ASSERT_TRUE(os_volume_image_journal_activate(v.journal.c_str()));
    InProcessService service;
    ASSERT_TRUE(service.start());
    ClientEvents events;
    service_client *client = service_client_connect(ClientEvents::callback, &events);
    ASSERT_NE(client, nullptr);
    os_usn_read_v0 read = wait_from_now(v.journal);
    uint32_t id = service_client_ntfs_monitor_add(client, v.volume.c_str(), &read);
    // Only added monitors start: one added after the start stays idle.
    ASSERT_EQ(service_client_monitor_start_all(client), 1);
    uint32_t late = service_client_ntfs_monitor_add(client, v.volume.c_str(), &read);
    ASSERT_EQ(late, 1u);
    int64_t usn = append(v.journal, 40);
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, id));

    // Resumed 200 ms after its notification: nothing before the full second.
    service.advance(200);
    read.start_usn = usn + 1;
    ASSERT_EQ(service_client_ntfs_monitor_resume(client, id, &read), 1);
    usn = append(v.journal, 41);
    service.advance(799);
    EXPECT_EQ(service_client_get_version(client), 1);
    EXPECT_EQ(events.count(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, id), 1u);
    service.advance(1);
    EXPECT_EQ(service_client_get_version(client), 1);
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, id, 2));

    // A stop in state 3 keeps it; after the resume nothing until the stop + 30000.
    ASSERT_EQ(service_client_ntfs_monitor_stop(client, id), 1);
    read.start_usn = usn + 1;
    ASSERT_EQ(service_client_ntfs_monitor_resume(client, id, &read), 1);
    usn = append(v.journal, 42);
    // Retry-soon 1000 ms into the pause: the read comes 3000 ms after the command.
    service.advance(1000);
    ASSERT_EQ(service_client_monitor_retry_soon(client), 1);
    service.advance(2999);
    EXPECT_EQ(service_client_get_version(client), 1);
    EXPECT_EQ(events.count(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, id), 2u);
    service.advance(1);
    EXPECT_EQ(service_client_get_version(client), 1);
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, id, 3));

    // Restart ends a pause at once.
    ASSERT_EQ(service_client_ntfs_monitor_stop(client, id), 1);
    read.start_usn = usn + 1;
    ASSERT_EQ(service_client_ntfs_monitor_resume(client, id, &read), 1);
    append(v.journal, 43);
    ASSERT_EQ(service_client_ntfs_monitor_restart(client, id), 1);
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, id, 4));

    EXPECT_EQ(events.count(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, late), 0u);
    service_client_destroy(client);
    service.stop();
}

// A message begun must end within thirty seconds of the service's clock; an idle connection
// may wait for ever.
TEST(ServiceServerInProcess, AnUnfinishedMessageIsDroppedAfterItsDeadline)
{
    InProcessService service;
    ASSERT_TRUE(service.start());
    RawClient slow(to_wide(service.name()));
    ASSERT_TRUE(slow.ok());
    slow.write(std::string("\x0c\x00\x00\x00\x00", 5));
    // The probe asks within each idle time of its own, and the clock reaches the slow message's
    // deadline a step at a time.
    RawClient probe(to_wide(service.name()));
    EXPECT_EQ(probe.call(msg(0)), ok(u32s(8)));
    for (DWORD step : {9999u, 9999u, 9999u, 2u}) {
        service.advance(step);
        EXPECT_EQ(probe.call(msg(0)), ok(u32s(8)));
    }
    service.advance(1);
    EXPECT_EQ(probe.call(msg(0)), ok(u32s(8)));
    EXPECT_TRUE(slow.wait_closed());
    service.stop();
}

// Idle connections cannot shut the service to its real client: at the limit the oldest one without
// a monitor gives its place, and each goes after its idle time, while a monitor keeps its own.
TEST(ServiceServerInProcess, IdleConnectionsGiveWayAndTimeOutButMonitorsStay)
{
    ImageVolume v(ntfs_fixture_image("basic.img"));
    ASSERT_TRUE(os_volume_image_journal_activate(v.journal.c_str()));
    InProcessService service;
    ASSERT_TRUE(service.start());
    const std::wstring name = to_wide(service.name());
    // The oldest connection holds a monitor.
    RawClient monitoring(name);
    os_usn_read_v0 read = wait_from_now(v.journal);
    ASSERT_EQ(monitoring.call(msg(32, cstr(v.volume) + std::string((const char *)&read, 40))), ok(u32s(0)));
    std::vector<std::unique_ptr<RawClient>> idle;
    for (uint32_t i = 1; i < SERVICE_SERVER_MAX_CONNECTIONS; i++) {
        idle.push_back(std::make_unique<RawClient>(name));
        ASSERT_TRUE(idle.back()->ok()) << i << " " << idle.back()->open_error();
    }
    // Every place is taken, yet an instance listens: the program's own client connects and
    // reads the volume.
    ASSERT_TRUE(WaitNamedPipeW(name.c_str(), 30000));
    ClientEvents events;
    service_client *client = service_client_connect(ClientEvents::callback, &events);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(service_client_open_volume(client, v.volume.c_str()), 1);
    ntfs_volume_info info;
    EXPECT_EQ(service_client_ntfs_get_volume_info(client, &info), 1);
    EXPECT_TRUE(idle[0]->wait_closed());

    RawClient probe(name);
    service.advance(SERVICE_SERVER_IDLE_TIMEOUT_MS - 1);
    EXPECT_EQ(probe.call(msg(0)), ok(u32s(8)));
    service.advance(1);
    EXPECT_EQ(probe.call(msg(0)), ok(u32s(8)));
    for (size_t i = 1; i < idle.size(); i++) EXPECT_TRUE(idle[i]->wait_closed()) << i;
    EXPECT_EQ(monitoring.call(msg(0)), ok(u32s(8)));
    service_client_destroy(client);
    service.stop();
}

}  // namespace service_server_test
