"""End-to-end tests of the WebSocket echo at /ws, with a tiny raw client of
our own so that every byte on the wire is the test's choice."""

import base64
import hashlib
import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import PierTestCase, ReplyReader, connect  # noqa: E402
from websocket_frames import client_frame  # noqa: E402

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
KEY = "dGhlIHNhbXBsZSBub25jZQ=="
MiB = 1 << 20


def upgrade_request(extra=None, method="GET", omit=(), host="127.0.0.1:9000"):
    fields = {
        "Host": host,
        "Connection": "Upgrade",
        "Upgrade": "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": KEY,
    }
    for name in omit:
        fields.pop(name, None)
    lines = ["%s /ws HTTP/1.1" % method] + ["%s: %s" % kv for kv in fields.items()]
    lines += ["%s: %s" % kv for kv in (extra or [])]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


class Client:
    """A raw WebSocket client over one TCP connection."""

    def __init__(self, timeout=10):
        self.sock = connect(timeout)
        self.buffer = b""
        self.port = self.sock.getsockname()[1]

    def handshake(self, raw=None):
        self.sock.sendall(raw or upgrade_request())
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        return head + b"\r\n\r\n"

    def _fill(self):
        data = self.sock.recv(1 << 20)
        if not data:
            raise EOFError("connection closed")
        self.buffer += data

    def _take(self, n):
        while len(self.buffer) < n:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def send(self, raw):
        self.sock.sendall(raw)

    def recv_frame(self):
        b0, b1 = self._take(2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._take(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._take(8))[0]
        assert not b1 & 0x80, "server frames are never masked"
        return b0, self._take(length)

    def at_end(self):
        """True when the server has closed the connection, with nothing more sent."""
        try:
            self._fill()
        except (EOFError, ConnectionResetError):
            return True
        return False

    def close(self):
        self.sock.close()


class WebSocketTestCase(PierTestCase):
    def open(self):
        client = Client()
        head = client.handshake()
        self.assertTrue(head.startswith(b"HTTP/1.1 101 "), head)
        return client

    def wait_log(self, text):
        self.pier.wait_log(text.encode() if isinstance(text, str) else text)


class Handshake(WebSocketTestCase):
    def test_the_101_reply_is_exactly_129_bytes_with_the_accept_value(self):
        client = Client()
        head = client.handshake()
        accept = base64.b64encode(hashlib.sha1(KEY.encode() + GUID).digest())
        self.assertEqual(accept, b"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")
        self.assertEqual(head, b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        self.assertEqual(len(head), 129)
        self.wait_log("Websocket connection! 127.0.0.1:%d" % client.port)
        client.close()

    def test_subprotocols_and_extensions_are_not_negotiated(self):
        client = Client()
        head = client.handshake(upgrade_request([("Sec-WebSocket-Protocol", "chat"),
                                                 ("Sec-WebSocket-Extensions", "permessage-deflate")]))
        self.assertEqual(len(head), 129)
        self.assertNotIn(b"Sec-WebSocket-Protocol", head)
        self.assertNotIn(b"Sec-WebSocket-Extensions", head)
        client.close()

    def test_refusals_are_plain_error_replies_and_the_http_connection_goes_on(self):
        not_websocket = "websocket: the client is not using the websocket protocol: "
        cases = [
            ("plain GET", upgrade_request(omit=("Connection", "Upgrade")), 400,
             not_websocket + "'upgrade' token not found in 'Connection' header"),
            ("no Upgrade", upgrade_request(omit=("Upgrade",)), 400,
             not_websocket + "'websocket' token not found in 'Upgrade' header"),
            ("POST", upgrade_request(method="POST"), 405, not_websocket + "request method is not GET"),
            ("version 8", upgrade_request([("Sec-WebSocket-Version", "8")], omit=("Sec-WebSocket-Version",)), 400,
             "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"),
            ("other host", upgrade_request([("Origin", "http://example.com:9000")]), 403,
             "websocket: request origin not allowed by UpgradeConfig.originCheck"),
            ("other port", upgrade_request([("Origin", "http://127.0.0.1:9001")]), 403,
             "websocket: request origin not allowed by UpgradeConfig.originCheck"),
            ("null origin", upgrade_request([("Origin", "null")]), 403,
             "websocket: request origin not allowed by UpgradeConfig.originCheck"),
            ("bad key", upgrade_request([("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ")],
                                        omit=("Sec-WebSocket-Key",)), 400,
             "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value "
             "of 16-byte in length"),
        ]
        phrases = {400: b"Bad Request", 403: b"Forbidden", 405: b"Method Not Allowed"}
        for name, raw, status, reason in cases:
            with self.subTest(name):
                with connect() as s:
                    s.sendall(raw)
                    reader = ReplyReader(s)
                    reply = reader.read()
                    self.assertEqual(reply.status, status)
                    self.assertEqual(reply.header("Sec-Websocket-Version"), "13")
                    self.assertEqual(reply.header("Content-Type"), "text/plain; charset=utf-8")
                    self.assertEqual(reply.body, phrases[status] + b"\n")
                    self.wait_log("Upgrade error: " + reason)
                    # The refusal was an ordinary reply: the same connection upgrades next.
                    s.sendall(upgrade_request())
                    self.assertEqual(reader.read().status, 101)

    def test_an_http_1_0_request_is_upgraded_too(self):
        client = Client()
        head = client.handshake(upgrade_request().replace(b"HTTP/1.1\r\n", b"HTTP/1.0\r\n", 1))
        self.assertEqual(len(head), 129)
        client.send(client_frame(1, b"old"))
        self.assertEqual(client.recv_frame(), (0x81, b"old"))
        client.close()

    def test_same_origin_in_capitals_is_accepted(self):
        client = Client()
        head = client.handshake(upgrade_request([("Origin", "HTTP://LOCALHOST:9000")], host="localhost:9000"))
        self.assertTrue(head.startswith(b"HTTP/1.1 101 "), head)
        client.close()

    def test_data_sent_with_the_handshake_closes_the_connection_without_a_reply(self):
        client = Client()
        client.send(upgrade_request() + client_frame(1, b"too early"))
        self.assertTrue(client.at_end())
        self.assertEqual(client.buffer, b"")
        self.wait_log("Upgrade error: websocket: client sent data before handshake is complete")


class Echo(WebSocketTestCase):
    def test_text_and_binary_messages_of_every_length_form_come_back(self):
        client = self.open()
        for size in (0, 1, 125, 126, 65535, 65536, 5 * MiB + 3):
            for opcode in (1, 2):
                payload = bytes((i * 7 + size) & 0xFF for i in range(min(size, 256))) * (size // 256 + 1)
                payload = payload[:size]
                with self.subTest(size=size, opcode=opcode):
                    client.send(client_frame(opcode, payload))
                    first, got = client.recv_frame()
                    self.assertEqual(first, 0x80 | opcode)
                    self.assertEqual(len(got), size)
                    self.assertTrue(got == payload)
        client.close()

    def test_messages_are_logged_raw_before_they_go_back(self):
        client = self.open()
        client.send(client_frame(1, b"hello"))
        self.assertEqual(client.recv_frame(), (0x81, b"hello"))
        client.send(client_frame(2, b"\x00\xff\x0a"))
        self.assertEqual(client.recv_frame(), (0x82, b"\x00\xff\x0a"))
        client.send(client_frame(1, b""))
        self.assertEqual(client.recv_frame(), (0x81, b""))
        self.wait_log(b"recv: hello\n")
        # A payload that ends with a line feed ends its entry: no second one.
        self.wait_log(b"recv: \x00\xff\x0a")
        self.assertNotIn(b"recv: \x00\xff\x0a\n", self.pier.log())
        self.wait_log(b"recv: \n")
        client.close()

    def test_fragments_are_joined_and_a_ping_between_them_is_answered_first(self):
        client = self.open()
        client.send(client_frame(1, b"frag", fin=False) + client_frame(9, b"ping!") +
                    client_frame(0, b"ment", fin=False) + client_frame(10, b"pong?") + client_frame(0, b"ed"))
        self.assertEqual(client.recv_frame(), (0x8A, b"ping!"))
        self.assertEqual(client.recv_frame(), (0x81, b"fragmented"))
        self.wait_log(b"recv: fragmented\n")
        self.assertNotIn(b"recv: ping!", self.pier.log())
        client.close()

    def test_two_clients_get_only_their_own_messages(self):
        a, b = self.open(), self.open()
        for i in range(20):
            a.send(client_frame(1, b"a%d" % i))
            b.send(client_frame(1, b"b%d" % i))
        for i in range(20):
            self.assertEqual(a.recv_frame(), (0x81, b"a%d" % i))
            self.assertEqual(b.recv_frame(), (0x81, b"b%d" % i))
        a.close()
        b.close()

    def test_a_16_mib_message_echoes_quickly(self):
        client = self.open()
        payload = os.urandom(16 * MiB)
        started = time.monotonic()
        client.send(client_frame(2, payload))
        first, got = client.recv_frame()
        elapsed = time.monotonic() - started
        self.assertTrue(got == payload)
        self.assertLess(elapsed, 20)
        client.close()


class Endings(WebSocketTestCase):
    def assert_closed_with(self, client, close_payload, log_text):
        self.assertEqual(client.recv_frame(), (0x88, close_payload))
        self.assertTrue(client.at_end())
        self.wait_log("Read error: " + log_text)

    def test_a_close_is_answered_with_its_code_and_ends_the_connection(self):
        client = self.open()
        client.send(client_frame(8, b"\x03\xe8bye"))
        self.assert_closed_with(client, b"\x03\xe8", "websocket: close 1000 (normal): bye")
        client = self.open()
        client.send(client_frame(8, b""))
        self.assert_closed_with(client, b"", "websocket: close 1005 (no status)")

    def test_protocol_errors_get_1002_with_the_reason(self):
        cases = [
            (client_frame(1, b"x", masked=False), "bad MASK"),
            (client_frame(9, b"", fin=False, masked=False), "FIN not set on control, bad MASK"),
            (client_frame(3, b"", rsv=0x50), "RSV1 set, RSV3 set, bad opcode 3"),
            (client_frame(0, b"x"), "continuation after FIN"),
            (client_frame(1, b"a", fin=False) + client_frame(2, b"b"), "data before FIN"),
            (bytes([0x89, 0xFE]), "len > 125 for control"),
            (client_frame(8, b"\x03\xed"), "bad close code 1005"),
            (client_frame(8, b"\x03\xe8\xc3\x28"), "invalid utf8 payload in close frame"),
        ]
        for raw, reason in cases:
            with self.subTest(reason):
                client = self.open()
                client.send(raw)
                self.assert_closed_with(client, b"\x03\xea" + reason.encode(), "websocket: " + reason)

    def test_a_dropped_connection_is_an_abnormal_closure(self):
        client = self.open()
        client.send(client_frame(1, b"one"))
        self.assertEqual(client.recv_frame(), (0x81, b"one"))
        client.close()
        self.wait_log("Read error: websocket: close 1006 (abnormal closure): unexpected EOF")

    def test_a_reset_connection_logs_the_socket_error(self):
        client = self.open()
        client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        client.close()
        self.wait_log(b"Read error: read tcp 127.0.0.1:9000->127.0.0.1:%d: read: connection reset by peer" % client.port)

    def test_a_top_bit_length_fails_without_a_close_frame(self):
        client = self.open()
        client.send(bytes([0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0]) + b"mask")
        self.assertTrue(client.at_end())
        self.assertEqual(client.buffer, b"")
        self.wait_log("Read error: websocket: read limit exceeded")


class MessageBound(WebSocketTestCase):
    def test_a_message_over_64_mib_gets_1009_at_once(self):
        client = self.open()
        client.send(client_frame(2, b"", length=64 * MiB + 1))
        self.assertEqual(client.recv_frame(), (0x88, b"\x03\xf1"))
        self.assertTrue(client.at_end())
        self.wait_log("Read error: websocket: read limit exceeded")

    def test_a_client_still_sending_is_not_reset_after_the_close_frame(self):
        # A client that goes on sending its over-long payload must still be
        # able to read the close frame: the server stops writing and drains
        # its input for a moment instead of resetting the connection at once.
        client = self.open()
        client.send(client_frame(2, b"", length=64 * MiB + 1) + b"z" * 65536)
        self.assertEqual(client.recv_frame(), (0x88, b"\x03\xf1"))
        deadline = time.time() + 0.3
        while time.time() < deadline:
            client.sock.sendall(b"z" * 4096)  # would fail with a reset
            time.sleep(0.01)
        self.wait_log("Read error: websocket: read limit exceeded")

    def test_fragments_adding_up_past_64_mib_get_1009(self):
        client = self.open()
        client.send(client_frame(2, b"x" * 1000, fin=False))
        client.send(client_frame(0, b"", length=64 * MiB - 999))
        self.assertEqual(client.recv_frame(), (0x88, b"\x03\xf1"))
        self.wait_log("Read error: websocket: read limit exceeded")
        client.close()

    def test_lying_lengths_do_not_allocate_what_they_announce(self):
        before = self.resident_kib()
        clients = [self.open() for _ in range(16)]
        for client in clients:
            client.send(client_frame(2, b"", length=64 * MiB)[:14] + b"only a little" * 10)
        time.sleep(0.5)
        grown = self.resident_kib() - before
        # 16 connections announcing 64 MiB each would be a gigabyte.
        self.assertLess(grown, 128 * 1024)
        for client in clients:
            client.close()
        self.wait_log("Read error: websocket: close 1006 (abnormal closure): unexpected EOF")

    def test_closed_connections_leave_no_descriptor_behind(self):
        baseline = self.pier.open_descriptors()
        for ending in ("drop", "close", "error"):
            for _ in range(10):
                client = self.open()
                if ending == "close":
                    client.send(client_frame(8, b"\x03\xe8"))
                elif ending == "error":
                    client.send(client_frame(1, b"x", masked=False))
                client.close()
        deadline = time.time() + 5
        while time.time() < deadline and self.pier.open_descriptors() > baseline:
            time.sleep(0.05)
        self.assertLessEqual(self.pier.open_descriptors(), baseline)

    def resident_kib(self):
        with open("/proc/%d/status" % self.pier.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")


class LingerRace(WebSocketTestCase):
    """After its own close frame pier lingers 500 ms before closing. Clients
    that close at a sweep of moments around the end of that time must find
    the server still serving: nothing of the linger may outlive its
    connection."""

    BAD_FRAMES = [client_frame(1, b"A", masked=False),  # 1002 "bad MASK"
                  client_frame(2, b"", length=64 * MiB + 1)]  # 1009

    def close_at(self, bad_frame, delay):
        client = self.open()
        client.send(bad_frame)
        client.recv_frame()
        received = time.monotonic()
        time.sleep(max(0.0, received + delay - time.monotonic()))
        client.close()

    def test_closing_around_the_end_of_the_linger_leaves_the_server_serving(self):
        delays = [0.4965 + 0.00025 * i for i in range(28)]
        for bad_frame in self.BAD_FRAMES:
            for start in range(0, len(delays), 14):
                threads = [threading.Thread(target=self.close_at, args=(bad_frame, delay))
                           for delay in delays[start:start + 14]]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                self.assertIsNone(self.pier.process.poll(), "pier ended")
        client = self.open()
        client.send(client_frame(1, b"still here"))
        self.assertEqual(client.recv_frame(), (0x81, b"still here"))
        client.close()


if __name__ == "__main__":
    unittest.main()
