#pragma once
// The program's own COM objects: structs deriving from the interface they offer, so that the
// compiler lays out their method tables in the interface's slot order and holds every method to
// the interface's signature. Each begins with the method table pointer and a reference count,
// lives in task memory and is freed when its count reaches 0. All of them live on the UI
// thread's apartment, so their counts are plain integers.
#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstddef>
#include <cstdint>

struct ui_window;

// The base of every object: its interface (and with it the method table pointer first), the
// count, AddRef and Release, and task memory for new and delete. `Self` is the object's own final
// type; its destructor is the object's clean-up.
template <typename Self, typename Interface> struct com_object : Interface {
    int32_t count = 1;

    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++count; }
    // One reference less; at 0 the object's own clean-up runs and its memory goes back.
    ULONG STDMETHODCALLTYPE Release() override
    {
        int32_t left = --count;
        if (left > 0) return (ULONG)left;
        delete static_cast<Self *>(this);
        return 0;
    }
    // Null rather than a throw when task memory runs out; the new-expression then answers null.
    static void *operator new(size_t size) noexcept { return CoTaskMemAlloc(size); }
    static void operator delete(void *memory) { CoTaskMemFree(memory); }
};

// 1 when two interface ids are the same 16 bytes.
int com_iid_equal(REFIID a, REFIID b);
// QueryInterface of an object with one interface of its own besides IUnknown: the object with a
// reference more, or null and E_NOINTERFACE.
HRESULT com_query_interface(IUnknown *object, REFIID asked, REFIID own, void **out);

// The selection of a window as the shell sees it: an IShellFolder that forwards everything to the
// desktop folder except GetUIObjectOf for IDataObject, which answers the selection's data object
// (CF_HDROP and "Shell IDList Array"). S_OK with the wrapper, E_OUTOFMEMORY when the desktop
// folder or the selection's formats cannot be had.
HRESULT shell_folder_wrapper_create(ui_window *window, IShellFolder **out);
