#pragma once
// Helpers of the OpenGL widget tests: output capture that always ends, and one frame grabbed
// from a widget with the OpenGL errors it left checked.
#include <gtest/gtest.h>

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLWidget>
#include <string>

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

// Renders one frame of the widget (RGB32) and checks that OpenGL reported no error. A missing
// context fails the test instead of crashing it, and gives a null image.
inline QImage grabGlFrame(QOpenGLWidget& widget) {
    QOpenGLContext* context = widget.context();
    if (context == nullptr || !context->isValid()) {
        ADD_FAILURE() << "the view has no valid OpenGL context";
        return {};
    }
    widget.makeCurrent();
    QOpenGLFunctions_3_3_Core gl;
    const bool resolved = gl.initializeOpenGLFunctions();
    widget.doneCurrent();
    if (!resolved) {
        ADD_FAILURE() << "OpenGL 3.3 core functions unavailable";
        return {};
    }
    QImage image = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    widget.makeCurrent();
    for (GLenum error = gl.glGetError(); error != GL_NO_ERROR; error = gl.glGetError()) {
        ADD_FAILURE() << "OpenGL error 0x" << std::hex << error;
    }
    widget.doneCurrent();
    return image;
}
