#!/usr/bin/env python3
"""Draws the benchmarks of one Google Benchmark JSON run (postbox_bench's) as five PNG charts:

  depth.png    cost per operation against queue depth, for each workload that has depths;
  waiting.png  what sleeping threads cost (W6) and how soon a post wakes a sleeper (W7);
  threads.png  total throughput and the smallest thread's share against the number of threads (W8);
  batches.png  messages posted and taken by batches of 64 beside one call per message (W18);
  crowd.png    a post + take beside a crowd of sleepers and watches on other titles (W19), and the
               post that wakes one sleeper among many, on other titles or its own (W20).

Usage: charts.py BENCH.json OUTPUT-DIRECTORY. Each caption names the machine's core count and the
run's date. Nothing is drawn that the run did not measure.

  charts.py --growth GROWTH.jsonl [EARLIER.jsonl] OUTPUT-DIRECTORY draws growth.png from
  postbox_growth --json runs (this build's, and optionally an earlier build's): the worst single
  call while the queue grows (W13) beside a deque's, and the memory queued messages take and leave.

  charts.py --pool POOL.jsonl OUTPUT-DIRECTORY draws pool.png from a postbox_pool --json run: the
  worker pool's jobs per second and CPU per job beside two mutex + condition-variable deques (W14),
  the floods, unbounded (W15) and bounded (W16), beside deques, and an epoll loop's wake-up on a
  watch beside a bare eventfd (W17).

  charts.py --peers PEERS.jsonl OUTPUT-DIRECTORY draws peers.png from a bench/peers/run.py --json
  run: for every workload, figure and peer, the median per-round ratio of the peer to postbox,
  coloured by who does better.
"""
import json
import math
import os
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402

# One colour and marker per engine, the same in every chart.
STYLE = {
    "Library": ("#1f4e9c", "o", "postbox"),
    "Loaded": ("#7f7f7f", "x", "postbox, earlier build"),
    "Keyed": ("#d9822b", "s", "plain keyed queue (std::mutex, map, vector)"),
    "FastKeyed": ("#2e8b57", "^", "fast keyed engine (spinlock, open addressing, ring)"),
    "Model": ("#b22222", "v", "operations as defined (scanning the slot table)"),
    "Handoff": ("#6a3d9a", "D", "bare condition-variable hand-off"),
}

DEPTH_WORKLOADS = {
    "W1": "post + take on top of other titles",
    "W2": "take of the lowest message + post again",
    "W3": "presence tests of an absent title",
    "W4": "sweep of a title interleaved with another (per message)",
    "W10": "post + oldest-first take",
}


def load(path):
    """The run's context and, per benchmark name, its median (or single) entry."""
    with open(path) as f:
        run = json.load(f)
    entries = {}
    medians = [b for b in run["benchmarks"] if b.get("aggregate_name") == "median"]
    for b in medians or [b for b in run["benchmarks"] if b.get("run_type") != "aggregate"]:
        entries[b.get("run_name", b["name"]) if medians else b["name"]] = b
    return run["context"], entries


def per_operation_ns(entry):
    if entry.get("items_per_second"):
        return 1e9 / entry["items_per_second"]
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def caption(figure, context, what):
    date = context.get("date", "")[:10]
    figure.text(0.01, 0.01, f"{what} — postbox_bench on {context.get('num_cpus', '?')} cores, "
                f"{date}; medians of the run's repetitions", fontsize=8, color="#555555")


def parts(name):
    """'W1/Library/100' -> ('W1', 'Library', '100'), keeping the rest of the name whole."""
    workload, engine, *rest = name.split("/")
    return workload, engine, "/".join(rest)


def plot_engines(axis, points_by_engine, labels):
    """One line of (x, y) points per engine on `axis`, in the engine's style; the first line of
    each style goes into `labels`, for the chart's legend."""
    for engine, points in sorted(points_by_engine.items()):
        colour, marker, label = STYLE.get(engine, ("black", ".", engine))
        points.sort()
        (line,) = axis.plot([x for x, _ in points], [y for _, y in points], color=colour,
                            marker=marker)
        labels.setdefault(label, line)


