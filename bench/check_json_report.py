#!/usr/bin/env python3
"""Runs one benchmark program with --benchmark_format=json and checks that its
standard output is one valid JSON report with at least one benchmark in it.
With --stderr-holds TEXT, the library's own lines (which must not reach
standard output) must appear on standard error instead.

    check_json_report.py PROGRAM --filter REGEX [--stderr-holds TEXT]
"""
import argparse
import json
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--filter", required=True, help="--benchmark_filter of the run")
    parser.add_argument("--stderr-holds", default=None,
                        help="a text that the library's lines on standard error hold")
    args = parser.parse_args()
    run = subprocess.run(
        [args.program, "--benchmark_format=json", "--benchmark_filter=" + args.filter,
         "--benchmark_min_time=0"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    if run.returncode != 0:
        sys.exit("%s ended with status %d:\n%s" % (args.program, run.returncode, run.stderr))
    try:
        report = json.loads(run.stdout)
    except ValueError as error:
        sys.exit("standard output is not valid JSON (%s); it begins:\n%s"
                 % (error, run.stdout[:2000]))
    if not report.get("benchmarks"):
        sys.exit("the JSON report holds no benchmark:\n" + run.stdout[:2000])
    if args.stderr_holds is not None and args.stderr_holds not in run.stderr:
        sys.exit("standard error does not hold %r:\n%s" % (args.stderr_holds, run.stderr[:2000]))
    print("%s: valid JSON, %d benchmarks" % (args.program, len(report["benchmarks"])))


if __name__ == "__main__":
    main()
