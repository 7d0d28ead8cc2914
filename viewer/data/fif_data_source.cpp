#include "fif_data_source.h"

#include <QFile>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <new>
#include <sstream>

#include "fiff_prefault.h"
#include "fiff_problem_log.h"
#include "fiff_raw_data.h"
#include "log_line.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PROGRESS_INTERVAL_MS = 100;
// Samples (rows x columns) read per part of a load: a part takes a few milliseconds, so Stop
// abandons a load at once, and progress moves smoothly.
constexpr std::int64_t SAMPLES_PER_PART = std::int64_t{1} << 21;

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

FifDataSource::FifDataSource(unsigned bufferCapacity, unsigned secondSize, std::string fileName)
    : DataSource(bufferCapacity, secondSize), _fileName(std::move(fileName)) {}

FifDataSource::~FifDataSource() {
    Stop();
    _data.resize(0, 0);
}

void FifDataSource::Start() {
    if (_thread) {
        errLine("FifDataSource generator already running");
        return;
    }
    _stop.store(false);
    _thread = std::make_shared<std::thread>(&FifDataSource::GenerateDataThread, this);
}

void FifDataSource::Stop() {
    if (!_thread) {
        errLine("FifDataSource generator is not running");
        return;
    }
    _stop.store(true);
    _thread->join();
    _thread.reset();
}

std::string FifDataSource::GetLoadError() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _loadError;
}

void FifDataSource::GenerateDataThread() {
    outLine("Starting data generation");
    LoadFile();
    // Whatever the outcome: whoever waits for the load gets an answer.
    Ready();
    RunCycles(std::chrono::milliseconds(STEP_MS), _stop, [this](long nowMs) { Generate(nowMs); });
}

std::optional<int> FifDataSource::DataTypeCode(const std::string& name) {
    if (name.find("BZ_CL") != std::string::npos) {
        return 50;
    }
    if (name.find("BZ_OL") != std::string::npos) {
        return 28;
    }
    if (name.rfind("Input", 0) == 0) {
        return 0;
    }
    const std::size_t dash = name.rfind('-');
    if (dash == std::string::npos) {
        return std::nullopt;
    }
    // The leading digits after the dash; none read as 0.
    const char* begin = name.data() + dash + 1;
    const char* end = name.data() + name.size();
    int code = 0;
    const auto result = std::from_chars(begin, end, code);
    if (result.ec == std::errc::result_out_of_range) {
        return std::nullopt;
    }
    return result.ec == std::errc() ? code : 0;
}

void FifDataSource::failLoad(const std::string& reason) {
    errLine("FifDataSource: cannot read " + _fileName + ": " + reason);
    std::lock_guard<std::mutex> lock(_mutex);
    _loadError = reason;
}

void FifDataSource::reportProgress(double fraction, bool force) {
    _loadProgress.store(fraction);
    const std::int64_t now = steadyMs();
    if (force || now - _lastProgressSignalMs >= PROGRESS_INTERVAL_MS) {
        _lastProgressSignalMs = now;
        Q_EMIT sigLoadProgress(fraction);
    }
}

bool FifDataSource::LoadFile() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _previousStepTime = 0;
        _carriedFraction = 0.0;
        if (_loaded) {
            // The channel list never changes once announced: play what was loaded, from the
            // start.
            _currentSample = _firstSample;
            outLine("Current sample: " + std::to_string(_currentSample));
            return _data.rows() > 0;
        }
        _loadError.clear();
    }
    outLine("Loading file");
    _loadProgress.store(0.0);
    _lastProgressSignalMs = steadyMs();

    const QString path = QString::fromStdString(_fileName);
    {
        // The reader names a file it cannot open only on the message log; asking the file
        // first gives the system's reason.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            failLoad(probe.errorString().toStdString());
            return false;
        }
    }
    FIFFLIB::ProblemLog problems;
    QFile file(path);
    const FIFFLIB::FiffRawData raw(file);
    if (raw.isEmpty() || raw.info.isEmpty()) {
        failLoad(problems.lastProblem().isEmpty() ? std::string("not a raw FIFF recording")
                                                  : problems.lastProblem().toStdString());
        return false;
    }
    const double rate = static_cast<double>(raw.info.sfreq);
    if (!std::isfinite(rate) || rate <= 0.0 || rate > MAX_SAMPLE_RATE) {
        std::ostringstream reason;
        reason << "sampling frequency " << rate << " Hz is not in (0, " << MAX_SAMPLE_RATE
               << "] Hz";
        failLoad(reason.str());
        return false;
    }
    const std::int64_t first = raw.first_samp;
    const std::int64_t last = raw.last_samp;
    outLine("Current sample: " + std::to_string(first));

    const Eigen::RowVectorXi picks =
        raw.info.pick_types(true, true, true, QStringList(), raw.info.bads);
    outLine("Number of picks " + std::to_string(picks.size()));

    struct Played {
        int pick;
        int code;
        std::string name;
    };
    std::vector<Played> played;
    for (const int pick : picks) {
        const std::string name = raw.info.ch_names.value(pick).toStdString();
        const std::optional<int> code = DataTypeCode(name);
        if (!code || *code < 0) {
            errLine("Error parsing channel " + name);
            continue;
        }
        outLine("Channel: " + name + " ChannelType: " + std::to_string(*code));
        played.push_back({pick, *code, name});
    }

    // Only the rows that are played are read and kept.
    Eigen::RowVectorXi rows(static_cast<Eigen::Index>(played.size()));
    for (std::size_t r = 0; r < played.size(); ++r) {
        rows[static_cast<Eigen::Index>(r)] = played[r].pick;
    }
    Eigen::MatrixXd data;
    if (!played.empty() && !readRecording(raw, rows, data)) {
        return false;
    }
    outLine("Rows: " + std::to_string(data.rows()));
    reportProgress(1.0, true);

    SetSampleRate(rate);
    // The reader's values are calibrated already (physical units): stored as they are.
    for (const Played& p : played) {
        AddCalibratedChannel(p.name, p.code, 1.0f);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _fileRate = rate;
    _firstSample = first;
    _lastSample = last;
    _currentSample = first;
    _picks = rows;
    _data = std::move(data);
    _loaded = true;
    return _data.rows() > 0;
}

