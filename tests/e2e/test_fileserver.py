"""The static file service end to end: redirects, listings byte for byte,
content with its fields, conditional requests, byte ranges, HEAD, the log
entry per request, refusals of paths outside the tree, 403 for a file the
server may not read, and descriptors that never leak."""

import os
import re
import shutil
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from harness import Pier, PierTestCase, ReplyReader, connect, exchange, get, read_until_close, request

MODIFIED = 784111777  # Sun, 06 Nov 1994 08:49:37 GMT
MODIFIED_TEXT = "Sun, 06 Nov 1994 08:49:37 GMT"
SECOND_BEFORE = "Sun, 06 Nov 1994 08:49:36 GMT"
SECOND_AFTER = "Sun, 06 Nov 1994 08:49:38 GMT"
TEXT = "text/plain; charset=utf-8"
HTML = "text/html; charset=utf-8"


def write(root, name, data=b"", mtime=None):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, ns=(mtime, mtime))
    return path


def make_served_tree(root):
    # a.txt: ten bytes, modified half a second after MODIFIED.
    write(root, "a.txt", b"0123456789", mtime=MODIFIED * 10**9 + 500_000_000)
    write(root, "empty.txt")
    write(root, "epoch.txt", b"old", mtime=0)
    write(root, "site/index.html", b"<p>site</p>")
    write(root, "upper/INDEX.HTML", b"<p>upper</p>")
    write(root, "nested/index.html/inner.txt", b"inner")
    write(root, "sniff/page", b"  <HTML><body>x</body>")
    write(root, "sniff/blob", b"\x00\x01\x02binary")
    write(root, "sniff/doc", b"%PDF-1.4 ...")
    write(root, "sniff/plain", b"\x1b[1mjust text\n")
    write(root, "sniff/nothing")
    for name in ["b.txt", "A.txt", "my file&co.txt", "a:b", "x?y#z", '<i>"q"', "*", "caf\u00e9", ".env"]:
        write(root, "docs/" + name, b"x")
    os.mkdir(os.path.join(root, "docs/sub"))
    os.symlink("sub", os.path.join(root, "docs/link"))
    os.makedirs(os.path.join(root, "stars/*"))
    os.makedirs(os.path.join(root, "my docs"))
    os.makedirs(os.path.join(root, "empty"))
    os.utime(os.path.join(root, "empty"), (MODIFIED, MODIFIED))
    os.mkfifo(os.path.join(root, "pipe"))


def drain(reader, count):
    """Reads and drops count body bytes after a header read with ReplyReader."""
    taken = min(count, len(reader.buffer))
    reader.buffer = reader.buffer[taken:]
    while taken < count:
        data = reader.s.recv(min(1 << 20, count - taken))
        if not data:
            return taken
        taken += len(data)
    return taken


