#!/usr/bin/env python3
"""Prints, from one Google Benchmark JSON run, each workload's cost per operation for each engine
and the ratios library/keyed and library/model by depth; with a loaded build of the library in the
run (the benchmark's --loaded), also library/loaded."""
import json
import sys
from collections import defaultdict


def main(path):
    with open(path) as f:
        run = json.load(f)
    cost = defaultdict(dict)  # (workload, argument) -> engine -> ns per operation
    floor = None
    # With repetitions, the medians stand for each benchmark; otherwise its single run does.
    medians = [b for b in run["benchmarks"] if b.get("aggregate_name") == "median"]
    for b in medians or run["benchmarks"]:
        if not medians and b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"]) if medians else b["name"]
        if name.startswith("floor/"):
            floor = b["real_time"]
            continue
        parts = name.split("/")
        workload, engine, arg = parts[0], parts[1], "/".join(parts[2:])
        if "items_per_second" in b and b["items_per_second"] > 0:
            ns = 1e9 / b["items_per_second"]  # per message or per thread-operation
        else:
            ns = b["real_time"] if "real_time" in b else b["cpu_time"]
        cost[(workload, arg)][engine] = ns
    with_loaded = any("Loaded" in engines for engines in cost.values())

    def fmt(v, width, digits=1):
        return f"{v:>{width}.{digits}f}" if v is not None else " " * (width - 1) + "-"

    def ratio(a, b):
        return a / b if a and b else None

    print(f"{'workload':<10}{'depth/threads':<28}{'library':>10}{'keyed':>10}{'model':>12}"
          + (f"{'loaded':>12}" if with_loaded else "")
          + f"{'lib/keyed':>11}{'lib/model':>11}" + (f"{'lib/loaded':>11}" if with_loaded else ""))
    for (workload, arg), engines in sorted(cost.items(), key=lambda kv: (kv[0][0], kv[0][1])):
        lib = engines.get("Library")
        keyed = engines.get("Keyed")
        model = engines.get("Model")
        loaded = engines.get("Loaded")
        print(f"{workload:<10}{arg:<28}{fmt(lib, 10)}{fmt(keyed, 10)}{fmt(model, 12)}"
              + (fmt(loaded, 12) if with_loaded else "")
              + f"{fmt(ratio(lib, keyed), 11, 2)}{fmt(ratio(lib, model), 11, 4)}"
              + (fmt(ratio(lib, loaded), 11, 4) if with_loaded else ""))
    if floor is not None:
        print(f"floor: uncontended std::mutex lock+unlock {floor:.1f} ns")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "bench.json")
