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


class Relay:
    def __init__(self, upstream_port, delay, rate_bytes):
        self.upstream_port = upstream_port
        self.delay = delay
        # One bucket per direction: what the client sends, what upstream answers.
        self.buckets = ((TokenBucket(rate_bytes), TokenBucket(rate_bytes)) if rate_bytes > 0 else (None, None))
        self.open_connections = 0
        self.last_activity = time.monotonic()

    async def pipe(self, reader, writer, bucket):
        """Carries reader's bytes to writer, each chunk delivered delay / 2 after it was read
        (and after the shared rate let it through), then passes the end of the stream on."""
        line = asyncio.Queue(QUEUE_CHUNKS)

        async def receive():
            while data := await reader.read(CHUNK):
                self.last_activity = time.monotonic()
                if bucket:
                    await bucket.take(len(data))
                await line.put((time.monotonic() + self.delay / 2, data))
            await line.put((time.monotonic() + self.delay / 2, None))

        async def deliver():
            while True:
                due, data = await line.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()

        receiving = asyncio.ensure_future(receive())
        try:
            await deliver()
        except OSError:
            pass  # the other end is gone: the connection ends
        finally:
            receiving.cancel()
            try:
                await receiving
            except (OSError, asyncio.CancelledError):
                pass

    async def handle(self, client_reader, client_writer):
        if self.open_connections >= MAX_CONNECTIONS:
            client_writer.close()
            return
        self.open_connections += 1
        upstream_writer = None
        try:
            await asyncio.sleep(self.delay)
            upstream_reader, upstream_writer = await asyncio.open_connection("127.0.0.1", self.upstream_port)
            forward = asyncio.ensure_future(self.pipe(client_reader, upstream_writer, self.buckets[0]))
            # The connection is over when upstream's end has reached the client (the client's
            # half close is passed on, and the answer may still follow it).
            await self.pipe(upstream_reader, client_writer, self.buckets[1])
            forward.cancel()
        except (OSError, asyncio.CancelledError):
            pass
        finally:
            self.open_connections -= 1
            self.last_activity = time.monotonic()
            for writer in (client_writer, upstream_writer):
                if writer is not None:
                    writer.close()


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
