#include "os/os_thread.h"

#include <objbase.h>

#include "base/debug.h"
#include "base/list.h"
#include "base/mem.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_thread_internal.h"
#include "os/os_volume_image.h"

namespace {

// The pool lock guards the idle list only. It is never held while waiting or running a job.
CRITICAL_SECTION _os_thread_pool_lock;
// Head: idle longest, taken first. Tail: joined last.
os_thread *_os_thread_idle_head;
os_thread *_os_thread_idle_tail;
// Threads created so far; feeds only the log line, so it is not guarded.
int32_t _os_thread_created_count;

}  // namespace

void _os_thread_pool_init()
{
    InitializeCriticalSection(&_os_thread_pool_lock);
}

void _os_thread_pool_kill()
{
    // Every owner has joined its threads by now and no other thread runs, so the list is ours alone.
    os_thread *t = _os_thread_idle_head;
    while (t) {
        os_thread *next = t->next;
        WaitForSingleObject(t->done_event, INFINITE);
        t->job = nullptr;
        SetEvent(t->run_event);
        WaitForSingleObject(t->thread, INFINITE);
        CloseHandle(t->done_event);
        CloseHandle(t->run_event);
        CloseHandle(t->thread);
        mem_free(t);
        t = next;
    }
    _os_thread_idle_head = nullptr;
    _os_thread_idle_tail = nullptr;
    DeleteCriticalSection(&_os_thread_pool_lock);
}

int _os_thread_idle_count()
{
    EnterCriticalSection(&_os_thread_pool_lock);
    int count = 0;
    for (os_thread *t = _os_thread_idle_head; t; t = t->next) count++;
    LeaveCriticalSection(&_os_thread_pool_lock);
    return count;
}

DWORD WINAPI _os_thread_proc(void *param)
{
    os_thread *t = (os_thread *)param;
    // Jobs use shell and COM interfaces freely, so every pooled thread is an apartment for life.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) debug_color_printf(DEBUG_RED, "CoInitializeEx failed %08x\n", (uint32_t)hr);
    // The first job is already stored, so a new thread starts it without waiting for the run event.
    while (t->job) {
        // Reset before the job runs: a stale signal then cannot start the next job twice.
        ResetEvent(t->run_event);
        t->job(t->param);
        SetEvent(t->done_event);
        WaitForSingleObject(t->run_event, INFINITE);
    }
    if (SUCCEEDED(hr)) CoUninitialize();
    return 0;
}

HANDLE os_event_create()
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        debug_fatal_error(__FILE__, __LINE__, "os_event_create", "failed to create event %d",
                          (int)GetLastError());
    return event;
}

os_thread *os_thread_create(os_thread_job job, void *param)
{
    if (debug_verbose) debug_printf("create thread\n");

    EnterCriticalSection(&_os_thread_pool_lock);
    os_thread *t = _os_thread_idle_head;
    if (t) {
        _os_thread_idle_head = t->next;
        if (_os_thread_idle_head)
            _os_thread_idle_head->prev = nullptr;
        else
            _os_thread_idle_tail = nullptr;
        LeaveCriticalSection(&_os_thread_pool_lock);
        t->next = nullptr;
        t->prev = nullptr;
        // Jobs lower their own thread's priority (monitors, rescans); that must not carry over.
        SetThreadPriority(t->thread, THREAD_PRIORITY_NORMAL);
        ResetEvent(t->done_event);
        t->job = job;
        t->param = param;
        SetEvent(t->run_event);
        return t;
    }
    LeaveCriticalSection(&_os_thread_pool_lock);

    debug_color_printf(DEBUG_CYAN, "new thread (%d)\n", _os_thread_created_count);
    t = (os_thread *)mem_alloc(sizeof(os_thread));
    t->next = nullptr;
    t->prev = nullptr;
    t->job = job;
    t->param = param;
    t->run_event = os_event_create();
    t->done_event = os_event_create();
    _os_thread_created_count++;
    t->thread = CreateThread(nullptr, 0, _os_thread_proc, t, 0, nullptr);
    if (!t->thread)
        debug_fatal_error(__FILE__, __LINE__, "os_thread_create", "failed to create thread %d: %p",
                          (int)GetLastError(), (void *)job);
    return t;
}

DWORD os_thread_wait(os_thread *t, DWORD timeout)
{
    return WaitForSingleObject(t->done_event, timeout);
}

void os_thread_join(os_thread *t, DWORD timeout)
{
    // A thread whose job is still running cannot go back to the pool, nor can it be ended: it is left
    // to finish on its own and never runs another job.
    if (WaitForSingleObject(t->done_event, timeout) != WAIT_OBJECT_0) return;

    if (reuse_threads) {
        EnterCriticalSection(&_os_thread_pool_lock);
        list_link_tail(&_os_thread_idle_head, &_os_thread_idle_tail, t);
        LeaveCriticalSection(&_os_thread_pool_lock);
        return;
    }

    t->job = nullptr;
    SetEvent(t->run_event);
    WaitForSingleObject(t->thread, INFINITE);
    CloseHandle(t->thread);
    CloseHandle(t->run_event);
    CloseHandle(t->done_event);
    mem_free(t);
}

int os_thread_set_priority(os_thread *t, int priority)
{
    return SetThreadPriority(t->thread, priority);
}

int os_thread_get_priority(os_thread *t)
{
    return GetThreadPriority(t->thread);
}

bool os_event_is_set(HANDLE handle)
{
    return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

void os_wait_set_clear(os_wait_set *set)
{
    set->count = 0;
    set->overflow = 0;
}

void os_wait_set_add(os_wait_set *set, HANDLE handle)
{
    if (set->count < OS_WAIT_SET_MAX)
        set->handles[set->count++] = handle;
    else
        set->overflow = 1;
}

DWORD os_wait_set_wait(os_wait_set *set, DWORD timeout)
{
    return WaitForMultipleObjects(set->count, set->handles, FALSE, timeout);
}

HANDLE os_thread_create_unpooled(DWORD(WINAPI *start)(void *param), void *param, DWORD *thread_id)
{
    return CreateThread(nullptr, 0, start, param, 0, thread_id);
}

bool os_cancel_io(HANDLE handle)
{
    // Journal reads pending on a volume image end here, also once the image was unregistered
    // under them; the image file's own I/O goes on below.
    os_volume_image_cancel(handle);
    if (!os_CancelIo) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        debug_color_printf(DEBUG_RED, "CancelIO not implemented\n");
        return false;
    }
    if (!os_CancelIo(handle)) {
        debug_color_printf(DEBUG_RED, "CancelIO failed %d\n", (int)GetLastError());
        return false;
    }
    return true;
}
