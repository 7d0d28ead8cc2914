/*
 * Draws a data source's channels with OpenGL and turns keys, wheel and scroll-bar input into
 * changes of the shown window. The constructor fills in the configuration, default gains, a 16 ms
 * repaint timer, a hidden scroll bar and three shader program descriptions. initializeGL compiles
 * the programs and creates the buffers and vertex arrays; destroyGlObjects frees them once,
 * guarded by glReady, from the destructor or when the context is about to be destroyed. Each paint
 * runs renderGraph, which takes in the new samples unless paused, prepares the vertices for the
 * current mode and draws them, and then drawChannelLabels adds the texts.
 */
#include "graph_view.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "log_line.h"
#include "opengl_exception.h"

namespace {

// These must match the order in which the constructor appends to programs.
enum ProgramIndex { FRAME_PROGRAM = 0, TRACE_PROGRAM = 1, SWEEP_LINE_PROGRAM = 2 };
// Every uniforms list set in the constructor starts with "color", so its location is always at
// index 0.
constexpr int COLOR_UNIFORM = 0;  // first uniform of every program

// Feeds attribute `attribute` of the bound vertex array from `buffer`, `components` packed
// floats per vertex; `program` is bound.
void setUpAttribute(QOpenGLShaderProgram* program, QOpenGLBuffer& buffer, int attribute,
                    int components) {
    // The buffer is bound before setAttributeBuffer so that the bound vertex array records it; a
    // stride of 0 means the floats are tightly packed.
    buffer.bind();
    program->enableAttributeArray(attribute);
    program->setAttributeBuffer(attribute, GL_FLOAT, 0, components, 0);
}

}  // namespace

// savedType starts as the configured mode.
GraphView::GraphView(const GraphViewConfig& viewConfig, std::shared_ptr<DataSource> source,
                     std::vector<int> channels)
    : xBuffer(QOpenGLBuffer::VertexBuffer),
      yBuffer(QOpenGLBuffer::VertexBuffer),
      config(viewConfig),
      dataSource(std::move(source)),
      savedType(viewConfig.type),
      chosenChannels(std::move(channels)),
      labelFont(QStringLiteral("Tahoma"), 8) {
    defaultScalings.emplace(28, ScalingType(20.0f, -12));
    defaultScalings.emplace(14, ScalingType(1.0f, -9));

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &GraphView::showContextMenu);
    // qOverload<> picks the argument-less QWidget::update; each timeout schedules a paint, about
    // 60 per second.
    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    refreshTimer->start(REFRESH_INTERVAL_MS);

    keys.addRecognizedKey(Qt::Key_R);
    // The picture is kept between frames; a sweep frame draws only what changed.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    scrollBar = new QScrollBar(Qt::Vertical, this);
    // Without focus the bar leaves Page Up and Page Down to this view's keyPressEvent.
    scrollBar->setFocusPolicy(Qt::NoFocus);
    scrollBar->hide();
    connect(scrollBar, &QScrollBar::valueChanged, this, &GraphView::SetFirstChannel);

    // Frame and sweep line use the same shader files but are separate programs. The order of each
    // uniforms list fixes the index into uniformLocations.
    programs.append(ShaderProgram(QStringLiteral(":/shaders/graph.vert"),
                                  QStringLiteral(":/shaders/graph.frag")));
    programs.back().uniforms = {QStringLiteral("color")};
    programs.append(ShaderProgram(QStringLiteral(":/shaders/graph_line.vert"),
                                  QStringLiteral(":/shaders/graph.frag")));
    programs.back().uniforms = {QStringLiteral("color"), QStringLiteral("scaling"),
                                QStringLiteral("offset")};
    programs.append(ShaderProgram(QStringLiteral(":/shaders/graph.vert"),
                                  QStringLiteral(":/shaders/graph.frag")));
    programs.back().uniforms = {QStringLiteral("color")};

    // A transform of size N yields N/2 - 1 bins; for example, a size of 1024 gives 511, each
    // starting at zero in fftValues.
    numFftBins = fftSize / 2 - 1;
    fftValues.assign(static_cast<std::size_t>(numFftBins), 0.0);
}

GraphView::~GraphView() {
    // Does nothing if the GL objects were already freed or never made.
    destroyGlObjects();
}

