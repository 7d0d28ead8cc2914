/*
 * Keeps the orbit camera on a sphere around its target, which none of these methods move; the
 * radius and both angles are clamped.
 */
#include "orbit_camera.h"

#include <QtMath>
#include <algorithm>
#include <cmath>
#include <numbers>

void OrbitCamera::SetRadius(float r) {
    radius = std::clamp(r, MIN_RADIUS, MAX_RADIUS);
}

void OrbitCamera::Rotate(float yawDegrees, float pitchDegrees) {
    constexpr float halfPi = std::numbers::pi_v<float> / 2.0f;
    yaw = qDegreesToRadians(yawDegrees);
    pitch =
        std::clamp(qDegreesToRadians(pitchDegrees), -halfPi + PITCH_MARGIN, halfPi - PITCH_MARGIN);
    UpdateCameraVectors();
}

void OrbitCamera::UpdateCameraVectors() {
    const float horizontal = std::cos(pitch);
    // Yaw 0 and pitch 0 put the camera at target plus (0, radius, 0), and a positive pitch raises
    // it along z.
    position = target + radius * QVector3D(-std::sin(yaw) * horizontal, std::cos(yaw) * horizontal,
                                           std::sin(pitch));
}
