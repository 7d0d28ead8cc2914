#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data_source.h"
#include "live_recorder.h"

class DataAggregator;
struct DataPoint;

// The data source fed by the chassis. Its constructor brings the device side up: callback
// handler, aggregator, one link per address; it returns once every chassis is connected and
// described, with one display channel per reported channel. Start then runs a generator that
// every 10 ms moves the merged time points into the channels.
class LiveDataSource : public DataSource {
public:
    // A break in the time line of the chassis: `missing` instants never arrived (a negative
    // count: the time line went back) before the sample whose index, counted over every time
    // point this source has taken, is `sampleIndex` and whose chassis timestamp is `timestamp`.
    struct TimeGap {
        std::uint64_t sampleIndex = 0;
        std::uint32_t timestamp = 0;
        std::int64_t missing = 0;
    };
    // Gaps kept for a consumer that has not taken them; older ones are dropped beyond this.
    static constexpr std::size_t MAX_PENDING_GAPS = 4096;

    LiveDataSource(unsigned bufferCapacity, unsigned secondSize,
                   std::vector<std::string> addresses);
    ~LiveDataSource() override;

    void Start();
    void Stop();
    void GenerateDataThread();
    // One generator cycle at the given wall-clock time (ms since the Unix epoch).
    void Generate(const long& nowMs);

    // dataType | sensorId << 8 | chassisId << 16
    static std::uint32_t calcChanId(std::uint32_t chassisId, std::uint32_t sensorId,
                                    std::uint32_t dataType);
    // "VT" + chassis and sensor ids (at least two digits each) + "-" + the data type's name.
    std::string channelName(std::int32_t chassisId, std::uint32_t sensorId,
                            std::uint32_t dataType) const;

    // The gaps found since the last call, oldest first (at most MAX_PENDING_GAPS).
    std::vector<TimeGap> TakeGaps();
    // Every gap and every missing instant since construction.
    std::uint64_t GetGapCount();
    std::int64_t GetMissingSampleCount();

    // Records every channel's calibrated values (before the filters) from the next cycle on to
    // the FIFF file `path`. False with `error` when a recording is running, there are no
    // channels or the file cannot be created.
    bool StartRecording(const std::string& path, std::string& error);
    // Ends the recording: what was received is written and the file closed. Does nothing when
    // no recording runs.
    void StopRecording();
    // The status of the running or the last recording (state Idle when there was none).
    LiveRecorder::Status GetRecordingStatus();

    // Addresses of chassis that can never connect (their first connect failed). When not
    // empty, construction stopped early: no channels, the aggregator not started.
    const std::vector<std::string>& GetUnreachable() const { return _unreachable; }

private:
    // Moves _points into the channels; under _mutex.
    void AddPoints();
    // Makes _channelOfFrame fit the frames of `point`.
    void MapFrames(const DataPoint& point);

    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::vector<std::string> _addresses;
    std::shared_ptr<DataAggregator> _aggregator;
    std::map<std::uint32_t, std::int32_t> _channelMap;  // channel id -> display channel index
    // Generator thread only: the time points of the cycle (their storage kept between cycles)
    // and, for time points of layout _framesLayout, the display channel of each frame position
    // (-1: a frame no channel shows).
    std::vector<std::shared_ptr<DataPoint>> _points;
    std::uint64_t _framesLayout = 0;
    std::vector<std::int32_t> _channelOfFrame;
    bool _framesRepeatChannel = false;  // some channel is fed by two frames of one time point
    std::map<std::uint32_t, std::string> _dataTypeNames;
    std::vector<std::string> _unreachable;
    // Under _mutex: time points taken so far, the gaps not yet taken and the totals.
    std::uint64_t _sampleCount = 0;
    std::deque<TimeGap> _gaps;
    std::uint64_t _gapCount = 0;
    std::int64_t _missingSamples = 0;
    // Under _mutex: the recording the cycles feed (null when none) and each channel's
    // calibration for it. _lastRecorder (GUI thread) keeps a finished recording's status.
    std::shared_ptr<LiveRecorder> _recorder;
    std::vector<double> _recordCalibration;
    std::shared_ptr<LiveRecorder> _lastRecorder;
};
