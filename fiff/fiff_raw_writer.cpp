#include "fiff_raw_writer.h"

#include <unistd.h>
#include <QByteArray>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "fiff_ch_info.h"
#include "fiff_id.h"
#include "fiff_tag.h"

namespace FIFFLIB {

namespace {

constexpr qint64 kHeader = FiffTag::headerSize();
constexpr qint64 kInt32Max = std::numeric_limits<qint32>::max();
// Where the directory pointer's value lies: after the file ID tag and the pointer's header.
constexpr qint64 kDirPointerValuePos = kHeader + FiffId::storageSize() + kHeader;
// Format version 1.3 in the file ID.
constexpr qint32 kFileVersion = (1 << 16) | 3;
// Data types of the chassis that are field readings along the sensor's z axis.
constexpr int kOpenLoopBz = 28;
constexpr int kClosedLoopBz = 50;
// A buffer tag's size is a 32-bit byte count; keep buffers far below it.
constexpr qint64 kMaxBufferBytes = qint64(1) << 28;

void put32(char* dst, quint32 v) {
    qToBigEndian(v, dst);
}

void putInt(QByteArray& out, qint32 v) {
    char bytes[4];
    put32(bytes, static_cast<quint32>(v));
    out.append(bytes, 4);
}

void putFloat(QByteArray& out, float v) {
    putInt(out, std::bit_cast<qint32>(v));
}

void putHeader(char* dst, fiff_int_t kind, fiff_int_t type, qint64 size, fiff_int_t next) {
    put32(dst, static_cast<quint32>(kind));
    put32(dst + 4, static_cast<quint32>(type));
    put32(dst + 8, static_cast<quint32>(size));
    put32(dst + 12, static_cast<quint32>(next));
}

bool isMagnetometer(int dataType) {
    return dataType == kOpenLoopBz || dataType == kClosedLoopBz;
}

// The 96-byte channel record.
QByteArray channelRecord(const FiffWriterChannel& ch, int index) {
    QByteArray out;
    out.reserve(FiffChInfo::storageSize());
    const bool mag = isMagnetometer(ch.dataType);
    putInt(out, index + 1);  // scan number
    putInt(out, index + 1);  // logical number
    putInt(out, mag ? FIFF::FIFFV_MEG_CH : FIFF::FIFFV_MISC_CH);
    putFloat(out, ch.range);
    putFloat(out, ch.cal);
    // An optically pumped magnetometer senses the field in a vapour cell a few millimetres
    // across, so it is modelled as a point magnetometer: that coil type is known to every
    // reader, needs no vendor-specific geometry, and forward models integrate it exactly.
    putInt(out, mag ? FIFF::FIFFV_COIL_POINT_MAGNETOMETER : FIFF::FIFFV_COIL_NONE);
    // Position unknown: at the origin; a magnetometer senses along its z axis.
    const float geometry[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const float g : geometry) {
        putFloat(out, mag ? g : 0.0f);
    }
    putInt(out, mag ? FIFF::FIFF_UNIT_T : FIFF::FIFF_UNIT_NONE);
    putInt(out, FIFF::FIFF_UNITM_NONE);
    QByteArray name = ch.name.toUtf8();
    name.resize(16, '\0');
    out.append(name);
    return out;
}

// The largest divisor of n (> 0) that is at most limit (>= 1).
qint64 largestDivisorAtMost(qint64 n, qint64 limit) {
    for (qint64 d = std::min(n, limit); d > 1; --d) {
        if (n % d == 0) {
            return d;
        }
    }
    return 1;
}

}  // namespace

FiffRawWriter::~FiffRawWriter() {
    if (isOpen()) {
        close();
    }
}

bool FiffRawWriter::fail(const QString& message) {
    m_error = message;
    return false;
}

qint64 FiffRawWriter::nextSample() const {
    return m_firstSample + m_samplesDone + m_pendingSkip + m_staged;
}

bool FiffRawWriter::open(const QString& path, const FiffRawWriterSettings& settings,
                         const QList<FiffWriterChannel>& channels) {
    if (isOpen()) {
        close();
    }
    m_error.clear();
    m_failed = false;
    if (!(std::isfinite(settings.sfreq) && settings.sfreq > 0.0)) {
        return fail(QStringLiteral("Invalid sampling frequency %1").arg(settings.sfreq));
    }
    if (channels.isEmpty()) {
        return fail(QStringLiteral("No channels to record"));
    }
    for (const FiffWriterChannel& ch : channels) {
        const qsizetype bytes = ch.name.toUtf8().size();
        if (bytes == 0 || bytes > 15) {
            return fail(QStringLiteral("Channel name must have 1 to 15 bytes: %1").arg(ch.name));
        }
        if (!std::isfinite(ch.cal) || !std::isfinite(ch.range) || ch.cal == 0.0f ||
            ch.range == 0.0f) {
            return fail(QStringLiteral("Invalid calibration of channel %1").arg(ch.name));
        }
    }
    const qint64 perBuffer = settings.bufferSamples > 0
                                 ? settings.bufferSamples
                                 : std::max<qint64>(1, std::llround(std::min(settings.sfreq, 1e9)));
    if (settings.bufferSamples < 0 ||
        perBuffer * channels.size() * qint64(sizeof(float)) > kMaxBufferBytes) {
        return fail(QStringLiteral("Invalid buffer length %1").arg(perBuffer));
    }

    m_settings = settings;
    m_nchan = static_cast<int>(channels.size());
    m_bufferSamples = static_cast<int>(perBuffer);
    m_toStored.resize(static_cast<std::size_t>(m_nchan));
    for (int c = 0; c < m_nchan; ++c) {
        m_toStored[static_cast<std::size_t>(c)] =
            1.0 / (double(channels[c].range) * double(channels[c].cal));
    }
    m_stage.assign(static_cast<std::size_t>(kHeader + perBuffer * m_nchan * 4), '\0');
    m_staged = 0;
    m_target = m_bufferSamples;
    m_firstSample = settings.firstSample;
    m_firstSampleWritten = false;
    m_samplesDone = 0;
    m_pendingSkip = 0;
    m_goodSize = 0;
    m_dir.clear();

    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        return fail(
            QStringLiteral("Cannot open %1 for writing: %2").arg(path, m_file.errorString()));
    }

