#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that adds latency: every connection through it waits delay_ms
before the relay connects to the upstream port, and the first byte of every answer (the first
data from upstream after the client has sent something) waits delay_ms more. A new connection
with one request thus pays two delays, as a connect and a request round trip would; a request on
a kept-alive connection pays one. The kernel completes the client's own TCP handshake at once,
so the connect delay is charged before the relay's upstream connect instead.

It prints its port on a line once it listens, and ends by itself after idle_seconds without an
open connection or after lifetime_seconds in all; SIGTERM ends it sooner.

Usage: bench/delay_relay.py --upstream-port PORT [--delay-ms 20] [--idle-seconds 120]
                            [--lifetime-seconds 1800]"""

import argparse
import asyncio
import signal
import sys
import time

BLOCK = 256 * 1024


class Relay:
    def __init__(self, upstream_port, delay):
        self.upstream_port = upstream_port
        self.delay = delay
        self.open_connections = 0
        self.last_activity = time.monotonic()

    async def handle(self, client_reader, client_writer):
        self.open_connections += 1
        upstream_writer = None
        try:
            await asyncio.sleep(self.delay)
            upstream_reader, upstream_writer = await asyncio.open_connection("127.0.0.1", self.upstream_port)
            # Set when the client has sent bytes that upstream has not answered yet.
            awaiting_answer = asyncio.Event()

            async def client_to_upstream():
                while data := await client_reader.read(BLOCK):
                    self.last_activity = time.monotonic()
                    awaiting_answer.set()
                    upstream_writer.write(data)
                    await upstream_writer.drain()
                if upstream_writer.can_write_eof():
                    upstream_writer.write_eof()

            async def upstream_to_client():
                while data := await upstream_reader.read(BLOCK):
                    self.last_activity = time.monotonic()
                    if awaiting_answer.is_set():
                        awaiting_answer.clear()
                        await asyncio.sleep(self.delay)
                    client_writer.write(data)
                    await client_writer.drain()

            forward = asyncio.ensure_future(client_to_upstream())
            backward = asyncio.ensure_future(upstream_to_client())
            # The connection is over when upstream has closed (the client's half close is passed
            # on, and the answer may still follow it).
            await backward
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
    relay = Relay(arguments.upstream_port, arguments.delay_ms / 1000)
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
    parser.add_argument("--idle-seconds", type=float, default=120)
    parser.add_argument("--lifetime-seconds", type=float, default=1800)
    asyncio.run(serve(parser.parse_args()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
