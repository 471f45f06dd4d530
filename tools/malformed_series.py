#!/usr/bin/python3
"""Feeds ZeverOzazi malformed tilt series and option values and checks that
every one is refused cleanly: exit status 1, a line that says what is wrong,
no output folder made, no hang, no crash and no sanitizer report.

The series are made from one good MakePhantom series by changing header
fields, FEI records or the file's length, so the table needs nothing but the
built programs:

    tools/malformed_series.py --bin-dir build/bin            # the whole table
    tools/malformed_series.py --bin-dir build-asan/bin       # under ASan+UBSan
    tools/malformed_series.py --bin-dir build/bin --quick    # the ctest subset

Exit status 0 when every case behaved, 1 otherwise (the failing cases are
listed)."""

import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# Offsets in an MRC file: header fields, then FEI record i at 1024 + 128 i
# (alpha tilt at +0, pixel size at +44).
NX, NY, NZ, MODE, NEXT = 0, 4, 8, 12, 92
TILT, PIXEL = 0, 44
IMAGES = 7  # -60 .. 60 in steps of 20

TIMEOUT = 60  # seconds; a refusal takes a fraction of one


def patch(path, offset, fmt, value):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(struct.pack("<" + fmt, value))


def record(image, field):
    return 1024 + 128 * image + field


def series_cases():
    """(name, how to spoil a copy of the good series, expected text, quick)."""
    nan = float("nan")
    inf = float("inf")

    def field(offset, fmt, value):
        return lambda p: patch(p, offset, fmt, value)

    def resize(delta):
        return lambda p: os.truncate(p, os.path.getsize(p) + delta)

    def several(*steps):
        def run(p):
            for step in steps:
                step(p)
        return run

    return [
        ("header of 100 bytes", lambda p: os.truncate(p, 100), "fewer than the 1024 bytes", True),
        ("extended header past the end", field(NEXT, "i", 1 << 26), "does not lie inside the file", True),
        ("negative extended header", field(NEXT, "i", -128), "does not lie inside the file", False),
        ("mode 3", field(MODE, "i", 3), "has MRC mode 3", True),
        ("mode 0", field(MODE, "i", 0), "has MRC mode 0", False),
        ("mode 4", field(MODE, "i", 4), "has MRC mode 4", False),
        ("data one value short", resize(-4), "are shorter than its header says", True),
        ("header claiming 257 GB",
         several(field(NX, "i", 65535), field(NY, "i", 65535), field(NZ, "i", 15000)),
         "are shorter than its header says", True),
        ("negative nx", field(NX, "i", -5), "none may be negative", False),
        ("nx 65568", several(field(NX, "i", 65568), field(NY, "i", 1), resize(65568 * 7 * 4)),
         "nx (columns) = 65568", True),
        ("nx 70000", several(field(NX, "i", 70000), field(NY, "i", 1), resize(70000 * 7 * 4)),
         "nx (columns) = 70000", False),
        ("nz 0", field(NZ, "i", 0), "nz (images) = 0", False),
        ("tilt 1e30", field(record(3, TILT), "f", 1e30), "tilt angle of image 3", True),
        ("tilt -1.6e37", field(record(0, TILT), "f", -1.6e37), "tilt angle of image 0", False),
        ("tilt 180", field(record(6, TILT), "f", 180.0), "tilt angle of image 6", True),
        ("tilt 720", field(record(5, TILT), "f", 720.0), "tilt angle of image 5", False),
        ("tilt NaN", field(record(2, TILT), "f", nan), "tilt angle of image 2", False),
        ("tilt -inf", field(record(1, TILT), "f", -inf), "tilt angle of image 1", False),
        ("pixel size -1e-9", field(record(0, PIXEL), "f", -1e-9), "The pixel size of", True),
        ("pixel size 0", field(record(0, PIXEL), "f", 0.0), "The pixel size of", False),
        ("pixel size NaN", field(record(0, PIXEL), "f", nan), "The pixel size of", True),
        ("pixel size inf", field(record(0, PIXEL), "f", inf), "The pixel size of", False),
        ("pixel size 1 m", field(record(0, PIXEL), "f", 1.0), "the volume would be", True),
        ("pixel size 1e-30 m", field(record(0, PIXEL), "f", 1e-30), "the volume would be", False),
    ]


