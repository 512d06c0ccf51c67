// Where the wheel reports its controls: the axes and buttons the loop reads
// for the Simulink record. A header of its own, so that the settings know
// it without the joystick service's headers.
#pragma once

namespace controller_functions {

// Where the T300RS reports its controls; axis 2, the clutch, is not read.
inline constexpr int steering_axis = 0;
inline constexpr int brake_axis = 1;
inline constexpr int throttle_axis = 3;
inline constexpr int shift_down_button = 0;
inline constexpr int shift_up_button = 1;
// No button: the marker's by default.
inline constexpr int no_button = -1;

// Where the wheel in use reports them: another wheel has its own layout,
// which --list-devices --watch shows.
struct wheel_layout {
    int steering_axis = controller_functions::steering_axis;
    int brake_axis = controller_functions::brake_axis;
    int throttle_axis = controller_functions::throttle_axis;
    int shift_down_button = controller_functions::shift_down_button;
    int shift_up_button = controller_functions::shift_up_button;
    int marker_button = no_button; // the operator's marker for the incident recorder

    bool operator==(const wheel_layout&) const = default;
};

} // namespace controller_functions
