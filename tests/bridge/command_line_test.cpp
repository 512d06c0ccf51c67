// The shared command-line style: the checks and transforms of option texts
// (host names resolved to dotted addresses) and how a parse ends. The
// tools' own checks are tested with the tools (tool_options_test).
#include "command_line.hpp"
#include "version.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct parse_outcome {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// A small program with one option of each kind.
struct demo_program {
    CLI::App app{"Does nothing.", "demo"};
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::uint16_t destination = 1;
    std::string label = "unset";

    demo_program() {
        command_line::style(app, "demo [OPTIONS]");
        app.add_option("--host", host, "a host")->type_name("ADDRESS")->transform(command_line::address());
        app.add_option("--port", port, "a port")->type_name("PORT")->check(command_line::port_number());
        app.add_option("--to-port", destination, "a destination port")
            ->type_name("PORT")
            ->check(command_line::destination_port_number());
        app.add_option("--label", label, "a text that may be empty")->type_name("TEXT");
    }

    parse_outcome parse(std::vector<std::string> words) {
        words.insert(words.begin(), "demo");
        std::vector<const char*> argv;
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
        }
        std::ostringstream out, err;
        const auto status = command_line::parse(app, static_cast<int>(argv.size()), argv.data(), out, err);
        return {status, out.str(), err.str()};
    }
};

TEST(CommandLine, OptionTextsAreCheckedAndAddressesResolved) {
    struct parse_case {
        std::vector<std::string> words;
        std::string error; // empty: accepted
    };
    const parse_case cases[] = {
        {{"--host", "localhost"}, ""},
        {{"--host", "127.0.0.7"}, ""},
        {{"--host", "127.0.0.256"}, "--host: not an IPv4 address (A.B.C.D) or host name: \"127.0.0.256\""},
        {{"--host", "rig pc"}, "--host: not an IPv4 address (A.B.C.D) or host name: \"rig pc\""},
        {{"--host", ""}, "--host: not an IPv4 address (A.B.C.D) or host name: \"\""},
        {{"--port", "65535"}, ""},
        {{"--port=0"}, ""},
        {{"--port", "-1"}, "--port: not a port number (0-65535): \"-1\""},
        {{"--port", "5005x"}, "--port: not a port number (0-65535): \"5005x\""},
        {{"--to-port", "65535"}, ""},
        {{"--to-port", "0"}, "--to-port: not a destination port (1-65535): \"0\""},
        {{"--to-port", "65536"}, "--to-port: not a destination port (1-65535): \"65536\""},
        {{"--port"}, "--port: 1 required PORT missing"},
        {{"--bogus"}, "unknown option --bogus"},
        // A typing mistake away from an option: named, with or without a value after '='.
        {{"--prot", "7"}, "unknown option --prot; did you mean --port?"},
        {{"--to-prot=5"}, "unknown option --to-prot=5; did you mean --to-port?"},
        {{"--hots", "localhost"}, "unknown option --hots; did you mean --host?"},
        {{"-p", "7"}, "unknown option -p"},
        {{"stray"}, "unexpected argument \"stray\""},
    };
    for (const parse_case& each : cases) {
        SCOPED_TRACE(each.words.front() + (each.words.size() > 1 ? " " + each.words.back() : ""));
        demo_program program;
        const parse_outcome result = program.parse(each.words);
        if (each.error.empty()) {
            EXPECT_EQ(result.status, std::nullopt) << result.err;
            EXPECT_TRUE(result.err.empty());
        } else {
            EXPECT_EQ(result.status, command_line::exit_usage);
            EXPECT_EQ(result.err, "demo: " + each.error + " (see demo --help)\n");
        }
        EXPECT_TRUE(result.out.empty());
    }
}

// "--label=" is an empty value, as "--label ''" is, not a wait for the next word.
TEST(CommandLine, AnEqualsSignWithNothingAfterItGivesAnEmptyValue) {
    demo_program program;
    ASSERT_EQ(program.parse({"--label=", "--port", "7"}).status, std::nullopt);
    EXPECT_EQ(program.label, "");
    EXPECT_EQ(program.port, 7);

    demo_program at_the_end;
    ASSERT_EQ(at_the_end.parse({"--port=7", "--label="}).status, std::nullopt);
    EXPECT_EQ(at_the_end.label, "");
    EXPECT_EQ(at_the_end.port, 7);

    demo_program with_text;
    ASSERT_EQ(with_text.parse({"--label=a=b"}).status, std::nullopt);
    EXPECT_EQ(with_text.label, "a=b");
}