    QByteArray id;
    const quint32 machine[2] = {QRandomGenerator::global()->generate(),
                                QRandomGenerator::global()->generate()};
    putInt(id, kFileVersion);
    putInt(id, static_cast<qint32>(machine[0]));
    putInt(id, static_cast<qint32>(machine[1]));
    putInt(id, settings.measDateSecs);
    putInt(id, settings.measDateUsecs);
    QByteArray date;
    putInt(date, settings.measDateSecs);
    putInt(date, settings.measDateUsecs);
    QByteArray sfreq;
    putFloat(sfreq, static_cast<float>(settings.sfreq));
    QByteArray lineFreq;
    putFloat(lineFreq, static_cast<float>(settings.lineFreq));
    const QByteArray description = settings.description.toUtf8();

    // Until close fills it in, the pointer says there is no directory: readers scan.
    bool ok = writeTag(FIFF::FIFF_FILE_ID, FIFFT_ID_STRUCT, id.constData(), id.size()) &&
              writeInt(FIFF::FIFF_DIR_POINTER, -1) &&
              writeInt(FIFF::FIFF_BLOCK_START, FIFF::FIFFB_MEAS) &&
              writeInt(FIFF::FIFF_BLOCK_START, FIFF::FIFFB_MEAS_INFO) &&
              writeInt(FIFF::FIFF_NCHAN, m_nchan) &&
              writeTag(FIFF::FIFF_SFREQ, FIFFT_FLOAT, sfreq.constData(), 4) &&
              (settings.lineFreq <= 0.0 ||
               writeTag(FIFF::FIFF_LINE_FREQ, FIFFT_FLOAT, lineFreq.constData(), 4)) &&
              writeTag(FIFF::FIFF_MEAS_DATE, FIFFT_INT, date.constData(), 8) &&
              (description.isEmpty() || writeTag(FIFF::FIFF_COMMENT, FIFFT_STRING,
                                                 description.constData(), description.size()));
    for (int c = 0; ok && c < m_nchan; ++c) {
        const QByteArray record = channelRecord(channels[c], c);
        ok = writeTag(FIFF::FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, record.constData(), record.size());
    }
    ok = ok && writeInt(FIFF::FIFF_BLOCK_END, FIFF::FIFFB_MEAS_INFO) &&
         writeInt(FIFF::FIFF_BLOCK_START, FIFF::FIFFB_RAW_DATA) && syncIfWanted();
    if (!ok) {
        m_file.close();
        // Only a regular file is ours to remove (never a device such as /dev/full).
        if (QFileInfo(path).isFile()) {
            m_file.remove();
        }
        return false;
    }
    return true;
}

