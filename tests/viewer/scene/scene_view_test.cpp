#include "scene_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "resource_path.h"
#include "scene_test_support.h"
#include "style_sheet.h"

namespace {

constexpr QSize VIEW_SIZE(800, 600);

// The pixel of a frame where the middle of sensor `index` (14 units along its axis, inside the
// capsule) appears, by the view's camera and a projection made here as the view makes its own.
QPoint sensorCentre(const SceneView& view, std::size_t index) {
    QMatrix4x4 projection;
    projection.perspective(45.0f, static_cast<float>(VIEW_SIZE.width()) / VIEW_SIZE.height(),
                           100.0f, 1000.0f);
    const QVector4D clip = projection * view.GetCamera().GetViewMatrix() *
                           view.GetSensorModels()[index] * QVector4D(0, 0, 14, 1);
    const float x = clip.x() / clip.w();
    const float y = clip.y() / clip.w();
    return QPoint(static_cast<int>((x + 1.0f) / 2.0f * static_cast<float>(VIEW_SIZE.width())),
                  static_cast<int>((1.0f - y) / 2.0f * static_cast<float>(VIEW_SIZE.height())));
}

// Runs in another working directory until the end of the scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& path) : home(QDir::currentPath()) {
        changed = QDir::setCurrent(path);
    }
    ~WorkingDirectory() { QDir::setCurrent(home); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    bool changed = false;

private:
    QString home;
};

// One view, shown at 800 x 600 with the style sheet's background, on the shipped files unless a
// test names others.
class SceneViewTest : public testing::Test {
protected:
    void TearDown() override {
        releaseButtons();
        view.reset();
    }

    void open(const SceneFiles* files = nullptr) {
        view =
            files != nullptr ? std::make_unique<SceneView>(*files) : std::make_unique<SceneView>();
        view->setMyColor(scene_colors::BACKGROUND);
        showAndWait(*view, VIEW_SIZE);
    }

    SceneFrame frame() { return grabFrame(*view); }

    // Wheel notches, forward (closer) when positive, one event each.
    void wheel(int notches) {
        const QPointF at(VIEW_SIZE.width() / 2.0, VIEW_SIZE.height() / 2.0);
        for (int i = 0; i < std::abs(notches); ++i) {
            QWheelEvent event(at, view->mapToGlobal(at), QPoint(),
                              QPoint(0, notches > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view.get(), &event);
        }
    }

    QPoint centre() const { return QPoint(VIEW_SIZE.width() / 2, VIEW_SIZE.height() / 2); }

    void press(Qt::KeyboardModifiers modifiers, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(view.get(), button, modifiers, centre());
        held |= button;
    }
    void moveBy(int dx, int dy) {
        cursor += QPoint(dx, dy);
        QTest::mouseMove(view.get(), centre() + cursor);
    }
    // QTest keeps the buttons it pressed for the whole process; leave none behind.
    void releaseButtons() {
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
            if (held.testFlag(button) && view) {
                QTest::mouseRelease(view.get(), button, Qt::NoModifier, centre() + cursor);
            }
        }
        held = {};
    }

    std::unique_ptr<SceneView> view;
    Qt::MouseButtons held;
    QPoint cursor;
};

