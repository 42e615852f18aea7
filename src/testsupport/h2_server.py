#!/usr/bin/env python3
"""A scripted HTTP/2 server over TLS on 127.0.0.1 for the host's HTTP/2 tests.

Usage: h2_server.py SCENARIO CERTIFICATE KEY

It chooses h2 by ALPN, prints "PORT n" once it listens, and serves one connection at a time
until it is killed. Every scenario answers GET /bytes/N with 200 and N bytes (byte i is
i % 251), with fields that echo the client's SETTINGS (x-client-push, x-client-window,
x-client-header-list) and each field of the request as echo-NAME; /early/N the same after a
103 response, /trailers/N the same with trailers after the body. The scenario decides the rest:

  serve       only that, with SETTINGS_MAX_CONCURRENT_STREAMS 3
  reset       /reset/N: the header, N bytes, then RST_STREAM (CANCEL)
  huge        /huge: a header of 400 fields of 3000 bytes each, every one after the first a
              single byte of HPACK (an index into the dynamic table); /wide/N: N fields of
              1500 bytes, each different, so that the block spans dozens of CONTINUATION frames
  goaway      waits for three requests; answers half of the first body, sends GOAWAY with the
              first stream as the last one processed, then the rest of it, then closes
  goaway-cut  the same, but closes right after the GOAWAY
  stall       /stall: the header and as much body as the stream's window allows, then
              nothing, whatever WINDOW_UPDATE comes
  overrun     /overrun: the header, then DATA far beyond the client's window
  chatter     answers no request, but sends WINDOW_UPDATE frames (of 1 byte) as fast as the
              client reads them
  push        /push: a PUSH_PROMISE (which the client refused in its SETTINGS), then the answer
  http1       speaks HTTP/1.1 after choosing h2: one 400 answer, then the close
  hold        /hold: the header, then its body of 100 bytes only once a /bytes/N came after it
  site        a small site for the document fetch, besides /bytes/N, /reset/N, /huge and /push:
              /page.htm (Last-Modified SITE_DATE, ETag SITE_TAG, 304 when the request names
              either), /gz.htm (PAGE 50 times, gzip when asked for), /old.htm (301 to
              /page.htm), /gone.htm (404)
  site-goaway      the first connection as goaway (/bytes/N bodies of 20000 bytes), the
                   later ones as site
  site-goaway-cut  the same with goaway-cut
Exit code 3: the h2 module is missing.
"""

import gzip
import os
import socket
import ssl
import sys

try:
    import h2.config
    import h2.connection
    import h2.errors
    import h2.events
    import h2.exceptions
    import h2.settings
    from hyperframe.frame import DataFrame, GoAwayFrame, PushPromiseFrame, WindowUpdateFrame
except ImportError:
    print("no h2 module", flush=True)
    sys.exit(3)

SOCKET_WAIT_SECONDS = 10
ORPHAN_CHECK_SECONDS = 1


SITE_DATE = "Mon, 01 Jan 2024 00:00:00 GMT"
SITE_TAG = '"v1"'
PAGE = b'<html><body><a href="b.htm">b</a></body></html>\n'


def body(size):
    return bytes(i % 251 for i in range(size))


