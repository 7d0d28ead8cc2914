#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>
#include <QRect>
#include <QStaticText>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "column_trace.h"
#include "data_source.h"
#include "graph_data.h"
#include "graph_geometry.h"
#include "keyboard_mouse_handler.h"
#include "scaling_type.h"
#include "shader_program.h"
#include "vt_fft.h"

class QScrollBar;
class QTimer;
class QWheelEvent;

// Display mode of the graph view.
enum GraphingType : std::int32_t {
    Sweep = 0,     // newest samples overwrite the oldest behind a moving sweep line
    Scroll = 1,    // newest sample at the right edge
    Spectrum = 2,  // averaged magnitude spectrum over a logarithmic frequency axis
};

// Construction parameters of a graph view. A layout shortens both time scales to what
// GraphView::MAX_POINTS allows at the source's sample rate.
struct GraphViewConfig {
    GraphingType type = Sweep;
    float divisions = 10.0f;      // seconds across the plot, one vertical grid line per second
    float timeDivisions = 10.0f;  // time scale restored whenever a time mode is entered
    bool scaleByDataType = true;  // multiply non-input traces by the gain of their data type
};

// One line in normalised device coordinates, uploaded as two vertices of (x, y, z).
struct LineSegment {
    struct Point {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
    };
    Point p0;
    Point p1;
};
static_assert(sizeof(LineSegment) == 24, "uploaded as six tightly packed floats");

// Baseline state of one channel.
struct GraphDataOffset {
    bool recompute = true;  // take a new baseline at the next opportunity
    bool enabled = true;    // subtract the baseline from this channel
    float current = 0.0f;   // baseline for new samples
    float previous = 0.0f;  // baseline before the last recomputation
};

// A channel name laid out once for repeated drawing, and the pixel row of its top edge.
struct ChannelLabel {
    QStaticText text;
    std::int32_t y = 0;
};

// A frequency on the spectrum axis, laid out once for repeated drawing, and the pixel of its
// top left corner.
struct FrequencyLabel {
    QStaticText text;
    double hz = 0.0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// A text of the axes or the legend, laid out once for repeated drawing, with the pixel
// rectangle it covers.
struct AxisText {
    QStaticText text;
    QRect rect;
};

// OpenGL widget showing the channels of a data source as horizontal traces, stacked top to
// bottom, as a sweep display, a scroll display or a spectrum display. All geometry is in
// normalised device coordinates; the plot runs from leftEdge to x = 0.95 and from y = 0.95
// down to the time axis at y = -0.95. Slot k shows channel GetFirstChannel() + k of
// GetChannels(): every channel in source order, or the ones chosen at construction in their
// chosen order; Page Up, Page Down, the wheel and the scroll bar at the right edge move that
// window. Both axes follow the data source's sample rate, read at each layout.
//
// A time trace is drawn per pixel column (first value, extremes, last value), so the cost of a
// frame follows the pixels, not the samples. In sweep mode the widget's framebuffer is kept
// between frames and only the columns the sweep passed since the last frame are drawn again.
class GraphView : public QOpenGLWidget, protected QOpenGLFunctions_3_3_Core {
    Q_OBJECT
    Q_PROPERTY(QColor graphlinecolor READ graphLineColor WRITE setGraphLineColor NOTIFY
                   graphLineColorChanged)
    Q_PROPERTY(QColor graphinputlinecolor READ graphInputLineColor WRITE setGraphInputLineColor
                   NOTIFY graphInputLineColorChanged)
    Q_PROPERTY(QColor graphframecolor READ graphFrameColor WRITE setGraphFrameColor NOTIFY
                   graphFrameColorChanged)
    Q_PROPERTY(QColor graphbgcolor READ graphBackgroundColor WRITE setGraphBackgroundColor NOTIFY
                   graphBackgroundColorChanged)
    Q_PROPERTY(QColor graphsweeplinecolor READ graphSweepLineColor WRITE setGraphSweepLineColor
                   NOTIFY graphSweepLineColorChanged)
    Q_PROPERTY(QColor graphgridcolor READ graphGridColor WRITE setGraphGridColor NOTIFY
                   graphGridColorChanged)

public:
    static constexpr int GRAPH_LEFT_OFFSET_PIXELS = 100;  // left margin holding the names
    static constexpr int MINIMUM_GRAPH_HEIGHT = 25;       // pixels per horizontal grid division
    static constexpr int MAX_AVERAGE_POINTS = 100;        // samples averaged for a baseline
    static constexpr float MAX_TIME_SEC = 120.0f;
    static constexpr float MIN_TIME_SEC = 0.1f;
    // Every channel holds one double per point: 120 s at 1 kHz, and no more at higher rates.
    static constexpr int MAX_POINTS = 120000;
    static constexpr int MAX_FFT_AVERAGES = 32;
    static constexpr int REFRESH_INTERVAL_MS = 16;
    static constexpr float SPECTRUM_DIVISIONS = 5.0f;  // divisions() while the spectrum shows