def depth_chart(context, entries, out):
    series = defaultdict(lambda: defaultdict(list))  # workload -> engine -> [(depth, ns)]
    for name, entry in entries.items():
        workload, engine, arg = parts(name)
        if workload in DEPTH_WORKLOADS and arg.isdigit():
            series[workload][engine].append((int(arg), per_operation_ns(entry)))
    workloads = [w for w in DEPTH_WORKLOADS if w in series]
    if not workloads:
        return None
    columns = 3
    rows = (len(workloads) + columns) // columns  # one cell more than the workloads: the legend's
    figure, axes = plt.subplots(rows, columns, figsize=(10.5, 3.2 * rows + 0.4), squeeze=False)
    cells = [axis for row in axes for axis in row]
    labels = {}
    for axis, workload in zip(cells, workloads):
        plot_engines(axis, series[workload], labels)
        axis.set_xscale("symlog", linthresh=100)
        axis.set_yscale("log")
        axis.set_ylim(5, 2e6)  # one range for all, so that flat and steep compare at a glance
        axis.set_title(f"{workload}: {DEPTH_WORKLOADS[workload]}", fontsize=9)
        axis.set_xlabel("queue depth (messages of other titles)", fontsize=8)
        axis.set_ylabel("ns per operation", fontsize=8)
        axis.tick_params(labelsize=8)
        axis.grid(True, which="both", alpha=0.3)
    for axis in cells[len(workloads):]:
        axis.axis("off")
    cells[-1].legend(list(labels.values()), list(labels.keys()), loc="center", fontsize=8,
                     frameon=False)
    caption(figure, context, "Cost per operation against queue depth (both axes logarithmic)")
    figure.tight_layout(rect=(0, 0.03, 1, 1))
    return save(figure, out, "depth.png")


def waiting_chart(context, entries, out):
    waiters = defaultdict(list)  # engine -> [(sleepers, ns)]
    latency = {}  # engine -> (p50, p99) in µs
    for name, entry in entries.items():
        workload, engine, arg = parts(name)
        if workload == "W6" and arg.startswith("waiters:"):
            waiters[engine].append((int(arg.split(":")[1]), per_operation_ns(entry)))
        if workload == "W7" and "p50_ns" in entry:
            latency[engine] = (entry["p50_ns"] / 1e3, entry["p99_ns"] / 1e3)
    if not waiters and not latency:
        return None
    figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    for engine, points in sorted(waiters.items()):
        colour, marker, label = STYLE.get(engine, ("black", ".", engine))
        points.sort()
        left.plot([w for w, _ in points], [ns for _, ns in points], color=colour, marker=marker,
                  label=label)
    left.set_xticks([0, 1, 4])
    left.set_xlabel("threads asleep in a waiting take on another title")
    left.set_ylabel("ns per post + take at depth 100")
    left.set_ylim(bottom=0)
    left.set_title("W6: what sleeping threads cost the others", fontsize=9)
    left.grid(True, alpha=0.3)
    left.legend(fontsize=7)
    engines = sorted(latency, key=lambda e: (e == "Handoff", e))
    positions = range(len(engines))
    right.bar([p - 0.2 for p in positions], [latency[e][0] for e in engines], width=0.4,
              color=[STYLE.get(e, ("black",))[0] for e in engines], label="median (p50)")
    right.bar([p + 0.2 for p in positions], [latency[e][1] for e in engines], width=0.4,
              color=[STYLE.get(e, ("black",))[0] for e in engines], alpha=0.45,
              label="99th percentile (p99)")
    right.set_xticks(list(positions))
    right.set_xticklabels([STYLE.get(e, (0, 0, e))[2].split(" (")[0] for e in engines],
                          fontsize=7, rotation=12)
    right.set_ylabel("µs from the post to the sleeper's return")
    right.set_title("W7: wake-up latency", fontsize=9)
    right.grid(True, axis="y", alpha=0.3)
    right.legend([Patch(facecolor="#555555"), Patch(facecolor="#555555", alpha=0.45)],
                 ["median (p50), solid", "99th percentile (p99), pale"], fontsize=7)
    caption(figure, context, "Sleeping threads and wake-ups")
    figure.tight_layout(rect=(0, 0.04, 1, 1))
    return save(figure, out, "waiting.png")


