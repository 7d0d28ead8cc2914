/*
 * Loads the description of one recorded test fixture from a JSON file under FIFF_TEST_DATA_DIR,
 * reads the matrix of reference values it points to, and reports where a matrix read by other code
 * strays from that reference. load must run first, because loadData relies on the dataPath, picks
 * and sample range that load fills in. compareRows gives back a text report, where an empty string
 * means every row matched. Each function returns its error as text rather than throwing.
 */
#include "mne_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <cmath>
#include <sstream>

namespace mne_fixture {

namespace {

const QString DATA_DIR = QStringLiteral(FIFF_TEST_DATA_DIR);

// A missing or non-array value gives an empty list, and any item that is not a string becomes an
// empty string.
QStringList strings(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        list << item.toString();
    }
    return list;
}

}  // namespace

std::vector<std::string> names() {
    return {"short", "int", "single", "double", "skips", "rate250"};
}

QString load(const QString& name, MneFixture& fixture) {
    // For the name "short", this opens DATA_DIR/mne_short.json.
    QFile file(DATA_DIR + QStringLiteral("/mne_%1.json").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return file.fileName() + QStringLiteral(": ") + file.errorString();
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        return file.fileName() + QStringLiteral(": ") + parseError.errorString();
    }
    const QJsonObject json = document.object();
    fixture.name = json[QStringLiteral("name")].toString();
    fixture.format = json[QStringLiteral("format")].toString();
    fixture.fifPath = DATA_DIR + QLatin1Char('/') + json[QStringLiteral("file")].toString();
    fixture.sfreq = json[QStringLiteral("sfreq")].toDouble();
    fixture.firstSamp = json[QStringLiteral("first_samp")].toInt();
    fixture.lastSamp = json[QStringLiteral("last_samp")].toInt();
    fixture.nchan = json[QStringLiteral("nchan")].toInt();
    fixture.chNames = strings(json[QStringLiteral("ch_names")]);
    fixture.kinds.clear();
    for (const QJsonValue& kind : json[QStringLiteral("kinds")].toArray()) {
        fixture.kinds << kind.toInt();
    }
    fixture.bads = strings(json[QStringLiteral("bads")]);
    fixture.picks = strings(json[QStringLiteral("picks")]);
    const QJsonValue lineFreq = json[QStringLiteral("line_freq")];
    // Only a JSON number sets the frequency. A null or missing key leaves it empty.
    fixture.lineFreq =
        lineFreq.isDouble() ? std::optional<double>(lineFreq.toDouble()) : std::nullopt;
    const QJsonValue data = json[QStringLiteral("data")];
    // Without a "data" string, dataPath stays empty, and a later loadData then fails at open.
    fixture.dataPath = data.isString() ? DATA_DIR + QLatin1Char('/') + data.toString() : QString();
    // The fixture is already overwritten when this check fails, so callers must not use it after
    // an error.
    if (fixture.name != name || fixture.chNames.size() != fixture.nchan ||
        fixture.kinds.size() != fixture.nchan) {
        return file.fileName() + QStringLiteral(": inconsistent fixture description");
    }
    return {};
}

QString loadData(const MneFixture& fixture, Eigen::MatrixXd& data) {
    QFile file(fixture.dataPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return fixture.dataPath + QStringLiteral(": ") + file.errorString();
    }
    const QByteArray bytes = file.readAll();
    const qsizetype rows = fixture.picks.size();
    // The sample range is inclusive: with firstSamp 10 and lastSamp 19 there are 10 columns, so 3
    // picks need 3 × 10 × 8 = 240 bytes.
    const qsizetype cols = fixture.lastSamp - fixture.firstSamp + 1;
    if (bytes.size() != rows * cols * qsizetype{sizeof(double)}) {
        return fixture.dataPath + QStringLiteral(": %1 bytes, not %2 x %3 doubles")
                                      .arg(bytes.size())
                                      .arg(rows)
                                      .arg(cols);
    }
    // Row after row on file; Eigen's default storage is column-major.
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> rowMajor(rows, cols);
    // Converts each little-endian value to host order into the row-major buffer. The assignment
    // below then copies it into the column-major output.
    qFromLittleEndian<double>(bytes.constData(), rows * cols, rowMajor.data());
    data = rowMajor;
    return {};
}

std::string compareRows(const Eigen::MatrixXd& actual, const Eigen::MatrixXd& expected,
                        const QStringList& rowNames, int firstSample) {
    std::ostringstream report;
    // On a shape mismatch only the shapes are reported, because element-wise comparison would be
    // meaningless.
    if (actual.rows() != expected.rows() || actual.cols() != expected.cols()) {
        report << "shape " << actual.rows() << " x " << actual.cols() << ", expected "
               << expected.rows() << " x " << expected.cols();
        return report.str();
    }
    // 17 significant digits are enough to print any double exactly.
    report.precision(17);
    for (Eigen::Index r = 0; r < expected.rows(); ++r) {
        // The tolerance scales with the row's largest expected magnitude. A row peaking at 2e-3
        // allows 2e-9, while an all-zero row must match exactly.
        const double tolerance = 1e-6 * expected.row(r).cwiseAbs().maxCoeff();
        Eigen::Index worst = 0;
        // worst receives the column of the largest deviation, which is the sample the report
        // names.
        const double deviation = (actual.row(r) - expected.row(r)).cwiseAbs().maxCoeff(&worst);
        if (!(deviation <= tolerance)) {  // also catches NaN
            // value() gives an empty name when rowNames has fewer entries than the matrix has
            // rows.
            report << "channel " << rowNames.value(static_cast<int>(r)).toStdString() << " (row "
                   << r << "), sample " << firstSample + worst << ": read " << actual(r, worst)
                   << ", MNE " << expected(r, worst) << "; ";
        }
    }
    return report.str();
}

}  // namespace mne_fixture
