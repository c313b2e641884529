"""postbox for Python: the process's one queue of named messages, through ctypes.

    import postbox
    postbox.post("weather", 1, 2, 3)
    postbox.take("WEATHER")              # -> (1, 2, 3); None when there is none
    postbox.post_text("note", "hello")
    postbox.take_text("note")            # -> "hello"
    postbox.wait_take("job", 0.5)        # sleeps up to half a second; None: no deadline

The module's functions are the methods of one Postbox; Postbox(path) loads a library of your
choice. The library is looked for in $POSTBOX_LIBRARY, then inside this package (a wheel built by
the project carries a copy), then on the system's loader path.

Titles and texts are str (UTF-8 on the way in; texts come back decoded, with undecodable bytes
replaced, or as bytes on request) or bytes. A title that holds a NUL raises ValueError, since the
library would see only what comes before it; a text may hold any bytes, NULs included, and comes
back whole. Batches post and take lists of (p1, p2, p3) in one call. Numbers are 0 to 2**32 - 1; others raise
OverflowError instead of wrapping. Timeouts are seconds (float), None for no deadline. Every
method is safe to call from any thread; the ones that wait release the GIL while they sleep, as
every ctypes call does.
"""

import collections
import ctypes
import ctypes.util
import math
import os
import time
from typing import Callable, Dict, Iterable, Iterator, List, Optional, Tuple, Union

from ._version import __version__

Text = Union[str, bytes]
Numbers = Tuple[int, int, int]

_c_u32 = ctypes.c_uint32
_pu32 = ctypes.POINTER(ctypes.c_uint32)
_size = ctypes.c_size_t
_psize = ctypes.POINTER(ctypes.c_size_t)
_REPORT = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p)
_COLLISION = ctypes.CFUNCTYPE(None, _c_u32, ctypes.c_char_p, ctypes.c_char_p)
_DROP = ctypes.CFUNCTYPE(None, _c_u32, _c_u32, _c_u32, _c_u32, ctypes.c_char_p)

WAIT_FOREVER = 0xFFFFFFFF
"""The C library's timeout for no deadline (in Python, pass None)."""


class _Message(ctypes.Structure):
    _fields_ = [("index", ctypes.c_int32), ("id", _c_u32), ("param1", _c_u32), ("param2", _c_u32),
                ("param3", _c_u32), ("isText", _c_u32), ("textSize", _c_u32), ("sequence", ctypes.c_uint64)]


class _Status(ctypes.Structure):
    _fields_ = [("count", ctypes.c_int32), ("capacity", ctypes.c_int32),
                ("topIndex", ctypes.c_int32), ("sweepIndex", ctypes.c_int32), ("sweepId", _c_u32),
                ("lastOtherIndex", ctypes.c_int32), ("takesBlocked", _c_u32), ("shutDown", _c_u32),
                ("waiters", ctypes.c_int32)]


class _Numbers(ctypes.Structure):
    _fields_ = [("param1", _c_u32), ("param2", _c_u32), ("param3", _c_u32)]


class _TitleStatus(ctypes.Structure):
    _fields_ = [("id", _c_u32), ("queued", ctypes.c_int32), ("queuedText", ctypes.c_int32),
                ("limit", ctypes.c_int32), ("whenFull", ctypes.c_int32),
                ("dropped", ctypes.c_uint64), ("refused", ctypes.c_uint64),
                ("waitingTakers", ctypes.c_int32), ("waitingPosters", ctypes.c_int32)]


TitleStatus = collections.namedtuple(
    "TitleStatus", "id queued queued_text limit when_full dropped refused waiting_takers "
    "waiting_posters")
"""One title: its identifier, queued messages (and of them texts), its bound (0: none) and what a
post to it when full does ("refuse" or "drop_oldest"), the messages dropped and posts refused since
the bound was first set, and the threads asleep in a waiting take or post of it."""

_WHEN_FULL = {"refuse": 0, "drop_oldest": 1}

_WATCHED_KINDS = {"either": 0, "numbers": 1, "texts": 2}

Message = collections.namedtuple("Message", "index id params is_text text_size sequence")
"""A queued message in a snapshot: its slot, identifier, (p1, p2, p3), whether it is a text, the
bytes of its text with the NUL (0 for numbers), and its place in posting order."""

