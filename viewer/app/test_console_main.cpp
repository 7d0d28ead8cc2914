// test_console [--graph] [FILE]: the 3D helmet with the buttons that load a recording, open
// graph windows on it and show the chassis dialog. With FILE the recording is loaded at once;
// with --graph a graph window on all its channels opens as soon as it is ready.
#include <QApplication>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "graph_dialog.h"
#include "log_line.h"
#include "signal_quitter.h"
#include "style_sheet.h"
#include "test_console_args.h"
#include "test_dialog.h"
#include "window_picture.h"

namespace {

// PATH for the console, PATH-1.png, PATH-2.png, ... for its graph windows in opening order
// (a ".png" at the end of PATH is left out before the number).
std::string graphPicturePath(const std::string& path, std::size_t n) {
    const std::string suffix = ".png";
    const bool png = path.size() > suffix.size() &&
                     path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    return (png ? path.substr(0, path.size() - suffix.size()) : path) + "-" + std::to_string(n) +
           ".png";
}

// A diagnostic for machines without a screen: VIEWER_SCREENSHOT=PATH saves pictures of the
// console and its graph windows after VIEWER_SCREENSHOT_AFTER_MS (default 5000) and closes the
// console, which ends the program.
void scheduleScreenshotFromEnvironment(TestDialog& console) {
    const char* path = std::getenv("VIEWER_SCREENSHOT");
    if (path == nullptr || *path == '\0') {
        return;
    }
    const char* delay = std::getenv("VIEWER_SCREENSHOT_AFTER_MS");
    const std::string target = path;
    QTimer::singleShot(delay != nullptr ? std::atoi(delay) : 5000, &console, [&console, target] {
        saveWindowPicture(console, target);
        const auto& windows = console.graphWindows();
        for (std::size_t i = 0; i < windows.size(); ++i) {
            saveWindowPicture(*windows[i], graphPicturePath(target, i + 1));
        }
        console.close();
    });
}

}  // namespace

int main(int argc, char* argv[]) {
    const TestConsoleArgs args = scanTestConsoleArgs(std::vector<std::string>(argv, argv + argc));
    if (!args.error.empty()) {
        errLine("test_console: " + args.error);
        errLine(testConsoleUsage());
        return TEST_CONSOLE_USAGE_STATUS;
    }
    if (args.help) {
        outLine(testConsoleUsage());
        return 0;
    }

    QApplication app(argc, argv);
    app.setStyleSheet(loadStyleSheet());

    auto console = std::make_unique<TestDialog>();
    console->setWindowTitle("test_console");
    console->openGraphWhenReady(args.graph);
    const SignalQuitter quitter({SIGINT, SIGTERM});
    scheduleScreenshotFromEnvironment(*console);
    console->show();
    if (!args.file.empty()) {
        console->loadFile(QString::fromStdString(args.file));
    }
    const int status = app.exec();
    console.reset();  // graph windows and the playback source stop with it
    return status;
}
