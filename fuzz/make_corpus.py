#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/."""
import gzip
import os
import random
import struct

here = os.path.dirname(os.path.abspath(__file__))
FIRST, LAST, COMPRESSED = 1, 2, 4


def pipe_message(channel, type_, body, id_=1):
    return struct.pack('<IiHHi', 0x4C54434D, 16 + len(body), channel, type_, id_) + body


def packets(channel, data, extra=0):
    count = (len(data) + 1119) // 1120
    out = []
    for i in range(count):
        flags, size_or_count = extra, 0
        if i == 0:
            flags |= FIRST
            size_or_count = len(data)
        if i + 1 == count:
            flags |= LAST
            size_or_count = count
        payload = data[i * 1120:(i + 1) * 1120]
        out.append(struct.pack('<iHHii', 16 + len(payload), channel, flags, i * 1120, size_or_count) + payload)
    return out


def records(channel_arg, packet_list):
    # The harness maps the channel byte c to c % 40 - 2.
    return b''.join(struct.pack('<BH', channel_arg + 2, len(p)) + p for p in packet_list)


def text(size, seed):
    rng = random.Random(seed)
    words = [b'disk ', b'share ', b'peer ', b'packet ', b'server ']
    out = b''
    while len(out) < size:
        out += rng.choice(words)
    return out[:size]


def noise(size, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(size))


def gz(data):
    return gzip.compress(data, compresslevel=9, mtime=0)


def write(target, name, data):
    folder = os.path.join(here, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


msg_small = pipe_message(3, 1, b'x' * 20)
msg_long = pipe_message(1, 2, noise(2484, 1))
msg_text = pipe_message(2, 3, text(3000, 2))
msg_noise = pipe_message(5, 4, noise(3000, 3))
write('recv_packet', 'single_header_channel', records(-1, packets(3, msg_small)))
write('recv_packet', 'three_packets', records(1, packets(1, msg_long)))
write('recv_packet', 'compressed_single', records(2, packets(2, gz(msg_text), COMPRESSED)))
write('recv_packet', 'compressed_three', records(-1, packets(5, gz(msg_noise), COMPRESSED)))
a, b = packets(1, msg_long), packets(6, pipe_message(6, 2, noise(2484, 1)))
write('recv_packet', 'interleaved', records(-1, [a[0], b[0], a[1], b[1], a[2], b[2]]))
write('recv_packet', 'lost_middle', records(1, [a[0], a[2]] + a))
# Concatenated gzip members, the last one empty as bgzip writes it.
write('recv_packet', 'gzip_members',
      records(2, packets(2, gz(msg_text[:1000]) + gz(msg_text[1000:]) + gz(b''), COMPRESSED)))
# Channel 0 carries only what a peer's client sends; a request is dropped.
write('recv_packet', 'channel_zero_types',
      records(0, packets(0, pipe_message(0, 9, b'share\0/etc\0'.ljust(24, b'\0')))
              + packets(0, pipe_message(0, 8, noise(40, 8)))
              + packets(0, pipe_message(0, 7, struct.pack('<i', 1)))))
lying = bytearray(pipe_message(2, 0, b''))
lying[4:8] = struct.pack('<i', 4112)
write('recv_packet', 'lying_length', records(2, packets(2, bytes(lying)) + packets(2, msg_text)))

def control(type_, fields, area_at=32, area=b''):
    body = b''.join(struct.pack('<i', f) for f in fields)
    if area:
        body = body.ljust(area_at - 16, b'\0') + area
    return pipe_message(0, type_, body, 7)

write('control_message', 'create_disk_reply', control(0x8001, [0, 0], 32, b'disk\0'))
write('control_message', 'destory_disk_reply', control(0x8002, [-1, 2], 32, b'a\0bc\0'))
write('control_message', 'destory_disks_reply', control(0x8005, []))
write('control_message', 'create_remote_disk', control(3, [0, 2, 5, 9], 32, b'a\0bb\0ccc\0'))
write('control_message', 'destory_remote_disk', control(4, [0, 2, 5, 9], 32, b'a\0bb\0ccc\0'))
write('control_message', 'destory_remote_disks', control(6, []))
write('control_message', 'server_log', control(11, [0, 0, 5], 28, b'hello'))
write('control_message', 'peer_request', control(8, [1, 2, 3]))
write('control_message', 'peer_request_long', control(8, [], 32, text(2000, 4)))
write('control_message', 'peer_reply_noise', control(0x8008, [], 32, noise(1500, 5)))

# The live client reads the records of recv_packet, and then must still
# deliver a well-formed message on every channel that they touched.
for name in os.listdir(os.path.join(here, 'corpus', 'recv_packet')):
    with open(os.path.join(here, 'corpus', 'recv_packet', name), 'rb') as f:
        write('live_client', name, f.read())
MAX_ANNOUNCED = 0xC800000 + 64
huge = struct.pack('<iHHii', 16 + 1120, 4, FIRST, 0, MAX_ANNOUNCED) + noise(1120, 6)
far_end = struct.pack('<iHHii', 16 + 1120, 4, LAST, MAX_ANNOUNCED - 1120, 2) + noise(1120, 7)
write('live_client', 'huge_again_and_again', records(4, [huge] * 6))
write('live_client', 'far_end_of_announced', records(4, [huge, far_end, huge, far_end]))
write('live_client', 'garbage_then_message', records(1, [far_end, huge] + a))
