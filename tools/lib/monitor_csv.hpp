// The monitor's CSV files: one row per well-formed datagram of each stream,
// under a header that names the columns.
#pragma once

#include "telemetry.hpp"

#include <cstddef>
#include <string>

namespace rig_monitor {

// The name of a slot of the record (and of the command, its first nine):
// the CSV's column, and the channel's name in the live view and the summary.
const char* column_name(std::size_t slot);

// One line each, without the line end. Times are seconds since the monitor
// started; values are the shortest text that reads back as the same
// single-precision number.
std::string platform_csv_header();
std::string platform_csv_row(double time, const telemetry::transmit_vector_platform& command);
std::string simulink_csv_header();
std::string simulink_csv_row(double time, const telemetry::transmit_vector_simulink& record);

} // namespace rig_monitor
