// The console window's modes for the run. On Windows, QuickEdit mode lets a
// click in the window start a selection, and while it lasts every write to
// the console blocks, and with it the bridge's loop: the mode is off while
// the bridge runs. Elsewhere, or without a console, nothing changes.
#pragma once

namespace console {

// QuickEdit off from construction; the console's input mode as it was
// after destruction.
class quick_edit_off {
public:
    quick_edit_off();
    quick_edit_off(const quick_edit_off&) = delete;
    quick_edit_off& operator=(const quick_edit_off&) = delete;
    ~quick_edit_off();

private:
    // Windows only (console_win32.cpp); the POSIX side changes nothing.
    [[maybe_unused]] void* input_ = nullptr; // the console's input buffer, while the mode is changed
    [[maybe_unused]] unsigned long saved_mode_ = 0;
};

} // namespace console
