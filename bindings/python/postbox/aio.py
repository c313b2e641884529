"""postbox for asyncio: coroutines that wait for messages on the event loop itself, through a
watch's descriptor and loop.add_reader, with no thread per wait.

    from postbox import aio
    job = await aio.take_oldest("job", timeout=0.5)   # (p1, p2, p3), or None at the deadline
    jobs = await aio.take_batch("job", 64)            # up to 64 of them, oldest first
    async for job in aio.messages("job"):             # each, until "job" is closed and drained
        ...

Every take returns None at its deadline, after shutdown, and once its titles are closed with none
left (Postbox.close_title); Postbox.is_title_closed tells which.

Built as asyncio's own queues are: each loop has one watch for each kind of message (numbers,
texts, either), whose titles are those awaited at the time, each added by its first await and taken
away when nobody awaits it any more; so a loop holds at most three descriptors, however many titles
it awaits, one after another or at once. A message wakes one task that awaits its title, the one
that has waited longest; the watch says which titles have messages, so no other task is woken. The
loop wakes the next task for a title only once the woken one has tried its take, so a task that
leaves a message behind (or is cancelled before it tries) passes the wake-up on. The numeric takes
watch for numeric messages and the text takes for texts, so no await is woken by the other kind.

Each takes in the coroutine itself, only when it returns: a wait that is cancelled or times out
has taken nothing.
"""
import asyncio
import collections
import weakref
from typing import (AsyncIterator, Callable, Deque, Dict, Iterable, List, Optional, Set, Tuple,
                    TypeVar)

from . import Numbers, Postbox, Text, _bytes

T = TypeVar("T")

_box: Optional[Postbox] = None


def _postbox() -> Postbox:
    global _box
    if _box is None:
        _box = Postbox()
    return _box


_SHUT_DOWN = -1  # what a turn's future holds once the library is shut down


class _Channel:
    """The awaits of one loop on messages of one kind: one watch over the titles awaited now, and
    for each title (by identifier) the futures of the tasks that await it, longest waiting first.
    The loop reads the watch's descriptor while anyone waits; while a woken task is on its way to
    its take, that title's messages wake nobody else. A title nobody awaits any more leaves the
    watch once the tasks ready to run have run, so a consumer that takes and awaits again keeps
    its title watched."""

    def __init__(self, box: Postbox, kind: str) -> None:
        # The loop is the running one at every call: holding it here would keep it alive.
        self._box = box
        self._kind = kind
        self._watch = 0
        self._fd = -1
        self._waiting: Dict[int, Deque[asyncio.Future]] = {}
        self._titles: Dict[int, bytes] = {}
        self._on_their_way: Set[int] = set()
        self._unawaited: Set[int] = set()  # watched titles that nobody awaits now
        self._dropping = False  # a call of _drop_unawaited is on its way
        self._reading = False

    def _await(self, id_: int, title: bytes, future: asyncio.Future, first: bool) -> None:
        waiting = self._waiting.get(id_)
        if waiting is None:
            if self._watch == 0:
                self._watch = self._box.watch([title], self._kind)
                if self._watch < 0:
                    self._watch = 0
                    raise OSError("the system refused postbox a descriptor to watch")
                self._fd = self._box.watch_fd(self._watch)
                _by_loop[asyncio.get_running_loop()].watches.append(self._watch)
            elif not self._box.watch_add(self._watch, title):
                raise MemoryError("postbox ran out of memory for the title to watch")
            waiting = self._waiting[id_] = collections.deque()
            self._titles[id_] = title
        self._unawaited.discard(id_)
        if first:
            waiting.appendleft(future)
        else:
            waiting.append(future)

    def _forget(self, id_: int, future: Optional[asyncio.Future] = None) -> None:
        """Takes the future from those awaiting the title; once nobody awaits it, the title leaves
        the watch after the tasks ready to run (a woken one awaits it again, often)."""
        waiting = self._waiting.get(id_)
        if waiting is None:
            return
        if future is not None and future in waiting:
            waiting.remove(future)
        if not waiting:
            self._unawaited.add(id_)
            if not self._dropping:
                self._dropping = True
                asyncio.get_running_loop().call_soon(self._drop_unawaited)

    def _drop_unawaited(self) -> None:
        self._dropping = False
        for id_ in self._unawaited:
            del self._waiting[id_]
            self._box.watch_remove(self._watch, self._titles.pop(id_))
        self._unawaited.clear()

    def _readable(self) -> None:
        # The reader stays while the tasks come and go, and goes when it finds nobody waiting.
        if len(self._waiting) == len(self._unawaited):
            asyncio.get_running_loop().remove_reader(self._fd)
            self._reading = False
            return
        ready = self._box.watch_ready(self._watch)
        if ready:
            self._wake_for(ready)
        elif self._box.is_shutdown():  # every take fails now: every task must see it
            for waiting in self._waiting.values():
                for future in waiting:
                    if not future.done():
                        future.set_result(_SHUT_DOWN)

    def _wake_for(self, ids: List[int]) -> None:
        """Wakes the task that has waited longest for each of the titles, unless one is on its
        way already."""
        for id_ in ids:
            waiting = self._waiting.get(id_)
            if waiting is None or id_ in self._on_their_way:
                continue
            while waiting:
                future = waiting.popleft()
                if not future.done():
                    self._on_their_way.add(id_)
                    future.set_result(id_)
                    break
            self._forget(id_)

    async def turn(self, titles: Dict[int, bytes], deadline: Optional[float],
                   first: bool) -> Optional[int]:
        """Waits until this task's turn to try: the identifier of the title it was woken for,
        _SHUT_DOWN after shutdown, or None at the deadline. `first`: it has waited before and found
        nothing, so it keeps its place at the front."""
        loop = asyncio.get_running_loop()
        future = loop.create_future()
        try:
            for id_, title in titles.items():
                self._await(id_, title, future, first)
            if not self._reading:
                loop.add_reader(self._fd, self._readable)
                self._reading = True
            timer = None
            if deadline is not None:
                timer = loop.call_at(deadline, lambda: future.done() or future.set_result(None))
            try:
                return await future
            except asyncio.CancelledError:
                if future.done() and not future.cancelled() and future.result() is not None:
                    self.tried(future.result())  # woken, but it will not try: the next one may
                raise
            finally:
                if timer is not None:
                    timer.cancel()
        finally:
            for id_ in titles:
                self._forget(id_, future)

    def tried(self, id_: int) -> None:
        """The task woken for the title has tried its take: if a message is left, the next one is
        woken."""
        self._on_their_way.discard(id_)