def threads_chart(context, entries, out):
    throughput = defaultdict(list)  # engine -> [(threads, pairs/s)]
    share = defaultdict(list)
    for name, entry in entries.items():
        workload, engine, arg = parts(name)
        if workload == "W8" and arg.startswith("threads:"):
            threads = int(arg.split("/")[0].split(":")[1])
            throughput[engine].append((threads, entry["items_per_second"] / 1e6))
            share[engine].append((threads, entry["smallest_share"]))
    if not throughput:
        return None
    figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    for engine in sorted(throughput):
        colour, marker, label = STYLE.get(engine, ("black", ".", engine))
        for axis, data in ((left, throughput[engine]), (right, share[engine])):
            data.sort()
            axis.plot([t for t, _ in data], [v for _, v in data], color=colour, marker=marker,
                      label=label)
    for axis in (left, right):
        axis.set_xscale("log", base=2)
        axis.set_xticks([1, 2, 4, 8, 16])
        axis.set_xticklabels(["1", "2", "4", "8", "16"])
        axis.set_xlabel("threads, each posting and taking a title of its own")
        axis.grid(True, alpha=0.3)
        axis.set_ylim(bottom=0)
    left.set_ylabel("million post + take pairs per second, all threads")
    left.set_title("W8: total throughput", fontsize=9)
    left.legend(fontsize=7)
    right.set_ylabel("smallest thread's pairs ÷ the mean (1 = fair)")
    right.set_ylim(0, 1.05)
    right.set_title("W8: the smallest thread's share", fontsize=9)
    caption(figure, context, "Contention")
    figure.tight_layout(rect=(0, 0.04, 1, 1))
    return save(figure, out, "threads.png")


def growth_chart(runs, out):
    """runs: [(label, [json line dicts])], this build first."""
    figure, (left, middle, right) = plt.subplots(1, 3, figsize=(13, 4.4))
    colours = ["#1f4e9c", "#7f7f7f"]
    width = 0.8 / len(runs)
    for r, (label, lines) in enumerate(runs):
        growth = next(line for line in lines if line["part"] == "growth")
        memory = [line for line in lines if line["part"] == "memory"]
        deque = growth["worst_deque_push_s"]
        calls = [growth["worst_post_s"] / deque, growth["worst_count_s"] / deque]
        offset = (r - (len(runs) - 1) / 2) * width
        left.bar([i + offset for i in range(2)], calls, width=width, color=colours[r], label=label)
        kinds = [m["what"].replace(" messages", "") for m in memory]
        middle.bar([i + offset for i in range(len(memory))],
                   [m["bytes_per_message"] for m in memory], width=width, color=colours[r],
                   label=label)
        right.bar([i + offset for i in range(len(memory))],
                  [100 * m["left_after_clear"] for m in memory], width=width, color=colours[r],
                  label=label)
    left.set_yscale("log")
    left.axhline(1, color="#d9822b", linewidth=1)
    left.set_xticks(range(2))
    left.set_xticklabels(["worst msg_post", "worst msg_messagesInQueue\non another thread"],
                         fontsize=8)
    left.set_ylabel("÷ the worst std::deque push_back (line: 1)")
    left.set_title(f"W13: {growth['posts']:,} posts from one thread", fontsize=9)
    for axis in (middle, right):
        axis.set_xticks(range(len(kinds)))
        axis.set_xticklabels(kinds, fontsize=7, rotation=10)
    middle.set_ylabel("resident bytes added per queued message")
    middle.set_title("memory per message", fontsize=9)
    right.set_ylabel("% of what they added left after msg_clear")
    right.set_ylim(0, 105)
    right.set_title("memory left after msg_clear", fontsize=9)
    for axis in (left, middle, right):
        axis.grid(True, axis="y", alpha=0.3)
        axis.legend(fontsize=7)
    figure.text(0.01, 0.01, "Growth and memory — postbox_growth, each part in a fresh process",
                fontsize=8, color="#555555")
    figure.tight_layout(rect=(0, 0.04, 1, 1))
    return save(figure, out, "growth.png")


