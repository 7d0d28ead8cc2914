/*
 * Provides a Record button, a red dot and a status label for recording the live source to a FIFF
 * file. A press asks for a path through _askPath and calls startRecording(). While recording, a
 * 250 ms timer copies the source's recording status into the label. When the source reports any
 * other state, or the button is released, stopRecording() resets the controls and shows the
 * result. The button is always set through setButtonChecked(), so changes made by code never
 * re-enter handleRecordButton().
 */
#include "record_control.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "live_data_source.h"
#include "log_line.h"

namespace {

constexpr int STATUS_PERIOD_MS = 250;

// The red record dot of the window's picture of icons, cut out of it (empty when the picture
// is missing).
QPixmap recordDot() {
    // Only the left half of the image is scanned. The bounding box of strongly red, mostly opaque
    // pixels is taken as the dot, widened by one pixel on each side and scaled to fit 14 by 14. An
    // image that fails to load has no pixels, which gives the empty result.
    const QImage icons(QStringLiteral(":/images/settings.png"));
    QRect dot;
    for (int y = 0; y < icons.height(); ++y) {
        for (int x = 0; x < icons.width() / 2; ++x) {
            const QColor c = icons.pixelColor(x, y);
            if (c.alpha() > 100 && c.red() > 150 && c.green() < 100 && c.blue() < 100) {
                dot = dot.united(QRect(x, y, 1, 1));
            }
        }
    }
    if (dot.isEmpty()) {
        return {};
    }
    return QPixmap::fromImage(icons.copy(dot.adjusted(-1, -1, 1, 1)))
        .scaled(14, 14, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

RecordControl::RecordControl(std::shared_ptr<LiveDataSource> source, QWidget* parent)
    : QWidget(parent), _source(std::move(source)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    _button = new QPushButton(QStringLiteral("Record"));
    _button->setObjectName(QStringLiteral("recordButton"));
    _button->setCheckable(true);
    _button->setMinimumWidth(64);
    _button->setFocusPolicy(Qt::NoFocus);
    // Down while recording: the record colour instead of the window's button colour.
    _button->setStyleSheet(QStringLiteral("QPushButton:checked { background-color: #B3261E; }"));
    _button->setToolTip(QStringLiteral("Record every channel to a FIFF file"));
    connect(_button, &QPushButton::toggled, this, &RecordControl::handleRecordButton);
    layout->addWidget(_button);
    _dot = new QLabel();
    _dot->setObjectName(QStringLiteral("recordDot"));
    _dot->setPixmap(recordDot());
    _dot->hide();
    layout->addWidget(_dot);
    _status = new QLabel();
    _status->setObjectName(QStringLiteral("recordStatus"));
    layout->addWidget(_status);

    _timer = new QTimer(this);
    _timer->setInterval(STATUS_PERIOD_MS);
    connect(_timer, &QTimer::timeout, this, &RecordControl::handleStatusTimer);
    // The path source for a button press; by default it is the save dialog.
    _askPath = [this] { return askPathWithDialog(); };
}

RecordControl::~RecordControl() {
    stopRecording();
}

QString RecordControl::withFifSuffix(const QString& path) {
    // The check ignores case: "run.FIF" stays as it is, "run" becomes "run.fif", and "run.fiff"
    // becomes "run.fiff.fif".
    return path.endsWith(QStringLiteral(".fif"), Qt::CaseInsensitive)
               ? path
               : path + QStringLiteral(".fif");
}

QString RecordControl::elapsedText(qint64 ms) {
    const qint64 seconds = ms / 1000;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // 75000 ms gives "1:15". From one hour on, hours lead, so 3723000 ms gives "1:02:03". Minutes
    // are not padded below an hour.
    if (seconds < 3600) {
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(two(seconds % 60));
    }
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(two(seconds / 60 % 60))
        .arg(two(seconds % 60));
}

QString RecordControl::sizeText(qint64 bytes) {
    // Uses decimal units with one decimal place: 1500000 bytes is "1.5 MB", and anything under
    // 10^9 stays in MB, so 999999999 is "1000.0 MB".
    if (bytes >= 1000LL * 1000 * 1000) {
        return QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / 1e9, 0, 'f', 1);
    }
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / 1e6, 0, 'f', 1);
}

bool RecordControl::isRecording() const {
    return _source->GetRecordingStatus().state == LiveRecorder::State::Recording;
}

bool RecordControl::startRecording(const QString& path, QString& error) {
    const QString target = withFifSuffix(path);
    std::string message;
    if (!_source->StartRecording(target.toStdString(), message)) {
        error = QString::fromStdString(message);
        return false;
    }
    // Remembered only after a successful start, as the dialog's next starting directory.
    _lastDirectory = QFileInfo(target).absolutePath();
    setButtonChecked(true);
    _dot->show();
    showMessage(QStringLiteral("0:00  0.0 MB"), false);
    _status->setToolTip(target);
    _timer->start();
    return true;
}

void RecordControl::stopRecording() {
    // The timer stops first, so no status poll runs between the stop and the final message.
    _timer->stop();
    _source->StopRecording();
    setButtonChecked(false);
    _dot->hide();
    const LiveRecorder::Status status = _source->GetRecordingStatus();
    // Any other state leaves the label as it was.
    if (status.state == LiveRecorder::State::Finished) {
        showMessage(QStringLiteral("Saved %1 (%2, %3)")
                        .arg(QFileInfo(status.path).fileName(), elapsedText(status.elapsed.count()),
                             sizeText(status.bytes)),
                    false);
    } else if (status.state == LiveRecorder::State::Failed) {
        showMessage(status.message, true);
    }
}

void RecordControl::handleRecordButton(bool checked) {
    if (!checked) {
        stopRecording();
        return;
    }
    // Without a path source, the press is treated as cancelled.
    const QString path = _askPath ? _askPath() : QString();
    if (path.isEmpty()) {
        // Unchecking with signals blocked keeps this handler from running again with false and
        // calling stopRecording().
        setButtonChecked(false);
        return;
    }
    QString error;
    if (!startRecording(path, error)) {
        setButtonChecked(false);
        errLine(error.toStdString());
        showMessage(error, true);
    }
}

void RecordControl::handleStatusTimer() {
    const LiveRecorder::Status status = _source->GetRecordingStatus();
    if (status.state == LiveRecorder::State::Recording) {
        showMessage(QStringLiteral("%1  %2").arg(elapsedText(status.elapsed.count()),
                                                 sizeText(status.bytes)),
                    false);
        return;
    }
    // Stopped by itself: a full disk, a disk too slow, the time line going back.
    stopRecording();
}

QString RecordControl::askPathWithDialog() {
    const QString directory = _lastDirectory.isEmpty() ? QDir::currentPath() : _lastDirectory;
    QFileDialog dialog(this, QStringLiteral("Record to"), directory,
                       QStringLiteral("FIFF files (*.fif)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("fif"));  // before the check for an existing file
    dialog.selectFile(
        QStringLiteral("recording-%1.fif")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles().value(0);
}

void RecordControl::setButtonChecked(bool checked) {
    // blockSignals returns the earlier setting, which is then restored, so a caller that had
    // signals blocked keeps them blocked.
    const bool blocked = _button->blockSignals(true);
    _button->setChecked(checked);
    _button->blockSignals(blocked);
}

void RecordControl::showMessage(const QString& text, bool problem) {
    _status->setText(text);
    // A problem shows in the same red as the checked button; otherwise any earlier red is cleared.
    _status->setStyleSheet(problem ? QStringLiteral("color: #B3261E;") : QString());
}
