#!/usr/bin/python3
"""Reference decode tables for .lirvo mode-1 frames.

A second, deliberately plain implementation of the decode tables (the first
linear value of every code, the bit-depth map and the conditional means with
their linearization), used to check the C++ code. Standard library only;
single precision is emulated by rounding through struct where the tables are
defined in single precision (M / W and v * (M / W) of the linear bit-depth
quantiser, x = v - A of the variance-stabilising quantiser, and the inverse
of the logarithmic bit-depth quantiser).

  rawtab_ref.py gen DIR          writes the test cases' arrays into DIR
  rawtab_ref.py table FILE F     prints frame F's table as `lirvo_dump table`
                                 prints it (F: index in the frame list)
  rawtab_ref.py synth A B C D WHITE TOP
                                 prints the synthesised firsts
"""
import bisect
import math
import os
import struct
import sys

MAX_CODES = 65536


def f32(x):
    """x rounded to single precision (x is a Python float)."""
    return struct.unpack('<f', struct.pack('<f', x))[0]


def bits_f32(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def round_away(x):
    """Round to nearest, ties away from zero."""
    a = abs(x)
    n = math.floor(a)
    if a - n >= 0.5:
        n += 1
    return int(n) if x >= 0 else -int(n)


def round_even(x):
    """Round to nearest, ties to even (Python's round on a float)."""
    return int(round(x))


# -- bit-depth quantiser ------------------------------------------------------

def quantiser(bits, W, log):
    """q(v) for 0 <= v <= W on `bits` bits."""
    M = 2 ** bits - 1
    if M >= W:
        return lambda v: v
    if log:
        lw = math.log2(W + 1)

        def q_log(v):
            return min(max(round_away(math.log2(v + 1) / lw * M), 0), M)
        return q_log
    r = f32(M / W)
    tie_limit = (W - 1) // 4 * 4

    def q_lin(v):
        p = f32(v * r)
        n = round_even(p) if v <= tie_limit else round_away(p)
        return min(max(n, 0), M)
    return q_lin


def synth_bitdepth(B, C, D):
    bits = round_even(-D)
    W = round_even(C)
    if not 1 <= bits <= 16 or not 0 <= W <= 65535:
        return None
    q = quantiser(bits, W, B > 0.5)
    firsts = [0]
    forced = False
    prev = q(0)
    for v in range(1, W + 1):
        cur = q(v)
        if cur != prev:
            firsts.append(v)
        elif v == W:
            firsts.append(v)
            forced = True
        prev = cur
    if forced and len(firsts) - 1 >= 16384:
        firsts.pop()
    return firsts


# -- variance-stabilising quantiser -------------------------------------------

def synth_vst(A, B, C, D, white, top):
    if B <= 0:
        return None
    s0 = max(1.0 / (D * D), C)
    sq = math.sqrt(s0)
    N = min(white, top) if white > 0 else top

    def code(v):
        x = f32(v - A)
        if x < 0:
            c = x / (sq * D)
        else:
            c = (math.sqrt(x * B + s0) - sq) * 2 / (D * B)
        if not abs(c) < 2.0 ** 31:
            raise ValueError('code out of range')
        return round_away(c)

    try:
        codes = [code(v) for v in range(N + 1)]
    except ValueError:
        return None
    lo, hi = min(codes), max(codes)
    codes = [c - lo for c in codes]
    count = hi - lo + 1
    if 0 < white <= top and codes[white - 1] == codes[white] and count + 1 <= MAX_CODES:
        codes[white] += 1
        count += 1
    if count > MAX_CODES:
        return None
    # code k starts at the smallest v whose code is k or more
    firsts = []
    for v, c in enumerate(codes):
        while len(firsts) <= min(c, count - 1):
            firsts.append(v)
    while len(firsts) < count:
        firsts.append(min(N, 65534) + 1)
    return firsts


def synthesize(A, B, C, D, white, top):
    """The firsts (a list), or None where the synthesis fails."""
    if top > 65535 or top < 0 or D == 0:
        return None
    if not all(math.isfinite(v) for v in (A, B, C, D)):
        return None
    if D < 0:
        return synth_bitdepth(B, C, D)
    return synth_vst(A, B, C, D, white, top)


# -- kind-2 entry -------------------------------------------------------------

def bitdepth_entry(firsts, B, C, D):
    """(bits, log, W, code values, linearization) or None."""
    bits = round_even(-D)
    W = round_even(C)
    if not 1 <= bits <= 16 or W < 0:
        return None
    M = 2 ** bits - 1
    log = M < W and B > 0.5
    q = quantiser(bits, W, log)
    values = [q(min(f, W)) for f in firsts]
    lin = [0] * (M + 1)
    lw = f32(math.log2(W + 1)) if W + 1 > 0 else 0.0
    for k in range(1, M + 1):
        if not log:
            lin[k] = k
        elif lw <= 0:
            lin[k] = 0
        else:
            t = f32(k / M)
            e = f32(t * lw)
            p = f32(math.pow(2.0, e))
            x = f32(p - 1.0)
            x = f32(x / f32(W))
            x = f32(x * M)
            lin[k] = round_away(min(max(x, 0.0), float(M)))
    return bits, int(log), W, values, lin


# -- conditional means --------------------------------------------------------

SQRT2 = math.sqrt(2.0)


def phi(z):
    """Normal distribution function through the five-term error-function fit."""
    if z == 0:
        return 0.5
    t = 1.0 / (1.0 + 0.3275911 * abs(z) / SQRT2)
    poly = 0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))
    s = 1.0 if z > 0 else -1.0
    return (1.0 + s * (1.0 - t * poly * math.exp(-z * z / 2.0))) / 2.0


