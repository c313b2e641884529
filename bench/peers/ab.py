#!/usr/bin/env python3
"""postbox beside another build of itself on the peer bench's workloads: the same postbox_peers
binary, run with this build's library and, through LD_LIBRARY_PATH, with the other build's, in
interleaved rounds (each run a fresh process). Prints, per workload and figure, the median of the
per-round ratios this / other and their range.

  ab.py --binary build/default/bench/peers/postbox_peers --other DIR-WITH-libpostbox.so.1
        [--this DIR] [--rounds N] [--only WORKLOAD]
"""
import argparse
import json
import os
import statistics
import subprocess

from run import FIGURES, configurations


def one(binary, workload, arguments, library_dir):
    environment = dict(os.environ)
    if library_dir:
        environment["LD_LIBRARY_PATH"] = library_dir
    output = subprocess.run([binary, f"--workload={workload}", "--queue=postbox", *arguments],
                            capture_output=True, text=True, check=True, env=environment).stdout
    return json.loads(output.splitlines()[-1])["figures"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--other", required=True)
    parser.add_argument("--this", help="a directory with the build to measure instead of the "
                        "binary's own")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", help="one workload (pool, flood, mpmc, ...)")
    options = parser.parse_args()
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f}, "
          f"{options.rounds} interleaved rounds; this build ÷ {options.other}")
    for workload, label, arguments in configurations(False):
        if options.only and workload != options.only:
            continue
        ratios = {}
        for round_number in range(options.rounds):
            order = ("this", "other") if round_number % 2 == 0 else ("other", "this")
            directories = {"this": options.this, "other": options.other}
            figures = {which: one(options.binary, workload, arguments, directories[which])
                       for which in order}
            for name, _, _ in FIGURES[workload]:
                ratios.setdefault(name, []).append(figures["this"][name] / figures["other"][name])
        shown = ", ".join(
            f"{title} {statistics.median(ratios[name]):.2f} "
            f"({min(ratios[name]):.2f}-{max(ratios[name]):.2f})"
            for name, title, _ in FIGURES[workload])
        print(f"{workload} {label}: {shown}", flush=True)


if __name__ == "__main__":
    main()
