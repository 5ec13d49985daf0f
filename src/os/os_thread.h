// The process-wide pool of worker threads, manual-reset events, wait sets, and the plain threads
// that live outside the pool.
#pragma once

#include <windows.h>

#include <cstdint>

// Milliseconds from `since` to `now`, both GetTickCount64 values; 0 when `since` is the later one,
// as a tick taken after `now` was read is.
inline uint64_t os_ticks_since(uint64_t now, uint64_t since)
{
    return now > since ? now - since : 0;
}

// One pooled worker thread. The pool owns it; a caller holds it from os_thread_create until the
// one os_thread_join that hands it back.
struct os_thread;

// A job: one pointer argument, no result.
typedef void (*os_thread_job)(void *param);

// Runs job(param) on the thread that has been idle longest, or on a new one. Never null: failing to
// create a thread or its events is fatal. Every pooled thread is a COM single-threaded apartment.
os_thread *os_thread_create(os_thread_job job, void *param);
// WAIT_OBJECT_0 once the job has returned, WAIT_TIMEOUT otherwise (timeout 0 polls). The thread stays
// with the caller.
DWORD os_thread_wait(os_thread *thread, DWORD timeout);
// Waits for the job, then gives the thread back to the pool (or ends it while `reuse_threads` is
// off). The record must not be used afterwards. Callers pass INFINITE; when a finite timeout runs out
// the thread is left running and never comes back to the pool.
void os_thread_join(os_thread *thread, DWORD timeout);
// SetThreadPriority / GetThreadPriority of the pooled thread.
int os_thread_set_priority(os_thread *thread, int priority);
int os_thread_get_priority(os_thread *thread);

// A manual-reset, unsignalled, unnamed event. Never null: failure is fatal.
HANDLE os_event_create();
// True when the handle (event, thread, process) is signalled right now.
bool os_event_is_set(HANDLE handle);

// Up to 64 handles to wait on together; lives on the caller's stack.
constexpr uint32_t OS_WAIT_SET_MAX = MAXIMUM_WAIT_OBJECTS;
struct os_wait_set {
    HANDLE handles[OS_WAIT_SET_MAX];
    uint32_t count;
    // Set when a handle was offered while all places were taken: that handle was not kept, so the
    // caller must wait with a timeout and poll the ones it could not add.
    uint32_t overflow;
};
void os_wait_set_clear(os_wait_set *set);
void os_wait_set_add(os_wait_set *set, HANDLE handle);
// WAIT_OBJECT_0 + index of the lowest signalled handle, WAIT_TIMEOUT or WAIT_FAILED.
DWORD os_wait_set_wait(os_wait_set *set, DWORD timeout);

// A thread outside the pool (the STA thread, the fatal-error box): CreateThread with default
// security and stack, running at once. Null when it cannot be created; the caller closes the handle.
HANDLE os_thread_create_unpooled(DWORD(WINAPI *start)(void *param), void *param, DWORD *thread_id);

// Cancels the calling thread's pending overlapped I/O on the handle; false (and logged) when the
// system cannot or the call fails.
bool os_cancel_io(HANDLE handle);
