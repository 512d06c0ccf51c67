#include "command_line.hpp"

#include "telemetry.hpp"
#include "udp.hpp"
#include "version.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace command_line {
namespace {

// Help lines stay within an 80-column terminal, the last column free.
constexpr std::size_t help_width = 79;

// Columns as a terminal counts them: one per character, not per UTF-8 byte.
std::size_t columns_of(std::string_view text) {
    std::size_t columns = 0;
    for (const char c : text) {
        columns += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    }
    return columns;
}

// The text's paragraphs (apart by a blank line) filled to `width` columns,
// the first line starting `first` columns in and the others `indent`; line
// ends within a paragraph are spaces. A word longer than a line stands alone.
std::string filled(std::string_view text, std::size_t width, std::size_t first, std::size_t indent) {
    std::string out;
    std::size_t column = first;
    bool line_empty = true;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t paragraph_end = std::min(text.find("\n\n", at), text.size());
        for (std::size_t word_start = text.find_first_not_of(" \n", at);
             word_start != std::string_view::npos && word_start < paragraph_end;
             word_start = text.find_first_not_of(" \n", word_start)) {
            const std::size_t word_end = std::min(text.find_first_of(" \n", word_start), paragraph_end);
            const std::string_view word = text.substr(word_start, word_end - word_start);
            if (!line_empty && column + 1 + columns_of(word) > width) {
                out += '\n' + std::string(indent, ' ');
                column = indent;
                line_empty = true;
            }
            if (!line_empty) {
                out += ' ';
                ++column;
            }
            out += word;
            column += columns_of(word);
            line_empty = false;
            word_start = word_end;
        }
        at = paragraph_end;
        if (at < text.size()) {
            out += "\n\n" + std::string(indent, ' ');
            column = indent;
            line_empty = true;
            at += 2;
        }
    }
    return out;
}

// Usage first, so that the synopsis is the first thing read; then what the
// program does, its options and the footer, every line filled to the help's width.
class formatter : public CLI::Formatter {
public:
    explicit formatter(std::string usage) : usage_(std::move(usage)) { column_width(28); }

    std::string make_usage(const CLI::App*, std::string) const override {
        const std::string label = "Usage: ";
        return label + filled(usage_, help_width, label.size(), label.size()) + "\n";
    }

    std::string make_description(const CLI::App* app) const override {
        return fill_block(CLI::Formatter::make_description(app));
    }

    std::string make_footer(const CLI::App* app) const override { return fill_block(CLI::Formatter::make_footer(app)); }

    // The name and its value's type, then the description in a column of its
    // own, on the next line when the name reaches into it.
    std::string make_option(const CLI::Option* option, bool is_positional) const override {
        std::string name = "  " + make_option_name(option, is_positional) + make_option_opts(option);
        const std::string description = make_option_desc(option);
        if (description.empty()) {
            return name + "\n";
        }
        const std::size_t column = get_column_width();
        if (columns_of(name) >= column) {
            name += "\n";
            name.append(column, ' ');
        } else {
            name.append(column - columns_of(name), ' ');
        }
        return name + filled(description, help_width, column, column) + "\n";
    }

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        std::ostringstream out;
        out << make_usage(app, name) << '\n'
            << make_description(app) << make_positionals(app) << make_groups(app, mode);
        if (const std::string footer = make_footer(app); !footer.empty()) {
            out << '\n' << footer;
        }
        // CLI11 puts two blank lines between groups; one, as everywhere else.
        std::string help = out.str();
        for (std::size_t at = help.find("\n\n\n"); at != std::string::npos; at = help.find("\n\n\n", at)) {
            help.erase(at, 1);
        }
        return help;
    }

private:
    // A block of text that ends in a line end, filled.
    static std::string fill_block(const std::string& text) {
        return text.empty() ? text : filled(text, help_width, 0, 0) + "\n";
    }

    std::string usage_;
};

// Host names as a resolver takes them: letters, digits, '-' and '.', with a
// letter in the last label, so that a mistyped dotted address is not taken
// for a name. Anything else is a typo and is not sent to a name server.
bool is_host_name(std::string_view text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.front() == '-') {
        return false;
    }
    bool letter_in_label = false;
    for (const char c : text) {
        if (c == '.') {
            letter_in_label = false;
        } else if (letter(c)) {
            letter_in_label = true;
        } else if (!digit(c) && c != '-') {
            return false;
        }
    }
    return letter_in_label;
}

// "" when `text` now holds a dotted address, otherwise why not.
std::string resolve_in_place(std::string& text) {
    if (!udp::parse_ipv4(text) && !is_host_name(text)) {
        return "not an IPv4 address (A.B.C.D) or host name: " + in_quotes(text);
    }
    try {
        text = udp::to_string(udp::resolve_ipv4(text));
        return {};
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// Optimal string alignment distance: edits of one letter, and swaps of two.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// "unknown option --lfs-adress; did you mean --lfs-address?", naming the
// nearest long option when the word is a typing mistake away from one.
std::string unknown_option(const CLI::App& app, std::string_view word) {
    std::string message = "unknown option " + std::string(word);
    if (!word.starts_with("--")) {
        return message;
    }
    const std::string_view name = word.substr(2, word.find('=') - 2); // without a value given with '='
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        const std::vector<std::string>& long_names = option->get_lnames();
        names.insert(names.end(), long_names.begin(), long_names.end());
    }
    if (const auto near = nearest(name, names)) {
        message += "; did you mean --" + *near + "?";
    }
    return message;
}

// The words after the program's name, last first as CLI11 takes them; a
// "--name=" with nothing after the '=' becomes "--name" and an empty word,
// since CLI11 would take the next word for its value.
std::vector<std::string> reversed_words(int argc, const char* const* argv) {
    std::vector<std::string> words;
    for (int i = argc - 1; i > 0; --i) {
        const std::string_view word = argv[i];
        if (word.size() > 3 && word.starts_with("--") && word.find('=') == word.size() - 1) {
            words.emplace_back();
            words.emplace_back(word.substr(0, word.size() - 1));
        } else {
            words.emplace_back(word);
        }
    }
    return words;
}

} // namespace