TEST_F(SceneViewTest, ShowsBlueActiveAndGreyIdleSensorsOnTheStyleSheetBackground) {
    qApp->setStyleSheet(loadStyleSheet());
    view = std::make_unique<SceneView>();
    QSignalSpy colors(view.get(), &SceneView::colorChanged);
    showAndWait(*view, VIEW_SIZE);
    EXPECT_EQ(view->myColor(), QColor(0xE8, 0xE8, 0xE8));
    EXPECT_EQ(colors.count(), 1);

    const SceneFrame f = frame();
    qApp->setStyleSheet(QString());
    ASSERT_FALSE(f.image.isNull());
    for (const QPoint corner : {QPoint(0, 0), QPoint(799, 0), QPoint(0, 599), QPoint(799, 599)}) {
        EXPECT_TRUE(scene_colors::isBackground(f.image.pixel(corner)));
    }
    // Nine capsules in blue, ninety-one faint ones around them: the middle of each active
    // sensor is blue, and the middle of an idle one only where it overlaps an active one (a
    // faint sensor in front lets the blue through).
    for (std::size_t i = 0; i < view->GetSensorModels().size(); ++i) {
        SCOPED_TRACE(testing::Message() << "sensor " << i);
        const QPoint at = sensorCentre(*view, i);
        ASSERT_TRUE(f.image.rect().contains(at));
        const QRgb pixel = f.image.pixel(at);
        if (SceneView::IsActiveSensor(static_cast<int>(i))) {
            EXPECT_TRUE(scene_colors::isBlue(pixel));
            continue;
        }
        EXPECT_FALSE(scene_colors::isBackground(pixel));
        if (scene_colors::isBlue(pixel)) {
            const auto overlaps = [&](int active) {
                return (sensorCentre(*view, static_cast<std::size_t>(active)) - at)
                           .manhattanLength() < 45;
            };
            EXPECT_TRUE(std::any_of(SceneView::active_sensors.begin(),
                                    SceneView::active_sensors.end(), overlaps));
        }
    }
    EXPECT_GT(f.blue, 2000);
    EXPECT_GT(f.grey, 4 * f.blue);
    EXPECT_GT(f.background, f.pixels() / 2);
    // The helmet sits in the middle of the view.
    EXPECT_NEAR(f.drawn.center().x(), 400, 40);
    EXPECT_NEAR(f.drawn.center().y(), 300, 80);
}

TEST_F(SceneViewTest, ColourPropertyNotifiesOnlyChanges) {
    view = std::make_unique<SceneView>();
    EXPECT_FALSE(view->myColor().isValid());
    QSignalSpy colors(view.get(), &SceneView::colorChanged);
    EXPECT_TRUE(view->setProperty("mycolor", QColor(0x12, 0x34, 0x56)));
    EXPECT_TRUE(view->setProperty("mycolor", QColor(0x12, 0x34, 0x56)));
    ASSERT_EQ(colors.count(), 1);
    EXPECT_EQ(colors.at(0).at(0).value<QColor>(), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(view->property("mycolor").value<QColor>(), QColor(0x12, 0x34, 0x56));
}

TEST_F(SceneViewTest, ReportsWhatItLoadsAndHowItIsSet) {
    CapturedOutput out(CapturedOutput::Out);
    open();
    frame();
    const std::string text = out.take();
    for (const std::string line : {
             "Loading geometry file ../resources/geometry/helmet_alpha2.csv\n",
             "Loaded 100 sensors\n",
             "Loading OBJ file ../resources/objects/sensor.obj ...\n",
             "Yaw: 0 Pitch: 35 Radius: 500\n",
             "Resize 800 600\n",
         }) {
        EXPECT_EQ(occurrences(text, line), 1u) << line << "in:\n" << text;
    }
    EXPECT_NE(text.find("Loaded ../resources/objects/sensor.obj with "), std::string::npos);
    EXPECT_EQ(view->GetSensorModels().size(), 100u);
    EXPECT_EQ(view->GetDistanceMap().size(), 100u);
}

// Forward moves closer by 50 per notch down to 350, back moves away up to 1500.
TEST_F(SceneViewTest, WheelNotchesZoomWithinTheRadiusLimits) {
    open();
    const SceneFrame far = frame();
    wheel(1);
    const SceneFrame near = frame();
    EXPECT_EQ(view->GetRadius(), 450.0f);
    EXPECT_GT(near.drawn.width(), far.drawn.width());
    EXPECT_GT(near.blue, far.blue);

    const struct {
        int notches;
        float radius;
    } steps[] = {{2, 350}, {1, 350}, {-3, 500}, {-20, 1500}, {-1, 1500}, {1, 1450}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.notches);
        wheel(step.notches);
        frame();
        EXPECT_EQ(view->GetRadius(), step.radius);
        EXPECT_NEAR(view->GetCamera().GetPosition().length(), step.radius, 0.1f);
    }
}

