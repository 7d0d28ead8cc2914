// The test console: its form, the buttons and the progress bar through a load, graph windows
// on the loaded recording (every channel or a chosen few, handed the ready state, destroyed
// when closed, reset together), the chassis dialogs, a file that cannot be replayed, and
// closing the console.
#include "test_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chassis_dialog.h"
#include "data_source.h"
#include "gl_test_support.h"
#include "graph_dialog.h"
#include "graph_select_dialog.h"
#include "graph_view.h"
#include "mne_fixture.h"
#include "scene_test_support.h"
#include "scene_view.h"

namespace {

// The longest waitUntilReady polls for the end of one load before reporting failure.
constexpr int READY_TIMEOUT_MS = 20000;
// In the row's left-to-right order, which is also the order enabledButtons reports, so every
// comparison against it checks order as well.
const QStringList ALL_BUTTONS = {"Load", "Graph", "Connect", "Close"};
// The 250 Hz recording plays these four channels, in this order.
const std::vector<int> ALL_CHANNELS = {0, 1, 2, 3};
// Compared whole, trailing newline included, against the error output of a request that opens no
// window.
const std::string NONE_FOUND = "No graph opened: none of the chosen channels was found\n";

// Keeps the order of GetLabels, so a comparison against channel names also checks the order of the
// labels.
QStringList labelTexts(const GraphView& view) {
    QStringList texts;
    for (const ChannelLabel& label : view.GetLabels()) {
        texts.append(label.text.text());
    }
    return texts;
}

// Found by object name; the result is dereferenced without a check.
QPushButton* playButton(GraphDialog& window) {
    return window.findChild<QPushButton*>("playButton");
}

// Pauses a graph window with its own button.
void pause(GraphDialog& window) {
    // Callers pause only windows that are playing, and afterwards expect the button to read
    // "Play".
    QTest::mouseClick(playButton(window), Qt::LeftButton);
}

// A console that was only constructed, never shown or loaded: top-level, 1024×720, with no source
// and no graph windows.
TEST(TestDialogForm, SceneViewAboveTheButtonsAndAHiddenProgressBar) {
    TestDialog console;
    EXPECT_EQ(console.parent(), nullptr);
    EXPECT_TRUE(console.isWindow());
    EXPECT_EQ(console.size(), QSize(1024, 720));
    EXPECT_EQ(console.dataSource(), nullptr);
    EXPECT_TRUE(console.graphWindows().empty());

    SceneView* view = console.sceneView();
    ASSERT_NE(view, nullptr);
    // What the view asks for; once shown, format() gives what the context has.
    const QSurfaceFormat format = view->format();
    EXPECT_EQ(format.renderableType(), QSurfaceFormat::OpenGL);
    EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);
    EXPECT_EQ(format.version(), qMakePair(3, 3));
    EXPECT_EQ(format.samples(), 4);
    EXPECT_EQ(format.depthBufferSize(), 24);
    EXPECT_EQ(view->focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(view->minimumSize(), QSize(640, 400));
    // The view already holds focus before the console is ever shown.
    EXPECT_EQ(console.focusWidget(), view);

    auto* layout = qobject_cast<QVBoxLayout*>(console.layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins());
    EXPECT_EQ(layout->spacing(), 0);
    // Three rows from top to bottom: the view, the button row, the progress bar.
    ASSERT_EQ(layout->count(), 3);
    EXPECT_EQ(layout->itemAt(0)->widget(), view);
    auto* row = qobject_cast<QHBoxLayout*>(layout->itemAt(1)->layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->contentsMargins(), QMargins());
    EXPECT_EQ(row->spacing(), 6);
    // The four buttons sit at 0, 1, 2 and 4, and the stretch at 3 pushes Close to the right edge.
    ASSERT_EQ(row->count(), 5);
    QStringList texts;
    for (const int i : {0, 1, 2, 4}) {
        auto* button = qobject_cast<QPushButton*>(row->itemAt(i)->widget());
        ASSERT_NE(button, nullptr) << i;
        texts.append(button->text());
    }
    EXPECT_EQ(texts, ALL_BUTTONS);
    EXPECT_NE(row->itemAt(3)->spacerItem(), nullptr) << "the stretch before Close";
    auto* progress = qobject_cast<QProgressBar*>(layout->itemAt(2)->widget());
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->objectName(), "loadProgress");
    // isHidden and not isVisible: the console is never shown here, so isVisible would be false
    // either way.
    EXPECT_TRUE(progress->isHidden());
}