def raw_get(target, headers=b""):
    return request(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n" + headers + b"\r\n")


class Redirects(PierTestCase):
    make_tree = classmethod(lambda cls, root: make_served_tree(root))

    def test_canonical_form_and_index_redirects(self):
        cases = [
            ("GET", "/docs", "docs/"),
            ("GET", "/docs?sort=1", "docs/?sort=1"),
            ("HEAD", "/docs", "docs/"),
            ("POST", "/docs", "docs/"),
            ("GET", "/site/index.html", "./"),
            ("GET", "/site/index.html?v=2", "./?v=2"),
            ("GET", "/index.html", "./"),  # no such file: never looked for
            ("GET", "/a.txt/", "../a.txt"),
            ("GET", "/a.txt/?q=%41", "../a.txt?q=%41"),
            ("GET", "/my%20docs", "my docs/"),  # built from the decoded path, not re-encoded
            ("GET", "/docs/link", "link/"),
        ]
        for method, target, location in cases:
            with self.subTest(method=method, target=target):
                reply = get(target, method=method)
                self.assertEqual(reply.status, 301)
                self.assertEqual(reply.header("Location"), location)
                self.assertIsNone(reply.header("Content-Type"))
                self.assertEqual(reply.body, b"")
                if method != "HEAD":
                    self.assertEqual(reply.header("Content-Length"), "0")

    def test_index_pages_replace_listings(self):
        reply = get("/site/")
        self.assertEqual((reply.status, reply.header("Content-Type"), reply.body), (200, HTML, b"<p>site</p>"))
        # A directory named index.html takes the place of its parent.
        reply = get("/nested/")
        self.assertEqual(reply.body, b'<pre>\n<a href="inner.txt">inner.txt</a>\n</pre>\n')
        # The redirect test is case-sensitive.
        reply = get("/upper/INDEX.HTML")
        self.assertEqual((reply.status, reply.body), (200, b"<p>upper</p>"))

    def test_failure_replies(self):
        cases = [
            (b"/a.txt/b", 404, b"404 page not found\n"),
            (b"/nothing", 404, b"404 page not found\n"),
            (b"/docs/b.txt/deeper/still", 404, b"404 page not found\n"),
            (b"/a%00b", 500, b"500 Internal Server Error\n"),
            (b"/" + b"n" * 300, 500, b"500 Internal Server Error\n"),
        ]
        for target, status, body in cases:
            with self.subTest(target=target[:40]):
                reply = raw_get(target)
                self.assertEqual(reply.status, status)
                self.assertEqual(reply.body, body)
                self.assertEqual(reply.header("Content-Type"), TEXT)
                self.assertEqual(reply.header("X-Content-Type-Options"), "nosniff")

    def test_nothing_outside_the_tree(self):
        secret = os.path.join(os.path.dirname(self.root), "outside-" + os.path.basename(self.root))
        write(os.path.dirname(secret), os.path.basename(secret), b"TOP SECRET")
        try:
            name = os.path.basename(secret).encode()
            for target in [b"/../" + name, b"/%2e%2e/" + name, b"/docs/..%2f..%2f" + name, b"/%2E%2E%2F" + name,
                           b"/docs/../../" + name, b"/..\\" + name, b"//../" + name]:
                with self.subTest(target=target):
                    raw = b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n"
                    reply = exchange(raw)
                    self.assertNotIn(b"TOP SECRET", reply)
        finally:
            os.unlink(secret)

    def test_every_method_is_served_alike(self):
        expected = get("/a.txt")
        for method in ["POST", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"]:
            with self.subTest(method=method):
                reply = request(("%s /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n" % method).encode())
                self.assertEqual((reply.status, reply.body), (200, b"0123456789"))
                self.assertEqual(reply.header("Content-Type"), expected.header("Content-Type"))
                self.assertIsNone(reply.header("Allow"))


class Listings(PierTestCase):
    make_tree = classmethod(lambda cls, root: make_served_tree(root))

    def test_listing_byte_for_byte(self):
        reply = get("/docs/")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), HTML)
        self.assertIsNotNone(reply.header("Last-Modified"))
        self.assertEqual(reply.body, (
            '<pre>\n'
            '<a href="*">*</a>\n'
            '<a href=".env">.env</a>\n'
            '<a href="%3Ci%3E%22q%22">&lt;i&gt;&#34;q&#34;</a>\n'
            '<a href="A.txt">A.txt</a>\n'
            '<a href="./a:b">a:b</a>\n'
            '<a href="b.txt">b.txt</a>\n'
            '<a href="caf%C3%A9">caf\u00e9</a>\n'
            '<a href="link">link</a>\n'
            '<a href="my%20file&co.txt">my file&amp;co.txt</a>\n'
            '<a href="sub/">sub/</a>\n'
            '<a href="x%3Fy%23z">x?y#z</a>\n'
            '</pre>\n').encode())

    def test_small_listings(self):
        self.assertEqual(get("/empty/").body, b"<pre>\n</pre>\n")
        self.assertEqual(get("/stars/").body, b'<pre>\n<a href="%2A/">*/</a>\n</pre>\n')

    def test_head_of_a_listing(self):
        full = get("/docs/")
        head = get("/docs/", method="HEAD")
        self.assertEqual(head.status, 200)
        self.assertEqual(head.header("Content-Type"), HTML)
        self.assertEqual(head.body, b"")
        self.assertEqual(head.header("Last-Modified"), full.header("Last-Modified"))

    def test_directory_if_modified_since(self):
        reply = get("/empty/", {"If-Modified-Since": MODIFIED_TEXT})
        self.assertEqual(reply.status, 304)
        self.assertIsNone(reply.header("Last-Modified"))
        self.assertIsNone(reply.header("Content-Type"))
        reply = get("/empty/", {"If-Modified-Since": SECOND_BEFORE})
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Last-Modified"), MODIFIED_TEXT)
        # Other conditions and ranges do not apply to listings.
        reply = get("/empty/", {"If-Match": '"x"', "Range": "bytes=0-1", "If-None-Match": "*"})
        self.assertEqual((reply.status, reply.body), (200, b"<pre>\n</pre>\n"))


