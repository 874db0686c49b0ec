"""Clients that go away at every awkward moment: inside a request head, a
body, a chunk, a WebSocket frame, or while their reply is on its way. After
each, the server answers others and holds no more descriptors or threads than
when it was idle."""

import os
import socket
import time
import unittest

from faults_common import (MiB, FaultTestCase, ReplyReader, client_frame, connect, reset, usable_cpus,
                           ws_connect)

BIG_SIZE = 64 * MiB
HOST = b"Host: x\r\n"

# Bytes a client sends before it vanishes.
HTTP_CUTS = [
    ("mid request line", b"GET /probe.t"),
    ("mid field", b"GET /probe.txt HTTP/1.1\r\nHo"),
    ("head without its blank line", b"GET /probe.txt HTTP/1.1\r\n" + HOST),
    ("second pipelined head", b"GET /probe.txt HTTP/1.1\r\n" + HOST + b"\r\nGET /probe.txt HTTP/1.1\r\nHo"),
    ("mid length body", b"POST /probe.txt HTTP/1.1\r\n" + HOST + b"Content-Length: 100000\r\n\r\n" + b"b" * 1000),
    ("mid small length body", b"POST /probe.txt HTTP/1.1\r\n" + HOST + b"Content-Length: 900\r\n\r\n" + b"b" * 10),
    ("mid chunk", b"POST /probe.txt HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: chunked\r\n\r\n1000\r\nabc"),
    ("mid chunk size", b"POST /probe.txt HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1"),
    ("mid trailer", b"POST /probe.txt HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: chunked\r\n\r\n0\r\nX-T"),
    ("mid body read by the server", b"OPTIONS * HTTP/1.1\r\n" + HOST + b"Content-Length: 3000\r\n\r\n" + b"o" * 100),
    ("mid chunk read by the server", b"OPTIONS * HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: chunked\r\n\r\n"
                                      b"800\r\n" + b"o" * 100),
    ("after 100-continue", b"PUT /probe.txt HTTP/1.1\r\n" + HOST + b"Expect: 100-continue\r\n"
                            b"Content-Length: 5000\r\n\r\n"),
    ("mid upgrade head", b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:9000\r\nConnection: Upgrade\r\nUpgr"),
]

TEXT_FRAME = client_frame(1, b"hello, frames")
LONG_FRAME = client_frame(2, os.urandom(70000))
# Bytes of WebSocket frames a client sends after the handshake before it vanishes.
WS_CUTS = [
    ("between messages", b""),
    ("first header byte", TEXT_FRAME[:1]),
    ("before the mask", TEXT_FRAME[:2]),
    ("mid mask", TEXT_FRAME[:4]),
    ("mid payload", TEXT_FRAME[:10]),
    ("mid 8-byte length", LONG_FRAME[:5]),
    ("mid long payload", LONG_FRAME[:40000]),
    ("mid fragmented message", bytes([0x01, 0x83]) + b"\0\0\0\0abc" + bytes([0x00, 0x85]) + b"\0\0\0\0ab"),
    ("mid ping", bytes([0x89, 0x85]) + b"\0\0\0\0pi"),
    ("mid close frame", bytes([0x88, 0x82]) + b"\0\0\0\0\x03"),
]


def vanish(s, how):
    if how == "reset":
        reset(s)
    else:
        s.close()


class VanishingClients(FaultTestCase):
    @classmethod
    def make_fault_tree(cls, root):
        with open(os.path.join(root, "big.bin"), "wb") as f:
            f.truncate(BIG_SIZE)

    def test_clients_vanishing_inside_a_request(self):
        for name, raw in HTTP_CUTS:
            for how in ("close", "reset"):
                with self.subTest(cut=name, how=how):
                    s = connect()
                    s.sendall(raw)
                    time.sleep(0.05)  # let the server start on what it has
                    vanish(s, how)
                    self.assert_back_to_idle()

    def test_clients_vanishing_inside_a_websocket_frame(self):
        for name, raw in WS_CUTS:
            for how in ("close", "reset"):
                with self.subTest(cut=name, how=how):
                    s, _ = ws_connect()
                    s.sendall(raw)
                    time.sleep(0.05)
                    vanish(s, how)
                    self.assert_back_to_idle()

    def test_clients_vanishing_while_their_reply_is_sent(self):
        cases = [
            ("whole file", b"GET /big.bin HTTP/1.1\r\n" + HOST + b"\r\n"),
            ("single range", b"GET /big.bin HTTP/1.1\r\n" + HOST + b"Range: bytes=100-40000000\r\n\r\n"),
            ("multipart ranges", b"GET /big.bin HTTP/1.1\r\n" + HOST + b"Range: bytes=0-30000000,40000000-\r\n\r\n"),
            ("pipelined replies", (b"GET /big.bin HTTP/1.1\r\n" + HOST + b"\r\n") * 3),
            ("directory listing", b"GET / HTTP/1.1\r\n" + HOST + b"\r\n"),
        ]
        for name, raw in cases:
            for how in ("close", "reset"):
                with self.subTest(reply=name, how=how):
                    s = connect()
                    s.sendall(raw)
                    s.recv(100)  # the reply has begun
                    vanish(s, how)
                    self.assert_back_to_idle()

    def test_websocket_clients_vanishing_while_their_echo_is_sent(self):
        message = client_frame(2, b"e" * (16 * MiB))
        for how in ("close", "reset"):
            with self.subTest(how=how):
                s, _ = ws_connect()
                s.sendall(message)
                s.recv(100)  # the echo has begun
                vanish(s, how)
                self.assert_back_to_idle()

    def test_a_client_that_reads_nothing_then_resets(self):
        s = connect()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(b"GET /big.bin HTTP/1.1\r\n" + HOST + b"\r\n")
        time.sleep(1)  # the reply stalls against a full socket
        # The stalled reply holds its own connection only: every loop serves.
        for _ in range(usable_cpus()):
            self.assert_still_serving()
        reset(s)
        self.assert_back_to_idle()

    def test_a_websocket_client_that_reads_nothing_then_resets(self):
        s, _ = ws_connect()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(client_frame(2, b"n" * (8 * MiB)))
        time.sleep(1)
        for _ in range(usable_cpus()):
            self.assert_still_serving()
        reset(s)
        self.assert_back_to_idle()


if __name__ == "__main__":
    unittest.main()
