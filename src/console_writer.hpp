// Console output that never holds the bridge's loop. A console can stop
// taking output at any moment: a terminal stopped with Ctrl+S, a Windows
// console with a selection under way, a pipe nobody reads. Lines go into a
// bounded queue that a writer thread of its own empties into the real
// stream; the loop only copies them in, with no allocation, and at most
// wakes the writer (a system call only when it sleeps). When the queue is
// full, lines are dropped and counted, and once the console takes output
// again one line says how many were lost. Lines keep their order. Given a
// log file, the same thread writes every line to it too, stamped with the
// moment it was queued; a log file that fails is one line on the console,
// and the console goes on without it.
#pragma once

#include "log_file.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <thread>

namespace console {

class writer {
public:
    // Lines held at once; the longest line is `slot_bytes` times the number
    // of slots it spans, up to `line_bytes`.
    static constexpr std::size_t slots = 1024;
    static constexpr std::size_t slot_bytes = 256;
    static constexpr std::size_t line_bytes = 4096;

    // Writes to `target`, and to `log` where given, from a thread of its own until closed.
    explicit writer(std::ostream& target, std::optional<log_file> log = std::nullopt);
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;
    // Closes without a time limit (see close).
    ~writer();

    // A stream that queues each line as it ends (and what a flush leaves),
    // for one producing thread.
    std::ostream& stream() { return stream_; }

    // Queues one line (without its newline); false when it was dropped.
    bool push(std::string_view line) noexcept;

    // Lines dropped so far because the queue was full.
    std::uint64_t dropped() const noexcept;

    // Lets the thread write what is queued, then end. True once it has, within
    // `grace` seconds; false when the console still takes nothing: the thread
    // is then left blocked in its write, and the process should end without
    // touching the target stream again.
    bool close(double grace);

private:
    struct state;

    // Collects the bytes of a line until it ends, then queues it.
    class line_buffer : public std::streambuf {
    public:
        explicit line_buffer(writer& owner) : owner_(owner) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        void put(char c);
        void send(bool ends_line);

        writer& owner_;
        std::array<char, line_bytes> line_{};
        std::size_t length_ = 0;
    };

    bool push_chunks(std::string_view text, bool ends_line) noexcept;

    std::shared_ptr<state> state_; // shared with the thread, which may outlive a failed close
    line_buffer buffer_{*this};
    std::ostream stream_{&buffer_};
    std::thread thread_;
    bool closed_ = false;
};

} // namespace console
