#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class LiveDataSource;
class QLabel;
class QPushButton;
class QTimer;

// The "Record" toggle of the live window's control row and the line beside it: pressed, it
// asks for a file and records what the live source receives to it, showing the elapsed time and
// the file's size; pressed again, it ends the recording and closes the file. A recording that
// stops by itself (a full disk, a disk too slow) releases the button and shows why.
class RecordControl : public QWidget {
    Q_OBJECT

public:
    explicit RecordControl(std::shared_ptr<LiveDataSource> source, QWidget* parent = nullptr);
    // Ends a running recording (the file is closed properly).
    ~RecordControl() override;

    // Starts recording to `path` (".fif" appended when it has another ending); the button shows
    // it. False with `error` when a recording runs or the file cannot be created.
    bool startRecording(const QString& path, QString& error);
    void stopRecording();
    bool isRecording() const;

    // What a press asks the path with: a save dialog unless replaced (tests); an empty answer
    // cancels.
    void setPathAsker(std::function<QString()> ask) { _askPath = std::move(ask); }

    QPushButton* button() const { return _button; }
    QLabel* statusLabel() const { return _status; }

    // `path` with ".fif" appended unless it ends so already (any case).
    static QString withFifSuffix(const QString& path);
    // "m:ss" below an hour, "h:mm:ss" from there.
    static QString elapsedText(qint64 ms);
    // "0.3 MB", "12.3 MB", "2.0 GB".
    static QString sizeText(qint64 bytes);

private Q_SLOTS:
    void handleRecordButton(bool checked);
    void handleStatusTimer();

private:
    QString askPathWithDialog();
    void setButtonChecked(bool checked);
    void showMessage(const QString& text, bool problem);

    std::shared_ptr<LiveDataSource> _source;
    QPushButton* _button = nullptr;
    QLabel* _dot = nullptr;
    QLabel* _status = nullptr;
    QTimer* _timer = nullptr;
    std::function<QString()> _askPath;
    QString _lastDirectory;
};
