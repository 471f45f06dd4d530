#!/usr/bin/python3
"""Measurements on MakePhantom series, rerunnable from the repository root.

    /usr/bin/python3 tools/measure_reconstructions.py gains      [--build DIR] [--work DIR]
    /usr/bin/python3 tools/measure_reconstructions.py first-try  [--build DIR] [--work DIR]

gains: the joint gain estimation on the series of 128 columns, 16 slices, a
48 nm slab, +-70 degrees in 2 degree steps, gain spread 0.1, offset 5 and
Gaussian noise of 2 % of the mean count, one resolution level, sigma-x a
quarter and a fifth of the series' estimate, and on a second specimen (the
same slab half the field wide). For each run: the largest relative gain
error against the truth, the smallest gain and the distance of the volume
from the ground truth. --zeverozazi names another ZeverOzazi to measure
(e.g. one built before a change).

first-try: how the distance from the ground truth depends on sigma-x
relative to the estimate, on the number of levels and on the outer
iterations, over four specimens; prints the table of the README.

Everything is written below --work (default: a fresh folder in /tmp). The
programs come from --build/bin (default build/bin). Uses python3-numpy and
python3-mrcfile.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import mrcfile
import numpy as np


class Tools:
    def __init__(self, build, work, zeverozazi=None):
        self.bin = os.path.join(build, "bin")
        self.work = work
        self.zeverozazi = zeverozazi or os.path.join(self.bin, "ZeverOzazi")
        for program in ("MakePhantom", "CompareVolumes", "EstimateSigmaX"):
            if not os.access(os.path.join(self.bin, program), os.X_OK):
                sys.exit("measure_reconstructions: %s not found in %s (build first)" %
                         (program, self.bin))

    def run(self, program, args, log):
        with open(log, "w") as out:
            return subprocess.run([program] + [str(a) for a in args], stdout=out,
                                  stderr=subprocess.STDOUT).returncode

    def series(self, name, options, noise):
        """Writes series, truth and true gains of a specimen into work/name.
        noise: ("gaussian", fraction of the mean count), ("poisson",) or ("none",)."""
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        paths = {k: os.path.join(folder, k + ext) for k, ext in
                 (("series", ".mrc"), ("truth", ".mrc"), ("gains", ".bin"))}
        base = ["-o", paths["series"], "--truth", paths["truth"], "--gains-out",
                paths["gains"]] + options
        make = os.path.join(self.bin, "MakePhantom")
        if noise[0] == "gaussian":
            if self.run(make, base, os.path.join(folder, "phantom.log")) != 0:
                sys.exit("MakePhantom failed for " + name)
            with mrcfile.open(paths["series"], permissive=True) as f:
                sigma = noise[1] * float(np.mean(f.data))
            extra = ["--noise", "gaussian", "--sigma", "%.6g" % sigma]
        else:
            extra = ["--noise", noise[0]]
        if self.run(make, base + extra, os.path.join(folder, "phantom.log")) != 0:
            sys.exit("MakePhantom failed for " + name)
        return paths

    def estimate(self, series, thickness, gain):
        out = subprocess.run([os.path.join(self.bin, "EstimateSigmaX"), series, "--thickness",
                              str(thickness), "--target_gain", str(gain)],
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit("EstimateSigmaX failed: " + out.stderr)
        return float(out.stdout.split()[-1])

    def reconstruct(self, paths, name, thickness, gain, sigma_x, levels, outer, extra=()):
        """Runs ZeverOzazi; returns (nrmse, scaled nrmse, gains) or None when it fails."""
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        rec = os.path.join(folder, "vol.rec")
        args = ["-s", paths["series"], "--outputfile", rec, "--thickness", thickness,
                "--target_gain", gain, "--sigma_x", "%.6g" % sigma_x, "--num_resolutions",
                levels, "--outer_iterations", outer] + list(extra)
        if self.run(self.zeverozazi, args, os.path.join(folder, "zeverozazi.log")) != 0:
            return None
        out = subprocess.run([os.path.join(self.bin, "CompareVolumes"), rec, paths["truth"]],
                             capture_output=True, text=True)
        words = out.stdout.split()
        nrmse = float(words[words.index("nrmse") + 1])
        scaled = float(words[words.index("scaled_nrmse") + 1])
        gains = np.fromfile(os.path.join(folder, "1x", "FinalGainParameters.bin"))
        return nrmse, scaled, gains


def measure_gains(tools):
    common = ["--columns", 128, "--slices", 16, "--thickness", 48, "--tilt-min", -70,
              "--tilt-max", 70, "--tilt-step", 2, "--gain-spread", 0.1, "--offset", 5,
              "--num-resolutions", 1, "--seed", 1]
    specimens = [("field-wide slab", "wide", []),
                 ("slab half the field wide", "half", ["--slab-width", 64])]
    print("| specimen | sigma-x / estimate | outer iterations | offsets | largest gain error "
          "| smallest gain | NRMSE |")
    print("|---|---|---|---|---|---|---|")
    for label, name, options in specimens:
        paths = tools.series(name, common + options, ("gaussian", 0.02))
        estimate = tools.estimate(paths["series"], 48, 1)
        truth = np.fromfile(paths["gains"])
        for fraction in (0.25, 0.2):
            for outer in (10, 30):
                for offsets, extra in (("estimated", []),
                                       ("given (5)", ["--use_default_offset",
                                                      "--default_offset", 5])):
                    run = "%s-%g-%d-%s" % (name, fraction, outer, "given" if extra else "est")
                    result = tools.reconstruct(paths, run, 48, 1, fraction * estimate, 1, outer,
                                               extra)
                    if result is None:
                        print("| %s | %g | %d | %s | failed | | |" % (label, fraction, outer,
                                                                     offsets))
                        continue
                    nrmse, _, gains = result
                    error = np.max(np.abs(gains / truth - 1.0))
                    print("| %s | %g | %d | %s | %.1f %% | %.3f | %.3f |" %
                          (label, fraction, outer, offsets, 100 * error, gains.min(), nrmse))
                    sys.stdout.flush()


def measure_first_try(tools):
    # 128 x 16 pixels of 1 nm, 61 tilts over +-60 degrees, a 32 nm thick
    # specimen, target gain 20 (counts per unit of projected density).
    common = ["--columns", 128, "--slices", 16, "--thickness", 32, "--tilt-min", -60,
              "--tilt-max", 60, "--tilt-step", 2, "--gain", 20, "--offset", 2,
              "--num-resolutions", 3, "--seed", 3]
    compact = os.path.join(tools.work, "compact-shapes.txt")
    os.makedirs(tools.work, exist_ok=True)
    with open(compact, "w") as f:
        f.write("# a particle of three parts within 20 nm of the axis\n"
                "ellipsoid -6 0 2 10 6 8 20 1.0\n"
                "box 8 -2 -3 5 5 6 -30 0.8\n"
                "ellipsoid 2 3 -6 6 4 4 0 0.5\n")
    specimens = [
        ("compact, Poisson", "compact",
         ["--slab-width", 40, "--slab-density", 0.1, "--phantom", compact, "--gain-spread", 0.1],
         ("poisson",)),
        ("half the field, Poisson", "half-poisson",
         ["--slab-width", 64, "--gain-spread", 0.1], ("poisson",)),
        ("half the field, Gaussian 2 %", "half-gauss",
         ["--slab-width", 64, "--gain-spread", 0.1], ("gaussian", 0.02)),
        ("half the field, gain spread 0.3", "wide-gains",
         ["--slab-width", 64, "--gain-spread", 0.3], ("poisson",)),
        ("field-wide slab, Poisson", "field-wide", ["--gain-spread", 0.1], ("poisson",)),
    ]
    # sigma-x over the estimate at 3 levels and 20 outer iterations, then the
    # levels and the outer iterations at a quarter of the estimate.
    given = ["--use_default_offset", "--default_offset", 2]
    runs = ([(f, 3, 20, []) for f in (0.1, 0.25, 0.5, 1.0, 2.0)] +
            [(0.25, 1, 20, []), (0.25, 2, 20, []), (0.25, 3, 5, []), (0.25, 3, 10, []),
             (0.25, 3, 40, []), (0.25, 3, 20, given)])
    columns = ["x%g" % f for f in (0.1, 0.25, 0.5, 1.0, 2.0)] + [
        "1 level", "2 levels", "5 outer", "10 outer", "40 outer", "offset given"]
    print("NRMSE against the ground truth. sigma-x columns: sigma-x over the estimate, 3 "
          "levels, 20 outer iterations; the other columns: sigma-x a quarter of the estimate, "
          "one setting changed from 3 levels, 20 outer iterations and estimated offsets")
    print("| specimen | estimate | " + " | ".join(columns) + " |")
    print("|---|---|" + "---|" * len(columns))
    for label, name, options, noise in specimens:
        paths = tools.series(name, common + options, noise)
        estimate = tools.estimate(paths["series"], 32, 20)
        cells = []
        for fraction, levels, outer, extra in runs:
            run = "%s-%g-%d-%d%s" % (name, fraction, levels, outer, "-given" if extra else "")
            result = tools.reconstruct(paths, run, 32, 20, fraction * estimate, levels, outer,
                                       extra)
            cells.append("failed" if result is None else "%.3f" % result[0])
        print("| %s | %.3g | %s |" % (label, estimate, " | ".join(cells)))
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("measurement", choices=["gains", "first-try"])
    parser.add_argument("--build", default="build")
    parser.add_argument("--work", default=None)
    parser.add_argument("--zeverozazi", default=None)
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="qarv-measure-")
    tools = Tools(args.build, work, args.zeverozazi)
    print("(runs in %s)" % work)
    if args.measurement == "gains":
        measure_gains(tools)
    else:
        measure_first_try(tools)


if __name__ == "__main__":
    main()
