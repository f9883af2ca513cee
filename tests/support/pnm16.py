"""16-bit binary PGM/PPM pictures (as our tools, dcraw -4 and the helpers write them)."""
import array
import sys


def parse(data):
    """(width, height, samples) of a P5 or P6 picture with a 16-bit maximum;
    samples in row order, big-endian bytes turned into numbers. None when the
    head is not one of the two."""
    parts = data.split(b"\n", 3)
    if len(parts) != 4 or parts[0] not in (b"P5", b"P6"):
        return None
    channels = 3 if parts[0] == b"P6" else 1
    w, h = (int(v) for v in parts[1].split())
    px = array.array("H")
    px.frombytes(parts[3][:w * h * channels * 2])
    if sys.byteorder == "little":
        px.byteswap()
    return w, h, px


def read(path):
    with open(path, "rb") as f:
        return parse(f.read())
