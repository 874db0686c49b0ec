"""WebSocket frames as a client sends them, built byte by byte so that a test
can also send what no well-behaved client would (no mask, reserved bits, a
declared length other than the payload's). Shared by the end-to-end and the
fault tests."""

import struct

DEFAULT_KEY = b"\x11\x22\x33\x44"


def mask(payload, key=DEFAULT_KEY):
    """XOR with the repeated 4-byte key, as one big integer so that a payload
    of megabytes is masked at once rather than a byte at a time."""
    if not payload:
        return b""
    n = len(payload)
    stream = (key * (n // 4 + 1))[:n]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(stream, "big")).to_bytes(n, "big")


def client_frame(opcode, payload=b"", fin=True, masked=True, rsv=0, key=DEFAULT_KEY, length=None):
    """One client frame, final and masked unless told otherwise; length
    overrides the declared length (the payload is sent as given)."""
    declared = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | rsv | opcode])
    bit = 0x80 if masked else 0
    if declared <= 125:
        head += bytes([bit | declared])
    elif declared <= 0xFFFF:
        head += bytes([bit | 126]) + struct.pack(">H", declared)
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", declared)
    if masked:
        return head + key + mask(payload, key)
    return head + payload
