/*
 * Builds the test console window and manages one replayed data source together with the graph
 * windows that share it. loadFile drops the old source and its windows, starts a new FifDataSource
 * and listens for its queued progress and ready notices. A notice is ignored when its weak pointer
 * no longer matches _dataSource. Graph requests made before the source is ready wait in
 * _pendingGraphs, and handleSourceReady opens them. Each opened window stays in _graphWindows
 * until it is destroyed. stopData and closeAllGraphs run on every reload, on close and in the
 * destructor, and Escape is routed through close so that they still run.
 */
#include "test_dialog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>
#include <memory>
#include <utility>
#include <vector>

#include "chassis_dialog.h"
#include "fif_data_source.h"
#include "graph_dialog.h"
#include "graph_select_dialog.h"
#include "graph_view.h"
#include "log_line.h"
#include "scene_view.h"
#include "view_surface_format.h"

namespace {

// Passed unchanged to every FifDataSource as its first two constructor arguments.
constexpr unsigned BUFFER_CAPACITY = 30000;
constexpr unsigned SECOND_SIZE = 10000;
// The progress bar's resolution: a load fraction of 0.25 shows as 250 of 1000.
constexpr int PROGRESS_STEPS = 1000;

// The object name lets the button be looked up with findChild.
QPushButton* makeButton(const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    return button;
}

}  // namespace

// With no parent and the Qt::Window flag, the console is a top-level window of its own.
TestDialog::TestDialog() : QDialog(nullptr, Qt::Window) {
    _sceneView = new SceneView();
    _sceneView->setFormat(viewSurfaceFormat());
    _sceneView->setFocusPolicy(Qt::TabFocus);
    _sceneView->setMinimumSize(640, 400);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_sceneView);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    _loadButton = makeButton(tr("Load"), "loadButton");
    _graphButton = makeButton(tr("Graph"), "graphButton");
    QPushButton* connectButton = makeButton(tr("Connect"), "connectButton");
    QPushButton* closeButton = makeButton(tr("Close"), "closeButton");
    buttons->addWidget(_loadButton);
    buttons->addWidget(_graphButton);
    buttons->addWidget(connectButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    // Graph stays disabled until a source is ready; handleDataReady enables it.
    _graphButton->setEnabled(false);
    connect(_loadButton, &QPushButton::clicked, this, &TestDialog::loadFif);
    connect(_graphButton, &QPushButton::clicked, this, &TestDialog::addGraphDialog);
    connect(connectButton, &QPushButton::clicked, this, &TestDialog::connectChassis);
    connect(closeButton, &QPushButton::clicked, this, &TestDialog::close);

    _loadProgress = new QProgressBar();
    _loadProgress->setObjectName("loadProgress");
    _loadProgress->setRange(0, PROGRESS_STEPS);
    _loadProgress->hide();
    layout->addWidget(_loadProgress);

    // A reset asked for by any graph window comes back here and reaches every window.
    connect(this, &TestDialog::sigResetAllGraphs, this, &TestDialog::resetAllGraphs);

    resize(1024, 720);
    _sceneView->setFocus();
}

TestDialog::~TestDialog() {
    stopData();
    closeAllGraphs();
}

