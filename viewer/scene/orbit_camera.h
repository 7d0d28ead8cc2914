#pragma once

#include "camera.h"

// A camera on a sphere around its target: yaw turns about the up axis, pitch raises it.
class OrbitCamera : public Camera {
public:
    static constexpr float MIN_RADIUS = 20.0f;
    static constexpr float MAX_RADIUS = 2000.0f;
    // Keeps the camera off the up axis, where the look-at frame degenerates.
    static constexpr float PITCH_MARGIN = 0.1f;

    void SetLookAt(QVector3D lookAt) { target = lookAt; }
    // Takes effect at the next Rotate.
    void SetRadius(float r);
    float GetRadius() const { return radius; }
    void Rotate(float yawDegrees, float pitchDegrees) override;
    void UpdateCameraVectors();

private:
    float radius = 500.0f;
};
