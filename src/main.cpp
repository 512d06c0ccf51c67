// telemetry-bridge: forwards LFS OutSim telemetry and the racing wheel to the
// motion platform and the Simulink model. The built-in addresses are chosen
// at build time; the settings file and the command line may replace them.
#include "bridge.hpp"
#include "console_window.hpp"
#include "controller_functions.hpp"
#include "executable_path.hpp"
#include "incident_folder.hpp"
#include "interrupt.hpp"
#include "marker_key.hpp"
#include "preflight.hpp"
#include "settings.hpp"
#include "timing.hpp"
#include "unicode.hpp"
#include "virtual_devices.hpp"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

// Beside the program first; then, where the build names one, the system's
// settings file (/etc/telemetry-bridge.ini on Linux).
std::vector<std::filesystem::path> default_files() {
    std::vector<std::filesystem::path> files{executable_path::directory() / settings::file_name};
    if (constexpr std::string_view system_file = BRIDGE_SYSTEM_SETTINGS_FILE; !system_file.empty()) {
        files.emplace_back(system_file);
    }
    return files;
}

int list_devices(const settings::reading& read) {
    controller_functions::list_devices(std::cout,
                                       {.wheel = read.bridge.wheel_name, .emulator = read.bridge.emulator_name});
    if (read.watch) {
        interrupt::install_handlers();
        controller_functions::watch_controls(std::cout, controller_functions::controls_watch_seconds,
                                             interrupt::current().stops,
                                             {.now = timing::seconds, .sleep = timing::sleep_seconds});
        interrupt::shutdown_complete();
    }
    return 0;
}

int run(const settings::reading& read) {
    interrupt::install_handlers();
    interrupt::take_suspend_requests();
    const console_window::quick_edit_off quick_edit;
    bridge::bridge_settings settings = read.bridge;
    settings.incident_folder = unicode::utf8_from_path(incident::folder_of(read.bridge));
    std::optional<marker_key::reader> marker;
    if (settings.incident_recorder) {
        marker.emplace();
    }
    const bridge::console_run ran =
        bridge::run_on_console(settings, settings::summary_line(read), std::cout, interrupt::current());
    marker.reset();
    if (!ran.console_done) {
        // The console takes no output: the platform is parked, the sockets are
        // closed, and waiting on the console would only hold the exit.
        std::_Exit(ran.status);
    }
    return ran.status;
}

int start(const settings::reading& read) {
    const controller_functions::device_names names{.wheel = read.bridge.wheel_name,
                                                   .emulator = read.bridge.emulator_name};
    std::optional<virtual_devices::stand_ins> stand_ins;
    try {
        if (read.virtual_devices) {
            std::cout << virtual_devices::stand_ins::notice(names) << std::flush;
            stand_ins.emplace(std::cout, names, read.bridge.wheel_layout);
        }
        switch (read.what) {
        case settings::mode::list_devices:
            return list_devices(read);
        case settings::mode::check:
            return preflight::check(read, std::cout);
        case settings::mode::run:
            break;
        }
    } catch (const std::runtime_error& error) {
        std::cout << error.what() << '\n';
        return 1;
    }
    return run(read);
}

} // namespace

int main(int argc, char** argv) {
    const unicode::utf8_console utf8_output;
    const console_window::hold_at_exit window(std::cin, std::cout);
    const unicode::arguments arguments(argc, argv);
    // Simulink's address follows the LFS address unless the settings say otherwise (settings.cpp).
    const settings::reading read =
        settings::read(arguments.count(), arguments.values(), settings::built_in(), default_files(), std::cout);
    if (read.ended) {
        return *read.ended;
    }
    return start(read);
}
