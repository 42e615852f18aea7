#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that behaves like a long line: every connection through it waits
delay_ms before the relay connects to the upstream port, and every byte takes delay_ms / 2 to
cross in either direction, so a request and its answer pay one delay_ms more, whether the
connection carries one exchange at a time or many streams at once. The kernel completes the
client's own TCP handshake at once, so the connect's round trip is charged before the relay's
upstream connect instead. With --rate-mbit the bytes of all connections together, in each
direction, pass at that rate at most (one token bucket per direction, shared by every
connection), as they would through one shared line.

It prints its port on a line once it listens, and ends by itself after idle_seconds without an
open connection or after lifetime_seconds in all; SIGTERM ends it sooner. It takes at most
MAX_CONNECTIONS at once (later ones are closed at once) and holds at most QUEUE_CHUNKS chunks
of CHUNK bytes in flight per direction of a connection.

Usage: bench/delay_relay.py --upstream-port PORT [--delay-ms 20] [--rate-mbit 0]
                            [--idle-seconds 120] [--lifetime-seconds 1800]"""

import argparse
import asyncio
import signal
import sys
import time

# Small chunks keep the shared rate fair among connections and the time in flight even.
CHUNK = 16 * 1024
QUEUE_CHUNKS = 64
MAX_CONNECTIONS = 256
# The burst a rested bucket lets through at once: about 10 ms at 50 Mbit/s.
BURST_BYTES = 64 * 1024


class TokenBucket:
    """Bytes per second shared by every caller of take(). A caller that finds the bucket empty
    runs into debt and sleeps until its share is paid, so callers queue in the order they
    came, each behind the bytes of those before it."""

    def __init__(self, bytes_per_second):
        self.rate = bytes_per_second
        self.tokens = BURST_BYTES
        self.stamp = time.monotonic()

    async def take(self, count):
        now = time.monotonic()
        self.tokens = min(BURST_BYTES, self.tokens + (now - self.stamp) * self.rate)
        self.stamp = now
        self.tokens -= count
        if self.tokens < 0:
            await asyncio.sleep(-self.tokens / self.rate)


# How a pipe ends. The receiving half puts END or RESET on its line after the last chunk: its
# stream ended (passed on as a half close) or failed (what came before it is still delivered).
# GONE: the writer's peer is gone.
END = "end"
RESET = "reset"
GONE = "gone"


class Relay:
    def __init__(self, upstream_port, delay, rate_bytes):
        self.upstream_port = upstream_port
        self.delay = delay
        # One bucket per direction: what the client sends, what upstream answers.
        self.buckets = ((TokenBucket(rate_bytes), TokenBucket(rate_bytes)) if rate_bytes > 0 else (None, None))
        self.open_connections = 0
        self.last_activity = time.monotonic()
        # Every task of every connection until it is done. The event loop holds tasks only
        # weakly, and a stream's protocol lets go of its handler and (weakly held) reader once
        # its socket is lost, so a connection whose client is gone while upstream sits idle is a
        # cycle of tasks waiting on each other that nothing else reaches: the collector would
        # destroy it half run.
        self.tasks = set()

    def keep(self, task):
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        return task

    async def pipe(self, reader, writer, bucket):
        """Carries reader's bytes to writer, each chunk delivered delay / 2 after it was read
        (and after the shared rate let it through), then passes the end of the stream on.
        Returns END once the end was passed on, RESET when reader failed, GONE when writer's
        peer is gone."""
        line = asyncio.Queue(QUEUE_CHUNKS)

        async def receive():
            try:
                while data := await reader.read(CHUNK):
                    self.last_activity = time.monotonic()
                    if bucket:
                        await bucket.take(len(data))
                    await line.put((time.monotonic() + self.delay / 2, data))
                last = END
            except OSError:
                last = RESET
            await line.put((time.monotonic() + self.delay / 2, last))

        async def deliver():
            while True:
                due, data = await line.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is RESET:
                    return RESET
                if writer.is_closing():
                    return GONE
                if data is END:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return END
                writer.write(data)
                await writer.drain()

        receiving = self.keep(asyncio.ensure_future(receive()))
        try:
            return await deliver()
        except OSError:
            return GONE
        finally:
            # receive() ends at once when cancelled and raises nothing else; waiting for it
            # leaves no task behind the pipe.
            receiving.cancel()
            await asyncio.wait([receiving])

    async def handle(self, client_reader, client_writer):
        if self.open_connections >= MAX_CONNECTIONS:
            client_writer.close()
            return
        self.keep(asyncio.current_task())
        self.open_connections += 1
        upstream_writer = None
        pipes = []
        try:
            await asyncio.sleep(self.delay)
            upstream_reader, upstream_writer = await asyncio.open_connection("127.0.0.1", self.upstream_port)
            forward = self.keep(asyncio.ensure_future(self.pipe(client_reader, upstream_writer, self.buckets[0])))
            backward = self.keep(asyncio.ensure_future(self.pipe(upstream_reader, client_writer, self.buckets[1])))
            pipes = [forward, backward]
            # The connection is over when upstream's end (or its failure) has reached the
            # client, or when the client reset it. After the client's half close the answer may
            # still follow; when upstream is gone, what it sent before is still delivered, and
            # its end follows by itself.
            done, _ = await asyncio.wait(pipes, return_when=asyncio.FIRST_COMPLETED)
            if backward not in done and forward.result() != RESET:
                await backward
        except (OSError, asyncio.CancelledError):
            pass  # no upstream, or the relay is stopping
        finally:
            for writer in (client_writer, upstream_writer):
                if writer is not None:
                    writer.close()
            for task in pipes:
                task.cancel()
            if pipes:
                try:
                    await asyncio.wait(pipes)
                except asyncio.CancelledError:
                    pass  # cancelled again while stopping: the pipes end by themselves
            self.open_connections -= 1
            self.last_activity = time.monotonic()


async def serve(arguments):
    relay = Relay(arguments.upstream_port, arguments.delay_ms / 1000, arguments.rate_mbit * 1e6 / 8)
    server = await asyncio.start_server(relay.handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        loop.add_signal_handler(number, stop.set)
    started = time.monotonic()
    while not stop.is_set():
        now = time.monotonic()
        if now - started > arguments.lifetime_seconds:
            break
        if relay.open_connections == 0 and now - relay.last_activity > arguments.idle_seconds:
            break
        try:
            await asyncio.wait_for(stop.wait(), timeout=0.5)
        except asyncio.TimeoutError:
            pass
    server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--upstream-port", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, default=20)
    parser.add_argument("--rate-mbit", type=float, default=0, help="shared rate per direction; 0: no limit")
    parser.add_argument("--idle-seconds", type=float, default=120)
    parser.add_argument("--lifetime-seconds", type=float, default=1800)
    asyncio.run(serve(parser.parse_args()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
