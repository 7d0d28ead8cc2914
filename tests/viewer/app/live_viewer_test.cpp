// The live viewer as live_stream assembles it, against simulated chassis on loopback: the
// window appears once both chassis have answered, shows moving traces in the trace colour,
// and closing it shuts everything down.
#include "live_viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <vector>

#include "chassis_simulator.h"
#include "data_source.h"
#include "device_mgr.h"
#include "graph_dialog.h"
#include "graph_view.h"
#include "live_data_source.h"
#include "record_control.h"
#include "style_sheet.h"

namespace {

// Pixels of the trace colour (#27637A from the style sheet) within half a slot of the slot's
// zero line (the lower edge of its band).
int tracePixels(const QImage& image, const GraphView& view, int slot) {
    const float band = view.GetTickSpacing() * static_cast<float>(view.GetTicksPerGraph());
    const float zero = 0.95f - static_cast<float>(slot + 1) * band;
    const int top = view.ToPixel(zero + band / 2);
    const int bottom = view.ToPixel(zero - band / 2);
    const QColor trace(0x27, 0x63, 0x7A);
    int count = 0;
    for (int y = std::max(0, top); y < std::min(image.height(), bottom); ++y) {
        for (int x = 110; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - trace.red()) < 40 &&
                std::abs(pixel.green() - trace.green()) < 40 &&
                std::abs(pixel.blue() - trace.blue()) < 40) {
                ++count;
            }
        }
    }
    return count;
}

TEST(LiveViewer, ShowsMovingTracesAndShutsDownWhenClosed) {
    chassis_sim::SimConfig config;
    config.addresses = {"127.0.66.1", "127.0.66.2"};
    config.sensors = 4;
    config.mainsHz = 50;
    config.log = false;
    chassis_sim::ChassisSimulator sim(config);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;

    qApp->setStyleSheet(loadStyleSheet());
    testing::internal::CaptureStdout();
    std::vector<std::string> unreachable;
    auto viewer = LiveViewer::start(config.addresses, 50, unreachable);
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(unreachable.empty());
    EXPECT_EQ(viewer->window().windowTitle(), "live_stream - 127.0.66.1, 127.0.66.2");
    EXPECT_EQ(viewer->source()->GetLineFreq(), 50);
    viewer->window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer->window()));

    GraphView& view = *viewer->window().view();
    // The layout follows the data-ready notice; then about a second of samples. Everything is
    // measured first and checked once standard output is back, so failures are not swallowed.
    const bool laidOut = QTest::qWaitFor([&] { return view.GetNumGraphsOnScreen() >= 4; }, 10000);
    QTest::qWait(laidOut ? 2000 : 0);
    const QImage first = view.grabFramebuffer();
    QTest::qWait(500);
    const QImage later = view.grabFramebuffer();
    std::vector<int> pixels;
    for (int slot = 0; slot < 4; ++slot) {
        pixels.push_back(tracePixels(first, view, slot));
    }
    const int sweepPos = view.GetSweepPos();

    viewer->window().close();
    viewer.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(laidOut) << out;
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_GT(pixels[slot], 100) << "slot " << slot;
    }
    EXPECT_NE(first, later);  // the traces move
    EXPECT_GT(sweepPos, 1000);
    EXPECT_NE(out.find("Synced on "), std::string::npos) << out;
    EXPECT_NE(out.find("Closing graphDialog\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Stopping aggregator\n"), std::string::npos) << out;
    EXPECT_EQ(DeviceMgr::GetInstance()->getActiveConnections().second, 0u);
}

TEST(RecordControlText, SuffixElapsedTimeAndSize) {
    EXPECT_EQ(RecordControl::withFifSuffix("/tmp/a"), "/tmp/a.fif");
    EXPECT_EQ(RecordControl::withFifSuffix("/tmp/a.FIF"), "/tmp/a.FIF");
    EXPECT_EQ(RecordControl::withFifSuffix("/tmp/a.fif.txt"), "/tmp/a.fif.txt.fif");
    const struct {
        qint64 ms;
        const char* text;
    } times[] = {{0, "0:00"},        {59999, "0:59"},      {61000, "1:01"},
                 {3599000, "59:59"}, {3600000, "1:00:00"}, {36061000, "10:01:01"}};
    for (const auto& t : times) {
        EXPECT_EQ(RecordControl::elapsedText(t.ms), t.text) << t.ms;
    }
    EXPECT_EQ(RecordControl::sizeText(0), "0.0 MB");
    EXPECT_EQ(RecordControl::sizeText(12345678), "12.3 MB");
    EXPECT_EQ(RecordControl::sizeText(2100000000), "2.1 GB");
}

// The Record button in the window: a press asks for the file (".fif" added), the line beside
// it counts time and size while the button stays down, a second press closes the file; a
// file that cannot be created releases the button and says why.
TEST(LiveViewer, RecordButtonRecordsUntilPressedAgain) {
    chassis_sim::SimConfig config;
    config.addresses = {"127.0.66.3"};
    config.sensors = 2;
    config.log = false;
    chassis_sim::ChassisSimulator sim(config);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    QTemporaryDir dir;

    qApp->setStyleSheet(loadStyleSheet());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> unreachable;
    auto viewer = LiveViewer::start(config.addresses, 60, unreachable);
    ASSERT_NE(viewer, nullptr);
    viewer->window().show();
    RecordControl& control = viewer->recordControl();
    QPushButton* button = viewer->window().findChild<QPushButton*>("recordButton");
    ASSERT_EQ(button, control.button());
    EXPECT_EQ(button->text(), "Record");
    EXPECT_EQ(button->parentWidget()->parentWidget(), &viewer->window());

    int asked = 0;
    QString answer;
    control.setPathAsker([&] {
        ++asked;
        return answer;
    });
    button->click();  // cancelled
    const bool cancelledStaysUp = !button->isChecked() && !control.isRecording();

    answer = dir.filePath("take1");
    button->click();
    const bool recording = button->isChecked() && control.isRecording();
    const bool counted =
        QTest::qWaitFor([&] { return control.statusLabel()->text().startsWith("0:01  "); }, 10000);
    const QString during = control.statusLabel()->text();
    button->click();
    const bool stopped = !button->isChecked() && !control.isRecording();
    const QString saved = control.statusLabel()->text();
    const auto status =
        std::dynamic_pointer_cast<LiveDataSource>(viewer->source())->GetRecordingStatus();

    answer = dir.filePath("missing/take2");
    button->click();
    const bool refusedUp = !button->isChecked() && !control.isRecording();
    const QString refused = control.statusLabel()->text();

    viewer->window().close();
    viewer.reset();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(cancelledStaysUp);
    EXPECT_TRUE(recording);
    EXPECT_TRUE(counted) << during.toStdString();
    EXPECT_TRUE(during.endsWith(" MB")) << during.toStdString();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(saved.startsWith("Saved take1.fif (0:0")) << saved.toStdString();
    EXPECT_EQ(status.state, LiveRecorder::State::Finished);
    EXPECT_EQ(status.path, dir.filePath("take1.fif"));
    EXPECT_GT(status.samples, 1000);
    EXPECT_EQ(QFile(dir.filePath("take1.fif")).size(), status.bytes);
    EXPECT_TRUE(refusedUp);
    EXPECT_TRUE(refused.startsWith("Cannot record to " + dir.filePath("missing/take2.fif")))
        << refused.toStdString();
    EXPECT_NE(err.find("Cannot record to "), std::string::npos) << err;
}

}  // namespace
