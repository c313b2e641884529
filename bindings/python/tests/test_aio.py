# postbox.aio: the awaits of a loop share one watch per kind, whatever their titles; a message wakes
# one task that awaits its title (the longest waiting), a woken task that will not try passes its
# turn on, and no await is woken by messages of the other kind or of titles it does not await.
import asyncio
import os

import pytest

from postbox import aio


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.fixture
def attempts(box, monkeypatch):
    """Counts the takes that postbox.aio tries, by name."""
    counted = {}
    real = aio._postbox()
    for name in ("take_oldest", "take_oldest_text"):
        def counting(*arguments, _take=getattr(real, name), _name=name):
            counted[_name] = counted.get(_name, 0) + 1
            return _take(*arguments)
        monkeypatch.setattr(real, name, counting)
    return counted


async def settle():
    """Lets the loop run until every task that can move has moved."""
    for _ in range(20):
        await asyncio.sleep(0.001)


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="counts descriptors in /proc")
def test_awaits_share_one_descriptor_and_a_post_wakes_the_longest_waiting(box, attempts):
    async def scenario():
        before = open_descriptors()
        order = []

        async def consumer(n):
            job = await aio.take_oldest("shared job")
            order.append((n, job[0]))

        tasks = []
        for n in range(6):
            tasks.append(asyncio.ensure_future(consumer(n)))
            await asyncio.sleep(0)  # each starts waiting in turn
        await settle()
        assert open_descriptors() - before <= 1
        tried = attempts["take_oldest"]
        assert tried == 6  # each tried once on its way in
        for value in (10, 11, 12):
            box.post("shared job", value)
            await settle()
        assert order == [(0, 10), (1, 11), (2, 12)]
        assert attempts["take_oldest"] == tried + 3  # one woken task per message, nobody else
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)

    asyncio.run(scenario())


def test_a_text_take_is_not_woken_by_numeric_messages(box, attempts):
    async def scenario():
        box.post("mixed", 1)
        assert await aio.take_oldest_text("mixed", timeout=0.1) is None
        assert attempts["take_oldest_text"] == 1  # the try on its way in, and no poll
        waiter = asyncio.ensure_future(aio.take_oldest_text("mixed", timeout=5))
        await settle()
        box.post_text("mixed", "words")
        assert await waiter == "words"
        assert box.take_oldest("mixed") == (1, 0, 0)

    asyncio.run(scenario())


def test_a_woken_task_cancelled_before_it_tries_passes_its_turn_on(box):
    async def scenario():
        first = asyncio.ensure_future(aio.take_oldest("handed on"))
        await asyncio.sleep(0)
        second = asyncio.ensure_future(aio.take_oldest("handed on", timeout=5))
        await settle()
        box.post("handed on", 7)
        channel = next(iter(aio._by_loop[asyncio.get_running_loop()].channels.values()))
        channel._readable()  # the loop finds the descriptor ready: the first is woken...
        first.cancel()  # ...and cancelled before it runs
        assert await second == (7, 0, 0)
        with pytest.raises(asyncio.CancelledError):
            await first

    asyncio.run(scenario())


def test_waits_that_time_out_leave_the_shared_watch_to_the_others(box):
    async def scenario():
        late = [asyncio.ensure_future(aio.take_oldest("timed", timeout=0.01)) for _ in range(3)]
        patient = asyncio.ensure_future(aio.take_oldest("timed", timeout=5))
        assert await asyncio.gather(*late) == [None, None, None]
        box.post("timed", 3)
        assert await patient == (3, 0, 0)

    asyncio.run(scenario())


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="counts descriptors in /proc")
def test_a_loops_watches_end_with_the_loop(box):
    import gc

    before = open_descriptors()
    for _ in range(20):
        assert asyncio.run(aio.take("loop after loop", timeout=0.001)) is None
    gc.collect()
    assert open_descriptors() == before


