/*
 * Tests reading a helmet geometry file: a header line, then one line per sensor giving a name,
 * three axis vectors and a position. readGeometry wraps ReadHelmetGeometry with captures of stdout
 * and stderr, so each test checks the exact messages printed along with the model matrices and
 * positions it fills. The cases build small scratch files to check how sensors are placed, which
 * lines are skipped or flagged, and then check the helmet file that ships.
 */
#include "helmet_geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene_test_support.h"

namespace {

// The column names read as three axis vectors (x, y, z, each with three components) and then the
// position; every scratch file starts with this line, and the reader counts it as no sensor.
const std::string HEADER = "name xx xy xz yx yy yz zx zy zz px py pz\n";

// Everything one read yields: the return value, the matrices and positions in file order, and the
// text printed to each stream.
struct Geometry {
    bool read = false;
    std::vector<QMatrix4x4> models;
    std::vector<QVector3D> positions;
    std::string out;
    std::string err;
};

Geometry readGeometry(const std::string& path) {
    Geometry g;
    CapturedOutput err(CapturedOutput::Err);
    CapturedOutput out(CapturedOutput::Out);
    g.read = ReadHelmetGeometry(path, g.models, g.positions);
    // take() runs while both captures are still alive, before they close at return.
    g.out = out.take();
    g.err = err.take();
    return g;
}

TEST(HelmetGeometryTest, PlacesEachSensorByItsAxesThenItsPosition) {
    ScratchFiles files;
    const std::string path =
        files.write("helmet.csv", HEADER +
                                      "S1 1 0 0 0 1 0 0 0 1 10 20 30\n"
                                      "S2 0 1 0 -1 0 0 0 0 1 10 20 30\n"
                                      "S3 +1 0 0 0 1e0 0 0 0 1 -1.5 2.25e1 .5\r\n");
    const Geometry g = readGeometry(path);
    ASSERT_TRUE(g.read);
    EXPECT_EQ(g.out, "Loading geometry file " + path + "\nLoaded 3 sensors\n");
    EXPECT_EQ(g.err, "");
    ASSERT_EQ(g.models.size(), 3u);
    ASSERT_EQ(g.positions.size(), 3u);

    // S1's axes are the identity, so its model is just the translation to its position.
    QMatrix4x4 translation;
    translation.translate(10, 20, 30);
    EXPECT_EQ(g.models[0], translation);
    EXPECT_EQ(g.positions[0], QVector3D(10, 20, 30));

    // 90 degrees about z, then the translation: local x points along helmet y.
    QMatrix4x4 turned = translation;
    turned.rotate(90, 0, 0, 1);
    EXPECT_TRUE(qFuzzyCompare(g.models[1], turned));
    // Worked: local x (1,0,0) turns to (0,1,0), then shifts by (10,20,30) to (10,21,30); local z
    // is unchanged by the turn, so (0,0,2) lands at (10,20,32).
    EXPECT_EQ(g.models[1].map(QVector3D(1, 0, 0)), QVector3D(10, 21, 30));
    EXPECT_EQ(g.models[1].map(QVector3D(0, 0, 2)), QVector3D(10, 20, 32));

    // S3 checks number forms: a leading plus, an exponent, a leading dot and a CRLF line end all
    // parse.
    EXPECT_EQ(g.positions[2], QVector3D(-1.5f, 22.5f, 0.5f));
}

// A header with no sensor lines still reads successfully and reports zero sensors, while a missing
// file returns false and prints nothing to either stream.
TEST(HelmetGeometryTest, HeaderAloneGivesNoSensorsAndAMissingFileSaysNothing) {
    ScratchFiles files;
    const std::string path = files.write("header.csv", HEADER);
    const Geometry headerOnly = readGeometry(path);
    EXPECT_TRUE(headerOnly.read);
    EXPECT_EQ(headerOnly.out, "Loading geometry file " + path + "\nLoaded 0 sensors\n");
    EXPECT_TRUE(headerOnly.models.empty());

    const Geometry missing = readGeometry(files.path("missing.csv"));
    EXPECT_FALSE(missing.read);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "");
    EXPECT_TRUE(missing.models.empty());
}

