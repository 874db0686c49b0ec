"""Pipelined requests that arrive in two pieces, cut at every byte boundary:
the replies must be exactly those of the uncut stream."""

import os
import re
import time
import unittest

from faults_common import FaultTestCase, connect
from harness import read_until_close

SAMPLE = (
    b"GET /probe.txt HTTP/1.1\r\nHost: x\r\n\r\n"
    b"HEAD /probe.txt HTTP/1.1\r\nHost: x\r\n\r\n"
    b"POST /probe.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello\r\n"
    b"PUT /probe.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nT: v\r\n\r\n"
    b"GET /probe.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=2-5\r\n\r\n"
    b"GET /sub HTTP/1.1\r\nHost: x\r\n\r\n"
    b"GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"
    b"OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody"
    b"GET /probe.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
)
DATE = re.compile(rb"\r\nDate: [^\r]*")


def normalised(replies):
    return DATE.sub(b"\r\nDate: -", replies)


class PipelineCuts(FaultTestCase):
    @classmethod
    def make_fault_tree(cls, root):
        os.mkdir(os.path.join(root, "sub"))

    def test_every_cut_gives_the_uncut_replies(self):
        with connect() as s:
            s.sendall(SAMPLE)
            whole = normalised(read_until_close(s))
        self.assertEqual(whole.count(b"HTTP/1.1 "), 9, whole)
        # All cuts at once: each connection gets its first k bytes, then after
        # one pause the rest.
        sockets = []
        for k in range(1, len(SAMPLE)):
            s = connect(timeout=10)
            s.sendall(SAMPLE[:k])
            sockets.append((k, s))
        time.sleep(0.3)
        for k, s in sockets:
            s.sendall(SAMPLE[k:])
        for k, s in sockets:
            with s:
                replies = normalised(read_until_close(s))
            self.assertEqual(replies, whole, "cut after %d bytes: %r | %r" % (k, SAMPLE[:k][-20:], SAMPLE[k:][:20]))
        self.assert_back_to_idle()


if __name__ == "__main__":
    unittest.main()
