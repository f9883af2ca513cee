#!/usr/bin/python3
# A stand-in for the converter in the application's tests. It behaves as the
# scenario file named by FAKE_VXCONV_SCRIPT says, one entry per call (the
# n-th call that is not "--encoders" plays entry n; calls beyond the list play
# the last one), and appends its arguments as one JSON line to FAKE_VXCONV_LOG.
#
# Scenario: {"encoders": {...}, "calls": [ENTRY, ...]}; "encoders_raw": TEXT
# prints TEXT as it stands in place of the "encoders" object.
# "encoders_flood": {"stdout": N, "stderr": M, "marker": PATH, "hang": true}
# writes N bytes of junk to standard output and M to standard error before
# the list, then makes the file PATH, and with "hang" waits until killed.
# ENTRY: {"steps": [STEP, ...], "exit": N} or {"steps": [...], "abort": true}
# STEP, run in order:
#   {"line": TEXT | OBJECT, "eol": "lf"|"crlf"|"none", "split": N, "delay_ms": D}
#       print the line (an object is written as JSON); with "split" the first
#       N bytes go out, then D ms later the rest
#   {"bytes": N, "byte": "x"}   N bytes of one character, no line end
#   {"raw": "hex"}              bytes as they stand (for damaged UTF-8)
#   {"stderr": N}               N bytes of junk on standard error
#   {"file": PATH, "text": T}   make a file (folders above it too)
#   {"dir": PATH}               make a folder
#   {"pause": "cancel"|"ignore"} wait for SIGTERM: "cancel" prints the
#       converter's cancel event and exits 3, "ignore" keeps waiting until
#       the process is killed
#   {"progress": N, "fps": F}   progress events for frames 1..N of N; with
#       VXCONV_STAND_PAUSE at 1..99 (percent, as the converter reads it) the
#       run holds still once that share is done: it prints the note
#       "held at D of N" and then waits as "pause": "cancel" does
# Strings in "line", "file" and "dir" may hold {o} (the value after "-o"),
# {name} (the value after "--name", else the clip's base name), {clip} and
# {cut} (the name as the converter cuts it for its hidden sequence folder: at
# most 239 bytes of UTF-8, between whole characters).
import json
import os
import re
import signal
import sys
import time


def arg_after(args, key):
    if key in args:
        i = args.index(key)
        if i + 1 < len(args):
            return args[i + 1]
    return None


def stand_pause():
    """VXCONV_STAND_PAUSE read as the converter reads it (leading digits, else 0)."""
    m = re.match(r"\s*([+-]?\d+)", os.environ.get("VXCONV_STAND_PAUSE", ""))
    return int(m.group(1)) if m else 0


def wait_for_cancel(out):
    signal.sigwait({signal.SIGTERM})
    ev = {"ev": "error", "code": "cancel", "msg": "Conversion cancelled"}
    out.write((json.dumps(ev) + "\n").encode())
    out.flush()
    return 3


def write_event(out, ev):
    out.write((json.dumps(ev) + "\n").encode())
    out.flush()


def main():
    args = sys.argv[1:]
    log = os.environ.get("FAKE_VXCONV_LOG")
    calls_before = 0
    if log:
        if os.path.exists(log):
            with open(log, encoding="utf-8") as f:
                calls_before = sum(1 for ln in f if ln.strip() and "--encoders" not in json.loads(ln))
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps(args) + "\n")
    script = {}
    path = os.environ.get("FAKE_VXCONV_SCRIPT")
    if path:
        with open(path, encoding="utf-8") as f:
            script = json.load(f)
    out = sys.stdout.buffer
    if "--encoders" in args:
        raw = script.get("encoders_raw")
        text = raw if raw is not None else json.dumps(script.get("encoders", {"list": []}))
        flood = script.get("encoders_flood") or {}
        for stream, n in ((sys.stderr.buffer, flood.get("stderr", 0)), (out, flood.get("stdout", 0))):
            piece = b"j" * 65536
            while n > 0:
                stream.write(piece[:n])
                n -= len(piece)
            stream.flush()
        out.write((text + "\n").encode())
        out.flush()
        if flood.get("marker"):
            open(flood["marker"], "w").close()
        if flood.get("hang"):
            while True:
                time.sleep(1)
        return 0
    calls = script.get("calls") or [{"steps": [], "exit": 0}]
    entry = calls[min(calls_before, len(calls) - 1)]

    clip = args[0] if args else ""
    o = arg_after(args, "-o") or ""
    name = arg_after(args, "--name")
    if name is None:
        base = os.path.basename(clip)
        name = base[:base.rfind(".")] if "." in base else base

    raw_name = name.encode()
    cut_at = min(len(raw_name), 239)
    while cut_at < len(raw_name) and cut_at > 0 and (raw_name[cut_at] & 0xC0) == 0x80:
        cut_at -= 1
    cut = raw_name[:cut_at].decode()

    def fill(text):
        return text.replace("{o}", o).replace("{name}", name).replace("{clip}", clip).replace("{cut}", cut)

    # SIGTERM is held back from the start, so a pause step cannot miss one
    # that arrives before it waits.
    if any("pause" in step or "progress" in step for step in entry.get("steps", [])):
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})

    for step in entry.get("steps", []):
        if "line" in step:
            line = step["line"]
            text = fill(line if isinstance(line, str) else json.dumps(line, ensure_ascii=False))
            eol = {"lf": b"\n", "crlf": b"\r\n", "none": b""}[step.get("eol", "lf")]
            data = text.encode("utf-8") + eol
            split = step.get("split")
            if split is not None:
                out.write(data[:split])
                out.flush()
                time.sleep(step.get("delay_ms", 0) / 1000.0)
                data = data[split:]
            out.write(data)
            out.flush()
        elif "bytes" in step:
            block = step.get("byte", "x").encode() * (1 << 20)
            left = step["bytes"]
            while left > 0:
                n = min(left, len(block))
                out.write(block[:n])
                left -= n
            out.flush()
        elif "raw" in step:
            out.write(bytes.fromhex(step["raw"]))
            out.flush()
        elif "stderr" in step:
            err = sys.stderr.buffer
            piece = b"e" * 65536
            left = step["stderr"]
            while left > 0:
                err.write(piece[:left])
                left -= len(piece)
            err.flush()
        elif "file" in step:
            p = fill(step["file"])
            os.makedirs(os.path.dirname(p) or ".", exist_ok=True)
            with open(p, "w", encoding="utf-8") as f:
                f.write(step.get("text", "partial"))
        elif "dir" in step:
            os.makedirs(fill(step["dir"]), exist_ok=True)
        elif "progress" in step:
            total = step["progress"]
            pause = stand_pause()
            for done in range(1, total + 1):
                write_event(out, {"ev": "progress", "done": done, "total": total, "fps": step.get("fps", 25.0)})
                if 1 <= pause <= 99 and done * 100 >= pause * total:
                    write_event(out, {"ev": "note", "msg": "held at %d of %d" % (done, total)})
                    return wait_for_cancel(out)
        elif "pause" in step:
            if step["pause"] == "cancel":
                return wait_for_cancel(out)
            while True:  # "ignore": SIGTERM stays held back, only SIGKILL ends this
                time.sleep(3600)
    if entry.get("abort"):
        os.abort()
    return entry.get("exit", 0)


if __name__ == "__main__":
    sys.exit(main())