Status = collections.namedtuple(
    "Status", "count capacity top_index sweep_index sweep_id last_other_index takes_blocked "
    "shut_down waiters")

# name: (result type, argument types)
_SIGNATURES = {
    "msg_version": (ctypes.c_char_p, []),
    "msg_makemsgid": (_c_u32, [ctypes.c_char_p]),
    "msg_post": (_c_u32, [ctypes.c_char_p, _c_u32, _c_u32, _c_u32]),
    "msg_postText": (_c_u32, [ctypes.c_char_p, ctypes.c_char_p]),
    "msg_fastPost": (_c_u32, [ctypes.c_char_p, _c_u32, _c_u32, _c_u32]),
    "msg_postBytes": (_c_u32, [ctypes.c_char_p, ctypes.c_void_p, _size]),
    "msg_waitPostBytes": (_c_u32, [ctypes.c_char_p, ctypes.c_void_p, _size, _c_u32]),
    "msg_postBatch": (ctypes.c_int32, [ctypes.c_char_p, ctypes.POINTER(_Numbers), ctypes.c_int32]),
    "msg_takeBatch": (ctypes.c_int32, [ctypes.c_char_p, ctypes.POINTER(_Numbers), ctypes.c_int32]),
    "msg_waitTakeBatch": (ctypes.c_int32, [ctypes.c_char_p, ctypes.POINTER(_Numbers),
                                           ctypes.c_int32, _c_u32]),
    "msg_waitTakeAnyBatch": (ctypes.c_int32, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32,
                                              ctypes.POINTER(_Numbers), ctypes.c_int32,
                                              ctypes.POINTER(ctypes.c_int32), _c_u32]),
    "msg_messagesInQueue": (ctypes.c_int32, []),
    "msg_take": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32]),
    "msg_takeTextBounded": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_char_p, _size, _psize]),
    "msg_takeForce": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32]),
    "msg_takeRemoveAll": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32]),
    "msg_grab": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32]),
    "msg_fasttake": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32]),
    "msg_fasttakeTextBounded": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_char_p, _size, _psize]),
    "msg_delivered": (ctypes.c_bool, [_c_u32]),
    "msg_postDelivered": (ctypes.c_bool, [ctypes.c_char_p, _c_u32, _c_u32]),
    "msg_waitTake": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32, _c_u32]),
    "msg_waitTakeText": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_char_p, _size, _psize, _c_u32]),
    "msg_waitDelivered": (ctypes.c_bool, [_c_u32, _c_u32]),
    "msg_setTimeoutReport": (None, [_REPORT]),
    "msg_shutdown": (None, []),
    "msg_blockTakes": (None, []),
    "msg_unblockTakes": (None, []),
    "msg_flagUp": (ctypes.c_bool, []),
    "msg_clear": (None, []),
    "msg_takeOldest": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32]),
    "msg_takeOldestText": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_char_p, _size, _psize]),
    "msg_waitTakeOldest": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32, _c_u32]),
    "msg_waitTakeOldestText": (ctypes.c_bool,
                               [ctypes.c_char_p, ctypes.c_char_p, _size, _psize, _c_u32]),
    "msg_waitTakeAny": (ctypes.c_int32, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32, _pu32,
                                         _pu32, _pu32, _c_u32]),
    "msg_isShutdown": (ctypes.c_bool, []),
    "msg_takesBlocked": (ctypes.c_bool, []),
    "msg_snapshot": (ctypes.c_int32, [ctypes.POINTER(_Message), ctypes.c_int32,
                                      ctypes.POINTER(_Status)]),
    "msg_setCollisionReport": (None, [_COLLISION]),
    "msg_setLimit": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]),
    "msg_waitPost": (_c_u32, [ctypes.c_char_p, _c_u32, _c_u32, _c_u32, _c_u32]),
    "msg_waitPostText": (_c_u32, [ctypes.c_char_p, ctypes.c_char_p, _c_u32]),
    "msg_closeTitle": (ctypes.c_bool, [ctypes.c_char_p]),
    "msg_reopenTitle": (ctypes.c_bool, [ctypes.c_char_p]),
    "msg_isTitleClosed": (ctypes.c_bool, [ctypes.c_char_p]),
    "msg_countOf": (ctypes.c_int32, [ctypes.c_char_p]),
    "msg_titleStatus": (ctypes.c_bool, [ctypes.c_char_p, ctypes.POINTER(_TitleStatus)]),
    "msg_setDropReport": (None, [_DROP]),
    "msg_watch": (ctypes.c_int32, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32]),
    "msg_watchKind": (ctypes.c_int32, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32,
                                       ctypes.c_int32]),
    "msg_watchFd": (ctypes.c_int, [ctypes.c_int32]),
    "msg_watchHandle": (ctypes.c_void_p, [ctypes.c_int32]),
    "msg_unwatch": (ctypes.c_bool, [ctypes.c_int32]),
    "msg_watchAdd": (ctypes.c_bool, [ctypes.c_int32, ctypes.c_char_p]),
    "msg_watchRemove": (ctypes.c_bool, [ctypes.c_int32, ctypes.c_char_p]),
    "msg_watchReady": (ctypes.c_int32, [ctypes.c_int32, ctypes.POINTER(ctypes.c_uint32),
                                        ctypes.c_int32]),
    "msg_waitAny": (ctypes.c_int32, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32, _c_u32]),
    "msg_waitTakeAnyText": (ctypes.c_int32, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32,
                                             ctypes.c_char_p, _size, _psize, _c_u32]),
}


