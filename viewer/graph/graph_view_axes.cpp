// Texts of the graph view: channel names, the marks of the time and frequency axes, the legend
// of the data types shown, and the scroll bar of the channel window.
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <set>

#include "graph_scale.h"
#include "graph_view.h"

namespace {

using graph_geometry::PLOT_BOTTOM;
using graph_geometry::PLOT_RIGHT;
using graph_geometry::PLOT_TOP;
constexpr float TICK_TOP = -0.93f;
constexpr int LABEL_X = 10;
constexpr int LABEL_ABOVE_ZERO_LINE = 5;
constexpr int AXIS_TEXT_GAP = 2;                 // pixels between a text and its line or the axis
constexpr float MIN_TIME_LABEL_SPACING = 40.0f;  // pixels between the marks of the time axis
constexpr int LEGEND_GAP = 12;                   // pixels between two legend entries

QStaticText prepared(const QString& text, const QFont& font) {
    QStaticText prepared(text);
    prepared.prepare(QTransform(), font);
    return prepared;
}

bool isDecade(double hz) {
    const double mantissa = hz / std::pow(10.0, std::floor(std::log10(hz) + 1e-9));
    return std::fabs(mantissa - 1.0) < 1e-6;
}

}  // namespace

void GraphView::updateChannelLabels() {
    labels.clear();
    const float h = tickSpacing * static_cast<float>(ticksPerGraph);
    for (int i = 0; i < numGraphsOnScreen; ++i) {
        ChannelLabel label;
        label.text =
            prepared(QString::fromStdString(dataSource->GetChannelName(shownChannels[recordOf(i)])),
                     labelFont);
        label.y = ToPixel(PLOT_TOP - static_cast<float>(i) * h - h) - LABEL_ABOVE_ZERO_LINE;
        labels.push_back(std::move(label));
    }
    updateLegend();
}

// The row at which a text's line box starts so that its ink lies in the strip under the axis,
// or, where that strip is too low for it, just above the axis's ticks.
static int underAxisRow(const GraphView& view, const QFontMetricsF& metrics, const QString& text,
                        float height) {
    const QRectF ink = metrics.tightBoundingRect(text);
    const int inkHeight = static_cast<int>(std::ceil(ink.height()));
    const int axisRow = view.ToPixel(PLOT_BOTTOM);
    const bool fitsBelow = axisRow + AXIS_TEXT_GAP + inkHeight <= static_cast<int>(height);
    const double inkTop =
        fitsBelow ? axisRow + AXIS_TEXT_GAP : view.ToPixel(TICK_TOP) - AXIS_TEXT_GAP - inkHeight;
    // The text is drawn from its top left corner, its baseline one ascent lower.
    return static_cast<int>(std::lround(inkTop - metrics.ascent() - ink.top()));
}

float GraphView::textRight() const {
    // The scroll bar, when there is one, covers the right edge.
    const bool paged = static_cast<int>(shownChannels.size()) > numGraphsOnScreen;
    return viewSize[1] - (paged ? static_cast<float>(scrollBar->sizeHint().width()) : 0.0f);
}

void GraphView::updateFrequencyLabels() {
    frequencyLabels.clear();
    if (config.type != Spectrum) {
        return;
    }
    const QFontMetricsF metrics(labelFont);
    const float width = textRight();
    const double lowest = sampleRate / static_cast<double>(fftSize);
    std::vector<double> marks = graph_scale::FrequencyTicks(lowest, sampleRate / 2.0);
    // Decades first: where the texts would run into each other, 2 and 5 give way.
    std::stable_partition(marks.begin(), marks.end(), isDecade);
    std::vector<QRect> placed;
    std::vector<int> lines;
    for (const double hz : marks) {
        FrequencyLabel label;
        label.hz = hz;
        label.text = prepared(QString::fromStdString(graph_scale::FrequencyText(hz)), labelFont);
        label.y = underAxisRow(*this, metrics, label.text.text(), viewSize[0]);
        // Right of its line, else left of it: inside the window, clear of the texts and lines
        // placed before it.
        const int column = graph_geometry::ToColumn(FrequencyToX(hz), viewSize[1]);
        const QSize size = label.text.size().toSize();
        const auto clearAt = [&](int x) {
            const QRect rect(QPoint(x, label.y), size);
            const QRect spaced = rect.adjusted(-AXIS_TEXT_GAP, 0, AXIS_TEXT_GAP, 0);
            const auto crosses = [&](int line) {
                return rect.left() <= line && line <= rect.right();
            };
            return x >= 0 && static_cast<float>(x + size.width()) <= width &&
                   std::none_of(placed.begin(), placed.end(),
                                [&](const QRect& r) {
                                    return r.intersects(spaced) ||
                                           (r.left() <= column && column <= r.right());
                                }) &&
                   std::none_of(lines.begin(), lines.end(), crosses);
        };
        const int right = column + AXIS_TEXT_GAP + 1;
        const int left = column - AXIS_TEXT_GAP - size.width();
        if (clearAt(right)) {
            label.x = right;
        } else if (clearAt(left)) {
            label.x = left;
        } else {
            continue;
        }
        const QRect rect(QPoint(label.x, label.y), size);
        placed.push_back(rect);
        lines.push_back(column);
        frequencyLabels.push_back(std::move(label));
    }
    std::sort(frequencyLabels.begin(), frequencyLabels.end(),
              [](const FrequencyLabel& a, const FrequencyLabel& b) { return a.hz < b.hz; });
}

