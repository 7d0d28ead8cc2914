#pragma once

#include <QPixmap>
#include <string>

class QWidget;

// A picture of a window as the user sees it. The window's own grab leaves out what its OpenGL
// views paint over their pictures (a graph's channel names), so each visible OpenGL view's
// framebuffer is laid over its place.
QPixmap windowPicture(QWidget& window);

// Saves windowPicture(window) to path and says so on standard output ("Screenshot saved to
// PATH"), or on standard error when it cannot; true when saved.
bool saveWindowPicture(QWidget& window, const std::string& path);
