"""postbox for asyncio: coroutines that wait for messages on the event loop itself, through a
watch's descriptor and loop.add_reader, with no thread per wait.

    from postbox import aio
    job = await aio.take_oldest("job", timeout=0.5)   # (p1, p2, p3), or None at the deadline
    jobs = await aio.take_batch("job", 64)            # up to 64 of them, oldest first

Built as asyncio's own queues are: each loop has one watch for each set of titles and kind of
message, shared by every await on them, so the descriptors in use do not grow with the awaits. A
message wakes one waiting task, the one that has waited longest; the loop reads the descriptor
again only once that task has tried its take, so a task that leaves a message behind (or is
cancelled before it tries) passes the wake-up on. The numeric takes watch for numeric messages and
the text takes for texts, so no await is woken by the other kind.

Each takes in the coroutine itself, only when it returns: a wait that is cancelled or times out
has taken nothing.
"""
import asyncio
import collections
import select
import weakref
from typing import Callable, Deque, Dict, Iterable, List, Optional, Tuple, TypeVar

from . import Numbers, Postbox, Text, _bytes

T = TypeVar("T")

_box: Optional[Postbox] = None


def _postbox() -> Postbox:
    global _box
    if _box is None:
        _box = Postbox()
    return _box


class _Channel:
    """The awaits of one loop on one set of titles and one kind: one watch, and the futures of the
    waiting tasks, longest waiting first. The loop reads the watch's descriptor from the first
    wait on until it finds it ready with nobody waiting; while a woken task is on its way to its
    take, readiness wakes nobody else."""

    def __init__(self, box: Postbox, watch: int) -> None:
        # The loop is the running one at every call: holding it here would keep it alive.
        self._fd = box.watch_fd(watch)
        self._still_ready = select.poll()
        self._still_ready.register(self._fd, select.POLLIN)
        self._waiters: Deque[asyncio.Future] = collections.deque()
        self._reading = False
        self._on_its_way = False

    def _readable(self) -> None:
        # The loop may hand on a readiness that a take in the same turn of the loop has already
        # ended: look again before waking anyone for it.
        if self._on_its_way or not self._still_ready.poll(0):
            return
        while self._waiters:
            future = self._waiters.popleft()
            if not future.done():
                self._on_its_way = True
                future.set_result(True)
                return
        asyncio.get_running_loop().remove_reader(self._fd)
        self._reading = False

    async def turn(self, deadline: Optional[float], first: bool) -> bool:
        """Waits until this task's turn to try (True) or the deadline (False). `first`: it has
        waited before and found nothing, so it keeps its place at the front."""
        loop = asyncio.get_running_loop()
        future = loop.create_future()
        if first:
            self._waiters.appendleft(future)
        else:
            self._waiters.append(future)
        if not self._reading:
            loop.add_reader(self._fd, self._readable)
            self._reading = True
        timer = None
        if deadline is not None:
            timer = loop.call_at(deadline, lambda: future.done() or future.set_result(False))
        try:
            return await future
        except asyncio.CancelledError:
            if future.done() and not future.cancelled() and future.result():
                self.tried()  # woken, but it will not try: the next one may
            raise
        finally:
            if timer is not None:
                timer.cancel()
            if future in self._waiters:
                self._waiters.remove(future)

    def tried(self) -> None:
        """The woken task has tried its take: if a message is left, the next one is woken."""
        self._on_its_way = False


class _LoopChannels:
    """One loop's channels by (titles, kind); their watches end when the loop goes."""

    def __init__(self, loop: asyncio.AbstractEventLoop, box: Postbox) -> None:
        self.box = box
        self.channels: Dict[Tuple[Tuple[bytes, ...], str], _Channel] = {}
        self.watches: List[int] = []
        weakref.finalize(loop, _unwatch_all, box, self.watches)


def _unwatch_all(box: Postbox, watches: List[int]) -> None:
    for watch in watches:
        box.unwatch(watch)


_by_loop: "weakref.WeakKeyDictionary[asyncio.AbstractEventLoop, _LoopChannels]" = \
    weakref.WeakKeyDictionary()


def _channel(titles: List[Text], kind: str) -> _Channel:
    loop = asyncio.get_running_loop()
    mine = _by_loop.get(loop)
    if mine is None:
        mine = _by_loop[loop] = _LoopChannels(loop, _postbox())
    key = (tuple(_bytes(t) for t in titles), kind)
    channel = mine.channels.get(key)
    if channel is None:
        watch = mine.box.watch(titles, kind)
        if watch < 0:
            raise OSError("the system refused postbox a descriptor to watch")
        mine.watches.append(watch)
        channel = mine.channels[key] = _Channel(mine.box, watch)
    return channel


async def _until(titles: Iterable[Text], kind: str, attempt: Callable[[], Optional[T]],
                 timeout: Optional[float]) -> Optional[T]:
    """attempt() until it returns something, waiting on the titles' shared watch between tries;
    None at the deadline or after shutdown."""
    result = attempt()
    if result is not None:
        return result
    listed = list(titles)
    channel = _channel(listed, kind)
    loop = asyncio.get_running_loop()
    deadline = None if timeout is None else loop.time() + timeout
    waited = False
    while True:
        if not await channel.turn(deadline, first=waited):
            return None
        try:
            result = attempt()
        finally:
            channel.tried()
        if result is not None:
            return result
        if _postbox().is_shutdown():
            return None
        waited = True  # another taker was first: wait again, at the front


async def take(title: Text, timeout: Optional[float] = None) -> Optional[Numbers]:
    """Postbox.take() that waits; None at the deadline or after shutdown."""
    return await _until([title], "numbers", lambda: _postbox().take(title), timeout)


async def take_oldest(title: Text, timeout: Optional[float] = None) -> Optional[Numbers]:
    """Postbox.take_oldest() that waits."""
    return await _until([title], "numbers", lambda: _postbox().take_oldest(title), timeout)


async def take_text(title: Text, timeout: Optional[float] = None,
                    as_bytes: bool = False) -> Optional[Text]:
    """Postbox.take_text() that waits."""
    return await _until([title], "texts", lambda: _postbox().take_text(title, as_bytes), timeout)


async def take_oldest_text(title: Text, timeout: Optional[float] = None,
                           as_bytes: bool = False) -> Optional[Text]:
    """Postbox.take_oldest_text() that waits."""
    return await _until([title], "texts", lambda: _postbox().take_oldest_text(title, as_bytes),
                        timeout)


async def wait_any(titles: Iterable[Text], timeout: Optional[float] = None) -> Optional[int]:
    """Waits, taking nothing, until a take of one of the titles could succeed: the position of
    the first listed that has a message."""
    listed = list(titles)
    return await _until(listed, "either", lambda: _postbox().wait_any(listed, 0), timeout)


async def take_batch(title: Text, max_messages: int,
                     timeout: Optional[float] = None) -> Optional[List[Numbers]]:
    """Postbox.take_batch() that waits for at least one message: up to max_messages of them,
    oldest first, taken in one call; None at the deadline or after shutdown."""
    return await _until([title], "numbers",
                        lambda: _postbox().take_batch(title, max_messages) or None, timeout)


async def take_any_batch(titles: Iterable[Text], max_messages: int,
                         timeout: Optional[float] = None
                         ) -> Optional[Tuple[int, List[Numbers]]]:
    """Postbox.wait_take_any_batch() on the loop: (position, up to max_messages of the first
    listed title that has any); None at the deadline or after shutdown."""
    listed = list(titles)
    return await _until(listed, "numbers",
                        lambda: _postbox().wait_take_any_batch(listed, max_messages, 0), timeout)
