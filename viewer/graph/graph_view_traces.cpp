// Per-frame trace building and drawing of the graph view in its three modes. Nothing here
// allocates: vertices, spectra and GL buffers were sized by the layout.
#include <QOpenGLShaderProgram>
#include <algorithm>
#include <cmath>

#include "graph_view.h"
#include "log_line.h"

namespace {

// Indices into programs.
enum ProgramIndex { FRAME_PROGRAM = 0, TRACE_PROGRAM = 1, SWEEP_LINE_PROGRAM = 2 };
// Indices into a program's uniformLocations.
enum TraceUniform { COLOR_UNIFORM = 0, SCALING_UNIFORM = 1, OFFSET_UNIFORM = 2 };
// Location of the per-vertex y attribute, repointed for each slot in drawSlot.
constexpr GLuint Y_ATTRIBUTE = 1;
// Once more samples than this are on screen after a reset, the pending autoscale is over.
constexpr int AUTOSCALE_SAMPLES = 100;
// A group's vertices join its neighbours' in the columns beside it: drawing a column again
// takes the segments of two groups on either side.
constexpr int JOIN_REACH = 2;

}  // namespace

// graphData is in shownChannels order, so with chosen channels the source must be told which
// channels fill it; with none chosen shownChannels is every channel in order.
int GraphView::handOver() {
    return chosenChannels.empty() ? dataSource->GetData(graphData)
                                  : dataSource->GetData(shownChannels, graphData);
}

// Input channels and views without per-type scaling draw at gain 1; otherwise a value equal to the
// type's factor rises one tick spacing, e.g. factor 2 and spacing 0.1 give gain 0.05.
float GraphView::traceGain(int record) {
    const ChannelInfo& info = channelInfo[static_cast<std::size_t>(record)];
    if (config.scaleByDataType && !info.isInput) {
        return GetScaling(info.dataType);
    }
    return 1.0f;
}

// The ring's two contiguous parts, passed as pointer and length pairs.
column_trace::RingView GraphView::ringOf(int record) const {
    const auto& ring = graphData[static_cast<std::size_t>(record)].samples;
    const auto one = ring.array_one();
    const auto two = ring.array_two();
    return {one.first, one.second, two.first, two.second};
}

column_trace::Sweep GraphView::sweepOf(int record, int held) const {
    const auto r = static_cast<std::size_t>(record);
    const GraphDataOffset& o = offsets[r];
    column_trace::Sweep sweep;
    sweep.s = sweepPos;
    // A sweep counts as full only once both the held count and the ring reach a whole sweep of
    // points.
    sweep.full =
        held >= numPoints && graphData[r].samples.size() >= static_cast<std::size_t>(numPoints);
    // On the line's return to the left edge the finished sweep keeps the baseline it was drawn
    // with; the new one is taken with the first sample of the next sweep.
    const float previous = o.recompute && sweepPos == 0 ? o.current : o.previous;
    sweep.current = o.enabled ? o.current : 0.0f;
    sweep.previous = o.enabled ? previous : 0.0f;
    return sweep;
}

