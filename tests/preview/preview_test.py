"""Runs wztile on small views in both tilings, draws each run with
wztile-preview, and checks every tile, frame and pixel drawn against positions
computed here from the tiling rules: cell centres of an N x N grid over the
view (adjacent) or over one pixel (stratified), mapped by the view's rotation
and stretch. Also checks that the pictures committed under doc/ are current.

usage: preview_test.py WZTILE PREVIEW SOURCE_DIR
"""

import math
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

WZTILE = PREVIEW = SOURCE_DIR = None
SVG = "{http://www.w3.org/2000/svg}"


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True)


def preview(location, cwd):
    return run([sys.executable, PREVIEW, location], cwd)


def write_documents(directory, settings, location):
    for name, pairs in (("view.wzs", settings), ("view.wzr", location)):
        with open(os.path.join(directory, name), "w") as stream:
            stream.writelines("%s: %s\n" % pair for pair in pairs)


def matrix(rotate, stretch_angle, stretch_amount):
    """Rotation by the view angle, then a stretch by 2^amount along the
    stretch angle and its inverse across it, in closed form."""
    theta = math.radians(rotate)
    phi = math.radians(stretch_angle)
    k = 2.0 ** stretch_amount
    c, s = math.cos(phi), math.sin(phi)
    # R(phi) diag(k, 1/k) R(-phi), then R(theta).
    stretch = ((k * c * c + s * s / k, (k - 1 / k) * c * s),
               ((k - 1 / k) * c * s, k * s * s + c * c / k))
    rotation = ((math.cos(theta), -math.sin(theta)), (math.sin(theta), math.cos(theta)))
    return tuple(tuple(sum(stretch[i][m] * rotation[m][j] for m in range(2))
                       for j in range(2)) for i in range(2))


def mapped(m, x, y):
    return (m[0][0] * x + m[0][1] * y, m[1][0] * x + m[1][1] * y)


def cell_centre(index, n):
    """Centre of the index-th of n equal parts of [-0.5, 0.5]."""
    return (index + 0.5) / n - 0.5


def svg_points(element):
    """A polygon's corners in view units (Im up)."""
    pairs = [p.split(",") for p in element.get("points").split()]
    return [(float(x), -float(y)) for x, y in pairs]


def corners(m, cx, cy, half_x, half_y):
    return [(cx + dx, cy + dy) for dx, dy in (
        mapped(m, sx * half_x, sy * half_y) for sx, sy in ((-1, -1), (1, -1), (1, 1), (-1, 1)))]


# Each case: wztile's switch, N, image size, view angle, stretch angle,
# stretch amount, Zoom and the view centre.
SHALLOW_RE = "-0.743643887037158704752191506114774"
SHALLOW_IM = "0.131825904205311970493132056385139"
# 400 digits below 1e-400 set these apart: a double difference gives 0.
DEEP_RE = "-1." + "3" * 400 + "12345"
DEEP_IM = "0." + "0" * 399 + "27182818"
CASES = [
    ("--adjacent", 3, 1920, 1080, 0, 0, 0, "1e20", SHALLOW_RE, SHALLOW_IM),
    ("--adjacent", 2, 1280, 720, 12.5, 45, 0.5, "2.5e50", SHALLOW_RE, SHALLOW_IM),
    ("--adjacent", 4, 640, 960, -30, 0, 0, "-3e12", SHALLOW_RE, SHALLOW_IM),
    ("--adjacent", 2, 800, 600, 70, 10, -1, "7.5e402", DEEP_RE, DEEP_IM),
    ("--stratify", 2, 1920, 1080, 0, 0, 0, "1e20", SHALLOW_RE, SHALLOW_IM),
    ("--stratify", 3, 1280, 720, 30, 20, 1, "2.5e50", SHALLOW_RE, SHALLOW_IM),
    ("--stratify", 5, 300, 200, 0, 0, 0, "4e401", DEEP_RE, DEEP_IM),
    ("--stratify", 1, 640, 480, 45, 0, 0, "1e10", SHALLOW_RE, SHALLOW_IM),
]