def _encoded(value: Text) -> bytes:
    """A title or text as bytes, encoded from str as UTF-8."""
    return value.encode("utf-8") if isinstance(value, str) else bytes(value)


def _bytes(value: Text) -> bytes:
    """A title as the library takes it: bytes without a NUL (the library's titles end at the
    first one)."""
    encoded = _encoded(value)
    if b"\0" in encoded:
        raise ValueError(f"a title cannot hold a NUL: {value!r}")
    return encoded


def _batch_size(count: int) -> int:
    """How many messages a batch take may take: 1 to 2**31 - 1."""
    if isinstance(count, bool) or not isinstance(count, int):
        raise TypeError(f"a batch size must be an int, not {type(count).__name__}")
    if not 1 <= count <= 0x7FFFFFFF:
        raise ValueError(f"a batch size must be 1 to 2**31-1, not {count}")
    return count


def _u32(value: int) -> int:
    """A number for the library, which takes 0 to 2**32 - 1: never wrapped."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"a number must be an int, not {type(value).__name__}")
    if not 0 <= value <= 0xFFFFFFFF:
        raise OverflowError(f"{value} is outside 0..2**32-1")
    return value


def _milliseconds(timeout: Optional[float]) -> int:
    """Seconds as the library's milliseconds: None is no deadline; a negative timeout one try."""
    if timeout is None:
        return WAIT_FOREVER
    if timeout <= 0:
        return 0
    return min(math.ceil(timeout * 1000), WAIT_FOREVER - 1)


_BUNDLED = ("libpostbox.so.1", "libpostbox.so", "libpostbox.dylib", "postbox.dll")


def _find_library(path: Optional[str]) -> str:
    if path:
        return path
    if os.environ.get("POSTBOX_LIBRARY"):
        return os.environ["POSTBOX_LIBRARY"]
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _BUNDLED:
        if os.path.exists(os.path.join(here, name)):
            return os.path.join(here, name)
    found = ctypes.util.find_library("postbox")
    if found:
        return found
    try:  # the loader's own path, which find_library does not always search
        ctypes.CDLL("libpostbox.so.1")
        return "libpostbox.so.1"
    except OSError:
        pass
    raise OSError("libpostbox not found: not in $POSTBOX_LIBRARY, not inside the package (" + here
                  + "), not on the system's loader path; pass its path to Postbox()")


def _check_version(lib, path: str) -> None:
    """Refuses a library of another version than the package's: its functions may differ from
    the signatures written here."""
    version = getattr(lib, "msg_version", None)
    loaded = "older than 1.4.0"
    if version is not None:
        version.restype = ctypes.c_char_p
        version.argtypes = []
        loaded = version().decode("ascii", "replace")
    if loaded != __version__:
        raise ImportError(f"the postbox package {__version__} needs libpostbox {__version__}, but "
                          f"{path} is libpostbox {loaded}: install the library of the package's "
                          "version, or point POSTBOX_LIBRARY at one")


# The callbacks installed in each loaded library, by its handle: the library holds one report of
# each kind for the whole process, so a callback must live as long as it is installed there, not as
# long as the Postbox that installed it.
_installed_reports: Dict[int, Dict[str, object]] = {}


