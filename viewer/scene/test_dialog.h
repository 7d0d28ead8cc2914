#pragma once

#include <QDialog>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class DataSource;
class GraphDialog;
class QCloseEvent;
class QKeyEvent;
class QProgressBar;
class QPushButton;
class SceneView;

// The test console: the 3D helmet above a row of buttons that load a FIFF recording and replay
// it, open graph windows on it, show the chassis dialog, and close the console. While a
// recording loads, a progress bar under the buttons shows how far it has come.
//
// "Graph" is usable once the loaded source is ready; "Load" is not while a load runs. A new
// load, and closing the console, close the graph windows and release the source. Graph windows
// are destroyed when closed: each holds the source, which stops only when the last holder lets
// it go.
class TestDialog : public QDialog {
    Q_OBJECT

public:
    TestDialog();
    ~TestDialog() override;
    TestDialog(const TestDialog&) = delete;
    TestDialog& operator=(const TestDialog&) = delete;

    // Replays the recording at `path`, as if it had been chosen in the file dialog.
    void loadFile(const QString& path);
    // When on, the next time a source becomes ready one graph window on all its channels opens.
    void openGraphWhenReady(bool on);
    // Opens one graph window on the data source: on `channels` (the source's indices, in the
    // order to show them), or on every channel when empty; while the source loads, once the
    // load has ended. Nothing without a source.
    void addGraph(std::vector<int> channels = {});
    void stopData();
    void closeAllGraphs();

    // The open graph windows, in opening order.
    const std::vector<GraphDialog*>& graphWindows() const { return _graphWindows; }
    SceneView* sceneView() const { return _sceneView; }
    std::shared_ptr<DataSource> dataSource() const { return _dataSource; }

Q_SIGNALS:
    void sigResetAllGraphs();
    // A graph window has been opened and shown.
    void sigGraphOpened(GraphDialog* window);

public Q_SLOTS:
    void loadFif();
    void addGraphDialog();
    void connectChassis();
    void handleDataReady();
    // Opens a graph window on exactly the named channels, in the order of the list.
    void handleGraphDialogResponse(QStringList& list);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The current source has finished its load, whatever the outcome.
    void handleSourceReady();
    bool isCurrentSource(const std::weak_ptr<DataSource>& source) const;
    void resetAllGraphs();

    SceneView* _sceneView = nullptr;
    std::shared_ptr<DataSource> _dataSource;
    std::vector<GraphDialog*> _graphWindows;
    QPushButton* _graphButton = nullptr;
    QPushButton* _loadButton = nullptr;
    QProgressBar* _loadProgress = nullptr;
    QMetaObject::Connection _readyConnection;
    QMetaObject::Connection _progressConnection;
    bool _sourceReady = false;                     // the current source has finished loading
    std::vector<std::vector<int>> _pendingGraphs;  // asked for while the source loads
    bool _graphWhenReady = false;
    bool _resettingGraphs = false;
};
