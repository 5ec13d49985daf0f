#pragma once
// A shell context menu the test scripts: handed out in place of the default folder menu (through
// the optional entry of CDefFolderMenu_Create2), it records what the program passed in, fills the
// popup with scripted items and verbs, records the menu messages forwarded to it and each
// InvokeCommand, and can crash in QueryContextMenu. Its count tells whether it was released.
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "os/os_init.h"
#include "support/harness.h"

class StubContextMenu : public IContextMenu3 {
public:
    struct Item {
        std::string text;  // empty: a separator
        std::string verb;  // empty: none
    };
    struct Invocation {
        DWORD size, mask;
        UINT_PTR verb;      // the offset, or 0x10000 + the first character for a text verb
        std::string text;   // a text verb
        std::wstring wide;  // the wide verb of the long form with CMIC_MASK_UNICODE
        POINT point;
    };

    // What the program passed to the default folder menu.
    UINT count = 0;
    std::vector<HKEY> keys;
    os_folder_menu_callback callback = nullptr;
    IShellFolder *folder = nullptr;

    std::vector<Item> items;
    bool default_item = true;        // the first item is the default
    bool refuse_long_form = false;   // InvokeCommand of the 104-byte form answers E_INVALIDARG
    bool crash = false;              // QueryContextMenu raises an access violation
    bool verb_fills_buffer = false;  // a wide verb as long as the buffer comes without its terminator
    UINT query_flags = 0;
    HMENU query_menu = nullptr;
    std::vector<UINT> messages;  // forwarded to HandleMenuMsg / HandleMenuMsg2
    std::vector<Invocation> invocations;
    LONG refs = 1;

    static StubContextMenu *&current()
    {
        static StubContextMenu *stub = nullptr;
        return stub;
    }
    // The entry that hands out current() (with a reference) and records the call.
    static HRESULT WINAPI create(PCIDLIST_ABSOLUTE, HWND, UINT count, PCUITEMID_CHILD_ARRAY,
                                 IShellFolder *folder, os_folder_menu_callback callback, UINT key_count,
                                 const HKEY *keys, IContextMenu **menu)
    {
        StubContextMenu *stub = current();
        stub->count = count;
        stub->folder = folder;
        stub->callback = callback;
        stub->keys.assign(keys, keys + key_count);
        stub->AddRef();
        *menu = stub;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IContextMenu || iid == IID_IContextMenu2 ||
            iid == IID_IContextMenu3) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT index, UINT first, UINT, UINT flags) override
    {
        query_flags = flags;
        query_menu = menu;
        if (crash) *(volatile int *)nullptr = 1;
        UINT position = index;
        for (size_t i = 0; i < items.size(); i++) {
            if (items[i].text.empty())
                InsertMenuW(menu, position++, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
            else
                InsertMenuW(menu, position++, MF_BYPOSITION | MF_STRING, first + i,
                            to_wide(items[i].text).c_str());
        }
        if (default_item) SetMenuDefaultItem(menu, first, FALSE);
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, items.size());
    }
    HRESULT STDMETHODCALLTYPE InvokeCommand(CMINVOKECOMMANDINFO *info) override
    {
        Invocation call = {info->cbSize, info->fMask, 0, "", L"", {}};
        if (IS_INTRESOURCE(info->lpVerb)) {
            call.verb = (UINT_PTR)info->lpVerb;
        } else {
            call.text = info->lpVerb;
            call.verb = 0x10000 + (unsigned char)info->lpVerb[0];
        }
        if (info->cbSize == sizeof(CMINVOKECOMMANDINFOEX)) {
            auto *ex = (CMINVOKECOMMANDINFOEX *)info;
            if ((ex->fMask & CMIC_MASK_UNICODE) && ex->lpVerbW && !IS_INTRESOURCE(ex->lpVerbW))
                call.wide = ex->lpVerbW;
            call.point = ex->ptInvoke;
        }
        invocations.push_back(call);
        if (refuse_long_form && info->cbSize == sizeof(CMINVOKECOMMANDINFOEX)) return E_INVALIDARG;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR id, UINT type, UINT *, LPSTR out, UINT size) override
    {
        if (id >= items.size() || items[id].verb.empty()) return E_FAIL;
        if (type == GCS_VERBW) {
            std::wstring wide = to_wide(items[id].verb);
            if (verb_fills_buffer && wide.size() >= size)
                wmemcpy((LPWSTR)out, wide.c_str(), size);
            else
                lstrcpynW((LPWSTR)out, wide.c_str(), (int)size);
            return S_OK;
        }
        if (type == GCS_HELPTEXTW) {
            std::wstring wide = to_wide("help of " + items[id].verb);
            lstrcpynW((LPWSTR)out, wide.c_str(), (int)size);
            return items[id].verb == "nohelp" ? E_NOTIMPL : S_OK;
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE HandleMenuMsg(UINT message, WPARAM, LPARAM) override
    {
        messages.push_back(message);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HandleMenuMsg2(UINT message, WPARAM, LPARAM, LRESULT *result) override
    {
        messages.push_back(message);
        if (result) *result = 0;
        return S_OK;
    }
};
