/*
 * Builds and tears down the running viewer. start() connects the live source and checks that every
 * chassis was reached, then builds the window with its record control and starts the source. The
 * destructor undoes these steps in reverse order.
 */
#include "live_viewer.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include "device_mgr.h"
#include "graph_dialog.h"
#include "graph_view.h"
#include "live_data_source.h"
#include "log_line.h"
#include "record_control.h"
#include "window_picture.h"

std::unique_ptr<LiveViewer> LiveViewer::start(const std::vector<std::string>& addresses,
                                              int lineFreq, std::vector<std::string>& unreachable) {
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<LiveViewer> viewer(new LiveViewer());
    viewer->_source = std::make_shared<LiveDataSource>(30000, 10000, addresses);
    unreachable = viewer->_source->GetUnreachable();
    if (!unreachable.empty()) {
        return nullptr;  // the destructor stops the links
    }
    std::shared_ptr<DataSource> source = viewer->_source;
    source->SetLineFreq(lineFreq);
    viewer->_window = std::make_unique<GraphDialog>(source);
    QString title = "live_stream";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        title += (i == 0 ? " - " : ", ") + QString::fromStdString(addresses[i]);
    }
    viewer->_window->setWindowTitle(title);
    viewer->_record = new RecordControl(viewer->_source);
    viewer->_window->addControl(viewer->_record);
    viewer->_source->Start();
    return viewer;
}

LiveViewer::~LiveViewer() {
    // The recording ends (its file closed) before the window and the source go.
    if (_record != nullptr) {
        // The window owns _record, so it must be used before _window.reset() destroys it.
        _record->stopRecording();
    }
    _window.reset();
    _source.reset();
    // Stop and join the links now rather than during static destruction.
    DeviceMgr::GetInstance()->disconnect();
}

std::shared_ptr<DataSource> LiveViewer::source() const {
    return _source;
}

void LiveViewer::scheduleScreenshot(const std::string& path, int delayMs) {
    // The window is the timer's context object, so the call is dropped if the window is destroyed
    // first.
    QTimer::singleShot(delayMs, _window.get(), [this, path] {
        saveWindowPicture(*_window, path);
        _window->close();
    });
}
