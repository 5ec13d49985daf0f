// Speed of the runtime floor against the baselines it must keep up with, measured in the same run.
// Run by hand through the emulator:  wine64 bin/base_bench.exe
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "os/os_init.h"
#include "os/os_thread.h"

namespace {

// Times an operation and its baseline one after the other and prints both with their ratio. main
// sets up the debug and OS layers first, then hands each pair of lambdas to time_ns, which reads
// the clock through now_seconds around a whole run and passes its best figure on to report. The
// copy, move and fill pairs share two buffers, and both conversions write to the same wide buffer,
// so the pairs must run in sequence. Targets are only printed as text: nothing is compared with
// them and the exit code stays 0.
double now_seconds()
{
    // Initialised on the first call only; the counter's frequency does not change while the system
    // runs.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(frequency.QuadPart);
}

// Best of five runs of `rounds` calls, in nanoseconds per call.
template <typename F> double time_ns(int rounds, F f)
{
    // Larger than any real run, so the first run replaces it.
    double best = 1e30;
    for (int run = 0; run < 5; run++) {
        double start = now_seconds();
        for (int i = 0; i < rounds; i++) {
            f(i);
        }
        // The loop's own cost is included on both sides. A run of 2000 rounds taking 2 ms gives
        // 1000 ns per call.
        double ns = (now_seconds() - start) * 1e9 / rounds;
        if (ns < best) {
            best = ns;
        }
    }
    return best;
}

void report(const char *what, double ours, double baseline, const char *target)
{
    printf("%-44s ours %10.1f ns  baseline %10.1f ns  ratio %5.2f  (target %s)\n", what, ours, baseline,
           ours / baseline, target);
}

// Called through volatile pointers so that the compiler cannot fold the baselines away.
void *(*volatile crt_memcpy)(void *, const void *, size_t) = memcpy;
void *(*volatile crt_memmove)(void *, const void *, size_t) = memmove;
void *(*volatile crt_memset)(void *, int, size_t) = memset;

__attribute__((noinline)) void empty_call(const char *, ...)
{
    // Counts as a side effect, so the compiler cannot drop calls to this empty body.
    asm volatile("");
}
void (*volatile empty_call_ptr)(const char *, ...) = empty_call;
// Same pointer type as the baseline's, so both sides pay for one indirect variadic call.
void (*volatile debug_printf_ptr)(const char *, ...) = _debug_printf;

void empty_job(void *) {}

DWORD WINAPI empty_thread(void *)
{
    return 0;
}

}  // namespace

int main()
{
    debug_init();
    os_init();

    const uint64_t block = 65536;
    // The 64 spare bytes leave room for the overlapping move, which writes up to offset 8 + 65536
    // = 65544 of 65600.
    char *a = static_cast<char *>(mem_alloc(block + 64));
    char *b = static_cast<char *>(mem_alloc(block + 64));
    // Writing the buffers now keeps the cost of first touching their pages out of the timings.
    mem_set(a, 'a', block + 64);
    mem_set(b, 'b', block + 64);
    report("mem_copy 64 KB vs memcpy", time_ns(2000, [&](int) { mem_copy(b, a, block); }),
           time_ns(2000, [&](int) { crt_memcpy(b, a, block); }), "<= 1.0");
    // The destination starts 8 bytes into the source, so a plain forward copy would overwrite
    // bytes before reading them.
    report("mem_move 64 KB overlapping vs memmove", time_ns(2000, [&](int) { mem_move(a + 8, a, block); }),
           time_ns(2000, [&](int) { crt_memmove(a + 8, a, block); }), "<= 1.0");
    report("mem_set 64 KB vs memset", time_ns(2000, [&](int) { mem_set(b, 0, block); }),
           time_ns(2000, [&](int) { crt_memset(b, 0, block); }), "<= 1.0");

    // Mixed text: mostly ASCII names with accented letters, CJK and an emoji now and then.
    std::string text;
    const char *pieces[] = {"C:\\Users\\someone\\Documents\\", "r\xC3\xA9sum\xC3\xA9 ",
                            "\xE6\x96\x87\xE4\xBB\xB6 ", "report-2024.docx ", "\xF0\x9F\x98\x80 "};
    // Appends whole pieces until 65536 bytes are reached, so no UTF-8 sequence is cut and the
    // length may end slightly above that.
    for (int i = 0; text.size() < 64 * 1024; i++) {
        text += pieces[i % 5];
    }
    int32_t len = int32_t(text.size());
    // One UTF-16 unit per input byte is enough: sequences of 1 to 3 bytes give one unit, those of
    // 4 bytes give two. The last 2 bytes hold the terminator.
    wchar_t *wide = static_cast<wchar_t *>(mem_alloc(uint64_t(len) * 2 + 2));
    report("UTF-8 -> UTF-16 64 KB vs MultiByteToWideChar",
           time_ns(200,
                   [&](int) {
                       int32_t n = utf8_wchar_length_counted(text.data(), len);
                       utf8_to_wchar_counted(wide, text.data(), len);
                       wide[n] = 0;
                   }),
           time_ns(200,
                   [&](int) {
                       // Measures and then converts, the same two passes as the other side.
                       int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), len, nullptr, 0);
                       MultiByteToWideChar(CP_UTF8, 0, text.data(), len, wide, n);
                   }),
           "<= 1.5");

    utf8_buf line;
    utf8_buf_init(&line);
    char out[512];
    report("utf8_buf_printf log line vs snprintf",
           time_ns(100000,
                   [&](int i) {
                       utf8_buf_printf(&line, "loaded %d folders, %d files, in %s %u seconds\n", i, i * 7,
                                       "C:\\index", unsigned(i));
                   }),
           time_ns(100000,
                   [&](int i) {
                       snprintf(out, sizeof(out), "loaded %d folders, %d files, in %s %u seconds\n", i, i * 7,
                                "C:\\index", unsigned(i));
                   }),
           "<= 3.0");
    utf8_buf_kill(&line);

    report("disabled debug_printf vs empty call",
           time_ns(1000000, [&](int i) { debug_printf_ptr("search '%s' %d\n", "x", i); }),
           time_ns(1000000, [&](int i) { empty_call_ptr("search '%s' %d\n", "x", i); }), "<= 2.0");

    // Warm the pool so that the measured jobs reuse a thread.
    os_thread_join(os_thread_create(empty_job, nullptr), INFINITE);
    double pooled =
        time_ns(500, [&](int) { os_thread_join(os_thread_create(empty_job, nullptr), INFINITE); });
    // Closing the handle in each round keeps the 5 x 500 threads from piling up as open handles.
    double created = time_ns(500, [&](int) {
        HANDLE t = CreateThread(nullptr, 0, empty_thread, nullptr, 0, nullptr);
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    });
    report("pooled empty job vs CreateThread+wait+close", pooled, created, "<= 0.33");

    mem_free(a);
    mem_free(b);
    mem_free(wide);
    os_shutdown();
    debug_close_log();
    return 0;
}
