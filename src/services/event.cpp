#include "services/event.h"

#include "base/debug.h"
#include "base/list.h"
#include "base/mem.h"

#include <atomic>

struct event_queue_entry {
    event_queue_entry *next;
    event_queue_entry *prev;
    event_callback callback;
    void *user_data;
};

namespace {

// Guards the list and nothing else: never held while a callback runs or a message is posted.
CRITICAL_SECTION _event_lock;
event_queue_entry *_event_head;
event_queue_entry *_event_tail;
// Written once when the hidden window exists, read by posting threads without the lock.
std::atomic<HWND> _event_window;
// Set by the post that sends EVENT_MESSAGE, cleared as a drain begins: while one message waits, a
// post into an empty queue needs none of its own. Above all a callback that queues the next one
// finds the queue empty at every turn of the drain that runs it, and a message a turn would pile
// up behind the drain, each handled only to find nothing, holding back the timers, which come
// only once no posted message waits.
std::atomic<bool> _event_message_waiting;
// UI thread only.
event_callback _event_drain_check;
void *_event_drain_check_data;

struct _event_lock_guard {
    _event_lock_guard() { EnterCriticalSection(&_event_lock); }
    ~_event_lock_guard() { LeaveCriticalSection(&_event_lock); }
    _event_lock_guard(const _event_lock_guard &) = delete;
    _event_lock_guard &operator=(const _event_lock_guard &) = delete;
};

void _event_unlink(event_queue_entry *entry)
{
    list_unlink(&_event_head, &_event_tail, entry);
}

// Sends the drain message; a message that could not be posted waits nowhere, so the next post
// tries again.
void _event_notify(HWND window)
{
    _event_message_waiting.store(true);
    if (!PostMessageW(window, EVENT_MESSAGE, 0, 0)) _event_message_waiting.store(false);
}

}  // namespace

void event_init()
{
    InitializeCriticalSection(&_event_lock);
    _event_head = nullptr;
    _event_tail = nullptr;
}

void event_set_window(HWND window)
{
    _event_window.store(window);
    // Entries posted before the window existed had nobody to notify.
    bool waiting;
    {
        _event_lock_guard guard;
        waiting = _event_head != nullptr;
    }
    _event_message_waiting.store(false);
    if (window && waiting) _event_notify(window);
}

void event_post(event_callback callback, void *user_data)
{
    event_queue_entry *entry = (event_queue_entry *)mem_alloc(sizeof(event_queue_entry));
    entry->callback = callback;
    entry->user_data = user_data;
    bool was_empty;
    {
        _event_lock_guard guard;
        was_empty = _event_head == nullptr;
        list_link_tail(&_event_head, &_event_tail, entry);
    }
    // While entries wait, the drain that is already due will run this one too. Without a window
    // (a null handle would post to this thread instead) the window's arrival notifies.
    HWND window = _event_window.load();
    if (was_empty && window && !_event_message_waiting.exchange(true)) _event_notify(window);
}

void event_cancel(event_callback callback, void *user_data)
{
    event_queue_entry *cancelled = nullptr;
    {
        _event_lock_guard guard;
        for (event_queue_entry *entry = _event_head; entry;) {
            event_queue_entry *next = entry->next;
            if (entry->callback == callback && entry->user_data == user_data) {
                _event_unlink(entry);
                entry->next = cancelled;
                cancelled = entry;
            }
            entry = next;
        }
    }
    while (cancelled) {
        event_queue_entry *next = cancelled->next;
        mem_free(cancelled);
        cancelled = next;
    }
}

void event_process()
{
    // Before the first entry is taken: a post from here on may find the queue empty again, and
    // then needs a message of its own.
    _event_message_waiting.store(false);
    for (;;) {
        event_queue_entry *entry;
        {
            _event_lock_guard guard;
            entry = _event_head;
            if (!entry) return;
            _event_unlink(entry);
        }
        if (debug_verbose)
            debug_color_printf(DEBUG_GREEN, "EVENT: %p %p\n", (void *)entry->callback, entry->user_data);
        entry->callback(entry->user_data);
        mem_free(entry);
        if (_event_drain_check) _event_drain_check(_event_drain_check_data);
    }
}

void event_set_drain_check(event_callback check, void *user_data)
{
    _event_drain_check = check;
    _event_drain_check_data = user_data;
}

void event_clear_drain_check(event_callback check, void *user_data)
{
    if (_event_drain_check != check || _event_drain_check_data != user_data) return;
    _event_drain_check = nullptr;
    _event_drain_check_data = nullptr;
}

void event_kill()
{
    debug_printf("event start %p\n", (void *)_event_head);
    for (event_queue_entry *entry = _event_head; entry; entry = entry->next)
        debug_printf("event %p %p\n", (void *)entry->callback, entry->user_data);
    DeleteCriticalSection(&_event_lock);
}
