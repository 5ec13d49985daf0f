#include "support/import_hook.h"

namespace {

// Calls each import address slot of the executable with its current address.
template <class Visit> void for_each_import_slot(Visit visit)
{
    auto *base = (BYTE *)GetModuleHandleW(nullptr);
    auto *dos = (IMAGE_DOS_HEADER *)base;
    auto *nt = (IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return;
    for (auto *entry = (IMAGE_IMPORT_DESCRIPTOR *)(base + imports.VirtualAddress); entry->Name; entry++)
        for (auto *thunk = (IMAGE_THUNK_DATA *)(base + entry->FirstThunk); thunk->u1.Function; thunk++)
            visit((void **)&thunk->u1.Function);
}

}  // namespace

ImportHook::ImportHook(const char *dll, const char *function, void *replacement) : replacement_(replacement)
{
    HMODULE module = GetModuleHandleA(dll);
    original_ = module ? (void *)GetProcAddress(module, function) : nullptr;
    if (!original_) return;
    swap(original_, replacement_);
}

ImportHook::~ImportHook()
{
    if (slots_) swap(replacement_, original_);
}

// The loader wrote each slot with the address GetProcAddress answers: the slots holding it are
// the function's, whichever of the executable's import entries they belong to.
void ImportHook::swap(void *from, void *to)
{
    int count = 0;
    for_each_import_slot([&](void **slot) {
        if (*slot != from) return;
        DWORD old;
        VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
        *slot = to;
        VirtualProtect(slot, sizeof(*slot), old, &old);
        count++;
    });
    slots_ = count;
}