LINK_KEEPS = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~$&+,/:;=@")
HTML_ESCAPES = {ord("&"): b"&amp;", ord("<"): b"&lt;", ord(">"): b"&gt;", ord('"'): b"&#34;", ord("'"): b"&#39;"}


def listing_page(entries):
    """The page a listing must be, made here from the rules alone: entries
    are (name bytes, is a directory)."""
    lines = [b"<pre>\n"]
    for name, is_directory in sorted(entries):
        display = name + b"/" if is_directory else name
        target = b"*" if display == b"*" else b"".join(
            bytes([c]) if c in LINK_KEEPS else b"%%%02X" % c for c in display)
        if b":" in target.split(b"/", 1)[0]:
            target = b"./" + target
        text = b"".join(HTML_ESCAPES.get(c, bytes([c])) for c in display)
        lines.append(b'<a href="' + target + b'">' + text + b"</a>\n")
    lines.append(b"</pre>\n")
    return b"".join(lines)


class LargeListings(PierTestCase):
    """A directory of 20,000 entries of every kind of name, listed while
    the listing is made and sent in pieces: the same page, head and log
    entry as any listing."""

    SHAPES = ["f%05d", "same-long-prefix-%05d", "x?y#%d", "a:%d", '<i>"%d"', "my file&%d.txt", "caf\u00e9-%d",
              "%d", ".env%d", "Z%d", "\u00ff%d"]

    @classmethod
    def make_tree(cls, root):
        big = os.path.join(root, "big")
        os.mkdir(big)
        cls.entries = [(os.fsencode("*"), False)]
        for i in range(20000):
            name = cls.SHAPES[i % len(cls.SHAPES)] % i
            cls.entries.append((os.fsencode(name), i % 7 == 0))
        for name, is_directory in cls.entries:
            path = os.path.join(os.fsencode(big), name)
            if is_directory:
                os.mkdir(path)
            else:
                os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o644))

    def test_a_large_listing_byte_for_byte(self):
        reply = get("/big/")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), HTML)
        self.assertEqual(reply.header("Transfer-Encoding"), "chunked")
        self.assertIsNotNone(reply.header("Last-Modified"))
        expected = listing_page(self.entries)
        self.assertEqual(len(reply.body), len(expected))
        self.assertTrue(reply.body == expected, "the listing's bytes differ")
        head = get("/big/", method="HEAD")
        self.assertEqual(head.names(), [n for n in reply.names() if n != "Transfer-Encoding"])
        self.assertEqual(head.body, b"")
        self.pier.wait_log(b"Serving file: /big/")
        self.assertEqual(self.pier.log_lines()[-2:], [b"Serving file: /big/", b"Serving file: /big/"])

    def test_small_requests_on_other_connections_meanwhile(self):
        # Several listings at once, and small requests between them: every
        # reply whole and in order.
        expected = listing_page(self.entries)
        listers = [connect(timeout=30) for _ in range(4)]
        try:
            for s in listers:
                s.sendall(b"GET /big/ HTTP/1.1\r\nHost: x\r\n\r\n" * 2)
            for _ in range(20):
                self.assertEqual(get("/big/f00011").status, 200)
            for s in listers:
                reader = ReplyReader(s)
                for _ in range(2):
                    self.assertTrue(reader.read().body == expected)
        finally:
            for s in listers:
                s.close()


