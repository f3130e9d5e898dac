#!/usr/bin/env python3
"""The engraved page of a score with several text lines and a long body is readable.

LilyPond engraves the .ly export to PDF; Ghostscript's txtwrite device gives every piece of text
drawn on each page with its baseline, left and right edge and font size. The page is readable when
each text line of the score is drawn once, whole, on one baseline of page 1, in the score's order,
and no two pieces of text (title, text lines, tempo mark, bar numbers) cover one another.
A page drawn with two lines on top of each other must be found out by the same check.

    engraved_page.py SPIELUHR
"""

import collections
import html
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

# A line of text covers from its capitals or x-height above the baseline to its descenders below, in parts of
# its font size (C059, LilyPond's text font). Pieces of one line further apart than a word space are two.
CAP_HEIGHT = 0.72
X_HEIGHT = 0.48
DESCENDER = 0.24
TALL = re.compile(r"[A-Z0-9bdfhklt()/\[\]'\"]")
LOW = re.compile(r"[gjpqy,;()\[\]]")
WORD_GAP = 0.6
KERN = 0.2
MUSIC_FONT = "Emmentaler"

SPAN = re.compile(r'<span bbox="(-?\d+) (-?\d+) (-?\d+) (-?\d+)" font="([^"]+)" size="([\d.]+)">(.*?)</span>', re.S)
CHAR = re.compile(r'<char [^>]*c="([^"]*)"/>')


def engrave(ly, folder):
    """The pages of `ly` engraved: per page, the text lines drawn as (baseline, left, right, size, text)."""
    base = os.path.join(folder, os.path.splitext(os.path.basename(ly))[0])
    subprocess.run(["lilypond", "-dno-point-and-click", "--pdf", "-o", base, ly], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    drawn = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=txtwrite", "-dTextFormat=0",
                            "-sOutputFile=-", base + ".pdf"], check=True, capture_output=True, text=True).stdout
    pages = []
    for page in drawn.split("<page")[1:]:
        # Spans of one font and size on one baseline, a word space apart at most, are one line of text,
        # however the PDF cut it.
        spans = collections.defaultdict(list)
        for span in SPAN.finditer(page):
            x0, y0, x1, _ = map(int, span.group(1, 2, 3, 4))
            font, size = span.group(5), float(span.group(6))
            if not font.startswith(MUSIC_FONT):
                text = unicodedata.normalize("NFKC", html.unescape("".join(CHAR.findall(span.group(7)))))
                spans[(y0, font, size)].append((x0, x1, text))
        lines = []
        for (y, _, size), pieces in spans.items():
            for x0, x1, text in sorted(pieces):
                follows = lines and lines[-1][0] == y and lines[-1][3] == size
                # A piece that begins well inside the one before is drawn over it: a line of its own.
                if follows and -KERN * size <= x0 - lines[-1][2] <= WORD_GAP * size:
                    lines[-1] = (y, lines[-1][1], max(x1, lines[-1][2]), size, lines[-1][4] + text)
                else:
                    lines.append((y, x0, x1, size, text))
        pages.append([(y, left, right, size, text.strip()) for y, left, right, size, text in lines])
    return pages


def extent(line):
    """From how far above its baseline to how far below a line of text is drawn."""
    y, _, _, size, text = line
    return y - (CAP_HEIGHT if TALL.search(text) else X_HEIGHT) * size, y + (DESCENDER if LOW.search(text) else 0) * size


def overlaps(pages):
    """Every pair of text lines of a page that cover one another."""
    found = []
    for number, lines in enumerate(pages, 1):
        for i, a in enumerate(lines):
            for b in lines[i + 1:]:
                (a_top, a_bottom), (b_top, b_bottom) = extent(a), extent(b)
                across = a[1] < b[2] and b[1] < a[2]
                down = a_top < b_bottom and b_top < a_bottom
                if across and down:
                    found.append(f"page {number}: '{a[4]}' and '{b[4]}'")
    return found


def faults(pages, texts):
    """What keeps the page from being read: text drawn over text, a text line missing or out of order."""
    found = overlaps(pages)
    if not pages:
        return ["nothing engraved"]
    first = sorted(pages[0])
    at = []
    for text in texts:
        lines = [line for line in first if line[4] == text]
        if len(lines) != 1:
            found.append(f"'{text}' drawn {len(lines)} times on page 1 as one line")
        else:
            at.append(lines[0][0])
    if at != sorted(at):
        found.append("the text lines are not drawn in the score's order")
    return found


def main():
    spieluhr = sys.argv[1]
    texts = ["Imported from barb.mid, track 6 (Aria), channel 15, a name that runs on and on",
             "Created by MMA. Input filename: barb.mma", "- DURATION: 88", "Words: an old song"]
    body = "f'4 f'4 f'4 g'4  p8 g'4 g'8 g'12 p3 p12  a'4 a'4 a'4 a'4  p8 h'4 h'8 h'12 p3 p12\r\n" * 60
    with tempfile.TemporaryDirectory() as folder:
        score = os.path.join(folder, "lied.txt")
        with open(score, "w", encoding="utf-8", newline="") as f:
            f.write("% - Ein Lied\r\n" + "".join(f"% {text}\r\n" for text in texts) + "%D1344\r\n%Bh\r\n" + body)
        ly = os.path.join(folder, "lied.ly")
        subprocess.run([spieluhr, "-q", "-o", ly, score], check=True)
        pages = engrave(ly, folder)
        problems = faults(pages, ["- Ein Lied"] + texts)
        if len(pages) < 2:
            problems.append(f"the long body takes {len(pages)} page, not several")
        problems += [f"page {n}: header text '{line[4]}'" for n, page in enumerate(pages[1:], 2)
                     for line in page if line[4] in texts]

        # The check itself: two text lines drawn over one another are found.
        spoilt = os.path.join(folder, "spoilt.ly")
        with open(ly, encoding="utf-8") as f:
            source = f.read()
        with open(spoilt, "w", encoding="utf-8") as f:
            f.write(source.replace(f'\\markup "{texts[1]}"', f'\\markup \\overlay {{ "{texts[1]}" "{texts[2]}" }}', 1))
        if not overlaps(engrave(spoilt, folder)):
            problems.append("two lines drawn over one another were not found")

        for line in [line for line in pages[0] if line[3] > 10] if pages else []:
            print(f"page 1: baseline {line[0]:4d} x {line[1]:3d}-{line[2]:3d} size {line[3]:5.1f}  {line[4]}")
    for problem in problems:
        print("not readable:", problem)
    print(f"{len(pages)} pages engraved; " + ("readable" if not problems else f"{len(problems)} faults"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
