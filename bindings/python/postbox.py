"""postbox for Python: the process's one queue of named messages, through ctypes.

    from postbox import Postbox
    box = Postbox()                      # finds libpostbox (or pass its path, or set POSTBOX_LIBRARY)
    box.post("weather", 1, 2, 3)
    box.take("WEATHER")                  # -> (1, 2, 3); None when there is none
    box.post_text("note", "hello")
    box.take_text("note")                # -> "hello"

Titles and texts are str (UTF-8 on the way in; texts come back decoded, with undecodable bytes
replaced) or bytes. Every method is safe to call from any thread; the ones that wait release the
GIL while they sleep, as every ctypes call does.
"""

import collections
import ctypes
import ctypes.util
import os

_u32 = ctypes.c_uint32
_pu32 = ctypes.POINTER(ctypes.c_uint32)
_size = ctypes.c_size_t
_psize = ctypes.POINTER(ctypes.c_size_t)
_REPORT = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p)
_COLLISION = ctypes.CFUNCTYPE(None, _u32, ctypes.c_char_p, ctypes.c_char_p)

WAIT_FOREVER = 0xFFFFFFFF
"""As a timeout: no deadline at all."""


class _Message(ctypes.Structure):
    _fields_ = [("index", ctypes.c_int32), ("id", _u32), ("param1", _u32), ("param2", _u32),
                ("param3", _u32), ("isText", _u32), ("textSize", _u32), ("sequence", ctypes.c_uint64)]


class _Status(ctypes.Structure):
    _fields_ = [("count", ctypes.c_int32), ("capacity", ctypes.c_int32),
                ("topIndex", ctypes.c_int32), ("sweepIndex", ctypes.c_int32), ("sweepId", _u32),
                ("lastOtherIndex", ctypes.c_int32), ("takesBlocked", _u32), ("shutDown", _u32),
                ("waiters", ctypes.c_int32)]


Message = collections.namedtuple("Message", "index id params is_text text_size sequence")
"""A queued message in a snapshot: its slot, identifier, (p1, p2, p3), whether it is a text, the
bytes of its text with the NUL (0 for numbers), and its place in posting order."""

Status = collections.namedtuple(
    "Status", "count capacity top_index sweep_index sweep_id last_other_index takes_blocked "
    "shut_down waiters")

# name: (result type, argument types)
_SIGNATURES = {
    "msg_makemsgid": (_u32, [ctypes.c_char_p]),
    "msg_post": (_u32, [ctypes.c_char_p, _u32, _u32, _u32]),
    "msg_postText": (_u32, [ctypes.c_char_p, ctypes.c_char_p]),
    "msg_fastPost": (_u32, [ctypes.c_char_p, _u32, _u32, _u32]),
    "msg_messagesInQueue": (ctypes.c_int32, []),
    "msg_take": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32]),
    "msg_takeTextBounded": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_char_p, _size, _psize]),
    "msg_takeForce": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32]),
    "msg_takeRemoveAll": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32]),
    "msg_grab": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32]),
    "msg_fasttake": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32]),
    "msg_fasttakeTextBounded": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_char_p, _size, _psize]),
    "msg_delivered": (ctypes.c_bool, [_u32]),
    "msg_postDelivered": (ctypes.c_bool, [ctypes.c_char_p, _u32, _u32]),
    "msg_waitTake": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32, _u32]),
    "msg_waitTakeText": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_char_p, _size, _psize, _u32]),
    "msg_waitDelivered": (ctypes.c_bool, [_u32, _u32]),
    "msg_setTimeoutReport": (None, [_REPORT]),
    "msg_shutdown": (None, []),
    "msg_blockTakes": (None, []),
    "msg_unblockTakes": (None, []),
    "msg_flagUp": (ctypes.c_bool, []),
    "msg_clear": (None, []),
    "msg_takeOldest": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32]),
    "msg_takeOldestText": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_char_p, _size, _psize]),
    "msg_waitTakeOldest": (ctypes.c_bool, [ctypes.c_char_p, _pu32, _pu32, _pu32, _u32]),
    "msg_waitTakeOldestText": (ctypes.c_bool,
                               [ctypes.c_char_p, ctypes.c_char_p, _size, _psize, _u32]),
    "msg_waitTakeAny": (ctypes.c_int32, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32, _pu32,
                                         _pu32, _pu32, _u32]),
    "msg_isShutdown": (ctypes.c_bool, []),
    "msg_takesBlocked": (ctypes.c_bool, []),
    "msg_snapshot": (ctypes.c_int32, [ctypes.POINTER(_Message), ctypes.c_int32,
                                      ctypes.POINTER(_Status)]),
    "msg_setCollisionReport": (None, [_COLLISION]),
}


