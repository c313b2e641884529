#!/usr/bin/env python3
"""Runs the peer benchmark: every (workload, configuration, queue) in a fresh process of
postbox_peers, in rounds, each round with the queues in a rotated order, and prints one table per
workload: postbox's own median figure, and for each peer the median over the rounds of the
per-round ratio peer / postbox, with its range. Above 1 the peer does more, except in the rows
marked "lower is better", where below 1 the peer does better.

  run.py --binary PATH [--rounds N] [--quick] [--only WORKLOAD] [--json FILE] [--require Q,Q...]

--quick runs every adapter on every workload once, briefly, with every check on (for CI: a harness
that keeps working, no figure asserted). --json writes one line of JSON per (row, peer), after a
first line that records the machine, the load average and how each queue was set up. Exits 1 if
any run failed its checks, or if a queue named by --require is not in the build.
"""
import argparse
import datetime
import json
import os
import statistics
import subprocess
import sys

# What each workload's figures mean: (name, label, higher is better).
FIGURES = {
    "pool": [("jobs_per_s", "jobs/s", True), ("cpu_per_job_s", "CPU per job", False)],
    "pingpong": [("p50_ns", "round trip p50", False), ("p99_ns", "round trip p99", False)],
    "flood": [("consumer_per_s", "consumer msgs/s", True), ("producer_per_s", "producer msgs/s", True),
              ("peak_rss_bytes", "peak RSS", False)],
    "bounded": [("consumer_per_s", "consumer msgs/s", True),
                ("producer_cpu_per_msg_s", "producer CPU per msg", False)],
    "batch": [("consumer_per_s", "consumer msgs/s", True),
              ("producer_per_s", "producer msgs/s", True)],
    "mpmc": [("msgs_per_s", "msgs/s", True)],
    "loop": [("p50_ns", "post to take p50", False), ("p99_ns", "post to take p99", False)],
}

TITLES = {
    "pool": "pool: 1 producer, N workers, 256 jobs in flight, results on a second queue",
    "pingpong": "ping-pong between two threads",
    "flood": "flood: 1 producer and 1 consumer, each as fast as it can, unbounded",
    "bounded": "bounded flood: the same on a queue bounded at 1 024",
    "batch": "batch flood: the flood with a consumer that takes up to 64 at once (queues with a "
             "bulk take only)",
    "mpmc": "4 producers + 4 consumers on one queue",
    "loop": "event loop: a post to the take of an epoll loop woken by the queue's descriptor",
}


def configurations(quick):
    """(workload, label, extra arguments) in the order they run."""
    seconds = "0.05" if quick else "0.4"
    pools = [(1, 0), (4, 250)] if quick else [
        (workers, work) for work in (0, 250, 2500) for workers in (1, 4, 8, 14)]
    runs = [("pool", f"{workers} workers, {work} ns",
             [f"--workers={workers}", f"--work-ns={work}", f"--seconds={seconds}"])
            for workers, work in pools]
    runs += [(workload, "", [f"--seconds={seconds}"])
             for workload in ("pingpong", "flood", "bounded", "batch", "mpmc")]
    runs.append(("loop", "", ["--handoffs=" + ("100" if quick else "2000")]))
    return runs


def run_one(binary, workload, queue, arguments):
    """The figures of one run, or None with its error printed."""
    command = [binary, f"--workload={workload}", f"--queue={queue}"] + arguments
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        print(f"FAILED: {' '.join(command)} (exit {done.returncode})\n{done.stderr}",
              file=sys.stderr)
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])["figures"]


