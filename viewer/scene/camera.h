#pragma once

#include <QMatrix4x4>
#include <QVector3D>

// A viewpoint looking from a position towards a target; z is up.
class Camera {
public:
    virtual ~Camera() = default;

    // Turns the camera to the given angles, in degrees.
    virtual void Rotate(float yawDegrees, float pitchDegrees) = 0;

    QMatrix4x4 GetViewMatrix() const;
    QVector3D GetPosition() const { return position; }
    void SetPosition(QVector3D p) { position = p; }
    QVector3D GetTarget() const { return target; }
    QVector3D GetUp() const { return up; }

protected:
    QVector3D position{0.0f, 0.0f, 0.0f};
    QVector3D target{0.0f, 0.0f, 0.0f};
    QVector3D up{0.0f, 0.0f, 1.0f};
    float yaw = 0.0f;    // radians
    float pitch = 0.0f;  // radians
};
