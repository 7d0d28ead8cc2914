#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <string>
#include <utility>

#include "scene_view.h"

// Captures standard output or error from construction to take(), and always ends the capture,
// so that a failed assertion in between does not leave it open for the next test.
class CapturedOutput {
public:
    enum Stream { Out, Err };
    explicit CapturedOutput(Stream which) : stream(which) {
        if (stream == Out) {
            testing::internal::CaptureStdout();
        } else {
            testing::internal::CaptureStderr();
        }
    }
    ~CapturedOutput() {
        if (!taken) {
            take();
        }
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string take() {
        taken = true;
        return stream == Out ? testing::internal::GetCapturedStdout()
                             : testing::internal::GetCapturedStderr();
    }

private:
    Stream stream;
    bool taken = false;
};

// Files written for one test into a directory of its own, removed afterwards.
class ScratchFiles {
public:
    ScratchFiles() { EXPECT_TRUE(dir.isValid()); }

    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

private:
    QTemporaryDir dir;
};

// The shipped lighting shaders, from the runner's working directory (build/viewer/app).
inline const QString LIGHTING_VERT = QStringLiteral("../resources/shaders/lighting.vert");
inline const QString LIGHTING_FRAG = QStringLiteral("../resources/shaders/lighting.frag");

// Colours of a frame: the style sheet's background, the blue of the active sensors and the
// faint grey that idle sensors leave over the background.
namespace scene_colors {
inline const QColor BACKGROUND(0xE8, 0xE8, 0xE8);

inline bool isBackground(QRgb p) {
    return (p & 0xFFFFFFu) == (BACKGROUND.rgb() & 0xFFFFFFu);
}
inline bool isBlue(QRgb p) {
    return qBlue(p) > std::max(qRed(p), qGreen(p)) + 40;
}
inline bool isGrey(QRgb p) {
    const int spread =
        std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)});
    return !isBackground(p) && spread <= 8;
}
}  // namespace scene_colors

// What a frame shows, counted once.
struct SceneFrame {
    QImage image;
    int blue = 0;
    int brightBlue = 0;  // blue pixels in full light
    int grey = 0;
    int background = 0;
    QRect drawn;  // bounding box of everything that is not background

    explicit SceneFrame(QImage picture) : image(std::move(picture)) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (scene_colors::isBackground(p)) {
                    ++background;
                    continue;
                }
                const bool blue = scene_colors::isBlue(p);
                this->blue += blue ? 1 : 0;
                brightBlue += blue && qBlue(p) > 200 ? 1 : 0;
                grey += scene_colors::isGrey(p) ? 1 : 0;
                drawn |= QRect(x, y, 1, 1);
            }
        }
    }
    int pixels() const { return image.width() * image.height(); }
};

// Renders one frame of the view and checks that OpenGL reported no error. A missing context
// fails the test instead of crashing it.
inline SceneFrame grabFrame(SceneView& view) {
    QOpenGLContext* context = view.context();
    if (context == nullptr || !context->isValid()) {
        ADD_FAILURE() << "the view has no valid OpenGL context";
        return SceneFrame(QImage());
    }
    view.makeCurrent();
    QOpenGLFunctions_3_3_Core gl;
    const bool resolved = gl.initializeOpenGLFunctions();
    view.doneCurrent();
    if (!resolved) {
        ADD_FAILURE() << "OpenGL 3.3 core functions unavailable";
        return SceneFrame(QImage());
    }
    SceneFrame frame(view.grabFramebuffer().convertToFormat(QImage::Format_RGB32));
    view.makeCurrent();
    for (GLenum error = gl.glGetError(); error != GL_NO_ERROR; error = gl.glGetError()) {
        ADD_FAILURE() << "OpenGL error 0x" << std::hex << error;
    }
    view.doneCurrent();
    return frame;
}

// Shows a widget at the given size and waits until it is on screen.
inline void showAndWait(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QCoreApplication::processEvents();
}
