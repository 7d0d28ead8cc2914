#pragma once
// Records what the live source receives to a FIFF file: every channel's calibrated value (before
// the display filters), one column per time point, with the chassis timestamps as sample
// numbers. The generator thread hands over whole cycles (blocks); a writer thread of its own
// writes them, so a slow disk never holds the generator up. The queue between them is bounded:
// when the disk cannot keep up, the recording stops with a message, the file keeps everything
// written so far and the viewer goes on.
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fiff_raw_writer.h"

class LiveRecorder {
public:
    // A break in the time line before column `column` of a block: `missing` instants never
    // arrived (negative: the time line went back).
    struct Gap {
        std::size_t column = 0;
        std::int64_t missing = 0;
    };
    // One generator cycle: columns of channelCount() values each, in time-point order.
    struct Block {
        std::vector<float> values;
        std::uint32_t firstTimestamp = 0;  // of the first column
        std::vector<Gap> gaps;             // in column order
        std::size_t columns(std::size_t channels) const { return values.size() / channels; }
        void clear() {
            values.clear();
            gaps.clear();
        }
    };

    enum class State { Idle, Recording, Finished, Failed };

    struct Status {
        State state = State::Idle;
        QString path;
        QString message;                       // why the recording stopped early; empty otherwise
        qint64 bytes = 0;                      // bytes in the file so far
        qint64 samples = 0;                    // time points written
        std::chrono::milliseconds elapsed{0};  // since start, frozen when it ended
    };

    // `queueSeconds`: how much data may wait for the disk before the recording stops.
    // `description` goes into the file (the chassis it comes from, say).
    LiveRecorder(QList<FIFFLIB::FiffWriterChannel> channels, double sfreq, double lineFreq,
                 QString description, double queueSeconds = 10.0);
    // Stops (writes what is queued and closes the file).
    ~LiveRecorder();
    LiveRecorder(const LiveRecorder&) = delete;
    LiveRecorder& operator=(const LiveRecorder&) = delete;

    // Creates the file (so that a path that cannot be written is refused at once) and starts the
    // writer thread. False with `error` when the file cannot be created or the recorder was
    // started before. The file's measurement information is written with the first block, whose
    // first timestamp gives the first sample number.
    bool start(const QString& path, QString& error);
    // Writes whatever is queued, closes the file and joins the writer thread. Idempotent.
    void stop();

    int channelCount() const { return static_cast<int>(m_channels.size()); }

    // Generator thread. A block to fill (cleared; its storage reused), or null when the
    // recording does not take data (not started, stopped or failed).
    std::unique_ptr<Block> takeBlock();
    // Queues a filled block for the writer thread. An empty block is only given back. When the
    // queue would hold more than the bound, the block is dropped and the recording stops.
    void submit(std::unique_ptr<Block> block);

    Status status() const;

private:
    void writerLoop();
    // Writer thread: writes one block; false when the recording has to stop (message set).
    bool write(const Block& block);
    bool openWriter(std::uint32_t firstTimestamp);
    void finish(const QString& message);

    const QList<FIFFLIB::FiffWriterChannel> m_channels;
    const double m_sfreq;
    const double m_lineFreq;
    const QString m_description;
    const std::size_t m_maxQueuedColumns;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<Block>> m_queue;   // under m_mutex
    std::vector<std::unique_ptr<Block>> m_spare;  // under m_mutex
    std::size_t m_queuedColumns = 0;              // under m_mutex
    bool m_stopRequested = false;                 // under m_mutex
    State m_state = State::Idle;                  // under m_mutex
    QString m_path;                               // under m_mutex
    QString m_message;                            // under m_mutex
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_ended;  // under m_mutex, once finished
    std::atomic<bool> m_accepting{false};
    std::atomic<qint64> m_bytes{0};
    std::atomic<qint64> m_samples{0};
    std::thread m_thread;

    // Writer thread only.
    FIFFLIB::FiffRawWriter m_writer;
    bool m_opened = false;
};