class Connection:
    def __init__(self, tls, scenario, index=0):
        self.tls = tls
        # The first connection of site-goaway sends the first body by its path's size.
        self.sized = scenario.startswith("site-")
        if scenario.startswith("site-"):
            # The first connection misbehaves, the ones after it serve the site.
            scenario = scenario[len("site-"):] if index == 0 else "site"
        self.scenario = scenario
        config = h2.config.H2Configuration(client_side=False, header_encoding="utf-8")
        self.h2 = h2.connection.H2Connection(config=config)
        if scenario == "serve":
            self.h2.local_settings = h2.settings.Settings(
                client=False, initial_values={h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 3})
        self.pending = {}  # stream: body bytes still to send, within the windows
        self.requests = []  # streams in the order their requests came
        self.paths = {}  # stream: its request's path
        self.fields = {}  # stream: the request's fields without the pseudo-fields
        self.stalled = False
        self.held = []  # streams of /hold whose body waits for the next /bytes/N

    def flush(self, extra=b""):
        self.tls.sendall(self.h2.data_to_send() + extra)

    def answer_header(self, stream, extra=()):
        settings = self.h2.remote_settings
        fields = [(":status", "200"), ("content-type", "application/octet-stream"),
                  ("x-client-push", str(settings.enable_push)),
                  ("x-client-window", str(settings.initial_window_size)),
                  ("x-client-header-list", str(settings.max_header_list_size))]
        fields += [("echo-" + name, value) for name, value in self.fields.get(stream, [])]
        self.h2.send_headers(stream, fields + list(extra))

    def send_within_windows(self):
        for stream in list(self.pending):
            rest = self.pending[stream]
            while rest:
                room = min(self.h2.local_flow_control_window(stream), self.h2.max_outbound_frame_size, len(rest))
                if room <= 0:
                    break
                self.h2.send_data(stream, rest[:room])
                rest = rest[room:]
            if rest:
                self.pending[stream] = rest
            else:
                del self.pending[stream]
                self.h2.end_stream(stream)

    def answer_site(self, stream, path):
        fields = dict(self.fields.get(stream, []))
        if path == "/page.htm":
            if fields.get("if-none-match") == SITE_TAG or fields.get("if-modified-since") == SITE_DATE:
                self.h2.send_headers(stream, [(":status", "304"), ("etag", SITE_TAG)], end_stream=True)
                return True
            self.h2.send_headers(stream, [(":status", "200"), ("content-type", "text/html"),
                                          ("last-modified", SITE_DATE), ("etag", SITE_TAG),
                                          ("content-length", str(len(PAGE)))])
            self.pending[stream] = PAGE
        elif path == "/gz.htm":
            whole = PAGE * 50
            extra = []
            if "gzip" in fields.get("accept-encoding", ""):
                whole = gzip.compress(whole)
                extra = [("content-encoding", "gzip")]
            self.h2.send_headers(stream, [(":status", "200"), ("content-type", "text/html"),
                                          ("content-length", str(len(whole)))] + extra)
            self.pending[stream] = whole
        elif path == "/old.htm":
            self.h2.send_headers(stream, [(":status", "301"), ("location", "/page.htm"),
                                          ("content-length", "0")], end_stream=True)
        elif path == "/gone.htm":
            self.h2.send_headers(stream, [(":status", "404"), ("content-length", "9")])
            self.pending[stream] = b"not found"
        else:
            return False
        return True

    def on_request(self, stream, path):
        self.requests.append(stream)
        self.paths[stream] = path
        if self.scenario == "site" and self.answer_site(stream, path):
            return
        if self.scenario.startswith("goaway"):
            if len(self.requests) == 3:
                self.goaway()
            return
        if path.startswith("/bytes/"):
            self.answer_header(stream)
            self.pending[stream] = body(int(path[len("/bytes/"):]))
            for waiting in self.held:
                self.pending[waiting] = body(100)
            self.held = []
        elif path == "/hold" and self.scenario == "hold":
            self.answer_header(stream)
            self.held.append(stream)
        elif path.startswith("/early/"):
            self.h2.send_headers(stream, [(":status", "103"), ("link", "</a.css>; rel=preload")])
            self.answer_header(stream)
            self.pending[stream] = body(int(path[len("/early/"):]))
        elif path.startswith("/trailers/"):
            self.answer_header(stream)
            self.h2.send_data(stream, body(int(path[len("/trailers/"):])))
            self.h2.send_headers(stream, [("x-checksum", "none")], end_stream=True)
        elif path.startswith("/reset/") and self.scenario in ("reset", "site"):
            self.answer_header(stream)
            self.h2.send_data(stream, body(int(path[len("/reset/"):])))
            self.h2.reset_stream(stream, error_code=h2.errors.ErrorCodes.CANCEL)
        elif path == "/huge" and self.scenario in ("huge", "site"):
            self.answer_header(stream, [("x-filler", "f" * 3000)] * 400)
            self.h2.end_stream(stream)
        elif path.startswith("/wide/") and self.scenario == "huge":
            count = int(path[len("/wide/"):])
            self.answer_header(stream, [("x-wide-%d" % i, "%04d" % i + "w" * 1496) for i in range(count)])
            self.h2.end_stream(stream)
        elif path == "/stall" and self.scenario == "stall":
            self.answer_header(stream)
            window = self.h2.local_flow_control_window(stream)
            sent = 0
            while sent < window:
                size = min(window - sent, self.h2.max_outbound_frame_size)
                self.h2.send_data(stream, body(size))
                sent += size
            self.stalled = True
        elif path == "/overrun" and self.scenario == "overrun":
            self.answer_header(stream)
            self.flush()
            chunk = body(16384)
            frames = b""
            for _ in range(8 * self.h2.remote_settings.initial_window_size // len(chunk) + 8):
                frame = DataFrame(stream)
                frame.data = chunk
                frames += frame.serialize()
            self.tls.sendall(frames)
        elif path == "/push" and self.scenario in ("push", "site"):
            # The library of this server refuses to push to a client that said no; the frame is
            # made by hand, its block by the connection's own encoder so that HPACK stays in step.
            promise = PushPromiseFrame(stream)
            promise.promised_stream_id = 2
            promise.data = self.h2.encoder.encode(
                [(":method", "GET"), (":scheme", "https"), (":authority", "127.0.0.1"), (":path", "/pushed")])
            promise.flags.add("END_HEADERS")
            self.flush(promise.serialize())
            self.answer_header(stream)
            self.pending[stream] = body(1000)
        else:
            self.h2.send_headers(stream, [(":status", "404")], end_stream=True)

    def goaway(self):
        first = self.requests[0]
        path = self.paths[first]
        whole = body(int(path[len("/bytes/"):]) if self.sized and path.startswith("/bytes/") else 20000)
        half = len(whole) // 2
        self.answer_header(first)
        self.h2.send_data(first, whole[:half])
        # By hand: after its own GOAWAY the library would send nothing more on any stream.
        goaway = GoAwayFrame(0)
        goaway.last_stream_id = first
        goaway.error_code = 0
        self.flush(goaway.serialize())
        if self.scenario == "goaway-cut":
            raise EOFError
        self.h2.send_data(first, whole[half:], end_stream=True)
        self.flush()
        raise EOFError

    def chatter(self):
        update = WindowUpdateFrame(0)
        update.window_increment = 1
        burst = update.serialize() * 1000
        while True:
            # What the client sent is read and dropped; the sends block while it lags behind.
            self.tls.setblocking(False)
            try:
                while self.tls.recv(65536):
                    pass
            except (ssl.SSLWantReadError, BlockingIOError):
                pass
            self.tls.settimeout(SOCKET_WAIT_SECONDS)
            self.tls.sendall(burst)

    def serve(self):
        self.h2.initiate_connection()
        self.flush()
        if self.scenario == "chatter":
            self.chatter()
            return
        while True:
            data = self.tls.recv(65536)
            if not data:
                return
            if self.stalled:
                continue
            for event in self.h2.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    self.fields[event.stream_id] = [(n, v) for n, v in event.headers if not n.startswith(":")]
                    self.on_request(event.stream_id, dict(event.headers)[":path"])
                elif isinstance(event, h2.events.StreamReset):
                    self.pending.pop(event.stream_id, None)
                elif isinstance(event, h2.events.ConnectionTerminated):
                    self.flush()
                    return
            self.send_within_windows()
            self.flush()


def serve_http1(tls):
    tls.recv(65536)
    tls.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\nConnection: close\r\n\r\nBad Request")


def main():
    scenario, certificate, key = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT", listener.getsockname()[1], flush=True)
    # A test that ended without killing its server (a crash, an _exit) leaves it to init: then
    # it ends by itself.
    parent = os.getppid()
    index = 0
    listener.settimeout(ORPHAN_CHECK_SECONDS)
    while os.getppid() == parent:
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        raw.settimeout(SOCKET_WAIT_SECONDS)
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            with context.wrap_socket(raw, server_side=True) as tls:
                if scenario == "http1":
                    serve_http1(tls)
                else:
                    Connection(tls, scenario, index).serve()
        except (OSError, EOFError, ssl.SSLError, h2.exceptions.ProtocolError):
            pass
        finally:
            raw.close()
            index += 1


if __name__ == "__main__":
    main()
