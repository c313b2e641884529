#!/usr/bin/env python3
"""Counts, call by call, the cache lines that move between two threads taking turns at a pool:
runs postbox_lines_moved under valgrind's lackey (every load and store logged), plays the four
calls as two threads, the worker's two and the producer's two, and counts for each call the lines
that the other thread wrote since this one last had them, or that it must take back from the other
thread to write. Those are the lines a change of the lock's holder moves, exactly and the same on
any machine; their cost is the machine's (bench/README.md, "What a cache line costs here").

  bench/lines_moved.py build/default/bench/postbox_lines_moved [--library DIR] [--deque]

DIR holds the libpostbox.so to measure (default: the program's build directory's parent). Lines
on the stack and the per-thread counts of waiting calls are left out: each thread has its own.
Needs valgrind and nm.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

CALLS = ["W take", "W post", "P take", "P post"]


def symbol(library, name):
    """The offset and size of an internal symbol of the library, from nm."""
    listing = subprocess.run(["nm", "-S", "-C", library], capture_output=True, text=True,
                             check=True).stdout
    for line in listing.splitlines():
        fields = line.split(maxsplit=3)
        if len(fields) == 4 and fields[3].endswith(name):
            return int(fields[0], 16), int(fields[1], 16)
    sys.exit(f"lines_moved.py: {library} has no symbol {name}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--library", help="the directory of the libpostbox.so to measure")
    parser.add_argument("--rounds", type=int, default=600,
                        help="rounds of the four calls; the second half is counted")
    parser.add_argument("--lines", action="store_true", help="also list each call's lines")
    parser.add_argument("--deque", action="store_true",
                        help="the same calls on two deques behind mutexes instead")
    options = parser.parse_args()
    directory = options.library or os.path.dirname(os.path.dirname(os.path.abspath(
        options.program)))
    library = os.path.realpath(os.path.join(directory, "libpostbox.so"))
    counts, counts_size = symbol(library, "theWaitersInside")
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "lackey.log")
        run = subprocess.run(
            ["valgrind", "--tool=lackey", "--trace-mem=yes", f"--log-file={log}",
             options.program, str(options.rounds)] + (["deque"] if options.deque else []),
            capture_output=True, text=True, env=dict(os.environ, LD_LIBRARY_PATH=directory))
        if run.returncode != 0:
            sys.exit(f"lines_moved.py: the program failed: {run.stderr}")
        found = re.search(r"base (\w+) stack (\w+) producer (\w+) worker (\w+)", run.stdout)
        base, stack, producer, worker = (int(found.group(i), 16) for i in (1, 2, 3, 4))
        counts += base
        calls = []  # per call: its thread, its accesses (kind, address)
        with open(log) as lines:
            for line in lines:
                if line.startswith("I"):
                    address = int(line[3:].split(",")[0], 16)
                    if address in (producer, worker):
                        calls.append(("P" if address == producer else "W", []))
                elif calls and len(line) > 3 and line[0] == " " and line[1] in "LSM":
                    calls[-1][1].append((line[1], int(line[3:].split(",")[0], 16)))
    calls = calls[:-1]  # the last marker only ends the last call

    def own(address):
        return (stack - (8 << 20) <= address <= stack + (1 << 20)
                or counts <= address < counts + counts_size)

    writer = {}
    holders = collections.defaultdict(set)
    moved_per_call = collections.defaultdict(list)
    lines_per_call = collections.defaultdict(collections.Counter)
    filling = 256  # the producer's posts of the jobs in flight come first
    for number, (thread, accesses) in enumerate(calls):
        name = "P post" if number < filling else CALLS[(number - filling) % 4]
        other = "P" if thread == "W" else "W"
        moved = set()
        for kind, address in accesses:
            if own(address):
                continue
            line = address >> 6
            if kind == "L":
                if writer.get(line) == other and thread not in holders[line]:
                    moved.add(line)
                holders[line].add(thread)
            else:
                if writer.get(line) == other or other in holders[line]:
                    moved.add(line)
                writer[line] = thread
                holders[line] = {thread}
        if number >= filling + (len(calls) - filling) // 2:  # the second half of the rounds
            moved_per_call[name].append(len(moved))
            lines_per_call[name].update(moved)
    total = 0.0
    for name in CALLS:
        moved = moved_per_call[name]
        mean = sum(moved) / len(moved)
        total += mean
        print(f"{name}: {mean:.1f} lines from the other thread")
        if options.lines:  # the lines moved at most calls, then how many others moved
            often = [(line, times) for line, times in lines_per_call[name].most_common()
                     if 2 * times >= len(moved)]
            others = sum(lines_per_call[name].values()) - sum(times for _, times in often)
            print("   " + ", ".join(f"{line << 6:#x} x{times}" for line, times in often) +
                  f"; other lines (the messages' slots) {others / len(moved):.1f} a call")
    print(f"a round of the four calls: {total:.1f} lines")


if __name__ == "__main__":
    main()
