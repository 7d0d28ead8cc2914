/*
 * Builds the view matrix from position toward target, with up as up.
 */
#include "camera.h"

QMatrix4x4 Camera::GetViewMatrix() const {
    QMatrix4x4 view;
    view.lookAt(position, target, up);
    return view;
}
