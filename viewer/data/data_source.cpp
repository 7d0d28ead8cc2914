/*
 * Stores every channel's calibrated, filtered samples in its ring and hands the newest ones over
 * to graph records. AddData scales a raw value by the channel factor, then runs the line, low-pass
 * and high-pass stages in that order, each only if enabled. The generator adds to one shared
 * new-sample count; handOver gives that many samples to each record and then clears it, while a
 * record that is new gets at most ten. SetFilter rebuilds one stage for all channels under the
 * lock, using the current mode, order and sample rate, and leaves the stage off when its frequency
 * cannot be designed.
 */
#include "data_source.h"

#include <algorithm>
#include <sstream>

#include "log_line.h"

namespace {

// AddChannel uses this factor only when a datatype-28 channel is given a calibration of exactly
// 1.0; any other value is kept.
constexpr float DATATYPE_28_DEFAULT_CALIBRATION = 3.52e-15f;
// AddChannel gives every datatype-0 channel this factor, whatever calibration was passed.
constexpr float DATATYPE_0_CALIBRATION = 2.9802322e-7f;  // 5 * 2^-24
// A record that has just been created or reset receives at most this many samples.
constexpr std::size_t NEW_RECORD_SAMPLES = 10;

// The mains band-stop always notches: prototype order max(1, order / 2), given to the band
// design as its doubled band order.
int lineFilterBandOrder(int order) {
    // Order 1 or 2 gives 2, order 5 gives 4, and order 0 or a negative order gives 2, because the
    // prototype order never drops below 1.
    return 2 * std::max(1, order / 2);
}

}  // namespace

DataSource::DataSource(unsigned bufferCapacity, unsigned secondSize)
    : QObject(nullptr), _bufferCapacity(bufferCapacity), _secondSize(secondSize) {
    // The setters only store and log the cutoffs; no stage is switched on here, so every filter
    // flag stays false until SetFilter.
    SetHPFilter(1);
    SetLPFilter(30);
}

DataSource::~DataSource() = default;

void DataSource::AddChannel(const std::string& name, int dataType, float calibration) {
    float factor = calibration;
    // The comparison is exact, so only a calibration of precisely 1.0 is replaced.
    if (dataType == 28 && calibration == 1.0f) {
        factor = DATATYPE_28_DEFAULT_CALIBRATION;
    } else if (dataType == 0) {
        factor = DATATYPE_0_CALIBRATION;
    }
    AddCalibratedChannel(name, dataType, factor);
}

void DataSource::AddCalibratedChannel(const std::string& name, int dataType, float calibration) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Each channel's ring has the shared capacity, and its position in the list is the channel
    // number that AddData and GetData index by.
    _channels.emplace_back(name, _bufferCapacity, dataType, calibration);
}

void DataSource::AddData(int channel, double raw) {
    DataSourceChannel& c = _channels[static_cast<std::size_t>(channel)];
    double value = static_cast<double>(c.calibration) * raw;
    // A stage runs only when its flag is on and this channel holds a filter object; the stored
    // value is the filtered one, and the raw value is not kept.
    if (_lineFilterOn && c.lineFilter) {
        value = (*c.lineFilter)(value);
    }
    if (_lowPassOn && c.lowPassFilter) {
        value = (*c.lowPassFilter)(value);
    }
    if (_highPassOn && c.highPassFilter) {
        value = (*c.highPassFilter)(value);
    }
    c.data.push_back(value);
}

void DataSource::PrefetchChannels(const std::vector<std::int32_t>& channels) const {
    // First the filter objects and the ring tails (their addresses are in the channel list,
    // which is read in order), then, with the objects at hand, the filters' state blocks.
    for (const std::int32_t channel : channels) {
        if (channel < 0) {
            continue;
        }
        const DataSourceChannel& c = _channels[static_cast<std::size_t>(channel)];
        __builtin_prefetch(c.lineFilter.get());
        __builtin_prefetch(c.lowPassFilter.get());
        __builtin_prefetch(c.highPassFilter.get());
        if (!c.data.empty()) {
            // The second argument marks a write, because the next push_back stores right after the
            // tail.
            __builtin_prefetch(&c.data.back(), 1);
        }
    }
    for (const std::int32_t channel : channels) {
        if (channel < 0) {
            continue;
        }
        const DataSourceChannel& c = _channels[static_cast<std::size_t>(channel)];
        for (const auto* filter :
             {c.lineFilter.get(), c.lowPassFilter.get(), c.highPassFilter.get()}) {
            if (filter != nullptr) {
                filter->PrefetchState();
            }
        }
    }
}

