#pragma once
// The program's own COM objects: plain records in task memory that begin with a pointer to a
// table of methods in COM slot order and a reference count. The shell reaches them through the
// interface pointers they are cast to; all of them live on the UI thread's apartment, so their
// counts are plain integers.
#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstdint>

struct ui_window;

// The head every object starts with.
struct com_object {
    const void *methods;
    int32_t count;
};

// AddRef of every object: one more reference, the new count.
ULONG STDMETHODCALLTYPE com_add_ref(com_object *object);
// The answer of every method an object does not offer.
HRESULT STDMETHODCALLTYPE com_not_implemented();
// 1 when two interface ids are the same 16 bytes.
int com_iid_equal(REFIID a, REFIID b);
// QueryInterface of an object with one interface of its own besides IUnknown: the object with a
// reference more, or null and E_NOINTERFACE.
HRESULT com_query_interface(com_object *object, REFIID asked, REFIID own, void **out);

// The selection of a window as the shell sees it: an IShellFolder that forwards everything to the
// desktop folder except GetUIObjectOf for IDataObject, which answers the selection's data object
// (CF_HDROP and "Shell IDList Array"). S_OK with the wrapper, E_OUTOFMEMORY when the desktop
// folder or the selection's formats cannot be had.
HRESULT shell_folder_wrapper_create(ui_window *window, IShellFolder **out);
