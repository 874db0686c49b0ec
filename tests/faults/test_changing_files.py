"""Files and directories that change under a reply: a file truncated or grown
while it is sent, a directory removed or replaced while it is listed."""

import os
import random
import shutil
import socket
import threading
import time
import unittest

from faults_common import MiB, FaultTestCase, ReplyReader, connect, read_reply_head

SIZE = 48 * MiB
CUT = 24 * MiB


def read_sized_reply(s):
    """One reply with a declared length, read without copying the body over and over."""
    head, rest = read_reply_head(s)
    length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
    body = bytearray(rest)
    while len(body) < length:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        body += chunk
    return head, bytes(body[:length]), bytes(body[length:])


def read_all(s, have=b""):
    chunks = [have]
    while True:
        try:
            chunk = s.recv(1 << 20)
        except ConnectionResetError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


class ChangingFiles(FaultTestCase):
    @classmethod
    def make_fault_tree(cls, root):
        cls.content = random.Random(7).randbytes(SIZE)

    def setUp(self):
        self.path = os.path.join(self.root, "moving.bin")
        with open(self.path, "wb") as f:
            f.write(self.content)

    def start_stalled_reply(self, extra=b""):
        """A request whose reply stalls against a client that is not reading yet."""
        s = connect(timeout=10)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        s.sendall(b"GET /moving.bin HTTP/1.1\r\nHost: x\r\n" + extra + b"\r\n")
        time.sleep(0.5)
        return s

    def test_a_file_truncated_while_sent_ends_its_body_early_and_the_connection(self):
        s = self.start_stalled_reply()
        os.truncate(self.path, CUT)
        head, rest = read_reply_head(s)
        self.assertIn(b"Content-Length: %d" % SIZE, head)
        body = read_all(s, rest)  # the server closes after the short body
        s.close()
        self.assertLess(len(body), SIZE)
        self.assertEqual(body, self.content[:len(body)])
        self.assertEqual(len(body), CUT)
        self.assert_back_to_idle()

    def test_a_file_truncated_while_its_ranges_are_sent_ends_the_multipart_body_early(self):
        s = self.start_stalled_reply(b"Range: bytes=0-30000000,40000000-40000099\r\n")
        os.truncate(self.path, CUT)
        head, rest = read_reply_head(s)
        self.assertIn(b"206 Partial Content", head)
        length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
        body = read_all(s, rest)
        s.close()
        self.assertLess(len(body), length)
        part_start = body.index(b"\r\n\r\n") + 4
        copied = body[part_start:]
        self.assertEqual(copied, self.content[:len(copied)])
        self.assert_back_to_idle()

    def test_a_file_grown_while_sent_is_sent_up_to_its_size_and_the_connection_goes_on(self):
        s = self.start_stalled_reply()
        with open(self.path, "ab") as f:
            f.write(b"g" * (8 * MiB))
        head, body, after = read_sized_reply(s)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertEqual(len(body), SIZE)
        self.assertTrue(body == self.content, "the body differs from the file as it was")
        self.assertEqual(after, b"")
        s.sendall(b"GET /probe.txt HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(ReplyReader(s).read().status, 200)
        s.close()
        self.assert_back_to_idle()

    def test_a_file_replaced_while_sent_is_sent_as_it_was_opened(self):
        s = self.start_stalled_reply()
        replacement = self.path + ".new"
        with open(replacement, "wb") as f:
            f.write(b"r" * 100)
        os.rename(replacement, self.path)
        _, body, _ = read_sized_reply(s)
        s.close()
        self.assertTrue(body == self.content)
        self.assert_back_to_idle()

    def test_directories_removed_and_replaced_while_listed(self):
        listed = os.path.join(self.root, "listed")
        names = {"entry-%04d-%s" % (i, "n" * 40) for i in range(500)}

        def fill(path):
            os.mkdir(path)
            for name in names:
                open(os.path.join(path, name), "wb").close()

        fill(listed)
        fill(listed + ".spare")
        stop = threading.Event()

        def churn():
            # Remove the directory, put the spare in its place, make a new spare.
            while not stop.is_set():
                shutil.rmtree(listed, ignore_errors=True)
                os.rename(listed + ".spare", listed)
                fill(listed + ".spare")

        churner = threading.Thread(target=churn)
        churner.start()
        statuses = set()
        try:
            deadline = time.time() + 1.5
            with connect() as s:
                reader = ReplyReader(s)
                while time.time() < deadline:
                    s.sendall(b"GET /listed/ HTTP/1.1\r\nHost: x\r\n\r\n")
                    reply = reader.read()
                    statuses.add(reply.status)
                    # A directory removed while it is read is a read failure.
                    self.assertIn(reply.status, (200, 404, 500))
                    if reply.status == 500:
                        self.assertEqual(reply.body, b"Error reading directory\n")
                    if reply.status == 200:
                        shown = {part.split(b'"', 1)[0].decode() for part in reply.body.split(b'<a href="')[1:]}
                        self.assertLessEqual(shown, names)
        finally:
            stop.set()
            churner.join()
        self.assertIn(200, statuses)
        if 500 in statuses:
            self.assertIn(b"http: error reading directory: readdirent listed: no such file or directory", self.pier.log())
        self.assert_back_to_idle()


if __name__ == "__main__":
    unittest.main()
