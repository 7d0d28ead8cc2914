#pragma once

#include <QSurfaceFormat>

// The surface of every OpenGL view in the windows: OpenGL 3.3 core, 4 samples per pixel, a
// 24-bit depth buffer.
inline QSurfaceFormat viewSurfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(3, 3);
    format.setSamples(4);
    format.setDepthBufferSize(24);
    return format;
}
