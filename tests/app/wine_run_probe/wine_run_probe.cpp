// Cases that end the way a test program can end under CTest's emulator (cmake/wine-run), built with
// the test main like every test executable. Only tests/app/wine_run_test.py runs them, one ending
// at a time through --gtest_filter: the faults they arm strike in a case, in a thread of one, or
// after the test main wrote its code.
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

DWORD WINAPI write_through_null_in_thread(void *)
{
    write_through_null();
    return 0;
}

DWORD WINAPI lose_the_stack_in_thread(void *)
{
    lose_the_stack();
}

// A fiber-local slot taken after the test main's end began, at the process's end: its callback
// runs in the loader's shutdown like the test main's own clean-up.
void NTAPI write_through_null_late(void *)
{
    write_through_null();
}
void NTAPI lose_the_stack_late(void *)
{
    lose_the_stack();
}
PFLS_CALLBACK_FUNCTION late_callback;
void take_late_slot()
{
    DWORD slot = FlsAlloc(late_callback);
    if (slot != FLS_OUT_OF_INDEXES) {
        FlsSetValue(slot, &late_callback);
    }
}

// Loads the probe's own DLL while the case runs, as the preview pane's cases load their handler
// through COM, and arms its process detach (1: write through null, 2: lose the stack).
void arm_dll_detach(LONG how)
{
    HMODULE dll = LoadLibraryW(L"wine_run_probe_dll.dll");
    ASSERT_NE(nullptr, dll);
    auto arm =
        reinterpret_cast<void (*)(LONG)>(reinterpret_cast<void *>(GetProcAddress(dll, "probe_dll_arm")));
    ASSERT_NE(nullptr, arm);
    arm(how);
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

// A worker of an otherwise passing case crashes while the case waits for it: the crash, not the
// debugger, ends the process.
TEST(WineRunProbe, WritesThroughNullInAThread)
{
    HANDLE thread = CreateThread(nullptr, 0, write_through_null_in_thread, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    WaitForSingleObject(thread, INFINITE);
}

TEST(WineRunProbe, LosesItsStackInAThread)
{
    HANDLE thread = CreateThread(nullptr, 0, lose_the_stack_in_thread, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    WaitForSingleObject(thread, INFINITE);
}

TEST(WineRunProbe, WritesThroughNullInADllsDetach)
{
    arm_dll_detach(1);
}

TEST(WineRunProbe, LosesItsStackInADllsDetach)
{
    arm_dll_detach(2);
}

TEST(WineRunProbe, WritesThroughNullInALateFiberLocalCallback)
{
    late_callback = write_through_null_late;
    ASSERT_EQ(0, atexit(take_late_slot));
}

TEST(WineRunProbe, LosesItsStackInALateFiberLocalCallback)
{
    late_callback = lose_the_stack_late;
    ASSERT_EQ(0, atexit(take_late_slot));
}

}  // namespace
