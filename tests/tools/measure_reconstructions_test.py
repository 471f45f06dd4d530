#!/usr/bin/python3
"""The figures tools/measure_reconstructions.py gives of a bright-field run:
the distance over every voxel of two boxes of different depth, and the share
of the mass outside the specimen's thickness."""

import os
import sys
import tempfile
import unittest

import mrcfile
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import measure_reconstructions as measure  # noqa: E402


def write_mrc(path, data):
    with mrcfile.new(path, overwrite=True) as f:
        f.set_data(np.asarray(data, dtype=np.float32))


class WholeBoxNrmse(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.truth = os.path.join(self.folder.name, "truth.mrc")
        self.volume = os.path.join(self.folder.name, "volume.rec")
        # sections (z) x rows x columns; the truth a slab of 1 in the middle
        # four of its eight sections.
        truth = np.zeros((8, 3, 5))
        truth[2:6] = 1.0
        write_mrc(self.truth, truth)
        self.norm = np.sqrt(truth.sum())

    def tearDown(self):
        self.folder.cleanup()

    def test_boxes_of_other_depths(self):
        # (sections of the volume, sections of it that hold 1 (centred), the
        # distance expected)
        cases = [
            (8, (2, 6), 0.0),                       # the truth itself
            (8, (1, 6), np.sqrt(15) / np.sqrt(60)),  # one section too many
            # deeper than the truth: the two outer sections count, though
            # the truth's box does not reach them
            (12, (3, 9), np.sqrt(30) / np.sqrt(60)),
            # shallower: the truth's sections the volume lacks count
            (4, (0, 4), 0.0),
            (2, (0, 2), np.sqrt(30) / np.sqrt(60)),
        ]
        for depth, (first, end), expected in cases:
            with self.subTest(depth=depth, ones=(first, end)):
                volume = np.zeros((depth, 3, 5))
                volume[first:end] = 1.0
                write_mrc(self.volume, volume)
                self.assertAlmostEqual(measure.whole_box_nrmse(self.volume, self.truth),
                                       expected, places=6)


class MassOutsideSlab(unittest.TestCase):
    def test_share_beyond_half_the_thickness(self):
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "1x"))
            nx, ny, nz = 4, 3, 16
            # z fastest, then x, then y; 1 everywhere and 3 more in the
            # outermost section on each side.
            data = np.ones((ny, nx, nz))
            data[:, :, 0] += 3.0
            data[:, :, -1] += 3.0
            data.tofile(os.path.join(folder, "1x", "ReconstructedObject.bin"))
            total = data.sum()
            per_section = nx * ny
            # (thickness given, thickness of the specimen, share expected):
            # the volume is twice the thickness given deep.
            cases = [
                (8.0, 8.0, (8 + 2 * 3) * per_section / total),
                (8.0, 16.0, 0.0),
                (8.0, 12.0, (4 + 2 * 3) * per_section / total),
                (16.0, 16.0, (8 + 2 * 3) * per_section / total),
            ]
            for given, thickness, expected in cases:
                with self.subTest(given=given, thickness=thickness):
                    self.assertAlmostEqual(
                        measure.mass_outside_slab(folder, (nx, ny, nz), given, thickness),
                        expected, places=9)


if __name__ == "__main__":
    unittest.main()
