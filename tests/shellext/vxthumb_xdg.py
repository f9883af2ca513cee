"""The freedesktop registration: the files cmake --install puts under
share/ give the clip types to GIO (a .lirvo, an .orvistudio.zip, and a
foreign ZIP that stays application/zip), and the .thumbnailer entry's Exec
line, run as a file manager runs it, writes a PNG of at most the size asked."""
import configparser
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vxthumb_clips import make_clips, must, size_of  # noqa: E402

import testfiles  # noqa: E402


def main():
    testfiles.require_tools('update-mime-database', 'gio', 'cmake')
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, 'root')
        must(['cmake', '--install', os.environ['VX_BUILD'], '--prefix', root, '--component', 'shellext'])
        share = os.path.join(root, 'share')
        must(['update-mime-database', os.path.join(share, 'mime')])
        env = dict(os.environ, XDG_DATA_HOME=share, PATH=os.path.join(root, 'bin') + os.pathsep +
                   os.environ.get('PATH', ''))
        env.pop('VXTHUMB_LIB', None)
        clips = os.path.join(tmp, 'clips')
        os.mkdir(clips)
        c = make_clips(clips)
        a, b = os.path.join(clips, 'a.lirvo'), os.path.join(clips, 'b.orvistudio.zip')
        shutil.copy(c['lirvo'], a)
        shutil.copy(c['rawzip'], b)
        for path, want in ((a, 'application/x-lirvo'), (b, 'application/x-orvistudio-rawzip'),
                           (c['holiday'], 'application/zip')):
            r = subprocess.run(['gio', 'info', '-a', 'standard::content-type', path], capture_output=True,
                               text=True, env=env)
            have = [ln.split(':', 3)[-1].strip() for ln in r.stdout.splitlines() if 'content-type' in ln]
            if have != [want]:
                faults.append('%s: content type %s, expected %s (%s)' % (os.path.basename(path), have, want,
                                                                          r.stderr.strip()))

        entry = configparser.ConfigParser(interpolation=None)
        entry.read(os.path.join(share, 'thumbnailers', 'vxthumb.thumbnailer'))
        section = entry['Thumbnailer Entry']
        types = [t for t in section['MimeType'].split(';') if t]
        if sorted(types) != ['application/x-lirvo', 'application/x-orvistudio-rawzip']:
            faults.append('MimeType %s' % types)
        for path in (a, b):
            out = os.path.join(tmp, os.path.basename(path) + '.png')
            argv = [{'%s': '128', '%i': path, '%o': out}.get(w, w) for w in shlex.split(section['Exec'])]
            r = subprocess.run(argv, capture_output=True, text=True, env=env)
            if r.returncode != 0 or not os.path.exists(out):
                faults.append('%s: Exec gave %d: %s' % (' '.join(argv), r.returncode, r.stderr.strip()))
                continue
            if max(size_of(out)) > 128:
                faults.append('%s: %s, more than 128 px' % (os.path.basename(path), size_of(out)))
    return '\n'.join(faults) or None


sys.exit(main())