def pool_chart(lines, out):
    """lines: the json line dicts of one postbox_pool --json run."""
    pools = [line for line in lines if line["part"] == "pool"]
    floods = [line for line in lines if line["part"] in ("flood", "bounded", "loop")]
    figure, axes = plt.subplots(1, 3 if floods else 2, figsize=(15 if floods else 11, 4.2))
    left, right = axes[0], axes[1]
    for work in sorted({p["work_ns"] for p in pools}):
        runs = sorted((p for p in pools if p["work_ns"] == work), key=lambda p: p["workers"])
        workers = [p["workers"] for p in runs]
        label = f"{work / 1000:g} µs of work per job"
        left.plot(workers, [p["postbox_jobs_per_s"] / p["deques_jobs_per_s"] for p in runs],
                  marker="o", label=label)
        right.plot(workers, [p["postbox_cpu_per_job"] / p["deques_cpu_per_job"] for p in runs],
                   marker="o", label=label)
    for axis, what in ((left, "jobs per second"), (right, "CPU seconds per job")):
        axis.set_xscale("log", base=2)
        axis.set_yscale("log")
        axis.axhline(1, color="#d9822b", linewidth=1)
        axis.set_xlabel("workers")
        axis.set_ylabel(f"postbox {what} ÷ the deques' (line: 1)")
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize=7)
    left.set_title("W14: a worker pool, throughput", fontsize=9)
    right.set_title("W14: a worker pool, CPU", fontsize=9)
    if floods:
        bars, labels = [], []
        for line in floods:
            if line["part"] == "flood":
                bars.append(line["postbox_per_s"] / line["deque_per_s"])
                labels.append("W15 flood:\nconsumer's rate")
            elif line["part"] == "loop":
                bars += [line["p50_ns"] / line["eventfd_p50_ns"],
                         line["p99_ns"] / line["eventfd_p99_ns"]]
                labels += ["W17 loop:\npost to take, p50", "W17: p99"]
            else:
                bars += [line["postbox_per_s"] / line["deque_per_s"],
                         line["postbox_producer_cpu_s"] / line["deque_producer_cpu_s"],
                         line["postbox_peak_rss"] / line["deque_peak_rss"]]
                labels += ["W16 bounded:\nconsumer's rate", "W16: producer\nCPU",
                           "W16: peak\nresident set"]
        axes[2].bar(range(len(bars)), bars, color="#1f4e9c")
        axes[2].axhline(1, color="#d9822b", linewidth=1)
        axes[2].set_xticks(range(len(bars)))
        axes[2].set_xticklabels(labels, fontsize=7)
        axes[2].set_ylabel("postbox ÷ a deque (W17: ÷ a bare eventfd) (line: 1)")
        axes[2].set_title("W15, W16: one consumer at 100 µs a message; W17: an epoll loop",
                          fontsize=9)
        axes[2].grid(True, axis="y", alpha=0.3)
    figure.text(0.01, 0.01, "postbox_pool — medians of interleaved runs beside mutex + "
                "condition-variable deques", fontsize=8, color="#555555")
    figure.tight_layout(rect=(0, 0.04, 1, 1))
    return save(figure, out, "pool.png")


