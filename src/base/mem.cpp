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

namespace {
// Each commit adds at least this much: a call to the system per megabyte is nothing beside the
// faults of its pages, and committed pages never written cost no memory.
constexpr uint64_t MEM_REGION_COMMIT_STEP = uint64_t(1) << 20;
}  // namespace

int mem_region_reserve(mem_region *region, uint64_t size)
{
    region->committed = 0;
    region->base =
        size ? static_cast<uint8_t *>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE)) : nullptr;
    region->reserved = region->base ? size : 0;
    return region->base != nullptr;
}

int mem_region_commit(mem_region *region, uint64_t size)
{
    if (size <= region->committed) return 1;
    if (size > region->reserved) return 0;
    uint64_t end = region->committed + MEM_REGION_COMMIT_STEP;
    if (end < size) end = size;
    if (end > region->reserved) end = region->reserved;
    const uint64_t more = end - region->committed;
    if (_mem_limit_refuses(more)) return 0;
    if (!VirtualAlloc(region->base + region->committed, more, MEM_COMMIT, PAGE_READWRITE)) {
        if (_mem_limit.load(std::memory_order_relaxed)) _mem_held.fetch_sub(int64_t(more));
        return 0;
    }
    region->committed = end;
    _mem_note_size(end);
    return 1;
}

void mem_region_release(mem_region *region)
{
    if (region->base) {
        if (_mem_limit.load(std::memory_order_relaxed)) _mem_held.fetch_sub(int64_t(region->committed));
        if (!VirtualFree(region->base, 0, MEM_RELEASE)) {
            debug_printf("VirtualFree failed %d\n", (int)GetLastError());
        }
    }
    region->base = nullptr;
    region->reserved = 0;
    region->committed = 0;
}

namespace {

// Where a heap hands emptied regions back to the system at once (as Wine's does), freeing the pages
// of a million results costs milliseconds a page, and the next search faults every new page in
// again: both land on the keystroke. Up to this many pages (32 MB) wait here instead, linked
// through their first bytes. Under AddressSanitizer pages go straight back, so that a use after
// free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr int32_t MEM_PAGE_CACHE_MAX = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int32_t MEM_PAGE_CACHE_MAX = 0;
#else
constexpr int32_t MEM_PAGE_CACHE_MAX = 512;
#endif
#else
constexpr int32_t MEM_PAGE_CACHE_MAX = 512;
#endif

struct _mem_cached_page {
    _mem_cached_page *next;
};
std::atomic_flag _mem_page_lock = ATOMIC_FLAG_INIT;
_mem_cached_page *_mem_pages = nullptr;
int32_t _mem_page_count = 0;

void _mem_page_cache_lock()
{
    while (_mem_page_lock.test_and_set(std::memory_order_acquire)) {
    }
}

void _mem_page_cache_unlock()
{
    _mem_page_lock.clear(std::memory_order_release);
}

}  // namespace

void *mem_page_alloc()
{
    _mem_page_cache_lock();
    _mem_cached_page *page = _mem_pages;
    if (page) {
        _mem_pages = page->next;
        _mem_page_count--;
    }
    _mem_page_cache_unlock();
    if (!page) return mem_alloc(MEM_PAGE_SIZE);
    // A cached page counts as freed: taking it back counts against a test's limit again.
    if (_mem_limit_refuses(MEM_PAGE_SIZE)) {
        HeapFree(GetProcessHeap(), 0, page);
        DEBUG_FATAL_ERROR("out of memory %p", MEM_PAGE_SIZE);
    }
    return page;
}

void mem_page_free(void *p)
{
    if (!p) return;
    HANDLE heap = GetProcessHeap();
    if (MEM_PAGE_CACHE_MAX > 0 && HeapSize(heap, 0, p) == MEM_PAGE_SIZE) {
        _mem_cached_page *page = static_cast<_mem_cached_page *>(p);
        _mem_page_cache_lock();
        bool kept = _mem_page_count < MEM_PAGE_CACHE_MAX;
        if (kept) {
            page->next = _mem_pages;
            _mem_pages = page;
            _mem_page_count++;
        }
        _mem_page_cache_unlock();
        if (kept) {
            _mem_limit_give_back(heap, p);
            return;
        }
    }
    mem_free(p);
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
