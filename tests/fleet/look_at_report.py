#!/usr/bin/python3
"""What headless Chromium made of report.html: the table rows in the DOM it
rendered, and the chart's bars in its screenshot, counted as the regions of
the bars' colour.

  look_at_report.py SCREENSHOT.png DOM.html     prints "rows N bars M"
"""
import html.parser
import struct
import sys
import zlib

BAR = (0x3A, 0x6E, 0xA5)  # the bars' fill in the page's style
SMALLEST = 20             # pixels: a region below this is no bar


def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is no PNG" % path)
    at, idat, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        at += 12 + length
    width, height, depth, color, _, _, interlace = header
    if depth != 8 or color not in (2, 6) or interlace:
        raise ValueError("%s: only 8-bit RGB or RGBA without interlacing is read" % path)
    step = 3 if color == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - step] if x >= step else 0
            b = previous[x]
            c = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, [[tuple(r[x * step:x * step + 3]) for x in range(width)] for r in rows]


def bars(path):
    width, height, pixels = read_png(path)
    seen = [[False] * width for _ in range(height)]
    count = 0
    for y in range(height):
        for x in range(width):
            if seen[y][x] or pixels[y][x] != BAR:
                continue
            size, todo = 0, [(x, y)]
            seen[y][x] = True
            while todo:
                px, py = todo.pop()
                size += 1
                for nx, ny in ((px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)):
                    if 0 <= nx < width and 0 <= ny < height and not seen[ny][nx] and pixels[ny][nx] == BAR:
                        seen[ny][nx] = True
                        todo.append((nx, ny))
            if size >= SMALLEST:
                count += 1
    return count


class Rows(html.parser.HTMLParser):
    """The rows of the body of the table with id "fleet"."""

    def __init__(self):
        super().__init__()
        self.table = self.body = False
        self.rows = 0

    def handle_starttag(self, tag, attrs):
        if tag == "table" and ("id", "fleet") in attrs:
            self.table = True
        elif tag == "tbody" and self.table:
            self.body = True
        elif tag == "tr" and self.body:
            self.rows += 1

    def handle_endtag(self, tag):
        if tag == "tbody":
            self.body = False
        elif tag == "table":
            self.table = False


def main():
    rows = Rows()
    with open(sys.argv[2], encoding="utf-8") as f:
        rows.feed(f.read())
    print("rows %d bars %d" % (rows.rows, bars(sys.argv[1])))


if __name__ == "__main__":
    main()
