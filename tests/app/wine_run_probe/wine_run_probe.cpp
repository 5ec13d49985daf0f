// Cases that end the way a test program can end under CTest's emulator (cmake/wine-run), built with
// the test main like every test executable. Only tests/app/wine_run_test.py runs them, one ending
// at a time through --gtest_filter: the faults they arm strike after the test main wrote its code.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

namespace {

// A fault whose stack is gone, what an overrun that reaches a saved frame pointer gives: Wine
// cannot make an exception of it, and its loader dies by SIGSEGV.
[[noreturn]] void lose_the_stack()
{
    asm volatile("xor %%rsp, %%rsp\n\tpush %%rax" ::: "memory");
    __builtin_unreachable();
}

// A plain fault: Wine's debugger catches it, prints its backtrace and ends the process.
void write_through_null()
{
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

DWORD WINAPI lose_the_stack_when_told(void *go)
{
    WaitForSingleObject(go, INFINITE);
    lose_the_stack();
}

// What the static object below does at the process's end, after main returned.
enum class AtEnd { nothing, fault, write_through_null, wait_for_faulting_thread };
AtEnd at_end = AtEnd::nothing;

struct EndOfProcess {
    HANDLE go = nullptr;
    HANDLE thread = nullptr;
    ~EndOfProcess()
    {
        if (at_end == AtEnd::fault) {
            lose_the_stack();
        }
        if (at_end == AtEnd::write_through_null) {
            write_through_null();
        }
        if (at_end == AtEnd::wait_for_faulting_thread) {
            SetEvent(go);
            WaitForSingleObject(thread, INFINITE);
        }
    }
} end_of_process;

// First in the file, so that the case run after it (Passes) never starts.
TEST(WineRunProbe, EndsTheProcessWithZeroMidCase)
{
    ExitProcess(0);
}

TEST(WineRunProbe, Passes) {}

TEST(WineRunProbe, Fails)
{
    ADD_FAILURE() << "the probe's failing case";
}

TEST(WineRunProbe, WritesThroughNull)
{
    write_through_null();
}

TEST(WineRunProbe, WritesThroughNullInAStaticDestructor)
{
    at_end = AtEnd::write_through_null;
}

TEST(WineRunProbe, WritesThroughNullInAnExitHandler)
{
    ASSERT_EQ(0, atexit(write_through_null));
}

TEST(WineRunProbe, LosesItsStackInAStaticDestructor)
{
    at_end = AtEnd::fault;
}

TEST(WineRunProbe, LosesItsStackInAnExitHandler)
{
    ASSERT_EQ(0, atexit(lose_the_stack));
}

TEST(WineRunProbe, LosesItsStackInAThreadTheEndWaitsFor)
{
    end_of_process.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, end_of_process.go);
    end_of_process.thread = CreateThread(nullptr, 0, lose_the_stack_when_told, end_of_process.go, 0, nullptr);
    ASSERT_NE(nullptr, end_of_process.thread);
    at_end = AtEnd::wait_for_faulting_thread;
}

}  // namespace