def _bytes(value):
    """A title or text as the library takes it: bytes, encoded from str as UTF-8."""
    return value.encode("utf-8") if isinstance(value, str) else bytes(value)


def _find_library(path):
    path = path or os.environ.get("POSTBOX_LIBRARY") or ctypes.util.find_library("postbox")
    if not path:
        raise OSError("libpostbox not found: pass its path or set POSTBOX_LIBRARY")
    return path


class Postbox:
    """The queue of the process, through the loaded library. Instances share the one queue."""

    def __init__(self, path=None):
        self._lib = ctypes.CDLL(_find_library(path))
        for name, (result, arguments) in _SIGNATURES.items():
            function = getattr(self._lib, name)
            function.restype = result
            function.argtypes = arguments
        self._report = None  # keeps the installed callbacks alive while the library holds them
        self._collision_report = None

    # ---- identifiers and posting ----

    def make_id(self, title):
        """The 32-bit identifier of a title: case-insensitive for A-Z."""
        return self._lib.msg_makemsgid(_bytes(title))

    def post(self, title, param1=0, param2=0, param3=0):
        """Queues a numeric message; returns the title's identifier."""
        return self._lib.msg_post(_bytes(title), param1, param2, param3)

    def post_text(self, title, text):
        """Queues a text message; returns the title's identifier."""
        return self._lib.msg_postText(_bytes(title), _bytes(text))

    def fast_post(self, title, param1=0, param2=0, param3=0):
        """Queues a numeric message above the highest slot, without looking for a free one."""
        return self._lib.msg_fastPost(_bytes(title), param1, param2, param3)

    def __len__(self):
        return self._lib.msg_messagesInQueue()

    # ---- taking ----

    def _numbers(self, function, title, count=3, *extra):
        params = [_u32() for _ in range(count)]
        if not function(_bytes(title), *[ctypes.byref(p) for p in params], *extra):
            return None
        return tuple(p.value for p in params)

    def take(self, title):
        """Takes the numeric message of the title at the highest slot: (p1, p2, p3) or None."""
        return self._numbers(self._lib.msg_take, title)

    def take_force(self, title):
        """take() that works while takes are blocked."""
        return self._numbers(self._lib.msg_takeForce, title)

    def take_remove_all(self, title):
        """Takes the lowest message of the title and its duplicates: (p1, p2) or None."""
        return self._numbers(self._lib.msg_takeRemoveAll, title, 2)

    def grab(self, title):
        """(p1, p2) of the lowest message of the title, left queued; None when there is none."""
        return self._numbers(self._lib.msg_grab, title, 2)

    def fast_take(self, title):
        """The next message of the current sweep: (p1, p2, p3), or None when the sweep ends."""
        return self._numbers(self._lib.msg_fasttake, title)

    def _text(self, take, title, *extra):
        # Sized by the library: a text that does not fit stays queued and reports its size.
        size = 256
        while True:
            buffer = ctypes.create_string_buffer(size)
            needed = _size(0)
            if take(_bytes(title), buffer, size, ctypes.byref(needed), *extra):
                return buffer.value.decode("utf-8", "replace")
            if needed.value <= size:
                return None
            size = needed.value

    def take_text(self, title):
        """Takes the text message of the title at the highest slot: str or None."""
        return self._text(self._lib.msg_takeTextBounded, title)

    def take_oldest(self, title):
        """Takes the numeric message of the title posted earliest: (p1, p2, p3) or None."""
        return self._numbers(self._lib.msg_takeOldest, title)

    def take_oldest_text(self, title):
        """Takes the text message of the title posted earliest: str or None."""
        return self._text(self._lib.msg_takeOldestText, title)

    def fast_take_text(self, title):
        """The next text message of the current sweep: str, or None when the sweep ends."""
        return self._text(self._lib.msg_fasttakeTextBounded, title)

    # ---- waiting ----

    def wait_take(self, title, timeout_ms):
        """take() that sleeps until a message comes or timeout_ms pass: (p1, p2, p3) or None."""
        return self._numbers(self._lib.msg_waitTake, title, 3, timeout_ms)

    def wait_take_text(self, title, timeout_ms):
        """take_text() that sleeps until a text comes or timeout_ms pass: str or None."""
        return self._text(self._lib.msg_waitTakeText, title, timeout_ms)

    def wait_take_oldest(self, title, timeout_ms):
        """take_oldest() that sleeps until a message comes or timeout_ms pass."""
        return self._numbers(self._lib.msg_waitTakeOldest, title, 3, timeout_ms)

    def wait_take_oldest_text(self, title, timeout_ms):
        """take_oldest_text() that sleeps until a text comes or timeout_ms pass."""
        return self._text(self._lib.msg_waitTakeOldestText, title, timeout_ms)

    def wait_take_any(self, titles, timeout_ms):
        """Sleeps until one of the titles has a numeric message, and takes the oldest of the first
        listed that has one: (position in titles, (p1, p2, p3)); None at the deadline, after
        shutdown, and for an empty list."""
        encoded = [_bytes(title) for title in titles]
        if not encoded:
            return None
        array = (ctypes.c_char_p * len(encoded))(*encoded)
        params = [_u32() for _ in range(3)]
        which = self._lib.msg_waitTakeAny(array, len(encoded),
                                          *[ctypes.byref(p) for p in params], timeout_ms)
        return None if which < 0 else (which, tuple(p.value for p in params))

    def wait_delivered(self, message_id, timeout_ms):
        """True as soon as no message with the identifier is queued; False at the deadline."""
        return self._lib.msg_waitDelivered(message_id, timeout_ms)

    # ---- delivery ----

    def delivered(self, message_id):
        """True when no queued message has the identifier."""
        return self._lib.msg_delivered(message_id)

    def post_delivered(self, title, param1=0, param2=0):
        """Posts and spins until another thread took the message; False after 2000001 checks."""
        return self._lib.msg_postDelivered(_bytes(title), param1, param2)

    def set_timeout_report(self, report):
        """Routes post_delivered's timeout report to report(text, caption); None: the default."""
        if report is None:
            self._report = None
            self._lib.msg_setTimeoutReport(_REPORT())
        else:
            self._report = _REPORT(lambda text, caption: report(text.decode(), caption.decode()))
            self._lib.msg_setTimeoutReport(self._report)

    # ---- control ----

    def shutdown(self):
        """Makes every take fail from now on, for the rest of the process."""
        self._lib.msg_shutdown()

    def block_takes(self):
        self._lib.msg_blockTakes()

    def unblock_takes(self):
        self._lib.msg_unblockTakes()

    def flag_up(self):
        """True when messages are waiting and the library is not shut down."""
        return self._lib.msg_flagUp()

    def clear(self):
        """Discards every queued message."""
        self._lib.msg_clear()

    def is_shutdown(self):
        return self._lib.msg_isShutdown()

    def takes_blocked(self):
        return self._lib.msg_takesBlocked()

    # ---- looking into the queue ----

    def snapshot(self):
        """One consistent picture: (list of Message in slot order, Status)."""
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

    def set_collision_report(self, report):
        """Calls report(id, title, earlier_title) for each new title that shares the identifier of
        a title named before (titles as str); None stops it and forgets the titles."""
        if report is None:
            self._lib.msg_setCollisionReport(_COLLISION())
            self._collision_report = None
        else:
            callback = _COLLISION(lambda message_id, title, earlier: report(
                message_id, title.decode("utf-8", "replace"), earlier.decode("utf-8", "replace")))
            self._lib.msg_setCollisionReport(callback)
            self._collision_report = callback  # replaced only once the library holds the new one
