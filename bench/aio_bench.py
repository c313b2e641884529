#!/usr/bin/env python3
"""postbox.aio beside asyncio.Queue fed from a thread: a producer thread hands a message to an
event loop every 2 ms, and 1 or 6 consumer tasks in the loop await it (aio.take_oldest, or
queue.get() with the thread calling loop.call_soon_threadsafe(queue.put_nowait, n)). Prints the
process's CPU per message and the post-to-take latency (p50), medians of interleaved rounds, and
the ratios postbox / asyncio.Queue. Every message must arrive exactly once.

With --crowd, what the awaits of a loop cost instead, beside 0 to 10 000 tasks each awaiting an
inbox of its own: a post + take of an unrelated title from the loop, the time from a post to one
task's inbox to that task's return, the loop's descriptors; and 5 000 requests, each awaiting its
reply on a title of its own, at a soft limit of 1 024 descriptors: the first and last 500 timed.

  POSTBOX_LIBRARY=build/default/libpostbox.so.1 PYTHONPATH=bindings/python \\
      python3 bench/aio_bench.py [--messages N] [--rounds N]
"""
import argparse
import asyncio
import os
import resource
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


def descriptors():
    return len(os.listdir("/proc/self/fd"))


def distinct_titles(box, prefix, count, avoid=()):
    """`count` titles whose identifiers differ, and differ from those of `avoid` (a weighted sum
    of the characters: numbers alone collide often, a tail of dots spreads them)."""
    titles = {box.make_id(t): None for t in avoid}
    count += len(titles)
    n = 0
    while len(titles) < count:
        title = f"{prefix} {n}" + "." * (n // 500)
        titles.setdefault(box.make_id(title), title)
        n += 1
    return [t for t in titles.values() if t is not None]


def crowd(awaiting):
    """(ns per post + take of an unrelated title, p50 s from a post to its awaiting task's
    return, descriptors added) beside `awaiting` tasks on inboxes of their own."""
    box = Postbox()
    box.clear()
    mine = "unrelated"
    inboxes = distinct_titles(box, "inbox", awaiting + 200, avoid=[mine])

    async def scenario():
        before = descriptors()

        async def plugin(title):
            while await aio.take_oldest(title) != (0, 0, 0):
                pass

        tasks = [asyncio.ensure_future(plugin(t)) for t in inboxes[:awaiting]]
        await asyncio.sleep(0.05)
        calls = []
        for _ in range(200):
            start = time.perf_counter()
            for _ in range(50):
                box.post(mine, 1)
                box.take_oldest(mine)
            calls.append((time.perf_counter() - start) / 50)
        # One task more, awaiting a title of its own: a post to it, until it has returned.
        wakes = []
        for title in inboxes[awaiting:awaiting + 200]:
            woken = asyncio.ensure_future(aio.take_oldest(title))
            await asyncio.sleep(0)
            await asyncio.sleep(0)
            start = time.perf_counter()
            box.post(title, 7)
            await woken
            wakes.append(time.perf_counter() - start)
        added = descriptors() - before
        for title in inboxes[:awaiting]:
            box.post(title, 0)
        await asyncio.gather(*tasks)
        # The first wake-ups make the loop's watch: they are not what a crowd costs.
        return statistics.median(calls) * 1e9, statistics.median(wakes[20:]), added

    return asyncio.run(scenario())


def requests(count):
    """(median s per request of the first and of the last 500, most descriptors added) for
    `count` requests, each awaiting its reply on a title of its own."""
    box = Postbox()
    box.clear()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(soft, 1024), hard))

    async def scenario():
        before = descriptors()

        async def server():
            while True:
                n = (await aio.take_oldest("requests"))[0]
                box.post(f"reply {n}", n)

        serving = asyncio.ensure_future(server())
        times, most = [], 0
        for n in range(count):
            start = time.perf_counter()
            box.post("requests", n)
            try:
                reply = await aio.take_oldest(f"reply {n}")
                most = max(most, descriptors() - before)
            except OSError as error:
                raise OSError(f"request {n} failed: {error}") from error
            if reply != (n, 0, 0):
                raise SystemExit(f"request {n}: a wrong reply")
            times.append(time.perf_counter() - start)
        serving.cancel()
        await asyncio.gather(serving, return_exceptions=True)
        if len(box) != 0:
            raise SystemExit("replies left over")
        return statistics.median(times[:500]), statistics.median(times[-500:]), most

    try:
        return asyncio.run(scenario())
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def main_crowd():
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f}")
    base = None
    for awaiting in (0, 10, 100, 1000, 10000):
        call, wake, added = crowd(awaiting)
        base = base or (call, wake)
        print(f"beside {awaiting:5d} awaits: post + take {call:5.0f} ns ({call / base[0]:.2f} x), "
              f"a post to its task's return {wake * 1e6:5.0f} us ({wake / base[1]:.2f} x), "
              f"descriptors +{added}")
    try:
        early, late, most = requests(5000)
    except OSError as error:
        print(f"5000 requests on reply titles of their own: {error}")
        return
    print(f"5000 requests on reply titles of their own: the last 500 {late * 1e6:.0f} us each, "
          f"the first 500 {early * 1e6:.0f} us: {late / early:.2f} x; descriptors +{most} at most")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--messages", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--crowd", action="store_true")
    options = parser.parse_args()
    if options.crowd:
        main_crowd()
        return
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
