// A DLL of the probe's own, loaded while a case runs: its process detach runs in the loader's
// shutdown, after the program's fiber-local clean-up, and can be armed to fault there.
#include <windows.h>

namespace {

// What the detach does: 0 nothing, 1 write through null, 2 lose the stack.
volatile LONG at_detach = 0;

}  // namespace

extern "C" __declspec(dllexport) void probe_dll_arm(LONG how)
{
    at_detach = how;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *)
{
    if (reason == DLL_PROCESS_DETACH && at_detach == 1) {
        volatile int *volatile nowhere = nullptr;
        *nowhere = 1;
    }
    if (reason == DLL_PROCESS_DETACH && at_detach == 2) {
        asm volatile("xor %%rsp, %%rsp\n\tpush %%rax" ::: "memory");
    }
    return TRUE;
}
