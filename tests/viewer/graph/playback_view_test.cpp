// A recording played by the playback source, seen through the graph view: the view's axes
// follow the recording's own rate.
#include <gtest/gtest.h>

#include <memory>

#include "fif_data_source.h"
#include "graph_view_fixture.h"
#include "mne_fixture.h"

namespace {

using namespace test_colors;

constexpr long T0 = 1'700'000'000'000;  // any wall-clock time

// The 250 Hz recording carries a 10 Hz component in every MEG channel: the spectrum of the
// first played channel (VT0001-BZ_OL) peaks on the 10 Hz line, and a 10 s time scale holds
// 2500 points.
TEST(PlaybackView, TenHertzOfA250HzRecordingPeaksOnTheTenHertzLine) {
    mne_fixture::MneFixture fixture;
    ASSERT_EQ(mne_fixture::load("rate250", fixture), QString());
    auto source = std::make_shared<FifDataSource>(30000, 10000, fixture.fifPath.toStdString());
    {
        CapturedOutput out(CapturedOutput::Out);
        CapturedOutput err(CapturedOutput::Err);
        ASSERT_TRUE(source->LoadFile());
    }
    ASSERT_EQ(source->GetChannelName(0), "VT0001-BZ_OL");

    auto view = std::make_unique<GraphView>(GraphViewConfig{}, source);
    {
        CapturedOutput out(CapturedOutput::Out);  // the layout's log
        paintWithTestColors(*view);
        view->start();
        showAndSettle(*view, {700, 450});
        EXPECT_EQ(view->GetNumPoints(), 2500);
        // Full scale 1 pT: the recording's 1.6 pT sine stands out of its slot.
        view->SetScalingFactor(28, ScalingType(1.0f, -12));
        view->EnableFft(true);
    }
    const float y0 = 0.95f - static_cast<float>(view->GetTicksPerGraph()) * view->GetTickSpacing();
    // The first frame takes the newest samples; the recording's 1250 samples follow in 10 ms
    // steps, enough for one spectrum of 1024.
    source->Generate(T0);
    ASSERT_FALSE(grabFrame(*view).image.isNull());
    for (long t = T0 + 10; t <= T0 + 5000; t += 10) {
        source->Generate(t);
    }
    const Picture p = grabFrame(*view);
    ASSERT_FALSE(p.image.isNull());
    const int line = p.column(view->FrequencyToX(10.0));
    const QPoint best = p.highest(
        QRect(QPoint(p.column(view->GetLeftEdge()) + 1, p.row(y0 + view->GetTickSpacing())),
              QPoint(p.width() - 1, p.row(y0) + 1)),
        TRACE);
    EXPECT_LT(best.y(), p.row(y0) - 2) << "no peak";
    EXPECT_NEAR(best.x(), line, 2);
    view.reset();
    CapturedOutput err(CapturedOutput::Err);
    source.reset();
}

}  // namespace
