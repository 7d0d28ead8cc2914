#pragma once

#include <Eigen/Core>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data_source.h"

namespace FIFFLIB {
class FiffRawData;
}

// The data source that replays a raw FIFF recording. Its generator thread loads the whole
// recording into memory once (one display channel per usable MEG, EEG or stimulus channel that
// is not bad), then every 10 ms plays the samples that the elapsed time is worth, at the
// recording's own rate, looping from the last sample back to the first.
class FifDataSource : public DataSource {
    Q_OBJECT

public:
    static constexpr int STEP_MS = 10;
    // Sampling frequencies above this are taken for a damaged file.
    static constexpr double MAX_SAMPLE_RATE = 100000.0;

    FifDataSource(unsigned bufferCapacity, unsigned secondSize, std::string fileName);
    ~FifDataSource() override;

    void Start();
    void Stop();
    void GenerateDataThread();

    // Opens and reads the recording and adds its channels (on the generator thread, before
    // sigDataReady). False when nothing can be played: the file cannot be read (the reason is
    // on standard error and in GetLoadError), no channel is usable, or Stop abandoned the
    // load. A second call keeps what the first one loaded and starts again at the first
    // sample.
    bool LoadFile();
    // One playback step at the given wall-clock time (ms since the Unix epoch): plays the
    // samples due since the previous step, keeping the fraction of a sample for the next.
    void Generate(const long& nowMs);
    // Appends samples a ... b - 1 (sample numbers within the recording) of every played row
    // to its channel, one channel after the other. The caller holds the lock.
    void ReadSamples(std::int64_t a, std::int64_t b);

    // The data-type code of a recorded channel, from its name: "BZ_CL" 50, "BZ_OL" 28, a name
    // beginning with "Input" 0, otherwise the decimal number after the last "-" (0 when no
    // digit follows). None: no dash, or a number that does not fit 32 bits.
    static std::optional<int> DataTypeCode(const std::string& name);

    // How far the load has come, 0 ... 1; from any thread.
    double GetLoadProgress() const { return _loadProgress.load(); }
    // Why the last load failed; empty when it did not.
    std::string GetLoadError();
    const std::string& GetFileName() const { return _fileName; }

Q_SIGNALS:
    // The load's progress, 0 ... 1, at most ten times a second, from the generator thread.
    void sigLoadProgress(double fraction);

private:
    // Reads the picked rows into _data in parts, reporting progress; false when a part fails
    // or Stop abandons the load.
    bool readRecording(const FIFFLIB::FiffRawData& raw, const Eigen::RowVectorXi& rows,
                       Eigen::MatrixXd& data);
    void failLoad(const std::string& reason);
    void reportProgress(double fraction, bool force);

    std::shared_ptr<std::thread> _thread;  // empty while stopped
    std::atomic<bool> _stop{false};
    std::string _fileName;
    // Under _mutex once loaded; written by the generator thread only.
    bool _loaded = false;
    double _fileRate = 0.0;  // the recording's own rate
    std::int64_t _firstSample = 0;
    std::int64_t _lastSample = -1;
    std::int64_t _currentSample = 0;     // number of the next sample to play
    Eigen::RowVectorXi _picks;           // the recorded channels played, one per row of _data
    Eigen::MatrixXd _data;               // one row per played channel, column 0 the first sample
    std::int64_t _previousStepTime = 0;  // 0 until the first step
    double _carriedFraction = 0.0;       // of a sample, not yet played
    std::string _loadError;
    std::atomic<double> _loadProgress{0.0};
    std::int64_t _lastProgressSignalMs = 0;
};
