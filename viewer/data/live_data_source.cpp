#include "live_data_source.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

#include "callback_mgr.h"
#include "data_aggregator.h"
#include "device_mgr.h"
#include "live_data_callback_handler.h"
#include "log_line.h"

namespace {

constexpr auto GENERATOR_PERIOD = std::chrono::milliseconds(10);

std::string twoDigits(long long value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? std::string(2 - text.size(), '0') + text : text;
}

}  // namespace

LiveDataSource::LiveDataSource(unsigned bufferCapacity, unsigned secondSize,
                               std::vector<std::string> addresses)
    : DataSource(bufferCapacity, secondSize), _addresses(std::move(addresses)) {
    _dataTypeNames = {{28, "BZ_OL"}, {50, "BZ_CL"}};
    CallbackMgr::GetInstance()->setCallbackHandler(std::make_shared<LiveDataCallbackHandler>());
    _aggregator = std::make_shared<DataAggregator>();

    auto registry = DeviceMgr::GetInstance();
    registry->connect(_addresses, _aggregator);
    while (!registry->allConnected()) {
        // A chassis whose first connect failed is never tried again: waiting would never end.
        _unreachable = registry->getAbandonedAddresses();
        if (!_unreachable.empty()) {
            return;
        }
        outLine("Waiting to connect");
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    _aggregator->start();
    // From here on the generator alone merges, and has the links read, when it takes the data:
    // until it runs, packets wait in the links' queues (bounded), not as time points.
    _aggregator->getDataReady()->drainedByConsumer.store(true);
    registry->getReadPacer()->setEnabled(true);

    const auto channels = registry->getAllChannels();
    outLine("Listing channels");
    _channelMap.clear();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const Channel& c = channels[i];
        const std::string name = channelName(c.cId, c.sId, c.datatype);
        std::ostringstream line;
        line << "Chan " << name << " datatype " << c.datatype << " cId: " << c.cId
             << " sId: " << c.sId << " calibration: " << c.calibration;
        outLine(line.str());
        _channelMap.emplace(calcChanId(static_cast<std::uint32_t>(c.cId), c.sId, c.datatype),
                            static_cast<std::int32_t>(i));
        AddChannel(name, static_cast<int>(c.datatype), c.calibration);
    }
    outLine("End of channels");
}

LiveDataSource::~LiveDataSource() {
    Stop();
    if (_aggregator) {
        _aggregator->getDataReady()->drainedByConsumer.store(false);
        DeviceMgr::GetInstance()->getReadPacer()->setEnabled(false);
    }
}

std::uint32_t LiveDataSource::calcChanId(std::uint32_t chassisId, std::uint32_t sensorId,
                                         std::uint32_t dataType) {
    return dataType | (sensorId << 8) | (chassisId << 16);
}

std::string LiveDataSource::channelName(std::int32_t chassisId, std::uint32_t sensorId,
                                        std::uint32_t dataType) const {
    const auto known = _dataTypeNames.find(dataType);
    return "VT" + twoDigits(chassisId) + twoDigits(sensorId) + "-" +
           (known != _dataTypeNames.end() ? known->second : std::to_string(dataType));
}

void LiveDataSource::Start() {
    if (_thread.joinable()) {
        errLine("LiveDataSource generator already running");
        return;
    }
    _stop.store(false);
    _thread = std::thread(&LiveDataSource::GenerateDataThread, this);
}

void LiveDataSource::Stop() {
    if (!_thread.joinable()) {
        errLine("LiveDataSource generator is not running");
        return;
    }
    _stop.store(true);
    _thread.join();
}

std::vector<LiveDataSource::TimeGap> LiveDataSource::TakeGaps() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<TimeGap> gaps(_gaps.begin(), _gaps.end());
    _gaps.clear();
    return gaps;
}

std::uint64_t LiveDataSource::GetGapCount() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _gapCount;
}

