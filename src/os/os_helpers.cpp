// The small helpers every subsystem shares (declared in os_init.h); they need nothing of Windows.
#include "os/os_init.h"

#include <climits>
#include <cstring>

#include "base/mem.h"

int32_t os_next_power_of_two(int32_t n)
{
    // Doubling past 2^30 would overflow; the largest size a signed 32-bit count can hold answers instead.
    if (n > (1 << 30)) return INT_MAX;
    int32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

bool os_mem_equal(const void *a, const void *b, uint64_t count)
{
    const uint8_t *pa = (const uint8_t *)a;
    const uint8_t *pb = (const uint8_t *)b;
    for (; count >= 8; count -= 8, pa += 8, pb += 8) {
        uint64_t wa, wb;
        std::memcpy(&wa, pa, 8);
        std::memcpy(&wb, pb, 8);
        if (wa != wb) return false;
    }
    for (; count; count--)
        if (*pa++ != *pb++) return false;
    return true;
}

void os_reverse_pointers(void **items, int32_t count)
{
    for (int32_t i = 0, j = count - 1; i < j; i++, j--) {
        void *t = items[i];
        items[i] = items[j];
        items[j] = t;
    }
}

// The work areas are large and their size depends on the stream, so a failure is reported to bzip2
// (which answers BZ_MEM_ERROR) instead of ending the process. The product is taken in 64 bits so
// that no request can wrap into a small block.
extern "C" void *os_bz_alloc(void *, int count, int size)
{
    return mem_try_alloc((uint64_t)(uint32_t)count * (uint32_t)size);
}
