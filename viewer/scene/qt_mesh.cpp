/*
 * Loads a Wavefront OBJ mesh into a flat list of triangle vertices and uploads it to OpenGL.
 * LoadObj reads the file line by line and collects v, vt and vn entries into ObjLists. Each f line
 * with exactly three valid corners becomes three Vertex copies, and other keywords are ignored.
 * InitBuffers then fills one vertex buffer and records its attribute layout in a vertex array
 * object, which Draw binds to issue the triangles.
 */
#include "qt_mesh.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <array>
#include <fstream>
#include <optional>

#include "log_line.h"
#include "text_fields.h"

namespace {

// These are the locations InitBuffers feeds, so the program passed in must read its vertex inputs
// at them.
constexpr int POSITION_ATTRIBUTE = 0;
constexpr int NORMAL_ATTRIBUTE = 1;
constexpr int TEX_COORD_ATTRIBUTE = 2;

// Up to `count` numbers from the fields, stopping at the first that cannot be read; the
// components not read stay 0.
template <std::size_t count>
std::array<float, count> leadingNumbers(TextFields& fields) {
    std::array<float, count> numbers{};
    for (float& number : numbers) {
        const std::optional<float> value = parseFloat(fields.next());
        if (!value) {
            // Reading stops here: "v 1 2" gives (1, 2, 0), and "v 1 x 3" gives (1, 0, 0).
            break;
        }
        number = *value;
    }
    return numbers;
}

// Piece `piece` of a corner as a 1-based index into a list of `size` entries read so far:
// 0 when the piece is absent or empty, nothing when it names no entry of the list.
std::optional<std::size_t> cornerIndex(const std::vector<std::string>& pieces, std::size_t piece,
                                       std::size_t size) {
    // A missing piece, such as t in "5", or an empty piece, such as t in "5//2", means the corner
    // has no such attribute.
    if (piece >= pieces.size() || pieces[piece].empty()) {
        return 0;
    }
    const std::optional<long long> index = parseInteger(pieces[piece]);
    // Indices count from 1 and may only name entries already read, so a negative index is refused
    // like one past the end; with 4 positions read, 4 passes and 5 does not.
    if (!index || *index < 1 || static_cast<unsigned long long>(*index) > size) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(*index);
}

// What the file has listed so far.
struct ObjLists {
    std::vector<QVector3D> positions;
    std::vector<QVector2D> texCoords;
    std::vector<QVector3D> normals;
};

// The vertex of a face corner "p", "p/t", "p//n" or "p/t/n", or nothing unless it has a
// position and every index names an entry listed before it.
std::optional<Vertex> cornerVertex(std::string_view corner, const ObjLists& lists) {
    const std::vector<std::string> pieces = split(std::string(corner), "/");
    const auto p = cornerIndex(pieces, 0, lists.positions.size());
    const auto t = cornerIndex(pieces, 1, lists.texCoords.size());
    const auto n = cornerIndex(pieces, 2, lists.normals.size());
    // A p of 0 means an empty first piece, as in "/2/3", and a corner without a position is
    // refused.
    if (!p || !t || !n || *p == 0) {
        return std::nullopt;
    }
    Vertex vertex{};
    // The stored indices are 1-based, so 1 is subtracted for the vector slot; attributes the
    // corner does not name stay zero from the value-initialised Vertex.
    vertex.position = lists.positions[*p - 1];
    if (*t != 0) {
        vertex.texCoord = lists.texCoords[*t - 1];
    }
    if (*n != 0) {
        vertex.normal = lists.normals[*n - 1];
    }
    return vertex;
}

}  // namespace

QtMesh::QtMesh() : vbo(QOpenGLBuffer::VertexBuffer) {}

QtMesh::~QtMesh() {
    if (loaded) {
        vao.destroy();
        vbo.destroy();
    }
}

