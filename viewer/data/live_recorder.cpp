/*
 * Writes live time points to a FIFF file on a writer thread of its own. The generator fills a
 * block from takeBlock (one column of calibrated values per time point, plus gaps) and passes it
 * to submit, which queues it under m_mutex up to m_maxQueuedColumns columns. writerLoop takes
 * blocks off the queue, writes them outside the lock and keeps them in m_spare for reuse. The file
 * gets its measurement information at the first block, so its first sample can follow that block's
 * first timestamp. A write failure, a time line that goes back or a full queue ends the recording,
 * and stop writes what is queued before it closes the file.
 */
#include "live_recorder.h"

#include <QDateTime>
#include <QFile>
#include <limits>
#include <span>

#include "log_line.h"

using FIFFLIB::FiffRawWriterSettings;

// The queue bound in columns is queueSeconds times sfreq and at least 1; for example 2 s at 1000
// Hz gives 2000 columns.
LiveRecorder::LiveRecorder(QList<FIFFLIB::FiffWriterChannel> channels, double sfreq,
                           double lineFreq, QString description, double queueSeconds)
    : m_channels(std::move(channels)),
      m_sfreq(sfreq),
      m_lineFreq(lineFreq),
      m_description(std::move(description)),
      m_maxQueuedColumns(static_cast<std::size_t>(std::max(1.0, queueSeconds * sfreq))) {}

LiveRecorder::~LiveRecorder() {
    stop();
}

bool LiveRecorder::start(const QString& path, QString& error) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A recorder is started once only: after it has finished or failed, start fails too.
    if (m_state != State::Idle) {
        error = QStringLiteral("The recorder was started before");
        return false;
    }
    if (m_channels.isEmpty()) {
        error = QStringLiteral("Cannot record to %1: there are no channels").arg(path);
        return false;
    }
    // Created here rather than at the first data, so that the user hears at once about a path
    // that cannot be written.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("Cannot record to %1: %2").arg(path, file.errorString());
        return false;
    }
    // The empty file only proves the path; the writer opens it again at the first block, or at
    // stop when no block came.
    file.close();
    m_path = path;
    m_state = State::Recording;
    m_started = std::chrono::steady_clock::now();
    // Set before the thread starts, so that takeBlock hands out blocks from the next cycle on.
    m_accepting.store(true);
    m_thread = std::thread(&LiveRecorder::writerLoop, this);
    return true;
}

void LiveRecorder::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    // On a recorder that was never started there is no thread to join, and the call only sets the
    // flag.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::unique_ptr<LiveRecorder::Block> LiveRecorder::takeBlock() {
    // This check takes no lock and can miss a stop by a moment; submit checks again under the lock
    // and returns such a block to m_spare.
    if (!m_accepting.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    std::unique_ptr<Block> block;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_spare.empty()) {
            block = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    if (!block) {
        block = std::make_unique<Block>();
    }
    block->clear();
    return block;
}

void LiveRecorder::submit(std::unique_ptr<Block> block) {
    const std::size_t nchan = m_channels.size();
    const std::size_t columns = block->columns(nchan);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Empty blocks, and blocks that come after a stop, go back to m_spare unwritten.
        if (columns == 0 || !m_accepting.load() || m_stopRequested) {
            m_spare.push_back(std::move(block));
            return;
        }
        // For example, with a bound of 2000, 1900 queued and 150 more, 2050 is too many. Blocks
        // already queued are still written, and the message makes the end state Failed.
        if (m_queuedColumns + columns > m_maxQueuedColumns) {
            // The disk is behind by more than the bound: end here rather than lose data in the
            // middle of the file or let the queue eat the memory.
            m_accepting.store(false);
            m_stopRequested = true;
            m_message = QStringLiteral(
                            "Recording stopped: the disk does not keep up with the data "
                            "(%1)")
                            .arg(m_path);
            m_spare.push_back(std::move(block));
        } else {
            m_queuedColumns += columns;
            m_queue.push_back(std::move(block));
        }
    }
    m_wake.notify_one();
}

LiveRecorder::Status LiveRecorder::status() const {
    Status s;
    std::lock_guard<std::mutex> lock(m_mutex);
    s.state = m_state;
    s.path = m_path;
    s.message = m_message;
    s.bytes = m_bytes.load();
    s.samples = m_samples.load();
    if (m_state != State::Idle) {
        const auto end = m_state == State::Recording ? std::chrono::steady_clock::now() : m_ended;
        s.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - m_started);
    }
    return s;
}

