#!/usr/bin/python3
"""Shake and rolling-shutter skew of a picture sequence, measured from the
pictures alone.

  shake_measure.py motion F.trf
      reads the text LM lines of ffmpeg's vidstabdetect (one field's
      motion each): per frame the median local motion (x, y); the pan is
      its 15-frame moving average, the shake what is left. Prints one JSON
      line: frames, shakeRms (px, over x and y), panX, panY (mean px per
      frame of the middle half of the frames, away from the clip's ends,
      where a smoothed path slows down) and the per-frame medians.
  shake_measure.py skew FRAME.ppm...
      finds the dark vertical bar nearest the middle of each 16-bit PPM,
      follows its left edge down the rows (sub-pixel, where it crosses
      halfway between the bar and the middle row's median) and fits the
      edge column over the rows: the skew in px per 100 rows. Prints one
      JSON line: frames, skewRms, skewMax (absolute values) and the skews.

Standard library only (the 16-bit PPM reader of tests/support).
"""
import json
import os
import re
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'support'))
import pnm16  # noqa: E402

LM = re.compile(r'\(LM (-?\d+) (-?\d+) ')
WINDOW = 15


def frame_motion(path):
    """Per frame of the .trf file: the median field motion (x, y), or None
    for a frame without fields."""
    out = []
    with open(path) as f:
        for line in f:
            if not line.startswith('Frame '):
                continue
            fields = [(int(x), int(y)) for x, y in LM.findall(line)]
            if not fields:
                out.append(None)
                continue
            out.append((statistics.median(v[0] for v in fields), statistics.median(v[1] for v in fields)))
    return out


def moving_average(values, window):
    half = window // 2
    out = []
    for i in range(len(values)):
        part = values[max(0, i - half):i + half + 1]
        out.append(sum(part) / len(part))
    return out


def motion(path):
    per_frame = [m for m in frame_motion(path) if m is not None]
    if len(per_frame) < WINDOW:
        sys.exit('%s: %d frames with motion, want at least %d' % (path, len(per_frame), WINDOW))
    xs = [m[0] for m in per_frame]
    ys = [m[1] for m in per_frame]
    ax, ay = moving_average(xs, WINDOW), moving_average(ys, WINDOW)
    sq = [(x - a) ** 2 + (y - b) ** 2 for x, y, a, b in zip(xs, ys, ax, ay)]
    n = len(per_frame)
    middle = slice(n // 4, n - n // 4)
    return {'frames': n, 'shakeRms': (sum(sq) / n) ** 0.5, 'panX': statistics.mean(ax[middle]),
            'panY': statistics.mean(ay[middle]), 'median': per_frame}


def green_rows(path):
    pic = pnm16.read(path)
    if pic is None:
        sys.exit('%s: not a 16-bit PPM' % path)
    w, h, px = pic
    return w, h, [px[y * w * 3 + 1:(y + 1) * w * 3:3] for y in range(h)]


def left_edge(row, threshold, lo, hi):
    """The first place in [lo, hi) where the row falls below the threshold,
    interpolated between the two pixels around it; None when it does not."""
    for x in range(max(lo, 1), min(hi, len(row))):
        a, b = row[x - 1], row[x]
        if a >= threshold > b:
            return x - 1 + (a - threshold) / (a - b)
    return None


def skew(path):
    w, h, rows = green_rows(path)
    mid = rows[h // 2]
    dark = min(mid)
    threshold = (dark + statistics.median(mid)) / 2
    # Left edges of the bars in the middle row; the one nearest the middle.
    edges = []
    x = 1
    while True:
        e = left_edge(mid, threshold, x, w)
        if e is None:
            break
        run = int(e) + 1
        while run < w and mid[run] < threshold:
            run += 1
        if run - e >= 6:  # a bar, not a dot's rim or a checker corner
            edges.append(e)
        x = run + 1
    if not edges:
        sys.exit('%s: no dark bar in the middle row' % path)
    start = min(edges, key=lambda e: abs(e - w / 2))
    # Down and up from the middle row, each row searched near the last edge.
    points = {h // 2: start}
    for step in (1, -1):
        last = start
        y = h // 2 + step
        while 8 <= y < h - 8:
            e = left_edge(rows[y], threshold, int(last) - 6, int(last) + 8)
            if e is not None:
                points[y] = e
                last = e
            y += step
    ys = list(points)
    if len(ys) < h // 2:
        sys.exit('%s: the bar edge was followed over %d rows only' % (path, len(ys)))
    my = sum(ys) / len(ys)
    mx = sum(points.values()) / len(ys)
    slope = sum((y - my) * (points[y] - mx) for y in ys) / sum((y - my) ** 2 for y in ys)
    return slope * 100


def main(argv):
    if len(argv) == 3 and argv[1] == 'motion':
        print(json.dumps(motion(argv[2])))
        return 0
    if len(argv) >= 3 and argv[1] == 'skew':
        skews = [skew(p) for p in argv[2:]]
        print(json.dumps({'frames': len(skews), 'skewRms': (sum(s * s for s in skews) / len(skews)) ** 0.5,
                          'skewMax': max(abs(s) for s in skews), 'skews': skews}))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
