#pragma once
// Writes a raw recording as a FIFF file: file ID, measurement information, one raw-data block
// of float buffers (about one second each) with data skips for gaps, and the tag directory on
// close. Every buffer goes to the file as complete tags as soon as it is full, so a recording
// cut short (the program dies, the disk fills up) stays readable up to its last complete
// buffer: readers find the tags by scanning when the directory is missing.
//
// Not thread-safe: one thread (the recorder's writer thread) owns a writer.
#include <QFile>
#include <QList>
#include <QString>
#include <span>
#include <vector>

#include "fiff_constants.h"
#include "fiff_dir_entry.h"

namespace FIFFLIB {

// One channel as the recorder knows it.
struct FiffWriterChannel {
    QString name;      // at most 15 bytes of UTF-8; readers remove blanks
    int dataType = 0;  // 28 and 50: magnetometer in tesla; anything else: miscellaneous
    // Stored value x range x cal is the value appended; both finite and not zero.
    float cal = 1.0f;
    float range = 1.0f;
};

struct FiffRawWriterSettings {
    double sfreq = 1000.0;    // Hz, > 0
    double lineFreq = -1.0;   // Hz; not written when <= 0
    qint32 measDateSecs = 0;  // measurement date, seconds since 1970 (UTC)
    qint32 measDateUsecs = 0;
    QString description;      // written when not empty
    qint32 firstSample = 0;   // sample number of the first value appended
    int bufferSamples = 0;    // samples per buffer; 0: one second (sfreq rounded)
    bool syncToDisk = false;  // fsync after each buffer (survives power loss, costs latency)
};

class FiffRawWriter {
public:
    FiffRawWriter() = default;
    // Closes the file if it is still open.
    ~FiffRawWriter();
    FiffRawWriter(const FiffRawWriter&) = delete;
    FiffRawWriter& operator=(const FiffRawWriter&) = delete;

    // Creates (truncates) path and writes the file ID and the measurement information. False
    // with errorString() when the settings or channels are refused or the file cannot be
    // written; a refused open leaves no file behind.
    bool open(const QString& path, const FiffRawWriterSettings& settings,
              const QList<FiffWriterChannel>& channels);

    // Appends time points: values holds whole columns, one value per channel in channel order
    // per time point (calibrated values: tesla for magnetometers). A buffer that fills up is
    // written at once. False when the file is not open, values is not a whole number of
    // columns, the sample numbers would leave the 32-bit range or a write fails.
    bool appendSamples(std::span<const float> values);

    // Records that the next nsamp time points are missing: the buffer being filled ends here
    // and the gap is written as a data skip before the next buffer. A gap before the first
    // value moves the first sample number on instead; a gap after the last value has nothing
    // to follow it and is not recorded.
    bool addGap(qint64 nsamp);

    // Writes the values appended so far as a (shorter) buffer.
    bool flush();

    // Writes what is left, ends the blocks, writes the directory and fills in its pointer.
    // The writer is closed afterwards even when this fails; the file then keeps every
    // complete buffer and is read by scanning.
    bool close();

    bool isOpen() const { return m_file.isOpen(); }
    // The reason of the last failure; empty when nothing failed.
    const QString& errorString() const { return m_error; }
    // Sample number the next appended time point gets.
    qint64 nextSample() const;
    // Bytes in the file so far (complete tags only).
    qint64 bytesWritten() const { return m_goodSize; }

private:
    bool fail(const QString& message);
    // Writes one tag: data (already big-endian) after a header made here.
    bool writeTag(fiff_int_t kind, fiff_int_t type, const char* data, qint64 size,
                  fiff_int_t next = FIFFV_NEXT_SEQ);
    // Writes a whole tag (header included) in one write and lists it in the directory; on
    // failure the file is cut back to its last complete tag and the writer stops.
    bool writeWhole(fiff_int_t kind, fiff_int_t type, const char* tag, qint64 size);
    bool writeInt(fiff_int_t kind, qint32 value);
    // Writes the staged columns [first, first + n) as one data buffer tag.
    bool writeBufferTag(int first, int n);
    // Writes the staged columns, preceded by the pending skip when there is one.
    bool writeStaged();
    bool writeFirstSampleOnce();
    bool syncIfWanted();

    QFile m_file;
    QString m_error;
    bool m_failed = false;  // a write failed: nothing more is appended
    FiffRawWriterSettings m_settings;
    int m_nchan = 0;
    int m_bufferSamples = 0;
    // Per channel: 1 / (range x cal), turning appended values into stored ones.
    std::vector<double> m_toStored;

    // Tag header room, then bufferSamples columns of big-endian floats, as the tag is on disk.
    std::vector<char> m_stage;
    int m_staged = 0;  // columns staged
    int m_target = 0;  // the staged buffer is written when it holds this many columns

    qint64 m_firstSample = 0;  // may still move on while nothing has been written
    bool m_firstSampleWritten = false;
    qint64 m_samplesDone = 0;  // samples written or skipped since the first sample
    qint64 m_pendingSkip = 0;  // missing samples waiting for the next buffer

    qint64 m_goodSize = 0;  // end of the last complete tag
    QList<FiffDirEntry> m_dir;
};

}  // namespace FIFFLIB