void LiveRecorder::writerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopRequested || !m_queue.empty(); });
        // Reached only with a stop request and nothing left to write, so blocks queued before stop
        // are written before the file is closed.
        if (m_queue.empty()) {
            break;  // stop requested and everything written
        }
        std::unique_ptr<Block> block = std::move(m_queue.front());
        m_queue.pop_front();
        // Counted out as soon as a block is taken, so submit has room again while the block is
        // written.
        m_queuedColumns -= block->columns(m_channels.size());
        // The disk write runs without the lock, so that submit, takeBlock and status are not held
        // up by it.
        lock.unlock();
        const bool ok = write(*block);
        lock.lock();
        m_spare.push_back(std::move(block));
        // After a failure the rest of the queue is dropped and m_accepting goes false, so the
        // generator gets no more blocks.
        if (!ok) {
            m_accepting.store(false);
            for (auto& dropped : m_queue) {
                m_spare.push_back(std::move(dropped));
            }
            m_queue.clear();
            m_queuedColumns = 0;
            break;
        }
    }
    lock.unlock();

    QString closeError;
    // An empty errorString keeps a failed first open from being tried again here.
    if (!m_opened && m_writer.errorString().isEmpty() && !openWriter(0)) {
        // No data at all: the file still gets its measurement information and is a valid,
        // empty recording.
        closeError = QStringLiteral("Recording stopped: %1").arg(m_writer.errorString());
    }
    if (m_writer.isOpen() && !m_writer.close()) {
        closeError = QStringLiteral("Recording stopped: %1").arg(m_writer.errorString());
    }
    // The size is read back from the closed file, so it counts everything close wrote.
    m_bytes.store(QFile(m_path).size());

    lock.lock();
    // The first reason wins: a stop from submit or write is kept rather than the close error.
    if (m_message.isEmpty()) {
        m_message = closeError;
    }
    m_state = m_message.isEmpty() ? State::Finished : State::Failed;
    m_ended = std::chrono::steady_clock::now();
    if (!m_message.isEmpty()) {
        errLine(m_message.toStdString());
    }
}

bool LiveRecorder::openWriter(std::uint32_t firstTimestamp) {
    FiffRawWriterSettings settings;
    settings.sfreq = m_sfreq;
    settings.lineFreq = m_lineFreq;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    settings.measDateSecs = static_cast<qint32>(nowMs / 1000);
    // For example, nowMs 1234567 gives 1234 s and 567000 µs.
    settings.measDateUsecs = static_cast<qint32>((nowMs % 1000) * 1000);
    settings.description = m_description;
    // Sample numbers are the chassis timestamps where FIFF's signed 32-bit field holds them;
    // otherwise they count from 0 and the description keeps the first timestamp.
    if (firstTimestamp <= static_cast<std::uint32_t>(std::numeric_limits<qint32>::max())) {
        settings.firstSample = static_cast<qint32>(firstTimestamp);
    } else {
        // For example, timestamp 3000000000 is above 2147483647, so sample numbers start at 0 and
        // the description ends with "first sample at chassis timestamp 3000000000".
        settings.firstSample = 0;
        settings.description +=
            QStringLiteral("%1first sample at chassis timestamp %2")
                .arg(settings.description.isEmpty() ? QString() : QStringLiteral("; "))
                .arg(firstTimestamp);
    }
    m_opened = m_writer.open(m_path, settings, m_channels);
    return m_opened;
}

bool LiveRecorder::write(const Block& block) {
    const std::size_t nchan = m_channels.size();
    const std::size_t columns = block.columns(nchan);
    const auto fail = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_message.isEmpty()) {
            m_message = QStringLiteral("Recording stopped: %1").arg(m_writer.errorString());
        }
        return false;
    };
    std::size_t gapIndex = 0;
    // Only the first block written opens the file, and its first timestamp becomes the first
    // sample number.
    if (!m_opened) {
        if (!openWriter(block.firstTimestamp)) {
            return fail();
        }
        // A gap before the first column lies before the recording.
        while (gapIndex < block.gaps.size() && block.gaps[gapIndex].column == 0) {
            ++gapIndex;
        }
    }
    std::size_t done = 0;
    // Writes columns done to end - 1 as one run of (end - done) * nchan values, then moves done on
    // to end.
    const auto append = [&](std::size_t end) {
        if (end > done) {
            if (!m_writer.appendSamples(std::span<const float>(block.values.data() + done * nchan,
                                                               (end - done) * nchan))) {
                return false;
            }
            m_samples.fetch_add(static_cast<qint64>(end - done));
            done = end;
        }
        return true;
    };
    for (; gapIndex < block.gaps.size(); ++gapIndex) {
        const Gap& gap = block.gaps[gapIndex];
        // The columns before a gap are written before the gap is marked, so the gap lands at its
        // column.
        if (!append(gap.column)) {
            return fail();
        }
        if (gap.missing < 0) {
            // Sample numbers cannot go back: what follows would be filed under false numbers.
            m_writer.flush();
            m_bytes.store(m_writer.bytesWritten());
            std::lock_guard<std::mutex> lock(m_mutex);
            m_message =
                QStringLiteral("Recording stopped: the chassis time line went back by %1 samples")
                    .arg(-gap.missing);
            return false;
        }
        // A positive gap goes into the file as that many missing samples, and the sample numbers
        // go on after it.
        if (gap.missing > 0 && !m_writer.addGap(gap.missing)) {
            return fail();
        }
    }
    if (!append(columns)) {
        return fail();
    }
    m_bytes.store(m_writer.bytesWritten());
    return true;
}
