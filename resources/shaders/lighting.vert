#version 330 core
// Sensor mesh: positions and normals in the sensor's frame, placed by the model matrix.
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 texCoord;

uniform mat4 proj;
uniform mat4 view;
uniform mat4 model;

out vec3 worldPos;
out vec3 worldNormal;

void main() {
    vec4 world = model * vec4(position, 1.0);
    worldPos = world.xyz;
    // The model matrices are rotations and translations: no inverse transpose needed.
    worldNormal = mat3(model) * normal;
    gl_Position = proj * view * world;
}