// A line that is not a name and 12 numbers is skipped and named; the sensors around it stay.
TEST(HelmetGeometryTest, MalformedLinesAreSkippedAndNamed) {
    const std::string cases[] = {
        "S2 1 0 0 0 1 0 0 0 1 5 6",                       // 11 numbers
        "S2 1 0 0 0 1 0 0 0 1 5 6 7 8",                   // 13 numbers
        "S2",                                             // a name alone
        "S2 1 0 0 0 1 0 0 0 1 5 six 7",                   // a word
        "S2 1 0 0 0 1 0 0 0 1 5 6x 7",                    // a number with trailing text
        "S2 1 0 0 0 1 0 0 0 1 5 6 nan",                   // not a finite number
        "S2 1 0 0 0 1 0 0 0 1 5 6 inf",                   //
        "S2 1 0 0 0 1 0 0 0 1 5 6 1e39",                  // beyond a float
        "S2,1,0,0,0,1,0,0,0,1,5,6,7",                     // commas
        std::string("S2 1 0 0 0 1 0 0 0 1 5 6 7\0", 28),  // a stray byte
    };
    for (const std::string& bad : cases) {
        SCOPED_TRACE(bad);
        ScratchFiles files;
        const std::string path =
            files.write("helmet.csv", HEADER + "S1 1 0 0 0 1 0 0 0 1 1 2 3\n" + bad +
                                          "\nS3 1 0 0 0 1 0 0 0 1 4 5 6\n");
        const Geometry g = readGeometry(path);
        EXPECT_TRUE(g.read);
        // The same message covers every kind of fault, naming the line number and the path.
        EXPECT_EQ(g.err, "Skipping line 3 of " + path + ": expected a name and 12 numbers\n");
        // Only the good neighbours remain, in order, so a bad line adds neither a matrix nor a
        // position.
        EXPECT_EQ(g.positions, (std::vector<QVector3D>{{1, 2, 3}, {4, 5, 6}}));
        EXPECT_EQ(g.models.size(), 2u);
        EXPECT_NE(g.out.find("Loaded 2 sensors\n"), std::string::npos);
    }
}

// Empty lines and whitespace-only lines, before and after a sensor, are passed over without a
// message.
TEST(HelmetGeometryTest, BlankLinesHoldNoSensorAndAreNotReported) {
    ScratchFiles files;
    const std::string path =
        files.write("helmet.csv", HEADER + "\n  \t\nS1 1 0 0 0 1 0 0 0 1 1 2 3\n\n");
    const Geometry g = readGeometry(path);
    EXPECT_EQ(g.err, "");
    EXPECT_EQ(g.positions, (std::vector<QVector3D>{{1, 2, 3}}));
}

// Axes that are not orthonormal are drawn as given; the file is reported once.
TEST(HelmetGeometryTest, SkewedAxesAreKeptAndReportedOnce) {
    ScratchFiles files;
    const std::string path = files.write("helmet.csv", HEADER +
                                                           "S1 1 0 0 0 1 0 0 0 1 0 0 0\n"
                                                           "S2 1 0 0 0 1 0 0 0 1.01 0 0 0\n"
                                                           "S3 1 0 0 0.1 1 0 0 0 1 0 0 0\n"
                                                           "S4 1 0 0 0 1 0 0 0 1.0005 0 0 0\n");
    const Geometry g = readGeometry(path);
    EXPECT_EQ(g.models.size(), 4u);
    EXPECT_EQ(g.err, "Line 3 of " + path +
                         ": the sensor's axes are not orthonormal (2 lines like it), drawn as "
                         "given\n");
    // The given scale is kept: a z axis of length 1.01 maps local (0,0,100) to (0,0,101).
    EXPECT_EQ(g.models[1].map(QVector3D(0, 0, 100)), QVector3D(0, 0, 101));
}

// The helmet that ships: 100 sensors with clean frames, every sensor's z axis pointing away
// from the helmet's centre.
TEST(HelmetGeometryTest, ShippedHelmetHasOneHundredOutwardSensors) {
    // The path is relative, so the test has to run from a directory whose parent holds resources.
    const Geometry g = readGeometry("../resources/geometry/helmet_alpha2.csv");
    ASSERT_TRUE(g.read);
    EXPECT_EQ(g.err, "");
    EXPECT_EQ(g.out,
              "Loading geometry file ../resources/geometry/helmet_alpha2.csv\n"
              "Loaded 100 sensors\n");
    ASSERT_EQ(g.models.size(), 100u);
    for (std::size_t i = 0; i < g.models.size(); ++i) {
        SCOPED_TRACE(i);
        // mapVector leaves out the translation, giving the sensor's z axis in helmet coordinates;
        // a positive dot product with its position means the axis points away from the origin, and
        // a determinant near 1 rules out scaling and mirroring.
        const QVector3D outward = g.models[i].mapVector(QVector3D(0, 0, 1));
        EXPECT_GT(QVector3D::dotProduct(outward, g.positions[i]), 0.0f);
        EXPECT_NEAR(g.models[i].determinant(), 1.0, 1e-3);
    }
}

}  // namespace
