import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from postbox import Postbox  # noqa: E402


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