def condmean(firsts, top, ped, slope, off, white):
    n = len(firsts)
    if not (off > 0 and slope >= 0 and top >= 0 and n > 0):
        return None
    if not all(math.isfinite(v) for v in (ped, slope, off)):
        return None

    def sigma(v):
        return math.sqrt(max(v - ped, 0.0) * slope + off)

    L = math.ceil((6 * sigma(top) + top) / 0.05)
    lows = [f - 0.5 for f in firsts]
    sums = [0.0] * n
    weights = [0.0] * n
    for i in range(L):
        v = i * 0.05
        s = sigma(v)
        a = v - 10 * s
        b = v + 10 * s
        # codes whose interval [lows[k], lows[k+1]) meets [a, b]
        kmin = bisect.bisect_right(lows, a, 1) - 1
        kmax = bisect.bisect_right(lows, b) - 1
        if kmax < kmin:
            continue
        inv = 1.0 / (s * s)

        def cdf(x):
            if x < a:
                return 0.0
            if x > b:
                return 1.0
            return phi((x - v) / s)
        lo = cdf(lows[kmin])
        for k in range(kmin, kmax + 1):
            hi = cdf(lows[k + 1]) if k < n - 1 else 1.0
            p = hi - lo
            lo = hi
            if p > 0:
                w = p * inv
                sums[k] += v * w
                weights[k] += w
    means = []
    for k in range(n):
        upper = firsts[k + 1] - 1 if k < n - 1 else top
        if top <= upper:
            means.append(float(top))
        elif weights[k] > 1e-200:
            means.append(sums[k] / max(weights[k], 1e-300))
        else:
            means.append((firsts[k] + upper) / 2.0)
    if 0 < white <= top:
        k = bisect.bisect_right(firsts, white) - 1
        if k >= 0:
            means[k] = float(white)
    return means


def condmean_entry(firsts, top, A, B, C, white):
    """(shift, means, linearization) or None."""
    means = condmean(firsts, top, A, B, C, white)
    if means is None:
        return None
    shift = 0
    if top > 0:
        for i in range(16):
            if top * 2 ** i < 65536:
                shift = i
    lin = []
    for m in means:
        x = math.floor(m * 2 ** shift + 0.5)
        lin.append(min(max(x, 0), 65535))
    return shift, means, [int(x) for x in lin]


# -- the table of one frame ---------------------------------------------------