bool FiffRawWriter::writeTag(fiff_int_t kind, fiff_int_t type, const char* data, qint64 size,
                             fiff_int_t next) {
    std::vector<char> bytes(static_cast<std::size_t>(kHeader + size));
    putHeader(bytes.data(), kind, type, size, next);
    std::copy(data, data + size, bytes.data() + kHeader);
    return writeWhole(kind, type, bytes.data(), size);
}

bool FiffRawWriter::writeInt(fiff_int_t kind, qint32 value) {
    char bytes[4];
    put32(bytes, static_cast<quint32>(value));
    return writeTag(kind, FIFFT_INT, bytes, 4);
}

bool FiffRawWriter::writeWhole(fiff_int_t kind, fiff_int_t type, const char* tag, qint64 size) {
    const qint64 total = kHeader + size;
    // Tag positions are 32-bit; room stays for the tags close adds and the directory.
    const qint64 tail = 4 * (kHeader + 4) + kHeader + (m_dir.size() + 8) * kHeader;
    if (m_goodSize + total + tail > kInt32Max) {
        m_failed = true;
        return fail(QStringLiteral("%1 is full: FIFF files end at 2 GiB").arg(m_file.fileName()));
    }
    if (const qint64 written = m_file.write(tag, total); written != total) {
        // A short write without an error is what a full disk or a file size limit gives.
        const QString reason =
            m_file.error() != QFileDevice::NoError && written < 0
                ? m_file.errorString()
                : QStringLiteral("only %1 of %2 bytes were written (is the disk full?)")
                      .arg(std::max<qint64>(written, 0))
                      .arg(total);
        // Whatever reached the file of this tag is cut off, so the file ends on a whole tag.
        if (!m_file.isSequential()) {
            m_file.resize(m_goodSize);
            m_file.seek(m_goodSize);
        }
        m_failed = true;
        return fail(QStringLiteral("Cannot write %1: %2").arg(m_file.fileName(), reason));
    }
    m_dir.append(FiffDirEntry{kind, type, static_cast<fiff_int_t>(size),
                              static_cast<fiff_int_t>(m_goodSize)});
    m_goodSize += total;
    return true;
}

bool FiffRawWriter::syncIfWanted() {
    if (m_settings.syncToDisk && ::fsync(m_file.handle()) != 0) {
        m_failed = true;
        return fail(QStringLiteral("Cannot write %1: %2")
                        .arg(m_file.fileName(), QString::fromLocal8Bit(std::strerror(errno))));
    }
    return true;
}

bool FiffRawWriter::writeFirstSampleOnce() {
    if (m_firstSampleWritten) {
        return true;
    }
    m_firstSampleWritten = writeInt(FIFF::FIFF_FIRST_SAMPLE, static_cast<qint32>(m_firstSample));
    return m_firstSampleWritten;
}

bool FiffRawWriter::writeBufferTag(int first, int n) {
    const qint64 stride = qint64(m_nchan) * 4;
    // The header goes right before the first column's data, over data already written.
    char* tag = m_stage.data() + first * stride;
    const qint64 size = n * stride;
    putHeader(tag, FIFF::FIFF_DATA_BUFFER, FIFFT_FLOAT, size, FIFFV_NEXT_SEQ);
    return writeWhole(FIFF::FIFF_DATA_BUFFER, FIFFT_FLOAT, tag, size);
}

bool FiffRawWriter::writeStaged() {
    if (m_staged == 0) {
        return true;
    }
    if (!writeFirstSampleOnce()) {
        return false;
    }
    // Readers count a skip in buffers of the size of the buffer after it: that buffer's
    // length divides the gap, so the skipped sample count is exact. When the gap has no
    // divisor near a buffer length, the buffer after the gap is short (one sample at worst)
    // and the rest of the staged columns follow as a buffer of their own.
    int first = 0;
    if (m_pendingSkip > 0) {
        const int n = static_cast<int>(largestDivisorAtMost(m_pendingSkip, m_staged));
        if (!writeInt(FIFF::FIFF_DATA_SKIP, static_cast<qint32>(m_pendingSkip / n)) ||
            !writeBufferTag(0, n)) {
            return false;
        }
        m_samplesDone += m_pendingSkip + n;
        m_pendingSkip = 0;
        first = n;
    }
    if (first < m_staged) {
        if (!writeBufferTag(first, m_staged - first)) {
            return false;
        }
        m_samplesDone += m_staged - first;
    }
    m_staged = 0;
    m_target = m_bufferSamples;
    return syncIfWanted();
}

