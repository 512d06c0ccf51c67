#include "transform_functions.hpp"

#include <cmath>

namespace transform_functions {

car_axes make_car_axes(double alpha, double beta, double gamma) {
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    const double cb = std::cos(beta), sb = std::sin(beta);
    const double cg = std::cos(gamma), sg = std::sin(gamma);
    return {
        .vector_x = {ca * sb * sg - sa * cg, sa * sb * sg + ca * cg, cb * sg},
        .vector_y = {ca * cb, sa * cb, -sb},
        .vector_z = {ca * sb * cg + sa * sg, sa * sb * cg - ca * sg, cb * cg},
    };
}

double project(const telemetry::vec3& lfs_data, const telemetry::vec3& axis) {
    return lfs_data[0] * axis[0] + lfs_data[1] * axis[1] + lfs_data[2] * axis[2];
}

double calculate_transform_x(const telemetry::vec3& lfs_data, double alpha, double beta, double gamma) {
    return project(lfs_data, make_car_axes(alpha, beta, gamma).vector_x);
}

double calculate_transform_y(const telemetry::vec3& lfs_data, double alpha, double beta) {
    return project(lfs_data, make_car_axes(alpha, beta, 0.0).vector_y);
}

double calculate_transform_z(const telemetry::vec3& lfs_data, double alpha, double beta, double gamma) {
    return project(lfs_data, make_car_axes(alpha, beta, gamma).vector_z);
}

} // namespace transform_functions