std::int64_t LiveDataSource::GetMissingSampleCount() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _missingSamples;
}

bool LiveDataSource::StartRecording(const std::string& path, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_recorder) {
            error = "A recording is running already";
            return false;
        }
    }
    QList<FIFFLIB::FiffWriterChannel> channels;
    std::vector<double> calibration;
    const int count = GetNumChannels();
    for (int i = 0; i < count; ++i) {
        channels.append({QString::fromStdString(GetChannelName(i)), GetChannelDataType(i),
                         GetChannelCalibration(i), 1.0f});
        calibration.push_back(static_cast<double>(GetChannelCalibration(i)));
    }
    QString description = QStringLiteral("Live recording of chassis");
    for (std::size_t i = 0; i < _addresses.size(); ++i) {
        description += (i == 0 ? " " : ", ") + QString::fromStdString(_addresses[i]);
    }
    auto recorder = std::make_shared<LiveRecorder>(channels, GetSampleRate(),
                                                   static_cast<double>(GetLineFreq()), description);
    QString message;
    if (!recorder->start(QString::fromStdString(path), message)) {
        error = message.toStdString();
        return false;
    }
    outLine("Recording to " + path);
    std::lock_guard<std::mutex> lock(_mutex);
    _recordCalibration = std::move(calibration);
    _recorder = recorder;
    _lastRecorder = std::move(recorder);
    return true;
}

void LiveDataSource::StopRecording() {
    std::shared_ptr<LiveRecorder> recorder;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        recorder = std::move(_recorder);
        _recorder.reset();
    }
    if (recorder) {
        // Outside the lock: the generator goes on while the file is finished.
        recorder->stop();
        const auto status = recorder->status();
        if (status.state == LiveRecorder::State::Finished) {
            outLine("Recorded " + std::to_string(status.samples) + " samples to " +
                    status.path.toStdString());
        }
    }
}

LiveRecorder::Status LiveDataSource::GetRecordingStatus() {
    std::shared_ptr<LiveRecorder> recorder;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        recorder = _lastRecorder;
    }
    return recorder ? recorder->status() : LiveRecorder::Status{};
}

void LiveDataSource::GenerateDataThread() {
    outLine("Starting Data");
    Ready();
    // The links are read when a cycle asks for their data, not at every packet, and the
    // cycle merges the time points itself (paced since construction; see there).
    const auto pacer = DeviceMgr::GetInstance()->getReadPacer();
    if (_aggregator) {
        pacer->setEnabled(true);
        _aggregator->getDataReady()->drainedByConsumer.store(true);
    }
    RunCycles(GENERATOR_PERIOD, _stop, [this](long nowMs) { Generate(nowMs); });
}

void LiveDataSource::Generate(const long& nowMs) {
    // Taken before the source's lock: the aggregator's lock is never held inside it.
    if (_aggregator) {
        // Whatever has arrived by now belongs to this cycle: read the links here (no link
        // thread is woken for it) and have the aggregator merge it before taking the time
        // points. A backlog (the time before the first cycle, a stall) is worked off in
        // portions that reuse the same time points, so that catching up costs no more per
        // point than keeping up.
        if (const auto pacer = DeviceMgr::GetInstance()->getReadPacer(); pacer->enabled()) {
            pacer->flush();
        }
        _aggregator->drain(DataAggregator::MAX_SPARE_POINTS);
        _aggregator->retrieveAllDataPoints(_points);
    } else {
        _points.clear();
    }
    const int taken = static_cast<int>(_points.size());
    {
        std::lock_guard<std::mutex> lock(_mutex);
        AddPoints();
        SetTimestamp(nowMs);
        AddNewSampleCount(taken);
    }
    if (_aggregator) {
        _aggregator->recycle(_points);  // after the source's lock, like the retrieval
    }
}

