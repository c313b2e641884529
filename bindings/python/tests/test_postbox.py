import ctypes
import os
import subprocess
import sys
import threading

import pytest


def test_numbers_go_from_post_to_take(box):
    message_id = box.post("Weather", 1, 2, 3)
    assert message_id == box.make_id("WEATHER") == 791000
    assert len(box) == 1 and box.flag_up()
    assert not box.delivered(message_id)
    assert box.take("weather") == (1, 2, 3)
    assert box.take("weather") is None
    assert box.delivered(message_id)


def test_texts_of_any_length_and_encoding(box):
    box.post_text("note", "short")
    box.post_text("note", "é" * 1000)  # longer than the first buffer tried
    assert box.take_text("note") == "é" * 1000
    assert box.take_text(b"NOTE") == "short"
    assert box.take_text("note") is None
    box.post("numeric", 5)
    assert box.take_text("numeric") is None  # the text form takes only text messages
    assert box.take("numeric") == (5, 0, 0)


def test_sweeps_grab_and_duplicates(box):
    for n in (1, 2, 3):
        box.post("reading", n)
        box.post("other", n)
    assert box.grab("reading") == (1, 0)
    assert [box.fast_take("reading") for _ in range(4)] == [(1, 0, 0), (2, 0, 0), (3, 0, 0), None]
    box.post("alarm", 5, 1)
    box.post("alarm", 5, 1)
    box.post("alarm", 6, 1)
    assert box.take_remove_all("alarm") == (5, 1)
    assert box.take("alarm") == (6, 1, 0)


def test_blocking_and_timeouts(box):
    box.post("job", 7)
    box.block_takes()
    assert box.take("job") is None
    assert box.wait_take("job", 0) is None
    assert box.take_force("job") == (7, 0, 0)
    box.unblock_takes()
    assert box.wait_take("nothing", 0.01) is None
    reports = []
    box.set_timeout_report(lambda text, caption: reports.append((caption, text)))
    assert box.post_delivered("unread", 1, 2) is False
    assert reports == [("msg_ failed", "postDelivered timeout")]
    assert box.take("unread") == (1, 2, 0)


