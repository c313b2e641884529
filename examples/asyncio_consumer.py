"""An asyncio program that consumes a title on its event loop while it does other work: no thread
waits for the queue. A thread of the program stands for another module posting jobs; it closes
the title when it is done, and the consumer's `async for` ends once it has taken them all."""
import asyncio
import threading

import postbox
from postbox import aio

JOBS = 500


def produce() -> None:
    for job in range(JOBS):
        postbox.post("asyncio job", job)
    postbox.close_title("asyncio job")  # no stop message: the loop below ends when it is drained


async def main() -> int:
    ticks = 0

    async def ticker():  # other work on the same loop, which must go on meanwhile
        nonlocal ticks
        while True:
            await asyncio.sleep(0.001)
            ticks += 1

    other_work = asyncio.ensure_future(ticker())
    threading.Thread(target=produce).start()
    done = [job[0] async for job in aio.messages("asyncio job")]
    other_work.cancel()
    print(f"asyncio consumer: {len(done)} jobs in order: {done == list(range(JOBS))}")
    return 0 if done == list(range(JOBS)) else 1


if __name__ == "__main__":
    raise SystemExit(asyncio.run(main()))
