#!/usr/bin/python3
"""Measurements on MakePhantom series, rerunnable from the repository root.

    /usr/bin/python3 tools/measure_reconstructions.py gains      [--build DIR] [--work DIR]
    /usr/bin/python3 tools/measure_reconstructions.py first-try  [--build DIR] [--work DIR]
    /usr/bin/python3 tools/measure_reconstructions.py brightfield [--build DIR] [--work DIR] [--jobs N]
    /usr/bin/python3 tools/measure_reconstructions.py bf-memory   [--build DIR] [--work DIR]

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

brightfield: the same for BrightFieldRecon over six bright-field counts
series (doses 500 to 10,000, tilt ranges +-40 to +-70 degrees, 1 to 24
Bragg-like patches, float and int16 files), sigma-x relative to the
EstimateSigmaX --mode brightfield estimate, the levels and the outer and
inner iterations; for each run the distance from the ground truth, the final
noise variance of the log data (about 1 where the fit leaves Poisson noise),
the equivalent iterations and the time. --jobs runs that many
reconstructions at a time (default 2).

bf-memory: the peak resident memory of BrightFieldRecon runs (GNU time's
maximum resident set) on series of several sizes, against the printed
"Total Max Mem needed" and the size of the widened volume.

Everything is written below --work (default: a fresh folder in /tmp). The
programs come from --build/bin (default build/bin). Uses python3-numpy and
python3-mrcfile.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time

import mrcfile
import numpy as np


class Tools:
    def __init__(self, build, work, zeverozazi=None):
        self.bin = os.path.join(build, "bin")
        self.work = work
        self.zeverozazi = zeverozazi or os.path.join(self.bin, "ZeverOzazi")
        for program in ("MakePhantom", "CompareVolumes", "EstimateSigmaX", "BrightFieldRecon"):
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

    def estimate(self, series, thickness, gain, extra=()):
        out = subprocess.run([os.path.join(self.bin, "EstimateSigmaX"), series, "--thickness",
                              str(thickness), "--target_gain", str(gain)] + list(extra),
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


def write_compact_shapes(path):
    with open(path, "w") as f:
        f.write("# a particle of three parts within 20 nm of the axis\n"
                "ellipsoid -6 0 2 10 6 8 20 1.0\n"
                "box 8 -2 -3 5 5 6 -30 0.8\n"
                "ellipsoid 2 3 -6 6 4 4 0 0.5\n")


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
    write_compact_shapes(compact)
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


def nrmse_of(tools, volume, truth):
    out = subprocess.run([os.path.join(tools.bin, "CompareVolumes"), volume, truth],
                         capture_output=True, text=True)
    words = out.stdout.split()
    return float(words[words.index("nrmse") + 1])


def as_int16(path):
    """Rewrites a float MRC series of whole counts as MRC mode 1 (16-bit
    integers), keeping the header and the FEI records."""
    with open(path, "rb") as f:
        raw = f.read()
    extended = int(np.frombuffer(raw, dtype="<i4", count=1, offset=92)[0])
    start = 1024 + extended
    data = np.frombuffer(raw, dtype="<f4", offset=start)
    if np.any(data != np.round(data)) or data.max() > 32767 or data.min() < -32768:
        sys.exit("measure_reconstructions: %s does not hold 16-bit whole counts" % path)
    header = bytearray(raw[:start])
    header[12:16] = np.array([1], dtype="<i4").tobytes()
    with open(path, "wb") as f:
        f.write(bytes(header))
        f.write(data.astype("<i2").tobytes())


class BrightField:
    """Bright-field counts series of MakePhantom and BrightFieldRecon runs on them.
    The attenuation is the target gain, so the volume is the phantom's density
    and CompareVolumes measures it against the ground truth (the program
    writes the voxel columns the detector sees, the truth's box)."""

    attenuation = 0.05

    def __init__(self, tools, thickness=32):
        self.tools = tools
        self.thickness = thickness

    def series(self, name, options, int16):
        folder = os.path.join(self.tools.work, name)
        os.makedirs(folder, exist_ok=True)
        paths = {"series": os.path.join(folder, "series.mrc"),
                 "truth": os.path.join(folder, "truth.mrc")}
        args = ["--mode", "brightfield", "-o", paths["series"], "--truth", paths["truth"],
                "--noise", "poisson", "--thickness", self.thickness, "--bf-attenuation",
                self.attenuation, "--num-resolutions", 3] + options
        if self.tools.run(os.path.join(self.tools.bin, "MakePhantom"), args,
                          os.path.join(folder, "phantom.log")) != 0:
            sys.exit("MakePhantom failed for " + name)
        if int16:
            as_int16(paths["series"])
        with open(paths["series"], "rb") as f:
            paths["shape"] = tuple(int(v) for v in np.frombuffer(f.read(12), dtype="<i4"))
        return paths

    def estimate(self, paths):
        return self.tools.estimate(paths["series"], self.thickness, self.attenuation,
                                   ["--mode", "brightfield"])

    def reconstruct(self, paths, run, dose, sigma_x, levels, outer, inner, extra=(),
                    prefix=()):
        """Runs BrightFieldRecon; a dict of the figures, or None when it fails."""
        folder = os.path.join(self.tools.work, run)
        os.makedirs(folder, exist_ok=True)
        rec = os.path.join(folder, "vol.rec")
        nx, ny, nz = paths["shape"]
        args = ["-s", paths["series"], "--outputfile", rec, "--subvolume",
                "0,0,0,%d,%d,%d" % (nx - 1, ny - 1, nz - 1), "--thickness", self.thickness,
                "--target_gain", self.attenuation, "--default_dosage", dose, "--sigma_x",
                "%.6g" % sigma_x, "--num_resolutions", levels, "--outer_iterations", outer,
                "--inner_iterations", inner] + list(extra)
        log = os.path.join(folder, "brightfieldrecon.log")
        start = time.time()
        command = list(prefix) + [os.path.join(self.tools.bin, "BrightFieldRecon")]
        with open(log, "w") as out:
            status = subprocess.run(command + [str(a) for a in args], stdout=out,
                                    stderr=subprocess.STDOUT).returncode
        seconds = time.time() - start
        if status != 0:
            return None
        text = open(log).read()
        passes = sum(int(n) for n in re.findall(r"Number of equivalet iterations taken =(\d+)",
                                                text))
        memory = [float(g) for g in re.findall(r"Total Max Mem needed = ([0-9.e+-]+) Gb", text)]
        dims = re.findall(r"Nx = (\d+)\s+Ny = (\d+)\s+Nz = (\d+)", text)
        variance = float(np.fromfile(os.path.join(folder, "1x", "FinalVariances.bin"))[0])
        return {"nrmse": nrmse_of(self.tools, rec, paths["truth"]), "variance": variance,
                "iterations": passes, "seconds": seconds,
                "printed": max(memory) if memory else float("nan"),
                "volume": tuple(int(v) for v in dims[-1]) if dims else None}


def bright_field_specimens(work):
    compact = os.path.join(work, "bf-compact-shapes.txt")
    os.makedirs(work, exist_ok=True)
    write_compact_shapes(compact)
    size = ["--columns", 128, "--slices", 16]
    # (label, name, dose, MakePhantom options, int16)
    return [
        ("dose 500, +-60, 3 patches, float", "bf-d500", 500,
         size + ["--tilt-min", -60, "--tilt-max", 60, "--tilt-step", 2, "--dose-spread", 0.1,
                 "--bragg-patches", 3, "--bragg-patch-size", 2, "--seed", 21], False),
        ("dose 2000, +-60, 4 patches, int16", "bf-d2000", 2000,
         size + ["--tilt-min", -60, "--tilt-max", 60, "--tilt-step", 2, "--dose-spread", 0.1,
                 "--bragg-patches", 4, "--bragg-patch-size", 3, "--seed", 7], True),
        ("dose 10000, +-70, 3 patches, float", "bf-d10000", 10000,
         size + ["--tilt-min", -70, "--tilt-max", 70, "--tilt-step", 2, "--dose-spread", 0.1,
                 "--bragg-patches", 3, "--bragg-patch-size", 2, "--seed", 22], False),
        ("dose 2000, +-40, 24 patches, float", "bf-narrow", 2000,
         size + ["--tilt-min", -40, "--tilt-max", 40, "--tilt-step", 2, "--dose-spread", 0.1,
                 "--bragg-patches", 24, "--bragg-patch-size", 3, "--seed", 23], False),
        ("dose 1000, compact, +-70, 20 patches, int16", "bf-compact", 1000,
         size + ["--tilt-min", -70, "--tilt-max", 70, "--tilt-step", 3, "--dose-spread", 0.1,
                 "--bragg-patches", 20, "--bragg-patch-size", 3, "--slab-width", 40,
                 "--slab-density", 0.1, "--phantom", compact, "--seed", 24], True),
        ("dose 5000, slab half the field, +-50, 1 patch, int16", "bf-half", 5000,
         size + ["--tilt-min", -50, "--tilt-max", 50, "--tilt-step", 2, "--dose-spread", 0.1,
                 "--bragg-patches", 1, "--bragg-patch-size", 3, "--slab-width", 64,
                 "--seed", 25], True),
    ]


def measure_bright_field(tools, jobs, fraction):
    bf = BrightField(tools)
    specimens = bright_field_specimens(tools.work)
    # sigma-x over the estimate at 3 levels, 200 outer and 40 inner
    # iterations; then, at the fraction, the levels and the iterations
    # (OUTERxINNER), among them the Parts' defaults of 600 outer and 100 inner
    # iterations, also at the estimate itself.
    runs = ([("x%g" % f, f, 3, 200, 40) for f in (0.1, 0.25, 0.35, 0.5, 1.0, 2.0)] +
            [("1 level", fraction, 1, 200, 40), ("2 levels", fraction, 2, 200, 40),
             ("50x20", fraction, 3, 50, 20), ("100x40", fraction, 3, 100, 40),
             ("200x10", fraction, 3, 200, 10), ("200x100", fraction, 3, 200, 100),
             ("400x40", fraction, 3, 400, 40), ("600x100", fraction, 3, 600, 100),
             ("600x100 at x1", 1.0, 3, 600, 100)])
    series = {}
    for label, name, dose, options, int16 in specimens:
        paths = bf.series(name, options, int16)
        series[name] = (paths, bf.estimate(paths))
    tasks = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for label, name, dose, options, int16 in specimens:
            paths, estimate = series[name]
            for column, f, levels, outer, inner in runs:
                run = "%s-%g-%d-%d-%d" % (name, f, levels, outer, inner)
                tasks.append(((name, column), pool.submit(
                    bf.reconstruct, paths, run, dose, f * estimate, levels, outer, inner)))
        results = {key: future.result() for key, future in tasks}

    def cell(result, what):
        if result is None:
            return "failed"
        if what == "nrmse":
            return "%.3f" % result["nrmse"]
        if what == "variance":
            return "%.2f" % result["variance"]
        return "%.1f s, %d" % (result["seconds"], result["iterations"])

    columns = [r[0] for r in runs]
    print("sigma-x columns: sigma-x over the estimate, 3 levels, 200 outer and 40 inner "
          "iterations; the other columns: sigma-x %g of the estimate, one setting changed "
          "(OUTERxINNER: outer and inner iterations)" % fraction)
    for what, title in (("nrmse", "NRMSE against the ground truth"),
                        ("variance", "final noise variance of the log data"),
                        ("time", "time on the shared machine, equivalent iterations of all "
                                 "levels")):
        print()
        print(title)
        print("| specimen | estimate | " + " | ".join(columns) + " |")
        print("|---|---|" + "---|" * len(columns))
        for label, name, dose, options, int16 in specimens:
            estimate = series[name][1]
            print("| %s | %.3g | %s |" % (label, estimate, " | ".join(
                cell(results[(name, c)], what) for c in columns)))
    sys.stdout.flush()


def measure_bf_memory(tools):
    """Peak resident memory of 3-level runs of few iterations (the memory of a
    level does not grow with its passes) on series of several sizes."""
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("measure_reconstructions: bf-memory needs GNU time in /usr/bin/time")
    # (columns, slices, largest tilt, thickness in nm)
    sizes = [(128, 32, 60, 32), (256, 32, 60, 32), (256, 128, 60, 32), (512, 64, 60, 32),
             (256, 64, 70, 32), (512, 128, 60, 32), (256, 64, 60, 96), (128, 128, 60, 96)]
    print("| series (columns x slices x tilts) | tilt range | thickness "
          "| finest volume Nx x Ny x Nz | printed Total Max Mem needed | peak resident memory |")
    print("|---|---|---|---|---|---|")
    for columns, slices, tilt, thickness in sizes:
        bf = BrightField(tools, thickness)
        name = "mem-%dx%d-%d-%d" % (columns, slices, tilt, thickness)
        paths = bf.series(name, ["--columns", columns, "--slices", slices, "--tilt-min", -tilt,
                                 "--tilt-max", tilt, "--tilt-step", 2, "--dose", 2000,
                                 "--bragg-patches", 3, "--seed", 5], False)
        timing = os.path.join(tools.work, name + "-time.txt")
        result = bf.reconstruct(paths, name + "-run", 2000, 0.05, 3, 3, 3,
                                prefix=["/usr/bin/time", "-v", "-o", timing])
        if result is None:
            print("| %s | failed | | | | |" % name)
            continue
        peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                             open(timing).read()).group(1))
        nx, ny, nz = paths["shape"]
        v = result["volume"]
        print("| %d x %d x %d | +-%d | %d nm | %d x %d x %d | %.4g Gb | %.1f MB |" %
              (nx, ny, nz, tilt, thickness, v[0], v[1], v[2], result["printed"],
               peak / 1024.0))
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("measurement", choices=["gains", "first-try", "brightfield",
                                                "bf-memory"])
    parser.add_argument("--build", default="build")
    parser.add_argument("--work", default=None)
    parser.add_argument("--zeverozazi", default=None)
    parser.add_argument("--jobs", type=int, default=2,
                        help="brightfield: reconstructions run at a time")
    parser.add_argument("--fraction", type=float, default=0.25,
                        help="brightfield: sigma-x over the estimate of the other columns")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="qarv-measure-")
    tools = Tools(args.build, work, args.zeverozazi)
    print("(runs in %s)" % work)
    if args.measurement == "gains":
        measure_gains(tools)
    elif args.measurement == "first-try":
        measure_first_try(tools)
    elif args.measurement == "brightfield":
        measure_bright_field(tools, args.jobs, args.fraction)
    else:
        measure_bf_memory(tools)


if __name__ == "__main__":
    main()
