/*
 * Renders the sensor helmet with OpenGL and turns wheel and Control-drag input into orbit-camera
 * changes. The constructor registers the lighting shader and its uniform names, and it reads one
 * model matrix and one position per sensor. initializeGL builds the program and loads the single
 * sensor mesh, and destroyGlObjects releases them before the context goes. Every setter or
 * adjuster of yaw, pitch and radius rebuilds distanceMap, which paintGL walks from farthest to
 * nearest to draw the shared mesh once per sensor. Input events only mark work as pending and ask
 * for a repaint, and the next paintGL applies that work first.
 */
#include "scene_view.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QWheelEvent>
#include <algorithm>
#include <sstream>

#include "helmet_geometry.h"
#include "log_line.h"
#include "opengl_exception.h"
#include "resource_path.h"

namespace {

// Index into programs: the constructor appends the lighting program first, so it sits at 0.
constexpr int LIGHTING_PROGRAM = 0;
// Uniforms of the lighting program, in the order they are listed.
enum LightingUniform { PROJ, VIEW, MODEL, COLOR, LIGHT_COLOR, LIGHT_POS, VIEW_POS };

// Converts a Qt path to the local 8-bit file-name encoding for the readers that take a
// std::string.
std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The whole message stack on one line, so that it reads as one entry in a log.
std::string oneLine(const OpenGLException& e) {
    std::string text;
    // Example: the entries ("link failed", "frag") and ("bad", "") give "frag : link failed |
    // bad", because an empty location adds no " : " prefix.
    for (const auto& [message, location] : e.msgStack) {
        if (!text.empty()) {
            text += " | ";
        }
        if (!location.isEmpty()) {
            text += location.toStdString() + " : ";
        }
        // simplified() turns multi-line shader logs into single-spaced text.
        text += message.simplified().toStdString();
    }
    return text;
}

}  // namespace

// Delegates with the default file set.
SceneView::SceneView() : SceneView(SceneFiles{}) {}

SceneView::SceneView(const SceneFiles& sceneFiles) : files(sceneFiles) {
    programs.append(
        ShaderProgram(resourcePath(files.vertexShader), resourcePath(files.fragmentShader)));
    // paintGL reads uniformLocations by LightingUniform values, so this list must keep that enum's
    // order.
    programs.back().uniforms = {QStringLiteral("proj"),       QStringLiteral("view"),
                                QStringLiteral("model"),      QStringLiteral("color"),
                                QStringLiteral("lightColor"), QStringLiteral("lightPos"),
                                QStringLiteral("ViewPos")};
    // Only a successful read changes the starting pitch; on failure pitch stays 0.
    if (ReadHelmetGeometry(localPath(resourcePath(files.geometry)), sensorModels,
                           sensorPositions)) {
        pitch = GEOMETRY_PITCH;
    }
}

SceneView::~SceneView() {
    destroyGlObjects();
}

// Emits colorChanged only on a real change, as the property's NOTIFY needs; the new background
// shows from the next paintGL clear.
void SceneView::setMyColor(const QColor& c) {
    if (background == c) {
        return;
    }
    background = c;
    Q_EMIT colorChanged(c);
}

// Linear search over the fixed list of nine indices; paintGL calls it once per sensor per frame.
bool SceneView::IsActiveSensor(int index) {
    return std::find(active_sensors.begin(), active_sensors.end(), index) != active_sensors.end();
}

