"""postbox for asyncio: coroutines that wait for messages on the event loop itself, through a
watch's descriptor and loop.add_reader, with no thread per wait.

    from postbox import aio
    job = await aio.take_oldest("job", timeout=0.5)   # (p1, p2, p3), or None at the deadline

Each takes in the coroutine itself, only when it returns: a wait that is cancelled or times out
has taken nothing. The watch is ready while a title has a message of either kind, so a text take
that finds only numeric messages (or the other way round) looks again once a millisecond until one
of its kind comes or the deadline passes.
"""
import asyncio
from typing import Callable, Iterable, Optional, Tuple, TypeVar

from . import Numbers, Postbox, Text

T = TypeVar("T")

_box: Optional[Postbox] = None

# How long a wait sleeps when its title has messages, but none of the kind it takes.
_OTHER_KIND_PAUSE = 0.001


def _postbox() -> Postbox:
    global _box
    if _box is None:
        _box = Postbox()
    return _box


async def _until(titles: Iterable[Text], attempt: Callable[[], Optional[T]],
                 timeout: Optional[float]) -> Optional[T]:
    """attempt() until it returns something, waiting on a watch of the titles between tries."""
    result = attempt()
    if result is not None:
        return result
    box = _postbox()
    loop = asyncio.get_running_loop()
    deadline = None if timeout is None else loop.time() + timeout
    watch = box.watch(list(titles))
    if watch < 0:
        raise OSError("the system refused postbox a descriptor to watch")
    fd = box.watch_fd(watch)
    try:
        while True:
            ready = loop.create_future()
            loop.add_reader(fd, lambda: ready.done() or ready.set_result(None))
            try:
                remaining = None if deadline is None else deadline - loop.time()
                if remaining is not None and remaining <= 0:
                    return None
                done, _ = await asyncio.wait([ready], timeout=remaining)
            finally:
                loop.remove_reader(fd)
            if not done:
                return None
            result = attempt()
            if result is not None:
                return result
            if box.is_shutdown():
                return None
            # Ready, and still nothing to take: another taker was first (the descriptor is no
            # longer ready), or the messages are of the other kind.
            await asyncio.sleep(_OTHER_KIND_PAUSE)
    finally:
        box.unwatch(watch)


async def take(title: Text, timeout: Optional[float] = None) -> Optional[Numbers]:
    """Postbox.take() that waits; None at the deadline or after shutdown."""
    return await _until([title], lambda: _postbox().take(title), timeout)


async def take_oldest(title: Text, timeout: Optional[float] = None) -> Optional[Numbers]:
    """Postbox.take_oldest() that waits."""
    return await _until([title], lambda: _postbox().take_oldest(title), timeout)


async def take_text(title: Text, timeout: Optional[float] = None,
                    as_bytes: bool = False) -> Optional[Text]:
    """Postbox.take_text() that waits."""
    return await _until([title], lambda: _postbox().take_text(title, as_bytes), timeout)


async def take_oldest_text(title: Text, timeout: Optional[float] = None,
                           as_bytes: bool = False) -> Optional[Text]:
    """Postbox.take_oldest_text() that waits."""
    return await _until([title], lambda: _postbox().take_oldest_text(title, as_bytes), timeout)


async def wait_any(titles: Iterable[Text], timeout: Optional[float] = None) -> Optional[int]:
    """Waits, taking nothing, until one of the titles has a message: the position of the first
    listed that has one."""
    listed = list(titles)
    return await _until(listed, lambda: _postbox().wait_any(listed, 0), timeout)