void LiveDataSource::AddPoints() {
    // The recording takes each time point as one column of calibrated values; a channel no
    // frame fed stays NaN.
    std::unique_ptr<LiveRecorder::Block> record =
        _recorder && !_points.empty() ? _recorder->takeBlock() : nullptr;
    const std::size_t nchan = _recordCalibration.size();
    if (record) {
        record->values.assign(_points.size() * nchan, std::numeric_limits<float>::quiet_NaN());
        record->firstTimestamp = _points.front()->timestamp;
    }
    for (const auto& point : _points) {
        if (point->gap != 0) {
            if (record) {
                record->gaps.push_back(
                    {static_cast<std::size_t>(&point - _points.data()), point->gap});
            }
            if (_gaps.size() == MAX_PENDING_GAPS) {
                _gaps.pop_front();
            }
            _gaps.push_back({_sampleCount, point->timestamp, point->gap});
            ++_gapCount;
            _missingSamples += point->gap;
        }
        ++_sampleCount;
    }
    // Runs of time points with one layout go channel by channel: a channel's filters and ring
    // stay in the cache for all its samples of the cycle, instead of every channel being
    // visited once per time point.
    for (std::size_t first = 0; first < _points.size();) {
        const DataPoint& head = *_points[first];
        std::size_t end = first + 1;
        while (end < _points.size() && head.layout != 0 && _points[end]->layout == head.layout) {
            ++end;
        }
        MapFrames(head);
        PrefetchChannels(_channelOfFrame);
        const std::size_t frames = head.frames.size();
        if (_framesRepeatChannel) {
            // A channel fed by two frames of a time point takes them in frame order.
            for (std::size_t p = first; p < end; ++p) {
                for (std::size_t position = 0; position < frames; ++position) {
                    if (const std::int32_t channel = _channelOfFrame[position]; channel >= 0) {
                        AddData(channel, static_cast<double>(_points[p]->frames[position].val));
                    }
                }
            }
        } else {
            for (std::size_t position = 0; position < frames; ++position) {
                if (const std::int32_t channel = _channelOfFrame[position]; channel >= 0) {
                    for (std::size_t p = first; p < end; ++p) {
                        AddData(channel, static_cast<double>(_points[p]->frames[position].val));
                    }
                }
            }
        }
        if (record) {
            for (std::size_t p = first; p < end; ++p) {
                float* column = record->values.data() + p * nchan;
                const auto& pointFrames = _points[p]->frames;
                for (std::size_t position = 0; position < frames; ++position) {
                    if (const std::int32_t channel = _channelOfFrame[position]; channel >= 0) {
                        const auto c = static_cast<std::size_t>(channel);
                        column[c] = static_cast<float>(
                            _recordCalibration[c] * static_cast<double>(pointFrames[position].val));
                    }
                }
            }
        }
        first = end;
    }
    if (record) {
        _recorder->submit(std::move(record));
    }
}

void LiveDataSource::MapFrames(const DataPoint& point) {
    if (point.layout != 0 && point.layout == _framesLayout) {
        return;
    }
    // A new arrangement of frames: look each one's channel up once.
    const auto& frames = point.frames;
    _channelOfFrame.assign(frames.size(), -1);
    std::vector<bool> fed(static_cast<std::size_t>(GetNumChannels()), false);
    _framesRepeatChannel = false;
    for (std::size_t position = 0; position < frames.size(); ++position) {
        const auto& frame = frames[position];
        const auto channel = _channelMap.find(
            calcChanId(static_cast<std::uint32_t>(frame.cId), static_cast<std::uint32_t>(frame.sId),
                       static_cast<std::uint32_t>(frame.datatype)));
        if (channel != _channelMap.end()) {
            _channelOfFrame[position] = channel->second;
            const auto index = static_cast<std::size_t>(channel->second);
            _framesRepeatChannel = _framesRepeatChannel || fed[index];
            fed[index] = true;
        }
    }
    _framesLayout = point.layout;
}
