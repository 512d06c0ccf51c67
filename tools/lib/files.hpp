// Opening, replacing and naming files for the tools, with errors that name
// the path and give the system's reason ("No such file or directory"): a
// std::system_error carrying the system's code, or std::io_errc::stream
// where a stream failed without one.
// Paths are UTF-8, as the tools' arguments are.
#pragma once

#include <fstream>
#include <string>

namespace files {

// Throw std::system_error "Cannot open PATH: REASON" with the system's
// code. A directory is refused as one rather than read as an empty file.
std::ifstream open_for_reading(const std::string& path);
std::ofstream create(const std::string& path);

// The standard streams for bytes: on Windows they would turn "\n" into
// "\r\n" and stop reading at a 0x1a byte.
std::istream& standard_input();
std::ostream& standard_output();

// Moves `from` over `to`, replacing it.
void replace(const std::string& from, const std::string& to);

// A file written beside its place (PATH.part) and moved there only when
// kept, so that a run that produced nothing leaves an earlier file at PATH
// as it was. Neither kept nor discarded, the partial file is removed.
class pending_file {
public:
    // Creates PATH.part; throws std::system_error naming it with the reason.
    explicit pending_file(std::string path);
    pending_file(const pending_file&) = delete;
    pending_file& operator=(const pending_file&) = delete;
    ~pending_file();

    std::ofstream& stream() { return file_; }
    const std::string& path() const { return path_; }

    // Closes the file and moves it over PATH; throws when writing it failed.
    void keep();
    // Closes and removes the partial file. Says what became of PATH: "PATH
    // left as it was", or "no PATH written" where there was none.
    std::string discard();

private:
    std::string path_;
    std::string partial_;
    std::ofstream file_;
    bool settled_ = false;
};

// Whether two paths name the same file, existing or not.
bool same_file(const std::string& a, const std::string& b);

} // namespace files