def option_cases(d):
    """(name, extra options, expected text, quick); the required options come first."""
    return [
        ("thickness 1e38", ["--thickness", "1e38"], "the volume would be", True),
        ("thickness 2147483648", ["--thickness", "2147483648"], "the volume would be", False),
        ("thickness 1e-45", ["--thickness", "1e-45"], "the volume would be", False),
        ("thickness 40000", ["--thickness", "40000"], "At resolution 1x", True),
        ("num_resolutions 8", ["--num_resolutions", "8"], "coarsest level voxels", True),
        ("final_resolution 5", ["--final_resolution", "5"], "coarsest level voxels", False),
        ("final_resolution 2000000000", ["--final_resolution", "2000000000"], "--final_resolution", False),
        ("outer_iterations 32768", ["--outer_iterations", "32768"], "--outer_iterations must be", True),
        ("inner_iterations 65535", ["--inner_iterations", "65535"], "--inner_iterations must be", False),
        ("diffuseness -1", ["--diffuseness", "-1"], "--diffuseness must be", True),
        ("diffuseness 1e38", ["--diffuseness", "1e38"], "--diffuseness must be", False),
        ("diffuseness 2147483648", ["--diffuseness", "2147483648"], "--diffuseness must be", False),
        ("default_recon_value 3.5e38", ["--default_recon_value", "3.5e38"], "--default_recon_value must be", True),
        ("default_offset 3.5e38", ["--default_offset", "3.5e38", "--use_default_offset"], "--default_offset must be", False),
        ("default_variance -1", ["--default_variance", "-1"], "--default_variance must be", True),
        ("sigma_x empty", ["--sigma_x", ""], "--sigma_x is empty", True),
        ("target_gain empty", ["--target_gain", ""], "--target_gain is empty", False),
        ("inverted sub-volume x", ["--subvolume", "20,0,0,10,11,6"], "each minimum not above its maximum", True),
        ("inverted sub-volume y", ["--subvolume", "0,9,0,31,2,6"], "each minimum not above its maximum", False),
        ("sub-volume past the columns", ["--subvolume", "40,0,0,45,11,6"], "along x (columns) it is 40 to 45", True),
        ("excluded view past the series", ["--exclude_views", "1,200"], "--exclude_views must name images", True),
        ("every view excluded", ["--exclude_views", "0,1,2,3,4,5,6"], "leaves no image", False),
        ("sub-volume item 1e3", ["--subvolume", "0,0,0,31,11,1e3"], "item 6 of --subvolume '0,0,0,31,11,1e3' is '1e3'", False),
        ("excluded views 4;5", ["--exclude_views", "4;5"], "item 1 of --exclude_views '4;5' is '4;5'", False),
        ("initial volume of NaNs", ["-i", os.path.join(d, "nan.bin")], "holds the value nan", True),
        ("initial volume that is a FIFO", ["-i", os.path.join(d, "fifo.bin")], "is not a regular file", True),
        ("bright field of another kind", ["--brightfield", os.path.join(d, "bf.tif")], "must be an MRC tilt series", False),
    ]


