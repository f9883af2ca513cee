#!/usr/bin/python3
"""The core's layers, checked: every folder of core/ is one library that may
use only the libraries below it.

Reads every quoted #include of the sources in core/ and in the modules built
on it, and fails, naming file and line, when a core file includes a header of
a library that is not below its own (upward or sideways), a core file
includes a module built on the core, an include names a folder of core/ that
the table does not list, or a folder's CMakeLists.txt links a core library
the table does not allow. Also fails for a source file in core/ longer than
MAX_LINES. Before the tree, the checker runs itself over a few planted
faults, so a checker that found nothing cannot pass.

Usage: check_layers.py [SOURCE_ROOT]   (default: the folder above scripts/)
A new folder of core/ gets a row in LAYERS and a vx_core_library() call in
its CMakeLists.txt.
"""
import os
import re
import sys

# Folder, library, the libraries directly below it. A library may use every
# library it reaches downward through this table.
LAYERS = [
    ('core/base', 'vxbase', []),
    ('core/container/zip', 'vxzip', ['vxbase']),
    ('core/container/dng', 'vxdng', ['vxbase']),
    ('core/container/lirvo', 'vxlirvo', ['vxdng']),
    ('core/container/lirvo/slice', 'vxslice', ['vxlirvo']),
    ('core/clip', 'vxclip', ['vxlirvo', 'vxzip']),
    ('core/container/source', 'vxsource', ['vxclip', 'vxslice']),
    ('core/develop/gpu', 'vxgpu', ['vxbase']),
    ('core/develop/imu', 'vximu', ['vxbase']),
    ('core/develop', 'vxdevelop', ['vxsource', 'vxgpu', 'vximu']),
    ('core/develop/gldev', 'vxgldev', ['vxdevelop']),
    ('core/clip/export', 'vxexport', ['vxdevelop']),
    ('core/clip/probe', 'vxprobe', ['vxdevelop']),
]

# Modules built on the core: they may include any core header; the core may
# include none of theirs (nor the tests', benchmarks' or tools').
UPPER = ['converter', 'encoders', 'tools', 'app', 'importer', 'disk', 'tray', 'shellext']
NOT_FOR_CORE = UPPER + ['tests', 'bench']
# Libraries outside the core that a core library may link.
OUTSIDE_LIBS = {'vxplatform', 'vxegl'}

MAX_LINES = 800
SOURCE_EXT = ('.h', '.hpp', '.c', '.cc', '.cpp', '.inc', '.ipp')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
CORE_LIB_CALL = re.compile(r'vx_core_library\(\s*(\S+)([^)]*)\)', re.S)


def closure(layers):
    """Library -> every library below it."""
    direct = {lib: deps for _, lib, deps in layers}
    below = {}

    def walk(lib, seen):
        for d in direct.get(lib, []):
            if d not in seen:
                seen.add(d)
                walk(d, seen)
        return seen

    for lib in direct:
        below[lib] = walk(lib, set())
    return below


def table_faults(layers):
    """Faults of the table itself: unknown neighbours and cycles."""
    libs = {lib for _, lib, _ in layers}
    out = []
    for folder, lib, deps in layers:
        for d in deps:
            if d not in libs:
                out.append('layer table: %s lists %s, which is not in the table' % (lib, d))
    for lib, below in closure(layers).items():
        if lib in below:
            out.append('layer table: %s reaches itself (a cycle)' % lib)
    return out