// A console shown on screen, and the MNE-written 250 Hz recording.
class TestDialogTest : public testing::Test {
protected:
    // The fixture loader returns an empty string on success and error text otherwise, so the
    // assertion prints the reason. Each test starts with a new console already on screen.
    void SetUp() override {
        ASSERT_EQ(mne_fixture::load("rate250", fixture), QString());
        console = std::make_unique<TestDialog>();
        showConsole();
    }
    // The console is destroyed while stdout and stderr are captured, so whatever it prints while
    // shutting down stays out of the test's output.
    void TearDown() override {
        CapturedOutput out(CapturedOutput::Out);
        CapturedOutput err(CapturedOutput::Err);
        console.reset();
    }

    // Also called again in the closing test, where each pass leaves the console hidden.
    void showConsole() {
        console->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(console.get()));
    }
    QPushButton* button(const char* name) const { return console->findChild<QPushButton*>(name); }
    QProgressBar* progress() const { return console->findChild<QProgressBar*>("loadProgress"); }
    // The texts of the enabled buttons, left to right.
    QStringList enabledButtons() const {
        // Buttons that are missing count as disabled instead of failing here.
        QStringList enabled;
        for (const char* name : {"loadButton", "graphButton", "connectButton", "closeButton"}) {
            const QPushButton* b = button(name);
            if (b != nullptr && b->isEnabled()) {
                enabled.append(b->text());
            }
        }
        return enabled;
    }
    // An enabled Graph button is the sign that a load has ended, even a load that failed. qWaitFor
    // keeps the event loop running while it polls, so the source's queued notices get delivered.
    bool waitUntilReady() {
        return QTest::qWaitFor([this] { return button("graphButton")->isEnabled(); },
                               READY_TIMEOUT_MS);
    }
    bool load(const QString& path) {
        console->loadFile(path);
        return waitUntilReady();
    }
    // The newest window, since windows are appended in the order they open. Null when the request
    // opened nothing, for example while a load is still running.
    GraphDialog* addGraph() {
        console->addGraph();
        return console->graphWindows().empty() ? nullptr : console->graphWindows().back();
    }

    // Holds the paths of the recording; fifPath is the one the tests load.
    mne_fixture::MneFixture fixture;
    std::unique_ptr<TestDialog> console;
};

// Before a load, Graph is disabled. While loading, Load and Graph are both disabled and the bar
// shows 0. Afterwards every button is enabled and the bar is hidden at its maximum.
TEST_F(TestDialogTest, ButtonsAndProgressBarFollowALoad) {
    EXPECT_EQ(enabledButtons(), QStringList({"Load", "Connect", "Close"}));
    EXPECT_FALSE(progress()->isVisible());

    CapturedOutput out(CapturedOutput::Out);
    console->loadFile(fixture.fifPath);
    // The source's notices arrive queued: until the event loop runs, the load is under way.
    EXPECT_EQ(enabledButtons(), QStringList({"Connect", "Close"}));
    EXPECT_TRUE(progress()->isVisible());
    EXPECT_EQ(progress()->value(), 0);

    ASSERT_TRUE(waitUntilReady());
    EXPECT_EQ(enabledButtons(), ALL_BUTTONS);
    EXPECT_FALSE(progress()->isVisible());
    // The bar keeps its last value after it is hidden.
    EXPECT_EQ(progress()->value(), progress()->maximum()) << "the load's last report";
    ASSERT_NE(console->dataSource(), nullptr);
    EXPECT_EQ(console->dataSource()->GetNumChannels(), 4);
}

TEST_F(TestDialogTest, GraphWindowsShowTheReadySourceAndTheNextLoadClosesThem) {
    CapturedOutput out(CapturedOutput::Out);
    ASSERT_TRUE(load(fixture.fifPath));
    std::vector<GraphDialog*> opened;
    // Connected after the load, so only the windows that addGraph opens are recorded.
    QObject::connect(console.get(), &TestDialog::sigGraphOpened,
                     [&](GraphDialog* window) { opened.push_back(window); });
    addGraph();
    addGraph();
    ASSERT_EQ(console->graphWindows().size(), 2u);
    EXPECT_EQ(opened, console->graphWindows());
    for (GraphDialog* window : console->graphWindows()) {
        EXPECT_TRUE(window->isVisible());
        // With no list given, every channel is graphed, in channel order.
        EXPECT_EQ(window->view()->GetChannels(), ALL_CHANNELS);
        // The source was ready before the window existed: the console handed that over.
        EXPECT_NE(window->GetSelectedScaling(), -1);
    }

    // weak_ptr so the test does not keep the source alive itself; expiry proves that both the
    // console and the windows let it go.
    const std::weak_ptr<DataSource> first = console->dataSource();
    // QPointer turns null when the window is deleted, so deletion can be checked without a
    // dangling pointer.
    const QPointer<GraphDialog> a = console->graphWindows()[0];
    const QPointer<GraphDialog> b = console->graphWindows()[1];
    // Checked before any waiting: starting a new load closes the old windows at once.
    console->loadFile(fixture.fifPath);
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    EXPECT_TRUE(console->graphWindows().empty());
    EXPECT_TRUE(first.expired()) << "the first recording's source runs on";
    ASSERT_TRUE(waitUntilReady());
    EXPECT_EQ(console->dataSource()->GetNumChannels(), 4);
}