class TilePositions(unittest.TestCase):

    def draw(self, case):
        switch, n, width, height, rotate, s_angle, s_amount, zoom, re, im = case
        directory = self.enterContext(tempfile.TemporaryDirectory())
        write_documents(directory,
                        [("ImageWidth", width), ("ImageHeight", height), ("JitterSeed", 3)],
                        [("Zoom", zoom), ("Re", re), ("Im", im), ("RotateAngle", rotate),
                         ("StretchAngle", s_angle), ("StretchAmount", s_amount)])
        tiled = run([WZTILE, "view.wzs", "view.wzr", str(n), switch], directory)
        self.assertEqual(tiled.returncode, 0, tiled.stderr)
        drawn = preview("view.wzr", directory)
        self.assertEqual((drawn.returncode, drawn.stderr), (0, ""))
        return ElementTree.fromstring(drawn.stdout)

    def assert_near(self, actual, expected, tolerance, what):
        for a, e in zip(actual, expected):
            self.assertLessEqual(abs(a - e), tolerance,
                                 "%s: %r, expected %r" % (what, actual, expected))

    def assert_frame(self, element, expected, tolerance, what):
        self.assertIsNotNone(element, what)
        points = svg_points(element)
        self.assertEqual(len(points), 4, what)
        for got, want in zip(points, expected):
            self.assert_near(got, want, tolerance, what)

    def test_every_tile_where_the_tiling_puts_it(self):
        for case in CASES:
            switch, n, width, height, rotate, s_angle, s_amount = case[:7]
            with self.subTest(case=case[:8]):
                svg = self.draw(case)
                m = matrix(rotate, s_angle, s_amount)
                aspect = width / height
                if switch == "--adjacent":
                    cell_x, cell_y = 4.0 * aspect, 4.0
                else:
                    cell_x = cell_y = 4.0 / height
                tolerance = 1e-9 * cell_y

                marks = {(int(c.get("data-row")), int(c.get("data-column"))): c
                         for c in svg.iter(SVG + "circle") if c.get("class") == "tile"}
                self.assertEqual(sorted(marks), [(r, c) for r in range(n) for c in range(n)])
                for (row, column), mark in marks.items():
                    want = mapped(m, cell_centre(column, n) * cell_x,
                                  cell_centre(row, n) * cell_y)
                    got = (float(mark.get("cx")), -float(mark.get("cy")))
                    self.assert_near(got, want, tolerance, "tile %d,%d" % (row, column))

                polygons = {}
                for p in svg.iter(SVG + "polygon"):
                    polygons.setdefault(p.get("class"), []).append(p)
                view = polygons["view"][0]
                self.assert_frame(view, corners(m, 0, 0, 2 * aspect, 2), 1e-9, "view")
                if switch == "--adjacent":
                    # The frames cover the view without gap or overlap.
                    frames = polygons["frame"]
                    self.assertEqual(len(frames), n * n)
                    for index, element in enumerate(frames):
                        row, column = divmod(index, n)
                        cx, cy = mapped(m, cell_centre(column, n) * cell_x,
                                        cell_centre(row, n) * cell_y)
                        self.assert_frame(element, corners(m, cx, cy, 2 * aspect / n, 2 / n),
                                          1e-9, "frame %d,%d" % (row, column))
                else:
                    self.assert_frame(polygons["pixel"][0],
                                      corners(m, 0, 0, 2 / height, 2 / height),
                                      tolerance, "pixel")


class Refusals(unittest.TestCase):

    def test_messages(self):
        directory = self.enterContext(tempfile.TemporaryDirectory())
        write_documents(directory, [("ImageWidth", 64), ("ImageHeight", 48)],
                        [("Zoom", "1e5"), ("Re", "0.25"), ("Im", "0")])
        # A tiling whose tiles are drawn from another view's Zoom.
        with open(os.path.join(directory, "other.wzr"), "w") as stream:
            stream.write("Zoom: 7e5\nRe: 0.25\nIm: 0\n")
        with open(os.path.join(directory, "other-0000-0000.wzr"), "w") as stream:
            stream.write("Zoom: 1e5\nRe: 0.25\nIm: 0\n")
        with open(os.path.join(directory, "bad.wzr"), "w") as stream:
            stream.write("Zoom: 1e5\nRe: 0.25x\nIm: 0\n")
        cases = [
            ([], "usage: wztile-preview parameter.wzr\n"),
            (["missing.wzr"],
             "wztile-preview: can't read missing.wzr: No such file or directory\n"),
            (["view.wzr"], "wztile-preview: can't read view-0000-0000.wzr: "
                           "No such file or directory (run wztile first)\n"),
            (["bad.wzr"], "wztile-preview: bad.wzr: Re is not a finite number "
                          "(got `0.25x')\n"),
            (["other.wzr"], "wztile-preview: other-0000-0000.wzr: Zoom fits no tiling "
                            "of other.wzr in 1 x 1 tiles\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run([sys.executable, PREVIEW] + args, directory)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", message))

    def test_incomplete_grid(self):
        directory = self.enterContext(tempfile.TemporaryDirectory())
        write_documents(directory, [("ImageWidth", 64), ("ImageHeight", 48)],
                        [("Zoom", "1e5"), ("Re", "0.25"), ("Im", "0")])
        self.assertEqual(run([WZTILE, "view.wzs", "view.wzr", "2"], directory).returncode, 0)
        os.remove(os.path.join(directory, "view-0001-0000.wzr"))
        result = preview("view.wzr", directory)
        self.assertEqual((result.returncode, result.stderr),
                         (1, "wztile-preview: can't read view-0001-0000.wzr: "
                             "No such file or directory\n"))


class CommittedPictures(unittest.TestCase):
    """The README shows these; they must be what the tools draw today."""

    def test_bundled_example(self):
        for picture, switch in (("deep_view-preview.svg", "--auto"),
                                ("deep_view-stratified-preview.svg", "--stratify")):
            with self.subTest(picture=picture):
                directory = self.enterContext(tempfile.TemporaryDirectory())
                for name in ("deep_view.wzs", "deep_view.wzr"):
                    with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as src, \
                         open(os.path.join(directory, name), "wb") as dst:
                        dst.write(src.read())
                tiled = run([WZTILE, "deep_view.wzs", "deep_view.wzr", "3", switch], directory)
                self.assertEqual(tiled.returncode, 0, tiled.stderr)
                drawn = preview("deep_view.wzr", directory)
                with open(os.path.join(SOURCE_DIR, "doc", picture)) as stream:
                    committed = stream.read()
                self.assertTrue(drawn.stdout == committed,
                                "doc/%s is stale: in a copy of examples/, run "
                                "wztile deep_view.wzs deep_view.wzr 3 %s, then "
                                "wztile-preview deep_view.wzr > doc/%s"
                                % (picture, switch, picture))


if __name__ == "__main__":
    # The runs happen in temporary directories.
    WZTILE, PREVIEW, SOURCE_DIR = (os.path.abspath(arg) for arg in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
