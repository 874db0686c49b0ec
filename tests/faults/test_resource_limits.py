"""The process at its limits: out of descriptors (the accept loop backs off and
service resumes) and short of memory while many large WebSocket messages
arrive at once (a failed allocation ends its own connection only)."""

import resource
import socket
import threading
import time
import unittest

from faults_common import (MiB, FaultTestCase, ReplyReader, client_frame, connect, recv_server_frame, status_kib,
                           ws_connect)

RETRY = b"http: Accept error: accept tcp [::]:9000: accept4: too many open files; retrying in "


class ResourceLimits(FaultTestCase):
    def limited(self, which, soft):
        """Lowers a soft limit of the running pier (raising a hard one may not be
        permitted) and restores it when the test ends."""
        before = resource.prlimit(self.pid, which)
        self.addCleanup(resource.prlimit, self.pid, which, before)
        resource.prlimit(self.pid, which, (soft, before[1]))
        return before

    def test_out_of_descriptors_the_accept_loop_backs_off_and_service_resumes(self):
        limit = self.idle[0] + 8
        before = self.limited(resource.RLIMIT_NOFILE, limit)
        held = []
        for _ in range(40):
            try:
                held.append(socket.create_connection(("127.0.0.1", 9000), timeout=5))
            except OSError:
                break
        self.pier.wait_log(RETRY + b"5ms")
        self.pier.wait_log(RETRY + b"10ms")
        # The connections that were accepted are served as well as the file
        # system allows: a reply or a close, never a crash.
        for s in held:
            s.sendall(b"GET /probe.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        time.sleep(0.3)
        self.assertIsNone(self.pier.process.poll())
        for s in held:
            s.close()
        resource.prlimit(self.pid, resource.RLIMIT_NOFILE, before)
        time.sleep(1.2)  # the back-off is at most one second
        self.assert_back_to_idle()
        self.assertEqual(self.pier.log().count(b"panic"), 0)

    def test_large_messages_under_a_memory_limit_end_only_their_own_connections(self):
        if status_kib(self.pid, "VmSize") > 64 * 1024 * 1024:
            self.skipTest("a sanitizer build reserves terabytes of address space")
        size = 60 * MiB
        payload = bytes(range(256)) * (size // 256)
        message = client_frame(2, payload)
        headroom = status_kib(self.pid, "VmSize") * 1024 + 300 * MiB
        before = self.limited(resource.RLIMIT_AS, headroom)

        ended_before = self.connection_ends()
        clients = [ws_connect(timeout=60) for _ in range(8)]
        outcomes = [None] * len(clients)

        def run(i):
            s, rest = clients[i]
            try:
                s.sendall(message)
                opcode, echoed, _ = recv_server_frame(s, rest)
                if opcode == 2:
                    outcomes[i] = "echoed" if echoed == payload else "corrupted"
                else:
                    outcomes[i] = "closed %d %r" % (opcode, echoed[:2])
            except (OSError, EOFError):
                outcomes[i] = "dropped"
            finally:
                s.close()

        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(clients))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertNotIn("corrupted", outcomes)
        self.assertNotIn(None, outcomes)
        self.assertIsNone(self.pier.process.poll(), "pier ended under the memory limit")
        self.assertEqual(self.pier.log().count(b"panic"), 0)

        # With the memory back, a large message goes through again.
        resource.prlimit(self.pid, resource.RLIMIT_AS, before)
        s, rest = ws_connect(timeout=60)
        with s:
            s.sendall(message)
            opcode, echoed, _ = recv_server_frame(s, rest)
        self.assertEqual((opcode, echoed == payload), (2, True))
        self.assert_back_to_idle()
        print("\nunder the memory limit: %s" % sorted(outcomes))
        # Every connection's end is logged (the read limit, a read or a write
        # error), even when memory ran out on the way.
        deadline = time.time() + 3
        while self.connection_ends() - ended_before < len(clients) + 1 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.connection_ends() - ended_before, len(clients) + 1,
                         "connections that ended without a log entry")

    def connection_ends(self):
        log = self.pier.log()
        return log.count(b" Read error: ") + log.count(b" Write error: ")


if __name__ == "__main__":
    unittest.main()
