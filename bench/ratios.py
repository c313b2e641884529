#!/usr/bin/env python3
"""Prints, from one Google Benchmark JSON run, each workload's cost per operation for each engine
and the ratios library/keyed and library/model by depth; with a loaded build of the library in the
run (the benchmark's --loaded), also library/loaded. Then, per engine, the workloads of threads:
waiters' cost (W6, ÷ no waiter), wake-up latency (W7, ÷ the condition-variable hand-off),
contention (W8, throughput ÷ one thread, and the smallest thread's share of the mean) and a poster
awaiting delivery (W9, the others' throughput ÷ without it)."""
import json
import sys
from collections import defaultdict


def main(path):
    with open(path) as f:
        run = json.load(f)
    cost = defaultdict(dict)  # (workload, argument) -> engine -> ns per operation
    counters = defaultdict(dict)  # (workload, argument) -> engine -> the benchmark's entry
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
        counters[(workload, arg.split("/")[0])][engine] = b
    with_loaded = any("Loaded" in engines for engines in cost.values())

    def fmt(v, width, digits=1):
        return f"{v:>{width}.{digits}f}" if v is not None else " " * (width - 1) + "-"

    def ratio(a, b):
        return a / b if a and b else None

    print(f"{'workload':<10}{'depth/threads':<28}{'library':>10}{'keyed':>10}{'fast':>10}{'model':>12}"
          + (f"{'loaded':>12}" if with_loaded else "")
          + f"{'lib/keyed':>11}{'lib/fast':>10}{'lib/model':>11}"
          + (f"{'lib/loaded':>11}" if with_loaded else ""))
    threaded = ("W6", "W7", "W8", "W9")
    for (workload, arg), engines in sorted(cost.items(), key=lambda kv: (kv[0][0], kv[0][1])):
        if workload in threaded:
            continue
        lib = engines.get("Library")
        keyed = engines.get("Keyed")
        fast = engines.get("FastKeyed")
        model = engines.get("Model")
        loaded = engines.get("Loaded")
        print(f"{workload:<10}{arg:<28}{fmt(lib, 10)}{fmt(keyed, 10)}{fmt(fast, 10)}{fmt(model, 12)}"
              + (fmt(loaded, 12) if with_loaded else "")
              + f"{fmt(ratio(lib, keyed), 11, 2)}{fmt(ratio(lib, fast), 10, 2)}"
              + f"{fmt(ratio(lib, model), 11, 4)}"
              + (fmt(ratio(lib, loaded), 11, 4) if with_loaded else ""))
    print_threaded(counters)
    print_batches(cost)
    if floor is not None:
        print(f"floor: uncontended std::mutex lock+unlock {floor:.1f} ns")


def print_threaded(counters):
    engines = sorted({e for (workload, _), per in counters.items() if workload == "W6" for e in per})

    def get(workload, arg, engine, field):
        entry = counters.get((workload, arg), {}).get(engine)
        return entry.get(field) if entry else None

    def ratio(a, b):
        return f"{a / b:.2f}" if a and b else "-"

    handoff = get("W7", "iterations:2000", "Handoff", "p50_ns")
    handoff99 = get("W7", "iterations:2000", "Handoff", "p99_ns")
    if not any(workload in ("W6", "W7", "W8", "W9") for workload, _ in counters):
        return
    print()
    print(f"{'engine':<11}{'W6 1 ÷ 0':>10}{'W6 4 ÷ 0':>10}{'W7 p50 ÷ cv':>13}{'W7 p99 ÷ cv':>13}"
          + "".join(f"{f'W8 {t}:÷1/min':>17}" for t in (2, 4, 8, 16)) + f"{'W9 ÷ 0':>9}")
    for engine in engines:
        base = get("W6", "waiters:0", engine, "real_time")
        line = f"{engine:<11}{ratio(get('W6', 'waiters:1', engine, 'real_time'), base):>10}"
        line += f"{ratio(get('W6', 'waiters:4', engine, 'real_time'), base):>10}"
        line += f"{ratio(get('W7', 'iterations:2000', engine, 'p50_ns'), handoff):>13}"
        line += f"{ratio(get('W7', 'iterations:2000', engine, 'p99_ns'), handoff99):>13}"
        one = get("W8", "threads:1", engine, "items_per_second")
        for t in (2, 4, 8, 16):
            share = get("W8", f"threads:{t}", engine, "smallest_share")
            cell = ratio(get("W8", f"threads:{t}", engine, "items_per_second"), one)
            cell += f"/{share:.2f}" if share is not None else ""
            line += f"{cell:>17}"
        line += f"{ratio(get('W9', 'poster:1', engine, 'items_per_second'), get('W9', 'poster:0', engine, 'items_per_second')):>9}"
        print(line)


def print_batches(cost):
    """W18: messages per second by batches of 64 ÷ by one call per message, at each depth."""
    def per_message(depth, takes, batch):
        key = ("W18", f"depth:{depth}/takes:{takes}/batch:{batch}/manual_time")
        return cost.get(key, {}).get("Library")

    for depth in (0, 100):
        posts = [per_message(depth, 0, 0), per_message(depth, 0, 1)]
        takes = [per_message(depth, 1, 0), per_message(depth, 1, 1)]
        if None in posts + takes:
            continue
        print(f"W18 depth {depth}: batches of 64 ÷ single calls, messages per second: posts "
              f"{posts[0] / posts[1]:.2f}, takes {takes[0] / takes[1]:.2f}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "bench.json")
