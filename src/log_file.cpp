#include "log_file.hpp"

#include "timing.hpp"
#include "unicode.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

namespace console {
namespace {

namespace fs = std::filesystem;

// The system's reason for a failed stream call, where it set one.
std::error_code reason(int error) { return std::error_code(error != 0 ? error : EIO, std::generic_category()); }

} // namespace

log_file::log_file(std::string path, std::uintmax_t limit) : path_(std::move(path)), limit_(limit) { open(); }

void log_file::open() {
    const fs::path where = unicode::path_from_utf8(path_);
    errno = 0;
    file_.open(where, std::ios::binary | std::ios::app);
    if (!file_) {
        throw std::system_error(reason(errno), "Cannot open the log file " + path_);
    }
    std::error_code unknown;
    const std::uintmax_t size = fs::file_size(where, unknown);
    size_ = unknown ? 0 : size; // not a regular file: nothing to count
}

void log_file::fail(const std::string& what) const { throw std::system_error(reason(errno), what + " " + path_); }

void log_file::put(std::string_view part, bool ends_line, std::chrono::system_clock::time_point stamp) {
    if (line_.empty()) {
        line_ = stamp_text(stamp);
    }
    line_.append(part);
    if (ends_line) {
        line_.push_back('\n');
        write_line();
    }
}

void log_file::write_line() {
    if (size_ > 0 && size_ + line_.size() > limit_) {
        rotate();
    }
    errno = 0;
    file_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    if (!file_) {
        line_.clear();
        fail("Cannot write the log file");
    }
    size_ += line_.size();
    line_.clear();
}

void log_file::rotate() {
    errno = 0;
    file_.close();
    if (!file_) {
        fail("Cannot write the log file");
    }
    const fs::path where = unicode::path_from_utf8(path_);
    std::error_code error;
    fs::rename(where, unicode::path_from_utf8(path_ + ".1"), error);
    if (error) {
        throw std::system_error(error, "Cannot rename the log file " + path_ + " to " + path_ + ".1");
    }
    open();
}

void log_file::flush() {
    errno = 0;
    file_.flush();
    if (!file_) {
        fail("Cannot write the log file");
    }
}

void log_file::finish() {
    if (!line_.empty()) {
        line_.push_back('\n');
        write_line();
    }
    errno = 0;
    file_.close();
    if (!file_) {
        fail("Cannot write the log file");
    }
}

std::string log_file::problem(const std::string& path) {
    std::error_code unknown;
    const bool existed = fs::exists(unicode::path_from_utf8(path), unknown);
    try {
        log_file probe(path);
    } catch (const std::system_error& error) {
        return error.what();
    }
    if (!existed) {
        fs::remove(unicode::path_from_utf8(path), unknown);
    }
    return {};
}

std::string log_file::stamp_text(std::chrono::system_clock::time_point stamp) {
    using namespace std::chrono;
    const time_point<system_clock, seconds> whole = floor<seconds>(stamp);
    const std::tm local = timing::local_time(system_clock::to_time_t(whole));
    const auto milliseconds_past = static_cast<int>(duration_cast<milliseconds>(stamp - whole).count());
    char text[96]; // room for any int in each field
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds_past);
    return text;
}

} // namespace console
