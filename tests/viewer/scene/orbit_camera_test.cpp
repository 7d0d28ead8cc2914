/*
 * Checks how the orbit camera is placed. Rotate puts it on a sphere of the current radius around
 * the target, from a yaw and a pitch in degrees. SetRadius clamps the radius, but the camera moves
 * only at the next Rotate. The view matrix looks from that position at the target.
 */
#include "orbit_camera.h"

#include <gtest/gtest.h>

#include <QVector4D>
#include <cmath>
#include <numbers>

namespace {

// Compares each axis on its own with an absolute tolerance, so a failure shows which axis is off.
void expectNear(QVector3D actual, QVector3D expected, float tolerance = 0.01f) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

TEST(OrbitCameraTest, StartsAtTheOriginLookingAtItWithZUp) {
    const OrbitCamera camera;
    EXPECT_EQ(camera.GetPosition(), QVector3D(0, 0, 0));
    EXPECT_EQ(camera.GetTarget(), QVector3D(0, 0, 0));
    EXPECT_EQ(camera.GetUp(), QVector3D(0, 0, 1));
    EXPECT_EQ(camera.GetRadius(), 500.0f);
}

// Yaw turns about z from +y towards -x; pitch raises the camera, up to pi/2 - 0.1 radians.
TEST(OrbitCameraTest, RotatePlacesTheCameraOnItsSphere) {
    struct Case {
        float radius, yaw, pitch;
        QVector3D expected;
    };
    // Pitches of 90 and -120 degrees both clamp to this angle, the negative one mirrored below the
    // horizontal.
    const float top = std::numbers::pi_v<float> / 2.0f - OrbitCamera::PITCH_MARGIN;
    // Pitch 35 at radius 500 gives y = 500 cos 35° = 409.58 and z = 500 sin 35° = 286.79; yaw 90
    // turns +y to -x.
    const Case cases[] = {
        {500, 0, 0, {0, 500, 0}},
        {500, 0, 35, {0, 409.58f, 286.79f}},
        {300, 90, 0, {-300, 0, 0}},
        {300, -90, 0, {300, 0, 0}},
        {300, 180, 0, {0, -300, 0}},
        {500, 0, 90, {0, 500 * std::cos(top), 500 * std::sin(top)}},
        {500, 0, -120, {0, 500 * std::cos(top), -500 * std::sin(top)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "radius " << c.radius << " yaw " << c.yaw << " pitch " << c.pitch);
        OrbitCamera camera;
        camera.SetRadius(c.radius);
        camera.Rotate(c.yaw, c.pitch);
        expectNear(camera.GetPosition(), c.expected);
        EXPECT_NEAR(camera.GetPosition().length(), c.radius, 0.01f);
    }
}

TEST(OrbitCameraTest, RadiusIsHeldBetween20And2000AndTakesEffectAtTheNextRotate) {
    OrbitCamera camera;
    camera.Rotate(0, 0);
    // The clamp applies at once, but the position stays at radius 500 until Rotate computes it
    // again.
    camera.SetRadius(5);
    EXPECT_EQ(camera.GetRadius(), 20.0f);
    expectNear(camera.GetPosition(), {0, 500, 0});
    camera.Rotate(0, 0);
    expectNear(camera.GetPosition(), {0, 20, 0});
    camera.SetRadius(5000);
    EXPECT_EQ(camera.GetRadius(), 2000.0f);
}

// The orbit follows the target; the view matrix puts the target straight ahead at the radius
// and keeps z up on screen.
TEST(OrbitCameraTest, ViewMatrixLooksFromThePositionAtTheTarget) {
    OrbitCamera camera;
    camera.SetLookAt({10, 20, 30});
    camera.SetRadius(400);
    camera.Rotate(30, 20);
    EXPECT_NEAR((camera.GetPosition() - QVector3D(10, 20, 30)).length(), 400.0f, 0.01f);

    const QMatrix4x4 view = camera.GetViewMatrix();
    // The target lands 400 units along the view's -z axis, and the eye lands at the view origin.
    expectNear(view.map(QVector3D(10, 20, 30)), {0, 0, -400});
    expectNear(view.map(camera.GetPosition()), {0, 0, 0});
    // World z, mapped as a direction, must have no x and a positive y, so it points straight up on
    // screen.
    const QVector3D up = view.mapVector(QVector3D(0, 0, 1));
    EXPECT_NEAR(up.x(), 0.0f, 1e-5f);
    EXPECT_GT(up.y(), 0.0f);

    camera.SetPosition({1, 2, 3});
    EXPECT_EQ(camera.GetPosition(), QVector3D(1, 2, 3));
}

}  // namespace