class Content(PierTestCase):
    make_tree = classmethod(lambda cls, root: make_served_tree(root))

    def test_whole_file_fields(self):
        reply = get("/a.txt")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Last-Modified"), MODIFIED_TEXT)
        self.assertEqual(reply.header("Content-Type"), TEXT)
        self.assertEqual(reply.header("Accept-Ranges"), "bytes")
        self.assertEqual(reply.header("Content-Length"), "10")
        self.assertEqual(reply.body, b"0123456789")
        head = get("/a.txt", method="HEAD")
        self.assertEqual((head.status, head.body), (200, b""))
        for name in ["Last-Modified", "Content-Type", "Accept-Ranges", "Content-Length"]:
            self.assertEqual(head.header(name), reply.header(name), name)

    def test_content_types(self):
        cases = [
            ("/sniff/page", HTML),
            ("/sniff/blob", "application/octet-stream"),
            ("/sniff/doc", "application/pdf"),
            ("/sniff/plain", TEXT),
            ("/sniff/nothing", TEXT),
            ("/site/", HTML),
            ("/empty.txt", TEXT),
        ]
        for target, content_type in cases:
            with self.subTest(target=target):
                reply = get(target)
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.header("Content-Type"), content_type)

    def test_empty_and_epoch_files(self):
        reply = get("/empty.txt", {"Range": "bytes=0-"})
        self.assertEqual((reply.status, reply.header("Content-Length"), reply.body), (200, "0", b""))
        reply = get("/epoch.txt", {"If-Modified-Since": MODIFIED_TEXT})
        self.assertEqual((reply.status, reply.body), (200, b"old"))
        self.assertIsNone(reply.header("Last-Modified"))

    def test_a_named_pipe_never_stalls(self):
        with connect() as s:
            s.sendall(b"GET /pipe HTTP/1.1\r\nHost: x\r\n\r\nGET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            reader = ReplyReader(s)
            first = reader.read()
            self.assertEqual((first.status, first.body), (500, b"seeker can't seek\n"))
            self.assertEqual(reader.read().body, b"0123456789")

    def test_conditional_requests(self):
        cases = [
            ("GET", {"If-Modified-Since": MODIFIED_TEXT}, 304),
            ("GET", {"If-Modified-Since": "Sunday, 06-Nov-94 08:49:37 GMT"}, 304),
            ("GET", {"If-Modified-Since": "Sun Nov  6 08:49:37 1994"}, 304),
            ("GET", {"If-Modified-Since": SECOND_BEFORE}, 200),
            ("GET", {"If-Modified-Since": "not a date"}, 200),
            ("POST", {"If-Modified-Since": MODIFIED_TEXT}, 200),
            ("GET", {"If-None-Match": "*"}, 304),
            ("HEAD", {"If-None-Match": "*"}, 304),
            ("POST", {"If-None-Match": "*"}, 412),
            ("GET", {"If-None-Match": '"a", W/"b"', "If-Modified-Since": MODIFIED_TEXT}, 200),
            ("GET", {"If-Match": "*"}, 200),
            ("GET", {"If-Match": '"abc"'}, 412),
            ("GET", {"If-Match": '"abc", *'}, 200),
            ("GET", {"If-Unmodified-Since": SECOND_BEFORE}, 412),
            ("GET", {"If-Unmodified-Since": MODIFIED_TEXT}, 200),
            ("GET", {"If-Match": '"x"', "If-None-Match": "*"}, 412),
        ]
        for method, headers, status in cases:
            with self.subTest(method=method, headers=headers):
                reply = get("/a.txt", headers, method=method)
                self.assertEqual(reply.status, status)
                self.assertEqual(reply.header("Last-Modified"), MODIFIED_TEXT)
                if status in (304, 412):
                    self.assertIsNone(reply.header("Content-Type"))
                    self.assertEqual(reply.body, b"")
                if status == 304:
                    self.assertIsNone(reply.header("Content-Length"))

    def test_single_ranges(self):
        cases = [
            ("bytes=0-0", "bytes 0-0/10", b"0"),
            ("bytes=-3", "bytes 7-9/10", b"789"),
            ("bytes=5-", "bytes 5-9/10", b"56789"),
            ("bytes=5-100", "bytes 5-9/10", b"56789"),
            ("bytes=10-,0-1", "bytes 0-1/10", b"01"),
        ]
        for value, content_range, body in cases:
            with self.subTest(range=value):
                reply = get("/a.txt", {"Range": value})
                self.assertEqual(reply.status, 206)
                self.assertEqual(reply.header("Content-Range"), content_range)
                self.assertEqual(reply.header("Content-Length"), str(len(body)))
                self.assertEqual(reply.header("Content-Type"), TEXT)
                self.assertEqual(reply.body, body)
        reply = request(b"POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nRange: bytes=0-1\r\n"
                        b"If-Range: \"tag\"\r\n\r\n")
        self.assertEqual((reply.status, reply.body), (206, b"01"))

    def test_unsatisfiable_and_ignored_ranges(self):
        cases = [
            ("bytes=10-", 416, b"invalid range: failed to overlap\n", "bytes */10"),
            ("bytes=-0", 416, b"invalid range: failed to overlap\n", "bytes */10"),
            ("bytes=abc", 416, b"invalid range\n", None),
            ("items=0-1", 416, b"invalid range\n", None),
            ("bytes=5-3", 416, b"invalid range\n", None),
            ("bytes=", 200, b"0123456789", None),
            ("bytes=0-5,3-8", 200, b"0123456789", None),
        ]
        for value, status, body, content_range in cases:
            with self.subTest(range=value):
                reply = get("/a.txt", {"Range": value})
                self.assertEqual((reply.status, reply.body), (status, body))
                self.assertEqual(reply.header("Content-Range"), content_range)
                if status == 416:
                    self.assertEqual(reply.header("Content-Type"), TEXT)
                    self.assertEqual(reply.header("Last-Modified"), MODIFIED_TEXT)

    def test_if_range(self):
        cases = [('"tag"', 200), (MODIFIED_TEXT, 206), (SECOND_AFTER, 200), ("junk", 200)]
        for value, status in cases:
            with self.subTest(if_range=value):
                reply = get("/a.txt", {"Range": "bytes=0-1", "If-Range": value})
                self.assertEqual(reply.status, status)

    def test_multipart_ranges(self):
        reply = get("/a.txt", {"Range": "bytes=0-1,5-6"})
        self.assertEqual(reply.status, 206)
        match = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{60})", reply.header("Content-Type"))
        self.assertIsNotNone(match, reply.header("Content-Type"))
        boundary = match.group(1).encode()
        expected = (b"--" + boundary + b"\r\nContent-Range: bytes 0-1/10\r\nContent-Type: " + TEXT.encode() +
                    b"\r\n\r\n01\r\n--" + boundary + b"\r\nContent-Range: bytes 5-6/10\r\nContent-Type: " +
                    TEXT.encode() + b"\r\n\r\n56\r\n--" + boundary + b"--\r\n")
        self.assertEqual(reply.header("Content-Length"), "346")
        self.assertEqual(reply.body, expected)
        self.assertIsNone(reply.header("Content-Range"))
        self.assertNotEqual(get("/a.txt", {"Range": "bytes=0-1,5-6"}).header("Content-Type"),
                            reply.header("Content-Type"))
        whole = get("/a.txt", {"Range": "bytes=0-4,5-9"})
        self.assertEqual(whole.status, 206)
        self.assertIn(b"\r\n\r\n01234\r\n", whole.body)
        head = get("/a.txt", {"Range": "bytes=0-1,5-6"}, method="HEAD")
        self.assertEqual((head.status, head.header("Content-Length"), head.body), (206, "346", b""))

    def test_replies_on_one_kept_alive_connection(self):
        with connect() as s:
            reader = ReplyReader(s)
            for target, extra, status in [(b"/a.txt", b"Range: bytes=1-2,4-5\r\n", 206), (b"/docs", b"", 301),
                                          (b"/nothing", b"", 404), (b"/docs/", b"", 200),
                                          (b"/a.txt", b"If-None-Match: *\r\n", 304), (b"/a.txt", b"", 200)]:
                s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n" + extra + b"\r\n")
                self.assertEqual(reader.read().status, status, target)