// A window asked for during the load and one asked for on readiness open when the load ends,
// each given the ready state once; the request on readiness is for one window, not for every
// later load.
TEST_F(TestDialogTest, GraphWindowsAskedForWhileLoadingOpenReadyOnce) {
    CapturedOutput out(CapturedOutput::Out);
    std::vector<GraphDialog*> opened;
    QObject::connect(console.get(), &TestDialog::sigGraphOpened,
                     [&](GraphDialog* window) { opened.push_back(window); });
    // Set before the load starts: one window over every channel once readiness arrives.
    console->openGraphWhenReady(true);
    console->loadFile(fixture.fifPath);
    // A list given during the load is held until readiness; no window opens yet.
    console->addGraph({2, 0});
    EXPECT_TRUE(console->graphWindows().empty());
    ASSERT_TRUE(waitUntilReady());
    // Takes the output logged so far, so the count below covers this load only.
    const std::string log = out.take();

    ASSERT_EQ(console->graphWindows().size(), 2u);
    EXPECT_EQ(opened, console->graphWindows());
    // The held list opens first, keeping the order it was given in; the readiness request opens
    // second.
    EXPECT_EQ(console->graphWindows()[0]->view()->GetChannels(), std::vector<int>({2, 0}));
    EXPECT_EQ(console->graphWindows()[1]->view()->GetChannels(), ALL_CHANNELS);
    for (GraphDialog* window : console->graphWindows()) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(window->GetSelectedScaling(), -1);
    }
    // One "Data ready" per window: each got the ready state exactly once.
    EXPECT_EQ(occurrences(log, "Data ready\n"), 2u);

    CapturedOutput more(CapturedOutput::Out);
    // The readiness request is not renewed, so this load opens no window.
    ASSERT_TRUE(load(fixture.fifPath));
    EXPECT_TRUE(console->graphWindows().empty());
}

TEST_F(TestDialogTest, AChosenListGraphsExactlyThoseChannelsInItsOrder) {
    CapturedOutput out(CapturedOutput::Out);
    ASSERT_TRUE(load(fixture.fifPath));
    // Each case: the names handed in as the dialog's response, the channels expected in the
    // window, and the exact error output.
    const struct {
        const char* what;
        QStringList names;
        std::vector<int> channels;  // none: no window
        std::string error;
    } cases[] = {
        {"three, not in channel order", {"EEG-42", "VT0001-BZ_OL", "Input1"}, {3, 0, 2}, ""},
        {"an unknown name left out",
         {"Input1", "MEG9999", "VT0001-BZ_CL"},
         {2, 1},
         "No channel named MEG9999\n"},
        {"none found", {"MEG9999"}, {}, "No channel named MEG9999\n" + NONE_FOUND},
        {"nothing chosen", {}, {}, NONE_FOUND},
    };
    // Every case starts with no windows open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console->closeAllGraphs();
        // A copy, leaving the const case table untouched whatever the handler does with its
        // argument.
        QStringList names = c.names;
        CapturedOutput err(CapturedOutput::Err);
        console->handleGraphDialogResponse(names);
        // Each unknown name is reported on its own line, followed by NONE_FOUND when nothing was
        // left; "none found" expects both lines in that order.
        EXPECT_EQ(err.take(), c.error);
        if (c.channels.empty()) {
            EXPECT_TRUE(console->graphWindows().empty());
            continue;
        }
        ASSERT_EQ(console->graphWindows().size(), 1u);
        GraphDialog* window = console->graphWindows().front();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(window->view()->GetChannels(), c.channels);
        QStringList shown;
        // The expected labels are the source's names for these channels in the chosen order: {3,
        // 0, 2} gives EEG-42, VT0001-BZ_OL, Input1.
        for (const int channel : c.channels) {
            shown.append(QString::fromStdString(console->dataSource()->GetChannelName(channel)));
        }
        EXPECT_EQ(labelTexts(*window->view()), shown);
    }
}

