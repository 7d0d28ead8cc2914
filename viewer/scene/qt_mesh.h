#pragma once

#include <QOpenGLBuffer>
#include <QOpenGLVertexArrayObject>
#include <QVector2D>
#include <QVector3D>
#include <cstddef>
#include <string>
#include <vector>

class QOpenGLShaderProgram;

// One corner of a triangle as the GPU reads it: attribute 0 position, 1 normal, 2 texture
// coordinate, tightly packed.
struct Vertex {
    QVector3D position;
    QVector3D normal;
    QVector2D texCoord;
};
static_assert(sizeof(Vertex) == 32, "uploaded as eight tightly packed floats");
static_assert(offsetof(Vertex, normal) == 12 && offsetof(Vertex, texCoord) == 24,
              "attribute offsets of InitBuffers");

// A triangle mesh read from a Wavefront OBJ file, one vertex per face corner (no index buffer),
// drawn from its own vertex array. Loading, drawing and destruction need the owner's OpenGL
// context current.
class QtMesh {
public:
    // A file with more corners is refused, which bounds the memory a file can claim.
    static constexpr std::size_t MAX_CORNERS = 10'000'000;

    QtMesh();
    ~QtMesh();
    QtMesh(const QtMesh&) = delete;
    QtMesh& operator=(const QtMesh&) = delete;

    // Reads the file and uploads its triangles, bound to the attribute locations of `program`.
    // False when the path names no .obj file, the file cannot be opened, holds too many corners,
    // or the mesh is loaded already.
    bool LoadObj(const std::string& path, QOpenGLShaderProgram* program);
    void InitBuffers(QOpenGLShaderProgram* program);
    void Draw();

    bool IsLoaded() const { return loaded; }
    const std::vector<Vertex>& GetVertices() const { return vertices; }

private:
    bool loaded = false;
    std::vector<Vertex> vertices;
    QOpenGLVertexArrayObject vao;
    QOpenGLBuffer vbo;
};

// Splits s at every occurrence of delimiter, keeping empty pieces: "1//3" at "/" gives "1", ""
// and "3"; an empty s gives one empty piece.
std::vector<std::string> split(std::string s, const std::string& delimiter);