def peers_chart(lines, out):
    """lines: the json line dicts of one bench/peers/run.py --json run."""
    meta = next(line["meta"] for line in lines if "meta" in line)
    rows = [line for line in lines if "meta" not in line]
    peers = list(dict.fromkeys(line["peer"] for line in rows))
    keys = list(dict.fromkeys((line["workload"], line["config"], line["label"],
                               line["higher_is_better"]) for line in rows))
    cells = {(line["workload"], line["config"], line["label"], line["peer"]): line for line in rows}
    # log2 of how many times better postbox does: above 0 (green) postbox, below (red) the peer.
    advantage = [[float("nan")] * len(peers) for _ in keys]
    figure, axis = plt.subplots(figsize=(2.2 + 1.25 * len(peers), 1.2 + 0.27 * len(keys)))
    for r, (workload, config, label, higher) in enumerate(keys):
        for c, peer in enumerate(peers):
            cell = cells.get((workload, config, label, peer))
            if cell is None or cell["ratio_median"] <= 0:
                continue
            ratio = cell["ratio_median"]
            advantage[r][c] = max(-4, min(4, -math.log2(ratio) if higher else math.log2(ratio)))
            axis.text(c, r, f"{ratio:.2g}", ha="center", va="center", fontsize=7)
    axis.imshow(advantage, cmap="RdYlGn", vmin=-4, vmax=4, aspect="auto")
    axis.set_xticks(range(len(peers)))
    axis.set_xticklabels(peers, fontsize=8, rotation=20)
    axis.set_yticks(range(len(keys)))
    axis.set_yticklabels([f"{w}: {(c + ', ') if c else ''}{label}{'' if h else ' (lower better)'}"
                          for w, c, label, h in keys], fontsize=7)
    axis.set_title("peer ÷ postbox, median of per-round ratios (green: postbox does better, "
                   "red: the peer)", fontsize=9)
    load = meta["load_average_start"][0]
    figure.text(0.01, 0.005, f"bench/peers — {meta['cores']} cores, load average {load:.2f}, "
                f"{meta['rounds']} rounds, {meta['started']}", fontsize=7, color="#555555")
    figure.tight_layout(rect=(0, 0.02, 1, 1))
    return save(figure, out, "peers.png")


def batches_chart(context, entries, out):
    """W18: ns per message of 64 posted and drained, single calls beside batch calls."""
    cost = {}  # (depth, timed, batch) -> ns per message
    for name, entry in entries.items():
        workload, engine, arg = parts(name)
        if workload != "W18" or engine != "Library":
            continue
        fields = dict(part.split(":") for part in arg.split("/") if ":" in part)
        cost[(int(fields["depth"]), "takes" if fields["takes"] == "1" else "posts",
              fields["batch"] == "1")] = per_operation_ns(entry)
    if not cost:
        return None
    groups = sorted({(depth, timed) for depth, timed, _ in cost})
    figure, axis = plt.subplots(figsize=(7.5, 3.6))
    width = 0.38
    for offset, batch, colour, label in ((-width / 2, False, "#999999", "one call per message"),
                                         (width / 2, True, "#1f77b4", "batches of 64")):
        values = [cost.get((depth, timed, batch), 0) for depth, timed in groups]
        bars = axis.bar([i + offset for i in range(len(groups))], values, width, color=colour,
                        label=label)
        for bar, value in zip(bars, values):
            axis.text(bar.get_x() + bar.get_width() / 2, value, f"{value:.1f}", ha="center",
                      va="bottom", fontsize=7)
    axis.set_xticks(range(len(groups)))
    axis.set_xticklabels([f"{timed}, depth {depth}" for depth, timed in groups], fontsize=8)
    axis.set_ylabel("ns per message", fontsize=8)
    axis.set_title("W18: 64 messages of one title posted, then drained oldest first", fontsize=9)
    axis.set_ylim(0, max(cost.values()) * 1.3)
    axis.legend(fontsize=8, frameon=False, loc="upper center", ncol=2)
    caption(figure, context, "Batch calls beside single calls")
    figure.tight_layout(rect=(0, 0.04, 1, 1))
    return save(figure, out, "batches.png")