// The whole way a user takes: "Graph", three entries moved across one by one, "Graph".
TEST_F(TestDialogTest, TheSelectionDialogsChoiceOpensTheGraph) {
    CapturedOutput out(CapturedOutput::Out);
    ASSERT_TRUE(load(fixture.fifPath));
    const QStringList chosen = {"Input1", "VT0001-BZ_CL", "VT0001-BZ_OL"};
    // The selection dialog is modal, so the Graph click does not return until it closes. A zero
    // timer runs these steps inside the dialog's own loop.
    QTimer::singleShot(0, console.get(), [&chosen] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<GraphSelectDialog*>(modal);
        // Closing whatever other modal widget is up lets the click return, so the test fails
        // instead of hanging.
        if (dialog == nullptr) {
            ADD_FAILURE() << "no channel selection dialog";
            if (modal != nullptr) {
                modal->close();
            }
            return;
        }
        auto* from = dialog->findChild<QListWidget*>("from_list");
        for (const QString& name : chosen) {
            // Clearing first moves exactly one name per press, so the names arrive in the order of
            // chosen.
            from->clearSelection();
            from->findItems(name, Qt::MatchExactly).front()->setSelected(true);
            QTest::mousePress(dialog->findChild<QPushButton*>("to_button"), Qt::LeftButton);
        }
        // This ends the dialog's loop and hands control back to the Graph click.
        QTest::mousePress(dialog->findChild<QPushButton*>("graph_button"), Qt::LeftButton);
    });
    QTest::mouseClick(button("graphButton"), Qt::LeftButton);
    ASSERT_EQ(console->graphWindows().size(), 1u);
    // Input1 is 2, VT0001-BZ_CL is 1 and VT0001-BZ_OL is 0, kept in the order they were moved.
    EXPECT_EQ(console->graphWindows().front()->view()->GetChannels(), std::vector<int>({2, 1, 0}));
}

TEST_F(TestDialogTest, GraphWindowsClosedByTheUserAreDestroyedAndForgotten) {
    const struct {
        const char* how;
        std::function<void(GraphDialog&)> close;
    } ways[] = {
        {"closed", [](GraphDialog& window) { window.close(); }},
        {"Escape", [](GraphDialog& window) { QTest::keyClick(&window, Qt::Key_Escape); }},
    };
    CapturedOutput out(CapturedOutput::Out);
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // Each way loads again first, and that load also closes any window the previous way left
        // open.
        ASSERT_TRUE(load(fixture.fifPath));
        const QPointer<GraphDialog> first = addGraph();
        const QPointer<GraphDialog> second = addGraph();
        way.close(*first);
        // The window may be destroyed only after close returns, so the test waits for the pointer
        // to clear.
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
        EXPECT_EQ(console->graphWindows(), std::vector<GraphDialog*>({second.data()}));
        ASSERT_FALSE(second.isNull());
        EXPECT_TRUE(second->isVisible());

        // The last holder of the source lets it go when it is closed.
        const std::weak_ptr<DataSource> source = console->dataSource();
        // The console releases its share of the source, but the open window still holds one.
        console->stopData();
        EXPECT_FALSE(source.expired());
        way.close(*second);
        ASSERT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }));
        EXPECT_TRUE(console->graphWindows().empty());
        EXPECT_TRUE(source.expired());
    }
}

TEST_F(TestDialogTest, AResetInOneGraphWindowResetsThemAll) {
    CapturedOutput out(CapturedOutput::Out);
    ASSERT_TRUE(load(fixture.fifPath));
    GraphDialog* a = addGraph();
    GraphDialog* b = addGraph();
    // Frames need a surface that is on screen, which grabGlFrame below relies on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(a));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(b));
    QSignalSpy resets(console.get(), &TestDialog::sigResetAllGraphs);

    pause(*b);
    ASSERT_TRUE(b->view()->IsPaused());
    ASSERT_EQ(playButton(*b)->text(), "Play");
    // R in the first window, acted on at its next frame.
    QTest::keyPress(a->view(), Qt::Key_R);
    grabGlFrame(*a->view());
    QTest::keyRelease(a->view(), Qt::Key_R);
    // At least one emission, because a held key may be acted on at more than one frame.
    EXPECT_GE(resets.count(), 1);
    EXPECT_FALSE(b->view()->IsPaused());
    EXPECT_EQ(playButton(*b)->text(), "Pause");

    // The console's signal on its own resets every window.
    pause(*a);
    pause(*b);
    // Emitted directly, with no key pressed anywhere, to show that every window acts on the
    // console's signal.
    Q_EMIT console->sigResetAllGraphs();
    for (GraphDialog* window : {a, b}) {
        EXPECT_FALSE(window->view()->IsPaused());
        EXPECT_EQ(playButton(*window)->text(), "Pause");
    }
}