    // `channels`: indices into the data source, in the order to show them; empty shows every
    // channel.
    GraphView(const GraphViewConfig& config, std::shared_ptr<DataSource> dataSource,
              std::vector<int> channels = {});
    ~GraphView() override;

    // The source's indices of the channels shown, slot order, as the source stands now: the
    // chosen ones (leaving out indices it does not have, and repeats), or all of them.
    std::vector<int> GetChannels() const;

    // Lays the view out once the data source's channels are known.
    void start();
    // Recomputes the whole layout: parameters, point positions, frame, grid, sweep line,
    // labels. Discards every sample and spectrum collected so far.
    void genGraph();

    ScalingType GetScalingFactor(int dataType);
    void SetScalingFactor(int dataType, ScalingType value);
    // Vertical gain of a time-domain trace: a full-scale signal spans one grid division.
    float GetScaling(int dataType);
    // Sets the trace program's colour for a data type; the trace program must be bound.
    void setGraphColor(int dataType);

    // Sets the time scale in seconds, clamped to 0.1 ... min(120, MAX_POINTS / sample rate);
    // returns the value in effect.
    float SetDivisions(float seconds);
    int getDivisions() const;
    void setGraphType(GraphingType type);
    // Enters the spectrum mode, or returns to the mode it was entered from.
    void EnableFft(bool on);
    // 1 ... 32 spectra averaged; returns the count in effect.
    int SetNumFftAverages(int count);
    void SetFftWindowType(int window);

    // Pixel row (from the top) of a normalised y coordinate.
    int ToPixel(float y) const;
    // Normalised x of a frequency (> 0) on the spectrum axis of the current layout: logarithmic
    // from bin 1 at the left edge to the last bin at the right end.
    float FrequencyToX(double hz) const;
    void updateChannelLabels();
    // Draws the channel names, the axis marks and the legend: everything on a full frame, after
    // a sweep frame only what lies in the columns drawn again.
    void drawChannelLabels();

    // The window of channels shown: slot k shows channel first + k of GetChannels(). Kept
    // within the channels; returns the first channel in effect.
    int SetFirstChannel(int first);
    int GetFirstChannel() const { return firstChannel; }
    // The kept picture is stale (colours, gains, channels changed): the next frame draws all.
    void invalidatePicture() { fullPending = true; }

    QColor graphLineColor() const { return lineColor; }
    void setGraphLineColor(const QColor& c);
    QColor graphInputLineColor() const { return inputLineColor; }
    void setGraphInputLineColor(const QColor& c);
    QColor graphFrameColor() const { return frameColor; }
    void setGraphFrameColor(const QColor& c);
    QColor graphBackgroundColor() const { return backgroundColor; }
    void setGraphBackgroundColor(const QColor& c);
    QColor graphSweepLineColor() const { return sweepLineColor; }
    void setGraphSweepLineColor(const QColor& c);
    QColor graphGridColor() const { return gridColor; }
    void setGraphGridColor(const QColor& c);