// Only records flagged for a recompute get a new baseline; a skipped record keeps its flag and is
// tried again on the next frame.
void GraphView::updateSweepBaselines(int held) {
    const auto points = static_cast<std::size_t>(numPoints);
    const auto s = static_cast<std::size_t>(sweepPos);
    for (std::size_t r = 0; r < graphData.size(); ++r) {
        GraphDataOffset& o = offsets[r];
        if (!o.recompute) {
            continue;
        }
        const GraphData& data = graphData[r];
        const auto& ring = data.samples;
        const std::size_t size = ring.size();
        // At most MAX_AVERAGE_POINTS samples, and never more than the ring holds or the source
        // marks valid.
        const std::size_t averaged =
            std::min<std::size_t>({data.GetNumValidElements(), MAX_AVERAGE_POINTS, size});
        if (averaged == 0) {
            continue;
        }
        double sum = 0.0;
        if (static_cast<std::size_t>(held) >= points && size >= points) {
            // Each sweep takes a fresh baseline: the mean of up to 100 samples ending with the
            // first sample of the new sweep (indices below 0 wrap to the newest samples).
            if (s == 0) {
                // No sample of the new sweep has arrived yet, so the old baseline stands and the
                // flag stays set.
                continue;
            }
            for (std::size_t j = 0; j < averaged; ++j) {
                // With ring size 1000 and s 3, the mean runs over indices 997, 996 and so on
                // backwards, wrapping past 0 to the newest samples.
                const auto index =
                    static_cast<std::ptrdiff_t>(size - s) - static_cast<std::ptrdiff_t>(j);
                sum += ring[static_cast<std::size_t>(
                    index < 0 ? index + static_cast<std::ptrdiff_t>(size) : index)];
            }
        } else {
            // Still filling: the mean of the first samples.
            if (held <= 0) {
                continue;
            }
            for (std::size_t j = 0; j < averaged; ++j) {
                sum += ring[j];
            }
        }
        // The old baseline is kept for the part of the screen still showing the finished sweep.
        o.previous = o.current;
        o.current = static_cast<float>(sum / static_cast<double>(averaged));
        o.recompute = false;
    }
}

// Each on-screen slot k writes groups g0 to g1 of the record shown there into its own vertex
// block.
void GraphView::writeSweepGroups(int held, int g0, int g1) {
    const auto v = static_cast<std::size_t>(verticesPerSlot);
    for (int k = 0; k < numGraphsOnScreen; ++k) {
        const int record = static_cast<int>(recordOf(k));
        column_trace::WriteSweep(ringOf(record), groups, sweepOf(record, held), g0, g1,
                                 slotVertices.data() + static_cast<std::size_t>(k) * v);
    }
}

// For every slot, writes groups g0 to g1, which occupy vertices PER_GROUP * g0 up to PER_GROUP *
// (g1 + 1), and the split vertices stored after all groups.
void GraphView::uploadGroups(int g0, int g1) {
    if (!glReady || numGraphsOnScreen == 0) {
        return;
    }
    const int splitAt = column_trace::PER_GROUP * groups.Count();
    const int from = column_trace::PER_GROUP * g0;
    const int to = column_trace::PER_GROUP * (g1 + 1);
    yBuffer.bind();
    for (int k = 0; k < numGraphsOnScreen; ++k) {
        const int base = k * verticesPerSlot;
        const float* y = slotVertices.data() + base;
        yBuffer.write((base + from) * static_cast<int>(sizeof(float)), y + from,
                      (to - from) * static_cast<int>(sizeof(float)));
        yBuffer.write((base + splitAt) * static_cast<int>(sizeof(float)), y + splitAt,
                      column_trace::SPLIT_VERTICES * static_cast<int>(sizeof(float)));
    }
}

void GraphView::uploadSplitX() {
    // The x buffer is written only when SetSplitX reports true and a context exists.
    if (!column_trace::SetSplitX(groups, xPositions, sweepPos, vertexX) || !glReady) {
        return;
    }
    const int splitAt = column_trace::PER_GROUP * groups.Count();
    xBuffer.bind();
    xBuffer.write(splitAt * static_cast<int>(sizeof(float)), vertexX.data() + splitAt,
                  column_trace::SPLIT_VERTICES * static_cast<int>(sizeof(float)));
}