bool QtMesh::LoadObj(const std::string& path, QOpenGLShaderProgram* program) {
    // A second load is refused so that the buffers already created are not created again. The
    // extension test only looks for ".obj" anywhere in the path.
    if (path.find(".obj") == std::string::npos || loaded) {
        return false;
    }
    std::ifstream file(path);
    if (!file) {
        errLine("Cannot open " + path);
        return false;
    }
    outLine("Loading OBJ file " + path + " ...");

    ObjLists lists;
    std::vector<Vertex> read;
    std::size_t corners = 0;
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        TextFields fields(line);
        const std::string_view keyword = fields.next();
        if (keyword == "v") {
            const auto v = leadingNumbers<3>(fields);
            lists.positions.emplace_back(v[0], v[1], v[2]);
        } else if (keyword == "vt") {
            const auto t = leadingNumbers<2>(fields);
            lists.texCoords.emplace_back(t[0], t[1]);
        } else if (keyword == "vn") {
            const auto n = leadingNumbers<3>(fields);
            // Normals are stored at unit length, whatever length the file gives them.
            lists.normals.push_back(QVector3D(n[0], n[1], n[2]).normalized());
        } else if (keyword == "f") {
            // Every three corners form a triangle: a face is taken whole or not at all, so one
            // bad face never shifts the triangles after it.
            std::array<Vertex, 3> face{};
            std::size_t usable = 0;
            std::string problem;
            for (std::string_view corner = fields.next(); !corner.empty(); corner = fields.next()) {
                // The count covers every corner in the whole file, including corners of faces that
                // are later skipped, so the limit also bounds the reading work.
                if (++corners > MAX_CORNERS) {
                    errLine("Cannot load " + path + ": more than " + std::to_string(MAX_CORNERS) +
                            " face corners");
                    return false;
                }
                // After the first bad corner, the rest of the face still counts toward the limit
                // but is no longer parsed.
                if (!problem.empty()) {
                    continue;
                }
                const std::optional<Vertex> vertex = cornerVertex(corner, lists);
                if (!vertex) {
                    problem = "corner " + std::string(corner) + " refers to nothing read before it";
                    continue;
                }
                // Corners past the third are only counted, so a quad ends with usable 4 and is
                // rejected below without overrunning face.
                if (usable < face.size()) {
                    face[usable] = *vertex;
                }
                ++usable;
            }
            // For example, "f 1 2 3 4" reports 4 corners where a triangle has 3, so faces must
            // already be triangles in the file.
            if (problem.empty() && usable != face.size()) {
                problem = std::to_string(usable) + " corners where a triangle has 3";
            }
            if (!problem.empty()) {
                errLine("Skipping the face on line " + std::to_string(lineNumber) + " of " + path +
                        ": " + problem);
                continue;
            }
            // Appending three vertices per face keeps read a multiple of 3, which GL_TRIANGLES
            // drawing relies on.
            read.insert(read.end(), face.begin(), face.end());
        }
    }
    file.close();
    // vertices is replaced only after the whole file is read, so the early return for too many
    // corners leaves the mesh unloaded and its vertices untouched.
    vertices = std::move(read);
    outLine("Loaded " + path + " with " + std::to_string(vertices.size()) + " vertices");

    InitBuffers(program);
    // loaded is set only once the buffers exist, and both Draw and the destructor check it before
    // touching them.
    loaded = true;
    return true;
}

void QtMesh::InitBuffers(QOpenGLShaderProgram* program) {
    vao.create();
    // The VAO is bound before the buffer and attribute calls so that it records this buffer and
    // layout, and Draw then only has to bind the VAO.
    vao.bind();
    vbo.create();
    vbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
    vbo.bind();
    // The size is 32 bytes per vertex, and the cap of 10,000,000 corners keeps it at 320,000,000
    // bytes or less, which fits in int.
    vbo.allocate(vertices.data(), static_cast<int>(vertices.size() * sizeof(Vertex)));
    constexpr int stride = sizeof(Vertex);
    program->setAttributeBuffer(POSITION_ATTRIBUTE, GL_FLOAT, offsetof(Vertex, position), 3,
                                stride);
    program->setAttributeBuffer(NORMAL_ATTRIBUTE, GL_FLOAT, offsetof(Vertex, normal), 3, stride);
    program->setAttributeBuffer(TEX_COORD_ATTRIBUTE, GL_FLOAT, offsetof(Vertex, texCoord), 2,
                                stride);
    program->enableAttributeArray(POSITION_ATTRIBUTE);
    program->enableAttributeArray(NORMAL_ATTRIBUTE);
    program->enableAttributeArray(TEX_COORD_ATTRIBUTE);
    vao.release();
    vbo.release();
}

void QtMesh::Draw() {
    if (!loaded) {
        errLine("Failed to Draw because mesh wasn't loaded");
        return;
    }
    vao.bind();
    // The count is in vertices, not triangles: three per face.
    QOpenGLContext::currentContext()->functions()->glDrawArrays(
        GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
    vao.release();
}

std::vector<std::string> split(std::string s, const std::string& delimiter) {
    std::vector<std::string> pieces;
    // An empty delimiter is found everywhere and would never shorten s.
    if (delimiter.empty()) {
        pieces.push_back(std::move(s));
        return pieces;
    }
    // Each round cuts the first piece and its delimiter off the front of s and searches again. A
    // trailing delimiter leaves an empty last piece, so "2/" gives "2" and "".
    for (std::size_t k = s.find(delimiter); k != std::string::npos; k = s.find(delimiter)) {
        pieces.push_back(s.substr(0, k));
        s.erase(0, k + delimiter.size());
    }
    pieces.push_back(std::move(s));
    return pieces;
}
