#include "console_writer.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

namespace console {

// The queue: a ring of slots with one producer (the loop's thread) and one
// consumer (the writer's thread), each owning the index it moves.
struct writer::state {
    state(std::ostream& out, std::optional<log_file> file) : target(out), log(std::move(file)) {}

    struct slot {
        std::array<char, slot_bytes> text{};
        std::size_t length = 0;
        bool ends_line = false;
        std::uint64_t lost_before = 0;               // lines dropped just before this one
        std::chrono::system_clock::time_point stamp; // when its line was queued, for the log
    };

    std::ostream& target;
    std::optional<log_file> log; // written by the thread alone; empty once it failed
    const bool logs = log.has_value();
    std::array<slot, slots> ring{};
    std::atomic<std::uint64_t> head{0}; // slots queued, moved by the producer
    std::atomic<std::uint64_t> tail{0}; // slots written, moved by the writer
    std::atomic<bool> closing{false};
    // The producer signals without taking the mutex, so that it never waits
    // on this thread; a signal that falls between the writer's check and its
    // wait is then missed, and the bounded wait makes that cost one bound.
    // (C++20's atomic wait needs no bound, but as MinGW's libstdc++ 12
    // emulates it, a writer built with it was seen asleep for seconds with
    // lines queued, under Wine on a loaded machine.)
    std::mutex wake_mutex;
    std::condition_variable wake_signal;
    static constexpr std::chrono::milliseconds missed_wake_bound{10};
    std::atomic<std::uint64_t> dropped_total{0};
    std::atomic<std::uint64_t> dropped_pending{0}; // not yet told on the console

    std::mutex done_mutex;
    std::condition_variable done_signal;
    bool done = false;

    void write_lost(std::uint64_t lost) {
        const std::string line = "(" + std::to_string(lost) + " console line(s) lost while the console took no output)";
        target << line << '\n';
        to_log([&] { log->put(line, true, std::chrono::system_clock::now()); });
    }

    // One call on the log, if there still is one; the first failure ends
    // it with one line on the console.
    template <typename Call>
    void to_log(const Call& call) {
        if (!log) {
            return;
        }
        try {
            call();
        } catch (const std::exception& failure) {
            target << failure.what() << "; the console goes on without it\n" << std::flush;
            target.clear();
            log.reset();
        }
    }

    void write(const slot& line) {
        if (line.lost_before > 0) {
            write_lost(line.lost_before);
        }
        target.write(line.text.data(), static_cast<std::streamsize>(line.length));
        if (line.ends_line) {
            target.put('\n');
        }
        target.clear();
        to_log([&] { log->put({line.text.data(), line.length}, line.ends_line, line.stamp); });
    }

    void flush() {
        target.flush();
        target.clear(); // a closed console only loses lines
        to_log([&] { log->flush(); });
    }

    void run() {
        bool unflushed = false;
        while (true) {
            const std::uint64_t next = tail.load(std::memory_order_relaxed);
            if (next == head.load(std::memory_order_acquire)) {
                if (unflushed) {
                    flush();
                    unflushed = false;
                }
                if (closing.load(std::memory_order_acquire) && next == head.load(std::memory_order_acquire)) {
                    break;
                }
                std::unique_lock lock(wake_mutex);
                wake_signal.wait_for(lock, missed_wake_bound, [&] {
                    return next != head.load(std::memory_order_acquire) || closing.load(std::memory_order_acquire);
                });
                continue;
            }
            write(ring[next % slots]);
            unflushed = true;
            tail.store(next + 1, std::memory_order_release);
        }
        if (const std::uint64_t lost = dropped_pending.exchange(0); lost > 0) {
            write_lost(lost);
            flush();
        }
        to_log([&] { log->finish(); });
        const std::lock_guard lock(done_mutex);
        done = true;
        done_signal.notify_all();
    }
};

writer::writer(std::ostream& target, std::optional<log_file> log)
    : state_(std::make_shared<state>(target, std::move(log))), thread_([shared = state_] { shared->run(); }) {}

writer::~writer() {
    if (!closed_) {
        close(std::numeric_limits<double>::infinity());
    }
}

bool writer::push(std::string_view line) noexcept { return push_chunks(line, true); }

std::uint64_t writer::dropped() const noexcept { return state_->dropped_total.load(std::memory_order_relaxed); }

bool writer::push_chunks(std::string_view text, bool ends_line) noexcept {
    state& queue = *state_;
    const std::size_t chunks = std::max<std::size_t>(1, (text.size() + slot_bytes - 1) / slot_bytes);
    const std::uint64_t head = queue.head.load(std::memory_order_relaxed);
    // The wall clock's moment, for the log's stamp: read only when there is a log.
    const auto stamp = queue.logs ? std::chrono::system_clock::now() : std::chrono::system_clock::time_point{};
    if (head - queue.tail.load(std::memory_order_acquire) + chunks > slots) {
        queue.dropped_total.fetch_add(1, std::memory_order_relaxed);
        queue.dropped_pending.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    for (std::size_t i = 0; i < chunks; ++i) {
        state::slot& slot = queue.ring[(head + i) % slots];
        const std::string_view part = text.substr(std::min(text.size(), i * slot_bytes), slot_bytes);
        std::memcpy(slot.text.data(), part.data(), part.size());
        slot.length = part.size();
        slot.ends_line = ends_line && i + 1 == chunks;
        slot.lost_before = i == 0 ? queue.dropped_pending.exchange(0, std::memory_order_relaxed) : 0;
        slot.stamp = stamp;
    }
    queue.head.store(head + chunks, std::memory_order_release);
    queue.wake_signal.notify_one();
    return true;
}

bool writer::close(double grace) {
    if (closed_) {
        return true;
    }
    stream_.flush();
    closed_ = true;
    state& queue = *state_;
    queue.closing.store(true, std::memory_order_release);
    queue.wake_signal.notify_one();
    std::unique_lock lock(queue.done_mutex);
    const auto finished = [&queue] { return queue.done; };
    if (grace == std::numeric_limits<double>::infinity()) {
        queue.done_signal.wait(lock, finished);
    } else if (!queue.done_signal.wait_for(lock, std::chrono::duration<double>(grace), finished)) {
        lock.unlock();
        thread_.detach();
        return false;
    }
    lock.unlock();
    thread_.join();
    return true;
}

writer::line_buffer::int_type writer::line_buffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        put(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
}

std::streamsize writer::line_buffer::xsputn(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) {
        put(text[i]);
    }
    return count;
}

int writer::line_buffer::sync() {
    if (length_ > 0) {
        send(false);
    }
    return 0;
}

void writer::line_buffer::put(char c) {
    if (c == '\n') {
        send(true);
        return;
    }
    if (length_ == line_.size()) {
        send(false);
    }
    line_[length_++] = c;
}

void writer::line_buffer::send(bool ends_line) {
    owner_.push_chunks({line_.data(), length_}, ends_line);
    length_ = 0;
}

} // namespace console
