#!/usr/bin/env python3
"""A VBAN test peer (standard library only) for checking the program's network audio from outside.

  vban_peer.py send   --port P [--host 127.0.0.1] [tone options]
      sends a sine tone as VBAN audio packets, paced in real time
  vban_peer.py listen --port P [--bind 127.0.0.1] [--seconds S]
      listens and prints a JSON report of every stream heard
  vban_peer.py duplex --to-port P --listen-port L [tone options]
      both at once: sends the tone to P while listening on L, then prints the report

Tone options: --freq HZ --level LINEAR --format int16|int24|int32|float32|float64 --rate HZ
              --channels N --name TEXT --seconds S --start-counter N
The report: {"invalid": datagrams that are no valid VBAN audio packet, "streams": [{"name", "from",
"rate", "channels", "format", "packets", "frames", "first_counter", "last_counter", "missing",
"out_of_order", "duplicates", "freq_hz", "peak", "rms"}]} with the tone measured on channel 0.
"""

import argparse
import json
import math
import socket
import struct
import sys
import threading
import time

RATES = [6000, 12000, 24000, 48000, 96000, 192000, 384000, 8000, 16000, 32000, 64000, 128000,
         256000, 512000, 11025, 22050, 44100, 88200, 176400, 352800, 705600]
FORMATS = ["int16", "int24", "int32", "float32", "float64"]
SAMPLE_BYTES = {"int16": 2, "int24": 3, "int32": 4, "float32": 4, "float64": 8}
MAX_DATA = 1436


