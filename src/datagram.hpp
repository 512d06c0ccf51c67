// The decision for one received datagram, free of I/O: whether its bytes
// are telemetry, and if so the Simulink record, the platform command and
// the pose a ramp eases into. Nothing non-finite passes: a datagram whose
// values would not survive single precision for either peer is skipped.
#pragma once

#include "telemetry.hpp"
#include "wheel_input.hpp"

#include <cstdint>
#include <span>

namespace bridge {

enum class datagram_check {
    telemetry,
    wrong_length,      // neither 64 bytes nor 68; with OutSim Opts set, not the layout's length or header
    extended_outsim,   // the simulator's extended packet while the bridge takes the legacy one
    oversized,         // longer than the receive buffer
    non_finite,        // a NaN or an infinity, as received or once rounded for a peer
    implausible_angle, // heading, pitch or roll beyond half a turn
    other_sender,      // not from the address of the stream the platform follows
};

// Decodes a datagram when it carries telemetry: a packet of `layout` (the
// legacy one: 64 or 68 bytes, not the extended packet; an extended one:
// exactly its length, beginning "LFST" if it has the header), fields 1-12
// finite, angles within half a turn.
datagram_check decode_telemetry(std::span<const std::uint8_t> datagram, const telemetry::outsim_layout& layout,
                                telemetry::outsim_pack& pack);

// The twenty values for Simulink: car-frame acceleration and velocity, raw
// angular values, position and the wheel.
telemetry::transmit_vector_simulink assemble_simulink(const telemetry::outsim_pack& pack,
                                                      const controller_functions::wheel_controls& wheel);
// The platform slots of the record, converted, scaled and clamped.
telemetry::transmit_vector_platform condition_platform(const telemetry::transmit_vector_simulink& record,
                                                       double factor);
// True when every value stays finite once rounded to single precision.
bool is_finite_as_single(std::span<const double> values);

// What the bridge does with one datagram: with `check` telemetry, `record`
// goes to Simulink and `command` to the platform, or is what a ramp eases
// into; otherwise the datagram is skipped, for the reason `check` gives.
struct datagram_step {
    datagram_check check = datagram_check::wrong_length;
    telemetry::transmit_vector_simulink record{};
    telemetry::transmit_vector_platform command{};
};

// The whole decision for one received datagram: decode, check, project,
// condition, and check both outputs again.
datagram_step process_datagram(std::span<const std::uint8_t> datagram, const telemetry::outsim_layout& layout,
                               const controller_functions::wheel_controls& wheel, double factor);

} // namespace bridge