void GraphView::updateAxisTexts() {
    timeLabels.clear();
    if (config.type != Spectrum) {
        const QFontMetricsF metrics(labelFont);
        const float plotWidth = PLOT_RIGHT + std::fabs(leftEdge);
        const float plotPixels = viewSize[1] * plotWidth / 2.0f;
        const float width = textRight();
        const float step = plotWidth / config.divisions;
        for (const auto& mark : graph_scale::TimeMarks(
                 config.divisions, plotPixels, MIN_TIME_LABEL_SPACING, config.type == Scroll)) {
            AxisText label;
            label.text = prepared(QString::fromStdString(mark.text), labelFont);
            const QSize size = label.text.size().toSize();
            const int column =
                graph_geometry::ToColumn(leftEdge + static_cast<float>(mark.line) * step, width);
            // Centred under its line, inside the window.
            const int x = std::clamp(column - size.width() / 2, 0,
                                     std::max(0, static_cast<int>(width) - size.width()));
            label.rect = QRect(
                QPoint(x, underAxisRow(*this, metrics, label.text.text(), viewSize[0])), size);
            timeLabels.push_back(std::move(label));
        }
    }
    updateLegend();
}

void GraphView::updateLegend() {
    legend.clear();
    if (!config.scaleByDataType && config.type != Spectrum) {
        return;  // every trace at gain 1: no full scale to name
    }
    std::set<int> types;
    for (int k = 0; k < numGraphsOnScreen; ++k) {
        const ChannelInfo& info = channelInfo[recordOf(k)];
        if (!info.isInput || config.type == Spectrum) {
            types.insert(info.dataType);
        }
    }
    const QFontMetricsF metrics(labelFont);
    int x = graph_geometry::ToColumn(leftEdge, viewSize[1]) + LEGEND_GAP / 2;
    for (const int type : types) {
        AxisText entry;
        entry.text =
            prepared(QString::fromStdString(graph_scale::LegendText(type, GetScalingFactor(type))),
                     labelFont);
        // In the strip above the top grid line, as far as it holds the text.
        const QRectF ink = metrics.tightBoundingRect(entry.text.text());
        const int inkHeight = static_cast<int>(std::ceil(ink.height()));
        const int inkTop = std::max(1, ToPixel(PLOT_TOP) - AXIS_TEXT_GAP - inkHeight);
        const int y = static_cast<int>(std::lround(inkTop - metrics.ascent() - ink.top()));
        const QSize size = entry.text.size().toSize();
        entry.rect = QRect(QPoint(x, y), size);
        x += size.width() + LEGEND_GAP;
        legend.push_back(std::move(entry));
    }
}

void GraphView::drawChannelLabels() {
    if (!lastFrameFull && dirtyCount == 0) {
        return;  // the kept picture has them all
    }
    QPainter painter(this);
    painter.setFont(labelFont);
    if (lastFrameFull) {
        for (const auto& label : labels) {
            painter.drawStaticText(LABEL_X, label.y, label.text);
        }
        for (const auto& label : frequencyLabels) {
            painter.drawStaticText(label.x, label.y, label.text);
        }
        for (const auto* texts : {&timeLabels, &legend}) {
            for (const auto& text : *texts) {
                painter.drawStaticText(text.rect.topLeft(), text.text);
            }
        }
        return;
    }
    // Only the columns drawn again lost their texts; outside them the texts stand.
    for (int i = 0; i < dirtyCount; ++i) {
        const Dirty& d = dirty[static_cast<std::size_t>(i)];
        const QRect columns(d.firstColumn, 0, d.lastColumn - d.firstColumn + 1,
                            static_cast<int>(viewSize[0]));
        painter.setClipRect(columns);
        for (const auto* texts : {&timeLabels, &legend}) {
            for (const auto& text : *texts) {
                if (text.rect.intersects(columns)) {
                    painter.drawStaticText(text.rect.topLeft(), text.text);
                }
            }
        }
    }
}

int GraphView::SetFirstChannel(int first) {
    const int clamped = graph_geometry::ClampFirstChannel(
        first, static_cast<int>(shownChannels.size()), numGraphsOnScreen);
    if (clamped != firstChannel) {
        firstChannel = clamped;
        updateChannelLabels();
        invalidatePicture();
        update();
    }
    updateScrollBar();
    return firstChannel;
}

void GraphView::updateScrollBar() {
    const int last = std::max(0, static_cast<int>(shownChannels.size()) - numGraphsOnScreen);
    const QSignalBlocker block(scrollBar);
    scrollBar->setRange(0, last);
    scrollBar->setPageStep(std::max(numGraphsOnScreen, 1));
    scrollBar->setSingleStep(1);
    scrollBar->setValue(firstChannel);
    scrollBar->setVisible(last > 0);
}
