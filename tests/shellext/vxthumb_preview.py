"""The preview pane through the test host, read back with ImageMagick: a
RAW-ZIP whose one frame has red, green, blue and grey quarters, fitted
and centred inside the margin that follows the host's font, drawn as an
area average of the clip's picture, on the host's background; panes with
no room and clips with no picture show the background only."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402

BIN = os.environ['VX_BIN']
HOST = os.path.join(BIN, 'vxthumb_host')

faults = []


def check(cond, what):
    if not cond:
        faults.append(what)


def must(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        sys.exit('%s failed (%d): %s %s' % (' '.join(cmd), r.returncode, r.stdout.strip(), r.stderr.strip()))
    return r


def pixel(png, x, y):
    """The pixel as (r, g, b)."""
    out = must(['convert', png, '-format', '%%[pixel:p{%d,%d}]' % (x, y), 'info:']).stdout
    m = re.match(r'srgba?\((\d+),(\d+),(\d+)', out)
    if not m:
        sys.exit('convert gave %r for a pixel of %s' % (out, png))
    return tuple(int(v) for v in m.groups())


def colours(png):
    return int(must(['identify', '-format', '%k', png]).stdout)


def preview(clip, out, *args):
    return must([HOST, 'preview', clip] + list(args) + [out])


def quarter(rgb):
    """Which quarter colour a pixel shows, or None."""
    r, g, b = rgb
    if r > 200 and g < 100 and b < 100:
        return 'red'
    if g > 200 and r < 100 and b < 100:
        return 'green'
    if b > 200 and r < 100 and g < 100:
        return 'blue'
    if abs(r - g) < 8 and abs(g - b) < 8 and 100 < r < 240:
        return 'grey'
    return None


def placement_case(folder, clip):
    white = (255, 255, 255)
    # Font height 14: a line of 16, a margin of 8; the 1024 x 768 picture
    # drawn at 501 x 376 from (49, 8).
    p = os.path.join(folder, 'p.png')
    check(preview(clip, p, '--pane', '600x400', '--font-height', '14').stdout.strip() == '600x400', 'pane size')
    for x, y in ((48, 100), (550, 100), (300, 7), (300, 384), (48, 8), (550, 383)):
        check(pixel(p, x, y) == white, 'font 14: (%d, %d) is %s, want the background' % (x, y, pixel(p, x, y)))
    seen = {quarter(pixel(p, x, y)) for x, y in ((49, 8), (549, 8), (49, 383), (549, 383), (150, 100),
                                                  (450, 100), (150, 300), (450, 300))}
    check(seen == {'red', 'green', 'blue', 'grey'}, 'font 14: the drawn corners show %s' % sorted(map(str, seen)))
    for x, y in ((49, 8), (549, 383)):
        check(quarter(pixel(p, x, y)) is not None, 'font 14: (%d, %d) is %s, not a quarter colour' %
              (x, y, pixel(p, x, y)))

    # The drawn area against ImageMagick's box scaling of the picture the
    # thumbnail provider makes at 1024.
    picture = os.path.join(folder, 'picture.png')
    check(must([HOST, 'thumb', clip, '1024', picture]).stdout.strip() == '1024x768', 'picture of 1024 x 768')
    drawn, ref = os.path.join(folder, 'drawn.png'), os.path.join(folder, 'ref.png')
    must(['convert', p, '-crop', '501x376+49+8', '+repage', '-alpha', 'off', drawn])
    must(['convert', picture, '-scale', '501x376!', '-alpha', 'off', ref])
    r = subprocess.run(['compare', '-metric', 'PSNR', drawn, ref, 'null:'], capture_output=True, text=True,
                       timeout=600)
    value = r.stderr.strip().split()[0] if r.stderr.strip() else ''
    psnr = float('inf') if value == 'inf' else float(value) if re.match(r'^[\d.]+$', value) else 0.0
    check(psnr >= 40, 'drawn area PSNR %s dB against convert -scale, want >= 40' % value)

    # The default font: a line of 15, a margin of 7; drawn at 505 x 379 from (47, 7).
    d = os.path.join(folder, 'd.png')
    preview(clip, d, '--pane', '600x400')
    for x, y in ((46, 100), (552, 100), (300, 6), (300, 386)):
        check(pixel(d, x, y) == white, 'default font: (%d, %d) is %s, want the background' % (x, y, pixel(d, x, y)))
    for x, y in ((47, 7), (551, 7), (47, 385), (551, 385)):
        check(quarter(pixel(d, x, y)) is not None, 'default font: (%d, %d) is %s, want a quarter colour' %
              (x, y, pixel(d, x, y)))

    # A pane with no room for a picture, and the host's own background
    # colour (a COLORREF: 0x0000FF is red).
    s = os.path.join(folder, 's.png')
    check(preview(clip, s, '--pane', '300x20').stdout.strip() == '300x20', 'small pane size')
    check(colours(s) == 1 and pixel(s, 150, 10) == white, 'a 300 x 20 pane shows %d colours' % colours(s))
    red = os.path.join(folder, 'red.png')
    preview(clip, red, '--pane', '600x400', '--font-height', '14', '--background', '0x0000FF')
    for x, y in ((48, 100), (550, 100), (300, 7), (300, 384)):
        check(pixel(red, x, y) == (255, 0, 0), 'background 0x0000FF: (%d, %d) is %s' % (x, y, pixel(red, x, y)))
    # The top byte of a colour plays no part.
    top = os.path.join(folder, 'top.png')
    preview(clip, top, '--pane', '600x400', '--font-height', '14', '--background', '0x020000FF')
    check(pixel(top, 48, 100) == (255, 0, 0), 'background 0x020000FF: %s' % (pixel(top, 48, 100),))


def background_only_case(folder, clip):
    """Clips and orders that give no picture: one colour, the background."""
    holiday = os.path.join(folder, 'holiday.zip')
    for name in ('a.txt', 'b.txt'):
        with open(os.path.join(folder, name), 'w') as f:
            f.write('holiday notes\n' * 20)
    must(['zip', '-q', '-j', holiday, os.path.join(folder, 'a.txt'), os.path.join(folder, 'b.txt')])
    short = os.path.join(folder, 'short.lirvo')
    with open(short, 'wb') as f:
        f.write(b'x' * 63)
    noframes = os.path.join(folder, 'noframes.lirvo')
    must([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--frames', '0', '--no-preview', '--no-manifest', noframes])
    renamed = os.path.join(folder, 'renamed.zip')  # ours inside, but not by its name
    with open(clip, 'rb') as f, open(renamed, 'wb') as g:
        g.write(f.read())
    cases = [(holiday, []), (short, []), (noframes, []), (renamed, []), (clip, ['--unload-first']),
             (clip, ['--font-height', '0', '--pane', '1x1']), (clip, ['--font-height', '-10000'])]
    for n, (path, extra) in enumerate(cases):
        out = os.path.join(folder, 'bg%d.png' % n)
        args = extra if '--pane' in extra else ['--pane', '200x150'] + extra
        r = subprocess.run([HOST, 'preview', path] + args + [out], capture_output=True, text=True, timeout=600)
        what = '%s %s' % (os.path.basename(path), ' '.join(extra))
        if r.returncode != 0:
            faults.append('%s: exit %d %s %s' % (what, r.returncode, r.stdout.strip(), r.stderr.strip()))
            continue
        check(colours(out) == 1 and pixel(out, 0, 0) == (255, 255, 255), '%s: %d colours, want the background' %
              (what, colours(out)))
    # Panes the layer cannot make: refused, never a crash.
    r = subprocess.run([HOST, 'preview', clip, '--pane', '30000x30000', os.path.join(folder, 'big.png')],
                       capture_output=True, text=True, timeout=600)
    check(r.returncode == 1 and r.stdout.strip() == '0x8007000e', '30000 x 30000 pane: exit %d, %r' %
          (r.returncode, r.stdout.strip()))
    r = subprocess.run([HOST, 'preview', clip, '--pane', '0x0', os.path.join(folder, 'zero.png')],
                       capture_output=True, text=True, timeout=600)
    check(r.returncode == 1 and not os.path.exists(os.path.join(folder, 'zero.png')),
          '0 x 0 pane: exit %d, %r' % (r.returncode, r.stdout.strip()))


def main():
    testfiles.require_tools('convert', 'identify', 'compare', 'zip')
    with tempfile.TemporaryDirectory() as folder:
        dng = os.path.join(folder, 'q.dng')
        clip = os.path.join(folder, 'q.orvistudio.zip')
        must([os.path.join(BIN, 'dngbuild'), '--scene', 'flat', '--quadrants', '--size', '4000x3000', dng])
        must([os.path.join(BIN, 'mkrawzip'), clip, '--frames', '1', '--first-dng', dng])
        placement_case(folder, clip)
        background_only_case(folder, clip)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