int DataSource::GetData(int channel, GraphData& out) {
    const auto& data = _channels[static_cast<std::size_t>(channel)].data;
    // Never more than the channel holds: the count may have outgrown the ring while nobody
    // took samples (a paused view).
    const std::size_t wanted =
        out.IsNew() ? NEW_RECORD_SAMPLES : static_cast<std::size_t>(std::max(_newSampleCount, 0));
    // A new record asks for 10 samples, any other record for the shared count, with a negative
    // count read as 0. For example, a count of 25 on a ring holding 20 gives n = 20, so indices 0
    // to 19 are copied.
    const std::size_t n = std::min(wanted, data.size());
    // Copies the last n samples oldest first, into both the spectrum estimator and the sample
    // list.
    for (std::size_t i = data.size() - n; i < data.size(); ++i) {
        const double value = data[i];
        out.spectrum.AddVal(value);
        out.samples.push_back(value);
    }
    // The timestamp of the last generator cycle is set even when n is 0.
    out.SetTimestamp(_timestamp);
    out.AddNumElements(static_cast<unsigned>(n));
    return static_cast<int>(n);
}

int DataSource::GetData(std::vector<GraphData>& out) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Records without a channel, and channels without a record, are left alone.
    const std::size_t records = std::min(out.size(), _channels.size());
    return handOver(
        records, [](std::size_t i) { return static_cast<int>(i); }, out);
}

int DataSource::GetData(const std::vector<int>& channels, std::vector<GraphData>& out) {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::size_t records = std::min(out.size(), channels.size());
    return handOver(
        records, [&](std::size_t i) { return channels[i]; }, out);
}

template <typename ChannelOf>
int DataSource::handOver(std::size_t records, ChannelOf channelOf, std::vector<GraphData>& out) {
    // Ask the cache for every record's source samples and write positions first: their lines
    // then arrive together instead of one channel after the other. Long hand-overs (a new
    // record) are left to the hardware's own prefetching after their first lines.
    constexpr std::size_t MAX_PREFETCH_SAMPLES = 64;
    for (std::size_t i = 0; i < records; ++i) {
        const auto& data = _channels[static_cast<std::size_t>(channelOf(i))].data;
        const GraphData& record = out[i];
        const std::size_t wanted = record.IsNew()
                                       ? NEW_RECORD_SAMPLES
                                       : static_cast<std::size_t>(std::max(_newSampleCount, 0));
        const std::size_t n = std::min({wanted, data.size(), MAX_PREFETCH_SAMPLES});
        if (n == 0) {
            continue;
        }
        // One prefetch for every eight samples, and then the tail on its own, because n need not
        // be a multiple of eight.
        for (std::size_t k = data.size() - n; k < data.size(); k += 8) {
            __builtin_prefetch(&data[k]);
        }
        __builtin_prefetch(&data.back());
        if (!record.samples.empty()) {
            __builtin_prefetch(&record.samples.back(), 1);
        }
        record.spectrum.PrefetchInput(static_cast<int>(n));
    }
    int result = 0;
    for (std::size_t i = 0; i < records; ++i) {
        const int n = GetData(channelOf(i), out[i]);
        if (i == 0) {
            result = n;
        } else if (n != result) {
            // For example, with a count of 12 and record 1 just created, record 0 yields 12 and
            // record 1 yields 10, so the line is logged and 12 is returned; a ring holding fewer
            // samples than the count causes the same message.
            errLine("Data size does not match!");
        }
    }
    // The count is cleared once, after all records, so every record in this redraw draws the same
    // count; samples that were not taken by now are not offered again.
    _newSampleCount = 0;
    return result;
}

void DataSource::Ready() {
    Q_EMIT sigDataReady();
}

void DataSource::AddNewSampleCount(int count) {
    // More than a ring holds can never be handed over.
    const long long total = static_cast<long long>(_newSampleCount) + std::max(count, 0);
    _newSampleCount = static_cast<int>(std::min<long long>(total, _bufferCapacity));
}

void DataSource::SetFilterMode(FilterMode mode) {
    _filterMode = mode;
    outLine(std::string("Using ") + filterModeName(mode) + " filter");
}

void DataSource::SetFilterOrder(int order) {
    _filterOrder = order;
    outLine("Filter order set to " + std::to_string(order));
}

void DataSource::SetLPFilter(int val) {
    _lowPassCutoff = val;
    outLine("Low Pass: " + std::to_string(val) + "Hz");
}

void DataSource::SetHPFilter(int val) {
    _highPassCutoff = val;
    outLine("High Pass: " + std::to_string(val) + "Hz");
}

// The channel list no longer changes once sigDataReady was emitted, and only then do readers
// on other threads ask; these take no lock, so a source may call them while holding its own.
int DataSource::GetNumChannels() {
    return static_cast<int>(_channels.size());
}

int DataSource::GetChannelDataType(int channel) {
    return _channels[static_cast<std::size_t>(channel)].dataType;
}

std::string DataSource::GetChannelName(int channel) {
    return _channels[static_cast<std::size_t>(channel)].name;
}

