#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data_source_channel.h"
#include "filters.h"
#include "graph_data.h"

// The common base of every producer of channel samples. It owns the display channels with
// their ring buffers and filter chains, and hands new samples over to the graph view's
// records. A concrete source adds all channels before it emits sigDataReady, then appends
// samples from its generator thread under the lock; the GUI thread pulls them at redraws.
class DataSource : public QObject {
    Q_OBJECT

public:
    static constexpr float LINE_FILTER_FREQ_OFFSET = 0.5f;  // half width of the mains band-stop
    static constexpr double CHEBYSHEV_EPSILON = 1.0;        // 3.01 dB pass-band ripple

    DataSource(unsigned bufferCapacity, unsigned secondSize);
    ~DataSource() override;

    // Appends a channel (before sigDataReady only); applies the calibration defaults.
    void AddChannel(const std::string& name, int dataType, float calibration);
    // Calibrates, filters and stores one sample. The caller holds the lock.
    void AddData(int channel, double raw);
    // Before a cycle feeds many channels in turn: asks the cache for every listed channel's
    // filter state and ring tail (negative entries are skipped). Cold lines then arrive
    // together instead of being waited for channel by channel. The caller holds the lock.
    void PrefetchChannels(const std::vector<std::int32_t>& channels) const;
    // Hands the channel's new samples to one record; returns their number. The caller holds
    // the lock.
    int GetData(int channel, GraphData& out);
    // The hand-over of one redraw: record i from channel i; returns the count of record 0.
    int GetData(std::vector<GraphData>& out);
    // The same for a view of some channels: record i from channel channels[i] (valid indices,
    // one per record).
    int GetData(const std::vector<int>& channels, std::vector<GraphData>& out);
    void Ready();

    void SetFilterMode(FilterMode mode);
    FilterMode GetFilterMode() const { return _filterMode; }
    void SetFilterOrder(int order);
    int GetFilterOrder() const { return _filterOrder; }
    void SetLineFreq(int freq) { _lineFreq = freq; }
    int GetLineFreq() const { return _lineFreq; }
    int GetLPFilter() const { return _lowPassCutoff; }
    int GetHPFilter() const { return _highPassCutoff; }
    // Samples per second of every channel (1000 until a source says otherwise); the filter
    // stages are designed at this rate and the graph view's axes follow it. Readable from any
    // thread; a source sets it before it emits sigDataReady.
    void SetSampleRate(double rate) { _sampleRate.store(rate); }
    double GetSampleRate() const { return _sampleRate.load(); }

    unsigned GetBufferCapacity() const { return _bufferCapacity; }
    int GetNumChannels();
    int GetChannelDataType(int channel);
    std::string GetChannelName(int channel);
    // The factor from a channel's raw values to physical units (tesla for the field readings).
    float GetChannelCalibration(int channel);

Q_SIGNALS:
    void sigDataReady();

public Q_SLOTS:
    void SetFilter(bool on, FilterType type);
    void SetLPFilter(int val);
    void SetHPFilter(int val);

protected:
    // The generator loop of a concrete source: until `stop` is set, calls cycle(now) with the
    // wall-clock time in milliseconds since the Unix epoch, once per period. Anchored at each
    // cycle's start, so a long cycle is followed at once, without drift.
    template <typename Cycle>
    static void RunCycles(std::chrono::milliseconds period, const std::atomic<bool>& stop,
                          Cycle cycle) {
        while (!stop.load()) {
            const auto start = std::chrono::system_clock::now();
            cycle(static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch())
                    .count()));
            std::this_thread::sleep_until(start + period);
        }
    }

    // For samples that are already in physical units: the calibration is stored as given,
    // without the defaults of AddChannel.
    void AddCalibratedChannel(const std::string& name, int dataType, float calibration);
    // For concrete sources, under _mutex: the end of one generator cycle.
    void SetTimestamp(std::int64_t nowMs) { _timestamp = nowMs; }
    void AddNewSampleCount(int count);

    // Guards the channel list contents, the filter objects, the new-sample count and the
    // timestamp. Lock order: this lock, then a spectrum estimator's lock.
    std::mutex _mutex;

private:
    // Under _mutex: record i from channel channelOf(i) for the first `records` records, then
    // the new-sample count cleared; the count of record 0.
    template <typename ChannelOf>
    int handOver(std::size_t records, ChannelOf channelOf, std::vector<GraphData>& out);

    std::int64_t _timestamp = 0;  // not -1, so a hand-over before the first cycle counts
    int _newSampleCount = 0;
    std::vector<DataSourceChannel> _channels;
    unsigned _bufferCapacity;
    [[maybe_unused]] unsigned _secondSize;  // recorded only
    bool _lineFilterOn = false;
    bool _lowPassOn = false;
    bool _highPassOn = false;
    int _highPassCutoff = 1;
    int _lowPassCutoff = 30;
    FilterMode _filterMode = Butterworth;
    int _filterOrder = 1;
    int _lineFreq = 60;
    std::atomic<double> _sampleRate{1000.0};
};