def frames_per_packet(channels, fmt):
    frame_bytes = max(channels, 1) * SAMPLE_BYTES[fmt]
    return 0 if frame_bytes > MAX_DATA else min(MAX_DATA // frame_bytes, 256)


def round_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def encode(value, fmt):
    x = max(-1.0, min(1.0, value))
    if fmt == "int16":
        return struct.pack("<h", round_away(x * 32767))
    if fmt == "int24":
        return struct.pack("<i", round_away(x * 8388607))[:3]
    if fmt == "int32":
        return struct.pack("<i", round_away(x * 2147483647))
    if fmt == "float32":
        return struct.pack("<f", x)
    return struct.pack("<d", x)


def decode(data, offset, fmt):
    if fmt == "int16":
        return struct.unpack_from("<h", data, offset)[0] / 32768.0
    if fmt == "int24":
        raw = data[offset:offset + 3] + (b"\xff" if data[offset + 2] & 0x80 else b"\x00")
        return struct.unpack("<i", raw)[0] / 8388608.0
    if fmt == "int32":
        return struct.unpack_from("<i", data, offset)[0] / 2147483648.0
    if fmt == "float32":
        return struct.unpack_from("<f", data, offset)[0]
    return struct.unpack_from("<d", data, offset)[0]


def build_packet(name, rate, channels, fmt, counter, frames):
    header = b"VBAN" + bytes([RATES.index(rate), len(frames) - 1, channels - 1, FORMATS.index(fmt) + 1])
    header += name.encode()[:16].ljust(16, b"\0") + struct.pack("<I", counter & 0xFFFFFFFF)
    return header + b"".join(encode(v, fmt) for frame in frames for v in frame)


def parse_packet(data):
    """(name, rate, channels, format, counter, channel-0 samples) or None for an invalid datagram."""
    if len(data) < 28 or data[:4] != b"VBAN" or data[4] > 20 or not 1 <= data[7] <= 5:
        return None
    fmt = FORMATS[data[7] - 1]
    frames, channels = data[5] + 1, data[6] + 1
    size = SAMPLE_BYTES[fmt]
    if len(data) != 28 + frames * channels * size:
        return None
    name = data[8:24].split(b"\0", 1)[0].decode("utf-8", "replace")
    counter = struct.unpack_from("<I", data, 24)[0]
    first = [decode(data, 28 + f * channels * size, fmt) for f in range(frames)]
    return name, RATES[data[4]], channels, fmt, counter, first


def send_tone(args, host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    per_packet = frames_per_packet(args.channels, args.format)
    total = int(args.seconds * args.rate)
    counter, frame, start = args.start_counter, 0, time.monotonic()
    while frame < total:
        n = min(per_packet, total - frame)
        frames = []
        for i in range(frame, frame + n):
            v = args.level * math.sin(2 * math.pi * args.freq * i / args.rate)
            frames.append([v] * args.channels)
        sock.sendto(build_packet(args.name, args.rate, args.channels, args.format, counter, frames), (host, port))
        counter, frame = counter + 1, frame + n
        delay = start + frame / args.rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    sock.close()


def measure_tone(samples, rate):
    if not samples:
        return 0.0, 0.0, 0.0
    peak = max(abs(v) for v in samples)
    rms = math.sqrt(sum(v * v for v in samples) / len(samples))
    crossings = []  # rising zero crossings, in fractional samples
    for i in range(1, len(samples)):
        a, b = samples[i - 1], samples[i]
        if a < 0.0 <= b:
            crossings.append(i - 1 + (-a / (b - a) if b != a else 0.0))
    freq = 0.0
    if len(crossings) >= 2 and crossings[-1] > crossings[0]:
        freq = (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])
    return freq, peak, rms


def listen(bind, port, seconds, ready=None, sent=None, quiet=0.0):
    """Listens for `seconds`; given `sent` (an event set once our own sending is over), stops
    sooner, once that is set and nothing came for `quiet` seconds: a mixer that is behind still
    has its stream heard to the end, however late it runs."""
    family = socket.AF_INET6 if ":" in bind else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.bind((bind, port))
    sock.settimeout(0.05)
    if ready:
        ready.set()
    streams, invalid, end = {}, 0, time.monotonic() + seconds
    last_heard, sending = time.monotonic(), True
    while time.monotonic() < end:
        if sent and sending and sent.is_set():
            sending, last_heard = False, max(last_heard, time.monotonic())
        if not sending and time.monotonic() - last_heard >= quiet:
            break
        try:
            data, sender = sock.recvfrom(65536)
        except socket.timeout:
            continue
        last_heard = time.monotonic()
        parsed = parse_packet(data)
        if parsed is None:
            invalid += 1
            continue
        name, rate, channels, fmt, counter, first = parsed
        s = streams.setdefault((name, sender[0]), {
            "name": name, "from": sender[0], "rate": rate, "channels": channels, "format": fmt,
            "packets": 0, "frames": 0, "counters": [], "samples": {}})
        s["packets"] += 1
        s["frames"] += len(first)
        s["counters"].append(counter)
        s["samples"].setdefault(counter, first)
    sock.close()
    report = []
    for s in streams.values():
        counters = s.pop("counters")
        by_counter = s.pop("samples")
        unique = sorted(set(counters))
        samples = [v for c in unique for v in by_counter[c]]
        freq, peak, rms = measure_tone(samples, s["rate"])
        s.update({
            "first_counter": counters[0], "last_counter": counters[-1],
            "missing": unique[-1] - unique[0] + 1 - len(unique),
            "out_of_order": sum(1 for a, b in zip(counters, counters[1:]) if b < a),
            "duplicates": len(counters) - len(unique),
            "freq_hz": round(freq, 3), "peak": round(peak, 6), "rms": round(rms, 6)})
        report.append(s)
    return {"invalid": invalid, "streams": report}


def add_tone_options(parser):
    parser.add_argument("--freq", type=float, default=1000.0)
    parser.add_argument("--level", type=float, default=0.5)
    parser.add_argument("--format", choices=FORMATS, default="float32")
    parser.add_argument("--rate", type=int, choices=RATES, default=48000)
    parser.add_argument("--channels", type=int, default=2)
    parser.add_argument("--name", default="Stream1")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--start-counter", type=int, default=0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    send = sub.add_parser("send")
    send.add_argument("--host", default="127.0.0.1")
    send.add_argument("--port", type=int, required=True)
    add_tone_options(send)
    lis = sub.add_parser("listen")
    lis.add_argument("--bind", default="127.0.0.1")
    lis.add_argument("--port", type=int, required=True)
    lis.add_argument("--seconds", type=float, default=2.0)
    dup = sub.add_parser("duplex")
    dup.add_argument("--host", default="127.0.0.1")
    dup.add_argument("--to-port", type=int, required=True)
    dup.add_argument("--listen-port", type=int, required=True)
    dup.add_argument("--linger", type=float, default=0.5,
                     help="after sending, stop listening once nothing came for this many seconds")
    add_tone_options(dup)
    args = parser.parse_args()

    if not 1 <= getattr(args, "channels", 1) <= 256:
        parser.error("--channels must be 1 to 256")
    if args.mode != "listen" and frames_per_packet(args.channels, args.format) == 0:
        parser.error(f"{args.channels} channels of {args.format} take {args.channels * SAMPLE_BYTES[args.format]} "
                     f"bytes a frame, more than the {MAX_DATA} a packet carries")
    if args.mode == "send":
        send_tone(args, args.host, args.port)
        return 0
    if args.mode == "listen":
        report = listen(args.bind, args.port, args.seconds)
    else:
        result, ready, sent = {}, threading.Event(), threading.Event()
        # A bound for a stream that never ends; the quiet after sending ends it otherwise.
        longest = 2 * args.seconds + args.linger + 60
        listener = threading.Thread(target=lambda: result.update(
            listen(args.host, args.listen_port, longest, ready, sent, args.linger)))
        listener.start()
        ready.wait()
        send_tone(args, args.host, args.to_port)
        sent.set()
        listener.join()
        report = result
    json.dump(report, sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
