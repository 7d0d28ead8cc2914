// The test_console program: its command line, and a whole run that replays a recording with a
// graph window open, checked on the pictures it saves and on how it ends.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_console_args.h"

namespace {

TEST(TestConsoleArgs, CommandLines) {
    const struct {
        std::vector<std::string> args;
        std::string file;
        bool graph;
        bool help;
        std::string error;
    } cases[] = {
        {{"test_console"}, "", false, false, ""},
        {{"test_console", "a.fif"}, "a.fif", false, false, ""},
        {{"test_console", "--graph", "a.fif"}, "a.fif", true, false, ""},
        {{"test_console", "a.fif", "--graph"}, "a.fif", true, false, ""},
        {{"test_console", "--graph"}, "", true, false, ""},
        {{"test_console", "--help"}, "", false, true, ""},
        {{"test_console", "-x"}, "", false, false, "unknown option -x"},
        {{"test_console", "a.fif", "b.fif"},
         "a.fif",
         false,
         false,
         "more than one recording given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        const TestConsoleArgs args = scanTestConsoleArgs(c.args);
        EXPECT_EQ(args.file, c.file);
        EXPECT_EQ(args.graph, c.graph);
        EXPECT_EQ(args.help, c.help);
        EXPECT_EQ(args.error, c.error);
    }
}

// Pixels within `tolerance` of a colour, per channel.
int countNear(const QImage& image, QColor color, int tolerance) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            n += std::abs(p.red() - color.red()) <= tolerance &&
                         std::abs(p.green() - color.green()) <= tolerance &&
                         std::abs(p.blue() - color.blue()) <= tolerance
                     ? 1
                     : 0;
        }
    }
    return n;
}

int countBlue(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            n += p.blue() > 120 && p.blue() > 2 * p.red() + 30 && p.blue() > 2 * p.green() + 30;
        }
    }
    return n;
}

// `test_console --graph FILE` on a recording written by MNE-Python: the console shows the
// helmet (its blue active sensors), the graph window the recording's traces in the style
// sheet's trace colour; the console closing ends the program with status 0, and no thread is
// left behind to complain.
TEST(TestConsoleProgramGuiTest, ReplaysARecordingWithAGraphWindow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath("console.png");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");  // the program needs the X server, not offscreen
    environment.insert("VIEWER_SCREENSHOT", picture);
    environment.insert("VIEWER_SCREENSHOT_AFTER_MS", "4000");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(dir.path());  // resources come from the program's own directory
    program.start(TEST_CONSOLE_PROGRAM,
                  {"--graph", QStringLiteral(FIFF_DATA_DIR "/mne_rate250_raw.fif")});
    ASSERT_TRUE(program.waitForStarted(10000));
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    const std::string out = program.readAllStandardOutput().toStdString();
    const std::string err = program.readAllStandardError().toStdString();
    ASSERT_TRUE(ended) << out << err;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(program.exitCode(), 0) << err;
    EXPECT_EQ(err.find("QThread"), std::string::npos) << err;
    EXPECT_EQ(err.find("cannot read"), std::string::npos) << err;
    EXPECT_NE(out.find("Loaded 100 sensors"), std::string::npos) << out;
    EXPECT_NE(out.find("Channel: VT0001-BZ_OL ChannelType: 28"), std::string::npos);
    EXPECT_NE(out.find("Screenshot saved to " + picture.toStdString()), std::string::npos);

    const QImage console(picture);
    ASSERT_FALSE(console.isNull());
    EXPECT_GT(countBlue(console), 200) << "the helmet's active sensors";
    const QImage graph(dir.filePath("console-1.png"));
    ASSERT_FALSE(graph.isNull()) << "no picture of the graph window\n" << out;
    EXPECT_GT(countNear(graph, QColor(0x27, 0x63, 0x7A), 24), 300) << "traces";
}

}  // namespace
