// Layout of the graph view: parameters, point positions, frame, grid, sweep line and labels.
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>

#include "graph_view.h"
#include "log_line.h"

namespace {

constexpr float PLOT_RIGHT = 0.95f;       // right edge of the plot
constexpr float PLOT_TOP = 0.95f;         // top grid line
constexpr float PLOT_BOTTOM = -0.95f;     // time axis
constexpr float AXIS_TOP = 0.99f;         // the left axis and the sweep line reach up to here
constexpr float TICK_TOP = -0.93f;        // ticks on the time axis
constexpr float MINOR_TICK_TOP = -0.94f;  // spectrum ticks between the decades
constexpr float PLOT_HEIGHT = 1.9f;
constexpr float FIRST_POINT_INSET = 0.001f;
constexpr int LABEL_X = 10;
constexpr int LABEL_ABOVE_ZERO_LINE = 5;
constexpr int FREQUENCY_LABEL_GAP = 2;  // pixels between a frequency's text and its line or axis

LineSegment segment(float x0, float y0, float x1, float y1) {
    LineSegment s;
    s.p0 = {x0, y0, 0.0f};
    s.p1 = {x1, y1, 0.0f};
    return s;
}

// Pixel column of a normalised x coordinate.
int toColumn(float x, float width) {
    return static_cast<int>(std::floor((x + 1.0f) / 2.0f * width));
}

QString frequencyText(double hz) {
    return hz >= 1000.0 ? QString::number(hz / 1000.0) + QStringLiteral(" kHz")
                        : QString::number(hz) + QStringLiteral(" Hz");
}

bool isInputChannel(const std::string& name) {
    return name.rfind("Input", 0) == 0;
}

// Floats in the stream's default format (six significant digits).
template <typename... Parts>
std::string text(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

}  // namespace

void GraphView::start() {
    genGraph();
}

std::vector<int> GraphView::GetChannels() const {
    const int count = dataSource->GetNumChannels();
    std::vector<int> shown;
    if (chosenChannels.empty()) {
        shown.resize(static_cast<std::size_t>(count));
        std::iota(shown.begin(), shown.end(), 0);
        return shown;
    }
    // A channel shows once: a second slot would only repeat it.
    std::vector<bool> taken(static_cast<std::size_t>(count), false);
    for (const int c : chosenChannels) {
        if (c >= 0 && c < count && !taken[static_cast<std::size_t>(c)]) {
            taken[static_cast<std::size_t>(c)] = true;
            shown.push_back(c);
        }
    }
    return shown;
}

void GraphView::genGraph() {
    outLine("genGraph");
    recalculateParameters();

    sweepLine = segment(0.0f, AXIS_TOP, 0.0f, PLOT_BOTTOM);

    frameSegments.clear();
    gridSegments.clear();
    frameSegments.push_back(segment(leftEdge, AXIS_TOP, leftEdge, PLOT_BOTTOM));
    frameSegments.push_back(segment(leftEdge, PLOT_BOTTOM, PLOT_RIGHT, PLOT_BOTTOM));

    const float plotWidth = PLOT_RIGHT + std::fabs(leftEdge);
    if (config.type == Spectrum) {
        addFrequencyGrid();
    } else {
        const float step = plotWidth / config.divisions;
        for (int i = 1; static_cast<float>(i) <= config.divisions; ++i) {
            const float x = leftEdge + static_cast<float>(i) * step;
            frameSegments.push_back(segment(x, PLOT_BOTTOM, x, TICK_TOP));
            gridSegments.push_back(segment(x, PLOT_TOP, x, PLOT_BOTTOM));
        }
    }
    const float width = viewSize[1];
    outLine(text("Graph is ", static_cast<int>(width * (plotWidth / 2.0f)), " pixels wide out of ",
                 width));

    for (int j = 0; j < numTicks; ++j) {
        const float y = PLOT_TOP - static_cast<float>(j) * tickSpacing;
        gridSegments.push_back(segment(leftEdge, y, PLOT_RIGHT, y));
    }

    // Before the context exists there is nothing to upload to: the first resizeGL lays the
    // view out again.
    if (glReady) {
        const ContextScope scope(*this);
        uploadLayout();
    }
    updateChannelLabels();
    updateFrequencyLabels();
}

double GraphView::sourceSampleRate() const {
    const double rate = dataSource->GetSampleRate();
    return std::isfinite(rate) && rate > 0.0 ? rate : 1000.0;
}

float GraphView::maxDivisions(double rate) {
    return std::min(MAX_TIME_SEC, static_cast<float>(MAX_POINTS / rate));
}

float GraphView::spectrumWidth() const {
    return 1.95f - (1.0f - std::fabs(leftEdge));
}

float GraphView::FrequencyToX(double hz) const {
    const double bin = hz * static_cast<double>(fftSize) / sampleRate;
    return leftEdge +
           static_cast<float>(std::log10(bin) / std::log10(numFftBins)) * spectrumWidth();
}

void GraphView::recalculateParameters() {
    const float usableHeight = static_cast<float>(0.95 * static_cast<double>(viewSize[0]));
    outLine(text("usable_height: ", usableHeight));
    numTicks = static_cast<int>(usableHeight / static_cast<float>(MINIMUM_GRAPH_HEIGHT));
    outLine(text("graphHeight: ", graphHeight, " numTicks: ", numTicks));
    tickSpacing = PLOT_HEIGHT / static_cast<float>(numTicks);
    shownChannels = GetChannels();
    numGraphsOnScreen = std::min(static_cast<int>(shownChannels.size()), numTicks / ticksPerGraph);
    outLine(text("Num graphs on screen ", numGraphsOnScreen));

    sampleRate = sourceSampleRate();
    const float plotWidth = PLOT_RIGHT + std::fabs(leftEdge);
    if (config.type == Spectrum) {
        numPoints = numFftBins;
        xStep = plotWidth / static_cast<float>(numFftBins);
    } else {
        // A time scale set at another rate may hold too many points at this one.
        const float longest = maxDivisions(sampleRate);
        config.divisions = std::min(config.divisions, longest);
        config.timeDivisions = std::min(config.timeDivisions, longest);
        const float points = static_cast<float>(sampleRate) * config.divisions;
        numPoints = std::clamp(static_cast<int>(points), 2, MAX_POINTS);
        xStep = plotWidth / points;
    }
    xPositions.resize(static_cast<std::size_t>(numPoints));
    configurePoints();
}

void GraphView::configurePoints() {
    const auto capacity = static_cast<unsigned>(numPoints);
    graphData.clear();
    offsets.clear();
    channelInfo.clear();
    graphData.reserve(shownChannels.size());
    for (const int c : shownChannels) {
        graphData.emplace_back(capacity, windowType);
        // New estimators keep the averaging count in effect.
        if (numFftAverages != 1) {
            graphData.back().spectrum.SetNumAverages(numFftAverages);
        }
        const bool input = isInputChannel(dataSource->GetChannelName(c));
        GraphDataOffset offset;
        offset.enabled = !input;  // input channels are drawn without baseline removal
        offsets.push_back(offset);
        channelInfo.push_back({dataSource->GetChannelDataType(c), input});
    }

    traceValues.assign(static_cast<std::size_t>(numGraphsOnScreen),
                       std::vector<float>(static_cast<std::size_t>(numPoints), 0.0f));

    if (config.type == Spectrum) {
        // Bin k lies at k * rate / fftSize Hz: logarithmic over the bins is logarithmic in
        // frequency.
        const float xrange = spectrumWidth();
        outLine(text("xrange ", xrange));
        const float logMax = std::log10(static_cast<float>(numFftBins));
        for (int k = 1; k <= numFftBins; ++k) {
            xPositions[static_cast<std::size_t>(k - 1)] =
                leftEdge + std::log10(static_cast<float>(k)) * xrange / logMax;
        }
    } else {
        for (int m = 0; m < numPoints; ++m) {
            xPositions[static_cast<std::size_t>(m)] =
                leftEdge + FIRST_POINT_INSET + xStep * static_cast<float>(m);
        }
    }
}

void GraphView::addFrequencyGrid() {
    decades.clear();
    const double lowest = sampleRate / static_cast<double>(fftSize);
    const double highest = static_cast<double>(numFftBins) * lowest;
    for (double decade = std::pow(10.0, std::floor(std::log10(lowest))); decade <= highest;
         decade *= 10.0) {
        for (int m = 1; m <= 9; ++m) {
            const double hz = m * decade;
            if (hz < lowest || hz > highest) {
                continue;
            }
            const float x = FrequencyToX(hz);
            if (m > 1) {
                frameSegments.push_back(segment(x, PLOT_BOTTOM, x, MINOR_TICK_TOP));
                continue;
            }
            decades.push_back(hz);
            frameSegments.push_back(segment(x, PLOT_BOTTOM, x, TICK_TOP));
            // A line on the left axis would hide it.
            if (x > leftEdge + 1e-6f) {
                gridSegments.push_back(segment(x, PLOT_TOP, x, PLOT_BOTTOM));
            }
        }
    }
}

void GraphView::uploadLayout() {
    const auto uploadSegments = [](QOpenGLVertexArrayObject& vao, QOpenGLBuffer& buffer,
                                   const std::vector<LineSegment>& segments) {
        vao.bind();
        buffer.bind();
        buffer.allocate(segments.data(), static_cast<int>(segments.size() * sizeof(LineSegment)));
        buffer.release();
        vao.release();
    };
    uploadSegments(frameVao, frameBuffer, frameSegments);
    uploadSegments(gridVao, gridBuffer, gridSegments);

    // Full size now, so that frames only overwrite.
    const int bytes = static_cast<int>(xPositions.size() * sizeof(float));
    traceVao.bind();
    xBuffer.bind();
    xBuffer.allocate(xPositions.data(), bytes);
    yBuffer.bind();
    yBuffer.allocate(bytes);
    yBuffer.release();
    traceVao.release();
}

int GraphView::ToPixel(float y) const {
    const int a = static_cast<int>(viewSize[0] / 2.0f);
    return static_cast<int>(static_cast<float>(a) - static_cast<float>(a) * y);
}

void GraphView::updateChannelLabels() {
    labels.clear();
    const float h = tickSpacing * static_cast<float>(ticksPerGraph);
    for (int i = 0; i < numGraphsOnScreen; ++i) {
        ChannelLabel label;
        label.text = QStaticText(QString::fromStdString(
            dataSource->GetChannelName(shownChannels[static_cast<std::size_t>(i)])));
        label.text.prepare(QTransform(), labelFont);
        label.y = ToPixel(PLOT_TOP - static_cast<float>(i) * h - h) - LABEL_ABOVE_ZERO_LINE;
        labels.push_back(std::move(label));
    }
}

void GraphView::updateFrequencyLabels() {
    frequencyLabels.clear();
    if (config.type != Spectrum) {
        return;
    }
    const QFontMetricsF metrics(labelFont);
    const float width = viewSize[1];
    const int height = static_cast<int>(viewSize[0]);
    const int axisRow = ToPixel(PLOT_BOTTOM);
    for (const double hz : decades) {
        FrequencyLabel label;
        label.hz = hz;
        label.text = QStaticText(frequencyText(hz));
        label.text.prepare(QTransform(), labelFont);
        // The text is drawn from its top left corner, its baseline one ascent lower; the ink
        // is placed, not the line box, so that the strip under the axis holds it at small
        // window heights.
        const QRectF ink = metrics.tightBoundingRect(label.text.text());
        const double baselineToTop = metrics.ascent();
        const int inkHeight = static_cast<int>(std::ceil(ink.height()));
        const bool fitsBelow = axisRow + FREQUENCY_LABEL_GAP + inkHeight <= height;
        // Below the axis nothing else is drawn; above it, clear of the ticks.
        const double inkTop = fitsBelow ? axisRow + FREQUENCY_LABEL_GAP
                                        : ToPixel(TICK_TOP) - FREQUENCY_LABEL_GAP - inkHeight;
        label.y = static_cast<int>(std::lround(inkTop - baselineToTop - ink.top()));
        // Right of its line, unless it would leave the window there.
        const int column = toColumn(FrequencyToX(hz), width);
        const int textWidth = static_cast<int>(std::ceil(label.text.size().width()));
        label.x = column + FREQUENCY_LABEL_GAP + 1;
        if (static_cast<float>(label.x + textWidth) > width) {
            label.x = column - FREQUENCY_LABEL_GAP - textWidth;
        }
        frequencyLabels.push_back(std::move(label));
    }
}

void GraphView::drawChannelLabels() {
    QPainter painter(this);
    painter.setFont(labelFont);
    for (const auto& label : labels) {
        painter.drawStaticText(LABEL_X, label.y, label.text);
    }
    for (const auto& label : frequencyLabels) {
        painter.drawStaticText(label.x, label.y, label.text);
    }
}