TEST(NearestWord, OnlyATypingMistakeAwayIsNamed) {
    const std::vector<std::string> keys = {"lfs-port", "platform-port", "simulink-port", "wheel-name"};
    struct near_case {
        const char* word;
        std::optional<std::string> nearest;
    };
    const near_case cases[] = {
        {"platfrom-port", "platform-port"}, // two letters swapped
        {"simulnk-port", "simulink-port"},  // one dropped
        {"wheel-names", "wheel-name"},      // one added
        {"lfs-pory", "lfs-port"},           // one changed
        {"wheel_name", "wheel-name"},
        {"whl-nm", std::nullopt}, // too far
        {"port", std::nullopt},
        {"", std::nullopt},
    };
    for (const near_case& each : cases) {
        EXPECT_EQ(command_line::nearest(each.word, keys), each.nearest) << each.word;
    }
}

TEST(CommandLine, HostNamesBecomeDottedAddressesOnce) {
    demo_program program;
    ASSERT_EQ(program.parse({"--host", "localhost", "--port", "7"}).status, std::nullopt);
    EXPECT_EQ(program.host, "127.0.0.1");
    EXPECT_EQ(command_line::to_ipv4(program.host), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_EQ(program.port, 7);
    EXPECT_THROW(command_line::to_ipv4("localhost"), std::invalid_argument);
}

TEST(CommandLine, HelpAndVersionEndTheProgramWell) {
    demo_program program;
    const parse_outcome help = program.parse({"-h"});
    EXPECT_EQ(help.status, command_line::exit_ok);
    EXPECT_TRUE(help.out.starts_with("Usage: demo [OPTIONS]\n\nDoes nothing.\n")) << help.out;
    EXPECT_NE(help.out.find("--host ADDRESS"), std::string::npos) << help.out;

    demo_program again;
    const parse_outcome version = again.parse({"--version"});
    EXPECT_EQ(version.status, command_line::exit_ok);
    EXPECT_EQ(version.out, "demo " + version::text() + "\n");
    EXPECT_TRUE(version::text().starts_with(version::number()));
}

TEST(CommandLine, HelpIsFilledToEightyColumns) {
    CLI::App app("A first paragraph that runs on well past the width of a terminal, written on one line, with\n"
                 "a hand-made line end and a word longer than any line: "
                 "a-very-long-word-that-has-no-break-in-it-anywhere-at-all-and-stands-on-its-own-line.\n\n"
                 "A second paragraph, ±1 and ±2 of it counted as the characters they are.",
                 "demo");
    command_line::style(app,
                        "demo [--first-option VALUE] [--second-option VALUE] (--this | --that | --the-other) FILE");
    std::string value;
    app.add_option("--first-option", value,
                   "what the first option does, at such length that it takes more than "
                   "one line beside its name")
        ->type_name("VALUE");
    app.add_option("--a-name-that-reaches-into-the-descriptions", value, "a short one")->type_name("VALUE");
    app.add_option("--in-a-group", value, "an option of a group of its own")->group("Another group");
    app.footer("A footer, as long as the description's first paragraph, so that it too has to be filled to the "
               "width.");
    const std::string help = app.help();
    std::istringstream lines(help);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        all.push_back(line);
        std::size_t columns = 0;
        for (const char c : line) {
            columns += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
        }
        const bool the_long_word = line.find("a-very-long-word") != std::string::npos;
        EXPECT_TRUE(columns < 80 || the_long_word) << columns << ": " << line;
    }
    EXPECT_EQ(all[0], "Usage: demo [--first-option VALUE] [--second-option VALUE] (--this | --that |");
    EXPECT_EQ(all[1], "       --the-other) FILE");
    // Paragraphs stay apart; a line end within one is a space.
    EXPECT_NE(help.find("\none line, with a hand-made line end and"), std::string::npos) << help;
    EXPECT_NE(help.find("its-own-line.\n\nA second paragraph"), std::string::npos) << help;
    // An option's description goes on in its column; a long name puts it on the next line.
    EXPECT_NE(help.find("  --first-option VALUE      what the first option does, at such length that it\n"
                        "                            takes more than one line beside its name\n"),
              std::string::npos)
        << help;
    EXPECT_NE(
        help.find("  --a-name-that-reaches-into-the-descriptions VALUE\n                            a short one\n"),
        std::string::npos)
        << help;
    EXPECT_NE(help.find("\nbe filled to the width.\n"), std::string::npos) << help;
    // Groups are a blank line apart, as paragraphs are.
    EXPECT_NE(help.find("a short one\n\nAnother group:\n"), std::string::npos) << help;
}

} // namespace
