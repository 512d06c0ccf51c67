#include "interrupt.hpp"

#include <windows.h>

#include <thread>

namespace interrupt {
namespace {

requests counts;
std::atomic<bool> stop_done{false};
constexpr int interrupted_status = 130; // as for Ctrl+C elsewhere

// Windows ends the process a few seconds after these events (five for a
// closed console); the park takes at most 1.5 s.
constexpr int stop_wait_ms = 4500;

void note_interrupt() {
    counts.interrupts.fetch_add(1);
    counts.stops.fetch_add(1);
}

// The console's closing and the session's end are the host's requests,
// which never cut a park short.
void note_end() { counts.stops.fetch_add(1); }

void wait_for_stop() {
    for (int waited = 0; waited < stop_wait_ms && !stop_done.load(); waited += 10) {
        Sleep(10);
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        note_interrupt();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends as soon as this returns.
        note_end();
        wait_for_stop();
        return TRUE;
    default:
        return FALSE;
    }
}

// A program that uses user32 (SDL does) gets no console event for logoff
// and shutdown: Windows sends its windows WM_QUERYENDSESSION and
// WM_ENDSESSION instead, and ends the process once WM_ENDSESSION has been
// answered.
LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        note_end();
        // Says why the end waits, should Windows show the programs it waits for.
        ShutdownBlockReasonCreate(window, L"Parking the motion platform");
        return TRUE;
    case WM_ENDSESSION:
        if (wparam != FALSE) {
            wait_for_stop();
        }
        ShutdownBlockReasonDestroy(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

void run_session_window() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = on_session_message;
    window_class.hInstance = instance;
    window_class.lpszClassName = session_window_class;
    if (RegisterClassW(&window_class) == 0) {
        return;
    }
    // A top-level window that is never shown: message-only windows get no
    // session messages.
    const HWND window = CreateWindowExW(0, session_window_class, L"telemetry-bridge", WS_OVERLAPPED, 0, 0, 0, 0,
                                        nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
}

} // namespace

void install_handlers() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    std::thread(run_session_window).detach();
}

void take_suspend_requests() {}

const requests& current() { return counts; }

void note_marker() { counts.markers.fetch_add(1); }

void suspend_process() {}

int stop_signal_status() { return interrupted_status; }

void shutdown_complete() { stop_done.store(true); }

} // namespace interrupt