void GraphView::prepareSweep(int newSamples, int held) {
    const int before = sweepPos;
    sweepPos += newSamples;
    if (autoscalePending && sweepPos > AUTOSCALE_SAMPLES) {
        autoscalePending = false;
    }
    bool wrapped = false;
    // The modulo keeps the position in range after any amount: with 1000 points, 980 plus 2050 new
    // samples gives 30, and all baselines are flagged for a recompute.
    if (sweepPos >= numPoints) {
        // More than one sweep may have arrived at once (a stalled GUI at a short time scale).
        sweepPos %= numPoints;
        wrapped = true;
        for (auto& offset : offsets) {
            offset.recompute = true;
        }
    }
    // Before the first layout there are no positions or groups to update, so the whole picture is
    // drawn once they exist.
    if (static_cast<std::size_t>(sweepPos) >= xPositions.size() || groups.Count() == 0) {
        drawAll = true;
        return;  // not laid out yet
    }
    sweepLine.p0.x = xPositions[static_cast<std::size_t>(sweepPos)];
    sweepLine.p1.x = sweepLine.p0.x;
    updateSweepBaselines(held);

    const int last = groups.Count() - 1;
    // A pending full draw, or a whole sweep's worth of new samples, rewrites and uploads every
    // group.
    if (fullPending || newSamples >= numPoints) {
        writeSweepGroups(held, 0, last);
        uploadGroups(0, last);
        uploadSplitX();
        drawAll = true;
        return;
    }
    drawAll = false;
    dirtyCount = 0;
    // No new samples: dirtyCount is 0, so drawPicture keeps the old picture.
    if (newSamples == 0) {
        return;
    }
    const int from = groups.GroupOf(before);
    const int to = groups.GroupOf(sweepPos);
    const auto addRange = [&](int g0, int g1) {
        writeSweepGroups(held, g0, g1);
        uploadGroups(g0, g1);
        Dirty& d = dirty[static_cast<std::size_t>(dirtyCount++)];
        // The cleared columns reach one group beyond the written range on each side, and the
        // redrawn segments JOIN_REACH groups, so the joins with neighbouring groups are drawn
        // again too.
        d.firstColumn = groups.Column(std::max(g0 - 1, 0));
        d.lastColumn = groups.Column(std::min(g1 + 1, last));
        d.g0 = std::max(g0 - JOIN_REACH, 0);
        d.g1 = std::min(g1 + JOIN_REACH, last);
    };
    // A wrap gives two ranges, the right end and the left start, so at most two dirty entries
    // arise per frame.
    if (wrapped) {
        addRange(from, last);
        addRange(0, to);
    } else {
        addRange(from, to);
    }
    uploadSplitX();
}

void GraphView::updateScrollBaselines(int held) {
    for (std::size_t r = 0; r < graphData.size(); ++r) {
        GraphDataOffset& o = offsets[r];
        // The baseline is taken once after each reset, from the first sample shown.
        if (o.recompute && held > 0 && !graphData[r].samples.empty()) {
            o.current = static_cast<float>(graphData[r].samples[0]);
            o.recompute = false;
        }
    }
}

// sweepPos becomes the first point that holds data: with 1000 points and 300 held it is 700, and 0
// once the ring is full.
void GraphView::prepareScroll(int held) {
    drawAll = true;
    sweepPos = std::max(numPoints - held, 0);
    if (autoscalePending && held > AUTOSCALE_SAMPLES) {
        autoscalePending = false;
        outLine("update autoscale done");
    }
    updateScrollBaselines(held);
    // Without column groups there is nothing to write or upload yet.
    if (groups.Count() == 0) {
        return;
    }
    const auto v = static_cast<std::size_t>(verticesPerSlot);
    for (int k = 0; k < numGraphsOnScreen; ++k) {
        const std::size_t record = recordOf(k);
        const GraphDataOffset& o = offsets[record];
        column_trace::WriteScroll(ringOf(static_cast<int>(record)), groups, sweepPos,
                                  o.enabled ? o.current : 0.0f,
                                  slotVertices.data() + static_cast<std::size_t>(k) * v);
    }
    uploadGroups(0, groups.Count() - 1);
}