TEST_F(TestDialogTest, AFileThatCannotBeReplayedLeavesTheConsoleUsable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notFiff = dir.filePath("notes.fif");
    QFile file(notFiff);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a recording\n");
    file.close();
    CapturedOutput out(CapturedOutput::Out);
    // One path that does not exist and one that exists but holds plain text.
    for (const QString& path : {dir.filePath("missing.fif"), notFiff}) {
        SCOPED_TRACE(path.toStdString());
        CapturedOutput err(CapturedOutput::Err);
        // A failed read still ends in readiness, so the wait succeeds and leaves an empty source
        // behind.
        ASSERT_TRUE(load(path));
        // Only the prefix is checked; the reason after ": " differs between the two files.
        EXPECT_NE(err.take().find("FifDataSource: cannot read " + path.toStdString() + ": "),
                  std::string::npos);
        EXPECT_EQ(enabledButtons(), ALL_BUTTONS);
        EXPECT_FALSE(progress()->isVisible());
        EXPECT_EQ(console->dataSource()->GetNumChannels(), 0);

        GraphDialog* window = addGraph();
        ASSERT_NE(window, nullptr);
        // A window with no channels still opens and renders a frame.
        EXPECT_TRUE(window->view()->GetChannels().empty());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_FALSE(grabGlFrame(*window->view()).isNull());
    }
    // Shows that a good load still works after the failures.
    ASSERT_TRUE(load(fixture.fifPath));
    EXPECT_EQ(console->dataSource()->GetNumChannels(), 4);
}

TEST_F(TestDialogTest, ConnectOpensOneChassisDialogEachTime) {
    // The dialogs are shown, not run in a loop of their own, so the second click goes through even
    // though the first dialog is application-modal.
    button("connectButton")->click();
    button("connectButton")->click();
    // Found as children of the console, which is their parent.
    const QList<ChassisDialog*> dialogs = console->findChildren<ChassisDialog*>();
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_NE(dialogs[0], dialogs[1]);
    for (ChassisDialog* dialog : dialogs) {
        EXPECT_EQ(dialog->parentWidget(), console.get());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle(), "Connect");
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    }
    // Opening chassis dialogs leaves the buttons as they were; Graph stays disabled because
    // nothing has been loaded.
    EXPECT_EQ(enabledButtons(), QStringList({"Load", "Connect", "Close"}));

    const QPointer<ChassisDialog> closed = dialogs[0];
    closed->close();
    // Closing deletes the dialog, possibly after close returns, so the test waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }));
    EXPECT_EQ(console->findChildren<ChassisDialog*>(), QList<ChassisDialog*>({dialogs[1]}));
}

TEST_F(TestDialogTest, ClosingTheConsoleStopsTheDataAndClosesItsGraphWindows) {
    const struct {
        const char* how;
        std::function<void(TestDialog&)> close;
    } ways[] = {
        {"Close", [](TestDialog& c) { c.findChild<QPushButton*>("closeButton")->click(); }},
        {"Escape", [](TestDialog& c) { QTest::keyClick(&c, Qt::Key_Escape); }},
    };
    CapturedOutput out(CapturedOutput::Out);
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // The previous pass hid the console, so it is shown again before each way.
        showConsole();
        ASSERT_TRUE(load(fixture.fifPath));
        const QPointer<GraphDialog> a = addGraph();
        const QPointer<GraphDialog> b = addGraph();
        const std::weak_ptr<DataSource> source = console->dataSource();
        way.close(*console);
        // Closing hides the console without destroying it, so the next pass reuses it.
        EXPECT_FALSE(console->isVisible());
        EXPECT_EQ(console->dataSource(), nullptr);
        EXPECT_TRUE(console->graphWindows().empty());
        EXPECT_TRUE(a.isNull());
        EXPECT_TRUE(b.isNull());
        // Expiry means the console and both windows all released the source.
        EXPECT_TRUE(source.expired()) << "the playback source runs on";
    }
}

}  // namespace