def run(zever, args, cwd):
    try:
        p = subprocess.run([zever] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "", ""
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def verdict(status, out, err, expected, out_dir):
    """None when the case was refused cleanly, else what went wrong."""
    if status is None:
        return "no answer after %d s (hangs)" % TIMEOUT
    if status < 0:
        return "ended by signal %d" % -status
    for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
        if mark in err or mark in out:
            return "sanitizer report: " + mark
    if status != 1:
        return "exit status %d instead of 1" % status
    if "Error Parsing the arguments." not in out:
        return "not refused while the options were read"
    if expected not in out:
        return "no line saying '%s'" % expected
    if os.path.exists(out_dir):
        return "the output folder was made"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", required=True, help="folder holding ZeverOzazi and MakePhantom")
    parser.add_argument("--quick", action="store_true", help="only the quick subset")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    a = parser.parse_args()
    a.bin_dir = os.path.abspath(a.bin_dir)
    zever = os.path.join(a.bin_dir, "ZeverOzazi")
    work = tempfile.mkdtemp(prefix="qarv-malformed-")
    try:
        good = os.path.join(work, "good.mrc")
        made = subprocess.run(
            [os.path.join(a.bin_dir, "MakePhantom"), "-o", good, "--columns", "32", "--slices", "12",
             "--thickness", "8", "--tilt-min", "-60", "--tilt-max", "60", "--tilt-step", "20"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if made.returncode != 0:
            print("MakePhantom failed: " + made.stderr.decode(errors="replace"))
            return 1
        with open(os.path.join(work, "nan.bin"), "wb") as f:
            f.write(struct.pack("<4d", 0.5, math.nan, 0.5, 0.5))
        os.mkfifo(os.path.join(work, "fifo.bin"))
        os.mkfifo(os.path.join(work, "fifo.mrc"))
        os.mkdir(os.path.join(work, "folder.mrc"))

        required = ["--thickness", "8", "--sigma_x", "0.1", "--target_gain", "1",
                    "--outer_iterations", "1", "--inner_iterations", "1"]
        table = []  # (name, arguments, expected)
        for name, spoil, expected, quick in series_cases():
            if a.quick and not quick:
                continue
            path = os.path.join(work, "case%02d.mrc" % len(table))
            shutil.copyfile(good, path)
            spoil(path)
            table.append((name, ["-s", path] + required, expected))
        for name, path, expected, quick in (
                ("FIFO", os.path.join(work, "fifo.mrc"), "is not a regular file", True),
                ("folder", os.path.join(work, "folder.mrc"), "is not a regular file", False),
                ("device", "/dev/zero", "is not a regular file", False)):
            if not (a.quick and not quick):
                table.append((name, ["-s", path] + required, expected))
        for name, extra, expected, quick in option_cases(work):
            if a.quick and not quick:
                continue
            # A value given for a required option replaces it (a repeat is a
            # parse error of its own).
            args = list(required)
            rest = []
            k = 0
            while k < len(extra):
                if extra[k] in args[::2] and k + 1 < len(extra):
                    args[args.index(extra[k]) + 1] = extra[k + 1]
                    k += 2
                else:
                    rest.append(extra[k])
                    k += 1
            table.append((name, ["-s", good] + args + rest, expected))

        failures = []
        for name, args, expected in table:
            out_dir = os.path.join(work, "out")
            status, out, err = run(zever, args + ["--outputfile", os.path.join(out_dir, "vol.rec")],
                                   work)
            problem = verdict(status, out, err, expected, out_dir)
            print("%-34s %s" % (name, "refused" if problem is None else "FAILED: " + problem))
            if problem is not None:
                failures.append(name)
            shutil.rmtree(out_dir, ignore_errors=True)

        # An output that names a folder, and a path that climbs out of a
        # folder that does not exist.
        for name, output, expected in (("output '.'", ".", "names a folder"),
                                       ("output x/../y/vol.rec", "x/../y/vol.rec", "climbs out of")):
            status, out, err = run(zever, ["-s", good, "--outputfile", output] + required, work)
            problem = verdict(status, out, err, expected, os.path.join(work, "y"))
            print("%-34s %s" % (name, "refused" if problem is None else "FAILED: " + problem))
            if problem is not None:
                failures.append(name)

        # A file larger than its header needs (mode 2 read as mode 1 needs
        # half its bytes) is read as before, with a warning naming both sizes.
        larger = os.path.join(work, "larger.mrc")
        shutil.copyfile(good, larger)
        patch(larger, MODE, "i", 1)
        status, out, err = run(zever, ["-s", larger, "--outputfile", os.path.join(work, "w", "vol.rec"),
                                       "--num_resolutions", "1"] + required, work)
        warned = "bytes, more than the" in out and status == 0 and "runtime error:" not in err
        print("%-34s %s" % ("file larger than its header", "warned" if warned else
                            "FAILED: status %s, no warning naming both sizes" % status))
        if not warned:
            failures.append("file larger than its header")

        print("%d cases, %d failed" % (len(table) + 3, len(failures)))
        return 1 if failures else 0
    finally:
        if a.keep:
            print("work folder: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
