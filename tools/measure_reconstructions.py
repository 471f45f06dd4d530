#!/usr/bin/python3
"""Measurements on MakePhantom series, rerunnable from the repository root.

    /usr/bin/python3 tools/measure_reconstructions.py gains      [--build DIR] [--work DIR]
    /usr/bin/python3 tools/measure_reconstructions.py first-try  [--build DIR] [--work DIR]
    /usr/bin/python3 tools/measure_reconstructions.py brightfield [--build DIR] [--work DIR] [--jobs N]
    /usr/bin/python3 tools/measure_reconstructions.py bf-advice   [--build DIR] [--work DIR]
        [--fraction F] [--only NAMES] [--columns NAMES] [--repeats N] [--jobs N --threads N]
    /usr/bin/python3 tools/measure_reconstructions.py bf-example  [--build DIR] [--work DIR]
        [--fraction F] [--stop_threshold S] [--repeats N] [--jobs N --threads N]
    /usr/bin/python3 tools/measure_reconstructions.py bf-memory   [--build DIR] [--work DIR]
    /usr/bin/python3 tools/measure_reconstructions.py bf-agreement [--build DIR] [--work DIR]
        [--only NAMES] [--columns "SETTING;SETTING"] [--repeats N] [--jobs N --threads N]
        [--reuse]
    /usr/bin/python3 tools/measure_reconstructions.py haadf-example [--build DIR] [--work DIR]
        [--columns SETTINGS] [--repeats N] [--jobs N --threads N]
    /usr/bin/python3 tools/measure_reconstructions.py offsets    [--build DIR] [--work DIR]
        [--before LABEL=ZEVEROZAZI]... [--repeats N] [--jobs N --threads N]
    /usr/bin/python3 tools/measure_reconstructions.py advice     [--build DIR] [--work DIR]
        [--fraction F] [--levels N] [--only NAMES] [--repeats N] [--jobs N --threads N]
    /usr/bin/python3 tools/measure_reconstructions.py spread     [--build DIR] [--work DIR]
        [--before LABEL=ZEVEROZAZI]... [--fraction F] [--levels N] [--repeats N]
        [--jobs N --threads N]
    /usr/bin/python3 tools/measure_reconstructions.py drift      (the options of spread)

gains: the joint gain estimation on the series of 128 columns, 16 slices, a
48 nm slab, +-70 degrees in 2 degree steps, gain spread 0.1, offset 5 and
Gaussian noise of 2 % of the mean count, one resolution level, sigma-x a
quarter and a fifth of the series' estimate, and on a second specimen (the
same slab half the field wide). For each run: the largest relative gain
error against the truth, the smallest gain and the distance of the volume
from the ground truth. --zeverozazi names another ZeverOzazi to measure
(e.g. one built before a change); offsets also measures the programs named
by --before (label=path) side by side.

first-try: how the distance from the ground truth depends on sigma-x
relative to the estimate, on the number of levels and on the outer
iterations, over five specimens (the README's earlier table).

offsets: the estimated offsets on the series of 128 columns, 16 slices, a
48 nm slab, +-70 degrees in 2 degree steps, gain spread 0.1, offset 5 and
Gaussian noise of 2 % of the mean count (seeds 7 and 23), on a series of
96 x 12 pixels whose first two columns hold the fill value 0, and on the
field-wide slab of first-try. For each run: the fitted initial offset, the
first percentile of the counts, the distance from the ground truth, the mean
final offset, and the rms and largest relative gain errors.

advice: the settings of the README's "What a user should try first" over
sixteen specimens: a compact particle, slabs half the field wide (Gaussian
noise, a gain spread of 0.3, a narrow tilt range of +-45 degrees) and as
wide as the field (Poisson noise; a 48 nm slab over +-70 degrees with offset
5), two int16 series of 80 x 8 pixels of 1.3 nm over +-76 degrees with 4 %
Gaussian noise, a thin slab (16 nm) 256 columns wide, 64 nm at 0.5 nm
pixels, gain 200, a low dose (0.1 quanta per count), a field-wide slab over
+-40 degrees, offsets that differ between tilts by +-20 % (Poisson at a dose
of 10 and Gaussian 2 %) and a larger series of 256 x 16 pixels, 64 nm over
+-70 degrees. The sigma-x columns run --levels levels (default 2) and 20
outer iterations at fractions of the estimate (x0.2 to x2); the others
change one setting at --fraction of it (default a third), among them the
true mean offset given and a tighter stop (--stop_threshold 0.0005
--inner_iterations 30), with the times of that run and of the tighter stop.
Prints the README's table.

spread: offsets that differ between tilts by 0, 20 % and 50 % at gains 1, 20
and 200 (offsets 50 times the gain), Gaussian noise of 2 % of the mean count
or low-dose Poisson noise, on 128 x 8 series of a 32 nm field-wide slab over
+-60 degrees; at --fraction (default a third) of the sigma-x estimate and
--levels levels, with the programs of --before beside ZeverOzazi and with the
true mean offset given: the NRMSE (mean and range over --repeats runs), the
mean final offset over the true mean offset and the rms gain error.

drift: the table of spread on the same 128 x 8 series whose offsets drift
linearly over the tilts by 0, +-10, +-20 and +-40 % (rising and falling, from
offset * (1 - D) at -60 degrees to offset * (1 + D) at +60) at gains 1, 20 and
200 with Gaussian 2 % or low-dose Poisson noise, and two series at gain 1
whose offsets follow 1/cos(tilt), which no estimate can tell from a uniform
layer of the specimen (there the true mean offset given is what helps).

--jobs runs that many reconstructions at a time, each pinned to --threads
cores of its own (taskset; the volume-update shares follow the thread
count, so every run of a table uses the same count).

brightfield: the same for BrightFieldRecon over six bright-field counts
series (doses 500 to 10,000, tilt ranges +-40 to +-70 degrees, 1 to 24
Bragg-like patches, float and int16 files), sigma-x relative to the
EstimateSigmaX --mode brightfield estimate, the levels and the outer and
inner iterations; for each run the distance from the ground truth, the final
noise variance of the log data (about 1 where the fit leaves Poisson noise),
the equivalent iterations and the time. --jobs runs that many
reconstructions at a time (default 2).

bf-advice: the bright-field first try over the six specimens of
brightfield (each made at the dose its label names) and fourteen of other
kinds (doses 500 to 8000, no patches to 24, 16 to 64 nm thick, 64 to 256
columns, pixels of 0.5 to 2 nm, +-45 to +-76 degrees): sigma-x over the
EstimateSigmaX --mode brightfield estimate (x0.2 to x1) at 3 levels, 200
outer and 40 inner iterations, then, at --fraction of it, 2 levels and 400
outer iterations. Every run --repeats times; the tables give the mean
distance from the ground truth and the final noise variance with their
smallest and largest values, then each fraction's distance less the best.
--only and --columns pick specimens (folder names) and columns.

bf-example: the README's bright-field example as written, at least ten
times on --threads cores and as often on one core: the range of the
distance from the ground truth and of the final noise variance, and the RMS
difference between the volumes of every two runs (over the RMS of the
first), which shows how far identical runs differ.

bf-agreement: how far identical bright-field runs land from each other, on
the README's example (which gives --use_default_dosage) and eight specimens
of brightfield and bf-advice (folder names bf-example, bf-d500, bf-d2000,
bf-d10000, bf-narrow, bf-compact, bf-half, bf-thick, bf-fine for --only):
every setting (sigma-x, levels, iterations, stop threshold, the thickness
given, offsets started from the data or from the dose; --columns picks them
by label) --repeats times (at least 10). For each: the mean, smallest and
largest distance from the truth, their spread and the share of the volume's
mass outside the specimen's thickness, where the truth holds none.

haadf-example: the README's HAADF example as written (sigma-x 0.035, two
levels, the defaults otherwise) at least 30 times on one core and as often on
every core, then with the estimate itself as sigma-x and with the tighter
stops --stop_threshold 0.0005 and 0.00005 at 100 outer iterations (one core
each): the range of the distance from the ground truth, of the RMS
difference between the volumes of every two runs (identical runs differ: the
voxel lines are visited in a random order) and of the time a run takes.
Give --threads 1 (or more) so that the one-core runs of concurrent jobs lie
on cores of their own.

bf-memory: the peak resident memory of BrightFieldRecon runs (GNU time's
maximum resident set) on series of several sizes, against the printed
"Total Max Mem needed" and the size of the widened volume.

--doc FILE also writes everything the measurement prints into the Markdown page
FILE (for docs/), headed by the command that made it, the commit and build
folder of the programs, the date and the number of runs of every setting, so
that every table in docs/ comes from a run of this script and none is typed
by hand.

Everything is written below --work (default: a fresh folder in /tmp). The
programs come from --build/bin (default build/bin). Uses python3-numpy and
python3-mrcfile.
"""

import argparse
import concurrent.futures
import os
import queue
import re
import struct
import subprocess
import sys
import tempfile
import time

import io
import shlex

import mrcfile
import numpy as np