// Values are written only for slots whose spectrum changed; drawAll tells drawPicture whether to
// redraw.
void GraphView::prepareSpectrum() {
    // A magnitude of 0 lands on the slot's zero line and the full-scale value one division
    // above it: (1 + tickSpacing)^(v / F) - 1.
    const double top = std::log10(1.0 + static_cast<double>(tickSpacing));
    const auto v = static_cast<std::size_t>(verticesPerSlot);
    const auto bins = static_cast<std::size_t>(numFftBins);
    // A spectrum changes once per half block of samples; in between the kept picture stands.
    bool changed = fullPending;
    for (int k = 0; k < numGraphsOnScreen; ++k) {
        const std::size_t record = recordOf(k);
        // GetValues reports false while no spectrum is ready for that record.
        const bool shown = graphData[record].spectrum.GetValues(fftValues);
        auto& wasShown = spectrumShown[static_cast<std::size_t>(k)];
        double* last = spectrumValues.data() + static_cast<std::size_t>(k) * bins;
        if (!shown || (wasShown != 0 && !fullPending &&
                       std::equal(fftValues.begin(), fftValues.begin() + numFftBins, last))) {
            // A slot that gains or loses its spectrum still changes the picture even though no
            // values are written.
            changed = changed || (wasShown != 0) != shown;
            wasShown = shown ? 1 : 0;
            continue;  // no spectrum yet, or the same one
        }
        wasShown = 1;
        changed = true;
        // The copy is what the next frame compares against to detect an unchanged spectrum.
        std::copy_n(fftValues.begin(), bins, last);
        float* y = slotVertices.data() + static_cast<std::size_t>(k) * v;
        const int dataType = channelInfo[record].dataType;
        const double fullScale = static_cast<double>(GetScalingFactor(dataType).Get());
        for (std::size_t i = 0; i < bins; ++i) {
            // Computes (1 + t)^(v / F) - 1 as a power of ten: with tickSpacing 0.1 a value of half
            // the full scale gives 1.1^0.5 - 1, about 0.049.
            y[i] = static_cast<float>(std::pow(10.0, last[i] / fullScale * top) - 1.0);
        }
    }
    drawAll = changed;
    dirtyCount = 0;
    // All on-screen slots are written in one call, since their blocks are contiguous from offset
    // 0.
    if (changed && glReady && numGraphsOnScreen > 0) {
        yBuffer.bind();
        yBuffer.write(0, slotVertices.data(),
                      numGraphsOnScreen * verticesPerSlot * static_cast<int>(sizeof(float)));
    }
}

