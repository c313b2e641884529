#!/usr/bin/env python3
"""postbox.aio beside asyncio.Queue fed from a thread: a producer thread hands a message to an
event loop every 2 ms, and 1 or 6 consumer tasks in the loop await it (aio.take_oldest, or
queue.get() with the thread calling loop.call_soon_threadsafe(queue.put_nowait, n)). Prints the
process's CPU per message and the post-to-take latency (p50), medians of interleaved rounds, and
the ratios postbox / asyncio.Queue. Every message must arrive exactly once.

  POSTBOX_LIBRARY=build/default/libpostbox.so.1 PYTHONPATH=bindings/python \\
      python3 bench/aio_bench.py [--messages N] [--rounds N]
"""
import argparse
import asyncio
import os
import statistics
import threading
import time

from postbox import Postbox, aio

GAP = 0.002


def run(kind, consumers, messages):
    """(CPU seconds per message, p50 latency in seconds) of one round."""
    sent = [0] * messages
    received = [0] * messages
    box = Postbox()
    box.clear()

    async def scenario():
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()
        done = asyncio.Event()
        count = 0

        async def consume():
            nonlocal count
            while True:
                if kind == "postbox":
                    n = (await aio.take_oldest("aio bench"))[0]
                else:
                    n = await queue.get()
                received[n] = time.perf_counter()
                count += 1
                if count == messages:
                    done.set()

        def produce():
            for n in range(messages):
                time.sleep(GAP)
                sent[n] = time.perf_counter()
                if kind == "postbox":
                    box.post("aio bench", n)
                else:
                    loop.call_soon_threadsafe(queue.put_nowait, n)

        tasks = [asyncio.ensure_future(consume()) for _ in range(consumers)]
        await asyncio.sleep(0.01)  # every consumer waits
        cpu = time.process_time()
        producer = threading.Thread(target=produce)
        producer.start()
        await done.wait()
        cpu = time.process_time() - cpu
        producer.join()
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        return cpu

    cpu = asyncio.run(scenario())
    if count_missing := sum(1 for r in received if r == 0):
        raise SystemExit(f"{kind}: {count_missing} messages never arrived")
    if box.count_of("aio bench") != 0:
        raise SystemExit(f"{kind}: messages left over")
    latencies = [r - s for r, s in zip(received, sent)]
    return cpu / messages, statistics.median(latencies)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--messages", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f}; a message every "
          f"{GAP * 1e3:.0f} ms, {options.messages} per round, {options.rounds} rounds")
    for consumers in (1, 6):
        figures = {"postbox": [], "queue": []}
        for round_number in range(options.rounds):
            order = ("postbox", "queue") if round_number % 2 == 0 else ("queue", "postbox")
            for kind in order:
                figures[kind].append(run(kind, consumers, options.messages))
        cpu = {k: statistics.median(f[0] for f in v) for k, v in figures.items()}
        p50 = {k: statistics.median(f[1] for f in v) for k, v in figures.items()}
        print(f"{consumers} consumer(s): CPU per message postbox {cpu['postbox'] * 1e6:.0f} us, "
              f"asyncio.Queue {cpu['queue'] * 1e6:.0f} us: {cpu['postbox'] / cpu['queue']:.2f} x; "
              f"p50 latency {p50['postbox'] * 1e6:.0f} us vs {p50['queue'] * 1e6:.0f} us: "
              f"{p50['postbox'] / p50['queue']:.2f} x")


if __name__ == "__main__":
    main()
