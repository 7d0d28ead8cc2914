#pragma once

#include <QMatrix4x4>
#include <QVector3D>
#include <string>
#include <vector>

// Reads the helmet geometry file at `path`: after a header line, one sensor per line (a name,
// the sensor's x, y and z axes in helmet coordinates, then its position) in file order. For
// each sensor it appends the model matrix (translation by the position times the rotation whose
// columns are the axes) to `models` and the position to `positions`. Returns false, silently,
// when the file cannot be opened.
bool ReadHelmetGeometry(const std::string& path, std::vector<QMatrix4x4>& models,
                        std::vector<QVector3D>& positions);