def frame_table(params, vxrl):
    """params: (A, B, C, D, white, top) of the frame head; vxrl: None or
    (flag bit 0, values, top) of its VXRL chunk. A dict like lirvo_dump's."""
    A, B, C, D, white, top = params
    if vxrl is not None:
        source = 1 + vxrl[0]
        firsts = vxrl[1]
        ttop = vxrl[2]
    else:
        firsts = synthesize(A, B, C, D, white, top)
        source = 3
        ttop = top
        if firsts is None or not firsts:
            return None
    if not firsts:
        return None
    t = {'source': source, 'count': len(firsts), 'top': ttop, 'firsts': firsts,
         'shift': 0, 'bits': 0, 'log': 0, 'white': 0}
    if D < 0:
        e = bitdepth_entry(firsts, B, C, D)
        if e is None:
            return None
        t['kind'] = 2
        t['bits'], t['log'], t['white'], t['values'], t['lin'] = e
    else:
        e = condmean_entry(firsts, ttop, A, B, C, white)
        if e is None:
            return None
        t['kind'] = 1
        t['shift'], t['means'], t['lin'] = e
    return t


def table_text(table_id, t):
    out = ['id %d' % table_id, 'source %d' % t['source'], 'kind %d' % t['kind'],
           'count %d' % t['count'], 'top %d' % t['top'], 'shift %d' % t['shift'],
           'bits %d' % t['bits'], 'log %d' % t['log'], 'white %d' % t['white'],
           'firsts ' + ' '.join(str(x) for x in t['firsts'])]
    if t['kind'] == 2:
        out.append('values ' + ' '.join(str(x) for x in t['values']))
    out.append('linearization ' + ' '.join(str(x) for x in t['lin']))
    return '\n'.join(out) + '\n'


# -- reading a clean .lirvo ---------------------------------------------------

def u16(b, o):
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def read_clip(path):
    """Frames (sorted by sequence, earliest duplicate kept) and VXRL chunks of
    an undamaged file, walked head by head."""
    with open(path, 'rb') as fh:
        d = fh.read()
    frames = {}
    tables = {}
    p = 0
    while p + 40 <= len(d):
        tag = d[p:p + 4]
        stride, length = u32(d, p + 4), u32(d, p + 8)
        seq, flags, hl = u32(d, p + 24), u16(d, p + 28), u16(d, p + 30)
        if stride < 40 or stride % 8:
            break
        chunk = d[p:p + length]
        if tag == b'VXRF' and seq not in frames:
            frames[seq] = (hl, chunk)
        elif tag == b'VXRL':
            # the earliest copy, unless it has flag bit 0 and a later one has not
            if seq not in tables or (tables[seq][0] & 1 and not flags & 1):
                tables[seq] = (flags, hl, chunk)
        p += stride
    return [frames[s] for s in sorted(frames)], tables


def frame_params(hl, chunk):
    def has(off, w):
        return hl >= off + w

    def fl(off):
        return struct.unpack_from('<f', chunk, off)[0] if has(off, 4) else 0.0
    table_id = u32(chunk, 68) if has(68, 4) else 0xFFFFFFFF
    white = u16(chunk, 88) if has(88, 2) else 0
    top = u16(chunk, 90) if has(90, 2) else 0
    return table_id, (fl(72), fl(76), fl(80), fl(84), white, top)


