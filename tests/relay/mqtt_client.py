"""A small MQTT 3.1.1 client over a plain socket, for tests that play a hostile or
careless client of the broker: log in with any user, password, client id and last
will, publish and subscribe, and read what arrives. One connection, blocking calls
with a time limit; nothing is retried."""

import socket
import struct
import time

CONNECT, CONNACK, PUBLISH, PUBACK, SUBSCRIBE, SUBACK, DISCONNECT = 1, 2, 3, 4, 8, 9, 14


def _string(text):
    data = text.encode("latin-1") if isinstance(text, str) else text
    return struct.pack("!H", len(data)) + data


def _packet(kind, flags, body):
    length, encoded = len(body), b""
    while True:
        digit, length = length % 128, length // 128
        encoded += bytes([digit | (0x80 if length else 0)])
        if not length:
            break
    return bytes([(kind << 4) | flags]) + encoded + body


class MqttClient:
    def __init__(self, port, timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.timeout = timeout
        self.next_id = 1
        self.messages = []  # (topic, payload, retained) of every PUBLISH received
        self._buffer = b""

    def connect(self, client_id, user=None, password=None, will=None, clean=False):
        """Sends CONNECT and gives the CONNACK return code (0: accepted, 4: bad user
        name or password, 5: not authorised); None when the broker closed the
        connection without one. `will` is (topic, payload, retain)."""
        flags = 0 if not clean else 0x02
        payload = _string(client_id)
        if will is not None:
            topic, message, retain = will
            flags |= 0x04 | (0x08) | (0x20 if retain else 0)  # QoS 1
            payload += _string(topic) + _string(message)
        if user is not None:
            flags |= 0x80
            payload += _string(user)
        if password is not None:
            flags |= 0x40
            payload += _string(password)
        body = _string("MQTT") + bytes([4, flags]) + struct.pack("!H", 30) + payload
        self.sock.sendall(_packet(CONNECT, 0, body))
        packet = self._read_packet(kinds=(CONNACK,))
        return None if packet is None else packet[1][1]

    def publish(self, topic, payload, retain=False):
        """Publishes with QoS 1 and waits for the PUBACK (which the broker sends also
        for a message its access rules refuse)."""
        packet_id = self._id()
        body = _string(topic) + struct.pack("!H", packet_id) + (
            payload.encode("latin-1") if isinstance(payload, str) else payload)
        self.sock.sendall(_packet(PUBLISH, 0x02 | (0x01 if retain else 0), body))
        return self._read_packet(kinds=(PUBACK,)) is not None

    def subscribe(self, topic_filter):
        """Subscribes with QoS 1; gives the granted QoS, 0x80 when refused."""
        body = struct.pack("!H", self._id()) + _string(topic_filter) + bytes([1])
        self.sock.sendall(_packet(SUBSCRIBE, 0x02, body))
        packet = self._read_packet(kinds=(SUBACK,))
        return None if packet is None else packet[1][-1]

    def wait_for(self, condition, what):
        """Reads until condition(self.messages) is true."""
        deadline = time.monotonic() + self.timeout
        while not condition(self.messages):
            if time.monotonic() >= deadline or self._read_packet(kinds=(), until=deadline) is None:
                raise AssertionError("no %s arrived" % what)

    def disconnect(self):
        """A clean goodbye: the broker drops the last will."""
        try:
            self.sock.sendall(_packet(DISCONNECT, 0, b""))
        finally:
            self.sock.close()

    def drop(self):
        """The connection just ends, as when the client dies: the last will fires."""
        self.sock.close()

    def _id(self):
        self.next_id = self.next_id % 65535 + 1
        return self.next_id

    def _read_packet(self, kinds, until=None):
        """Reads packets, answering and keeping PUBLISHes, until one of `kinds` (or any
        one packet when `kinds` is empty); None when the connection ended."""
        until = until if until is not None else time.monotonic() + self.timeout
        while True:
            packet = self._next_packet(until)
            if packet is None:
                return None
            kind = packet[0]
            if kind == PUBLISH:
                self._keep_publish(packet)
            if not kinds or kind in kinds:
                return packet

    def _keep_publish(self, packet):
        flags, body = packet[2], packet[1]
        length = struct.unpack("!H", body[:2])[0]
        topic = body[2:2 + length].decode("latin-1")
        rest = body[2 + length:]
        if (flags >> 1) & 3:
            packet_id = rest[:2]
            rest = rest[2:]
            self.sock.sendall(_packet(PUBACK, 0, packet_id))
        self.messages.append((topic, rest.decode("latin-1"), bool(flags & 1)))

    def _next_packet(self, until):
        while True:
            parsed = self._parse()
            if parsed is not None:
                return parsed
            left = until - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except (socket.timeout, ConnectionError):
                return None
            if not data:
                return None
            self._buffer += data

    def _parse(self):
        buffer = self._buffer
        if len(buffer) < 2:
            return None
        length, multiplier, at = 0, 1, 1
        while True:
            if at >= len(buffer):
                return None
            byte = buffer[at]
            length += (byte & 0x7F) * multiplier
            multiplier *= 128
            at += 1
            if not byte & 0x80:
                break
        if len(buffer) < at + length:
            return None
        self._buffer = buffer[at + length:]
        first = buffer[0]
        packet = (first >> 4, buffer[at:at + length], first & 0x0F)
        return packet
