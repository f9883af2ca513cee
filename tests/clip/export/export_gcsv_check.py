#!/usr/bin/python3
"""Reads every gyro log named in the expectation file with the csv module.

Each log: after its 14 or more header lines the column line
"t,gx,gy,gz,ax,ay,az", then rows of 7 columns with a non-decreasing time.
All logs together hold imuRows rows. Every row after a log's opening row
equals, to the printed precision, the next of the stored samples in time
order that the rows have not passed yet (rows are a subsequence of the
samples)."""
import csv
import json
import sys

exp = json.load(open(sys.argv[1]))
samples = exp['samples']
failures = []
rows_total = 0
cursor = 0
for path in exp['files']:
    with open(path, newline='') as f:
        lines = list(csv.reader(f))
    try:
        start = lines.index(['t', 'gx', 'gy', 'gz', 'ax', 'ay', 'az']) + 1
    except ValueError:
        failures.append('%s: no column line' % path)
        continue
    if lines[0] != ['GYROFLOW IMU LOG'] or start < 14:
        failures.append('%s: header of %d lines' % (path, start))
    prev = None
    for n, row in enumerate(lines[start:]):
        rows_total += 1
        if len(row) != 7:
            failures.append('%s row %d: %d columns' % (path, n, len(row)))
            continue
        t = int(row[0])
        if prev is not None and t < prev:
            failures.append('%s row %d: time %d after %d' % (path, n, t, prev))
        prev = t
        if n == 0:
            continue
        values = [float(v) for v in row[1:]]
        while cursor < len(samples):
            s = samples[cursor]
            cursor += 1
            if all(abs(values[k] - s[k]) <= (0.5e-6 if k < 3 else 0.5e-5) + 1e-9 for k in range(6)):
                break
        else:
            failures.append('%s row %d: %s matches no stored sample in order' % (path, n, row))
if rows_total != exp['imuRows']:
    failures.append('rows %d, imuRows %d' % (rows_total, exp['imuRows']))
for f in failures[:20]:
    print('FAIL:', f)
sys.exit(1 if failures else 0)
