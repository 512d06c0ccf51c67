// The console's lines kept in a file as well, for a bridge that runs with
// nobody at its console: each line after the local date and time it was
// written at ("2026-05-01 18:42:07.513 Inicializace ukoncena"), appended,
// and kept below a size: when a line would pass it, the file is renamed to
// PATH.1 (replacing an older one) and a new one begun. Lines end in "\n" on
// every system. Only the console's writer thread writes it
// (console_writer.hpp), never the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace console {

class log_file {
public:
    // Below 10 MB, however a megabyte is counted.
    static constexpr std::uintmax_t size_limit = 10'000'000;

    // Opens the file at `path` (UTF-8) for appending, creating it; throws
    // std::system_error "Cannot open the log file PATH: REASON". `limit` is
    // the rotation's size, small in tests.
    explicit log_file(std::string path, std::uintmax_t limit = size_limit);

    // Takes a part of a line, `stamp` the moment its line was written; a line
    // reaches the file once it ends, or as far as it goes at finish().
    // Throws std::system_error naming the file and the system's reason
    // when a write or the rotation fails.
    void put(std::string_view part, bool ends_line, std::chrono::system_clock::time_point stamp);
    // Hands what was written to the system; throws as put() does.
    void flush();
    // Writes a line begun and never ended, and closes the file.
    void finish();

    const std::string& path() const { return path_; }

    // Why the file at `path` cannot be opened for appending ("Cannot open
    // the log file PATH: REASON"), or nothing; a file that was not there
    // before is not left behind.
    static std::string problem(const std::string& path);

    // "YYYY-MM-DD HH:MM:SS.mmm " in local time, as each line begins.
    static std::string stamp_text(std::chrono::system_clock::time_point stamp);

private:
    void open();
    void write_line();
    void rotate();
    [[noreturn]] void fail(const std::string& what) const;

    std::string path_;
    std::uintmax_t limit_;
    std::ofstream file_;
    std::uintmax_t size_ = 0; // bytes in the file
    std::string line_;        // the line being taken, with its stamp
};

} // namespace console