void GraphView::drawPicture(int held) {
    // Recorded for drawChannelLabels, which redraws all texts after a full frame and only those in
    // dirty columns otherwise.
    lastFrameFull = drawAll;
    if (!drawAll && dirtyCount == 0) {
        return;  // nothing moved: the kept picture stands
    }
    const int height = static_cast<int>(viewSize[0]);
    // A full frame is one pass without scissor; a partial one is a pass per dirty range.
    const int count = drawAll ? 1 : dirtyCount;
    glDisable(GL_SCISSOR_TEST);
    for (int i = 0; i < count; ++i) {
        int g0 = 0;
        int g1 = groups.Count() - 1;
        if (!drawAll) {
            const Dirty& d = dirty[static_cast<std::size_t>(i)];
            glEnable(GL_SCISSOR_TEST);
            // The scissor limits the clear and every draw to the range's columns, so the rest of
            // the kept picture stands.
            glScissor(d.firstColumn, 0, d.lastColumn - d.firstColumn + 1, height);
            g0 = d.g0;
            g1 = d.g1;
        }
        glClearColor(backgroundColor.redF(), backgroundColor.greenF(), backgroundColor.blueF(),
                     1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Frame, then grid, then traces, then the sweep line: each later layer draws over the
        // earlier.
        programs[FRAME_PROGRAM].bind();
        drawSegments(frameVao, frameSegments.size(), frameColor);
        drawSegments(gridVao, gridSegments.size(), gridColor);
        programs[FRAME_PROGRAM].shaderProgram()->release();
        drawTraces(held, g0, g1);
        if (config.type == Sweep) {
            drawSweepLine();
        }
    }
    glDisable(GL_SCISSOR_TEST);
    // Reached only after a draw, so a pending full frame survives frames that drew nothing.
    fullPending = false;
}

void GraphView::drawTraces(int held, int g0, int g1) {
    if (numGraphsOnScreen == 0 || verticesPerSlot == 0) {
        return;
    }
    programs[TRACE_PROGRAM].bind();
    QOpenGLShaderProgram* program = programs[TRACE_PROGRAM].shaderProgram();
    const auto& uniforms = programs[TRACE_PROGRAM].uniformLocations;
    traceVao.bind();
    yBuffer.bind();
    std::array<column_trace::Strip, 3> strips{};
    for (int k = 0; k < numGraphsOnScreen; ++k) {
        const std::size_t record = recordOf(k);
        const int dataType = channelInfo[record].dataType;
        setGraphColor(dataType);
        // Spectrum values were already scaled to their full scale in prepareSpectrum.
        const float gain = config.type == Spectrum ? 1.0f : traceGain(static_cast<int>(record));
        // The scaling uniform stretches y only.
        program->setUniformValue(uniforms[SCALING_UNIFORM], 1.0f, gain, 1.0f);
        int used = 0;
        switch (config.type) {
            case Sweep:
                used = column_trace::SweepStrips(groups, sweepOf(static_cast<int>(record), held),
                                                 g0, g1, strips.data());
                break;
            case Scroll:
                // sweepPos below numPoints means samples are held; the strip runs from the group
                // of the first held point to the last vertex.
                if (sweepPos < numPoints) {
                    const int first = column_trace::PER_GROUP * groups.GroupOf(sweepPos);
                    strips[0] = {first, column_trace::PER_GROUP * groups.Count() - first};
                    used = 1;
                }
                break;
            case Spectrum:
                if (spectrumShown[static_cast<std::size_t>(k)] != 0) {
                    strips[0] = {0, numFftBins};
                    used = 1;
                }
                break;
        }
        drawSlot(k, strips.data(), used);
    }
    traceVao.release();
    program->release();
}

void GraphView::drawSlot(int slot, const column_trace::Strip* strips, int count) {
    if (count == 0) {
        return;
    }
    // Slot height is ticksPerGraph divisions; y0 is the slot's bottom, e.g. slot 0 with 2
    // divisions of 0.1 sits at PLOT_TOP - 0.2.
    const float h = static_cast<float>(ticksPerGraph) * tickSpacing;
    const float y0 = graph_geometry::PLOT_TOP - static_cast<float>(slot + 1) * h;
    programs[TRACE_PROGRAM].shaderProgram()->setUniformValue(
        programs[TRACE_PROGRAM].uniformLocations[OFFSET_UNIFORM], 0.0f, y0, 0.0f);
    // Every slot's vertices lie in the one y buffer; the attribute starts at the slot's.
    const auto offset = static_cast<std::uintptr_t>(slot) *
                        static_cast<std::uintptr_t>(verticesPerSlot) * sizeof(float);
    // With the y buffer bound, the pointer argument is a byte offset into it, which points the
    // attribute at this slot's block.
    glVertexAttribPointer(Y_ATTRIBUTE, 1, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<const void*>(offset));
    std::array<GLint, 3> firsts{};
    std::array<GLsizei, 3> counts{};
    for (int i = 0; i < count; ++i) {
        firsts[static_cast<std::size_t>(i)] = strips[i].first;
        counts[static_cast<std::size_t>(i)] = strips[i].count;
    }
    // Up to three strips in one call, leaving gaps between them undrawn.
    glMultiDrawArrays(GL_LINE_STRIP, firsts.data(), counts.data(), count);
}

void GraphView::drawSweepLine() {
    ShaderProgram& sweepProgram = programs[SWEEP_LINE_PROGRAM];
    sweepProgram.bind();
    setProgramColor(SWEEP_LINE_PROGRAM, sweepLineColor);
    sweepLineVao.bind();
    sweepLineBuffer.bind();
    // The CPU copy's x was moved in prepareSweep, so the segment is uploaded again before each
    // draw.
    sweepLineBuffer.write(0, &sweepLine, static_cast<int>(sizeof(LineSegment)));
    glDrawArrays(GL_LINE_STRIP, 0, 2);
    sweepLineVao.release();
    sweepProgram.shaderProgram()->release();
}
