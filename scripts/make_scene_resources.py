#!/usr/bin/python3
"""The helmet geometry and the sensor shape the 3D view reads at run time.

    python3 scripts/make_scene_resources.py

writes resources/geometry/helmet_alpha2.csv and resources/objects/sensor.obj. The output is
the same on every run.

Helmet: sensors spread evenly (a Fibonacci spiral) over the part of an ellipsoid of head size
above z = -0.25 of its height, in millimetres, x to the right, y to the front, z up. Each line:
name, the sensor's local x, y and z axes (the columns of its rotation; z points outward, the
frame is right-handed and orthonormal) and its position on the surface.

Sensor: a capsule along its local z axis, from 0 outward, as triangles with normals, wound
clockwise seen from outside (the view culls counter-clockwise faces as back faces).
"""

import math
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")

# Semi-axes of the surface the sensors sit on: a head plus the helmet's clearance.
A, B, C = 85.0, 105.0, 100.0
SENSORS = 100
LOWEST = -0.25  # of the height: the helmet covers the head down to just above the ears

# Capsule: radius and length of its straight part, segments around and rings per cap.
RADIUS, LENGTH = 7.0, 14.0
SEGMENTS, CAP_RINGS = 16, 4


def normalised(v):
    n = math.sqrt(sum(c * c for c in v))
    return tuple(c / n for c in v)


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def helmet():
    golden = math.pi * (3.0 - math.sqrt(5.0))
    rows = []
    for i in range(SENSORS):
        z = 1.0 - (i + 0.5) / SENSORS * (1.0 - LOWEST)
        r = math.sqrt(max(0.0, 1.0 - z * z))
        phi = i * golden
        u = (r * math.cos(phi), r * math.sin(phi), z)
        position = (A * u[0], B * u[1], C * u[2])
        ez = normalised((u[0] / A, u[1] / B, u[2] / C))  # the ellipsoid's outward normal
        reference = (0.0, 0.0, 1.0) if abs(ez[2]) < 0.99 else (0.0, 1.0, 0.0)
        ex = normalised(cross(reference, ez))
        ey = cross(ez, ex)
        rows.append((f"S{i + 1:03d}",) + ex + ey + ez + position)
    return rows


def write_helmet(path):
    with open(path, "w", encoding="ascii") as out:
        out.write("name xx xy xz yx yy yz zx zy zz px py pz\n")
        for row in helmet():
            out.write(row[0] + " " + " ".join(f"{v:.6f}" for v in row[1:]) + "\n")


def capsule():
    """Rings of (point, normal) from the inner pole (z = 0) to the outer one."""
    rings = []
    centres = (RADIUS, RADIUS + LENGTH)
    for k in range(CAP_RINGS + 1):  # inner cap: from the pole to the equator
        a = -math.pi / 2 + k * (math.pi / 2) / CAP_RINGS
        rings.append((a, centres[0]))
    for k in range(CAP_RINGS + 1):  # outer cap: from the equator to the pole
        a = k * (math.pi / 2) / CAP_RINGS
        rings.append((a, centres[1]))
    points = []
    for a, centre in rings:
        ring = []
        for s in range(SEGMENTS):
            t = 2 * math.pi * s / SEGMENTS
            n = (math.cos(a) * math.cos(t), math.cos(a) * math.sin(t), math.sin(a))
            ring.append(((RADIUS * n[0], RADIUS * n[1], centre + RADIUS * n[2]), n))
        points.append(ring)
    return points


def write_obj(path):
    rings = capsule()
    vertices, normals, faces = [], [], []

    def index(p, n):
        vertices.append(p)
        normals.append(n)
        return len(vertices)

    ids = [[index(p, n) for p, n in ring] for ring in rings]
    for r in range(len(ids) - 1):
        for s in range(SEGMENTS):
            a, b = ids[r][s], ids[r][(s + 1) % SEGMENTS]
            c, d = ids[r + 1][s], ids[r + 1][(s + 1) % SEGMENTS]
            # Counter-clockwise seen from outside would be (a, b, d); the view wants clockwise.
            for tri in ((a, d, b), (a, c, d)):
                if len({vertices[i - 1] for i in tri}) == 3:  # no slivers at the poles
                    faces.append(tri)
    with open(path, "w", encoding="ascii") as out:
        out.write("# Sensor: a capsule along +z from 0, radius %g mm, %g mm long\n"
                  % (RADIUS, LENGTH + 2 * RADIUS))
        for v in vertices:
            out.write("v %.5f %.5f %.5f\n" % v)
        for n in normals:
            out.write("vn %.5f %.5f %.5f\n" % n)
        for tri in faces:
            out.write("f " + " ".join(f"{i}//{i}" for i in tri) + "\n")


def main():
    write_helmet(os.path.join(ROOT, "geometry", "helmet_alpha2.csv"))
    write_obj(os.path.join(ROOT, "objects", "sensor.obj"))


if __name__ == "__main__":
    main()