def test_batch_takes_wait_for_one_and_take_what_is_there(box):
    async def scenario():
        drain = asyncio.ensure_future(aio.take_batch("jobs", 3))
        pool = asyncio.ensure_future(aio.take_any_batch(["stop", "work"], 10))
        await settle()
        assert not drain.done() and not pool.done()
        box.post_batch("jobs", [(1, 0, 0), (2, 0, 0), (3, 0, 0), (4, 0, 0)])
        box.post_batch("work", [(7, 0, 0), (8, 0, 0)])
        assert await asyncio.wait_for(drain, 5) == [(1, 0, 0), (2, 0, 0), (3, 0, 0)]
        assert await asyncio.wait_for(pool, 5) == (1, [(7, 0, 0), (8, 0, 0)])
        assert await aio.take_batch("jobs", 3) == [(4, 0, 0)]  # there already: no wait
        assert await aio.take_batch("jobs", 3, timeout=0.01) is None
    asyncio.run(scenario())


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="counts descriptors in /proc")
def test_tasks_awaiting_inboxes_of_their_own_share_a_descriptor_and_wake_alone(box, attempts):
    async def scenario():
        before = open_descriptors()
        got = {}
        # Titles whose identifiers differ (titles that collide are one title): a weighted sum of
        # the characters, so numbers alone give too few, and the tail of dots more.
        inboxes = {}
        for n in range(100000):
            title = f"inbox {n}" + "." * (n // 500)
            inboxes.setdefault(box.make_id(title), title)
            if len(inboxes) == 2000:
                break
        inboxes = list(inboxes.values())[:2000]

        async def plugin(n):
            message = await aio.take_oldest(inboxes[n], timeout=30)
            got.setdefault(n, []).append(message)

        tasks = [asyncio.ensure_future(plugin(n)) for n in range(2000)]
        await settle()
        assert open_descriptors() - before <= 16
        tried = attempts["take_oldest"]
        box.post(inboxes[1234], 1234)
        await settle()
        assert got == {1234: [(1234, 0, 0)]}
        assert attempts["take_oldest"] == tried + 1  # its task alone was woken
        for n in range(2000):
            if n != 1234:
                box.post(inboxes[n], n)
        await asyncio.wait_for(asyncio.gather(*tasks), 30)
        assert got == {n: [(n, 0, 0)] for n in range(2000)}
        assert len(box) == 0

    asyncio.run(scenario())


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="counts descriptors in /proc")
def test_requests_awaiting_replies_on_titles_of_their_own_keep_the_descriptors_bounded(box):
    import resource
    import select

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(soft, 1024), hard))

    async def scenario():
        before = open_descriptors()

        async def server():
            while True:
                request = await aio.take_oldest("requests")
                box.post(f"reply {request[0]}", request[0] * 2)

        serving = asyncio.ensure_future(server())
        most = 0
        for n in range(5000):
            box.post("requests", n)
            assert await aio.take_oldest(f"reply {n}", timeout=5) == (n * 2, 0, 0)
            most = max(most, open_descriptors() - before)
        assert most <= 8
        serving.cancel()
        await asyncio.gather(serving, return_exceptions=True)
        assert len(box) == 0
        # Nobody awaits the replies' titles now: their messages make no descriptor ready.
        box.post("reply 17", 1)
        ready = select.poll()
        for channel in aio._by_loop[asyncio.get_running_loop()].channels.values():
            ready.register(channel._fd, select.POLLIN)
        assert ready.poll(0) == []

    try:
        asyncio.run(scenario())
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_async_for_over_a_title_ends_at_its_close_with_every_message_taken_once(box):
    import threading

    per_producer = 50000

    async def scenario():
        seen = [0] * (2 * per_producer)

        async def consume():
            async for message in aio.messages("aio jobs"):
                seen[message[0]] += 1

        consumers = [asyncio.ensure_future(consume()) for _ in range(4)]
        await settle()

        def produce(first):
            for n in range(first, first + per_producer):
                box.post("aio jobs", n)

        producers = [threading.Thread(target=produce, args=(p * per_producer,)) for p in range(2)]
        for producer in producers:
            producer.start()
        while any(producer.is_alive() for producer in producers):
            await asyncio.sleep(0.01)
        box.close_title("aio jobs")
        await asyncio.wait_for(asyncio.gather(*consumers), 30)
        assert seen == [1] * (2 * per_producer)
        assert await aio.take_oldest("aio jobs", timeout=30) is None  # at once: closed, drained
        box.post_text("aio texts", "one")
        box.close_title("aio texts")
        assert [text async for text in aio.texts("aio texts")] == ["one"]
        box.reopen_title("aio jobs")
        box.reopen_title("aio texts")

    asyncio.run(scenario())
