#pragma once
// A folder's shell drop target, standing in for the one the platform lacks (its own accepts the
// drop and copies nothing). It answers a copy, notes every call with the folder's name, and on
// Drop copies the CF_HDROP files into its folder with the shell's file copy. Installed through the
// drop target's folder lookup for a scope: folders get one, anything else none.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "window/drop_target_internal.h"

class FolderDropStandIn final : public IDropTarget {
public:
    // Every call of every stand-in, in order: "enter a", "over a", "leave a", "drop a" with the
    // key state and the effect offered ("drop a 0 7").
    static std::vector<std::string> &calls()
    {
        static std::vector<std::string> all;
        return all;
    }

    explicit FolderDropStandIn(std::wstring folder) : folder_(std::move(folder))
    {
        size_t slash = folder_.find_last_of(L'\\');
        name_ = to_utf8(slash == std::wstring::npos ? folder_ : folder_.substr(slash + 1));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IDropTarget) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --count_;
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject *, DWORD, POINTL, DWORD *effect) override
    {
        calls().push_back("enter " + name_);
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD *effect) override
    {
        calls().push_back("over " + name_);
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        calls().push_back("leave " + name_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject *data, DWORD keys, POINTL, DWORD *effect) override
    {
        calls().push_back("drop " + name_ + " " + std::to_string(keys) + " " + std::to_string(*effect));
        FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium = {};
        if (FAILED(data->GetData(&format, &medium))) return E_FAIL;
        HDROP drop = (HDROP)medium.hGlobal;
        std::wstring from;
        UINT files = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < files; i++) {
            wchar_t path[MAX_PATH];
            DragQueryFileW(drop, i, path, MAX_PATH);
            from += path;
            from += L'\0';
        }
        from += L'\0';
        ReleaseStgMedium(&medium);
        std::wstring to = folder_ + L'\0';
        SHFILEOPSTRUCTW op = {};
        op.wFunc = FO_COPY;
        op.pFrom = from.c_str();
        op.pTo = to.c_str();
        op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
        *effect = DROPEFFECT_COPY;
        return SHFileOperationW(&op) == 0 ? S_OK : E_FAIL;
    }

    // The lookup the drop target uses while a scope lasts.
    class Installed {
    public:
        Installed() : saved_(_drop_target_folder_lookup)
        {
            calls().clear();
            _drop_target_folder_lookup = lookup;
        }
        ~Installed() { _drop_target_folder_lookup = saved_; }

    private:
        IDropTarget *(*saved_)(HWND, const wchar_t *);
    };

private:
    static IDropTarget *lookup(HWND, const wchar_t *path)
    {
        DWORD attributes = GetFileAttributesW(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
        return new FolderDropStandIn(path);
    }

    std::wstring folder_;
    std::string name_;
    ULONG count_ = 1;
};
