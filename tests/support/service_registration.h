#pragma once
// Services in the test prefix's service control manager. The manager belongs to the whole prefix,
// so whatever a test registers or installs is gone again at scope end; registrations made by a test
// start on demand only (the prefix starts automatic services at its next start).
#include <windows.h>

#include <string>

// A registration made by the test under a name and binary path of its choice, never started.
class TestService {
public:
    TestService(const std::wstring &name, const std::wstring &binary);
    ~TestService();
    TestService(const TestService &) = delete;
    TestService &operator=(const TestService &) = delete;
    bool ok() const { return service_ != nullptr; }
    DWORD error() const { return error_; }

private:
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
    DWORD error_ = 0;
};

// The process of the service named after the current instance, for waiting on its end; null when
// it does not run.
HANDLE service_process();

// Whatever happens in the test, no service of the current instance's name stays registered or
// running.
struct UninstallGuard {
    UninstallGuard() = default;
    ~UninstallGuard();
    UninstallGuard(const UninstallGuard &) = delete;
    UninstallGuard &operator=(const UninstallGuard &) = delete;
};