class Postbox:
    """The queue of the process, through the loaded library. Instances of one library share its
    one queue."""

    def __init__(self, path: Optional[str] = None) -> None:
        found = _find_library(path)
        self._lib = ctypes.CDLL(found)
        _check_version(self._lib, found)
        for name, (result, arguments) in _SIGNATURES.items():
            function = getattr(self._lib, name)
            function.restype = result
            function.argtypes = arguments

    # ---- identifiers and posting ----

    def make_id(self, title: Text) -> int:
        """The title's 32-bit identifier: case-insensitive for A-Z. Titles with the same
        identifier are the same title to the queue."""
        return self._lib.msg_makemsgid(_bytes(title))

    def post(self, title: Text, param1: int = 0, param2: int = 0, param3: int = 0) -> int:
        """Queues a numeric message in the lowest free slot; returns the title's identifier, or 0
        when it could not (memory exhausted)."""
        return self._lib.msg_post(_bytes(title), _u32(param1), _u32(param2), _u32(param3))

    def post_text(self, title: Text, text: Text) -> int:
        """Queues a copy of the text in the lowest free slot; returns the title's identifier. The
        text "#" makes a numeric message; a text with NULs inside goes whole, as post_bytes()
        posts it."""
        encoded = _encoded(text)
        if b"\0" in encoded:
            return self.post_bytes(title, encoded)
        return self._lib.msg_postText(_bytes(title), encoded)

    def post_bytes(self, title: Text, data: Text) -> int:
        """Queues exactly these bytes as a text message, NULs included ("#" too is a text here);
        returns the title's identifier."""
        encoded = _encoded(data)
        return self._lib.msg_postBytes(_bytes(title), encoded, len(encoded))

    def post_batch(self, title: Text, messages: Iterable[Numbers]) -> int:
        """Queues the messages ((p1, p2, p3) each) in order, as that many post() calls in a row
        with nothing in between; returns how many were queued (a full title that refuses stops the
        batch there)."""
        numbers = [(_u32(p1), _u32(p2), _u32(p3)) for p1, p2, p3 in messages]
        if not numbers:
            return 0
        array = (_Numbers * len(numbers))(*numbers)
        return self._lib.msg_postBatch(_bytes(title), array, len(numbers))

    def fast_post(self, title: Text, param1: int = 0, param2: int = 0, param3: int = 0) -> int:
        """Queues a numeric message just above the highest slot, without looking for a free one."""
        return self._lib.msg_fastPost(_bytes(title), _u32(param1), _u32(param2), _u32(param3))

    def __len__(self) -> int:
        """The number of queued messages."""
        return self._lib.msg_messagesInQueue()

    # ---- bounded titles ----

    def set_limit(self, title: Text, max_messages: int, when_full: str = "refuse") -> bool:
        """Bounds the title at max_messages queued messages of both kinds (0: no bound). A post to
        the full title queues nothing and returns 0 ("refuse"), or queues and discards the title's
        oldest message ("drop_oldest"). False for a negative bound."""
        if when_full not in _WHEN_FULL:
            raise ValueError(f"when_full must be 'refuse' or 'drop_oldest', not {when_full!r}")
        return self._lib.msg_setLimit(_bytes(title), max_messages, _WHEN_FULL[when_full])

    def wait_post(self, title: Text, param1: int = 0, param2: int = 0, param3: int = 0,
                  timeout: Optional[float] = None) -> int:
        """post() that waits while the title is full and refuses posts, up to timeout seconds (None:
        no deadline); the identifier, or 0 at the deadline or after shutdown."""
        return self._lib.msg_waitPost(_bytes(title), _u32(param1), _u32(param2), _u32(param3),
                                      _milliseconds(timeout))

    def wait_post_text(self, title: Text, text: Text, timeout: Optional[float] = None) -> int:
        """post_text() that waits as wait_post() does."""
        encoded = _encoded(text)
        if b"\0" in encoded:
            return self.wait_post_bytes(title, encoded, timeout)
        return self._lib.msg_waitPostText(_bytes(title), encoded, _milliseconds(timeout))

    def wait_post_bytes(self, title: Text, data: Text, timeout: Optional[float] = None) -> int:
        """post_bytes() that waits as wait_post() does."""
        encoded = _encoded(data)
        return self._lib.msg_waitPostBytes(_bytes(title), encoded, len(encoded),
                                           _milliseconds(timeout))

    def close_title(self, title: Text) -> bool:
        """Closes the title: its producers are done. Every post to it is refused (0 or False,
        nothing queued) until reopen_title(); what is queued stays and is taken as usual, and once
        none is left every waiting take of it returns None at once. True when it was open."""
        return self._lib.msg_closeTitle(_bytes(title))

    def reopen_title(self, title: Text) -> bool:
        """Accepts posts to the title again: True when it was closed."""
        return self._lib.msg_reopenTitle(_bytes(title))

    def is_title_closed(self, title: Text) -> bool:
        """Whether the title is closed: what tells a take's None at the close from a timeout."""
        return self._lib.msg_isTitleClosed(_bytes(title))

    def messages(self, title: Text) -> Iterator[Numbers]:
        """The title's numeric messages, oldest first, each waited for, until the title is closed
        and has none left (or the library is shut down): `for job in box.messages("job")`."""
        while True:
            message = self.wait_take_oldest(title)
            if message is None:
                return
            yield message

    def texts(self, title: Text, as_bytes: bool = False) -> Iterator[Text]:
        """messages() for the title's texts."""
        while True:
            text = self.wait_take_oldest_text(title, as_bytes=as_bytes)
            if text is None:
                return
            yield text

    def count_of(self, title: Text) -> int:
        """The title's queued messages, both kinds."""
        return self._lib.msg_countOf(_bytes(title))

    def title_status(self, title: Text) -> TitleStatus:
        """The title's messages, bound, drops, refusals and waiting threads."""
        status = _TitleStatus()
        self._lib.msg_titleStatus(_bytes(title), ctypes.byref(status))
        when_full = {value: name for name, value in _WHEN_FULL.items()}[status.whenFull]
        return TitleStatus(status.id, status.queued, status.queuedText, status.limit, when_full,
                           status.dropped, status.refused, status.waitingTakers,
                           status.waitingPosters)

    def set_drop_report(self,
                        report: Optional[Callable[[int, Numbers, Optional[str]], None]]) -> None:
        """Calls report(id, (p1, p2, p3), text) for each message a full "drop_oldest" title
        discards, text None for a numeric message; None: no report."""
        callback = _DROP() if report is None else _DROP(
            lambda message_id, p1, p2, p3, text: report(
                message_id, (p1, p2, p3), None if text is None else text.decode("utf-8", "replace")))
        self._lib.msg_setDropReport(callback)
        self._keep_installed("drop", callback)

    # ---- taking ----

    def _numbers(self, function, title: Text, count: int = 3, *extra) -> Optional[tuple]:
        params = [_c_u32() for _ in range(count)]
        if not function(_bytes(title), *[ctypes.byref(p) for p in params], *extra):
            return None
        return tuple(p.value for p in params)

    def take(self, title: Text) -> Optional[Numbers]:
        """Takes the title's numeric message at the highest slot: (p1, p2, p3), or None."""
        return self._numbers(self._lib.msg_take, title)

    def take_force(self, title: Text) -> Optional[Numbers]:
        """take() that works while takes are blocked."""
        return self._numbers(self._lib.msg_takeForce, title)

    def take_oldest(self, title: Text) -> Optional[Numbers]:
        """Takes the title's numeric message posted earliest, wherever it sits."""
        return self._numbers(self._lib.msg_takeOldest, title)

    def take_remove_all(self, title: Text) -> Optional[Tuple[int, int]]:
        """Takes the title's lowest message and its duplicates (same p1 and p2): (p1, p2)."""
        return self._numbers(self._lib.msg_takeRemoveAll, title, 2)

    def grab(self, title: Text) -> Optional[Tuple[int, int]]:
        """(p1, p2) of the title's lowest message, left queued; None when there is none."""
        return self._numbers(self._lib.msg_grab, title, 2)

    def take_batch(self, title: Text, max_messages: int) -> List[Numbers]:
        """Takes up to max_messages numeric messages of the title, oldest first, in one call:
        [(p1, p2, p3), ...], empty when there is none."""
        array = (_Numbers * _batch_size(max_messages))()
        taken = self._lib.msg_takeBatch(_bytes(title), array, len(array))
        return [(n.param1, n.param2, n.param3) for n in array[:taken]]

    def fast_take(self, title: Text) -> Optional[Numbers]:
        """The next message of the sweep in progress (the first call names the title; later ones
        continue it): (p1, p2, p3), or None when the sweep ends."""
        return self._numbers(self._lib.msg_fasttake, title)

    def _keep_installed(self, kind: str, callback) -> None:
        """Keeps `callback` alive while this library holds it as its report of `kind`."""
        _installed_reports.setdefault(self._lib._handle, {})[kind] = callback

    def _text(self, take, title: Text, as_bytes: bool, waiting: bool = False,
              timeout: Optional[float] = None) -> Optional[Text]:
        # Sized by the library: a text that does not fit stays queued and reports its size. A
        # waiting take that tries again with a larger buffer waits only for what is left of its
        # timeout.
        encoded = _bytes(title)
        deadline = None if timeout is None else time.monotonic() + timeout
        size = 256
        while True:
            buffer = ctypes.create_string_buffer(size)
            needed = _size(0)
            extra = ()
            if waiting:
                left = None if deadline is None else deadline - time.monotonic()
                extra = (_milliseconds(left),)
            if take(encoded, buffer, size, ctypes.byref(needed), *extra):
                raw = buffer.raw[:needed.value - 1]
                return raw if as_bytes else raw.decode("utf-8", "replace")
            if needed.value <= size:
                return None
            size = needed.value

    def take_text(self, title: Text, as_bytes: bool = False) -> Optional[Text]:
        """Takes the title's text message at the highest slot: str (bytes with as_bytes), or
        None."""
        return self._text(self._lib.msg_takeTextBounded, title, as_bytes)

    def take_oldest_text(self, title: Text, as_bytes: bool = False) -> Optional[Text]:
        """Takes the title's text message posted earliest."""
        return self._text(self._lib.msg_takeOldestText, title, as_bytes)

    def fast_take_text(self, title: Text, as_bytes: bool = False) -> Optional[Text]:
        """The next text message of the sweep in progress, or None when the sweep ends."""
        return self._text(self._lib.msg_fasttakeTextBounded, title, as_bytes)

    # ---- waiting: timeouts in seconds, None for no deadline ----

    def wait_take(self, title: Text, timeout: Optional[float] = None) -> Optional[Numbers]:
        """take() that sleeps until a message comes or the timeout passes; None then, and at once
        after shutdown."""
        return self._numbers(self._lib.msg_waitTake, title, 3, _milliseconds(timeout))

    def wait_take_text(self, title: Text, timeout: Optional[float] = None,
                       as_bytes: bool = False) -> Optional[Text]:
        """take_text() that sleeps until a text comes or the timeout passes."""
        return self._text(self._lib.msg_waitTakeText, title, as_bytes, True, timeout)

    def wait_take_oldest(self, title: Text, timeout: Optional[float] = None) -> Optional[Numbers]:
        """take_oldest() that sleeps until a message comes or the timeout passes."""
        return self._numbers(self._lib.msg_waitTakeOldest, title, 3, _milliseconds(timeout))

    def wait_take_oldest_text(self, title: Text, timeout: Optional[float] = None,
                              as_bytes: bool = False) -> Optional[Text]:
        """take_oldest_text() that sleeps until a text comes or the timeout passes."""
        return self._text(self._lib.msg_waitTakeOldestText, title, as_bytes, True, timeout)

    def wait_take_any(self, titles: Iterable[Text],
                      timeout: Optional[float] = None) -> Optional[Tuple[int, Numbers]]:
        """Sleeps until one of the titles has a numeric message, and takes the oldest of the first
        listed that has one: (its position in titles, (p1, p2, p3)); None at the deadline, after
        shutdown, and for no titles."""
        encoded = [_bytes(title) for title in titles]
        if not encoded:
            return None
        array = (ctypes.c_char_p * len(encoded))(*encoded)
        params = [_c_u32() for _ in range(3)]
        which = self._lib.msg_waitTakeAny(array, len(encoded), *[ctypes.byref(p) for p in params],
                                          _milliseconds(timeout))
        return None if which < 0 else (which, (params[0].value, params[1].value, params[2].value))

    def wait_take_batch(self, title: Text, max_messages: int,
                        timeout: Optional[float] = None) -> List[Numbers]:
        """take_batch() that sleeps until at least one message comes or the timeout passes; empty
        then, and at once after shutdown."""
        array = (_Numbers * _batch_size(max_messages))()
        taken = self._lib.msg_waitTakeBatch(_bytes(title), array, len(array),
                                            _milliseconds(timeout))
        return [(n.param1, n.param2, n.param3) for n in array[:taken]]

    def wait_take_any_batch(self, titles: Iterable[Text], max_messages: int,
                            timeout: Optional[float] = None
                            ) -> Optional[Tuple[int, List[Numbers]]]:
        """wait_take_any() that takes up to max_messages of the first listed title that has any,
        oldest first: (its position, [(p1, p2, p3), ...]); None at the deadline, after shutdown,
        and for no titles."""
        encoded = [_bytes(title) for title in titles]
        if not encoded:
            return None
        names = (ctypes.c_char_p * len(encoded))(*encoded)
        array = (_Numbers * _batch_size(max_messages))()
        which = ctypes.c_int32(-1)
        taken = self._lib.msg_waitTakeAnyBatch(names, len(encoded), array, len(array),
                                               ctypes.byref(which), _milliseconds(timeout))
        if taken <= 0:
            return None
        return which.value, [(n.param1, n.param2, n.param3) for n in array[:taken]]

    def wait_any(self, titles: Iterable[Text], timeout: Optional[float] = None) -> Optional[int]:
        """Waits, taking nothing, until one of the titles has a message of either kind: the
        position of the first listed that has one; None at the deadline or after shutdown."""
        encoded = [_bytes(t) for t in titles]
        array = (ctypes.c_char_p * len(encoded))(*encoded)
        which = self._lib.msg_waitAny(array, len(encoded), _milliseconds(timeout))
        return None if which < 0 else which

    def wait_take_any_text(self, titles: Iterable[Text], timeout: Optional[float] = None,
                           as_bytes: bool = False) -> Optional[Tuple[int, Text]]:
        """wait_take_any() for texts: (position, the oldest text of the first listed title that
        has one); None at the deadline or after shutdown."""
        encoded = [_bytes(t) for t in titles]
        array = (ctypes.c_char_p * len(encoded))(*encoded)
        deadline = None if timeout is None else time.monotonic() + timeout
        size = 256
        while True:
            buffer = ctypes.create_string_buffer(size)
            needed = _size(0)
            left = None if deadline is None else deadline - time.monotonic()
            which = self._lib.msg_waitTakeAnyText(array, len(encoded), buffer, size,
                                                  ctypes.byref(needed), _milliseconds(left))
            if which >= 0:
                text = buffer.raw[:needed.value - 1]
                return which, (text if as_bytes else text.decode("utf-8", "replace"))
            if needed.value <= size:
                return None
            size = needed.value  # a text too long for the buffer stays queued: again, larger,
            # for what is left of the timeout

    # ---- event loops ----

    def watch(self, titles: Iterable[Text], kind: str = "either") -> int:
        """A watch over the titles (see watch_fd) for messages of either kind, or only "numbers"
        or only "texts"; its number, or -1 when the system refused a descriptor. End it with
        unwatch()."""
        if kind not in _WATCHED_KINDS:
            raise ValueError(f"kind must be 'either', 'numbers' or 'texts', not {kind!r}")
        encoded = [_bytes(t) for t in titles]
        array = (ctypes.c_char_p * len(encoded))(*encoded)
        return self._lib.msg_watchKind(array, len(encoded), _WATCHED_KINDS[kind])

    def watch_fd(self, watch: int) -> int:
        """The watch's file descriptor: readable while one of its titles has a message and takes
        are not blocked, and after shutdown. The library owns it: never read or close it."""
        return self._lib.msg_watchFd(watch)

    def unwatch(self, watch: int) -> bool:
        """Ends the watch and closes its descriptor."""
        return self._lib.msg_unwatch(watch)

    def watch_add(self, watch: int, title: Text) -> bool:
        """Adds the title to the watch's titles: True when the watch has it now; False for an
        unknown watch or when memory ran out."""
        return self._lib.msg_watchAdd(watch, _bytes(title))

    def watch_remove(self, watch: int, title: Text) -> bool:
        """Takes the title from the watch's titles: True when the watch had it."""
        return self._lib.msg_watchRemove(watch, _bytes(title))

    def watch_ready(self, watch: int) -> List[int]:
        """The identifiers (make_id) of the watch's ready titles: a message of its kind queued,
        or closed with none left; the one ready longest first; [] for an unknown watch."""
        size = 16
        while True:
            ids = (ctypes.c_uint32 * size)()
            found = self._lib.msg_watchReady(watch, ids, size)
            if found <= size:
                return list(ids[:max(found, 0)])
            size = found  # more became ready than there was room for: again, larger

    def wait_delivered(self, message_id: int, timeout: Optional[float] = None) -> bool:
        """True as soon as no message with the identifier is queued; False at the deadline."""
        return self._lib.msg_waitDelivered(_u32(message_id), _milliseconds(timeout))

    # ---- delivery ----

    def delivered(self, message_id: int) -> bool:
        """True when no queued message has the identifier."""
        return self._lib.msg_delivered(_u32(message_id))

    def post_delivered(self, title: Text, param1: int = 0, param2: int = 0) -> bool:
        """Posts (p1, p2, 0) and checks, up to 2000001 times, whether another thread took it; on
        timeout calls the timeout report and returns False (the message stays queued)."""
        return self._lib.msg_postDelivered(_bytes(title), _u32(param1), _u32(param2))

    def set_timeout_report(self, report: Optional[Callable[[str, str], None]]) -> None:
        """Routes post_delivered's timeout report to report(text, caption); None: the default."""
        callback = _REPORT() if report is None else _REPORT(
            lambda text, caption: report(text.decode(), caption.decode()))
        self._lib.msg_setTimeoutReport(callback)
        self._keep_installed("timeout", callback)

    # ---- control and status ----

    def shutdown(self) -> None:
        """Makes every take fail from now on, for the rest of the process."""
        self._lib.msg_shutdown()

    def block_takes(self) -> None:
        """Blocks the ordinary takes until unblock_takes(); take_force and grab still work."""
        self._lib.msg_blockTakes()

    def unblock_takes(self) -> None:
        self._lib.msg_unblockTakes()

    def flag_up(self) -> bool:
        """True when messages are waiting and the library is not shut down."""
        return self._lib.msg_flagUp()

    def is_shutdown(self) -> bool:
        return self._lib.msg_isShutdown()

    def takes_blocked(self) -> bool:
        return self._lib.msg_takesBlocked()

    def clear(self) -> None:
        """Discards every queued message, also after shutdown."""
        self._lib.msg_clear()

    # ---- looking into the queue ----

    def snapshot(self) -> Tuple[List[Message], Status]:
        """One consistent picture: (the queued messages in slot order, the queue's state)."""
        capacity = 64
        while True:
            entries = (_Message * capacity)()
            status = _Status()
            count = self._lib.msg_snapshot(entries, capacity, ctypes.byref(status))
            if count <= capacity:
                break
            capacity = count + 64  # more were queued than there was room for: look again
        messages = [Message(e.index, e.id, (e.param1, e.param2, e.param3), bool(e.isText),
                            e.textSize, e.sequence) for e in entries[:count]]
        return messages, Status(status.count, status.capacity, status.topIndex, status.sweepIndex,
                                status.sweepId, status.lastOtherIndex, bool(status.takesBlocked),
                                bool(status.shutDown), status.waiters)

    def set_collision_report(self, report: Optional[Callable[[int, str, str], None]]) -> None:
        """Calls report(id, title, earlier_title) for each new title that shares the identifier of
        a title named before; None stops it and forgets the titles."""
        callback = _COLLISION() if report is None else _COLLISION(
            lambda message_id, title, earlier: report(
                message_id, title.decode("utf-8", "replace"), earlier.decode("utf-8", "replace")))
        self._lib.msg_setCollisionReport(callback)
        self._keep_installed("collision", callback)


_default: Optional[Postbox] = None


def __getattr__(name: str):
    """postbox.post(...) and the rest: the methods of one Postbox of the found library."""
    global _default
    if name.startswith("_") or not callable(getattr(Postbox, name, None)):
        raise AttributeError(f"module 'postbox' has no attribute '{name}'")
    if _default is None:
        _default = Postbox()
    return getattr(_default, name)
