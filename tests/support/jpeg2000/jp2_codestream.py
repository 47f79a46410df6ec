"""The first contiguous code-stream box of a JP2-family file, for the JPEG
2000 fixture scripts: `jp2_codestream.py FILE OUT` writes it, or nothing when
the file has none; `codestream(data)` answers it (b"" when none)."""
import struct
import sys


def codestream(data):
    pos = 0
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        head = 8
        if length == 1:
            length, head = struct.unpack(">Q", data[pos + 8:pos + 16])[0], 16
        elif length == 0:
            length = len(data) - pos
        if length < head:
            break
        if kind == b"jp2c":
            return data[pos + head:pos + length]
        pos += length
    return b""


if __name__ == "__main__":
    cs = codestream(open(sys.argv[1], "rb").read())
    if cs:
        open(sys.argv[2], "wb").write(cs)