void SceneView::initializeGL() {
    if (!initializeOpenGLFunctions()) {
        qFatal("initializeOpenGLFunctions failed");
    }
    // A context can be replaced (the widget moved to another window): start from nothing.
    destroyGlObjects();
    // Set before anything is created, so destroyGlObjects, connected next, releases whatever this
    // call builds even when program creation throws.
    glObjects = true;
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &SceneView::destroyGlObjects);

    // The first failing create leaves programReady false and skips the programs after it.
    try {
        for (auto& program : programs) {
            program.create();
        }
        programReady = true;
    } catch (const OpenGLException& e) {
        // The rest of the application stays usable; this view shows its background only.
        errLine(oneLine(e));
    }

    // Blending uses the alpha of active_color and idle_color, so sensors are drawn translucent.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Sensor meshes are wound clockwise seen from outside; their insides are never seen.
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);

    // The mesh loads only with a linked program, which it is given; paintGL never touches mesh
    // while programReady is false.
    if (programReady) {
        mesh = std::make_shared<QtMesh>();
        mesh->LoadObj(localPath(resourcePath(files.mesh)),
                      programs[LIGHTING_PROGRAM].shaderProgram());
    }

    // RecalculateDistanceMap moves the camera again and fills the map from the camera's new
    // position.
    camera.SetLookAt(QVector3D(0.0f, 0.0f, 0.0f));
    camera.SetRadius(radius);
    camera.Rotate(yaw, pitch);
    RecalculateDistanceMap();
}

void SceneView::destroyGlObjects() {
    if (!glObjects) {
        return;
    }
    // Both flags are cleared first, so a second call, such as the destructor after
    // aboutToBeDestroyed, returns at once.
    glObjects = false;
    programReady = false;
    // The context is made current only when it is not already current, and it is released only in
    // that case, so a call from inside initializeGL leaves it current.
    const bool madeCurrent = QOpenGLContext::currentContext() != context();
    if (madeCurrent) {
        makeCurrent();
    }
    mesh.reset();
    for (auto& program : programs) {
        program.destroy();
    }
    if (madeCurrent) {
        doneCurrent();
    }
    disconnect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &SceneView::destroyGlObjects);
}

void SceneView::resizeGL(int w, int h) {
    outLine("Resize " + std::to_string(w) + " " + std::to_string(h));
    glViewport(0, 0, w, h);
    // Example: 800 by 600 gives an aspect of 1.333; a height of 0 counts as 1, so 800 by 0 gives
    // 800 and no division by zero.
    projection.setToIdentity();
    // A widget squeezed to no height still gets a usable projection.
    projection.perspective(
        FIELD_OF_VIEW, static_cast<float>(w) / static_cast<float>(std::max(h, 1)), near_z, far_z);
}

