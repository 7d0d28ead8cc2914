/*
 * Builds a picture of a window by grabbing it, then painting each visible OpenGL view's
 * framebuffer over that view's place and drawing the view's visible direct children back on top;
 * the save function logs the outcome either way.
 */
#include "window_picture.h"

#include <QOpenGLWidget>
#include <QPainter>
#include <QString>
#include <QWidget>

#include "log_line.h"

QPixmap windowPicture(QWidget& window) {
    QPixmap picture = window.grab();
    QPainter painter(&picture);
    for (QOpenGLWidget* view : window.findChildren<QOpenGLWidget*>()) {
        if (view->isVisible()) {
            // mapTo gives the view's top-left corner in window coordinates, so a view nested
            // inside other widgets still lands in the right place.
            painter.drawImage(view->mapTo(&window, QPoint(0, 0)), view->grabFramebuffer());
            // Widgets on top of the view (its scroll bar) were covered by its picture.
            for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (child->isVisible()) {
                    child->render(&painter, child->mapTo(&window, QPoint(0, 0)), QRegion(),
                                  QWidget::DrawChildren);
                }
            }
        }
    }
    return picture;
}

bool saveWindowPicture(QWidget& window, const std::string& path) {
    if (windowPicture(window).save(QString::fromStdString(path))) {
        outLine("Screenshot saved to " + path);
        return true;
    }
    errLine("Unable to save the screenshot to " + path);
    return false;
}