    // Read-only state, for inspection by tests and the benchmark.
    GraphingType graphType() const { return config.type; }
    float divisions() const { return config.divisions; }
    float GetLeftEdge() const { return leftEdge; }
    int GetNumTicks() const { return numTicks; }
    float GetTickSpacing() const { return tickSpacing; }
    int GetNumGraphsOnScreen() const { return numGraphsOnScreen; }
    int GetNumPoints() const { return numPoints; }
    int GetSweepPos() const { return sweepPos; }
    int GetGraphHeight() const { return graphHeight; }
    int GetTicksPerGraph() const { return ticksPerGraph; }
    int GetNumFftAverages() const { return numFftAverages; }
    bool IsPaused() const { return paused; }
    const std::vector<float>& GetXPositions() const { return xPositions; }
    const std::vector<LineSegment>& GetFrameSegments() const { return frameSegments; }
    const std::vector<LineSegment>& GetGridSegments() const { return gridSegments; }
    const std::vector<ChannelLabel>& GetLabels() const { return labels; }
    const std::vector<FrequencyLabel>& GetFrequencyLabels() const { return frequencyLabels; }
    const std::vector<AxisText>& GetTimeLabels() const { return timeLabels; }
    const std::vector<AxisText>& GetLegend() const { return legend; }
    const QScrollBar* GetScrollBar() const { return scrollBar; }
    // Pixel columns the last frame drew: all of them, or the sweep's since the frame before.
    bool LastFrameWasFull() const { return lastFrameFull; }
    const std::vector<GraphDataOffset>& GetOffsets() const { return offsets; }
    bool HasScaling(int dataType) const { return scalings.count(dataType) != 0; }

Q_SIGNALS:
    void sigResetRequested();
    void graphLineColorChanged(const QColor& c);
    void graphInputLineColorChanged(const QColor& c);
    void graphFrameColorChanged(const QColor& c);
    void graphBackgroundColorChanged(const QColor& c);
    void graphSweepLineColorChanged(const QColor& c);
    void graphGridColorChanged(const QColor& c);

public Q_SLOTS:
    // Asks the owner to reset its views; the view never resets itself on a request.
    void requestReset();
    void resetGraph();
    void DecreaseGraphHeight(bool set_min = false);
    void IncreaseGraphHeight();
    void SetPaused(bool paused);

private Q_SLOTS:
    void showContextMenu(const QPoint& pos);
    void toggleGraphType();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    // One frame without the channel names: key handling, clear, frame, grid, hand-over,
    // traces and sweep line.
    void renderGraph();

    // Index 0 frame and grid, 1 traces, 2 sweep line. A subclass may point a program at
    // other sources before the context exists.
    QList<ShaderProgram> programs;

private:
    // Data type and kind of each channel, read once per layout so that frames do not copy
    // names.
    struct ChannelInfo {
        int dataType = 0;
        bool isInput = false;
    };

    // Makes the view's context current for GL work outside the paint hooks, and releases it
    // again, unless it already was current.
    class ContextScope {
    public:
        explicit ContextScope(GraphView& view);
        ~ContextScope();
        ContextScope(const ContextScope&) = delete;
        ContextScope& operator=(const ContextScope&) = delete;

    private:
        GraphView& view;
        bool madeCurrent = false;
    };

    // The source's sample rate, or 1 kHz while it reports none that is usable.
    double sourceSampleRate() const;
    // The longest time scale whose points fit in MAX_POINTS at this rate.
    static float maxDivisions(double rate);
    // Horizontal extent of the spectrum axis, from the left edge.
    float spectrumWidth() const;
    void recalculateParameters();
    void configurePoints();
    // Decade grid lines with their ticks, and ticks at 2 ... 9 times each decade.
    void addFrequencyGrid();
    void updateFrequencyLabels();
    // Uploads frame, grid and x positions and sizes the y buffer; needs the context current.
    void uploadLayout();
    void createGlObjects();
    void destroyGlObjects();
    void drawSegments(QOpenGLVertexArrayObject& vao, std::size_t segments, const QColor& color);
    void setProgramColor(int program, const QColor& color);
    float traceGain(int channel);
    // Each prepares the vertices of a frame and says which columns to draw.
    void prepareSweep(int newSamples, int held);
    void prepareScroll(int held);
    void prepareSpectrum();
    // Hands the new samples of the shown channels over to graphData; returns their count.
    int handOver();
    // Baselines of every channel, shown or not, so that one scrolled into view is right at once.
    void updateSweepBaselines(int held);
    void updateScrollBaselines(int held);
    column_trace::Sweep sweepOf(int record, int held) const;
    column_trace::RingView ringOf(int record) const;
    // Vertices of groups g0 ... g1 of every slot, and their upload.
    void writeSweepGroups(int held, int g0, int g1);
    void uploadGroups(int g0, int g1);
    void uploadSplitX();
    // Draws the picture in the dirty columns (or all of them).
    void drawPicture(int held);
    void drawTraces(int held, int g0, int g1);
    void drawSlot(int slot, const column_trace::Strip* strips, int count);
    void drawSweepLine();