// 10 pixels right lowers the yaw by 5 degrees, 10 down raises the pitch by 10; the frame shows
// the turned view and draws the sensors by their distance from its camera.
TEST_F(SceneViewTest, ControlDragTurnsTheView) {
    open();
    const SceneFrame before = frame();
    press(Qt::ControlModifier);
    moveBy(10, 10);
    const SceneFrame after = frame();
    EXPECT_EQ(view->GetYaw(), -5.0f);
    EXPECT_EQ(view->GetPitch(), 45.0f);
    EXPECT_NE(after.image, before.image);

    const float yaw = qDegreesToRadians(-5.0f);
    const float pitch = qDegreesToRadians(45.0f);
    const QVector3D expected = 500.0f * QVector3D(-std::sin(yaw) * std::cos(pitch),
                                                  std::cos(yaw) * std::cos(pitch), std::sin(pitch));
    const QVector3D eye = view->GetCamera().GetPosition();
    EXPECT_NEAR((eye - expected).length(), 0.0f, 0.01f);
    for (const auto& [distance, index] : view->GetDistanceMap()) {
        EXPECT_FLOAT_EQ(
            distance, (eye - view->GetSensorPositions()[static_cast<std::size_t>(index)]).length());
    }

    // The view stops at 90 degrees, the camera short of the up axis. From up there, next to
    // the light, the capsules show their lit outsides: most of the blue is bright (with the
    // wrong faces culled, their dark insides would show).
    moveBy(0, 200);
    const SceneFrame above = frame();
    EXPECT_EQ(view->GetPitch(), 90.0f);
    EXPECT_NEAR(view->GetCamera().GetPosition().z(),
                500.0f * std::sin(std::numbers::pi_v<float> / 2.0f - OrbitCamera::PITCH_MARGIN),
                0.01f);
    EXPECT_GT(above.brightBlue * 2, above.blue);
    moveBy(0, -400);
    frame();
    EXPECT_EQ(view->GetPitch(), -90.0f);

    // After the release, moving turns nothing.
    releaseButtons();
    moveBy(30, 30);
    frame();
    EXPECT_EQ(view->GetYaw(), -5.0f);
    EXPECT_EQ(view->GetPitch(), -90.0f);
}

TEST_F(SceneViewTest, DragsThatAreNotControlDragsDoNotTurn) {
    const struct {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        Qt::MouseButton button;
        bool controlAfterButton;
    } cases[] = {
        {"plain drag", Qt::NoModifier, Qt::LeftButton, false},
        {"Control pressed after the button", Qt::NoModifier, Qt::LeftButton, true},
        {"Shift drag", Qt::ShiftModifier, Qt::LeftButton, false},
        {"Control with the right button", Qt::ControlModifier, Qt::RightButton, false},
    };
    open();
    const SceneFrame before = frame();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        press(c.modifiers, c.button);
        if (c.controlAfterButton) {
            QTest::keyPress(view.get(), Qt::Key_Control, Qt::ControlModifier);
        }
        moveBy(40, 25);
        const SceneFrame after = frame();
        EXPECT_EQ(view->GetYaw(), 0.0f);
        EXPECT_EQ(view->GetPitch(), 35.0f);
        EXPECT_EQ(after.image, before.image);
        if (c.controlAfterButton) {
            QTest::keyRelease(view.get(), Qt::Key_Control, Qt::NoModifier);
        }
        releaseButtons();
    }
}

// Put into another window, the view gets a new context: it releases what it had in the old one
// and draws as before in the new one.
TEST_F(SceneViewTest, DrawsAgainInAnotherWindow) {
    open();
    const SceneFrame first = frame();
    {
        QWidget window;
        view->setParent(&window);
        showAndWait(window, VIEW_SIZE);
        view->show();
        const SceneFrame moved = frame();
        EXPECT_EQ(moved.image, first.image);
        view->setParent(nullptr);
    }
    showAndWait(*view, VIEW_SIZE);
    EXPECT_EQ(frame().image, first.image);
}

