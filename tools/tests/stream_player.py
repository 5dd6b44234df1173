#!/usr/bin/env python3
"""One process that plays silence on several sound server streams, opened one at a time.

  stream_player.py     each line "open" on standard input opens one more playback stream of this
                       process; it answers "opened" once the stream is connected.

The streams carry this process's id, so a test can watch where a process's later streams go.
"""

import ctypes
import sys
import threading

PA_STREAM_PLAYBACK = 1
PA_SAMPLE_S16LE = 3


class SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


simple = ctypes.CDLL("libpulse-simple.so.0")
simple.pa_simple_new.restype = ctypes.c_void_p
simple.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                 ctypes.POINTER(SampleSpec), ctypes.c_void_p, ctypes.c_void_p,
                                 ctypes.POINTER(ctypes.c_int)]
simple.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]


def open_stream(number):
    spec = SampleSpec(PA_SAMPLE_S16LE, 48000, 2)
    error = ctypes.c_int(0)
    stream = simple.pa_simple_new(None, b"stream-player", PA_STREAM_PLAYBACK, None, f"stream {number}".encode(),
                                  ctypes.byref(spec), None, None, ctypes.byref(error))
    if not stream:
        sys.exit(f"cannot open a stream (error {error.value})")
    return stream


def play(stream):
    silence = bytes(48000 * 4 // 50)  # 20 ms
    error = ctypes.c_int(0)
    while simple.pa_simple_write(stream, silence, len(silence), ctypes.byref(error)) == 0:
        pass


def main():
    for number, line in enumerate(sys.stdin):
        if line.strip() != "open":
            continue
        stream = open_stream(number)
        threading.Thread(target=play, args=(stream,), daemon=True).start()
        print("opened", flush=True)


if __name__ == "__main__":
    main()