void TestDialog::loadFif() {
    QFileDialog dialog(this, tr("Load file"));
    dialog.setNameFilter(tr("FIF files (*.fif)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) {
        return;
    }
    loadFile(files.first());
}

void TestDialog::loadFile(const QString& path) {
    // The old source and its windows are released before the new source starts, so two sources
    // never run side by side.
    _graphButton->setEnabled(false);
    stopData();
    closeAllGraphs();
    _loadButton->setEnabled(false);

    auto source = std::make_shared<FifDataSource>(BUFFER_CAPACITY, SECOND_SIZE, path.toStdString());
    _dataSource = source;
    _sourceReady = false;
    _loadProgress->setValue(0);
    _loadProgress->show();
    // Both notices come queued from the generator thread and may still arrive after a newer
    // load has replaced this source: only the current source's count.
    const std::weak_ptr<DataSource> loading = source;
    _readyConnection = connect(
        source.get(), &DataSource::sigDataReady, this,
        [this, loading] {
            if (isCurrentSource(loading)) {
                handleSourceReady();
            }
        },
        Qt::QueuedConnection);
    _progressConnection = connect(
        source.get(), &FifDataSource::sigLoadProgress, this,
        [this, loading](double fraction) {
            if (isCurrentSource(loading)) {
                _loadProgress->setValue(qRound(fraction * PROGRESS_STEPS));
            }
        },
        Qt::QueuedConnection);
    // Started only after both connections exist, so this source has no notice that goes
    // unconnected.
    source->Start();
}

bool TestDialog::isCurrentSource(const std::weak_ptr<DataSource>& source) const {
    const std::shared_ptr<DataSource> held = source.lock();
    // Fails for a source that was released (lock gives null) or replaced by a newer load (a
    // different pointer); after stopData, _dataSource is null and nothing matches.
    return held != nullptr && held == _dataSource;
}

void TestDialog::handleSourceReady() {
    _sourceReady = true;
    handleDataReady();
    std::vector<std::vector<int>> requested;
    // The pending requests are moved out before any window opens, so addGraph, which now sees
    // _sourceReady true, cannot append to the list being walked.
    requested.swap(_pendingGraphs);
    if (_graphWhenReady) {
        _graphWhenReady = false;
        // An openGraphWhenReady request adds one empty channel list, meaning all channels, and is
        // cleared so it serves one load only.
        requested.emplace_back();
    }
    for (std::vector<int>& channels : requested) {
        addGraph(std::move(channels));
    }
}

void TestDialog::handleDataReady() {
    _graphButton->setEnabled(true);
    _loadButton->setEnabled(true);
    _loadProgress->hide();
}

void TestDialog::openGraphWhenReady(bool on) {
    _graphWhenReady = on;
}

void TestDialog::addGraphDialog() {
    // The selector gets the current source, which may be null; a null source is also refused later
    // in handleGraphDialogResponse.
    GraphSelectDialog dialog(_dataSource);
    connect(&dialog, &GraphSelectDialog::sigResponse, this, &TestDialog::handleGraphDialogResponse);
    dialog.exec();
}

void TestDialog::handleGraphDialogResponse(QStringList& list) {
    if (!_dataSource) {
        return;
    }
    std::vector<int> channels = channelIndices(*_dataSource, list);
    if (channels.empty()) {
        // An empty subset would graph every channel: not what was asked for.
        errLine("No graph opened: none of the chosen channels was found");
        return;
    }
    addGraph(std::move(channels));
}

void TestDialog::addGraph(std::vector<int> channels) {
    if (!_dataSource) {
        return;
    }
    // The source announces its readiness once, from its own thread: a window made during the
    // load could miss that or get it besides the console's hand-over. It opens afterwards.
    if (!_sourceReady) {
        // Kept in request order and opened by handleSourceReady; stopData discards them.
        _pendingGraphs.push_back(std::move(channels));
        return;
    }
    auto* window = new GraphDialog(_dataSource, std::move(channels));
    window->setAttribute(Qt::WA_DeleteOnClose);
    // A window closed by the user is deleted and drops out of _graphWindows through this lambda.
    connect(window, &QObject::destroyed, this,
            [this, window] { std::erase(_graphWindows, window); });
    connect(window, &GraphDialog::sigResetRequested, this, &TestDialog::sigResetAllGraphs);
    window->show();
    _graphWindows.push_back(window);
    // The source is ready and announces it no more.
    window->handleDataReady();
    Q_EMIT sigGraphOpened(window);
}

void TestDialog::connectChassis() {
    // Parented to the console and deleted when it closes, so several chassis dialogs can be open
    // one after another.
    auto* dialog = new ChassisDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void TestDialog::stopData() {
    if (!_dataSource) {
        return;
    }
    // Queued notices already posted can still arrive; isCurrentSource rejects them once
    // _dataSource is reset below.
    disconnect(_readyConnection);
    disconnect(_progressConnection);
    // Graph windows may still hold the source; closeAllGraphs releases theirs.
    _dataSource.reset();
    _sourceReady = false;
    _pendingGraphs.clear();
    _loadProgress->hide();
}

void TestDialog::closeAllGraphs() {
    std::vector<GraphDialog*> windows;
    // Swapped out first, so the destroyed lambda erases from an empty vector and does not disturb
    // this loop.
    windows.swap(_graphWindows);
    for (GraphDialog* window : windows) {
        window->close();
        // Now rather than later: the window holds the source, which must not run on beside
        // the next one or outlive the event loop.
        delete window;
    }
}

void TestDialog::resetAllGraphs() {
    // Each window's reset announces itself through sigResetAllGraphs again.
    if (_resettingGraphs) {
        return;
    }
    // The rollback sets the flag back to false on leaving, so the next reset asked for by a window
    // is handled again.
    const QScopedValueRollback<bool> resetting(_resettingGraphs, true);
    // By index: a receiver of the signal may close a window meanwhile.
    for (std::size_t i = 0; i < _graphWindows.size(); ++i) {
        _graphWindows[i]->view()->requestReset();
    }
}

void TestDialog::closeEvent(QCloseEvent* event) {
    // Source and windows go before the dialog closes, as in the destructor; both calls do nothing
    // when there is nothing left.
    stopData();
    closeAllGraphs();
    QDialog::closeEvent(event);
}

void TestDialog::keyPressEvent(QKeyEvent* event) {
    // Escape rejects a dialog, which skips closeEvent: the data would run on.
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}
