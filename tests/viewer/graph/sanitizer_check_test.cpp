// Deliberate faults of ours on Qt's own paths. They run only on request (the sanitizer builds'
// sanitizer_reports_* tests), which expect the sanitizer to report them with the repository's
// suppressions and options in force: a suppression that named our code, or a library found on
// every GUI stack, would hide them.

#include <gtest/gtest.h>

#include <QOpenGLWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

class LeakingView : public QOpenGLWidget {
public:
    bool painted = false;

protected:
    void paintGL() override {
        // Several blocks whose only pointers are dropped: a stale copy left on a stack may
        // keep one reachable, not all of them.
        for (int i = 0; i < 16; ++i) {
            volatile char* block = new char[512];
            block[0] = static_cast<char>(i);
        }
        painted = true;
    }
};

TEST(SanitizerCheck, DISABLED_LeakInPaintIsReported) {
    LeakingView view;
    view.resize(64, 64);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.painted; }, 5000));
}

// A timer slot on the GUI thread and a plain thread write one counter without a lock.
TEST(SanitizerCheck, DISABLED_RaceWithATimerSlotIsReported) {
    int counter = 0;
    std::atomic<bool> done{false};
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++counter; });
    timer.start(1);
    std::thread writer([&] {
        while (!done.load(std::memory_order_relaxed)) {
            ++counter;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    QTest::qWait(200);
    done = true;
    writer.join();
    EXPECT_GT(counter, 0);
}

}  // namespace
