"""vxthumb's result table: the test host loads the server and prints one
line per case; every result (and the extra facts some cases give) must be
the one the server owes its callers."""
import os
import subprocess
import sys

HOST = os.path.join(os.environ['VX_BIN'], 'vxthumb_host')

S_OK, S_FALSE = 0, 1
E_FAIL, E_POINTER, E_NOINTERFACE = 0x80004005, 0x80004003, 0x80004002
E_UNEXPECTED, E_INVALIDARG, E_OUTOFMEMORY = 0x8000FFFF, 0x80070057, 0x8007000E
CLASS_E_NOAGGREGATION, CLASS_E_CLASSNOTAVAILABLE = 0x80040110, 0x80040111
ALREADY_INITIALIZED, WTS_E_FAILEDEXTRACTION = 0x800704DF, 0x8004B200

# case: (result, {item: value} that must be on the line; '>0' a positive count)
WANT = {
    'unload_start': (S_OK, {}),
    'holiday_zip': (WTS_E_FAILEDEXTRACTION, {'reads': '0'}),
    'upper_orvistudio_zip': (E_FAIL, {'reads': '>0'}),
    'short_orvistudio_zip': (WTS_E_FAILEDEXTRACTION, {'reads': '0'}),
    'no_extension': (E_FAIL, {'reads': '>0'}),
    'no_name': (E_FAIL, {'reads': '>0'}),
    'long_zip': (WTS_E_FAILEDEXTRACTION, {'reads': '0'}),
    'long_orvistudio_zip': (E_FAIL, {'reads': '>0'}),
    'short_63': (E_FAIL, {'reads': '0'}),
    'stat_fails': (E_FAIL, {}),
    'reads_fail': (E_FAIL, {}),
    'seeks_fail': (E_FAIL, {}),
    'size_lies': (E_FAIL, {}),
    'cx_0': (E_FAIL, {}),
    'cx_2147483648': (E_FAIL, {}),
    'cx_4294967295': (E_FAIL, {}),
    'before_initialize': (E_UNEXPECTED, {'alpha': '2'}),
    'initialize_null': (E_INVALIDARG, {}),
    'initialize_first': (S_OK, {}),
    'initialize_twice': (ALREADY_INITIALIZED, {}),
    'kept_first': (WTS_E_FAILEDEXTRACTION, {}),
    'second_not_held': (S_OK, {'refs': '1'}),
    'null_bitmap': (E_POINTER, {}),
    'null_alpha': (E_POINTER, {}),
    'query_null': (E_POINTER, {}),
    'query_stream': (E_NOINTERFACE, {'cleared': '1'}),
    'query_unknown': (S_OK, {'first_base': '1'}),
    'after_release': (S_OK, {}),
    'first_released': (S_OK, {'refs': '0'}),
    'factory_null_out': (E_POINTER, {}),
    'factory_provider': (E_NOINTERFACE, {'cleared': '1'}),
    'unknown_clsid': (CLASS_E_CLASSNOTAVAILABLE, {'cleared': '1'}),
    'factory_query_provider': (E_NOINTERFACE, {}),
    'aggregation': (CLASS_E_NOAGGREGATION, {'cleared': '1'}),
    'create_null_out': (E_POINTER, {}),
    'create_stream_interface': (E_NOINTERFACE, {'count': '1'}),
    'lock': (S_OK, {}),
    'unload_locked': (S_FALSE, {}),
    'unlock': (S_OK, {}),
    'unload_unlocked': (S_OK, {}),
    'props_class': (S_OK, {'factory': '1'}),
    'preview_class': (S_OK, {'factory': '1'}),
    'unload_end': (S_OK, {}),
    'slots_all_held': (E_OUTOFMEMORY, {'reads': '0'}),
    'slots_freed': (E_FAIL, {'others_failed': '0'}),
    'threads': (S_OK, {'bad': '0'}),
}


def main():
    r = subprocess.run([HOST, 'hresults'], capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        print(r.stdout + r.stderr)
        return 'vxthumb_host hresults exited with %d' % r.returncode
    seen, faults = set(), []
    for line in r.stdout.splitlines():
        parts = line.split()
        name, hr = parts[0], int(parts[1], 16)
        items = dict(p.split('=', 1) for p in parts[2:])
        seen.add(name)
        if name not in WANT:
            faults.append('%s: a case the table does not know' % name)
            continue
        want_hr, want_items = WANT[name]
        if hr != want_hr:
            faults.append('%s: 0x%08x, expected 0x%08x' % (name, hr, want_hr))
        for k, v in want_items.items():
            have = items.get(k)
            ok = have is not None and (int(have) > 0 if v == '>0' else have == v)
            if not ok:
                faults.append('%s: %s=%s, expected %s' % (name, k, have, v))
    faults += ['%s: no line' % n for n in WANT if n not in seen]
    if r.stderr.strip():
        faults.append('stderr: ' + r.stderr.strip())
    print(r.stdout, end='')
    return '\n'.join(faults) or None


sys.exit(main())