    // The record (index into graphData) shown in a slot.
    std::size_t recordOf(int slot) const { return static_cast<std::size_t>(firstChannel + slot); }
    void updateScrollBar();
    void updateAxisTexts();
    void updateLegend();
    // Right end, in pixels, of the room for texts.
    float textRight() const;

    bool inputPending = false;
    KeyboardMouseHandler keys;
    QOpenGLVertexArrayObject frameVao;
    QOpenGLBuffer frameBuffer;
    QOpenGLVertexArrayObject gridVao;
    QOpenGLBuffer gridBuffer;
    QOpenGLVertexArrayObject sweepLineVao;
    QOpenGLBuffer sweepLineBuffer;
    QOpenGLVertexArrayObject traceVao;
    QOpenGLBuffer xBuffer;
    QOpenGLBuffer yBuffer;
    GraphViewConfig config;
    std::array<float, 2> viewSize{0.0f, 0.0f};  // height, then width, in pixels
    std::vector<LineSegment> frameSegments;
    std::vector<LineSegment> gridSegments;
    float leftEdge = 0.95f;
    std::vector<GraphData> graphData;  // one per shown channel, in slot order
    int numPoints = 30000;
    int sweepPos = 0;  // sweep: sweep line position in points; scroll: first drawn point
    bool paused = false;
    std::vector<std::uint8_t> spectrumShown;  // spectrum mode: the slot has a spectrum to draw
    std::vector<double> spectrumValues;       // spectrum mode: each slot's drawn magnitudes
    std::vector<float> xPositions;
    graph_geometry::ColumnGroups groups;  // time modes: the points by pixel column
    std::vector<float> vertexX;           // x of the vertices of one slot
    std::vector<float> slotVertices;      // y of the vertices of every slot, slot after slot
    int verticesPerSlot = 0;
    // Pixel columns to draw in this frame, and the groups whose vertices reach into them.
    struct Dirty {
        int firstColumn = 0;
        int lastColumn = 0;
        int g0 = 0;
        int g1 = 0;
    };
    std::array<Dirty, 2> dirty{};
    int dirtyCount = 0;
    bool drawAll = true;      // this frame draws every column
    bool fullPending = true;  // the kept picture is stale: the next frame draws everything
    bool lastFrameFull = true;
    int firstChannel = 0;
    int wheelRemainder = 0;  // eighths of a degree not yet turned into slots
    QScrollBar* scrollBar = nullptr;
    std::vector<AxisText> timeLabels;
    std::vector<AxisText> legend;
    std::vector<GraphDataOffset> offsets;
    std::shared_ptr<DataSource> dataSource;
    float xStep = 0.0f;
    int numGraphsOnScreen = 0;
    int numTicks = 0;
    int ticksPerGraph = 1;
    int graphHeight = MINIMUM_GRAPH_HEIGHT;
    float tickSpacing = 0.0f;
    bool autoscalePending = true;
    QTimer* refreshTimer = nullptr;
    LineSegment sweepLine;
    std::vector<ChannelLabel> labels;
    std::vector<double> decades;  // frequencies of the spectrum's vertical grid lines
    std::vector<FrequencyLabel> frequencyLabels;
    double sampleRate = 1000.0;  // of the current layout
    QColor lineColor;
    QColor inputLineColor;
    QColor frameColor;
    QColor backgroundColor;
    QColor sweepLineColor;
    QColor gridColor;
    std::map<int, ScalingType> defaultScalings;
    std::map<int, ScalingType> scalings;
    GraphingType savedType = Sweep;
    int numFftAverages = 1;
    WindowingTypes windowType = Hamming;
    int fftSize = GraphData::SPECTRUM_SIZE;
    int numFftBins = GraphData::SPECTRUM_SIZE / 2 - 1;
    std::vector<double> fftValues;

    std::vector<int> chosenChannels;  // as given; empty for all
    std::vector<int> shownChannels;   // of the current layout, in slot order
    std::vector<ChannelInfo> channelInfo;
    QFont labelFont;
    bool glReady = false;  // programs, buffers and vertex arrays exist in the current context
};
