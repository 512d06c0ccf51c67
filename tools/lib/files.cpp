#include "files.hpp"

#include "unicode.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace files {
namespace {

namespace fs = std::filesystem;

// A stream that failed without a code from the system failed as a stream.
std::error_code code_of(int error) {
    return error != 0 ? std::error_code(error, std::generic_category()) : std::make_error_code(std::io_errc::stream);
}

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
    throw std::system_error(code_of(error), std::string(what) + " " + path);
}

void refuse_directory(const char* what, const std::string& path) {
    std::error_code ignored;
    if (fs::is_directory(unicode::path_from_utf8(path), ignored)) {
        fail(what, path, EISDIR);
    }
}

} // namespace

std::ifstream open_for_reading(const std::string& path) {
    refuse_directory("Cannot open", path);
    errno = 0;
    std::ifstream in(unicode::path_from_utf8(path), std::ios::binary);
    if (!in) {
        fail("Cannot open", path, errno);
    }
    return in;
}

std::ofstream create(const std::string& path) {
    refuse_directory("Cannot create", path);
    errno = 0;
    std::ofstream out(unicode::path_from_utf8(path), std::ios::binary | std::ios::trunc);
    if (!out) {
        fail("Cannot create", path, errno);
    }
    return out;
}

void replace(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::rename(unicode::path_from_utf8(from), unicode::path_from_utf8(to), error);
    if (error) {
        throw std::system_error(error, "Cannot replace " + to);
    }
}

pending_file::pending_file(std::string path) : path_(std::move(path)), partial_(path_ + ".part") {
    // It could not take the place of a directory at the end.
    refuse_directory("Cannot create", path_);
    file_ = create(partial_);
}

pending_file::~pending_file() {
    if (!settled_) {
        discard();
    }
}

void pending_file::keep() {
    settled_ = true;
    file_.close();
    if (!file_) {
        std::error_code ignored;
        fs::remove(unicode::path_from_utf8(partial_), ignored);
        throw std::system_error(code_of(0), "Cannot write " + partial_);
    }
    replace(partial_, path_);
}

std::string pending_file::discard() {
    settled_ = true;
    file_.close();
    std::error_code ignored;
    fs::remove(unicode::path_from_utf8(partial_), ignored);
    return fs::exists(unicode::path_from_utf8(path_), ignored) ? path_ + " left as it was" : "no " + path_ + " written";
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ignored;
    const fs::path first = unicode::path_from_utf8(a);
    const fs::path second = unicode::path_from_utf8(b);
    if (fs::equivalent(first, second, ignored)) {
        return true;
    }
    return fs::weakly_canonical(fs::absolute(first), ignored) == fs::weakly_canonical(fs::absolute(second), ignored);
}

} // namespace files
