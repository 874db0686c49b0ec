"""pier against curl: ranges, conditional requests, HEAD, redirects, listings,
percent-encoded names, HTTP/1.0 and connection reuse, as a command-line
client does them."""

import email.utils
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import PierTestCase

BASE = "http://127.0.0.1:9000"
NUMBERS = b"".join(b"%d\n" % n for n in range(1, 201))
BLOB = bytes((i * 131 + 17) % 251 for i in range(300 * 1024))
LISTED = {"A.txt": b"upper\n", "b.txt": b"lower\n", "my file&co.txt": b"ampersand\n",
          "100% real.txt": b"percent\n", "caf\u00e9.txt": b"accent\n", "a:b": b"colon\n"}


class Curl(PierTestCase):
    @classmethod
    def make_tree(cls, root):
        with open(os.path.join(root, "numbers.txt"), "wb") as f:
            f.write(NUMBERS)
        with open(os.path.join(root, "blob.bin"), "wb") as f:
            f.write(BLOB)
        os.makedirs(os.path.join(root, "docs", "sub"))
        for name, content in LISTED.items():
            with open(os.path.join(root, "docs", name), "wb") as f:
                f.write(content)
        os.makedirs(os.path.join(root, "site"))
        with open(os.path.join(root, "site", "index.html"), "wb") as f:
            f.write(b"<!doctype html><title>site</title>\n")

    @classmethod
    def setUpClass(cls):
        cls.curl_path = shutil.which("curl")
        super().setUpClass()

    def setUp(self):
        self.assertIsNotNone(self.curl_path, "curl is not on PATH; install it with `scripts/setup`")
        self.scratch = tempfile.mkdtemp(prefix="pier-curl-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def curl(self, *args, urls=None):
        """Runs curl with `args` on one URL (the last argument) or on each of
        `urls` in turn, all in one curl process so that it may reuse its
        connection; an entry of `urls` may be (url, [arguments for it alone]).
        Returns, per URL, its -w facts, the header fields of its last reply
        (names lower-cased, the status line as "status-line") and its body."""
        if urls is None:
            urls, args = [args[-1]], args[:-1]
        command = [self.curl_path, "-sS", "--max-time", "20"]
        files = []
        for n, entry in enumerate(urls):
            url, own = entry if isinstance(entry, tuple) else (entry, [])
            body, heads = os.path.join(self.scratch, "body%d" % n), os.path.join(self.scratch, "head%d" % n)
            for stale in (body, heads):
                if os.path.exists(stale):
                    os.remove(stale)
            files.append((body, heads))
            if n:
                command.append("--next")
            command += list(args) + own + ["-o", body, "-D", heads, "-w", "%{json}\\n", url]
        result = subprocess.run(command, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, "curl %s failed: %s" % (" ".join(args), result.stderr.decode()))
        facts = [json.loads(line) for line in result.stdout.decode().splitlines() if line.startswith("{")]
        self.assertEqual(len(facts), len(urls), result.stdout)
        replies = []
        for info, (body, heads) in zip(facts, files):
            with open(heads, "rb") as f:
                last = f.read().decode("latin-1").strip("\r\n").split("\r\n\r\n")[-1].split("\r\n")
            headers = {"status-line": last[0]}
            for line in last[1:]:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
            content = b""
            if os.path.exists(body):
                with open(body, "rb") as f:
                    content = f.read()
            replies.append((info, headers, content))
        return replies if len(urls) > 1 else replies[0]

    def test_single_ranges(self):
        cases = [("10-19", "numbers.txt", NUMBERS, 10, 20), ("-5", "numbers.txt", NUMBERS, len(NUMBERS) - 5, len(NUMBERS)),
                 ("300000-", "blob.bin", BLOB, 300000, len(BLOB)), ("0-0", "blob.bin", BLOB, 0, 1),
                 ("1000-99999999", "blob.bin", BLOB, 1000, len(BLOB))]
        for spec, name, content, first, end in cases:
            with self.subTest(range=spec):
                info, headers, body = self.curl("-r", spec, BASE + "/" + name)
                self.assertEqual(info["http_code"], 206)
                self.assertEqual(headers["content-range"], "bytes %d-%d/%d" % (first, end - 1, len(content)))
                self.assertEqual(body, content[first:end])

    def test_multipart_ranges_hold_each_part(self):
        ranges = [(0, 1), (5, 6), (100000, 100999), (len(BLOB) - 10, len(BLOB) - 1)]
        info, headers, body = self.curl("-r", ",".join("%d-%d" % r for r in ranges), BASE + "/blob.bin")
        self.assertEqual(info["http_code"], 206)
        kind, _, boundary = headers["content-type"].partition("; boundary=")
        self.assertEqual(kind, "multipart/byteranges")
        self.assertEqual(int(headers["content-length"]), len(body))
        delimiter = b"--" + boundary.encode()
        self.assertTrue(body.startswith(delimiter + b"\r\n") and body.endswith(b"\r\n" + delimiter + b"--\r\n"))
        parts = body[len(delimiter) + 2:-(len(delimiter) + 6)].split(b"\r\n" + delimiter + b"\r\n")
        self.assertEqual(len(parts), len(ranges))
        for part, (first, last) in zip(parts, ranges):
            head, _, content = part.partition(b"\r\n\r\n")
            self.assertEqual(head.split(b"\r\n"), [b"Content-Range: bytes %d-%d/%d" % (first, last, len(BLOB)),
                                                   b"Content-Type: application/octet-stream"])
            self.assertEqual(content, BLOB[first:last + 1])

    def test_range_outside_the_file_is_refused(self):
        info, headers, body = self.curl("-r", "999999-", BASE + "/numbers.txt")
        self.assertEqual(info["http_code"], 416)
        self.assertEqual(headers["content-range"], "bytes */%d" % len(NUMBERS))

    def test_conditional_requests_with_the_last_modified_received(self):
        _, headers, _ = self.curl("-I", BASE + "/numbers.txt")
        last_modified = headers["last-modified"]
        stamp = email.utils.parsedate_to_datetime(last_modified).timestamp()
        later = email.utils.formatdate(stamp + 86400, usegmt=True)
        cases = [(last_modified, 304, b""),                          # If-Modified-Since: not modified
                 ("Thu, 01 Jan 1970 00:00:01 GMT", 200, NUMBERS),   # modified since long ago
                 ("-" + later, 200, NUMBERS),                        # If-Unmodified-Since holds
                 ("-Thu, 01 Jan 1970 00:00:01 GMT", 412, b"")]      # If-Unmodified-Since fails
        for condition, status, content in cases:
            with self.subTest(condition=condition):
                info, got, body = self.curl("-z", condition, BASE + "/numbers.txt")
                self.assertEqual((info["http_code"], got["status-line"].split(" ")[1]), (status, str(status)))
                self.assertEqual(body, content)
                self.assertEqual(got.get("last-modified"), last_modified)
        # If-Unmodified-Since with the exact Last-Modified holds, so pier sends the
        # file; curl itself then judges the condition unmet, drops the body and
        # reports 304. What went over the wire is the status line curl saved.
        info, got, _ = self.curl("-z", "-" + last_modified, BASE + "/numbers.txt")
        self.assertTrue(got["status-line"].startswith("HTTP/1.1 200 "), got["status-line"])
        # curl -z also takes a local file's time: one newer than the served file gives 304.
        newer = os.path.join(self.scratch, "newer")
        open(newer, "w").close()
        self.assertEqual(self.curl("-z", newer, BASE + "/numbers.txt")[0]["http_code"], 304)

    def test_head_tells_the_size_and_type_and_sends_no_body(self):
        for path, content, kind in [("/numbers.txt", NUMBERS, "text/plain; charset=utf-8"),
                                    ("/blob.bin", BLOB, "application/octet-stream"),
                                    ("/docs/", None, "text/html; charset=utf-8"),
                                    ("/nothing", b"404 page not found\n", "text/plain; charset=utf-8")]:
            with self.subTest(path=path):
                # A GET follows the HEAD on the same connection: a stray body
                # after the HEAD reply would be read as the next reply.
                head, get = self.curl(urls=[(BASE + path, ["-I"]), BASE + path])
                info, headers, _ = head
                self.assertLess(info["time_total"], 5)
                self.assertEqual(headers["content-type"], kind)
                if content is not None:
                    self.assertEqual(headers["content-length"], str(len(content)))
                self.assertEqual(get[0]["num_connects"], 0)
                self.assertEqual(get[1]["content-type"], kind)

    def test_redirects_followed_to_the_canonical_url(self):
        cases = [("/docs", "/docs/", b'<a href="A.txt">A.txt</a>'),
                 ("/docs?sort=1", "/docs/?sort=1", b'<a href="A.txt">A.txt</a>'),
                 ("/site/index.html", "/site/", b"<title>site</title>"),
                 ("/numbers.txt/", "/numbers.txt", NUMBERS[:20])]
        for path, final, start in cases:
            with self.subTest(path=path):
                info, headers, body = self.curl("-L", BASE + path)
                self.assertEqual((info["http_code"], info["num_redirects"], info["url_effective"]), (200, 1, BASE + final))
                self.assertIn(start, body)
        info, headers, _ = self.curl(BASE + "/docs")
        self.assertEqual((info["http_code"], headers["location"]), (301, "docs/"))

    def test_listing_links_lead_to_the_files_with_percent_encoded_names(self):
        info, headers, body = self.curl(BASE + "/docs/")
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertEqual(body.decode(), "<pre>\n"
                         '<a href="100%25%20real.txt">100% real.txt</a>\n'
                         '<a href="A.txt">A.txt</a>\n'
                         '<a href="./a:b">a:b</a>\n'
                         '<a href="b.txt">b.txt</a>\n'
                         '<a href="caf%C3%A9.txt">caf\u00e9.txt</a>\n'
                         '<a href="my%20file&co.txt">my file&amp;co.txt</a>\n'
                         '<a href="sub/">sub/</a>\n'
                         "</pre>\n")
        by_target = {"100%25%20real.txt": "100% real.txt", "./a:b": "a:b", "caf%C3%A9.txt": "caf\u00e9.txt",
                     "my%20file&co.txt": "my file&co.txt"}
        for target, name in by_target.items():
            with self.subTest(target=target):
                info, _, content = self.curl(BASE + "/docs/" + target)
                self.assertEqual(info["http_code"], 200)
                self.assertEqual(content, LISTED[name])

    def test_http_1_0_gets_whole_replies_and_closed_connections(self):
        info, headers, body = self.curl("-0", BASE + "/numbers.txt")
        self.assertEqual(info["http_code"], 200)
        self.assertTrue(headers["status-line"].startswith("HTTP/1.0 200"), headers["status-line"])
        self.assertEqual(body, NUMBERS)
        # A listing has no length: for HTTP/1.0 its end is the end of the connection.
        info, headers, body = self.curl("-0", BASE + "/docs/")
        self.assertNotIn("transfer-encoding", headers)
        self.assertTrue(body.startswith(b"<pre>\n") and body.endswith(b"</pre>\n"))
        info, _, body = self.curl("-0", "-r", "5-9", BASE + "/blob.bin")
        self.assertEqual((info["http_code"], body), (206, BLOB[5:10]))
        first, second = self.curl("-0", urls=[BASE + "/numbers.txt", BASE + "/blob.bin"])
        self.assertEqual((first[0]["num_connects"], second[0]["num_connects"]), (1, 1))
        self.assertEqual(second[2], BLOB)

    def test_http_1_1_reuses_the_connection(self):
        replies = self.curl(urls=[BASE + "/numbers.txt", BASE + "/docs/", BASE + "/nothing", BASE + "/blob.bin"])
        self.assertEqual([r[0]["http_code"] for r in replies], [200, 200, 404, 200])
        self.assertEqual([r[0]["num_connects"] for r in replies], [1, 0, 0, 0])
        self.assertEqual(replies[2][2], b"404 page not found\n")
        self.assertEqual(replies[3][2], BLOB)

    def test_large_upload_with_expect_continue_then_the_next_request(self):
        upload = os.path.join(self.scratch, "upload")
        with open(upload, "wb") as f:
            f.write(BLOB * 4)
        first, second = self.curl("--data-binary", "@" + upload, "-H", "Expect: 100-continue",
                                  urls=[BASE + "/numbers.txt", BASE + "/site/"])
        self.assertEqual((first[0]["http_code"], first[2]), (200, NUMBERS))
        self.assertEqual(second[0]["http_code"], 200)
        self.assertIn(b"<title>site</title>", second[2])

    def test_compressed_request_gets_the_identity_encoding(self):
        info, headers, body = self.curl("--compressed", BASE + "/numbers.txt")
        self.assertNotIn("content-encoding", headers)
        self.assertEqual(body, NUMBERS)


if __name__ == "__main__":
    unittest.main()