CROWD = [  # W19's "beside" argument, in order
    "beside n sleepers, a title each",
    "beside n watches, a title each",
    "beside one watch over n titles",
    "beside one waitTakeAny over n titles",
    "a watched title, beside n - 1 other watches",
    "a watched title, one of n of one watch",
]


def crowd_chart(context, entries, out):
    """W19 and W20: the p50 of a call against the size of the crowd, this build and an earlier."""
    series = defaultdict(lambda: defaultdict(list))  # panel -> engine -> [(n, ns)]
    for name, entry in entries.items():
        workload, engine, arg = parts(name)
        if workload not in ("W19", "W20") or "p50_ns" not in entry:
            continue
        fields = dict(part.split(":") for part in arg.split("/") if ":" in part)
        if workload == "W19":
            series[int(fields["beside"])][engine].append((int(fields["n"]), entry["p50_ns"]))
        else:
            panel = len(CROWD) + int(fields.get("same", "0"))
            series[panel][engine].append((int(fields["sleepers"]), entry["p50_ns"]))
    if not series:
        return None
    titles = CROWD + ["W20: the post that wakes one sleeper among n others",
                      "W20: the same, the n others asleep on its title"]
    figure, axes = plt.subplots(3, 3, figsize=(11, 9.6), squeeze=False)
    cells = [axis for row in axes for axis in row]
    labels = {}
    for panel, axis in enumerate(cells[:len(titles)]):
        plot_engines(axis, series.get(panel, {}), labels)
        axis.set_xscale("symlog", linthresh=10)
        axis.set_yscale("log")
        axis.set_title(("" if panel >= len(CROWD) else "W19: ") + titles[panel], fontsize=8)
        axis.set_xlabel("n", fontsize=8)
        axis.set_ylabel("p50 ns per " + ("post" if panel >= len(CROWD) else "post + take"),
                        fontsize=8)
        axis.tick_params(labelsize=7)
        axis.grid(True, which="both", alpha=0.3)
    cells[-1].axis("off")
    cells[-1].legend(list(labels.values()), list(labels.keys()), loc="center", fontsize=8,
                     frameon=False)
    caption(figure, context, "What a crowd on other titles costs a call (both axes logarithmic)")
    figure.tight_layout(rect=(0, 0.03, 1, 1))
    return save(figure, out, "crowd.png")


def read_lines(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def save(figure, out, name):
    path = os.path.join(out, name)
    figure.savefig(path, dpi=100)
    plt.close(figure)
    return path


def main(path, out):
    os.makedirs(out, exist_ok=True)
    context, entries = load(path)
    for chart in (depth_chart, waiting_chart, threads_chart, batches_chart, crowd_chart):
        written = chart(context, entries, out)
        print(written if written else f"{chart.__name__}: nothing in the run to draw")


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and sys.argv[1] == "--growth":
        os.makedirs(sys.argv[-1], exist_ok=True)
        runs = [("postbox", read_lines(sys.argv[2]))]
        if len(sys.argv) == 5:
            runs.append(("postbox, earlier build", read_lines(sys.argv[3])))
        print(growth_chart(runs, sys.argv[-1]))
    elif len(sys.argv) == 4 and sys.argv[1] == "--pool":
        os.makedirs(sys.argv[3], exist_ok=True)
        print(pool_chart(read_lines(sys.argv[2]), sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "--peers":
        os.makedirs(sys.argv[3], exist_ok=True)
        print(peers_chart(read_lines(sys.argv[2]), sys.argv[3]))
    elif len(sys.argv) == 3:
        main(sys.argv[1], sys.argv[2])
    else:
        sys.exit("usage: charts.py BENCH.json OUTPUT-DIRECTORY\n"
                 "       charts.py --growth GROWTH.jsonl [EARLIER.jsonl] OUTPUT-DIRECTORY\n"
                 "       charts.py --pool POOL.jsonl OUTPUT-DIRECTORY\n"
                 "       charts.py --peers PEERS.jsonl OUTPUT-DIRECTORY")
