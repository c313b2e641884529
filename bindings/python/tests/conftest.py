# Runs against whichever postbox package the interpreter finds: the source tree when PYTHONPATH
# points at bindings/python (as CTest does), else the installed one.
import pytest

from postbox import Postbox


@pytest.fixture
def box():
    """The process's queue, emptied and unblocked for each test."""
    postbox = Postbox()
    postbox.clear()
    postbox.unblock_takes()
    while postbox.fast_take("") is not None:  # ends any sweep a test left behind
        pass
    yield postbox
    postbox.set_timeout_report(None)
