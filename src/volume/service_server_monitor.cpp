// The pipe service's journal monitors: one waiting journal read per monitored volume, a
// notification when it completes, and the device events that close and reopen their handles.
#include <windows.h>
// After windows.h, which they need.
#include <dbt.h>
#include <winioctl.h>

#include <cstring>
#include <initializer_list>

#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "os/os_thread.h"
#include "os/os_volume.h"
#include "volume/service_protocol.h"
#include "volume/service_server_internal.h"

namespace {

// The waiting read offers this much output; it only needs to complete.
constexpr DWORD WAIT_READ_BYTES = 9;

// Add and resume copy this many bytes from the caller's buffer, which must hold at least that
// many. For NTFS the last 8 bytes of read_data keep the zeros from add's memset.
uint32_t _read_data_size(const usn_monitor *m)
{
    return m->refs ? SERVICE_READ_V1_SIZE : SERVICE_READ_V0_SIZE;
}

const char *_kind(const usn_monitor *m)
{
    return m->refs ? "refs" : "ntfs";
}

// The payload is the monitor's id alone. Each kind counts its ids from 0, so the reply code has to
// tell NTFS monitor 0 from ReFS monitor 0.
void _notify(service_connection *c, usn_monitor *m, bool out_of_date)
{
    uint32_t code = m->refs ? (out_of_date ? SERVICE_SERVER_REPLY_REFS_MONITOR_OUT_OF_DATE
                                           : SERVICE_SERVER_REPLY_REFS_MONITOR_DATA_AVAILABLE)
                            : (out_of_date ? SERVICE_SERVER_REPLY_NTFS_MONITOR_OUT_OF_DATE
                                           : SERVICE_SERVER_REPLY_NTFS_MONITOR_DATA_AVAILABLE);
    uint8_t id[4];
    service_put_u32(id, m->id);
    _service_server_reply(c, code, id, 4);
}

// INVALID_HANDLE_VALUE marks a closed handle, so closing twice does nothing.
void _close_handle(HANDLE *handle)
{
    if (*handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
    *handle = INVALID_HANDLE_VALUE;
}

// Ends a waiting read: cancelled, its completion waited for, the monitor idle again.
void _cancel_pending(usn_monitor *m)
{
    // Other states pass through untouched, which lets a monitor be closed without losing
    // DATA_AVAILABLE or OUT_OF_DATE.
    if (m->state != SERVICE_MONITOR_READ_PENDING) return;
    os_cancel_io(m->wait_handle);
    DWORD done;
    // TRUE blocks until the read has really ended. The OVERLAPPED and the output buffer lie inside
    // the monitor, so freeing it or closing its event earlier would leave the system writing into
    // memory that is no longer the read's.
    GetOverlappedResult(m->wait_handle, &m->overlapped, &done, TRUE);
    m->state = SERVICE_MONITOR_IDLE;
}

// Reached from a read that completes at once and from one that completes later. The next read
// needs both the client's resume and the end of the delay: notified at tick 1000 and resumed at
// 1200, the monitor is idle but reads again only from tick 2000.
void _data_available(service_connection *c, usn_monitor *m, _service_server_clock *clock)
{
    debug_printf("data available on %s monitor %d\n", _kind(m), (int)m->id);
    m->state = SERVICE_MONITOR_DATA_AVAILABLE;
    // At most one notification a second, however fast the journal grows.
    m->delay = SERVICE_MONITOR_NOTIFY_DELAY_MS;
    m->delay_start = clock->now;
    _notify(c, m, false);
    _service_server_lower_timeout(clock, SERVICE_MONITOR_NOTIFY_DELAY_MS);
}

// Sorts a failed open or read into two outcomes: out of date, which is reported to the client and
// final, or a silent retry after a delay. Neither caller leaves the state at READ_PENDING, so the
// close in here has no read to wait for.
void _read_failed(service_connection *c, usn_monitor *m, DWORD code, _service_server_clock *clock)
{
    // The journal is off, being deleted, or no longer holds the wanted record, so repeating the
    // same read cannot help. OUT_OF_DATE is an end state: the poll does not act on it, resume
    // takes only DATA_AVAILABLE and start-all only ADDED.
    if (code == ERROR_JOURNAL_DELETE_IN_PROGRESS || code == ERROR_JOURNAL_NOT_ACTIVE ||
        code == ERROR_JOURNAL_ENTRY_DELETED) {
        debug_color_printf(DEBUG_RED, "DeviceIoControl out of date %d %s\n", (int)code, m->path);
        m->state = SERVICE_MONITOR_OUT_OF_DATE;
        _notify(c, m, true);
        _service_server_monitor_close(m);
        return;
    }
    // A journal that was deleted and created again has a new id, and positions in the old one mean
    // nothing there. The check needs an open volume; when the open or the query failed, the
    // failure counts as temporary.
    if (m->wait_handle != INVALID_HANDLE_VALUE) {
        os_usn_journal_data data;
        if (!m->refs) debug_printf("check journal ids volume %d\n", (int)m->id);
        if (os_usn_journal_query(m->wait_handle, &data)) {
            if (!m->refs) {
                debug_printf("check journal ids\n");
                debug_printf("%I64u %I64u\n", data.usn_journal_id, m->read_data.usn_journal_id);
            }
            if (data.usn_journal_id != m->read_data.usn_journal_id) {
                debug_color_printf(DEBUG_RED, "Journal ID changed\n");
                m->state = SERVICE_MONITOR_OUT_OF_DATE;
                _notify(c, m, true);
                _service_server_monitor_close(m);
                return;
            }
        }
    }
    debug_color_printf(DEBUG_RED, "DeviceIoControl failed %d (%s) retrying in 30 seconds...\n", (int)code,
                       m->path);
    // IDLE makes the poll call _start_read once the delay is over. The close below leaves state
    // and delay alone but drops the handle, so the retry opens the volume afresh.
    m->state = SERVICE_MONITOR_IDLE;
    m->delay = SERVICE_MONITOR_RETRY_DELAY_MS;
    m->delay_start = clock->now;
    _service_server_lower_timeout(clock, SERVICE_MONITOR_RETRY_DELAY_MS);
    _service_server_monitor_close(m);
}

// Opens the volume if needed, registers for its device events and issues the waiting read. The
// result is a notification at once, a pending read for later polls, or _read_failed.
void _start_read(service_connection *c, usn_monitor *m, _service_server_clock *clock)
{
    if (m->wait_handle == INVALID_HANDLE_VALUE) {
        m->wait_handle = os_volume_open(m->path, GENERIC_READ, 1);
        debug_printf("open volume %u %p\n", m->id, (void *)m->wait_handle);
    }
    debug_printf("update monitor %d read: hcjoverlapped %d\n", (int)m->id,
                 m->wait_handle != INVALID_HANDLE_VALUE ? 1 : 0);
    if (m->wait_handle == INVALID_HANDLE_VALUE) {
        _read_failed(c, m, GetLastError(), clock);
        return;
    }
    // Registration needs the service's status handle; without one the monitor runs without device
    // events. A registration outlives _service_server_monitor_stop, hence the test for an existing
    // one. A failed registration does not stop the read, and the next start tries again.
    if (_service_server.status_handle && !m->notification) {
        DEV_BROADCAST_HANDLE filter;
        std::memset(&filter, 0, sizeof filter);
        filter.dbch_size = sizeof filter;
        filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
        filter.dbch_handle = m->wait_handle;
        m->notification = os_register_device_notification(_service_server.status_handle, &filter,
                                                          DEVICE_NOTIFY_SERVICE_HANDLE);
        debug_printf("RegisterDeviceNotification monitor %d %p %d\n", (int)m->id, (void *)m->notification,
                     (int)GetLastError());
        if (!m->notification) {
            debug_color_printf(DEBUG_RED, "RegisterDeviceNotification monitor %d failed! %d\n", (int)m->id,
                               (int)GetLastError());
        }
    }
    // The event is reused from read to read and survives a stop; only a full close destroys it.
    if (!m->overlapped.hEvent) m->overlapped.hEvent = os_event_create();
    m->overlapped.Offset = 0;
    m->overlapped.OffsetHigh = 0;
    m->bytes_returned = 0;
    // Both kinds pass the same read_data, NTFS only its shorter form. Resume refuses to change it
    // unless the state is DATA_AVAILABLE, so it stays fixed while a read is pending.
    bool ok = m->refs ? os_usn_journal_read(m->wait_handle, &m->read_data, m->output, WAIT_READ_BYTES,
                                            &m->bytes_returned, &m->overlapped)
                      : os_device_io_control(m->wait_handle, FSCTL_READ_USN_JOURNAL, &m->read_data,
                                             SERVICE_READ_V0_SIZE, m->output, WAIT_READ_BYTES,
                                             &m->bytes_returned, &m->overlapped) != 0;
    if (ok) {
        _data_available(c, m, clock);
        return;
    }
    DWORD error = GetLastError();
    // The usual case: no data yet. The state puts the event into the loop's wait set, and a later
    // poll collects the result.
    if (error == ERROR_IO_PENDING) {
        m->state = SERVICE_MONITOR_READ_PENDING;
        debug_printf(m->refs ? "READING REFS %d\n" : "READING NTFS %d\n", (int)m->id);
        return;
    }
    _read_failed(c, m, error, clock);
}

// One step of the monitor's state machine. A running delay comes before everything else, whatever
// the state, and only lowers the loop's time-out to what remains.
void _poll(service_connection *c, usn_monitor *m, _service_server_clock *clock)
{
    if (m->delay) {
        // Unsigned subtraction stays right when the tick count wraps: start 0xFFFFFF00 and now
        // 0x100 give 0x200, 512 ms, so a delay of 1000 has 488 left.
        DWORD elapsed = clock->now - m->delay_start;
        if (elapsed < m->delay) {
            _service_server_lower_timeout(clock, m->delay - elapsed);
            return;
        }
        m->delay = 0;
    }
    if (m->state == SERVICE_MONITOR_READ_PENDING) {
        DWORD done;
        // FALSE asks without waiting. ERROR_IO_INCOMPLETE only means that the read is still
        // running, so the monitor stays pending.
        if (GetOverlappedResult(m->wait_handle, &m->overlapped, &done, FALSE)) {
            _data_available(c, m, clock);
        } else {
            DWORD error = GetLastError();
            if (error != ERROR_IO_INCOMPLETE) {
                // The read is over: the monitor is no longer waiting on it.
                m->state = SERVICE_MONITOR_IDLE;
                _read_failed(c, m, error, clock);
            }
        }
    } else if (m->state == SERVICE_MONITOR_IDLE) {
        // Only idle monitors start a read: added ones wait for start-all, notified ones for a
        // resume, and out-of-date ones stay as they are.
        _start_read(c, m, clock);
    }
}

// Leaves an empty table that can be filled again, with ids starting from 0.
void _table_free(usn_monitor_table *table)
{
    for (uint32_t i = 0; i < table->count; i++) _service_server_monitor_free(table->monitors[i]);
    if (table->monitors) mem_free(table->monitors);
    table->monitors = nullptr;
    table->count = 0;
    table->capacity = 0;
}

usn_monitor *_find_by_notification(HDEVNOTIFY notification)
{
    // Unregistered monitors hold null too, so a null key would match the first of them.
    if (!notification) return nullptr;
    for (service_connection *c = _service_server.first; c; c = c->next) {
        for (usn_monitor_table *table : {&c->ntfs_monitors, &c->refs_monitors}) {
            for (uint32_t i = 0; i < table->count; i++) {
                if (table->monitors[i]->notification == notification) return table->monitors[i];
            }
        }
    }
    return nullptr;
}

}

// The id is the monitor's index in its table. Monitors are freed only with their whole table, so
// an id stays valid until then. The new monitor does nothing until
// _service_server_monitors_start_all moves it out of ADDED.
uint32_t _service_server_monitor_add(service_connection *c, int refs, const char *path, const void *read_data)
{
    usn_monitor_table *table = refs ? &c->refs_monitors : &c->ntfs_monitors;
    if (table->count >= SERVICE_SERVER_MAX_MONITORS) return 0xFFFFFFFF;
    usn_monitor *m = (usn_monitor *)mem_alloc(sizeof *m);
    std::memset(m, 0, sizeof *m);
    m->refs = refs;
    m->state = SERVICE_MONITOR_ADDED;
    m->path = utf8_alloc(path);
    m->wait_handle = INVALID_HANDLE_VALUE;
    m->read_handle = INVALID_HANDLE_VALUE;
    m->id = table->count;
    std::memcpy(&m->read_data, read_data, _read_data_size(m));
    // Capacity doubles from 1: the fifth monitor finds count and capacity at 4 and moves four
    // pointers into an array of 8. The monitors themselves never move, which matters because
    // pending reads hold addresses inside them.
    if ((int32_t)table->count == table->capacity) {
        int32_t capacity = table->capacity ? table->capacity * 2 : 1;
        usn_monitor **monitors = (usn_monitor **)mem_alloc(sizeof(usn_monitor *) * (uint32_t)capacity);
        if (table->count) std::memcpy(monitors, table->monitors, sizeof(usn_monitor *) * table->count);
        if (table->monitors) mem_free(table->monitors);
        table->monitors = monitors;
        table->capacity = capacity;
    }
    table->monitors[table->count++] = m;
    return m->id;
}

void _service_server_monitors_poll(service_connection *c, _service_server_clock *clock)
{
    for (usn_monitor_table *table : {&c->ntfs_monitors, &c->refs_monitors}) {
        // The drop flag is tested before each monitor, so a connection marked in the middle of a
        // pass gets no further reads or notifications.
        for (uint32_t i = 0; i < table->count && !c->drop; i++) _poll(c, table->monitors[i], clock);
    }
}

void _service_server_monitors_add_waits(service_connection *c, os_wait_set *set)
{
    for (usn_monitor_table *table : {&c->ntfs_monitors, &c->refs_monitors}) {
        for (uint32_t i = 0; i < table->count; i++) {
            usn_monitor *m = table->monitors[i];
            // Other monitors may have no event, or one still signalled by a finished read, which
            // would end the wait for nothing.
            if (m->state == SERVICE_MONITOR_READ_PENDING) os_wait_set_add(set, m->overlapped.hEvent);
        }
    }
}

void _service_server_monitor_unregister(usn_monitor *m)
{
    if (!m->notification) return;
    os_unregister_device_notification(m->notification);
    m->notification = nullptr;
}

// The order matters: cancelling uses both the wait handle and the event, so it comes before they
// are closed. It can be called again on a closed monitor.
void _service_server_monitor_close(usn_monitor *m)
{
    _close_handle(&m->read_handle);
    _cancel_pending(m);
    _close_handle(&m->wait_handle);
    if (m->overlapped.hEvent) CloseHandle(m->overlapped.hEvent);
    m->overlapped.hEvent = nullptr;
    _service_server_monitor_unregister(m);
}

void _service_server_monitor_free(usn_monitor *m)
{
    _service_server_monitor_close(m);
    mem_free(m->path);
    mem_free(m);
}

// Releases the volume so that a removal, lock or dismount can go ahead. Unlike a close it keeps
// the registration, by which a later "failed" or unlock event finds this monitor. If none comes,
// the delay runs out and the poll tries again by itself.
void _service_server_monitor_stop(usn_monitor *m)
{
    _close_handle(&m->read_handle);
    _cancel_pending(m);
    _close_handle(&m->wait_handle);
    m->delay = SERVICE_MONITOR_RETRY_DELAY_MS;
    m->delay_start = _service_server_tick();
    debug_printf("monitor stopped %u\n", m->id);
}

// Ends the delay and wakes the loop, which might otherwise sleep for the rest of it. The state is
// unchanged, so a monitor awaiting a resume goes on waiting.
void _service_server_monitor_restart(usn_monitor *m)
{
    m->delay = 0;
    SetEvent(_service_server.wake_event);
}

void _service_server_monitor_resume(usn_monitor *m, const void *read_data)
{
    // A resume in any other state is ignored: it would change the input of a waiting read or
    // revive an out-of-date monitor.
    if (m->state != SERVICE_MONITOR_DATA_AVAILABLE) return;
    m->state = SERVICE_MONITOR_IDLE;
    std::memcpy(&m->read_data, read_data, _read_data_size(m));
}

void _service_server_monitors_clear(service_connection *c)
{
    _table_free(&c->ntfs_monitors);
    _table_free(&c->refs_monitors);
}

void _service_server_monitors_start_all(service_connection *c)
{
    for (usn_monitor_table *table : {&c->ntfs_monitors, &c->refs_monitors}) {
        for (uint32_t i = 0; i < table->count; i++) {
            // Monitors already started keep their state, so a second call affects only those added
            // since. The reads themselves begin at the next poll.
            if (table->monitors[i]->state == SERVICE_MONITOR_ADDED)
                table->monitors[i]->state = SERVICE_MONITOR_IDLE;
        }
    }
    debug_printf("%d ntfs monitors started\n", (int)c->ntfs_monitors.count);
    debug_printf("%d refs monitors started\n", (int)c->refs_monitors.count);
}

void _service_server_monitors_retry_soon(service_connection *c)
{
    DWORD now = _service_server_tick();
    for (usn_monitor_table *table : {&c->ntfs_monitors, &c->refs_monitors}) {
        for (uint32_t i = 0; i < table->count; i++) {
            usn_monitor *m = table->monitors[i];
            // Shortens the 30-second retries and leaves the one-second notification delay alone.
            // The new delay counts from now; a repeated call finds 3000, not above the limit, and
            // so cannot push the retry back.
            if (m->delay > SERVICE_MONITOR_RETRY_SOON_MS) {
                m->delay = SERVICE_MONITOR_RETRY_SOON_MS;
                m->delay_start = now;
            }
        }
    }
}

bool _service_server_monitor_open_read(usn_monitor *m)
{
    // The handle stays open for later calls until a stop or close; after that the next call opens
    // it again.
    if (m->read_handle == INVALID_HANDLE_VALUE) m->read_handle = os_volume_open(m->path, GENERIC_READ, 0);
    return m->read_handle != INVALID_HANDLE_VALUE;
}

// Turns a device event into a stop, restart or unregister of the one monitor whose registration
// raised it. The record must really hold as many bytes as its first field, the size, says.
void _service_server_device_event(uint32_t type, const uint8_t *record)
{
    DEV_BROADCAST_HDR header;
    uint32_t size = service_get_u32(record);
    if (size < sizeof header) return;
    std::memcpy(&header, record, sizeof header);
    if (type == DBT_DEVICEREMOVEPENDING) {
        debug_printf("dbch_devicetype %d, dbch_size %d\n", (int)header.dbch_devicetype,
                     (int)header.dbch_size);
    }
    // The drain reads up to the event's GUID; a shorter record is nobody's.
    if (header.dbch_devicetype != DBT_DEVTYP_HANDLE ||
        size < offsetof(DEV_BROADCAST_HANDLE, dbch_nameoffset)) {
        return;
    }
    DEV_BROADCAST_HANDLE event;
    std::memset(&event, 0, sizeof event);
    // Copied because a byte buffer promises no alignment. A longer record is cut to the structure,
    // and a shorter one leaves zeros at the end.
    std::memcpy(&event, record, size < sizeof event ? size : sizeof event);
    int action = 0;  // 1 stop, 2 restart, 3 unregister
    switch (type) {
    case DBT_DEVICEQUERYREMOVE:
    case DBT_DEVICEREMOVEPENDING: action = 1; break;
    case DBT_DEVICEQUERYREMOVEFAILED: action = 2; break;
    case DBT_DEVICEREMOVECOMPLETE:
        debug_printf("monitor_unregister_device_notification_by_handle %p\n", (void *)event.dbch_hdevnotify);
        // The volume is gone, so only the registration is dropped. With it null, the next
        // _start_read registers again.
        action = 3;
        break;
    case DBT_CUSTOMEVENT: {
        struct {
            const GUID *guid;
            const char *name;
            int action;
        } const events[] = {
            {&OS_GUID_IO_VOLUME_DISMOUNT, "GUID_IO_VOLUME_DISMOUNT", 1},
            {&OS_GUID_IO_VOLUME_DISMOUNT_FAILED, "GUID_IO_VOLUME_DISMOUNT_FAILED", 2},
            {&OS_GUID_IO_VOLUME_LOCK, "GUID_IO_VOLUME_LOCK", 1},
            {&OS_GUID_IO_VOLUME_LOCK_FAILED, "GUID_IO_VOLUME_LOCK_FAILED", 2},
            {&OS_GUID_IO_VOLUME_UNLOCK, "GUID_IO_VOLUME_UNLOCK", 2},
        };
        for (const auto &e : events) {
            if (std::memcmp(&event.dbch_eventguid, e.guid, sizeof(GUID)) == 0) {
                debug_printf("%s\n", e.name);
                action = e.action;
            }
        }
        break;
    }
    default: break;
    }
    if (!action) return;
    // Looked up by registration, not by volume handle, since a stopped monitor has already closed
    // its handle.
    usn_monitor *m = _find_by_notification(event.dbch_hdevnotify);
    if (action == 1) debug_printf("stop monitor by handle %p\n", (void *)event.dbch_handle);
    if (action == 2) debug_printf("restart monitor by handle %p\n", (void *)event.dbch_handle);
    if (!m) return;
    if (action == 1) {
        _service_server_monitor_stop(m);
    } else if (action == 2) {
        _service_server_monitor_restart(m);
    } else {
        _service_server_monitor_unregister(m);
    }
}
