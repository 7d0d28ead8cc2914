#version 330 core
// Blinn-Phong lighting by one point light; the colour's alpha makes idle sensors translucent.
in vec3 worldPos;
in vec3 worldNormal;

uniform vec4 color;
uniform vec3 lightColor;
uniform vec3 lightPos;
uniform vec3 ViewPos;

out vec4 fragColor;

void main() {
    const float ambient = 0.35;
    const float specularStrength = 0.3;
    const float shininess = 32.0;

    vec3 n = normalize(worldNormal);
    vec3 toLight = normalize(lightPos - worldPos);
    vec3 toEye = normalize(ViewPos - worldPos);
    float diffuse = max(dot(n, toLight), 0.0);
    vec3 halfway = normalize(toLight + toEye);
    float specular = specularStrength * pow(max(dot(n, halfway), 0.0), shininess);

    vec3 lit = (ambient + diffuse) * color.rgb + specular * lightColor;
    fragColor = vec4(lit * lightColor, color.a);
}