bool FifDataSource::readRecording(const FIFFLIB::FiffRawData& raw, const Eigen::RowVectorXi& rows,
                                  Eigen::MatrixXd& data) {
    const std::int64_t first = raw.first_samp;
    const std::int64_t last = raw.last_samp;
    const std::int64_t columns = last - first + 1;
    try {
        data.resize(rows.size(), static_cast<Eigen::Index>(columns));
    } catch (const std::bad_alloc&) {
        std::ostringstream reason;
        reason << rows.size() << " channels x " << columns << " samples do not fit in memory";
        failLoad(reason.str());
        return false;
    }
    std::optional<FIFFLIB::PagePrefault> prefault(
        std::in_place, data.data(), static_cast<std::size_t>(data.size()) * sizeof(double));
    // The prefault thread must be done with the memory before it is given back.
    const auto giveUp = [&](const std::string& reason) {
        prefault.reset();
        data.resize(0, 0);
        failLoad(reason);
        return false;
    };
    // Parts end on buffer boundaries where buffers allow, so no buffer is read twice.
    const std::int64_t wanted = std::max<std::int64_t>(1, SAMPLES_PER_PART / rows.size());
    std::int64_t from = first;
    for (const FIFFLIB::FiffRawDir& entry : raw.rawdir) {
        const std::int64_t end = entry.last;  // inclusive
        if (end < from) {
            continue;
        }
        if (end - from + 1 < wanted && end < last) {
            continue;
        }
        // A buffer longer than a part is read in pieces.
        while (from <= end) {
            if (_stop.load()) {
                return giveUp("loading abandoned");
            }
            const std::int64_t to = end - from + 1 > 2 * wanted ? from + wanted - 1 : end;
            const auto count = static_cast<Eigen::Index>(to - from + 1);
            if (!raw.read_raw_segment_into(
                    data.middleCols(static_cast<Eigen::Index>(from - first), count),
                    static_cast<FIFFLIB::fiff_int_t>(from), static_cast<FIFFLIB::fiff_int_t>(to),
                    rows)) {
                std::ostringstream reason;
                reason << "samples " << from << " ... " << to << " cannot be read";
                return giveUp(reason.str());
            }
            from = to + 1;
            reportProgress(static_cast<double>(from - first) / static_cast<double>(columns), false);
        }
    }
    if (from <= last) {
        // The directory ends early: what it does not cover stays silent, as the reader has it.
        data.middleCols(static_cast<Eigen::Index>(from - first),
                        static_cast<Eigen::Index>(last - from + 1))
            .setZero();
    }
    return true;
}

void FifDataSource::Generate(const long& nowMs) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_loaded || _data.cols() == 0) {
        return;
    }
    if (_previousStepTime == 0) {
        _previousStepTime = nowMs - STEP_MS;
    }
    // A clock that went back plays nothing; the fraction of a sample carries over, so over any
    // span the samples played are the rate times the time to within one sample.
    const std::int64_t elapsed = std::max<std::int64_t>(0, nowMs - _previousStepTime);
    const double due = _fileRate * static_cast<double>(elapsed) / 1000.0 + _carriedFraction;
    auto n = static_cast<std::int64_t>(std::floor(due));
    _carriedFraction = due - static_cast<double>(n);
    const auto most = static_cast<std::int64_t>(std::max(1u, GetBufferCapacity()));
    if (n > most) {
        // After a long stall (a suspended machine) more than a ring would be dropped anyway.
        n = most;
        _carriedFraction = 0.0;
    }
    std::int64_t left = n;
    while (left > 0) {
        const std::int64_t chunk = std::min(left, _lastSample + 1 - _currentSample);
        ReadSamples(_currentSample, _currentSample + chunk);
        _currentSample += chunk;
        if (_currentSample > _lastSample) {
            _currentSample = _firstSample;
        }
        left -= chunk;
    }
    _previousStepTime = nowMs;
    SetTimestamp(nowMs);
    AddNewSampleCount(static_cast<int>(n));
}

void FifDataSource::ReadSamples(std::int64_t a, std::int64_t b) {
    const Eigen::Index from = static_cast<Eigen::Index>(a - _firstSample);
    const Eigen::Index to = static_cast<Eigen::Index>(b - _firstSample);
    for (Eigen::Index row = 0; row < _data.rows(); ++row) {
        const int channel = static_cast<int>(row);
        for (Eigen::Index j = from; j < to; ++j) {
            AddData(channel, _data(row, j));
        }
    }
}
