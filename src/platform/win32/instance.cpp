// The one-copy claim on Windows: a named section in the session's Local\ namespace
// (one per signed-in user) that holds the holder's process id. The system removes
// it with the last handle, at the process's end whatever ends it.
#include "platform/instance.h"

#include <windows.h>

namespace corvalen::platform {

namespace {

constexpr const wchar_t* SECTION_NAME = L"Local\\Corvalen.instance";

class SectionInstanceLock final : public InstanceLock {
public:
    SectionInstanceLock(HANDLE section, DWORD* pid) : section_(section), pid_(pid) {}
    ~SectionInstanceLock() override {
        UnmapViewOfFile(pid_);
        CloseHandle(section_);
    }
    SectionInstanceLock(const SectionInstanceLock&) = delete;
    SectionInstanceLock& operator=(const SectionInstanceLock&) = delete;

private:
    HANDLE section_;
    DWORD* pid_;
};

struct Search {
    DWORD pid = 0;
    HWND found = nullptr;
};

// Windows come topmost first: the first visible top-level window of the process
// that no other window owns (a tooltip or notice belongs to the main one).
BOOL CALLBACK find_window(HWND hwnd, LPARAM param) {
    auto* s = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->pid || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER) != nullptr)
        return TRUE;
    s->found = hwnd;
    return FALSE;
}

}  // namespace

std::filesystem::path instance_lock_file() { return {}; }

InstanceClaim claim_instance() {
    InstanceClaim claim;
    HANDLE section = CreateFileMappingW(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)),
                                        nullptr, PAGE_READWRITE, 0, sizeof(DWORD), SECTION_NAME);
    if (!section) {
        // Held by a process of another user in this session, or refused: no claim.
        claim.other_running = GetLastError() == ERROR_ACCESS_DENIED;
        return claim;
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    auto* pid = static_cast<DWORD*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(DWORD)));
    if (!pid) {
        CloseHandle(section);
        claim.other_running = existed;
        return claim;
    }
    if (existed) {
        claim.other_running = true;
        claim.other_pid = static_cast<DWORD>(
            InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(pid), 0, 0));
        UnmapViewOfFile(pid);
        CloseHandle(section);
        return claim;
    }
    InterlockedExchange(reinterpret_cast<volatile LONG*>(pid),
                        static_cast<LONG>(GetCurrentProcessId()));
    claim.lock = std::make_unique<SectionInstanceLock>(section, pid);
    return claim;
}

bool bring_process_window_to_front(std::uint64_t pid) {
    Search s;
    s.pid = static_cast<DWORD>(pid);
    EnumWindows(find_window, reinterpret_cast<LPARAM>(&s));
    if (!s.found) return false;
    // A program the user just started may hand the foreground on; the running copy
    // may then take it as well.
    AllowSetForegroundWindow(s.pid);
    if (IsIconic(s.found)) ShowWindow(s.found, SW_RESTORE);
    BringWindowToTop(s.found);
    SetForegroundWindow(s.found);
    return true;
}

}  // namespace corvalen::platform
