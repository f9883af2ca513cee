#!/usr/bin/python3
"""Compares the parameter sets of an Annex-B file as ffmpeg's header tracer
reads them with tools/ps_dump's records, element by element (name, value
and order).

Usage: trace_compare.py h264|hevc FILE [--ps-dump PATH]

ffmpeg is run as
  ffmpeg -v info -f CODEC -i FILE -c:v copy -bsf:v trace_headers -f null -
(the tracer prints at the info level). A file holding parameter sets only
makes ffmpeg end with an error after tracing them; that is accepted, but a
tracer line saying a unit failed to read is not. Exit 0 when every set
agrees, 1 on a difference or a failure, 2 usage."""
import os
import re
import subprocess
import sys

TITLES = {"h264": ("Sequence Parameter Set", "Picture Parameter Set"),
          "hevc": ("Video Parameter Set", "Sequence Parameter Set", "Picture Parameter Set")}
# Header and trailing-bit elements the tracer prints and ps_dump does not.
SKIP = {"forbidden_zero_bit", "nal_ref_idc", "nal_unit_type", "rbsp_stop_one_bit", "rbsp_alignment_zero_bit",
        "nuh_layer_id", "nuh_temporal_id_plus1"}
# ffmpeg's names where they differ from the standard's, per codec.
ALIASES = {"h264": {"gaps_in_frame_num_allowed_flag": "gaps_in_frame_num_value_allowed_flag"},
           "hevc": {"matrix_coefficients": "matrix_coeffs", "scaling_list_delta_coeff": "scaling_list_delta_coef"}}
# Fields the tracer prints in pieces of at most 32 bits under one name (the
# reserved bits of a profile); the pieces are joined into one value.
JOINED = re.compile(r"^(general|sub_layer)_reserved_zero_\d+bits$")
ELEMENT = re.compile(r"^\d+\s+(\S+)\s+([01]+) = (-?\d+)$")
PREFIX = re.compile(r"^\[trace_headers @ [^\]]*\] ")
FAILURE = re.compile(r"Failed to read|Invalid value|out of range|Error parsing", re.I)


def ffmpeg_sets(codec, path):
    """(blocks, problems): blocks are (title, [(name, value)]) for every
    parameter set the tracer printed."""
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-v", "info", "-f", codec, "-i", path, "-c:v", "copy",
           "-bsf:v", "trace_headers", "-f", "null", "-"]
    out = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr.decode("utf-8", "replace")
    extradata, packets, problems = [], [], []
    target = None
    current = None
    for line in out.splitlines():
        if FAILURE.search(line) and "trace_headers" in line:
            problems.append(line)
        m = PREFIX.match(line)
        if not m:
            continue
        text = line[m.end():].strip()
        e = ELEMENT.match(text)
        if e:
            if current is not None and e.group(1) not in SKIP:
                name = e.group(1)
                base = re.sub(r"\[.*$", "", name)
                if base in ALIASES[codec]:
                    name = ALIASES[codec][base] + name[len(base):]
                value, width = int(e.group(3)), len(e.group(2))
                if JOINED.match(name) and current[2] == name:
                    value = (current[1][-1][1] << width) | value
                    width += current[3]
                    current[1].pop()
                current[1].append((name, value))
                current[2], current[3] = name, width
                # The tracer names a sub-layer's 35 reserved bits (profiles
                # compatible with Main 10 only) after the 43-bit field.
                if name == "sub_layer_reserved_zero_43bits" and width == 35:
                    current[1][-1] = ("sub_layer_reserved_zero_35bits", value)
            continue
        if text == "Extradata":
            target = extradata
            current = None
        elif text.startswith("Packet:"):
            target = packets
            current = None
        elif text in TITLES[codec]:
            current = [text, [], None, 0]  # title, elements, name and width of the last element
            (target if target is not None else packets).append(current)
        else:
            current = None
    blocks = [(b[0], b[1]) for b in (packets if packets else extradata)]
    return blocks, problems


def dump_sets(ps_dump, codec, path):
    out = subprocess.run([ps_dump, "--codec", codec, path], stdout=subprocess.PIPE).stdout.decode()
    blocks = []
    for line in out.splitlines():
        if " = " in line:
            name, value = line.split(" = ", 1)
            blocks[-1][1].append((name, int(value)))
        else:
            blocks.append((line, []))
    return blocks


def compare(theirs, ours):
    """Lines describing every difference; empty when equal."""
    diffs = []
    if len(theirs) != len(ours):
        diffs.append("ffmpeg traced %d sets, ps_dump printed %d" % (len(theirs), len(ours)))
    for k, (a, b) in enumerate(zip(theirs, ours)):
        if a[0] != b[0]:
            diffs.append("set %d: ffmpeg %s, ps_dump %s" % (k, a[0], b[0]))
            continue
        for i in range(max(len(a[1]), len(b[1]))):
            x = a[1][i] if i < len(a[1]) else None
            y = b[1][i] if i < len(b[1]) else None
            if x != y:
                diffs.append("set %d (%s) element %d: ffmpeg %s, ps_dump %s" % (k, a[0], i, x, y))
                break
    return diffs


def main(argv):
    args = argv[1:]
    ps_dump = os.path.join(os.environ.get("VX_BIN", "build/bin"), "ps_dump")
    if "--ps-dump" in args:
        i = args.index("--ps-dump")
        ps_dump = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2 or args[0] not in TITLES:
        print(__doc__)
        return 2
    codec, path = args
    theirs, problems = ffmpeg_sets(codec, path)
    ours = dump_sets(ps_dump, codec, path)
    diffs = ["ffmpeg: " + p for p in problems] + compare(theirs, ours)
    if not theirs:
        diffs.append("ffmpeg traced no parameter set")
    for d in diffs:
        print("%s: %s" % (path, d))
    if not diffs:
        print("%s: %d sets agree" % (path, len(ours)))
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