void GraphView::initializeGL() {
    if (!initializeOpenGLFunctions()) {
        qFatal("initializeOpenGLFunctions failed");
    }
    // A context can be replaced (the widget moved to another window): start from nothing.
    destroyGlObjects();
    try {
        for (auto& program : programs) {
            program.create();
        }
    } catch (const OpenGLException& e) {
        // Nothing can be drawn without the programs; a black window would hide the cause.
        e.writeMsgStackToStream(std::cerr);
        std::exit(EXIT_FAILURE);
    }
    createGlObjects();
    // This lets the GL objects be freed while their context still exists.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GraphView::destroyGlObjects);
}

void GraphView::createGlObjects() {
    QOpenGLShaderProgram* frameProgram = programs[FRAME_PROGRAM].shaderProgram();
    QOpenGLShaderProgram* traceProgram = programs[TRACE_PROGRAM].shaderProgram();
    QOpenGLShaderProgram* sweepProgram = programs[SWEEP_LINE_PROGRAM].shaderProgram();

    // The vertex array is bound first so that the attribute setup is stored in it; each vertex has
    // three floats, like LineSegment::Point.
    const auto makeLines = [&](QOpenGLVertexArrayObject& vao, QOpenGLBuffer& buffer,
                               QOpenGLShaderProgram* program, QOpenGLBuffer::UsagePattern usage) {
        vao.create();
        vao.bind();
        buffer.create();
        buffer.setUsagePattern(usage);
        program->bind();
        setUpAttribute(program, buffer, 0, 3);
        program->release();
        vao.release();
    };
    makeLines(frameVao, frameBuffer, frameProgram, QOpenGLBuffer::StaticDraw);
    makeLines(gridVao, gridBuffer, frameProgram, QOpenGLBuffer::StaticDraw);
    makeLines(sweepLineVao, sweepLineBuffer, sweepProgram, QOpenGLBuffer::DynamicDraw);
    // The buffer is sized once for a single segment (24 bytes) and later rewritten in place.
    sweepLineBuffer.bind();
    sweepLineBuffer.allocate(&sweepLine, sizeof(LineSegment));
    sweepLineBuffer.release();

    // x comes from attribute 0 and y from attribute 1, one float each. x changes only with the
    // layout, while y is rewritten every frame.
    traceVao.create();
    traceVao.bind();
    xBuffer.create();
    xBuffer.setUsagePattern(QOpenGLBuffer::StaticDraw);
    yBuffer.create();
    yBuffer.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    traceProgram->bind();
    setUpAttribute(traceProgram, xBuffer, 0, 1);
    setUpAttribute(traceProgram, yBuffer, 1, 1);
    traceProgram->release();
    traceVao.release();
    yBuffer.release();

    // A new context keeps no earlier picture, so the next frame must draw everything.
    glReady = true;
    invalidatePicture();
    // Whatever layout exists already (a context that was replaced) is uploaded again.
    uploadLayout();
}

void GraphView::destroyGlObjects() {
    // Both the destructor and aboutToBeDestroyed can reach here; the second call returns at once.
    if (!glReady) {
        return;
    }
    glReady = false;
    // Freeing GL objects needs the view's context current, and the signal can arrive outside the
    // paint hooks.
    const ContextScope scope(*this);
    for (auto& program : programs) {
        program.destroy();
    }
    for (QOpenGLBuffer* buffer :
         {&frameBuffer, &gridBuffer, &sweepLineBuffer, &xBuffer, &yBuffer}) {
        buffer->destroy();
    }
    for (QOpenGLVertexArrayObject* vao : {&frameVao, &gridVao, &sweepLineVao, &traceVao}) {
        vao->destroy();
    }
    // The context outlives this view only when it is replaced; a later one connects anew.
    disconnect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GraphView::destroyGlObjects);
}

GraphView::ContextScope::ContextScope(GraphView& graphView) : view(graphView) {
    // Inside paintGL the context is already current; releasing it here would cut off the rest of
    // the frame.
    if (QOpenGLContext::currentContext() != view.context()) {
        view.makeCurrent();
        madeCurrent = true;
    }
}

GraphView::ContextScope::~ContextScope() {
    if (madeCurrent) {
        view.doneCurrent();
    }
}

