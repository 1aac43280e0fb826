#!/usr/bin/env python3
"""Checks a PNG file's structure strictly, without decoding its pixels.

    png_stream_check.py FILE.png

Walks every chunk and recomputes its CRC, then inflates the concatenated IDAT
data as one zlib stream with Python's zlib, which checks the Adler-32 at its
end (libvips and other lenient readers ignore it). The stream must end exactly
at the end of the IDAT data and hold height × (1 + row bytes) bytes. Prints
the chunk types with their counts and exits 1 at the first fault.
"""
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def main(path):
    counts = {}
    order = []
    inflater = zlib.decompressobj()
    inflated = 0
    ihdr = None
    with open(path, "rb") as f:
        if f.read(8) != b"\x89PNG\r\n\x1a\n":
            return "no PNG signature"
        while True:
            head = f.read(8)
            if len(head) == 0:
                break
            if len(head) < 8:
                return "truncated chunk header"
            length, kind = struct.unpack(">I4s", head)
            data = f.read(length)
            crc = f.read(4)
            if len(data) < length or len(crc) < 4:
                return "truncated %s chunk" % kind.decode("latin-1")
            if zlib.crc32(kind + data) != struct.unpack(">I", crc)[0]:
                return "CRC mismatch in %s chunk %d" % (kind.decode("latin-1"), len(order))
            name = kind.decode("latin-1")
            if not order or order[-1] != name:
                order.append(name)
            counts[name] = counts.get(name, 0) + 1
            if name == "IHDR":
                ihdr = struct.unpack(">IIBBBBB", data)
            elif name == "IDAT":
                if inflater.eof:
                    return "IDAT data after the end of the zlib stream"
                # In pieces, so that a huge image needs little memory.
                piece = inflater.decompress(data, 1 << 24)
                while piece:
                    inflated += len(piece)
                    piece = inflater.decompress(inflater.unconsumed_tail, 1 << 24)
                if inflater.unused_data:
                    return "bytes after the end of the zlib stream"
            elif name == "IEND":
                if f.read(1):
                    return "bytes after IEND"
                break
    if ihdr is None or order[0] != "IHDR" or order[-1] != "IEND":
        return "chunks out of order: %s" % " ".join(order)
    if not inflater.eof:
        return "the zlib stream does not end (or its Adler-32 is missing)"
    width, height, depth, colour = ihdr[0], ihdr[1], ihdr[2], ihdr[3]
    row_bytes = (width * CHANNELS[colour] * depth + 7) // 8
    if ihdr[6] == 0 and inflated != height * (row_bytes + 1):
        return "inflated %d bytes, expected %d" % (inflated, height * (row_bytes + 1))
    print("ok: %dx%d, %d bits, colour type %d; %s" % (
        width, height, depth, colour,
        ", ".join("%s×%d" % (n, counts[n]) for n in order)))
    return None


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: png_stream_check.py FILE.png")
    try:
        fault = main(sys.argv[1])
    except zlib.error as e:  # a bad Adler-32 or a corrupt stream
        fault = "zlib: %s" % e
    if fault:
        print("%s: %s" % (sys.argv[1], fault), file=sys.stderr)
        sys.exit(1)