class Tools:
    def __init__(self, build, work, zeverozazi=None, jobs=1, threads=0, repeats=1,
                 first_core=0):
        self.bin = os.path.join(build, "bin")
        self.repeats = max(1, repeats)
        self.work = work
        self.zeverozazi = zeverozazi or os.path.join(self.bin, "ZeverOzazi")
        self.jobs = max(1, jobs)
        self.threads = threads
        # One set of cores per concurrent job; none when threads is 0.
        self.slots = queue.Queue()
        for j in range(self.jobs):
            self.slots.put(None if threads <= 0 else ",".join(
                str((first_core + j * threads + k) % os.cpu_count()) for k in range(threads)))
        for program in ("MakePhantom", "CompareVolumes", "EstimateSigmaX", "BrightFieldRecon"):
            if not os.access(os.path.join(self.bin, program), os.X_OK):
                sys.exit("measure_reconstructions: %s not found in %s (build first)" %
                         (program, self.bin))

    def run(self, program, args, log, cores=None):
        pin = ["taskset", "-c", cores] if cores else []
        with open(log, "w") as out:
            return subprocess.run(pin + [program] + [str(a) for a in args], stdout=out,
                                  stderr=subprocess.STDOUT).returncode

    def parallel(self, tasks):
        """Runs the callables tasks (each taking the cores of its slot) --jobs at a
        time; returns their results in order."""
        def one(task):
            cores = self.slots.get()
            try:
                return task(cores)
            finally:
                self.slots.put(cores)
        with concurrent.futures.ThreadPoolExecutor(self.jobs) as pool:
            return list(pool.map(one, tasks))

    def repeated(self, configs):
        """Reconstructs every (specimen, fraction of the sigma-x estimate, levels,
        outer iterations, program, extra options, tag) of configs self.repeats
        times, in parallel. Returns, per config, the list of its results."""
        tasks = []
        for specimen, fraction, levels, outer, program, extra, tag in configs:
            for k in range(self.repeats):
                run = "%s-%g-%d-%d%s-%d" % (specimen.name, fraction, levels, outer, tag, k)
                tasks.append(lambda cores, s=specimen, f=fraction, l=levels, o=outer,
                             p=program, e=extra, r=run:
                             self.reconstruct(s.paths, r, s.thickness, s.gain,
                                              f * s.estimate, l, o, e, cores, p))
        done = self.parallel(tasks)
        return [done[i * self.repeats:(i + 1) * self.repeats] for i in range(len(configs))]

    def series(self, name, options, noise, int16=False, fill_columns=0):
        """Writes series, truth and true gains of a specimen into work/name.
        noise: ("gaussian", fraction of the mean count), ("poisson",) or ("none",).
        int16: the series is stored as 16-bit integers (MRC mode 1), rounded.
        fill_columns: that many first columns of every image hold 0, the fill
        value of an alignment shift."""
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        paths = {k: os.path.join(folder, k + ext) for k, ext in
                 (("series", ".mrc"), ("truth", ".mrc"), ("gains", ".bin"))}
        base = ["-o", paths["series"], "--truth", paths["truth"], "--gains-out",
                paths["gains"], "--offsets-out", os.path.join(folder, "offsets.bin")] + options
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
        if int16 or fill_columns:
            rewrite_series(paths["series"], int16, fill_columns)
        return paths

    def estimate(self, series, thickness, gain, extra=()):
        out = subprocess.run([os.path.join(self.bin, "EstimateSigmaX"), series, "--thickness",
                              str(thickness), "--target_gain", str(gain)] + list(extra),
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit("EstimateSigmaX failed: " + out.stderr)
        return float(out.stdout.split()[-1])

    def reconstruct(self, paths, name, thickness, gain, sigma_x, levels, outer, extra=(),
                    cores=None, program=None):
        """Runs ZeverOzazi (or program); returns (nrmse, scaled nrmse, gains, offsets,
        seconds) or None when it fails."""
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        rec = os.path.join(folder, "vol.rec")
        args = ["-s", paths["series"], "--outputfile", rec, "--thickness", thickness,
                "--target_gain", gain, "--sigma_x", "%.6g" % sigma_x, "--num_resolutions",
                levels, "--outer_iterations", outer] + list(extra)
        start = time.time()
        if self.run(program or self.zeverozazi, args, os.path.join(folder, "zeverozazi.log"),
                    cores) != 0:
            return None
        seconds = time.time() - start
        out = subprocess.run([os.path.join(self.bin, "CompareVolumes"), rec, paths["truth"]],
                             capture_output=True, text=True)
        words = out.stdout.split()
        nrmse = float(words[words.index("nrmse") + 1])
        scaled = float(words[words.index("scaled_nrmse") + 1])
        gains = np.fromfile(os.path.join(folder, "1x", "FinalGainParameters.bin"))
        offsets = np.fromfile(os.path.join(folder, "1x", "FinalOffsetParameters.bin"))
        return nrmse, scaled, gains, offsets, seconds


def rewrite_series(path, int16, fill_columns):
    """Rewrites an MRC series of 32-bit floats in place: its first fill_columns
    columns set to 0, and, with int16, as MRC mode 1 (values rounded)."""
    with open(path, "rb") as f:
        raw = f.read()
    nx, ny, nz, mode = struct.unpack_from("<4i", raw, 0)
    extended = struct.unpack_from("<i", raw, 92)[0]
    start = 1024 + extended
    data = np.frombuffer(raw, dtype="<f4", count=nx * ny * nz, offset=start).reshape(nz, ny, nx)
    data = data.copy()
    data[:, :, :fill_columns] = 0.0
    header = bytearray(raw[:start])
    if int16:
        data = np.clip(np.rint(data), -32768, 32767).astype("<i2")
        struct.pack_into("<i", header, 12, 1)
    struct.pack_into("<3f", header, 76, float(data.min()), float(data.max()),
                     float(data.mean()))
    with open(path, "wb") as f:
        f.write(bytes(header))
        f.write(data.tobytes())


def read_series(path):
    with mrcfile.open(path, permissive=True) as f:
        return np.asarray(f.data, dtype=np.float64)


def fitted_offset(path, angles):
    """The intercept b of the least-squares fit of the view means by
    a / cos(tilt) + b, and the first percentile of the counts."""
    data = read_series(path)
    means = data.reshape(data.shape[0], -1).mean(axis=1)
    c = 1.0 / np.cos(np.radians(angles))
    a, b = np.linalg.lstsq(np.stack([c, np.ones_like(c)], axis=1), means, rcond=None)[0]
    return b, float(np.percentile(data, 1))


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
                    nrmse, _, gains = result[:3]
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

    def series(self, name, options, int16, dose=None):
        """Writes the counts series and the truth into work/name; dose: the
        mean counts of a pixel without specimen (MakePhantom's default when
        None)."""
        folder = os.path.join(self.tools.work, name)
        os.makedirs(folder, exist_ok=True)
        paths = {"series": os.path.join(folder, "series.mrc"),
                 "truth": os.path.join(folder, "truth.mrc")}
        args = ["--mode", "brightfield", "-o", paths["series"], "--truth", paths["truth"],
                "--noise", "poisson", "--thickness", self.thickness, "--bf-attenuation",
                self.attenuation, "--num-resolutions", 3] + (
                    [] if dose is None else ["--dose", dose]) + options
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
                    prefix=(), cores=None):
        """Runs BrightFieldRecon (on the cores named, when given); a dict of the
        figures, or None when it fails."""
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
        pin = ["taskset", "-c", cores] if cores else []
        command = list(prefix) + pin + [os.path.join(self.tools.bin, "BrightFieldRecon")]
        with open(log, "w") as out:
            status = subprocess.run(command + [str(a) for a in args], stdout=out,
                                    stderr=subprocess.STDOUT).returncode
        seconds = time.time() - start
        if status != 0:
            return None
        with open(os.path.join(folder, "seconds.txt"), "w") as f:
            f.write("%.3f\n" % seconds)
        return self.result_of(paths, run, seconds)

    def result_of(self, paths, run, seconds=None):
        """The figures of the finished run in work/run (seconds: the time it
        took, else what its seconds.txt holds, NaN without one); None where the
        run did not complete."""
        folder = os.path.join(self.tools.work, run)
        rec = os.path.join(folder, "vol.rec")
        log = os.path.join(folder, "brightfieldrecon.log")
        if not os.path.isfile(rec) or not os.path.isfile(log):
            return None
        text = open(log).read()
        if "Completed Qarv Reconstruction Run" not in text:
            return None
        if seconds is None:
            timing = os.path.join(folder, "seconds.txt")
            seconds = float(open(timing).read()) if os.path.isfile(timing) else float("nan")
        passes = sum(int(n) for n in re.findall(r"Number of equivalet iterations taken =(\d+)",
                                                text))
        memory = [float(g) for g in re.findall(r"Total Max Mem needed = ([0-9.e+-]+) Gb", text)]
        dims = re.findall(r"Nx = (\d+)\s+Ny = (\d+)\s+Nz = (\d+)", text)
        variance = float(np.fromfile(os.path.join(folder, "1x", "FinalVariances.bin"))[0])
        return {"nrmse": nrmse_of(self.tools, rec, paths["truth"]), "variance": variance,
                "rec": rec,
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


def measure_bright_field(tools, fraction):
    bf = BrightField(tools)
    specimens = bright_field_specimens(tools.work)
    # sigma-x over the estimate at 3 levels, 200 outer and 40 inner
    # iterations; then, at the fraction, the levels and the iterations
    # (OUTERxINNER), among them the programs' defaults of 600 outer and 100 inner
    # iterations, also at the estimate itself.
    runs = ([("x%g" % f, f, 3, 200, 40) for f in (0.1, 0.25, 0.35, 0.5, 1.0, 2.0)] +
            [("1 level", fraction, 1, 200, 40), ("2 levels", fraction, 2, 200, 40),
             ("50x20", fraction, 3, 50, 20), ("100x40", fraction, 3, 100, 40),
             ("200x10", fraction, 3, 200, 10), ("200x100", fraction, 3, 200, 100),
             ("400x40", fraction, 3, 400, 40), ("600x100", fraction, 3, 600, 100),
             ("600x100 at x1", 1.0, 3, 600, 100)])
    series = {}
    for label, name, dose, options, int16 in specimens:
        paths = bf.series(name, options, int16, dose)
        series[name] = (paths, bf.estimate(paths))
    keys = []
    tasks = []
    for label, name, dose, options, int16 in specimens:
        paths, estimate = series[name]
        for column, f, levels, outer, inner in runs:
            run = "%s-%g-%d-%d-%d" % (name, f, levels, outer, inner)
            keys.append((name, column))
            tasks.append(lambda cores, paths=paths, run=run, dose=dose, sigma=f * estimate,
                         levels=levels, outer=outer, inner=inner:
                         bf.reconstruct(paths, run, dose, sigma, levels, outer, inner,
                                        cores=cores))
    results = dict(zip(keys, tools.parallel(tasks)))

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


def bright_field_held_out(work):
    """Bright-field specimens of kinds the six above do not cover: thin and
    thick, narrow and wide, fine and coarse pixels, no patches to 24, doses
    500 to 8000 and tilt ranges +-45 to +-76 degrees. (label, name, dose,
    MakePhantom options, int16, thickness in nm)"""
    compact = os.path.join(work, "bf-compact-shapes.txt")
    os.makedirs(work, exist_ok=True)
    write_compact_shapes(compact)

    def one(label, name, dose, columns, tilt, step, patches, seed, int16, thickness, extra=(),
            patch_size=3):
        options = (["--columns", columns, "--slices", 16, "--tilt-min", -tilt, "--tilt-max", tilt,
                    "--tilt-step", step, "--dose-spread", 0.1, "--bragg-patches", patches,
                    "--bragg-patch-size", patch_size, "--seed", seed] + list(extra))
        return (label, name, dose, options, int16, thickness)

    half = ["--slab-width", 64]
    particle = ["--slab-width", 40, "--slab-density", 0.1, "--phantom", compact]
    return [
        one("dose 500, 64 nm thick, +-60, 8 patches, float", "bf-thick", 500, 128, 60, 2, 8,
            31, False, 64),
        one("dose 5000, 16 nm thin, 256 columns, +-70, no patches, float", "bf-thin-wide", 5000,
            256, 70, 2, 0, 32, False, 16),
        one("dose 1000, 0.5 nm pixels, 32 nm, +-60, 12 patches, int16", "bf-fine", 1000, 128,
            60, 2, 12, 33, True, 32, ["--pixel", 0.5]),
        one("dose 2000, 2 nm pixels, 64 nm, +-66 in 3, 6 patches, float", "bf-coarse", 2000,
            128, 66, 3, 6, 34, False, 64, ["--pixel", 2]),
        one("dose 3000, slab half the field, +-45 in 3, no patches, float", "bf-narrow45", 3000,
            128, 45, 3, 0, 35, False, 32, half),
        one("dose 800, 48 nm, +-76, 16 patches, int16", "bf-76", 800, 128, 76, 2, 16, 36, True,
            48),
        one("dose 5000, 64 columns, +-60 in 1, 24 patches, float", "bf-narrow-field", 5000, 64,
            60, 1, 24, 37, False, 32),
        one("dose 1500, compact, 256 columns, +-56, 10 patches, int16", "bf-compact-wide", 1500,
            256, 56, 2, 10, 38, True, 32, particle, patch_size=2),
        # Kept apart from the advice's choice: they check it.
        one("dose 700, 24 nm, +-70, 5 patches, float", "bf-check-700", 700, 128, 70, 2, 5, 41,
            False, 24),
        one("dose 4000, 48 nm, +-60, 12 patches, int16", "bf-check-4000", 4000, 128, 60, 2, 12,
            42, True, 48),
        one("dose 2500, compact, 0.7 nm pixels, +-50, 3 patches, float", "bf-check-2500", 2500,
            128, 50, 2, 3, 43, False, 32, ["--pixel", 0.7] + particle),
        one("dose 1200, 192 columns, +-66 in 3, 20 patches, float", "bf-check-1200", 1200, 192,
            66, 3, 20, 44, False, 32),
        one("dose 8000, 96 columns, slab half the field, +-45 in 3, 2 patches, int16",
            "bf-check-8000", 8000, 96, 45, 3, 2, 45, True, 32, ["--slab-width", 48]),
        one("dose 3000, 40 nm, 1.5 nm pixels, +-60, no patches, float", "bf-check-3000", 3000,
            128, 60, 2, 0, 46, False, 40, ["--pixel", 1.5]),
    ]


def spread(values, digits=3):
    """'mean (min-max)' of a list of figures."""
    return "%.*f (%.*f-%.*f)" % (digits, np.mean(values), digits, min(values), digits,
                                 max(values))


def measure_bf_advice(tools, fraction, only=None, wanted=None):
    """The bright-field first try over the six specimens of brightfield and
    the held-out ones: sigma-x over the estimate at 3 levels, 200 outer and
    40 inner iterations, then, at the given fraction, 2 levels and 400 x 40;
    each run --repeats times on --threads cores, --jobs at a time. wanted:
    the names of the columns to run (all when None)."""
    specimens = [(label, name, dose, options, int16, 32) for label, name, dose, options, int16
                 in bright_field_specimens(tools.work)] + bright_field_held_out(tools.work)
    specimens = [s for s in specimens if only is None or s[1] in only]
    fractions = (0.2, 0.25, 1.0 / 3.0, 0.5, 0.7, 1.0)
    runs = ([("x%.2g" % f, f, 3, 200, 40) for f in fractions] +
            [("2 levels", fraction, 2, 200, 40), ("400x40", fraction, 3, 400, 40)])
    fraction_columns = [r[0] for r in runs[:len(fractions)]
                        if wanted is None or r[0] in wanted]
    runs = [r for r in runs if wanted is None or r[0] in wanted]
    prepared = {}
    tasks = []
    for label, name, dose, options, int16, thickness in specimens:
        bf = BrightField(tools, thickness)
        paths = bf.series(name, options, int16, dose)
        estimate = bf.estimate(paths)
        prepared[name] = estimate
        for column, f, levels, outer, inner in runs:
            for k in range(tools.repeats):
                run = "%s-%g-%d-%d-%d-%d" % (name, f, levels, outer, inner, k)
                tasks.append(lambda cores, bf=bf, paths=paths, run=run, dose=dose,
                             sigma=f * estimate, levels=levels, outer=outer, inner=inner:
                             bf.reconstruct(paths, run, dose, sigma, levels, outer, inner,
                                            cores=cores))
    done = tools.parallel(tasks)
    results = {}
    i = 0
    for label, name, dose, options, int16, thickness in specimens:
        for column, f, levels, outer, inner in runs:
            results[(name, column)] = done[i:i + tools.repeats]
            i += tools.repeats

    def figures(name, column, what):
        repeats = results[(name, column)]
        if any(r is None for r in repeats):
            return None
        return [r[what] for r in repeats]

    columns = [r[0] for r in runs]
    print("%d runs of every setting on %s cores each. sigma-x columns: sigma-x over the "
          "estimate, 3 levels, 200 outer and 40 inner iterations; the others: sigma-x %.2g of "
          "the estimate, one setting changed" % (tools.repeats, tools.threads or "all",
                                                fraction))
    for what, title, digits in (("nrmse", "NRMSE against the ground truth, mean (min-max)", 3),
                                ("variance", "final noise variance, mean (min-max)", 2)):
        print()
        print(title)
        print("| specimen | estimate | " + " | ".join(columns) + " |")
        print("|---|---|" + "---|" * len(columns))
        for label, name, dose, options, int16, thickness in specimens:
            cells = []
            for c in columns:
                values = figures(name, c, what)
                cells.append("failed" if values is None else spread(values, digits))
            print("| %s | %.3g | %s |" % (label, prepared[name], " | ".join(cells)))
    if not fraction_columns:
        sys.stdout.flush()
        return
    print()
    print("Mean NRMSE of every fraction less the smallest mean of the fractions")
    print("| specimen | best | " + " | ".join(fraction_columns) + " |")
    print("|---|---|" + "---|" * len(fraction_columns))
    for label, name, dose, options, int16, thickness in specimens:
        means = [np.mean(figures(name, c, "nrmse")) if figures(name, c, "nrmse") else
                 float("inf") for c in fraction_columns]
        best = min(means)
        print("| %s | %s | %s |" % (label, fraction_columns[means.index(best)], " | ".join(
            "%+.3f" % (m - best) for m in means)))
    sys.stdout.flush()


def rms_difference(a, b):
    """The RMS of the difference of two volumes over the RMS of the first."""
    x = read_series(a)
    y = read_series(b)
    return float(np.sqrt(np.mean((x - y) ** 2)) / np.sqrt(np.mean(x ** 2)))


def bf_example_series(tools):
    """The README's bright-field example series and truth (dose 1000,
    attenuation 0.02, 128 x 32 pixels, +-60 degrees) in work/bf-example;
    returns (BrightField, paths)."""
    bf = BrightField(tools)
    bf.attenuation = 0.02
    folder = os.path.join(tools.work, "bf-example")
    os.makedirs(folder, exist_ok=True)
    paths = {"series": os.path.join(folder, "bf-series.mrc"),
             "truth": os.path.join(folder, "bf-truth.mrc")}
    args = ["--mode", "brightfield", "-o", paths["series"], "--truth", paths["truth"],
            "--columns", 128, "--slices", 32, "--thickness", 32, "--tilt-min", -60,
            "--tilt-max", 60, "--tilt-step", 2, "--dose", 1000, "--bf-attenuation", 0.02,
            "--noise", "poisson"]
    if tools.run(os.path.join(tools.bin, "MakePhantom"), args,
                 os.path.join(folder, "phantom.log")) != 0:
        sys.exit("MakePhantom failed for the example")
    paths["shape"] = (128, 32, 61)
    return bf, paths


def one_core(cores, k):
    """The core a one-core run pins to: the first of the cores its job was
    given, or, when jobs are not pinned, a core of its own by run number (so
    that concurrent one-core runs do not all share core 0)."""
    return cores.split(",")[0] if cores else str(k % os.cpu_count())


def measure_bf_example(tools, fraction=None, extra=()):
    """The README's bright-field example as written (sigma-x 0.055; with
    fraction, that fraction of the estimate), --repeats times (at least 10)
    on --threads cores (all when 0), then as often on one core:
    the range of the distance from the truth and of the final noise
    variance, and the RMS difference between the volumes of every pair of
    runs."""
    bf, paths = bf_example_series(tools)
    estimate = bf.estimate(paths)
    repeats = max(10, tools.repeats)
    sigma_x = 0.055 if fraction is None else float("%.3g" % (fraction * estimate))
    print("EstimateSigmaX --mode brightfield: %.5g; the runs take sigma-x %g, 3 levels, "
          "200 x 40, --use_default_dosage %s" % (estimate, sigma_x, " ".join(extra)))
    print("| cores per run | runs | NRMSE mean (min-max) | final variance mean (min-max) "
          "| RMS difference between two runs' volumes, mean (min-max) | seconds mean |")
    print("|---|---|---|---|---|---|")
    for label, slots in (("%s" % (tools.threads or "all"), None), ("1", "one")):
        def task(cores, k):
            if slots == "one":
                cores = one_core(cores, k)
            return bf.reconstruct(paths, "bf-example-%g-%s-%d" % (sigma_x, slots or "many", k),
                                  1000, sigma_x, 3, 200, 40, ["--use_default_dosage"] +
                                  list(extra), cores=cores)
        done = tools.parallel([lambda cores, k=k: task(cores, k) for k in range(repeats)])
        if any(r is None for r in done):
            print("| %s | %d | failed | | | |" % (label, repeats))
            continue
        pairs = [rms_difference(done[i]["rec"], done[j]["rec"])
                 for i in range(repeats) for j in range(i + 1, repeats)]
        print("| %s | %d | %s | %s | %s %% | %.1f |" % (
            label, repeats, spread([r["nrmse"] for r in done]),
            spread([r["variance"] for r in done], 2), spread([100 * p for p in pairs], 2),
            np.mean([r["seconds"] for r in done])))
        sys.stdout.flush()


def whole_box_nrmse(volume, truth):
    """||a - b|| / ||b|| over the union of the two boxes, the smaller centred
    in the larger along each axis (as CompareVolumes places them) and 0
    outside its own box. CompareVolumes counts only the shared voxels, which
    leaves out what a deeper reconstruction holds beyond the truth's box."""
    a = read_series(volume)
    b = read_series(truth)
    shape = tuple(max(m, n) for m, n in zip(a.shape, b.shape))

    def placed(x):
        out = np.zeros(shape)
        at = tuple(slice((n - m) // 2, (n - m) // 2 + m) for m, n in zip(x.shape, shape))
        out[at] = x
        return out
    a, b = placed(a), placed(b)
    return float(np.sqrt(np.sum((a - b) ** 2) / np.sum(b ** 2)))


def mass_outside_slab(folder, volume, thickness_given, thickness):
    """The share of the finest level's volume (1x/ReconstructedObject.bin,
    Nx x Ny x Nz voxels, z fastest) that lies farther from the mid-plane than
    half the specimen's thickness: its depth is twice the thickness given."""
    nx, ny, nz = volume
    data = np.fromfile(os.path.join(folder, "1x", "ReconstructedObject.bin"))
    data = data.reshape(ny, nx, nz)
    depth = 2.0 * thickness_given / nz
    centres = (np.arange(nz) + 0.5 - nz / 2.0) * depth
    outside = np.abs(centres) > thickness / 2.0
    total = float(data.sum())
    return float(data[:, :, outside].sum()) / total if total > 0 else float("nan")


# The settings a user can change, each a change from the advised first try
# (half the sigma-x estimate, 3 levels, 200 outer and 40 inner iterations):
# (label, fraction of the estimate, levels, outer, inner, thickness given over
# the specimen's, other options). "offsets from the data" leaves out the
# specimen's --use_default_dosage, "offsets from the dose" gives it: where
# the specimen's own runs already do so, the row repeats the advised one.
BF_AGREEMENT_SETTINGS = [
    ("advised", 0.5, 3, 200, 40, 1.0, ()),
    ("x0.33", 1.0 / 3.0, 3, 200, 40, 1.0, ()),
    ("x0.7", 0.7, 3, 200, 40, 1.0, ()),
    ("1 level", 0.5, 1, 200, 40, 1.0, ()),
    ("2 levels", 0.5, 2, 200, 40, 1.0, ()),
    ("400x40", 0.5, 3, 400, 40, 1.0, ()),
    ("200x200", 0.5, 3, 200, 200, 1.0, ()),
    ("stop 0.0001", 0.5, 3, 200, 40, 1.0, ("--stop_threshold", 0.0001)),
    ("thickness x0.75", 0.5, 3, 200, 40, 0.75, ()),
    ("thickness x0.5", 0.5, 3, 200, 40, 0.5, ()),
    ("thickness x1.25", 0.5, 3, 200, 40, 1.25, ()),
    ("offsets from the data", 0.5, 3, 200, 40, 1.0, ()),
    ("offsets from the dose", 0.5, 3, 200, 40, 1.0, ("--use_default_dosage",)),
    ("thickness x1.25, offsets from the data", 0.5, 3, 200, 40, 1.25, ()),
    ("thickness x0.5, offsets from the data", 0.5, 3, 200, 40, 0.5, ()),
    ("400x40, offsets from the data", 0.5, 3, 400, 40, 1.0, ()),
    ("400x40, thickness x1.25, offsets from the data", 0.5, 3, 400, 40, 1.25, ()),
    ("400x40, thickness x0.5, offsets from the data", 0.5, 3, 400, 40, 0.5, ()),
]


def bf_setting_options(column, own, extra):
    """The options of a bright-field run: the specimen's own, then the
    setting's, without --use_default_dosage for "offsets from the data"."""
    options = list(own) + [o for o in extra if o not in own]
    if "offsets from the data" in column:
        options = [o for o in options if o != "--use_default_dosage"]
    return options


def bf_agreement_run(name, fraction, levels, outer, inner, given, options, k):
    """The folder of the k-th run of a setting on the specimen name: named by
    what the run does, so that settings that do the same share their runs."""
    return "agree-%s-x%.3g-%dl-%dx%d-t%g%s-%d" % (
        name, fraction, levels, outer, inner, given,
        "".join(re.sub(r"[^A-Za-z0-9.]+", "_", str(o)) for o in options), k)


def bf_agreement_specimens(tools):
    """The README's example (which starts from the dose it gives) and
    bright-field specimens of other kinds (whose offsets are estimated):
    [(label, BrightField, paths, dose, thickness, options)]."""
    specimens = []
    bf, paths = bf_example_series(tools)
    specimens.append(("README example: dose 1000, attenuation 0.02, 32 slices, +-60", bf, paths,
                      1000, 32, ["--use_default_dosage"]))
    others = [(label, name, dose, options, int16, 32) for label, name, dose, options, int16
              in bright_field_specimens(tools.work)]
    held = dict((s[1], s) for s in bright_field_held_out(tools.work))
    others += [held["bf-thick"], held["bf-fine"]]
    for label, name, dose, options, int16, thickness in others:
        bf = BrightField(tools, thickness)
        specimens.append((label, bf, bf.series(name, options, int16, dose), dose, thickness,
                          []))
    return specimens


def measure_bf_agreement(tools, only=None, wanted=None, reuse=False):
    """How far identical bright-field runs land from each other: every setting
    of BF_AGREEMENT_SETTINGS (or those named by wanted), --repeats times (at
    least 10) on each specimen, --jobs at a time on --threads cores each: the
    mean, smallest and largest distance from the truth, their spread (largest
    less smallest) and the share of the volume's mass outside the
    specimen's thickness (the truth has none there). The distance counts
    every voxel of both boxes: a thickness given above the specimen's makes
    the volume deeper than the truth. Runs whose folder already holds a
    result are read, not run again (--reuse)."""
    repeats = max(10, tools.repeats)
    settings = [s for s in BF_AGREEMENT_SETTINGS if wanted is None or s[0] in wanted]
    specimens = [s for s in bf_agreement_specimens(tools)
                 if only is None or os.path.basename(os.path.dirname(s[2]["series"])) in only]
    tasks = []
    for label, bf, paths, dose, thickness, own in specimens:
        estimate = bf.estimate(paths)
        paths["estimate"] = estimate
        name = os.path.basename(os.path.dirname(paths["series"]))
        for column, f, levels, outer, inner, given, extra in settings:
            options = bf_setting_options(column, own, extra)
            for k in range(repeats):
                run = bf_agreement_run(name, f, levels, outer, inner, given, options, k)
                def task(cores, bf=bf, paths=paths, run=run, dose=dose, f=f, levels=levels,
                         outer=outer, inner=inner, given=given, extra=options,
                         thickness=thickness):
                    bf_given = BrightField(tools, thickness * given)
                    bf_given.attenuation = bf.attenuation
                    result = bf_given.result_of(paths, run) if reuse else None
                    if result is None:
                        result = bf_given.reconstruct(paths, run, dose, f * paths["estimate"],
                                                      levels, outer, inner, list(extra),
                                                      cores=cores)
                    if result is None:
                        return None
                    result["nrmse"] = whole_box_nrmse(result["rec"], paths["truth"])
                    result["outside"] = mass_outside_slab(
                        os.path.join(tools.work, run), result["volume"], thickness * given,
                        thickness) if result["volume"] else float("nan")
                    return result
                tasks.append(task)
    done = tools.parallel(tasks)
    print("%d runs of every setting on %s cores each, %d at a time. Every setting changes one "
          "thing from the advised first try (sigma-x half the EstimateSigmaX --mode brightfield "
          "estimate, 3 levels, 200 outer and 40 inner iterations, the true thickness; the "
          "README's example also gives --use_default_dosage) as its label says: xF "
          "sigma-x F times the estimate, OUTERxINNER the iterations, \"thickness xF\" F times "
          "the true thickness given, \"offsets from the data\" without --use_default_dosage, "
          "\"offsets from the dose\" with it. NRMSE over every voxel of the volume and the "
          "truth; spread: largest less smallest NRMSE; outside: share of the volume's mass "
          "farther from the mid-plane than half the true thickness, mean (min-max); seconds: "
          "mean time of a run on the shared machine." % (repeats, tools.threads or "all",
                                                          tools.jobs))
    i = 0
    summary = []
    for label, bf, paths, dose, thickness, own in specimens:
        summary.append((label, []))
        print()
        print("%s (estimate %.4g)" % (label, paths["estimate"]))
        print()
        print("| setting | NRMSE mean | min | max | spread | outside % | final variance | "
              "seconds |")
        print("|---|---|---|---|---|---|---|---|")
        for column, f, levels, outer, inner, given, extra in settings:
            results = done[i:i + repeats]
            i += repeats
            if any(r is None for r in results):
                print("| %s | failed | | | | | | |" % column)
                summary[-1][1].append("failed")
                continue
            nrmse = [r["nrmse"] for r in results]
            seconds = [r["seconds"] for r in results if not np.isnan(r["seconds"])]
            print("| %s | %.3f | %.3f | %.3f | %.3f | %s | %.2f | %s |" % (
                column, np.mean(nrmse), min(nrmse), max(nrmse), max(nrmse) - min(nrmse),
                spread([100 * r["outside"] for r in results], 1),
                np.mean([r["variance"] for r in results]),
                "%.1f" % np.mean(seconds) if seconds else "-"))
            summary[-1][1].append("%.3f (%.3f)" % (np.mean(nrmse), max(nrmse) - min(nrmse)))
        sys.stdout.flush()
    print()
    print("NRMSE mean (spread) of every setting")
    print()
    print("| specimen | " + " | ".join(s[0] for s in settings) + " |")
    print("|---|" + "---|" * len(settings))
    for label, cells in summary:
        print("| %s | %s |" % (label, " | ".join(cells)))
    sys.stdout.flush()
def haadf_example_series(tools):
    """The README's HAADF example series and its truth, made as the README
    makes them; returns (paths, estimate)."""
    folder = os.path.join(tools.work, "haadf-example")
    os.makedirs(folder, exist_ok=True)
    paths = {"series": os.path.join(folder, "series.mrc"),
             "truth": os.path.join(folder, "truth.mrc")}
    args = ["-o", paths["series"], "--truth", paths["truth"], "--columns", 128, "--slices", 32,
            "--thickness", 32, "--tilt-min", -60, "--tilt-max", 60, "--tilt-step", 2,
            "--gain", 20, "--offset", 2, "--noise", "poisson"]
    if tools.run(os.path.join(tools.bin, "MakePhantom"), args,
                 os.path.join(folder, "phantom.log")) != 0:
        sys.exit("MakePhantom failed for the HAADF example")
    return paths, tools.estimate(paths["series"], 32, 20)


def pairwise_differences(volumes):
    """The RMS difference of every two of the volumes (files) over the RMS of
    the first of the two, in %."""
    data = [read_series(v) for v in volumes]
    return [100 * float(np.sqrt(np.mean((data[i] - data[j]) ** 2)) /
                        np.sqrt(np.mean(data[i] ** 2)))
            for i in range(len(data)) for j in range(i + 1, len(data))]


def measure_haadf_example(tools, wanted=None):
    """The README's HAADF example (sigma-x 0.035, 2 levels) --repeats times (at
    least 30) per setting: as written on one core (the first core of the
    job's --threads) and on every core (not pinned), with the estimate itself
    as sigma-x, and with the tighter stops of 0.0005 and 0.00005 and 100 outer
    iterations, each on one core. Per setting: the distance from the truth,
    the RMS difference between the volumes of every two runs and the time of
    a run, each as mean (min-max). wanted: the labels of the settings to run
    (all when None)."""
    paths, estimate = haadf_example_series(tools)
    repeats = max(30, tools.repeats)
    example = 0.035
    settings = [("one", "as written, one core", example, 30, [], "one"),
                ("all", "as written, every core", example, 30, [], "all"),
                ("estimate", "estimate as sigma-x, one core", float("%.6g" % estimate), 30, [],
                 "one"),
                ("stop0.0005", "stop 0.0005, 100 outer, one core", example, 100,
                 ["--stop_threshold", 0.0005], "one"),
                ("stop0.00005", "stop 0.00005, 100 outer, one core", example, 100,
                 ["--stop_threshold", 0.00005], "one")]
    settings = [s[1:] for s in settings if wanted is None or s[0] in wanted]
    print("EstimateSigmaX: sigma_x %.6g. Every run: ZeverOzazi -s series.mrc --thickness 32 "
          "--target_gain 20 --num_resolutions 2 and the sigma-x and options of its row "
          "(30 outer iterations unless the row says otherwise); %d runs of every setting, "
          "%d at a time. The seconds are the wall time of a run beside the others and any "
          "other work of the machine" % (estimate, repeats, tools.jobs))
    print()
    print("| setting | sigma-x | runs | NRMSE mean (min-max) | RMS difference between two "
          "runs' volumes, % of the volume's RMS, mean (min-max) | seconds a run, mean (min-max) |")
    print("|---|---|---|---|---|---|")
    for label, sigma_x, outer, extra, where in settings:
        def task(cores, k, sigma_x=sigma_x, outer=outer, extra=extra, where=where,
                 label=label):
            pin = None if where == "all" else one_core(cores, k)
            run = "haadf-example-%s-%d" % (re.sub(r"[^a-z0-9.]+", "-", label), k)
            result = tools.reconstruct(paths, run, 32, 20, sigma_x, 2, outer, list(extra),
                                       pin)
            return None if result is None else (
                result[0], result[4], os.path.join(tools.work, run, "vol.rec"))
        done = tools.parallel([lambda cores, k=k: task(cores, k) for k in range(repeats)])
        if any(r is None for r in done):
            print("| %s | %g | %d | failed | | |" % (label, sigma_x, repeats))
            continue
        print("| %s | %g | %d | %s | %s | %s |" % (
            label, sigma_x, repeats, spread([r[0] for r in done]),
            spread(pairwise_differences([r[2] for r in done]), 1),
            spread([r[1] for r in done], 1)))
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


def tilts(low, high, step):
    return np.arange(low, high + step / 2.0, step)


class Specimen:
    """A MakePhantom series: label, folder name, MakePhantom options, noise,
    thickness (nm) and target gain of the reconstruction, the true offset and
    the tilt angles; int16 and fill_columns as for Tools.series."""

    def __init__(self, label, name, options, noise, thickness, gain, offset, angles,
                 int16=False, fill_columns=0):
        self.label, self.name, self.options, self.noise = label, name, options, noise
        self.thickness, self.gain, self.offset, self.angles = thickness, gain, offset, angles
        self.int16, self.fill_columns = int16, fill_columns
        self.paths = None
        self.estimate = None

    def make(self, tools):
        if self.paths is None:
            self.paths = tools.series(self.name, self.options, self.noise, self.int16,
                                      self.fill_columns)
            self.estimate = tools.estimate(self.paths["series"], self.thickness, self.gain)
        return self


def series_options(columns, slices, pixel, thickness, low, high, step, gain, offset, seed,
                   extra=()):
    return (["--columns", columns, "--slices", slices, "--pixel", pixel, "--thickness",
              thickness, "--tilt-min", low, "--tilt-max", high, "--tilt-step", step, "--gain",
              gain, "--offset", offset, "--seed", seed, "--num-resolutions", 3] + list(extra))


def offset_series(seed, extra=(), columns=128, slices=16, fill_columns=0):
    """The issue's series: a 48 nm slab, +-70 degrees in 2 degree steps, gain
    spread 0.1, offset 5, Gaussian noise of 2 % of the mean count."""
    return series_options(columns, slices, 1, 48, -70, 70, 2, 1, 5, seed,
                          ["--gain-spread", 0.1] + list(extra))


def measure_offsets(tools, others):
    """Each run with the programs others ([(label, path)], --before) and with
    ZeverOzazi (labelled "after" when there are others)."""
    angles = tilts(-70, 70, 2)
    gauss = ("gaussian", 0.02)
    fieldwide = Specimen("field-wide, seed 7", "wide-7", offset_series(7), gauss, 48, 1, 5,
                         angles)
    fieldwide23 = Specimen("field-wide, seed 23", "wide-23", offset_series(23), gauss, 48, 1,
                           5, angles)
    half = Specimen("half the field, seed 7", "half-7", offset_series(7, ["--slab-width", 64]),
                    gauss, 48, 1, 5, angles)
    half23 = Specimen("half the field, seed 23", "half-23",
                      offset_series(23, ["--slab-width", 64]), gauss, 48, 1, 5, angles)
    fill = Specimen("96 x 12, 2 fill columns", "fill-band",
                    offset_series(7, columns=96, slices=12), gauss, 48, 1, 5, angles,
                    fill_columns=2)
    first_try = Specimen("first-try field-wide, Poisson", "first-try-wide",
                         series_options(128, 16, 1, 32, -60, 60, 2, 20, 2, 3,
                                        ["--gain-spread", 0.1]), ("poisson",), 32, 20, 2,
                         tilts(-60, 60, 2))
    rows = []
    for specimen in (fieldwide, fieldwide23, half, half23):
        rows += [(specimen, 1.0, 3, 30, "defaults, full estimate"),
                 (specimen, 0.25, 3, 30, "a quarter"),
                 (specimen, 0.25, 1, 30, "a quarter, one level"),
                 (specimen, 0.18, 1, 30, "0.18 of the estimate, one level")]
    rows += [(fill, 1.0, 3, 30, "defaults, full estimate"), (fill, 0.25, 3, 30, "a quarter"),
             (first_try, 0.25, 3, 20, "a quarter, 20 outer")]
    programs = others + [("after" if others else "", tools.zeverozazi)]
    for specimen, _, _, _, _ in rows:
        specimen.make(tools)
    configs = [(s, f, l, o, p, (), "-" + tag if tag else "") for s, f, l, o, _ in rows
               for tag, p in programs]
    results = tools.repeated(configs)
    results = [results[p::len(programs)] for p in range(len(programs))]
    print("Fitted initial offset (the intercept of a / cos + b over the view means), first "
          "percentile of the counts, then per program: NRMSE against the ground truth, mean "
          "final offset, rms and largest relative gain error (means over %d runs)" %
          tools.repeats)
    head = ["specimen", "settings", "true offset", "fitted b", "1st percentile"]
    for tag, _ in programs:
        suffix = " " + tag if tag else ""
        head += ["NRMSE" + suffix, "offset" + suffix, "gain rms" + suffix,
                 "gain max" + suffix]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for k, (specimen, fraction, levels, outer, label) in enumerate(rows):
        b, percentile = fitted_offset(specimen.paths["series"], specimen.angles)
        truth = np.fromfile(specimen.paths["gains"])
        cells = [specimen.label, label, "%g" % specimen.offset, "%.2f" % b, "%.2f" % percentile]
        for p in range(len(programs)):
            runs = results[p][k]
            if any(result is None for result in runs):
                cells += ["failed", "", "", ""]
                continue
            errors = [result[2] / truth - 1.0 for result in runs]
            cells += ["%.3f" % np.mean([result[0] for result in runs]),
                      "%.2f" % np.mean([result[3].mean() for result in runs]),
                      "%.1f %%" % (100 * np.mean([np.sqrt(np.mean(e ** 2)) for e in errors])),
                      "%.1f %%" % (100 * np.mean([np.max(np.abs(e)) for e in errors]))]
        print("| " + " | ".join(cells) + " |")
    sys.stdout.flush()


def spread_specimens():
    """Series of 128 x 8 pixels of 1 nm, a 32 nm field-wide slab, +-60 degrees
    in 2 degree steps, gain spread 0.1, offsets 50 times the gain that differ
    between tilts by 0, 20 % or 50 % (uniform), at gains 1, 20 and 200, with
    Gaussian noise of 2 % of the mean count or Poisson noise of 10 quanta per
    unit of projected density (a low dose)."""
    specimens = []
    for gain in (1, 20, 200):
        for spread in (0.0, 0.2, 0.5):
            for noise in ("gaussian", "poisson"):
                offset = 50 * gain
                extra = ["--gain-spread", 0.1, "--offset-spread", spread * offset]
                if noise == "poisson":
                    extra += ["--haadf-dose", "%g" % (10.0 / gain)]
                label = "gain %d, offset %d +- %d %%, %s" % (
                    gain, offset, round(100 * spread),
                    "Gaussian 2 %" if noise == "gaussian" else "Poisson dose 10")
                specimens.append(Specimen(
                    label, "spread-g%d-s%d-%s" % (gain, round(100 * spread), noise[0]),
                    series_options(128, 8, 1, 32, -60, 60, 2, gain, offset, 13, extra),
                    ("gaussian", 0.02) if noise == "gaussian" else ("poisson",), 32, gain,
                    offset, tilts(-60, 60, 2)))
    return specimens


def drift_specimens():
    """The series of spread_specimens with offsets (50 times the gain) that
    drift linearly over the tilts by 0, +-10, +-20 and +-40 % (from offset *
    (1 - D) at -60 degrees to offset * (1 + D) at +60; negative D falls) at
    gains 1, 20 and 200, Gaussian noise of 2 % or Poisson noise at a dose of
    10; then offsets that follow 1/cos(tilt) (offset * (1 + 0.2 (1/cos - 1)),
    gain 1), which cannot be told from a uniform layer of the specimen."""
    specimens = []
    kinds = [("drift", d) for d in (0.0, 0.1, -0.1, 0.2, -0.2, 0.4, -0.4)]
    for gain in (1, 20, 200):
        for kind, value in kinds + ([("cos", 0.2)] if gain == 1 else []):
            for noise in ("gaussian", "poisson"):
                offset = 50 * gain
                extra = ["--gain-spread", 0.1]
                if kind == "drift":
                    extra += ["--offset-drift", value]
                    what = "drift %+d %%" % round(100 * value) if value else "no drift"
                    name = "drift-g%d-d%+d-%s" % (gain, round(100 * value), noise[0])
                else:
                    extra += ["--offset-cos", value]
                    what = "offset x (1 + %g (1/cos - 1))" % value
                    name = "cos-g%d-%s" % (gain, noise[0])
                if noise == "poisson":
                    extra += ["--haadf-dose", "%g" % (10.0 / gain)]
                label = "gain %d, offset %d, %s, %s" % (
                    gain, offset, what, "Gaussian 2 %" if noise == "gaussian" else
                    "Poisson dose 10")
                specimens.append(Specimen(
                    label, name, series_options(128, 8, 1, 32, -60, 60, 2, gain, offset, 13,
                                                extra),
                    ("gaussian", 0.02) if noise == "gaussian" else ("poisson",), 32, gain,
                    offset, tilts(-60, 60, 2)))
    return specimens


def measure_spread(tools, others, fraction, levels, specimens=None):
    """Offsets that differ between tilts (or the given specimens, e.g.
    drift_specimens): each specimen of spread_specimens at the fraction of the
    sigma-x estimate, the levels and 20 outer iterations, with the programs
    others ([(label, path)], --before) and ZeverOzazi, and with the true mean
    offset given."""
    specimens = [s.make(tools) for s in (specimens or spread_specimens())]
    programs = others + [("after" if others else "", tools.zeverozazi)]
    configs = []
    for s in specimens:
        for tag, p in programs:
            configs.append((s, fraction, levels, 20, p, (), "-" + tag if tag else ""))
        configs.append((s, fraction, levels, 20, None, ["--use_default_offset",
                        "--default_offset", "%g" % np.mean(true_offsets(s))], "-given"))
    results = tools.repeated(configs)
    print("sigma-x %.2g of the estimate, %d levels, 20 outer iterations; per program: NRMSE "
          "against the ground truth (mean and range of %d runs), mean final offset over the "
          "true mean offset, rms relative gain error; last: the true mean offset given" %
          (fraction, levels, tools.repeats))
    head = ["specimen"]
    for tag, _ in programs + [("offset given", None)]:
        suffix = " " + tag if tag else ""
        head += ["NRMSE" + suffix, "offset / truth" + suffix, "gain rms" + suffix]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    width = len(programs) + 1
    for i, s in enumerate(specimens):
        truth = np.fromfile(s.paths["gains"])
        mean_offset = np.mean(true_offsets(s))
        cells = [s.label]
        for k in range(width):
            runs = results[i * width + k]
            if any(r is None for r in runs):
                cells += ["failed", "", ""]
                continue
            values = [r[0] for r in runs]
            cells += ["%.3f (%.3f-%.3f)" % (np.mean(values), min(values), max(values)),
                      "%.3f" % np.mean([r[3].mean() / mean_offset for r in runs]),
                      "%.1f %%" % (100 * np.mean([np.sqrt(np.mean((r[2] / truth - 1) ** 2))
                                                  for r in runs]))]
        print("| " + " | ".join(cells) + " |")
    sys.stdout.flush()


def true_offsets(specimen):
    """The offsets MakePhantom drew for the specimen's series (--offsets-out)."""
    path = os.path.join(os.path.dirname(specimen.paths["series"]), "offsets.bin")
    return np.fromfile(path)


def advice_specimens(work):
    """The specimens of the advice table."""
    os.makedirs(work, exist_ok=True)
    compact = os.path.join(work, "compact-shapes.txt")
    with open(compact, "w") as f:
        f.write("# a particle of three parts within 20 nm of the axis\n"
                "ellipsoid -6 0 2 10 6 8 20 1.0\n"
                "box 8 -2 -3 5 5 6 -30 0.8\n"
                "ellipsoid 2 3 -6 6 4 4 0 0.5\n")
    # 128 x 16 pixels of 1 nm, a 32 nm thick specimen, target gain 20, offset 2.
    def common(low=-60, high=60, step=2, extra=()):
        return series_options(128, 16, 1, 32, low, high, step, 20, 2, 3, extra)
    sixty = tilts(-60, 60, 2)
    return [
        Specimen("compact, Poisson", "compact",
                 common(extra=["--slab-width", 40, "--slab-density", 0.1, "--phantom", compact,
                               "--gain-spread", 0.1]), ("poisson",), 32, 20, 2, sixty),
        Specimen("half the field, Gaussian 2 %", "half-gauss",
                 common(extra=["--slab-width", 64, "--gain-spread", 0.1]), ("gaussian", 0.02),
                 32, 20, 2, sixty),
        Specimen("half the field, gain spread 0.3", "wide-gains",
                 common(extra=["--slab-width", 64, "--gain-spread", 0.3]), ("poisson",), 32, 20,
                 2, sixty),
        Specimen("field-wide slab, Poisson", "field-wide", common(extra=["--gain-spread", 0.1]),
                 ("poisson",), 32, 20, 2, sixty),
        Specimen("half the field, +-45 degrees, Poisson", "narrow",
                 common(-45, 45, 3, ["--slab-width", 64, "--gain-spread", 0.1]), ("poisson",),
                 32, 20, 2, tilts(-45, 45, 3)),
        Specimen("field-wide 48 nm, +-70 degrees, offset 5, Gaussian 2 %", "film-48",
                 offset_series(7), ("gaussian", 0.02), 48, 1, 5, tilts(-70, 70, 2)),
        Specimen("int16, 80 x 8 of 1.3 nm, +-76 degrees, Gaussian 4 %", "int16",
                 series_options(80, 8, 1.3, 32, -76, 76, 2, 20, 2, 5,
                                ["--slab-width", 52, "--gain-spread", 0.1]),
                 ("gaussian", 0.04), 32, 20, 2, tilts(-76, 76, 2), int16=True),
        Specimen("int16, 80 x 8 of 1.3 nm, +-76 degrees, gain 1, offset 5, Gaussian 4 %",
                 "int16-gain1", series_options(80, 8, 1.3, 48, -76, 76, 2, 1, 5, 11,
                                               ["--gain-spread", 0.1]),
                 ("gaussian", 0.04), 48, 1, 5, tilts(-76, 76, 2), int16=True),
        Specimen("thin wide slab: 16 nm, 256 x 8, field-wide, Gaussian 2 %", "thin-wide",
                 series_options(256, 8, 1, 16, -60, 60, 2, 20, 2, 17, ["--gain-spread", 0.1]),
                 ("gaussian", 0.02), 16, 20, 2, sixty),
        Specimen("fine pixels: 64 nm at 0.5 nm, 128 x 8, half the field, Poisson", "fine",
                 series_options(128, 8, 0.5, 64, -60, 60, 2, 20, 2, 19,
                                ["--slab-width", 32, "--gain-spread", 0.1]),
                 ("poisson",), 64, 20, 2, sixty),
        Specimen("gain 200, offset 20, half the field, Gaussian 2 %", "gain200",
                 series_options(128, 16, 1, 32, -60, 60, 2, 200, 20, 3,
                                ["--slab-width", 64, "--gain-spread", 0.1]),
                 ("gaussian", 0.02), 32, 200, 20, sixty),
        Specimen("low dose (0.1 quanta per count), half the field, Poisson", "low-dose",
                 common(extra=["--slab-width", 64, "--gain-spread", 0.1, "--haadf-dose", 0.1]),
                 ("poisson",), 32, 20, 2, sixty),
        Specimen("field-wide, +-40 degrees in 2, Poisson", "narrow-40",
                 common(-40, 40, 2, ["--gain-spread", 0.1]), ("poisson",), 32, 20, 2,
                 tilts(-40, 40, 2)),
        Specimen("offsets 50 +- 20 % between tilts, 128 x 8, gain 1, Poisson dose 10",
                 "offsets-poisson",
                 series_options(128, 8, 1, 32, -60, 60, 2, 1, 50, 13,
                                ["--gain-spread", 0.1, "--offset-spread", 10,
                                 "--haadf-dose", 10]), ("poisson",), 32, 1, 50, sixty),
        Specimen("offsets 50 +- 20 % between tilts, 128 x 8, gain 1, Gaussian 2 %",
                 "offsets-gauss",
                 series_options(128, 8, 1, 32, -60, 60, 2, 1, 50, 13,
                                ["--gain-spread", 0.1, "--offset-spread", 10]),
                 ("gaussian", 0.02), 32, 1, 50, sixty),
        Specimen("larger: 256 x 16, 64 nm, +-70 degrees, Poisson", "larger",
                 series_options(256, 16, 1, 64, -70, 70, 2, 20, 2, 23,
                                ["--slab-width", 192, "--gain-spread", 0.1]),
                 ("poisson",), 64, 20, 2, tilts(-70, 70, 2)),
    ]


def measure_advice(tools, fraction, levels, only=None):
    """sigma-x over the estimate at the given levels and 20 outer iterations,
    then, at the given fraction, another number of levels, the outer
    iterations, the true mean offset given and a tighter stop (stop threshold
    0.0005 and 30 inner iterations); the times of the fraction's run and of
    the tighter stop."""
    specimens = [s for s in advice_specimens(tools.work) if only is None or s.name in only]
    fractions = (0.2, 0.25, 1.0 / 3.0, 0.5, 0.7, 1.0, 2.0)
    others = [n for n in (1, 2, 3) if n != levels]
    tight = ["--stop_threshold", 0.0005, "--inner_iterations", 30]
    runs = ([(f, levels, 20, (), "") for f in fractions] +
            [(fraction, n, 20, (), "") for n in others] +
            [(fraction, levels, 10, (), ""), (fraction, levels, 30, (), ""),
             (fraction, levels, 20, "given", "-given"), (fraction, levels, 20, tight, "-tight")])
    columns = ["x%.2g" % f for f in fractions] + [
        "%d level%s" % (n, "" if n == 1 else "s") for n in others] + [
        "10 outer", "30 outer", "offset given", "tight stop"]
    configs = []
    for specimen in specimens:
        specimen.make(tools)
        for f, n, outer, extra, tag in runs:
            if extra == "given":
                extra = ["--use_default_offset", "--default_offset",
                         "%g" % np.mean(true_offsets(specimen))]
            configs.append((specimen, f, n, outer, None, list(extra), tag))
    results = tools.repeated(configs)
    default = runs.index((fraction, levels, 20, (), ""))
    print("NRMSE against the ground truth (mean of %d runs, and the range of the repeats' "
          "means where two runs differ most). sigma-x columns: sigma-x over the estimate, %d "
          "levels, 20 outer iterations; the other columns: sigma-x %.2g of the estimate, one "
          "setting changed from %d levels, 20 outer iterations and estimated offsets (offset "
          "given: the true mean offset; tight stop: --stop_threshold 0.0005 "
          "--inner_iterations 30). best: the smallest of the sigma-x columns; time: seconds of "
          "the x%.2g run and of the tight stop, one thread" % (
              tools.repeats, levels, fraction, levels, fraction))
    print("| specimen | estimate | " + " | ".join(columns) + " | best | time |")
    print("|---|---|" + "---|" * (len(columns) + 2))
    spreads = []
    for i, specimen in enumerate(specimens):
        cells = []
        values = []
        for k in range(len(runs)):
            repeats = results[i * len(runs) + k]
            if any(r is None for r in repeats):
                cells.append("failed")
                values.append(float("inf"))
                continue
            nrmse = [r[0] for r in repeats]
            values.append(float(np.mean(nrmse)))
            spreads.append(max(nrmse) - min(nrmse))
            cells.append("%.3f" % values[-1])
        best = min(values[:len(fractions)])
        times = ["%.1f" % np.mean([r[4] for r in results[i * len(runs) + k]])
                 if all(r is not None for r in results[i * len(runs) + k]) else "-"
                 for k in (default, len(runs) - 1)]
        print("| %s | %.3g | %s | %.3f | %s |" % (specimen.label, specimen.estimate,
                                                   " | ".join(cells), best, " / ".join(times)))
    if spreads:
        print("largest difference between repeats of one setting: %.3f; median %.3f" %
              (max(spreads), float(np.median(spreads))))
    print_specimens(specimens)
    sys.stdout.flush()


def print_specimens(specimens):
    """The list of the specimens of a table: how each series was made and
    reconstructed."""
    print()
    print("The specimens (MakePhantom options of the series; the noise; the thickness and "
          "target gain of the reconstruction):")
    print()
    for s in specimens:
        noise = {"poisson": "Poisson noise", "none": "no noise"}.get(
            s.noise[0], "Gaussian noise of %g %% of the mean count" % (
                100 * s.noise[1] if len(s.noise) > 1 else 0))
        print("- %s: `%s`; %s%s%s; --thickness %g --target_gain %g" % (
            s.label, " ".join(str(o) for o in s.options if not str(o).startswith(
                os.sep)).replace("--phantom --", "--phantom SHAPES --"), noise,
            ", stored as int16" if s.int16 else "",
            ", first %d columns 0" % s.fill_columns if s.fill_columns else "",
            s.thickness, s.gain))


def before_programs(before):
    """The [(label, path)] of the --before options (LABEL=PATH or PATH)."""
    return [tuple(b.split("=", 1)) if "=" in b else ("before" if len(before) == 1
            else "before %d" % (i + 1), b) for i, b in enumerate(before)]


class Tee(io.TextIOBase):
    """Standard output that is also kept, for the --doc page."""

    def __init__(self, out):
        self.out = out
        self.kept = io.StringIO()

    def write(self, text):
        self.kept.write(text)
        return self.out.write(text)

    def flush(self):
        self.out.flush()


def build_description(build):
    """The commit the programs were built from (with "+ uncommitted changes" where
    the work tree differs from it) and the build folder."""
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    def git(*words):
        out = subprocess.run(["git", "-C", top] + list(words), capture_output=True, text=True)
        return out.stdout.strip() if out.returncode == 0 else ""
    commit = git("rev-parse", "--short", "HEAD") or "unknown commit"
    if git("status", "--porcelain", "--untracked-files=no"):
        commit += " + uncommitted changes"
    return "%s, programs of %s" % (commit, os.path.abspath(build))


def write_doc(path, argv, build, args, body):
    """Writes the --doc page: its provenance, then what the measurement printed."""
    command = " ".join(shlex.quote(a) for a in ["/usr/bin/python3", "tools/measure_reconstructions.py"]
                       + argv)
    head = ["<!-- Written by tools/measure_reconstructions.py; rerun the command below to "
            "renew it, do not edit by hand. -->",
            "# Measured: %s" % args.measurement, "",
            "- command: `%s`" % command,
            "- build: %s" % build_description(build),
            "- date: %s" % time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "- runs of every setting: %d (%d at a time on %s cores each, %d cores in all)" % (
                args.repeats, jobs_of(args), args.threads or "all", os.cpu_count()),
            "", ""]
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    temporary = path + ".part"
    with open(temporary, "w") as out:
        out.write("\n".join(head) + body)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("measurement", choices=["gains", "first-try", "offsets", "advice",
                                                "spread", "drift", "brightfield", "bf-advice",
                                                "bf-example", "bf-memory", "bf-agreement",
                                                "haadf-example"])
    parser.add_argument("--build", default="build")
    parser.add_argument("--work", default=None)
    parser.add_argument("--zeverozazi", default=None)
    parser.add_argument("--before", action="append", default=[], metavar="[LABEL=]PATH",
                        help="offsets: another ZeverOzazi (e.g. one built before a change) "
                        "measured on the same series; may be given more than once")
    parser.add_argument("--fraction", type=float, default=None,
                        help="advice, brightfield, bf-advice: sigma-x over the estimate of the "
                        "columns that change another setting (default a third for advice and "
                        "bf-advice, a quarter for brightfield); bf-example: sigma-x over the "
                        "estimate (default the example's 0.055)")
    parser.add_argument("--levels", type=int, default=2,
                        help="advice: the resolution levels of the sigma-x columns")
    parser.add_argument("--only", default=None,
                        help="advice: the comma-separated folder names of the specimens to "
                        "measure (compact, half-gauss, wide-gains, field-wide, narrow, film-48, "
                        "int16, int16-gain1, thin-wide, fine, gain200, low-dose, narrow-40, "
                        "offsets-poisson, offsets-gauss, larger)")
    parser.add_argument("--columns", default=None,
                        help="bf-advice: the comma-separated columns to run (x0.2, x0.25, "
                        "x0.33, x0.5, x0.7, x1, 2 levels, 400x40; default all); bf-agreement: "
                        "the semicolon-separated settings to run (default all); "
                        "haadf-example: the comma-separated settings to run (one, all, estimate, "
                        "stop0.0005, stop0.00005; default all)")
    parser.add_argument("--stop_threshold", default=None,
                        help="bf-example: the --stop_threshold of the runs (default the "
                        "program's)")
    parser.add_argument("--jobs", type=int, default=None,
                        help="reconstructions run at a time (default 1; 2 for brightfield and "
                        "the bf- measurements)")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--first_core", type=int, default=0,
                        help="the pinned jobs take the cores from this one on (default 0), so "
                        "that measurements run side by side keep off each other's cores")
    parser.add_argument("--repeats", type=int, default=1,
                        help="offsets, advice, bf-advice, bf-example: runs of every setting "
                        "(the visiting order of the voxel lines is random); the tables give "
                        "their means")
    parser.add_argument("--reuse", action="store_true",
                        help="bf-agreement: read the runs that --work already holds finished "
                        "instead of running them again (their series are made anew, the same "
                        "from the same seeds)")
    parser.add_argument("--doc", default=None, metavar="FILE",
                        help="also write what the measurement prints into the Markdown page "
                        "FILE, headed by the command, the build and the number of runs")
    args = parser.parse_args()
    if args.doc:
        sys.stdout = Tee(sys.stdout)
    run_measurement(args)
    # A measurement that fails exits before this: no page is written from a part.
    if args.doc:
        tee, sys.stdout = sys.stdout, sys.stdout.out
        # The work folder is a temporary path of this run alone: leave it out.
        body = re.sub(r"^\(runs in [^)]*\)\n", "", tee.kept.getvalue())
        write_doc(args.doc, sys.argv[1:], args.build, args, body)


def jobs_of(args):
    """Reconstructions at a time: --jobs, else 2 for the bright-field measurements."""
    return args.jobs or (2 if args.measurement.startswith("b") else 1)


def run_measurement(args):
    work = args.work or tempfile.mkdtemp(prefix="qarv-measure-")
    jobs = jobs_of(args)
    tools = Tools(args.build, work, args.zeverozazi, jobs, args.threads, args.repeats,
                  args.first_core)
    print("(runs in %s)" % work)
    if args.measurement == "gains":
        measure_gains(tools)
    elif args.measurement == "offsets":
        measure_offsets(tools, before_programs(args.before))
    elif args.measurement == "spread":
        measure_spread(tools, before_programs(args.before),
                       1.0 / 3.0 if args.fraction is None else args.fraction, args.levels)
    elif args.measurement == "drift":
        measure_spread(tools, before_programs(args.before),
                       1.0 / 3.0 if args.fraction is None else args.fraction, args.levels,
                       drift_specimens())
    elif args.measurement == "advice":
        measure_advice(tools, 1.0 / 3.0 if args.fraction is None else args.fraction, args.levels,
                       args.only.split(",") if args.only else None)
    elif args.measurement == "first-try":
        measure_first_try(tools)
    elif args.measurement == "bf-advice":
        measure_bf_advice(tools, 1.0 / 3.0 if args.fraction is None else args.fraction,
                          args.only.split(",") if args.only else None,
                          args.columns.split(",") if args.columns else None)
    elif args.measurement == "bf-example":
        measure_bf_example(tools, args.fraction,
                           ["--stop_threshold", args.stop_threshold] if args.stop_threshold else [])
    elif args.measurement == "haadf-example":
        measure_haadf_example(tools, args.columns.split(",") if args.columns else None)
    elif args.measurement == "brightfield":
        measure_bright_field(tools, 0.25 if args.fraction is None else args.fraction)
    elif args.measurement == "bf-agreement":
        # Its setting labels hold commas: they are separated by semicolons.
        measure_bf_agreement(tools, args.only.split(",") if args.only else None,
                             [c.strip() for c in args.columns.split(";")] if args.columns
                             else None, args.reuse)
    else:
        measure_bf_memory(tools)


if __name__ == "__main__":
    main()
