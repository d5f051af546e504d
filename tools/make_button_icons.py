#!/usr/bin/env python3
"""Draws the main window's button pictures and writes them as XPM data (src/icons/buttons_data.cpp).

Run from the top of the tree: python3 tools/make_button_icons.py
"""
import math

W = H = 24
PALETTE = {
    '.': 'None', 'k': '#000000', 'w': '#FFFFFF', 'g': '#A0A0A0', 'd': '#505050',
    'r': '#D02020', 'b': '#3060C0', 'y': '#F0D040', 'n': '#8B5A2B', 'e': '#20A040',
    'p': '#F0E0B0',
}


class Pic:
    def __init__(self):
        self.px = [['.'] * W for _ in range(H)]

    def dot(self, x, y, c):
        if 0 <= x < W and 0 <= y < H:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, fill=None, line='k'):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                edge = x in (x0, x1) or y in (y0, y1)
                if edge and line:
                    self.dot(x, y, line)
                elif fill:
                    self.dot(x, y, fill)

    def line(self, x0, y0, x1, y1, c='k', width=1):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            x = x0 + (x1 - x0) * i / n
            y = y0 + (y1 - y0) * i / n
            for dx in range(width):
                for dy in range(width):
                    self.dot(round(x) + dx, round(y) + dy, c)

    def poly(self, pts, fill, line='k'):
        for y in range(H):
            xs = []
            for (xa, ya), (xb, yb) in zip(pts, pts[1:] + pts[:1]):
                if (ya <= y < yb) or (yb <= y < ya):
                    xs.append(xa + (y - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for a, b in zip(xs[::2], xs[1::2]):
                for x in range(math.ceil(a), math.floor(b) + 1):
                    self.dot(x, y, fill)
        if line:
            for (xa, ya), (xb, yb) in zip(pts, pts[1:] + pts[:1]):
                self.line(xa, ya, xb, yb, line)

    def disc(self, cx, cy, r, fill, line='k'):
        for y in range(H):
            for x in range(W):
                d = math.hypot(x - cx, y - cy)
                if d <= r - 0.5:
                    self.dot(x, y, fill)
                elif line and d <= r + 0.5:
                    self.dot(x, y, line)

    def glyph(self, x0, y0, rows, c):
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch == '#':
                    self.dot(x0 + dx, y0 + dy, c)

    def envelope(self, x0, y0, x1, y1, fill='w'):
        self.rect(x0, y0, x1, y1, fill)
        mx = (x0 + x1) // 2
        self.line(x0, y0, mx, (y0 + y1) // 2 + 1)
        self.line(x1, y0, mx, (y0 + y1) // 2 + 1)

    def arrow_right(self, x0, y, x1, c, head=4):
        self.line(x0, y, x1 - head, y, c, 2)
        self.poly([(x1 - head, y - head), (x1 + 1, y), (x1 - head, y + head + 1)], c, c)

    def arrow_left(self, x0, y, x1, c, head=4):
        self.line(x0 + head, y, x1, y, c, 2)
        self.poly([(x0 + head, y - head), (x0 - 1, y), (x0 + head, y + head + 1)], c, c)


def exit_pic(p):
    p.rect(3, 2, 14, 21, 'n')           # the door
    p.dot(12, 12, 'y'); p.dot(12, 11, 'y')
    p.arrow_right(13, 12, 22, 'r')


def edit_pic(p):
    p.rect(3, 3, 15, 20, 'w')
    for y in (7, 10, 13, 16):
        p.line(5, y, 12, y, 'g')
    p.poly([(20, 4), (22, 6), (11, 17), (8, 18), (9, 15)], 'y')  # the pencil
    p.line(8, 18, 9, 17, 'k')


def compose_pic(p):
    p.envelope(2, 7, 17, 19)
    p.line(19, 2, 19, 10, 'e', 2)
    p.line(15, 6, 23, 6, 'e', 2)


def view_pic(p):
    p.disc(10, 10, 7, 'w')
    p.disc(10, 10, 5, 'b', None)
    p.line(15, 15, 21, 21, 'd', 3)


def print_pic(p):
    p.rect(6, 2, 17, 9, 'w')             # paper going in
    p.rect(2, 9, 21, 17, 'g')            # the printer
    p.rect(6, 15, 17, 21, 'w')           # paper coming out
    for y in (17, 19):
        p.line(8, y, 15, y, 'd')
    p.dot(19, 11, 'e')


def reply_pic(p):
    p.envelope(6, 9, 21, 20)
    p.arrow_left(1, 5, 13, 'b')


def forward_pic(p):
    p.envelope(2, 9, 17, 20)
    p.arrow_right(10, 5, 22, 'b')


def folder(p, x0, y0, x1, y1):
    p.poly([(x0, y0 + 2), (x0 + 5, y0 + 2), (x0 + 7, y0), (x0 + 12, y0), (x0 + 12, y0 + 2),
            (x1, y0 + 2), (x1, y1), (x0, y1)], 'y')


def move_pic(p):
    folder(p, 8, 8, 22, 20)
    p.arrow_right(1, 5, 14, 'b')


def delete_pic(p):
    p.rect(5, 7, 18, 21, 'g')            # the can
    for x in (8, 11, 14):
        p.line(x, 9, x, 19, 'd')
    p.rect(3, 4, 20, 6, 'd')             # its lid
    p.rect(9, 2, 14, 4, None)


def retrieve_pic(p):
    p.poly([(2, 14), (7, 14), (9, 17), (14, 17), (16, 14), (21, 14), (21, 21), (2, 21)], 'g')
    p.line(11, 1, 11, 9, 'e', 2)
    p.poly([(7, 9), (16, 9), (12, 14), (11, 14)], 'e', 'e')


def send_pic(p):
    p.envelope(2, 10, 17, 21)
    p.line(13, 9, 19, 3, 'r', 2)
    p.poly([(15, 2), (22, 1), (21, 8)], 'r', 'r')


def save_pic(p):
    p.rect(3, 3, 20, 20, 'b')            # the disk
    p.rect(7, 3, 16, 9, 'w')             # its label
    p.rect(12, 4, 14, 8, 'd', None)
    p.rect(6, 13, 17, 20, 'g')


def abort_pic(p):
    p.poly([(8, 2), (15, 2), (21, 8), (21, 15), (15, 21), (8, 21), (2, 15), (2, 8)], 'r')
    p.line(7, 7, 15, 15, 'w', 2)
    p.line(15, 7, 7, 15, 'w', 2)


QUESTION = [
    ' #### ',
    '##  ##',
    '    ##',
    '   ## ',
    '  ##  ',
    '  ##  ',
    '      ',
    '  ##  ',
]


def help_pic(p):
    p.disc(11.5, 11.5, 10, 'b')
    p.glyph(9, 7, QUESTION, 'w')
    p.glyph(10, 7, QUESTION, 'w')


PICTURES = [
    ('exit', exit_pic), ('edit', edit_pic), ('compose', compose_pic), ('view', view_pic),
    ('print', print_pic), ('reply', reply_pic), ('forward', forward_pic), ('move', move_pic),
    ('delete', delete_pic), ('retrieve', retrieve_pic), ('send', send_pic), ('save', save_pic),
    ('abort', abort_pic), ('help', help_pic),
]


def xpm(name, p):
    used = sorted({c for row in p.px for c in row})
    out = ['const char* const %s_button_xpm[] = {' % name,
           '    "%d %d %d 1",' % (W, H, len(used))]
    out += ['    "%s c %s",' % (c, PALETTE[c]) for c in used]
    out += ['    "%s",' % ''.join(row) for row in p.px]
    out.append('};')
    return '\n'.join(out)


def main():
    parts = ['// The main window\'s button pictures. Made by tools/make_button_icons.py: change the',
             '// drawing there and run it again rather than editing these.',
             '#include "icons/icons.h"', '']
    for name, draw in PICTURES:
        p = Pic()
        draw(p)
        parts.append(xpm(name, p))
        parts.append('')
    with open('src/icons/buttons_data.cpp', 'w') as f:
        f.write('\n'.join(parts))


if __name__ == '__main__':
    main()