def formatted(figure, value):
    if figure.endswith("_s") and not figure.endswith("per_s"):
        return f"{value * 1e9:.0f} ns" if value < 1e-3 else f"{value:.3g} s"
    if figure.endswith("_ns"):
        return f"{value / 1e3:.1f} us"
    if figure.endswith("bytes"):
        return f"{value / 1e6:.1f} MB"
    if value >= 1e6:
        return f"{value / 1e6:.2f} M"
    return f"{value / 1e3:.0f} k" if value >= 1e3 else f"{value:.0f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only")
    parser.add_argument("--json")
    parser.add_argument("--require", default="")
    options = parser.parse_args()
    rounds = options.rounds or (1 if options.quick else 5)

    listing = subprocess.run([options.binary, "--list"], capture_output=True, text=True, check=True)
    queues = [json.loads(line) for line in listing.stdout.splitlines()]
    names = [q["queue"] for q in queues]
    offers = {q["queue"]: set(q["workloads"]) for q in queues}
    missing = [q for q in options.require.split(",") if q and q not in names]
    if missing:
        print(f"not in this build: {', '.join(missing)} (CMake's output says which package "
              "to install)", file=sys.stderr)
        return 1
    calibration = subprocess.run([options.binary, "--calibrate"], capture_output=True, text=True,
                                 check=True).stdout.strip()
    load_before = os.getloadavg()
    started = datetime.datetime.now().isoformat(timespec="seconds")
    print(f"peer benchmark: {os.cpu_count()} cores, load average {load_before[0]:.2f} at the "
          f"start, {rounds} round(s), the work loop calibrated at {calibration} rounds/ns")
    for q in queues:
        print(f"  {q['queue']}: {q['setup']}")

    plan = [c for c in configurations(options.quick) if not options.only or c[0] == options.only]
    # figures[(workload, label)][queue] = [per-round figures]
    figures = {}
    failed = 0
    for round_number in range(rounds):
        order = names[round_number % len(names):] + names[:round_number % len(names)]
        for workload, label, arguments in plan:
            for queue in order:
                if workload not in offers[queue]:
                    continue
                result = run_one(options.binary, workload, queue,
                                 arguments + [f"--rounds-per-ns={calibration}"])
                if result is None:
                    failed += 1
                    continue
                figures.setdefault((workload, label), {}).setdefault(queue, []).append(result)
        print(f"  round {round_number + 1} of {rounds} done", file=sys.stderr)
    load_after = os.getloadavg()

    out = open(options.json, "w") if options.json else None
    if out:
        out.write(json.dumps({"meta": {
            "cores": os.cpu_count(), "started": started, "rounds": rounds,
            "load_average_start": load_before, "load_average_end": load_after,
            "rounds_per_ns": float(calibration),
            "setups": {q["queue"]: q["setup"] for q in queues}}}) + "\n")
    peers = [n for n in names if n != "postbox"]
    for workload in dict.fromkeys(w for w, _, _ in plan):
        rows = [(label, by_queue) for (w, label), by_queue in figures.items() if w == workload]
        if not rows:
            continue
        shown = [p for p in peers if workload in offers[p]]
        print(f"\n{TITLES[workload]} (median of per-round ratios peer / postbox, range)")
        header = f"| {'':34} | postbox | " + " | ".join(shown) + " |"
        print(header)
        print("|" + "|".join("---" for _ in range(header.count("|") - 1)) + "|")
        for label, by_queue in rows:
            base_rounds = by_queue.get("postbox", [])
            for figure, name, higher in FIGURES[workload]:
                row_name = (f"{label}, " if label else "") + name + ("" if higher else " (lower is better)")
                base = statistics.median(r[figure] for r in base_rounds) if base_rounds else None
                cells = []
                for peer in shown:
                    ratios = [p[figure] / b[figure] for p, b in zip(by_queue.get(peer, []), base_rounds)
                              if b[figure] > 0]
                    if not ratios:
                        cells.append("-")
                        continue
                    mid = statistics.median(ratios)
                    cells.append(f"{mid:.2f} ({min(ratios):.2f}-{max(ratios):.2f})")
                    if out:
                        out.write(json.dumps({
                            "workload": workload, "config": label, "figure": figure,
                            "label": name, "higher_is_better": higher, "peer": peer,
                            "ratio_median": mid, "ratio_min": min(ratios),
                            "ratio_max": max(ratios), "postbox_median": base}) + "\n")
                base_text = formatted(figure, base) if base is not None else "-"
                print(f"| {row_name:34} | {base_text} | " + " | ".join(cells) + " |")
    print(f"\nload average {load_before[0]:.2f} at the start, {load_after[0]:.2f} at the end; "
          f"{os.cpu_count()} cores")
    if out:
        out.close()
    if failed:
        print(f"{failed} run(s) FAILED their checks (above)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
