#pragma once

#include <QColor>
#include <QList>
#include <QMatrix4x4>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLWidget>
#include <QPointF>
#include <QString>
#include <QVector3D>
#include <QVector4D>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keyboard_mouse_handler.h"
#include "orbit_camera.h"
#include "qt_mesh.h"
#include "shader_program.h"

// The files the view reads. Relative paths are looked up from the working directory, then from
// the program's own directory.
struct SceneFiles {
    QString vertexShader = QStringLiteral("../resources/shaders/lighting.vert");
    QString fragmentShader = QStringLiteral("../resources/shaders/lighting.frag");
    QString geometry = QStringLiteral("../resources/geometry/helmet_alpha2.csv");
    QString mesh = QStringLiteral("../resources/objects/sensor.obj");
};

// The sensor helmet in 3D: one copy of the sensor mesh per sensor of the helmet geometry, lit
// by one white point light and seen by a camera orbiting the helmet's origin. The wheel zooms;
// dragging with the left button while Control is held turns the view.
class SceneView : public QOpenGLWidget, protected QOpenGLFunctions_3_3_Core {
    Q_OBJECT
    Q_PROPERTY(QColor mycolor READ myColor WRITE setMyColor NOTIFY colorChanged)

public:
    static constexpr float near_z = 100.0f;
    static constexpr float far_z = 1000.0f;
    static constexpr float ZOOM_SENSITIVITY = 50.0f;  // helmet units per wheel notch
    static constexpr float MOUSE_SENSITIVITY = 0.5f;  // degrees of yaw per pixel
    static constexpr float PITCH_SENSITIVITY = 1.0f;  // degrees of pitch per pixel
    static constexpr float MIN_RADIUS = 350.0f;
    static constexpr float MAX_RADIUS = 1500.0f;
    static constexpr float MIN_PITCH = -90.0f;
    static constexpr float MAX_PITCH = 90.0f;
    static constexpr float FIELD_OF_VIEW = 45.0f;   // vertical, degrees
    static constexpr float GEOMETRY_PITCH = 35.0f;  // looking down on a helmet that was read

    static constexpr QVector4D active_color{0.0f, 0.0f, 0.8f, 0.8f};
    static constexpr QVector4D idle_color{0.3f, 0.3f, 0.3f, 0.1f};
    static constexpr std::array<int, 9> active_sensors = {5, 6, 7, 20, 21, 22, 33, 34, 35};
    static constexpr QVector3D light_pos{0.0f, 0.0f, 200.0f};
    static constexpr QVector3D light_color{1.0f, 1.0f, 1.0f};

    SceneView();
    // Reads other files than the deployment's.
    explicit SceneView(const SceneFiles& files);
    ~SceneView() override;

    QColor myColor() const { return background; }
    void setMyColor(const QColor& c);

    void SetRadius(float r);
    void AdjustRadius(float x);  // positive x moves closer
    void SetYaw(float y);
    void AdjustYaw(float x);
    void SetPitch(float p);
    void AdjustPitch(float x);
    void ClampRadius();
    void ClampPitch();
    void RecalculateDistanceMap();

    float GetYaw() const { return yaw; }
    float GetPitch() const { return pitch; }
    float GetRadius() const { return radius; }
    const OrbitCamera& GetCamera() const { return camera; }
    const std::vector<QMatrix4x4>& GetSensorModels() const { return sensorModels; }
    const std::vector<QVector3D>& GetSensorPositions() const { return sensorPositions; }
    // Sensor indices by their distance from the camera; drawn from the last to the first.
    const std::multimap<float, int>& GetDistanceMap() const { return distanceMap; }
    static bool IsActiveSensor(int index);

Q_SIGNALS:
    void colorChanged(QColor c);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    // Asks for a redraw when the wheel moved or a Control-drag moved the cursor.
    void checkInput();
    // Applies the wheel and the drag collected since the last frame.
    void processInput();

private:
    // Camera from the view settings.
    void updateCamera();
    // Releases the program and the mesh with the context current; runs before the context goes.
    void destroyGlObjects();

    SceneFiles files;
    bool inputPending = false;
    KeyboardMouseHandler input;
    QList<ShaderProgram> programs;
    std::shared_ptr<QtMesh> mesh;
    std::vector<QMatrix4x4> sensorModels;
    std::vector<QVector3D> sensorPositions;
    std::multimap<float, int> distanceMap;
    OrbitCamera camera;
    QMatrix4x4 projection;
    float yaw = 0.0f;       // degrees, not limited
    float pitch = 0.0f;     // degrees
    float radius = 500.0f;  // helmet units
    QColor background;
    // Global cursor position of the last mouse event: where a drag has got to.
    QPointF cursorPos;
    // OpenGL objects exist in the current context and must be released before it goes.
    bool glObjects = false;
    // The program linked: without it only the background is drawn.
    bool programReady = false;
};
