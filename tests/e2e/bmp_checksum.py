#!/usr/bin/python3
"""The screen checksum of a captured 24-bit BMP, or an 8-bit one through its colour table, computed
independently with numpy: the sum of
blue * 65536 + green * 256 + red over the pixels inside the outer tenth of each side, modulo 2**32.
Prints it in hexadecimal. With --repeat N it computes N times and prints the seconds per sum too."""
import sys
import time

import numpy as np


def pixels(path):
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        raise SystemExit("not a BMP file")
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    bits = int.from_bytes(data[28:30], "little")
    if bits not in (8, 24) or width <= 0 or height == 0:
        raise SystemExit("not an uncompressed 8- or 24-bit BMP")
    if bits == 8:
        used = int.from_bytes(data[46:50], "little") or 256
        table = np.frombuffer(data, dtype=np.uint8, count=4 * used, offset=54).reshape(used, 4)[:, :3]
        stride = (width + 3) // 4 * 4
        rows = np.frombuffer(data, dtype=np.uint8, count=stride * abs(height), offset=offset)
        image = table[rows.reshape(abs(height), stride)[:, :width]]
    else:
        stride = (width * 3 + 3) // 4 * 4
        rows = np.frombuffer(data, dtype=np.uint8, count=stride * abs(height), offset=offset)
        image = rows.reshape(abs(height), stride)[:, : width * 3].reshape(abs(height), width, 3)
    # Bottom-up rows unless the height is negative.
    return image[::-1] if height > 0 else image


def checksum(image):
    height, width = image.shape[:2]
    mx, my = width // 10, height // 10
    area = image[my : height - my, mx : width - mx].astype(np.uint64)
    blue, green, red = area[..., 0], area[..., 1], area[..., 2]
    return int((blue * 65536 + green * 256 + red).sum() % (1 << 32))


def main():
    args = sys.argv[1:]
    repeat = 0
    if len(args) == 3 and args[0] == "--repeat":
        repeat = int(args[1])
        args = args[2:]
    if len(args) != 1:
        raise SystemExit("usage: bmp_checksum.py [--repeat N] FILE.bmp")
    image = pixels(args[0])
    print("%x" % checksum(image))
    if repeat:
        start = time.perf_counter()
        for _ in range(repeat):
            checksum(image)
        print("%.6f" % ((time.perf_counter() - start) / repeat))


if __name__ == "__main__":
    main()