class _LoopChannels:
    """One loop's channels by kind; their watches end when the loop goes."""

    def __init__(self, loop: asyncio.AbstractEventLoop, box: Postbox) -> None:
        self.box = box
        self.channels: Dict[str, _Channel] = {}
        self.watches: List[int] = []
        weakref.finalize(loop, _unwatch_all, box, self.watches)


def _unwatch_all(box: Postbox, watches: List[int]) -> None:
    for watch in watches:
        box.unwatch(watch)


_by_loop: "weakref.WeakKeyDictionary[asyncio.AbstractEventLoop, _LoopChannels]" = \
    weakref.WeakKeyDictionary()


def _channel(kind: str) -> _Channel:
    loop = asyncio.get_running_loop()
    mine = _by_loop.get(loop)
    if mine is None:
        mine = _by_loop[loop] = _LoopChannels(loop, _postbox())
    channel = mine.channels.get(kind)
    if channel is None:
        channel = mine.channels[kind] = _Channel(mine.box, kind)
    return channel


def _nothing_can_come(box: Postbox, titles: List[Text], kind: str) -> bool:
    """After a woken take found nothing: whether none can succeed again, after shutdown or when
    every title is closed with no message of the kind left (whether takes are blocked or not)."""
    if box.is_shutdown():
        return True
    for title in titles:
        if not box.is_title_closed(title):
            return False
        status = box.title_status(title)
        left = {"numbers": status.queued - status.queued_text, "texts": status.queued_text,
                "either": status.queued}[kind]
        if left != 0:
            return False
    return True


async def _until(titles: List[Text], kind: str, attempt: Callable[[], Optional[T]],
                 timeout: Optional[float]) -> Optional[T]:
    """attempt() until it returns something, waiting on the loop's watch of the kind between
    tries; None at the deadline, after shutdown, and once every title is closed and drained."""
    result = attempt()
    if result is not None:
        return result
    # A closed title with none left makes the watch ready: the first wake-up tells of it.
    box = _postbox()
    encoded = {}
    for title in titles:
        name = _bytes(title)
        encoded.setdefault(box.make_id(name), name)
    channel = _channel(kind)
    loop = asyncio.get_running_loop()
    deadline = None if timeout is None else loop.time() + timeout
    waited = False
    while True:
        woken_for = await channel.turn(encoded, deadline, first=waited)
        if woken_for is None:
            return None
        try:
            result = attempt()
        finally:
            if woken_for != _SHUT_DOWN:
                channel.tried(woken_for)
        if result is not None:
            return result
        if _nothing_can_come(box, titles, kind):
            return None
        waited = True  # another taker was first: wait again, at the front


async def take(title: Text, timeout: Optional[float] = None) -> Optional[Numbers]:
    """Postbox.take() that waits; None at the deadline, after shutdown, or once the title is
    closed with none left (Postbox.is_title_closed tells which). So do the others."""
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


async def messages(title: Text) -> AsyncIterator[Numbers]:
    """The title's numeric messages, oldest first, each awaited, until the title is closed and has
    none left (or the library is shut down): `async for job in aio.messages("job")`."""
    while True:
        message = await take_oldest(title)
        if message is None:
            return
        yield message


async def texts(title: Text, as_bytes: bool = False) -> AsyncIterator[Text]:
    """messages() for the title's texts."""
    while True:
        text = await take_oldest_text(title, as_bytes=as_bytes)
        if text is None:
            return
        yield text