class LogEntries(PierTestCase):
    make_tree = classmethod(lambda cls, root: make_served_tree(root))

    def test_one_entry_per_request_with_the_decoded_path(self):
        get("/")
        get("/docs/my%20file&co.txt?x=1")
        get("/index.html")
        get("/a.txt", method="HEAD")
        request(b"POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc")
        get("/ws/")
        get("/nothing")
        get("/docs/../a.txt")  # cleaned by the route table before it gets here
        self.pier.wait_log(b"Serving file: /nothing")
        lines = [line for line in self.pier.log_lines() if line.startswith(b"Serving file:")]
        self.assertEqual(lines, [b"Serving file: /", b"Serving file: /docs/my file&co.txt",
                                 b"Serving file: /index.html", b"Serving file: /a.txt", b"Serving file: /a.txt",
                                 b"Serving file: /ws/", b"Serving file: /nothing"])


class BigAndChangingFiles(PierTestCase):
    SIZE = 64 << 20

    @classmethod
    def make_tree(cls, root):
        with open(os.path.join(root, "big.bin"), "wb") as f:
            f.truncate(1 << 30)  # sparse: 1 GiB that takes no disk
        for name in ["shrinks.bin", "grows.bin"]:
            with open(os.path.join(root, name), "wb") as f:
                f.write(b"\xab" * cls.SIZE)

    def rss_kib(self):
        with open("/proc/%d/status" % self.pier.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])

    @unittest.skipIf(os.environ.get("PIER_TSAN") == "1",
                     "ThreadSanitizer's shadow memory grows with the memory the process touches")
    def test_a_gigabyte_in_constant_memory(self):
        before = self.rss_kib()
        with connect(timeout=60) as s:
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            reader = ReplyReader(s)
            reply = reader.read(head=True)  # the header only; the body is counted below
            self.assertEqual(reply.header("Content-Length"), str(1 << 30))
            self.assertEqual(drain(reader, 1 << 30), 1 << 30)
        self.assertLess(self.rss_kib() - before, 16 * 1024)

    def test_a_shrinking_file_ends_the_body_and_the_connection(self):
        with connect(timeout=30) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            s.sendall(b"GET /shrinks.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            reader = ReplyReader(s)
            reply = reader.read(head=True)
            self.assertEqual(reply.header("Content-Length"), str(self.SIZE))
            time.sleep(0.2)
            os.truncate(os.path.join(self.root, "shrinks.bin"), 1 << 20)
            self.assertLess(drain(reader, self.SIZE), self.SIZE)  # ends early: the server closed

    def test_a_growing_file_is_sent_up_to_its_size_at_open(self):
        with connect(timeout=30) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            s.sendall(b"GET /grows.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            reader = ReplyReader(s)
            reply = reader.read(head=True)
            time.sleep(0.2)
            with open(os.path.join(self.root, "grows.bin"), "ab") as f:
                f.write(b"\xcd" * (1 << 20))
            self.assertEqual(drain(reader, self.SIZE), self.SIZE)
            s.sendall(b"GET /grows.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-0\r\n\r\n")
            self.assertEqual(reader.read().body, b"\xab")  # the connection was kept


class Descriptors(PierTestCase):
    make_tree = classmethod(lambda cls, root: make_served_tree(root))

    def settled_descriptors(self, expected=None):
        """Descriptors beside the few small files each loop keeps open."""
        deadline = time.time() + 5
        count = self.pier.descriptors_beside_kept_files()
        while time.time() < deadline and count != expected:
            time.sleep(0.05)
            count, last = self.pier.descriptors_beside_kept_files(), count
            if expected is None and count == last:
                break
        return count

    def test_no_descriptor_outlives_its_request(self):
        # Every event loop sets up its own descriptors on its first
        # connection; those stay, so they are counted before the workload.
        for _ in range(4 * (os.cpu_count() or 1)):
            get("/a.txt")
        idle = self.settled_descriptors()
        for target, extra in [("/a.txt", {}), ("/docs/", {}), ("/site/", {}), ("/docs", {}), ("/nothing", {}),
                              ("/a.txt/b", {}), ("/pipe", {}), ("/sniff/page", {}),
                              ("/a.txt", {"Range": "bytes=0-1,4-5"}), ("/a.txt", {"Range": "bytes=0-1"}),
                              ("/a.txt", {"Range": "bytes=x"}), ("/a.txt", {"If-None-Match": "*"}),
                              ("/site/", {"If-Match": '"x"'})]:
            get(target, extra)
            get(target, extra, method="HEAD")
        # A client that leaves in the middle of a reply.
        for _ in range(5):
            with connect() as s:
                s.sendall(b"GET /docs/ HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(self.settled_descriptors(idle), idle)


class ChangesBetweenRequests(PierTestCase):
    """A small file served again may come from a descriptor its loop kept
    open; every change to the tree between two requests on one connection
    must still show in the second reply."""

    def prepare(self):
        for name in ["f.txt", "other.txt", "new.txt"]:
            path = os.path.join(self.root, name)
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            elif os.path.lexists(path):
                os.unlink(path)
        write(self.root, "f.txt", b"first")
        write(self.root, "other.txt", b"other")

    def test_every_change_shows_in_the_next_reply(self):
        def replace(path):
            write(self.root, "new.txt", b"replaced")
            os.rename(os.path.join(self.root, "new.txt"), path)

        def rewrite_in_place(path):
            with open(path, "r+b") as f:
                f.write(b"FIRST")

        def repoint(path):
            os.unlink(path)
            os.symlink("other.txt", path)

        def directory(path):
            os.unlink(path)
            os.mkdir(path)

        cases = [
            ("replaced", replace, (200, b"replaced")),
            ("truncated", lambda path: os.truncate(path, 2), (200, b"fi")),
            ("grown", lambda path: open(path, "ab").write(b"+more"), (200, b"first+more")),
            ("rewritten in place", rewrite_in_place, (200, b"FIRST")),
            ("removed", lambda path: os.unlink(path), (404, b"404 page not found\n")),
            ("a symlink pointed elsewhere", repoint, (200, b"other")),
            ("a directory in its place", directory, (301, b"")),
        ]
        # Once right after the files were written, and once after they were
        # left alone long enough for their loop to remember their bytes.
        for settle in (0, 1.2):
            self.prepare()
            for number in range(len(cases)):
                write(self.root, "f%d.txt" % number, b"first")
            time.sleep(settle)
            with self.subTest(change="none, a range of it", settled=settle > 0), connect() as s:
                reader = ReplyReader(s)
                for _ in range(3):  # the later ones from the kept descriptor, or the bytes remembered
                    s.sendall(b"GET /f0.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=1-3\r\n\r\n")
                    reply = reader.read()
                    self.assertEqual((reply.status, reply.header("Content-Range"), reply.body),
                                     (206, "bytes 1-3/5", b"irs"))
            for number, (change, apply, expected) in enumerate(cases):
                with self.subTest(change=change, settled=settle > 0):
                    target = b"GET /f%d.txt HTTP/1.1\r\nHost: x\r\n\r\n" % number
                    with connect() as s:
                        reader = ReplyReader(s)
                        # Twice, so that the second one is served from a kept descriptor.
                        for _ in range(2):
                            s.sendall(target)
                            self.assertEqual(reader.read().body, b"first")
                        apply(os.path.join(self.root, "f%d.txt" % number))
                        s.sendall(target)
                        reply = reader.read()
                        self.assertEqual((reply.status, reply.body), expected)
                        if reply.status == 200:
                            self.assertEqual(reply.header("Content-Length"), str(len(expected[1])))
            for number in range(len(cases)):
                path = os.path.join(self.root, "f%d.txt" % number)
                if os.path.isdir(path) and not os.path.islink(path):
                    os.rmdir(path)
                elif os.path.lexists(path):
                    os.unlink(path)

    def test_each_reply_names_its_own_modification_time(self):
        # Two files with their own times in turn, then one of them touched:
        # each reply carries the time its file has at that moment.
        self.prepare()
        path = os.path.join(self.root, "f.txt")
        os.utime(path, (MODIFIED, MODIFIED))
        os.utime(os.path.join(self.root, "other.txt"), (MODIFIED + 1, MODIFIED + 1))

        def last_modified(reader, s, name):
            s.sendall(b"GET /" + name + b" HTTP/1.1\r\nHost: x\r\n\r\n")
            return reader.read().header("Last-Modified")

        with connect() as s:
            reader = ReplyReader(s)
            for _ in range(2):
                self.assertEqual(last_modified(reader, s, b"f.txt"), MODIFIED_TEXT)
                self.assertEqual(last_modified(reader, s, b"other.txt"), SECOND_AFTER)
            os.utime(path, (MODIFIED - 1, MODIFIED - 1))
            self.assertEqual(last_modified(reader, s, b"f.txt"), SECOND_BEFORE)


class Unprivileged(unittest.TestCase):
    """Runs pier as an ordinary user, so that access to a file can be denied."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="pier-root-")
        os.chmod(cls.root, 0o755)
        write(cls.root, "open.txt", b"open")
        os.chmod(write(cls.root, "secret.txt", b"secret"), 0o000)
        os.makedirs(os.path.join(cls.root, "locked"))
        write(cls.root, "locked/inside.txt", b"inside")
        os.chmod(os.path.join(cls.root, "locked"), 0o000)
        wrapper = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        cls.pier = Pier(cls.root, wrapper=wrapper).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.pier.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_denied_access_is_403(self):
        self.assertEqual(get("/open.txt").body, b"open")
        for target in ["/secret.txt", "/locked/", "/locked/inside.txt"]:
            with self.subTest(target=target):
                reply = get(target)
                self.assertEqual((reply.status, reply.body), (403, b"403 Forbidden\n"))
        # The redirect for a directory comes after the open, which is denied.
        self.assertEqual(get("/locked").status, 403)

    def test_a_permission_taken_away_between_two_requests_shows_at_once(self):
        path = os.path.join(self.root, "open.txt")
        with connect() as s:
            reader = ReplyReader(s)
            for _ in range(2):
                s.sendall(b"GET /open.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(reader.read().body, b"open")
            os.chmod(path, 0o000)
            try:
                s.sendall(b"GET /open.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                reply = reader.read()
                self.assertEqual((reply.status, reply.body), (403, b"403 Forbidden\n"))
            finally:
                os.chmod(path, 0o644)


if __name__ == "__main__":
    unittest.main()
