// Pool internals, for os_init and the tests.
#pragma once

#include "os/os_thread.h"

struct os_thread {
    os_thread *next;  // idle list, toward the tail
    os_thread *prev;  // idle list, toward the head
    HANDLE thread;
    os_thread_job job;  // null tells the thread to end
    void *param;
    HANDLE run_event;   // set to start the next job (or to end)
    HANDLE done_event;  // set when the current job has returned; stays set while idle
};

// Step one of os_init: the pool lock.
void _os_thread_pool_init();
// Step one of os_shutdown: ends every idle thread, head first, then deletes the pool lock.
void _os_thread_pool_kill();
// Body of every pooled thread.
DWORD WINAPI _os_thread_proc(void *param);
// Number of threads in the idle list (taken under the pool lock).
int _os_thread_idle_count();
