/*
 * Tests the string splitter and the OBJ loading of QtMesh. A fixture makes an offscreen OpenGL
 * context current, builds the lighting program, writes the OBJ text to a scratch file and captures
 * what LoadObj prints. Each face corner becomes its own Vertex, so the expected vertex lists go
 * corner by corner in file order.
 */
#include "qt_mesh.h"

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QSurfaceFormat>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "scene_test_support.h"
#include "shader_program.h"

namespace {

// There is one piece more than there are delimiters found, so "1//3" gives three pieces with an
// empty middle and an empty input gives one empty piece. An empty delimiter leaves the string
// whole.
TEST(SplitTest, SplitsAtEveryDelimiterKeepingEmptyPieces) {
    struct Case {
        std::string s, delimiter;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"1//3", "/", {"1", "", "3"}},
        {"7", "/", {"7"}},
        {"", "/", {""}},
        {"/", "/", {"", ""}},
        {"4/5/6", "/", {"4", "5", "6"}},
        {"1/", "/", {"1", ""}},
        {"a::b::", "::", {"a", "b", ""}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.s + "' at '" + c.delimiter + "'");
        EXPECT_EQ(split(c.s, c.delimiter), c.pieces);
    }
}

// A mesh needs no context until it loads; an unloaded one says so on every draw.
TEST(QtMeshStateTest, UnloadedMeshReportsEachDraw) {
    // No context is current here; each Draw on the unloaded mesh writes its own error line.
    QtMesh mesh;
    EXPECT_FALSE(mesh.IsLoaded());
    CapturedOutput err(CapturedOutput::Err);
    mesh.Draw();
    mesh.Draw();
    EXPECT_EQ(err.take(),
              "Failed to Draw because mesh wasn't loaded\n"
              "Failed to Draw because mesh wasn't loaded\n");
}

// Loads meshes with a 3.3 core context current on an offscreen surface and the lighting
// program linked, as the view does in its OpenGL initialisation.
class QtMeshTest : public testing::Test {
protected:
    struct Load {
        bool loaded = false;
        std::string path;
        std::string out;
        std::string err;
    };

    // The context must be current before the program is built, and the ASSERTs stop the test when
    // no surface or context can be made.
    void SetUp() override {
        const QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        surface.setFormat(format);
        surface.create();
        ASSERT_TRUE(surface.isValid()) << "no offscreen surface: run under Xvfb with xcb";
        context.setFormat(format);
        ASSERT_TRUE(context.create()) << "no OpenGL context: run under Xvfb with xcb";
        ASSERT_TRUE(context.makeCurrent(&surface));
        program.uniforms = {QStringLiteral("model")};
        program.create();
    }

    void TearDown() override {
        // The mesh and program are torn down only once the context is current again; if it cannot
        // be made current, nothing is destroyed here.
        if (context.makeCurrent(&surface)) {
            mesh.reset();
            program.destroy();
            context.doneCurrent();
        }
    }

    Load load(const std::string& content, const std::string& name = "mesh.obj") {
        Load result;
        // Empty content writes no file, so the path names one that does not exist.
        result.path = content.empty() ? files.path(name) : files.write(name, content);
        CapturedOutput err(CapturedOutput::Err);
        CapturedOutput out(CapturedOutput::Out);
        // Each load replaces the mesh with a fresh one, and the old one is destroyed while the
        // context from SetUp is still current.
        mesh = std::make_unique<QtMesh>();
        result.loaded = mesh->LoadObj(result.path, program.shaderProgram());
        result.out = out.take();
        result.err = err.take();
        return result;
    }

    const std::vector<Vertex>& vertices() const { return mesh->GetVertices(); }

    QOffscreenSurface surface;
    QOpenGLContext context;
    ShaderProgram program{LIGHTING_VERT, LIGHTING_FRAG};
    ScratchFiles files;
    std::unique_ptr<QtMesh> mesh;
};

const std::string CUBE_POSITIONS =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
    "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n";