def cmd_table(path, index):
    frames, tables = read_clip(path)
    if not 0 <= index < len(frames):
        print('frame %d missing' % index, file=sys.stderr)
        return 1
    table_id, params = frame_params(*frames[index])
    vxrl = None
    if table_id in tables:
        flags, hl, chunk = tables[table_id]
        declared = u16(chunk, 42) if hl >= 44 else 0
        ttop = u16(chunk, 62) if hl >= 64 else 0
        count = min(declared, (len(chunk) - hl) // 2, MAX_CODES)
        values = [u16(chunk, hl + 2 * i) for i in range(count)]
        vxrl = (flags & 1, values, ttop)
    t = frame_table(params, vxrl)
    if t is None:
        print('no table', file=sys.stderr)
        return 1
    sys.stdout.write(table_text(table_id, t))
    return 0


# -- test cases ---------------------------------------------------------------

# name: (A, B, C, D, white point, table top); parameters are rounded to
# single precision as a frame head stores them.
SYNTH_CASES = {
    'identity_10bit_w1000': (0, 0, 1000, -10, 0, 0),
    'linear_8bit_w510': (0, 0, 510, -8, 0, 0),
    'log_8bit_w65535': (0, 1, 65535, -8, 0, 0),
    'linear_12bit_w4095': (0, 0.25, 4095, -12, 0, 0),
    'linear_14bit_w40000_takeback': (0, 0, 40000, -14, 0, 0),
    'linear_14bit_w30000_forced': (0, 0, 30000, -14, 0, 0),
    'vst_plain': (64, 1.5, 8, 1, 0, 65535),
    'vst_white_raise': (64, 1.5, 8, 1, 60000, 65535),
    'vst_white_above_top': (64, 1.5, 8, 1, 65000, 4000),
    'vst_small': (16, 0.02, 0.5, 1, 1000, 1023),
    'vst_raise_refused': (-40000000.0, 1e-12, 1, 1, 65535, 65535),
}

# name: (firsts source, top, pedestal, slope, offset, white point)
CONDMEAN_CASES = {
    'cm_vxrl_step2': ('step2', 1023, 16, 0.002, 0.1, 1000),
    'cm_vst_small': ('vst_small', 1023, 16, 0.02, 0.5, 1000),
    'cm_gaps': ('gaps', 700, 8, 0.05, 0.25, 0),
}


def params32(p):
    return tuple(f32(float(x)) for x in p[:4]) + tuple(p[4:])


def fmt_list(xs):
    return ' '.join(repr(float(x)) if isinstance(x, float) else str(x) for x in xs)


def write_case(path, lines):
    with open(path, 'w') as fh:
        for k, v in lines:
            fh.write('%s %s\n' % (k, v))


def cmd_gen(outdir):
    os.makedirs(outdir, exist_ok=True)
    for name, p in SYNTH_CASES.items():
        A, B, C, D, white, top = params32(p)
        firsts = synthesize(A, B, C, D, white, top)
        lines = [('params', ' '.join('%08x' % bits_f32(x) for x in (A, B, C, D)) + ' %d %d' % (white, top))]
        lines.append(('count', str(len(firsts))))
        lines.append(('firsts', fmt_list(firsts)))
        if D < 0:
            bits, log, W, values, lin = bitdepth_entry(firsts, B, C, D)
            lines += [('bits', str(bits)), ('log', str(log)), ('white', str(W)),
                      ('values', fmt_list(values)), ('linearization', fmt_list(lin))]
        write_case(os.path.join(outdir, name + '.txt'), lines)
    firsts_of = {
        'step2': [2 * i for i in range(512)],
        'vst_small': synthesize(*params32(SYNTH_CASES['vst_small'])),
        # codes of uneven width, with repeated firsts (empty codes)
        'gaps': [0, 1, 2, 2, 2, 5, 9, 14, 14, 20, 27, 35, 44, 54, 65, 77, 90, 104, 119, 135, 152,
                 170, 189, 209, 230, 252, 275, 299, 324, 350, 377, 405, 434, 464, 495, 527, 560, 594,
                 629, 665, 690],
    }
    for name, (src, top, ped, slope, off, white) in CONDMEAN_CASES.items():
        firsts = firsts_of[src]
        ped, slope, off = f32(ped), f32(slope), f32(off)
        shift, means, lin = condmean_entry(firsts, top, ped, slope, off, white)
        lines = [('params', '%08x %08x %08x %d %d' % (bits_f32(ped), bits_f32(slope), bits_f32(off), top, white)),
                 ('count', str(len(firsts))), ('firsts', fmt_list(firsts)), ('shift', str(shift)),
                 ('means', fmt_list(means)), ('linearization', fmt_list(lin))]
        write_case(os.path.join(outdir, name + '.txt'), lines)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == 'gen':
        return cmd_gen(argv[2])
    if len(argv) == 4 and argv[1] == 'table':
        return cmd_table(argv[2], int(argv[3]))
    if len(argv) == 8 and argv[1] == 'synth':
        A, B, C, D = (f32(float(x)) for x in argv[2:6])
        firsts = synthesize(A, B, C, D, int(argv[6]), int(argv[7]))
        if firsts is None:
            print('0')
            return 1
        print('%d\n%s' % (len(firsts), fmt_list(firsts)))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
