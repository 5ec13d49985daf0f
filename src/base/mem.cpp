#include "base/mem.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "base/debug.h"
#include "base/mem_internal.h"

namespace {

// The test seam's limit (0: none) and the bytes held since it was set, net of frees.
std::atomic<uint64_t> _mem_limit{0};
std::atomic<int64_t> _mem_held{0};

// Counts an allocation against the limit; 1 when the limit refuses it.
bool _mem_limit_refuses(uint64_t size)
{
    uint64_t limit = _mem_limit.load(std::memory_order_relaxed);
    if (!limit) return false;
    int64_t held = _mem_held.fetch_add(int64_t(size)) + int64_t(size);
    if (held <= int64_t(limit)) return false;
    _mem_held.fetch_sub(int64_t(size));
    return true;
}

// HeapAlloc under the limit.
void *_mem_heap_alloc(uint64_t size)
{
    if (_mem_limit_refuses(size)) return nullptr;
    void *p = HeapAlloc(GetProcessHeap(), 0, size);
    if (!p && _mem_limit.load(std::memory_order_relaxed)) _mem_held.fetch_sub(int64_t(size));
    return p;
}

void _mem_limit_give_back(HANDLE heap, void *p)
{
    if (_mem_limit.load(std::memory_order_relaxed)) _mem_held.fetch_sub(int64_t(HeapSize(heap, 0, p)));
}

}  // namespace

void _mem_set_limit(uint64_t bytes)
{
    _mem_held.store(0);
    _mem_limit.store(bytes);
}

int64_t _mem_held_since_limit()
{
    return _mem_held.load();
}

// The CRT routines already move whole words and vector registers; nothing written by hand beats them.
void *mem_copy(void *dst, const void *src, uint64_t count)
{
    return memcpy(dst, src, count);
}

// Written out rather than memcmp: callers rely on the exact byte difference, which the C library
// leaves unspecified.
int32_t mem_compare(const void *first, const void *second, uint64_t count)
{
    const uint8_t *a = static_cast<const uint8_t *>(first);
    const uint8_t *b = static_cast<const uint8_t *>(second);
    while (count >= 8) {
        uint64_t wa, wb;
        memcpy(&wa, a, 8);
        memcpy(&wb, b, 8);
        if (wa != wb) {
            break;
        }
        a += 8;
        b += 8;
        count -= 8;
    }
    while (count) {
        if (*a != *b) {
            return int32_t(*a) - int32_t(*b);
        }
        a++;
        b++;
        count--;
    }
    return 0;
}

void *mem_set(void *dst, int value, uint64_t count)
{
    return memset(dst, value, count);
}

void *mem_move(void *dst, const void *src, uint64_t count)
{
    return memmove(dst, src, count);
}

namespace {
std::atomic<uint64_t> mem_allocations{0};
std::atomic<uint64_t> mem_largest{0};

void _mem_note_size(uint64_t size)
{
    uint64_t seen = mem_largest.load(std::memory_order_relaxed);
    while (size > seen && !mem_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}
}  // namespace

uint64_t mem_largest_alloc()
{
    return mem_largest.load(std::memory_order_relaxed);
}

void mem_largest_alloc_reset()
{
    mem_largest.store(0, std::memory_order_relaxed);
}

uint64_t mem_alloc_count()
{
    return mem_allocations.load(std::memory_order_relaxed);
}

void *mem_alloc(uint64_t size)
{
    mem_allocations.fetch_add(1, std::memory_order_relaxed);
    _mem_note_size(size);
    void *p = _mem_heap_alloc(size);
    if (!p) {
        DEBUG_FATAL_ERROR("out of memory %p", size);
    }
    return p;
}

void mem_free(void *p)
{
    if (!p) {
        return;
    }
    HANDLE heap = GetProcessHeap();
    _mem_limit_give_back(heap, p);
    if (!HeapFree(heap, 0, p)) {
        debug_printf("HeapFree(0x%08x,0,0x%08x): %d: Failed to free.\n", uint32_t(uintptr_t(heap)),
                     uint32_t(uintptr_t(p)), int32_t(GetLastError()));
    }
}

void *mem_try_alloc(uint64_t size)
{
    _mem_note_size(size);
    return _mem_heap_alloc(size);
}

void mem_try_free(void *p)
{
    if (p) {
        HANDLE heap = GetProcessHeap();
        _mem_limit_give_back(heap, p);
        HeapFree(heap, 0, p);
    }
}

extern "C" void mem_free_callback(void *, void *p)
{
    mem_free(p);
}

int char_is_digit(uint32_t c)
{
    return c >= '0' && c <= '9';
}
