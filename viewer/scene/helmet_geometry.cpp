#include "helmet_geometry.h"

#include <QVector4D>
#include <array>
#include <cmath>
#include <fstream>
#include <optional>

#include "log_line.h"
#include "text_fields.h"

namespace {

constexpr int NUMBERS_PER_SENSOR = 12;
constexpr float ORTHONORMAL_TOLERANCE = 1e-3f;

// The 12 numbers after the name, or nothing unless the line holds exactly a name and them.
std::optional<std::array<float, NUMBERS_PER_SENSOR>> sensorFields(std::string_view line) {
    TextFields fields(line);
    if (fields.next().empty()) {
        return std::nullopt;
    }
    std::array<float, NUMBERS_PER_SENSOR> numbers{};
    for (float& number : numbers) {
        const std::optional<float> value = parseFloat(fields.next());
        if (!value) {
            return std::nullopt;
        }
        number = *value;
    }
    if (!fields.next().empty()) {
        return std::nullopt;
    }
    return numbers;
}

// Unit axes within the tolerance, and at right angles within it.
bool orthonormal(const std::array<QVector3D, 3>& axes) {
    for (std::size_t i = 0; i < axes.size(); ++i) {
        if (std::fabs(axes[i].length() - 1.0f) > ORTHONORMAL_TOLERANCE) {
            return false;
        }
        for (std::size_t j = i + 1; j < axes.size(); ++j) {
            if (std::fabs(QVector3D::dotProduct(axes[i], axes[j])) > ORTHONORMAL_TOLERANCE) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool ReadHelmetGeometry(const std::string& path, std::vector<QMatrix4x4>& models,
                        std::vector<QVector3D>& positions) {
    std::ifstream file(path);
    if (!file) {
        return false;
    }
    outLine("Loading geometry file " + path);

    std::string line;
    std::getline(file, line);  // header
    int lineNumber = 1;
    int sensors = 0;
    int firstSkewed = 0;  // line number of the first sensor whose axes are not orthonormal
    int skewed = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        if (TextFields(line).next().empty()) {
            continue;  // a blank line holds no sensor
        }
        const auto numbers = sensorFields(line);
        if (!numbers) {
            errLine("Skipping line " + std::to_string(lineNumber) + " of " + path +
                    ": expected a name and 12 numbers");
            continue;
        }
        const auto& n = *numbers;
        const std::array<QVector3D, 3> axes = {
            QVector3D(n[0], n[1], n[2]), QVector3D(n[3], n[4], n[5]), QVector3D(n[6], n[7], n[8])};
        const QVector3D position(n[9], n[10], n[11]);
        // The file belongs to the deployment: a skewed frame is drawn as given, but said once.
        if (!orthonormal(axes) && skewed++ == 0) {
            firstSkewed = lineNumber;
        }
        QMatrix4x4 rotation;
        for (int column = 0; column < 3; ++column) {
            rotation.setColumn(column, QVector4D(axes[static_cast<std::size_t>(column)], 0.0f));
        }
        QMatrix4x4 model;
        model.translate(position);
        models.push_back(model * rotation);
        positions.push_back(position);
        ++sensors;
    }
    if (skewed > 0) {
        errLine("Line " + std::to_string(firstSkewed) + " of " + path +
                ": the sensor's axes are not orthonormal (" + std::to_string(skewed) +
                (skewed == 1 ? " line" : " lines") + " like it), drawn as given");
    }
    outLine("Loaded " + std::to_string(sensors) + " sensors");
    return true;
}
