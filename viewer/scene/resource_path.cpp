/*
 * Resolves a resource path by trying it as given, then beside the program.
 */
#include "resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

bool readableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

}  // namespace

QString resourcePath(const QString& relative) {
    // Absolute paths, and calls made before a QCoreApplication exists, come back unchanged,
    // because applicationDirPath needs the application object.
    if (readableFile(relative) || QDir::isAbsolutePath(relative) ||
        QCoreApplication::instance() == nullptr) {
        return relative;
    }
    const QString besideProgram = QCoreApplication::applicationDirPath() + '/' + relative;
    return readableFile(besideProgram) ? besideProgram : relative;
}