// Without a geometry file there is nothing to draw and nothing to look down on.
TEST_F(SceneViewTest, MissingGeometryShowsOnlyTheBackground) {
    SceneFiles files;
    files.geometry = QStringLiteral("../resources/geometry/missing.csv");
    CapturedOutput out(CapturedOutput::Out);
    open(&files);
    const SceneFrame f = frame();
    const std::string text = out.take();
    EXPECT_EQ(text.find("Loading geometry file"), std::string::npos);
    EXPECT_EQ(occurrences(text, "Yaw: 0 Pitch: 0 Radius: 500\n"), 1u);
    EXPECT_EQ(view->GetPitch(), 0.0f);
    EXPECT_TRUE(view->GetDistanceMap().empty());
    EXPECT_EQ(f.background, f.pixels());
}

// A program that cannot be built is reported on one line; the view still clears its background.
TEST_F(SceneViewTest, ShadersThatDoNotBuildLeaveTheBackground) {
    ScratchFiles scratch;
    const std::string broken = scratch.write("broken.frag", "#version 330 core\nvoid main() {");
    const struct {
        const char* name;
        QString vertex, fragment;
        std::string message;
        std::string fromTheLog;  // the compiler's words, on the same line
    } cases[] = {
        {"missing vertex shader", QStringLiteral("../resources/shaders/missing.vert"),
         LIGHTING_FRAG,
         "create : Error compiling vertex shader ../resources/shaders/missing.vert:", ""},
        {"fragment shader with an error", LIGHTING_VERT, QString::fromStdString(broken),
         "create : Error compiling fragment shader " + broken + ":", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFiles files;
        files.vertexShader = c.vertex;
        files.fragmentShader = c.fragment;
        CapturedOutput err(CapturedOutput::Err);
        open(&files);
        const SceneFrame f = frame();
        const std::string text = err.take();
        const std::size_t at = text.find(c.message);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_TRUE(at == 0 || text[at - 1] == '\n') << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find(c.fromTheLog, c.message.size()), std::string::npos) << line;
        EXPECT_EQ(occurrences(text, "Error compiling"), 1u) << text;
        EXPECT_EQ(f.background, f.pixels());
        EXPECT_EQ(view->GetDistanceMap().size(), 100u);
        view.reset();
    }
}

// Without its mesh the view draws nothing, and says so for every sensor it cannot draw.
TEST_F(SceneViewTest, MissingMeshIsReportedOnEveryDraw) {
    SceneFiles files;
    files.mesh = QStringLiteral("../resources/objects/missing.obj");
    CapturedOutput err(CapturedOutput::Err);
    open(&files);
    frame();
    const std::string before = err.take();
    EXPECT_EQ(occurrences(before, "Cannot open ../resources/objects/missing.obj\n"), 1u);

    CapturedOutput again(CapturedOutput::Err);
    const SceneFrame f = frame();
    EXPECT_EQ(occurrences(again.take(), "Failed to Draw because mesh wasn't loaded\n"), 100u);
    EXPECT_EQ(f.background, f.pixels());
}

// Started elsewhere, the program finds its files from its own directory ("../resources" beside
// the runner, as beside the programs).
TEST_F(SceneViewTest, FindsItsFilesBesideTheProgramFromAnyWorkingDirectory) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    QString found;
    QString absent;
    {
        const WorkingDirectory there(elsewhere.path());
        ASSERT_TRUE(there.changed);
        found = resourcePath(QStringLiteral("../resources/objects/sensor.obj"));
        absent = resourcePath(QStringLiteral("../resources/objects/missing.obj"));
        open();
    }
    const SceneFrame f = frame();

    EXPECT_EQ(found, QCoreApplication::applicationDirPath() + "/../resources/objects/sensor.obj");
    EXPECT_EQ(absent, QStringLiteral("../resources/objects/missing.obj"));
    EXPECT_EQ(view->GetSensorModels().size(), 100u);
    EXPECT_GT(f.blue, 2000);
}

}  // namespace
