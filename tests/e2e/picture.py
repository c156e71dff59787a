"""Where a two-colour picture (red and blue halves) lies in an image, and
which colour is on top and which below.

Prints "WIDTH HEIGHT TOP BOTTOM" for the red and blue pixels inside the
box, TOP and BOTTOM being the colour that fills most of the picture's top
and bottom quarter ("red", "blue" or "mixed"). A squeezed or unturned
picture shows as the wrong shape or as "mixed" rows.
Usage: picture.py IMAGE [X0 Y0 X1 Y1]
"""
import subprocess
import sys


def load(path):
    ppm = subprocess.run(["convert", path, "ppm:-"], check=True,
                         capture_output=True).stdout
    # P6 header: magic, width, height, maximum, then the bytes.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    width, height = int(fields[1]), int(fields[2])
    return width, height, ppm[pos + 1:]


def colour(r, g, b):
    if r > 150 and g < 90 and b < 90:
        return "red"
    if b > 150 and r < 90 and g < 90:
        return "blue"
    return None


def main():
    width, height, data = load(sys.argv[1])
    x0, y0, x1, y1 = (map(int, sys.argv[2:6]) if len(sys.argv) > 5
                      else (0, 0, width, height))
    found = {}
    for y in range(y0, y1):
        row = y * width * 3
        for x in range(x0, x1):
            i = row + x * 3
            c = colour(data[i], data[i + 1], data[i + 2])
            if c:
                found[(x, y)] = c
    if not found:
        print("0 0 none none")
        return
    xs = [x for x, _ in found]
    ys = [y for _, y in found]
    left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
    quarter = max(1, (bottom - top + 1) // 4)

    def band(first, last):
        counts = {"red": 0, "blue": 0}
        for (x, y), c in found.items():
            if first <= y <= last:
                counts[c] += 1
        total = counts["red"] + counts["blue"]
        for name, n in counts.items():
            if n >= 0.9 * total:
                return name
        return "mixed"

    print(right - left + 1, bottom - top + 1, band(top, top + quarter),
          band(bottom - quarter, bottom))


main()