void GraphView::resizeGL(int width, int height) {
    // For example, a width of 800 gives 100 / 400 - 1 = -0.75 for the left edge of the plot.
    viewSize = {static_cast<float>(height), static_cast<float>(width)};
    leftEdge = static_cast<float>(
        static_cast<double>(GRAPH_LEFT_OFFSET_PIXELS) / static_cast<double>(width / 2) - 1.0);
    glViewport(0, 0, width, height);
    // The new layout discards every sample collected so far.
    genGraph();
    resetGraph();
}

void GraphView::paintGL() {
    renderGraph();
    drawChannelLabels();
}

void GraphView::renderGraph() {
    // An R press is only noted by keyPressEvent; the reset request goes out here, once per frame.
    if (inputPending) {
        inputPending = false;
        keys.clearWasPressedKeyStates();
        requestReset();
    }

    int newSamples = 0;
    // While paused, no samples arrive and newSamples stays 0, so the sweep does not advance, but
    // the picture is still drawn.
    if (!paused) {
        newSamples = handOver();
    }
    // Every channel receives the same number of samples; the first one stands for all.
    const int held = graphData.empty() ? 0 : static_cast<int>(graphData.front().samples.size());

    switch (config.type) {
        case Sweep:
            prepareSweep(newSamples, held);
            break;
        case Scroll:
            prepareScroll(held);
            break;
        case Spectrum:
            prepareSpectrum();
            break;
    }
    drawPicture(held);
}

void GraphView::drawSegments(QOpenGLVertexArrayObject& vao, std::size_t segments,
                             const QColor& color) {
    // setProgramColor writes into the currently bound program, so the frame program must be bound.
    setProgramColor(FRAME_PROGRAM, color);
    vao.bind();
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(2 * segments));
    vao.release();
}

void GraphView::setProgramColor(int program, const QColor& color) {
    programs[program].shaderProgram()->setUniformValue(
        programs[program].uniformLocations[COLOR_UNIFORM], static_cast<GLfloat>(color.redF()),
        static_cast<GLfloat>(color.greenF()), static_cast<GLfloat>(color.blueF()),
        static_cast<GLfloat>(color.alphaF()));
}

void GraphView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_PageDown || event->key() == Qt::Key_PageUp) {
        // A page is the number of slots on screen, at least 1. For example, 8 slots starting at
        // channel 3 make Page Down ask for 11; SetFirstChannel clamps the value.
        const int page = std::max(numGraphsOnScreen, 1);
        SetFirstChannel(firstChannel + (event->key() == Qt::Key_PageDown ? page : -page));
        event->accept();
        return;
    }
    keys.keyPressEvent(event);
    // The tracker ignores auto-repeat; a held R must not flood the owner with resets.
    if (event->key() == Qt::Key_R && !event->isAutoRepeat() && keys.keyDown(Qt::Key_R)) {
        // This is handled by the next renderGraph.
        inputPending = true;
        event->accept();
        return;
    }
    QOpenGLWidget::keyPressEvent(event);
}

void GraphView::wheelEvent(QWheelEvent* event) {
    // One slot per notch (15 degrees, 120 eighths); finer wheels add up to a notch.
    constexpr int NOTCH = 120;
    wheelRemainder += event->angleDelta().y();
    // Integer division truncates toward zero. Three steps of +40 add up to one notch and move up
    // one channel; -130 gives -1 notch and keeps -10.
    const int notches = wheelRemainder / NOTCH;
    wheelRemainder -= notches * NOTCH;
    if (notches != 0) {
        SetFirstChannel(firstChannel - notches);
    }
    event->accept();
}

void GraphView::resizeEvent(QResizeEvent* event) {
    QOpenGLWidget::resizeEvent(event);
    const int barWidth = scrollBar->sizeHint().width();
    // The bar covers the full height at the right edge and is placed again on every resize.
    scrollBar->setGeometry(width() - barWidth, 0, barWidth, height());
}

void GraphView::changeEvent(QEvent* event) {
    // The texts take the palette's colour: the kept picture is stale.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        invalidatePicture();
    }
    QOpenGLWidget::changeEvent(event);
}

void GraphView::keyReleaseEvent(QKeyEvent* event) {
    keys.keyReleaseEvent(event);
    QOpenGLWidget::keyReleaseEvent(event);
}

void GraphView::closeEvent(QCloseEvent* event) {
    outLine("Closing graphView");
    // This stops further repaint requests once the view is closed.
    refreshTimer->stop();
    QOpenGLWidget::closeEvent(event);
}