TEST_F(QtMeshTest, CubeOfPlainCornersGivesOneVertexPerCorner) {
    const std::string faces =
        "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
        "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";
    // Comment, object, blank and smoothing lines are ignored. Twelve triangles of three corners
    // give 36 vertices with no sharing; for example, the second vertex is corner 3 of "f 1 3 2",
    // which is (1, 1, -1).
    const Load result = load("# cube\no cube\n\n" + CUBE_POSITIONS + "s off\n" + faces);
    ASSERT_TRUE(result.loaded) << result.err;
    EXPECT_TRUE(mesh->IsLoaded());
    EXPECT_EQ(result.out, "Loading OBJ file " + result.path + " ...\nLoaded " + result.path +
                              " with 36 vertices\n");
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(vertices().size(), 36u);
    EXPECT_EQ(vertices()[0].position, QVector3D(-1, -1, -1));
    EXPECT_EQ(vertices()[1].position, QVector3D(1, 1, -1));
    EXPECT_EQ(vertices()[35].position, QVector3D(-1, 1, 1));
    for (const Vertex& v : vertices()) {
        EXPECT_EQ(v.normal, QVector3D());
        EXPECT_EQ(v.texCoord, QVector2D());
    }
    // A mesh is loaded once.
    EXPECT_FALSE(mesh->LoadObj(result.path, program.shaderProgram()));
}

// Each corner takes its normal and texture coordinate from its own indices.
TEST_F(QtMeshTest, CornersTakeNormalsAndTextureCoordinatesByTheirOwnIndices) {
    const Load result = load(
        "v 1 0 0\nv 0 1 0\nv 0 0 1\n"
        "vt 0.25 0.5\nvt 0.75 1\n"
        "vn 0 0 5\nvn 3 0 4\n"
        "f 1//2 2//1 3//2\n"
        "f 3/2/1 2/1/2 1/2/2\n"
        "f 1/2 2/1 3/2\n");
    ASSERT_TRUE(result.loaded) << result.err;
    // Normals are made unit length, so vn 3 0 4, of length 5, becomes (0.6, 0, 0.8). The face
    // "3/2/1" gives position (0, 0, 1), texture (0.75, 1) and normal up, and the last face names
    // no normals.
    ASSERT_EQ(vertices().size(), 9u);
    const QVector3D up(0, 0, 1);
    const QVector3D slanted(0.6f, 0, 0.8f);
    const struct {
        QVector3D position, normal;
        QVector2D texCoord;
    } expected[] = {
        {{1, 0, 0}, slanted, {0, 0}},        {{0, 1, 0}, up, {0, 0}},
        {{0, 0, 1}, slanted, {0, 0}},        {{0, 0, 1}, up, {0.75f, 1}},
        {{0, 1, 0}, slanted, {0.25f, 0.5f}}, {{1, 0, 0}, slanted, {0.75f, 1}},
        {{1, 0, 0}, {}, {0.75f, 1}},         {{0, 1, 0}, {}, {0.25f, 0.5f}},
        {{0, 0, 1}, {}, {0.75f, 1}},
    };
    for (std::size_t i = 0; i < vertices().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vertices()[i].position, expected[i].position);
        // The fuzzy compare allows for rounding in the normalised values; the second test accepts
        // an expected zero normal.
        EXPECT_TRUE(qFuzzyCompare(vertices()[i].normal, expected[i].normal) ||
                    (expected[i].normal.isNull() && vertices()[i].normal.isNull()));
        EXPECT_EQ(vertices()[i].texCoord, expected[i].texCoord);
    }
}