def check_file(rel, lines, layers, below):
    """Faults of one source file (rel: path from the source root)."""
    folder_lib = {folder: lib for folder, lib, _ in layers}
    out = []
    in_core = rel.startswith('core/')
    own = folder_lib.get(os.path.dirname(rel)) if in_core else None
    if in_core:
        if own is None:
            out.append('%s: folder %s is not in the layer table' % (rel, os.path.dirname(rel)))
        if len(lines) > MAX_LINES:
            out.append('%s: %d lines, more than %d' % (rel, len(lines), MAX_LINES))
    for n, line in enumerate(lines, 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        path = m.group(1)
        top = path.split('/', 1)[0]
        if in_core and top in NOT_FOR_CORE:
            out.append('%s:%d: includes %s: the core may not include %s/' % (rel, n, path, top))
            continue
        if top != 'core':
            continue
        target = folder_lib.get(os.path.dirname(path))
        if target is None:
            out.append('%s:%d: includes %s: folder %s is not in the layer table'
                       % (rel, n, path, os.path.dirname(path)))
            continue
        if not in_core or own is None or target == own or target in below[own]:
            continue
        way = 'upward' if own in below[target] else 'sideways'
        out.append('%s:%d: includes %s: %s may not use %s (%s)' % (rel, n, path, own, target, way))
    return out


def check_cmake(folder, text, layers, below):
    """Faults of a core folder's CMakeLists.txt."""
    lib = {f: l for f, l, _ in layers}[folder]
    core_libs = {l for _, l, _ in layers}
    rel = folder + '/CMakeLists.txt'
    m = CORE_LIB_CALL.search(text or '')
    if not m:
        return ['%s: no vx_core_library(%s ...)' % (rel, lib)]
    out = []
    if m.group(1) != lib:
        out.append('%s: builds %s, the table says %s' % (rel, m.group(1), lib))
    args = m.group(2).split()
    deps = args[args.index('DEPS') + 1:] if 'DEPS' in args else []
    for d in deps:
        if '::' in d or d in OUTSIDE_LIBS:
            continue
        if d not in core_libs:
            out.append('%s: %s links %s, which is not a core library' % (rel, lib, d))
        elif d not in below[lib]:
            out.append('%s: %s links %s, which is not below it' % (rel, lib, d))
    return out


def source_files(root, top):
    base = os.path.join(root, top)
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_EXT):
                full = os.path.join(dirpath, name)
                yield os.path.relpath(full, root).replace(os.sep, '/'), full


def check_tree(root, layers):
    below = closure(layers)
    faults = table_faults(layers)
    n_files = n_core_includes = 0
    for top in ['core'] + UPPER:
        for rel, full in source_files(root, top):
            with open(full, encoding='utf-8', errors='replace') as f:
                lines = f.read().splitlines()
            n_files += 1
            n_core_includes += sum(1 for l in lines if INCLUDE.match(l) and
                                   INCLUDE.match(l).group(1).startswith('core/'))
            faults += check_file(rel, lines, layers, below)
    for folder, _, _ in layers:
        path = os.path.join(root, folder, 'CMakeLists.txt')
        text = open(path, encoding='utf-8').read() if os.path.exists(path) else None
        faults += check_cmake(folder, text, layers, below)
    return faults, n_files, n_core_includes


def self_check(layers):
    """The checker on planted faults: each must be found, the clean ones not."""
    below = closure(layers)
    cases = [
        ('core/container/dng/tiff.cpp', ['#include "core/clip/clip.h"'], 'upward'),
        ('core/container/zip/zip_archive.cpp', ['#include "core/container/dng/tiff.h"'], 'sideways'),
        ('core/base/vx_base.h', [' # include "core/develop/curves.h"'], 'upward'),
        ('core/clip/clip.h', ['#include "converter/conv_roads.h"'], 'may not include'),
        ('core/clip/clip.h', ['#include "core/clip/nowhere/x.h"'], 'not in the layer table'),
        ('core/develop/gpu2/x.cpp', [], 'not in the layer table'),
        ('core/develop/curves.cpp', [''] * (MAX_LINES + 1), 'more than'),
        ('core/clip/export/export.cpp', ['#include "core/container/source/frame_source.h"',
                                         '#include "core/base/vx_base.h"',
                                         '#include "platform/vx_file.h"', '#include <vector>'], None),
        ('converter/conv_info.cpp', ['#include "core/clip/probe/probe.h"'], None),
    ]
    bad = []
    for rel, lines, want in cases:
        got = check_file(rel, lines, layers, below)
        if want is None and got:
            bad.append('self-check: %s flagged: %s' % (rel, got))
        elif want is not None and not any(want in g for g in got):
            bad.append('self-check: %s: "%s" not found (got %s)' % (rel, want, got))
    text = 'vx_core_library(vxdng DEPS vxbase vxclip PkgConfig::ZSTD)'
    if not any('not below it' in g for g in check_cmake('core/container/dng', text, layers, below)):
        bad.append('self-check: an upward link in a CMakeLists.txt was not found')
    return bad


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bad = self_check(LAYERS)
    if bad:
        print('\n'.join(bad))
        return 2
    faults, n_files, n_inc = check_tree(root, LAYERS)
    for f in faults:
        print(f)
    if faults:
        print('layering: %d fault%s' % (len(faults), '' if len(faults) == 1 else 's'))
        return 1
    if n_inc == 0:
        print('layering: no core include found under %s' % root)
        return 1
    print('layering: %d files, %d core includes, %d libraries: ok' % (n_files, n_inc, len(LAYERS)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