float DataSource::GetChannelCalibration(int channel) {
    return _channels[static_cast<std::size_t>(channel)].calibration;
}

void DataSource::SetFilter(bool on, FilterType type) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The rate is read once, so every channel's stage is designed with the same value.
    const double rate = _sampleRate.load();
    const int mode = static_cast<int>(_filterMode);
    // A design at or above half the sample rate is no filter at all (its poles leave the unit
    // circle or fold over): such a stage stays off.
    const auto beyondNyquist = [&](double highestHz, const std::string& stage) {
        // Zero and negative frequencies are refused as well. At 1000 Hz, a 499 Hz design passes,
        // and a design at 500 Hz or above is refused.
        if (highestHz > 0.0 && highestHz < rate / 2.0) {
            return false;
        }
        std::ostringstream line;
        line << stage << " at " << highestHz << "Hz needs a sample rate above " << 2.0 * highestHz
             << "Hz (the source has " << rate << "Hz); it stays off";
        errLine(line.str());
        return true;
    };
    const char* modeName = filterModeName(mode);
    const auto summary = [&](const std::string& head, const std::string& frequency) {
        return head + frequency + " mode: " + modeName + " order: " + std::to_string(_filterOrder) +
               " on";
    };

    switch (type) {
        case LineFreq: {
            // The flag is set first and cleared again on each failure path below, so a failed
            // switch-on leaves the stage off while earlier filter objects stay in place unused.
            _lineFilterOn = on;
            if (!on) {
                outLine("Line frequency filters off");
                return;
            }
            // Edges in single precision, then widened.
            const float lower = static_cast<float>(_lineFreq) - LINE_FILTER_FREQ_OFFSET;
            const float upper = static_cast<float>(_lineFreq) + LINE_FILTER_FREQ_OFFSET;
            // With a 60 Hz line frequency the band is 59.5 to 60.5 Hz; a line frequency of 0 gives
            // a lower edge of -0.5 and is refused.
            if (lower <= 0.0f ||
                beyondNyquist(static_cast<double>(upper), "Line frequency filter")) {
                _lineFilterOn = false;
                return;
            }
            outLine("Line frequency filters on");
            const int bandOrder = lineFilterBandOrder(_filterOrder);
            // Every channel gets a fresh filter object, so the state of an earlier design is
            // dropped.
            for (auto& c : _channels) {
                if (mode == Butterworth) {
                    c.lineFilter = std::make_shared<BWBSFilter>(bandOrder, rate, lower, upper);
                } else if (mode == Chebyshev) {
                    c.lineFilter = std::make_shared<CheBSFilter>(bandOrder, rate, CHEBYSHEV_EPSILON,
                                                                 lower, upper);
                } else {
                    c.lineFilter.reset();
                }
            }
            if (mode != Butterworth && mode != Chebyshev) {
                _lineFilterOn = false;
            }
            outLine(summary("lineFreq: ", std::to_string(_lineFreq)));
            return;
        }
        case LowPass:
        case HighPass: {
            const bool lowPass = type == LowPass;
            // flag refers to whichever member this call controls, so the code below serves both
            // stages.
            bool& flag = lowPass ? _lowPassOn : _highPassOn;
            const std::string head = lowPass ? "Low pass filter " : "High pass filter ";
            flag = on;
            if (!on) {
                outLine(head + "off");
                return;
            }
            const double cutoff = lowPass ? _lowPassCutoff : _highPassCutoff;
            if (beyondNyquist(cutoff, lowPass ? "Low pass filter" : "High pass filter")) {
                flag = false;
                return;
            }
            for (auto& c : _channels) {
                auto& slot = lowPass ? c.lowPassFilter : c.highPassFilter;
                if (mode == Butterworth) {
                    // The two branches of the conditional have different types, and wrapping one
                    // in shared_ptr<FilterBase> gives them a common type.
                    slot = lowPass ? std::shared_ptr<FilterBase>(
                                         std::make_shared<BWLPFilter>(_filterOrder, rate, cutoff))
                                   : std::make_shared<BWHPFilter>(_filterOrder, rate, cutoff);
                } else if (mode == Chebyshev) {
                    slot = lowPass ? std::shared_ptr<FilterBase>(std::make_shared<CheLPFilter>(
                                         _filterOrder, rate, CHEBYSHEV_EPSILON, cutoff))
                                   : std::make_shared<CheHPFilter>(_filterOrder, rate,
                                                                   CHEBYSHEV_EPSILON, cutoff);
                } else {
                    slot.reset();
                }
            }
            if (mode != Butterworth && mode != Chebyshev) {
                flag = false;
            }
            outLine(summary(head + "freq: ",
                            std::to_string(lowPass ? _lowPassCutoff : _highPassCutoff)));
            return;
        }
    }
}
