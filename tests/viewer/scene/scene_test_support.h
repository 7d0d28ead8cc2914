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

#include "gl_test_support.h"
#include "scene_view.h"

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

// How often `part` stands in `text`, without overlaps.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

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

// Renders one frame of the view; a missing context fails the test instead of crashing it.
inline SceneFrame grabFrame(SceneView& view) {
    return SceneFrame(grabGlFrame(view));
}

// Shows a widget at the given size and waits until it is on screen.
inline void showAndWait(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QCoreApplication::processEvents();
}
