// Projection of a map-fixed 3-vector onto the car's forward (x), right (y)
// and up (z) axes, from heading (alpha), roll (beta) and pitch (gamma) in
// radians. The axes are columns of R = Rz(alpha) * Ry(beta) * Rx(gamma):
// forward the second, right the first, up the third.
#pragma once

#include "telemetry.hpp"

namespace transform_functions {

struct car_axes {
    telemetry::vec3 vector_x; // forward
    telemetry::vec3 vector_y; // right
    telemetry::vec3 vector_z; // up
};

// All three axes from one evaluation of the six sines and cosines, for
// projecting several vectors of the same datagram.
car_axes make_car_axes(double alpha, double beta, double gamma);
double project(const telemetry::vec3& lfs_data, const telemetry::vec3& axis);

double calculate_transform_x(const telemetry::vec3& lfs_data, double alpha, double beta, double gamma);
// The right axis does not depend on the pitch.
double calculate_transform_y(const telemetry::vec3& lfs_data, double alpha, double beta);
double calculate_transform_z(const telemetry::vec3& lfs_data, double alpha, double beta, double gamma);

} // namespace transform_functions