void SceneView::paintGL() {
    // Input gathered since the last frame changes yaw, pitch and radius before the camera is read
    // below.
    if (inputPending) {
        processInput();
    }
    glClearColor(static_cast<float>(background.redF()), static_cast<float>(background.greenF()),
                 static_cast<float>(background.blueF()), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Without a program only the background is cleared; checkInput still runs, so a drag in
    // progress keeps asking for frames.
    if (!programReady) {
        checkInput();
        return;
    }

    updateCamera();
    ShaderProgram& lighting = programs[LIGHTING_PROGRAM];
    QOpenGLShaderProgram* program = lighting.shaderProgram();
    const QList<int>& at = lighting.uniformLocations;
    lighting.bind();
    program->setUniformValue(at[PROJ], projection);
    program->setUniformValue(at[VIEW], camera.GetViewMatrix());
    program->setUniformValue(at[LIGHT_COLOR], light_color);
    program->setUniformValue(at[LIGHT_POS], light_pos);
    program->setUniformValue(at[VIEW_POS], camera.GetPosition());
    // Farthest first, so that the translucent sensors blend over what lies behind them.
    for (auto entry = distanceMap.rbegin(); entry != distanceMap.rend(); ++entry) {
        const int index = entry->second;
        // Every sensor reuses the one mesh, with its own model matrix and the active or idle
        // color.
        program->setUniformValue(at[MODEL], sensorModels[static_cast<std::size_t>(index)]);
        program->setUniformValue(at[COLOR], IsActiveSensor(index) ? active_color : idle_color);
        mesh->Draw();
    }
    program->release();
    // A drag still under way, with the cursor away from the mouse-down position, asks for the next
    // frame here.
    checkInput();
}

void SceneView::updateCamera() {
    camera.SetRadius(radius);
    camera.Rotate(yaw, pitch);
}

void SceneView::SetRadius(float r) {
    radius = r;
    ClampRadius();
    RecalculateDistanceMap();
}

// Example: one wheel notch gives x = 50, so radius goes from 500 to 450; further notches stop at
// MIN_RADIUS, 350.
void SceneView::AdjustRadius(float x) {
    radius -= x;
    ClampRadius();
    RecalculateDistanceMap();
}

void SceneView::SetYaw(float y) {
    yaw = y;
    RecalculateDistanceMap();
}

// Yaw is not clamped, so it can grow past ±360 degrees.
void SceneView::AdjustYaw(float x) {
    yaw -= x;
    RecalculateDistanceMap();
}

void SceneView::SetPitch(float p) {
    pitch = p;
    ClampPitch();
    RecalculateDistanceMap();
}

// Pitch is clamped to the range from -90 to 90 degrees.
void SceneView::AdjustPitch(float x) {
    pitch += x;
    ClampPitch();
    RecalculateDistanceMap();
}

void SceneView::ClampRadius() {
    radius = std::clamp(radius, MIN_RADIUS, MAX_RADIUS);
}

void SceneView::ClampPitch() {
    pitch = std::clamp(pitch, MIN_PITCH, MAX_PITCH);
}

// Logs the view settings, moves the camera to them, and keys each sensor index by its distance
// from the eye; sensors at equal distance keep separate entries in the multimap.
void SceneView::RecalculateDistanceMap() {
    std::ostringstream line;
    line << "Yaw: " << yaw << " Pitch: " << pitch << " Radius: " << radius;
    outLine(line.str());
    updateCamera();
    distanceMap.clear();
    const QVector3D eye = camera.GetPosition();
    for (std::size_t i = 0; i < sensorPositions.size(); ++i) {
        distanceMap.emplace((eye - sensorPositions[i]).length(), static_cast<int>(i));
    }
}

void SceneView::keyPressEvent(QKeyEvent* event) {
    input.keyPressEvent(event);
    checkInput();
}

void SceneView::keyReleaseEvent(QKeyEvent* event) {
    input.keyReleaseEvent(event);
    checkInput();
}

void SceneView::mousePressEvent(QMouseEvent* event) {
    // The position is recorded before the handler sees the press, so checkInput compares the
    // handler's mouse-down position with the same point.
    cursorPos = event->globalPosition();
    input.mousePressEvent(event);
    checkInput();
}

void SceneView::mouseReleaseEvent(QMouseEvent* event) {
    cursorPos = event->globalPosition();
    input.mouseReleaseEvent(event);
    checkInput();
}

void SceneView::mouseMoveEvent(QMouseEvent* event) {
    // Moves are not passed to the handler; only cursorPos changes, and checkInput compares it with
    // the mouse-down position.
    cursorPos = event->globalPosition();
    checkInput();
}

void SceneView::wheelEvent(QWheelEvent* event) {
    input.wheelEvent(event);
    checkInput();
}

void SceneView::checkInput() {
    // A drag counts only while the left button and Control are both held and the cursor has left
    // the handler's mouse-down position.
    const bool dragged = input.buttonDown(Qt::LeftButton) && input.controlKeyWithMouseHeld() &&
                         cursorPos != input.mouseDownPos();
    if (input.wheelDelta() != 0 || dragged) {
        inputPending = true;
        update();
    }
}

void SceneView::processInput() {
    inputPending = false;
    // The collected wheel amount is read and reset, so each notch zooms only once.
    const int notches = input.resetWheelDelta();
    if (notches != 0) {
        AdjustRadius(ZOOM_SENSITIVITY * static_cast<float>(notches));
    }
    if (input.buttonDown(Qt::LeftButton) && input.controlKeyWithMouseHeld()) {
        const QPointF delta = input.resetMouseDelta(cursorPos);
        // Example: a delta of (10, -4) pixels lowers yaw by 5 degrees (0.5 × 10, subtracted) and
        // changes pitch by -4 degrees.
        AdjustYaw(static_cast<float>(delta.x()) * MOUSE_SENSITIVITY);
        AdjustPitch(static_cast<float>(delta.y()) * PITCH_SENSITIVITY);
    }
}
