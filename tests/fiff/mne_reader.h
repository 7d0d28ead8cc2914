#pragma once
// MNE-Python as an independent reader of the recordings we write: read_with_mne.py run on a
// file leaves what MNE saw beside it (.json: layout; .f64: values; .error: why it refused).
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <vector>

namespace mnereader {

inline const QString PYTHON = QStringLiteral("/usr/bin/python3");

// True when MNE-Python imports under PYTHON (tests that need it skip otherwise).
inline bool available() {
    static const bool ok = [] {
        QProcess python;
        python.start(PYTHON, {QStringLiteral("-c"), QStringLiteral("import mne")});
        return python.waitForFinished(120000) && python.exitStatus() == QProcess::NormalExit &&
               python.exitCode() == 0;
    }();
    return ok;
}

// Runs MNE on the files; each gets its .json and .f64 (or .error) beside it.
inline void run(const QStringList& files) {
    QProcess python;
    python.start(PYTHON, QStringList{QStringLiteral(READ_WITH_MNE_SCRIPT)} + files);
    ASSERT_TRUE(python.waitForFinished(300000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

inline QString stem(const QString& fif) {
    return fif.endsWith(QStringLiteral(".fif")) ? fif.left(fif.size() - 4) : fif;
}

// The layout MNE read; empty (and a failure added) when it refused the file.
inline QJsonObject report(const QString& fif) {
    QFile error(stem(fif) + QStringLiteral(".error"));
    if (error.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "MNE refused " << fif.toStdString() << ": "
                      << error.readAll().toStdString();
        return {};
    }
    QFile json(stem(fif) + QStringLiteral(".json"));
    EXPECT_TRUE(json.open(QIODevice::ReadOnly)) << json.fileName().toStdString();
    return QJsonDocument::fromJson(json.readAll()).object();
}

// The values MNE read (calibrated), one row of nsamp per channel; empty when the size differs.
inline std::vector<double> data(const QString& fif, qsizetype nchan, qsizetype nsamp) {
    QFile file(stem(fif) + QStringLiteral(".f64"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() != qsizetype(nchan * nsamp * qsizetype(sizeof(double)))) {
        return {};
    }
    std::vector<double> rows(static_cast<std::size_t>(nchan * nsamp));
    qFromLittleEndian<double>(bytes.constData(), nchan * nsamp, rows.data());
    return rows;
}

}  // namespace mnereader