// Missing components are 0, reading stops at the first unreadable number, normals are made
// unit length.
TEST_F(QtMeshTest, ShortLinesFillWithZeros) {
    const Load result = load(
        "v 1 2\nv 1 x 3\nv\nv 4 5 6 7\n"
        "vn 0 0 5\nvn 2\nvn 0 0 0\n"
        "vt 0.5\n"
        "f 1//1 2//2 3//3\nf 4/1 4/1 4/1\n");
    ASSERT_TRUE(result.loaded) << result.err;
    ASSERT_EQ(vertices().size(), 6u);
    // "v 1 2" gives (1, 2, 0), "v 1 x 3" stops at x and gives (1, 0, 0), a bare v gives the
    // origin, and a fourth number is ignored. "vn 2" becomes (1, 0, 0), while "vn 0 0 0" stays
    // zero.
    EXPECT_EQ(vertices()[0].position, QVector3D(1, 2, 0));
    EXPECT_EQ(vertices()[0].normal, QVector3D(0, 0, 1));
    EXPECT_EQ(vertices()[1].position, QVector3D(1, 0, 0));
    EXPECT_EQ(vertices()[1].normal, QVector3D(1, 0, 0));
    EXPECT_EQ(vertices()[2].position, QVector3D(0, 0, 0));
    EXPECT_EQ(vertices()[2].normal, QVector3D(0, 0, 0));
    EXPECT_EQ(vertices()[3].position, QVector3D(4, 5, 6));
    EXPECT_EQ(vertices()[3].texCoord, QVector2D(0.5f, 0));
}

TEST_F(QtMeshTest, PathsThatCannotBeReadAreRefused) {
    // A file named .txt is refused without a word even though it exists, while a missing .obj file
    // is reported on stderr.
    const Load notObj = load("v 0 0 0\n", "mesh.txt");
    EXPECT_FALSE(notObj.loaded);
    EXPECT_EQ(notObj.out + notObj.err, "");

    const Load missing = load("", "missing.obj");
    EXPECT_FALSE(missing.loaded);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Cannot open " + missing.path + "\n");
    EXPECT_FALSE(mesh->IsLoaded());
}

// A face with a corner that names nothing read before it, or without exactly three corners,
// is skipped whole and named, so the triangles after it keep their corners.
TEST_F(QtMeshTest, BadFacesAreSkippedWithoutShiftingTheTriangles) {
    // Each of these spoils the face: index 0, a negative index, a position read later, a texture
    // or normal index with nothing read for it, a non-integer, an empty position, the wrong number
    // of corners, or an index too large for a 64-bit integer.
    const std::string cases[] = {
        "f 0 1 2",
        "f -1 1 2",
        "f 1 2 4",
        "f 1/1 2 3",
        "f 1//9 2 3",
        "f 1/1/1 2 3",
        "f x 2 3",
        "f 1.5 2 3",
        "f /1/1 2 3",
        "f 1 2",
        "f 1 2 3 4",
        "f",
        "f 99999999999999999999 2 3",
    };
    for (const std::string& bad : cases) {
        SCOPED_TRACE(bad);
        // Line 5 is the bad face; the fourth position comes after it and cannot be named by it.
        const Load result =
            load("v 1 0 0\nv 0 1 0\nv 0 0 1\nvn 0 0 1\n" + bad + "\nv 9 9 9\nf 3//1 2//1 4\n");
        ASSERT_TRUE(result.loaded);
        const std::string prefix = "Skipping the face on line 5 of " + result.path + ": ";
        EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        ASSERT_EQ(vertices().size(), 3u);
        // Only the good face remains: its first corner is position 3, and its last names the
        // fourth position, read after the bad face, with no normal.
        EXPECT_EQ(vertices()[0].position, QVector3D(0, 0, 1));
        EXPECT_EQ(vertices()[2].position, QVector3D(9, 9, 9));
        EXPECT_EQ(vertices()[2].normal, QVector3D());
    }
}

// More than ten million corners would claim gigabytes: the file is refused while it is read.
TEST_F(QtMeshTest, TooManyCornersAreRefused) {
    std::string content = "v 0 0 0\n";
    // This is one face more than the limit allows: with the limit of 10000000 it is 3333334 faces
    // and 10000002 corners. Each line is 8 bytes, hence the reserve.
    const std::size_t faces = QtMesh::MAX_CORNERS / 3 + 1;
    content.reserve(content.size() + faces * 8);
    for (std::size_t i = 0; i < faces; ++i) {
        content += "f 1 1 1\n";
    }
    const Load result = load(content);
    EXPECT_FALSE(result.loaded);
    EXPECT_FALSE(mesh->IsLoaded());
    // A refused load keeps no vertices, even those read before the limit was passed.
    EXPECT_TRUE(vertices().empty());
    EXPECT_EQ(result.err, "Cannot load " + result.path + ": more than 10000000 face corners\n");
}

}  // namespace