std::optional<std::string> nearest(std::string_view word, const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t best_distance = 3;
    for (const std::string& candidate : candidates) {
        if (const std::size_t distance = edit_distance(word, candidate); distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

std::optional<std::uint16_t> port_of(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint32_t> outsim_opts_of(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (end != text.data() + text.size() || (error != std::errc{} && error != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    return error == std::errc::result_out_of_range ? std::numeric_limits<std::uint32_t>::max() : value;
}

std::string outsim_opts_text(std::uint32_t opts) {
    std::array<char, 8> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), opts, 16).ptr;
    return {digits.data(), end};
}

CLI::Validator outsim_opts() {
    return {[](std::string& text) {
                const auto opts = outsim_opts_of(text);
                if (!opts) {
                    return "not hexadecimal OutSim Opts as cfg.txt has them (e.g. 1ff): " + in_quotes(text);
                }
                if (*opts > telemetry::outsim_opts::all) {
                    return "bits above 1ff, which no OutSim block has: " + in_quotes(text);
                }
                if (*opts != 0 && (*opts & telemetry::outsim_opts::main) == 0) {
                    return "no MAIN block (bit 0x08), which carries the motion: " + in_quotes(text);
                }
                return std::string();
            },
            ""};
}

void style(CLI::App& app, std::string usage) {
    app.formatter(std::make_shared<formatter>(std::move(usage)));
    app.set_help_flag("-h,--help", "show this help and exit");
    const std::string version_line = app.get_name() + " " + version::text();
    app.set_version_flag("-V,--version", version_line, "show the version and exit");
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string mistake_line(const CLI::App& app, std::string_view message) {
    return app.get_name() + ": " + std::string(message) + " (see " + app.get_name() + " --help)";
}

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        app.parse(reversed_words(argc, argv));
        return std::nullopt;
    } catch (const CLI::CallForHelp&) {
        out << app.help() << std::flush;
        return exit_ok;
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << '\n' << std::flush;
        return exit_ok;
    } catch (const CLI::ExtrasError&) {
        // CLI11's text lists every stray word; the first one is the mistake to fix.
        const std::vector<std::string> extras = app.remaining();
        const std::string first = extras.empty() ? std::string() : extras.front();
        const std::string message = first.size() > 1 && first.front() == '-'
                                        ? unknown_option(app, first)
                                        : "unexpected argument " + in_quotes(first);
        err << mistake_line(app, message) << '\n' << std::flush;
        return exit_usage;
    } catch (const CLI::ParseError& mistake) {
        err << mistake_line(app, mistake.what()) << '\n' << std::flush;
        return exit_usage;
    }
}

CLI::Validator port_number() {
    return {[](std::string& text) {
                return port_of(text) ? std::string() : "not a port number (0-65535): " + in_quotes(text);
            },
            ""};
}

CLI::Validator destination_port_number() {
    return {[](std::string& text) {
                const auto port = port_of(text);
                return port && *port != 0 ? std::string() : "not a destination port (1-65535): " + in_quotes(text);
            },
            ""};
}

CLI::Validator endpoint() {
    return {[](std::string& text) {
                const std::size_t colon = text.rfind(':');
                if (colon == std::string::npos) {
                    return "expected HOST:PORT, got " + in_quotes(text);
                }
                std::string host = text.substr(0, colon);
                std::string port = text.substr(colon + 1);
                // A bad port is not looked up.
                if (std::string why = port_number()(port); !why.empty()) {
                    return why;
                }
                if (std::string why = address()(host); !why.empty()) {
                    return why;
                }
                text = host + ":" + port;
                return std::string();
            },
            ""};
}

std::optional<udp::endpoint> endpoint_of(std::string_view dotted_and_port) {
    const std::size_t colon = dotted_and_port.rfind(':');
    const auto address = udp::parse_ipv4(dotted_and_port.substr(0, colon));
    const auto port = colon == std::string_view::npos ? std::nullopt : port_of(dotted_and_port.substr(colon + 1));
    if (!address || !port) {
        return std::nullopt;
    }
    return udp::endpoint{.address = *address, .port = *port};
}

CLI::Validator address() { return {resolve_in_place, ""}; }

std::array<std::uint8_t, 4> to_ipv4(std::string_view dotted) {
    const auto octets = udp::parse_ipv4(dotted);
    if (!octets) {
        throw std::invalid_argument("not an IPv4 address (A.B.C.D): " + in_quotes(dotted));
    }
    return *octets;
}

} // namespace command_line
