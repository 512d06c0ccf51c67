// The frame the tools run in: their checks of numbers and endpoints, the
// options that stop a run, and how every way a tool ends becomes one line
// and its exit status.
#include "tool_options.hpp"

#include "command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A small tool with one option of each kind the tools share; its body does
// what the test asks of it.
struct demo_tool {
    std::string to = "127.0.0.1:9";
    double rate = 0.0;
    double angle = 0.0;
    double duration = 0.0;
    double idle = 0.0;

    void add_options(CLI::App& app) {
        app.add_option("--to", to, "an endpoint")->type_name("HOST:PORT")->transform(command_line::endpoint());
        app.add_option("--rate", rate, "a rate")->type_name("HZ")->check(tool_options::positive_number());
        app.add_option("--angle", angle, "an angle")->type_name("DEGREES")->check(tool_options::number());
        tool_options::add_stop_options(app, duration, idle);
    }
};

struct run_outcome {
    int status;
    std::string out;
    std::string err;
};

run_outcome run(
    demo_tool& tool, std::vector<std::string> words,
    const std::function<int(const CLI::App&)>& body = [](const CLI::App&) { return 0; },
    const std::function<void(CLI::App&)>& more_options = nullptr) {
    words.insert(words.begin(), "demo");
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    std::ostringstream out, err;
    const int status = tool_options::run_tool(
        {.name = "demo", .description = "Does nothing.", .usage = "demo [OPTIONS]"}, static_cast<int>(argv.size()),
        argv.data(), out, err,
        [&](CLI::App& app) {
            tool.add_options(app);
            if (more_options) {
                more_options(app);
            }
        },
        body);
    return {status, out.str(), err.str()};
}

TEST(ToolOptions, NumbersAndEndpointsAreCheckedAndHostsResolved) {
    struct option_case {
        std::vector<std::string> words;
        std::string error; // empty: accepted
    };
    const option_case cases[] = {
        {{"--to", "localhost:30000"}, ""},
        {{"--to=127.0.0.1:0"}, ""},
        {{"--to", "localhost"}, "--to: expected HOST:PORT, got \"localhost\""},
        {{"--to", "localhost:65536"}, "--to: not a port number (0-65535): \"65536\""},
        {{"--to", "rig pc:5005"}, "--to: not an IPv4 address (A.B.C.D) or host name: \"rig pc\""},
        {{"--to", ":5005"}, "--to: not an IPv4 address (A.B.C.D) or host name: \"\""},
        {{"--rate", "0.5"}, ""},
        {{"--rate", "0"}, "--rate: must be greater than zero: \"0\""},
        {{"--rate", "-3"}, "--rate: must be greater than zero: \"-3\""},
        {{"--rate", "inf"}, "--rate: not a number: \"inf\""},
        {{"--rate", "5 Hz"}, "--rate: not a number: \"5 Hz\""},
        {{"--angle", "-90"}, ""},
        {{"--angle", "0"}, ""},
        {{"--angle", "nan"}, "--angle: not a number: \"nan\""},
        {{"--duration", "1e3"}, ""},
        {{"--idle", "0"}, "--idle: must be greater than zero: \"0\""},
        {{"--rate"}, "--rate: 1 required HZ missing"},
    };
    for (const option_case& each : cases) {
        SCOPED_TRACE(each.words.front() + (each.words.size() > 1 ? " " + each.words.back() : ""));
        demo_tool tool;
        const run_outcome result = run(tool, each.words);
        if (each.error.empty()) {
            EXPECT_EQ(result.status, command_line::exit_ok) << result.err;
            EXPECT_TRUE(result.err.empty());
        } else {
            EXPECT_EQ(result.status, command_line::exit_usage);
            EXPECT_EQ(result.err, "demo: " + each.error + " (see demo --help)\n");
        }
    }
}

TEST(ToolOptions, AnEndpointIsLookedUpOnceAndReadAsOctetsAndPort) {
    demo_tool tool;
    ASSERT_EQ(run(tool, {"--to", "localhost:5005", "--angle", "-2.5", "--duration", "60"}).status, 0);
    EXPECT_EQ(tool.to, "127.0.0.1:5005");
    EXPECT_EQ(tool_options::to_endpoint(tool.to), (udp::endpoint{.address = {127, 0, 0, 1}, .port = 5005}));
    EXPECT_EQ(tool.angle, -2.5);
    EXPECT_EQ(tool.duration, 60.0);
    for (const char* unchecked : {"localhost:5005", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:5x"}) {
        EXPECT_THROW(tool_options::to_endpoint(unchecked), tool_options::usage_error) << unchecked;
    }
}

TEST(ToolOptions, EveryEndOfAToolIsOneLineAndItsStatus) {
    struct end_case {
        const char* name;
        std::vector<std::string> words;
        std::function<int(const CLI::App&)> body;
        std::function<void(CLI::App&)> more_options;
        int status;
        std::string err;
    };
    const end_case cases[] = {
        {"the body's own status", {}, [](const CLI::App&) { return 3; }, nullptr, 3, ""},
        {"a mistake found by the body",
         {},
         [](const CLI::App&) -> int { throw tool_options::usage_error("no source"); },
         nullptr,
         command_line::exit_usage,
         "demo: no source (see demo --help)\n"},
        {"a settings file the bridge would refuse, in the bridge's words",
         {},
         [](const CLI::App&) -> int {
             throw tool_options::settings_error("rig.ini line 2, key \"lfs-prt\": not a key");
         },
         nullptr,
         command_line::exit_usage,
         "demo: rig.ini line 2, key \"lfs-prt\": not a key\n"},
        {"a failure at run time",
         {},
         [](const CLI::App&) -> int { throw std::runtime_error("Cannot open x: No such file or directory"); },
         nullptr,
         tool_options::exit_failure,
         "demo: Cannot open x: No such file or directory\n"},
        {"something thrown that is no exception",
         {},
         [](const CLI::App&) -> int { throw 42; },
         nullptr,
         tool_options::exit_failure,
         "demo: an unknown failure\n"},
        {"a failure before the command line is read",
         {},
         [](const CLI::App&) { return 0; },
         [](CLI::App&) { throw std::length_error("too long a help"); },
         tool_options::exit_failure,
         "demo: too long a help\n"},
        {"a mistake on the command line, which runs no body",
         {"--bogus"},
         [](const CLI::App&) -> int { throw std::logic_error("the body ran"); },
         nullptr,
         command_line::exit_usage,
         "demo: unknown option --bogus (see demo --help)\n"},
        {"the help, which runs no body",
         {"--help"},
         [](const CLI::App&) -> int { throw std::logic_error("the body ran"); },
         nullptr,
         command_line::exit_ok,
         ""},
    };
    for (const end_case& each : cases) {
        SCOPED_TRACE(each.name);
        demo_tool tool;
        const run_outcome result = run(tool, each.words, each.body, each.more_options);
        EXPECT_EQ(result.status, each.status);
        EXPECT_EQ(result.err, each.err);
    }
    demo_tool tool;
    EXPECT_TRUE(run(tool, {"--help"}).out.starts_with("Usage: demo [OPTIONS]\n\nDoes nothing.\n"));
}

} // namespace