bool FiffRawWriter::appendSamples(std::span<const float> values) {
    if (!isOpen() || m_failed) {
        return fail(m_failed ? m_error : QStringLiteral("The recording is not open"));
    }
    if (values.size() % static_cast<std::size_t>(m_nchan) != 0) {
        return fail(QStringLiteral("%1 values are not whole columns of %2 channels")
                        .arg(values.size())
                        .arg(m_nchan));
    }
    qint64 columns = static_cast<qint64>(values.size()) / m_nchan;
    if (nextSample() + columns - 1 > kInt32Max) {
        return fail(QStringLiteral("Sample numbers beyond the 32-bit range"));
    }
    const float* src = values.data();
    const double* toStored = m_toStored.data();
    while (columns > 0) {
        const int take = static_cast<int>(std::min<qint64>(columns, m_target - m_staged));
        char* dst = m_stage.data() + kHeader + qint64(m_staged) * m_nchan * 4;
        const qint64 count = qint64(take) * m_nchan;
        for (qint64 i = 0, c = 0; i < count; ++i) {
            const float stored = static_cast<float>(double(src[i]) * toStored[c]);
            put32(dst + 4 * i, std::bit_cast<quint32>(stored));
            c = c + 1 == m_nchan ? 0 : c + 1;
        }
        src += count;
        columns -= take;
        m_staged += take;
        if (m_staged == m_target && !writeStaged()) {
            return false;
        }
    }
    return true;
}

bool FiffRawWriter::addGap(qint64 nsamp) {
    if (!isOpen() || m_failed) {
        return fail(m_failed ? m_error : QStringLiteral("The recording is not open"));
    }
    if (nsamp < 0 || nextSample() + nsamp - 1 > kInt32Max) {
        return fail(QStringLiteral("Invalid gap of %1 samples").arg(nsamp));
    }
    if (nsamp == 0) {
        return true;
    }
    if (!m_firstSampleWritten && m_staged == 0 && m_pendingSkip == 0) {
        m_firstSample += nsamp;
        return true;
    }
    if (!writeStaged()) {
        return false;
    }
    m_pendingSkip += nsamp;
    m_target = static_cast<int>(largestDivisorAtMost(m_pendingSkip, m_bufferSamples));
    return true;
}

bool FiffRawWriter::flush() {
    if (!isOpen() || m_failed) {
        return fail(m_failed ? m_error : QStringLiteral("The recording is not open"));
    }
    return writeStaged();
}

bool FiffRawWriter::close() {
    if (!isOpen()) {
        return fail(QStringLiteral("The recording is not open"));
    }
    // After a failed write the blocks are still ended when the file takes it, so a file cut
    // at its last good buffer also gets its directory.
    const bool failedBefore = m_failed;
    m_failed = false;
    bool ok = (failedBefore || writeStaged()) && writeFirstSampleOnce() &&
              writeInt(FIFF::FIFF_BLOCK_END, FIFF::FIFFB_RAW_DATA) &&
              writeInt(FIFF::FIFF_BLOCK_END, FIFF::FIFFB_MEAS);
    if (ok) {
        // The directory lists every tag, itself and a terminating entry of -1s.
        const qint64 dirPos = m_goodSize;
        const qint64 entries = m_dir.size() + 2;
        QByteArray dir;
        dir.reserve(entries * FiffDirEntry::storageSize());
        for (const FiffDirEntry& e : m_dir) {
            putInt(dir, e.kind);
            putInt(dir, e.type);
            putInt(dir, e.size);
            putInt(dir, e.pos);
        }
        for (const qint32 v : {FIFF::FIFF_DIR, FIFFT_DIR_ENTRY_STRUCT,
                               static_cast<qint32>(entries * FiffDirEntry::storageSize()),
                               static_cast<qint32>(dirPos), -1, -1, -1, -1}) {
            putInt(dir, v);
        }
        char pointer[4];
        put32(pointer, static_cast<quint32>(dirPos));
        ok = writeTag(FIFF::FIFF_DIR, FIFFT_DIR_ENTRY_STRUCT, dir.constData(), dir.size(),
                      FIFFV_NEXT_NONE);
        if (ok && (!m_file.seek(kDirPointerValuePos) || m_file.write(pointer, 4) != 4)) {
            ok = fail(
                QStringLiteral("Cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
        }
        ok = ok && syncIfWanted();
    }
    m_file.close();
    m_failed = false;
    return ok && !failedBefore;
}

}  // namespace FIFFLIB