def test_two_python_threads_talk_to_a_cpp_module_through_one_queue(box):
    echo = ctypes.CDLL(os.environ["POSTBOX_ECHO_MODULE"])
    count = 200
    echo.echo_start(count)
    answers = []

    def ask():
        for n in range(count):
            box.post("ping", n)

    def listen():
        for _ in range(count):
            answer = box.wait_take("pong", 10.0)
            if answer is None:
                return
            answers.append(answer[0])

    threads = [threading.Thread(target=ask), threading.Thread(target=listen)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    echo.echo_join()
    assert sorted(answers) == [2 * n for n in range(count)]
    assert len(box) == 0


def test_oldest_first_and_waits_over_several_titles(box):
    for n in (1, 2, 3):
        box.post("job", n)
    box.post_text("note", "older")
    box.post_text("note", "newer")
    assert box.take_oldest("job") == (1, 0, 0)
    assert box.take("job") == (3, 0, 0)  # the ordinary take goes on returning the highest slot
    assert box.take_oldest_text("note") == "older"
    assert box.wait_take_oldest_text("note", 0) == "newer"
    assert box.wait_take_any(["stop", "job"], 0) == (1, (2, 0, 0))
    assert box.wait_take_any(["stop", "job"], 0) is None
    assert box.wait_take_any([], 0) is None
    results = []
    waiter = threading.Thread(
        target=lambda: results.append(box.wait_take_any(["job", "stop"], None)))
    waiter.start()
    box.post("stop", 7)
    waiter.join(timeout=30)
    assert results == [(1, (7, 0, 0))]


def test_snapshot_and_switches(box):
    box.post("first", 1, 2, 3)
    box.post_text("second", "text")
    box.block_takes()
    messages, status = box.snapshot()
    # (a text message reports the numbers its slot last held, so they are not compared)
    assert [(m.index, m.is_text, m.text_size) for m in messages] == [(0, False, 0), (1, True, 5)]
    assert messages[0].params == (1, 2, 3)
    assert messages[0].sequence < messages[1].sequence
    assert messages[0].id == box.make_id("first")
    assert status.count == 2 and status.takes_blocked and not status.shut_down
    assert box.takes_blocked() and not box.is_shutdown()
    box.unblock_takes()
    for n in range(100):  # more than the first look has room for
        box.post("many", n)
    assert len(box.snapshot()[0]) == 102


def test_collision_report_is_a_python_callable(box):
    reports = []
    box.set_collision_report(lambda message_id, title, earlier: reports.append(
        (message_id, title, earlier)))
    try:
        box.post("job14", 1)
        box.take("JOB14")
        box.take("job60")
        box.take("job60")
    finally:
        box.set_collision_report(None)
    assert reports == [(box.make_id("job14"), "job60", "job14")]


def test_numbers_outside_32_bits_raise_instead_of_wrapping(box):
    for bad in (-1, 2**32, 2**32 + 5):
        with pytest.raises(OverflowError):
            box.post("t", bad)
    with pytest.raises(TypeError):
        box.post("t", 1.5)
    with pytest.raises(OverflowError):
        box.delivered(-1)
    assert box.post("t", 2**32 - 1) and box.take("t") == (2**32 - 1, 0, 0)
    assert len(box) == 0


def test_texts_as_bytes_and_module_level_functions(box):
    import postbox
    postbox.post_text("raw", b"\xff\xfe")
    assert postbox.take_text("raw", as_bytes=True) == b"\xff\xfe"
    postbox.post("module", 3)
    assert box.take("module") == (3, 0, 0)  # one queue: the module's and the instance's
    assert postbox.wait_take("module", 0.001) is None
    with pytest.raises(AttributeError):
        postbox.no_such_function


def run_in_fresh_interpreter(program, folder):
    # Process-wide state (shutdown, the reports) wants an interpreter of its own.
    result = subprocess.run([sys.executable, "-c", program], cwd=folder, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, (result.returncode, result.stderr)


def test_shutdown_is_one_way_in_a_fresh_process(tmp_path):
    program = (
        "from postbox import Postbox\n"
        "box = Postbox()\n"
        "box.post('kept', 1)\n"
        "box.shutdown()\n"
        "assert box.is_shutdown()\n"
        "box.unblock_takes()\n"
        "assert box.take('kept') is None and not box.flag_up()\n"
        "box.post('after', 2)\n"
        "assert len(box) == 2\n"
        "box.clear()\n"
        "assert len(box) == 0\n"
    )
    # From another folder: the package the tests use is found there too.
    run_in_fresh_interpreter(program, tmp_path)


def test_reports_outlive_the_instance_that_installed_them(tmp_path):
    # The library keeps one report of each kind for the process: a callback collected with its
    # Postbox would be called after it was freed.
    program = (
        "import gc\n"
        "from postbox import Postbox\n"
        "collisions, timeouts = [], []\n"
        "Postbox().set_collision_report(lambda *report: collisions.append(report))\n"
        "Postbox().set_timeout_report(lambda *report: timeouts.append(report))\n"
        "gc.collect()\n"
        "box = Postbox()\n"
        "box.post('job14', 1)\n"
        "box.post('job60', 2)\n"
        "assert box.post_delivered('unread', 1, 2) is False\n"
        "assert collisions == [(box.make_id('job14'), 'job60', 'job14')], collisions\n"
        "assert timeouts == [('postDelivered timeout', 'msg_ failed')], timeouts\n"
    )
    run_in_fresh_interpreter(program, tmp_path)


@pytest.mark.parametrize("call", [
    lambda box: box.post_text("blob\0x", "text"),
    lambda box: box.post_bytes(b"blob\0x", b"text"),
    lambda box: box.post("job\0x", 1),
    lambda box: box.take("job\0x"),
    lambda box: box.take_text(b"job\0x"),
    lambda box: box.wait_take_any(["job", "job\0x"], 0),
    lambda box: box.take_batch("job\0x", 4),
])
def test_a_nul_in_a_title_is_refused(box, call):
    box.post("job", 1)
    with pytest.raises(ValueError):
        call(box)
    assert len(box) == 1 and box.take("job") == (1, 0, 0)


# A mebibyte of every byte value, NULs among them: back whole from every text take.
@pytest.mark.parametrize("take", [
    lambda box: box.take_text("blob", as_bytes=True),
    lambda box: box.take_oldest_text("blob", as_bytes=True),
    lambda box: box.wait_take_text("blob", 0, as_bytes=True),
    lambda box: box.wait_take_oldest_text("blob", 0, as_bytes=True),
    lambda box: box.wait_take_any_text(["none", "blob"], 0, as_bytes=True)[1],
])
def test_texts_with_nuls_come_back_byte_for_byte(box, take):
    data = bytes(i * 7 % 256 for i in range(1 << 20))
    assert box.post_text("blob", data) == box.make_id("blob")
    assert take(box) == data
    assert box.wait_post_bytes("blob", "a\0é", 0) != 0  # str is encoded, NULs and all
    assert box.take_text("blob") == "a\0é"


def test_the_marker_is_a_text_only_when_posted_as_bytes(box):
    box.post_text("m", "#")
    box.post_bytes("m", "#")
    box.post_bytes("m", b"")
    assert box.take_oldest_text("m") == "#"
    assert box.take_oldest_text("m") == ""
    assert box.take_oldest_text("m") is None
    assert box.take_oldest("m") is not None  # the marker's numeric message
    assert len(box) == 0


def test_batches_post_and_take_lists_of_numbers(box):
    jobs = [(i, 2 * i, 3 * i) for i in range(100)]
    assert box.post_batch("job", jobs) == 100
    assert box.post_batch("job", []) == 0
    assert box.take_batch("job", 64) == jobs[:64]
    assert box.wait_take_batch("job", 64, 0) == jobs[64:]
    assert box.wait_take_batch("job", 64, 0) == []
    box.post_batch("late", jobs[:3])
    box.post_batch("early", jobs[10:12])
    assert box.wait_take_any_batch(["stop", "early", "late"], 64, 0) == (1, jobs[10:12])
    assert box.wait_take_any_batch(["stop", "early", "late"], 2, 0) == (2, jobs[:2])
    assert box.wait_take_any_batch(["stop"], 2, 0) is None
    for bad in (0, -1, 2 ** 31):
        with pytest.raises(ValueError):
            box.take_batch("job", bad)
    with pytest.raises(OverflowError):
        box.post_batch("job", [(1, 2, 2 ** 32)])
    assert len(box) == 1


def test_a_batch_to_a_bounded_title_counts_and_reports_as_single_posts(box):
    dropped = []
    box.set_drop_report(lambda *message: dropped.append(message))
    box.set_limit("refusing", 3)
    assert box.post_batch("refusing", [(i, 0, 0) for i in range(5)]) == 3
    assert box.title_status("refusing").refused == 1  # the batch stopped at the first refusal
    box.set_limit("dropping", 2, "drop_oldest")
    assert box.post_batch("dropping", [(i, 0, 0) for i in range(5)]) == 5
    assert [d[1][0] for d in dropped] == [0, 1, 2]  # one report for each, oldest first
    assert box.take_batch("dropping", 10) == [(3, 0, 0), (4, 0, 0)]
    box.set_drop_report(None)


@pytest.mark.parametrize("name, wait, failed", [
    ("msg_waitTakeText", lambda box: box.wait_take_text("note", 1.0), False),
    ("msg_waitTakeAnyText", lambda box: box.wait_take_any_text(["note", "other"], 1.0), -1),
])
def test_a_waiting_text_take_that_retries_keeps_its_deadline(box, name, wait, failed):
    # The first attempt finds a text too large for its buffer and takes 0.2 s to say so; the
    # retry with a buffer of the size needed may wait only for what is left of the second.
    timeouts = []

    def take(*arguments):
        needed, timeout_ms = arguments[-2], arguments[-1]
        timeouts.append(timeout_ms)
        if len(timeouts) == 1:
            needed._obj.value = 1000
            threading.Event().wait(0.2)
        return failed

    setattr(box._lib, name, take)
    assert wait(box) is None
    assert len(timeouts) == 2
    assert timeouts[0] == 1000 and timeouts[1] <= 800


def test_waits_without_taking_end_only_when_a_take_could_succeed(box):
    import asyncio
    from postbox import aio

    box.post("blocked work", 1)
    box.block_takes()
    assert box.wait_any(["blocked work"], 0) is None
    assert asyncio.run(aio.wait_any(["blocked work"], timeout=0.05)) is None
    waiter = threading.Thread(target=lambda: found.append(box.wait_any(["blocked work"])))
    found = []
    waiter.start()
    while box.snapshot()[1].waiters != 1:
        pass
    box.unblock_takes()
    waiter.join()
    assert found == [0] and box.take("blocked work") == (1, 0, 0)


def test_bounded_titles_refuse_drop_and_wait(box):
    assert box.set_limit("bounded", 2)
    assert box.post("bounded", 1) and box.post_text("bounded", "two")
    assert box.post("bounded", 3) == 0 and box.count_of("bounded") == 2
    assert box.wait_post("bounded", 3, timeout=0.01) == 0
    posted = []
    poster = threading.Thread(target=lambda: posted.append(box.wait_post("bounded", 4)))
    poster.start()
    while box.title_status("bounded").waiting_posters != 1:
        pass
    assert box.take_oldest("bounded") == (1, 0, 0)
    poster.join()
    assert posted == [box.make_id("bounded")]
    dropped = []
    box.set_drop_report(lambda message_id, params, text: dropped.append(text))
    assert box.set_limit("bounded", 2, "drop_oldest")
    assert box.wait_post_text("bounded", "five")
    box.set_drop_report(None)
    assert dropped == ["two"]
    status = box.title_status("bounded")
    assert (status.queued, status.queued_text, status.limit, status.when_full) == \
        (2, 1, 2, "drop_oldest")
    assert (status.dropped, status.refused) == (1, 1)
    with pytest.raises(ValueError):
        box.set_limit("bounded", 1, "drop_newest")
    assert not box.set_limit("bounded", -1)
    assert box.set_limit("bounded", 0)


def test_watch_and_waits_over_several_titles(box):
    watch = box.watch(["event", "other"])
    assert watch > 0 and box.watch_fd(watch) >= 0
    assert box.wait_any(["event", "other"], 0) is None
    box.post_text("other", "x" * 300)
    assert box.wait_any(["event", "other"], 0) == 1
    assert box.wait_take_any_text(["event", "other"]) == (1, "x" * 300)
    assert box.watch_add(watch, "added") and box.watch_ready(watch) == []
    box.post("added", 1)
    box.post("other", 2)
    assert box.watch_ready(watch) == [box.make_id("added"), box.make_id("other")]
    assert box.watch_remove(watch, "other") and not box.watch_remove(watch, "other")
    assert box.watch_ready(watch) == [box.make_id("added")]
    assert box.unwatch(watch) and not box.unwatch(watch)
    assert not box.watch_add(watch, "added") and box.watch_ready(watch) == []


def test_asyncio_waits_take_nothing_when_cancelled(box):
    import asyncio
    from postbox import aio

    async def scenario():
        taken = []

        async def consumer():
            while True:
                job = await aio.take_oldest("aio job", timeout=0.05)
                if job is not None:
                    taken.append(job[0])
                    if job[0] == 999:
                        return

        # Hundreds of waits cancelled while posts race them: each message is taken once, by a
        # wait that returned it, or is still queued.
        for n in range(300):
            waiter = asyncio.ensure_future(aio.take_oldest("aio job"))
            await asyncio.sleep(0)
            box.post("aio job", n)
            if n % 2:
                waiter.cancel()
            try:
                result = await waiter
                taken.append(result[0])
            except asyncio.CancelledError:
                pass
        box.post("aio job", 999)
        await consumer()
        assert sorted(taken) == list(range(300)) + [999]
        assert await aio.take("aio job", timeout=0.01) is None
        box.post_text("aio note", "hello")
        assert await aio.wait_any(["nothing", "aio note"], timeout=1) == 1
        assert await aio.take_text("aio note", timeout=1) == "hello"

    asyncio.run(scenario())


def test_the_package_and_the_library_it_loads_are_one_version(box):
    import os
    import re
    import postbox

    assert box._lib.msg_version().decode() == postbox.__version__
    header = os.path.join(os.path.dirname(__file__), "..", "..", "..", "include", "postbox.h")
    with open(header) as f:
        numbers = dict(re.findall(r"#define POSTBOX_VERSION_(MAJOR|MINOR|PATCH) (\d+)", f.read()))
    assert postbox.__version__ == "{MAJOR}.{MINOR}.{PATCH}".format(**numbers)

    class Older:  # a library from before msg_version
        pass

    class Other:
        @staticmethod
        def msg_version():
            return b"0.9.0"

    for lib, said in ((Older(), "older than 1.4.0"), (Other(), "0.9.0")):
        with pytest.raises(ImportError, match=re.escape(said)):
            postbox._check_version(lib, "/some/libpostbox.so.1")


def test_a_closed_title_refuses_posts_and_its_consumers_end_once_it_is_drained(box):
    import threading

    per_producer = 50000
    seen = [0] * (2 * per_producer)
    lock = threading.Lock()

    def consume():
        for message in box.messages("py jobs"):
            with lock:
                seen[message[0]] += 1

    consumers = [threading.Thread(target=consume) for _ in range(4)]
    for consumer in consumers:
        consumer.start()

    def produce(first):
        for n in range(first, first + per_producer):
            box.post("py jobs", n)

    producers = [threading.Thread(target=produce, args=(p * per_producer,)) for p in range(2)]
    for producer in producers:
        producer.start()
    for producer in producers:
        producer.join()
    assert box.close_title("py jobs") and not box.close_title("py jobs")
    assert box.is_title_closed("PY JOBS")
    assert box.post("py jobs", 1) == 0 and box.post_text("py jobs", "x") == 0
    for consumer in consumers:
        consumer.join(timeout=30)
        assert not consumer.is_alive()
    assert seen == [1] * (2 * per_producer)
    assert box.wait_take_oldest("py jobs", timeout=30) is None  # at once: closed and drained
    box.post("py other", 1)
    assert box.count_of("py other") == 1  # other titles are untouched
    box.post_text("py texts", "one")
    box.close_title("py texts")
    assert list(box.texts("py texts")) == ["one"]
    assert box.reopen_title("py jobs") and not box.reopen_title("py jobs")
    assert box.post("py jobs", 1) != 0
    box.reopen_title("py texts")
