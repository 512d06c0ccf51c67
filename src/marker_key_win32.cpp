#include "marker_key.hpp"

#include "interrupt.hpp"

#include <windows.h>

#include <array>
#include <atomic>
#include <thread>

namespace marker_key {

struct reader::state {
    HANDLE input = nullptr;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void run() {
        std::array<INPUT_RECORD, 16> records{};
        while (!stopping.load()) {
            if (WaitForSingleObject(input, 100) != WAIT_OBJECT_0) {
                continue;
            }
            DWORD got = 0;
            if (ReadConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &got) == 0) {
                return;
            }
            for (DWORD i = 0; i < got; ++i) {
                const INPUT_RECORD& each = records[i];
                if (each.EventType == KEY_EVENT && each.Event.KeyEvent.bKeyDown != FALSE &&
                    (each.Event.KeyEvent.uChar.UnicodeChar == L'm' || each.Event.KeyEvent.uChar.UnicodeChar == L'M')) {
                    interrupt::note_marker();
                }
            }
        }
    }
};

// Only a console's input: a pipe or a file is never read.
reader::reader() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0) {
        return;
    }
    auto made = std::make_unique<state>();
    made->input = input;
    made->thread = std::thread([shared = made.get()] { shared->run(); });
    state_ = std::move(made);
}

reader::~reader() {
    if (!state_) {
        return;
    }
    state_->stopping.store(true);
    state_->thread.join();
}

void suspend_process() { interrupt::suspend_process(); }

} // namespace marker_key
