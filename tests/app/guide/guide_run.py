"""The user guide's screenshot tour ("--autotest-guide") run as the guide's
tooling runs it: vxconv_app beside the fake converter on a private Xvfb (no
window manager, so the frame margins are 0), with its own settings, data and
log folders and an mklirvo clip. Every case checks the exit code and
shots.txt; the pictures are read with pngcheck and PIL, and every rectangle
of every element list must lie inside its picture.

Usage: guide_run.py CASE (see CASES)."""
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "autotest"))
import autotest_run as at  # noqa: E402
from autotest_run import Run, check, lines, png_ok  # noqa: E402
from xvfb_util import Display  # noqa: E402
import testfiles  # noqa: E402

# The tour's areas in order, the three update areas last.
TOUR = ["main", "preview", "look", "develop", "color", "output", "output-frame", "output-encoding", "output-file",
        "list-preset", "list-wb", "list-debayer", "list-curve", "list-format", "list-quality-cineform", "list-chroma",
        "list-size", "list-filter", "list-fps", "list-fps-other", "list-profile", "list-peak", "list-codec",
        "list-quality-video", "list-keyframes", "list-bframes", "list-encoder", "list-timing", "list-sound",
        "list-folder", "menu-language", "menu-help", "convert"]
UPDATE = ["update-bar", "update-dialog", "menu-help-site"]
# A whole tour: 36 areas of about 2 s, the conversion's 6 s, the dialog's 5 s
# and the wait for the clip; room for a loaded machine.
TOUR_S = 900
# The conversion of the "convert" area: started, then held until cancelled.
HOLD = {"calls": [{"steps": [
    {"line": {"ev": "start", "out": "{o}/{name}.mov"}},
    {"line": {"ev": "progress", "done": 40, "total": 100, "fps": 10}},
    {"pause": "cancel"}], "exit": 3}]}
OFFER = {"update": True, "version": "99.1", "url": "https://orvistudio.com/download/vxconv-99.1.run",
         "sha256": "ab" * 32, "size": 123456, "notes": {"en": "Faster previews."}, "published": "2026-12-01"}
# The fields of an element line.
KINDS = ("row", "sec", "view", "area", "menu", "tip", "check", "btn", "label", "popup", "item", "owner")


def need_pil():
    try:
        from PIL import Image  # noqa: F401
    except ImportError:
        print("python3-pil not installed: the pictures cannot be read")
        sys.exit(at.SKIP)


def elements(path):
    """The lines of an element list as (kind, l, t, r, b, text)."""
    out = []
    for ln in lines(path):
        if not ln:
            continue
        parts = ln.split(" ", 5)
        if check(len(parts) == 6 and parts[0] in KINDS, "element line %r in %s" % (ln, os.path.basename(path))):
            out.append((parts[0], int(parts[1]), int(parts[2]), int(parts[3]), int(parts[4]), parts[5]))
    return out


def check_shots(folder, names):
    """shots.txt lists names; each picture opens and holds its rectangles,
    whose kinds keep the fixed order. Returns {name: (size, elements)}."""
    from PIL import Image
    with open(os.path.join(folder, "shots.txt"), "rb") as f:
        listed = f.read()
    check(listed == "".join(n + "\n" for n in names).encode(), "shots.txt: %r" % listed)
    shots = {}
    for name in names:
        png = os.path.join(folder, name + ".png")
        if not png_ok(png):
            continue
        with Image.open(png) as im:
            im.load()
            size = im.size
        els = elements(os.path.join(folder, name + ".raw.txt"))
        for kind, left, top, right, bottom, text in els:
            check(0 <= left < right <= size[0] and 0 <= top < bottom <= size[1],
                  "%s: %s %d %d %d %d %r inside %r" % (name, kind, left, top, right, bottom, text, size))
        order = [KINDS.index(e[0]) for e in els]
        check(order == sorted(order), "%s: kinds in their order: %r" % (name, [e[0] for e in els]))
        shots[name] = (size, els)
    return shots


def kinds_of(els, kind):
    return [e for e in els if e[0] == kind]


def guide(r, folder, clips=(), env=None):
    return r.app("--autotest-guide", folder, *clips, env=env)


def installed(r):
    """The per-user install manifest that names the program's folder."""
    r.write(os.path.join("data", "orvistudio", "vxconv_app.install"),
            "InstallLocation=%s\nComponents=main\n" % os.path.dirname(at.FAKE_APP))


def case_only(d, tmp):
    """Two areas by name: no "empty" shot; the list area shows the opened
    list, its owner and no menu entries; the plain area no popup."""
    r = Run(d, tmp)
    clip = r.clip("c.lirvo", frames=100)
    rc = guide(r, r.path("out"), [clip], env={"VXCONV_GUIDE_ONLY": "main,list-format"})
    check(rc == 0, "the tour exits 0 (%d)" % rc)
    check(not os.path.exists(r.path("out", "empty.png")), "no empty shot")
    shots = check_shots(r.path("out"), ["main", "list-format"])
    if "list-format" in shots:
        size, els = shots["list-format"]
        check(len(kinds_of(els, "popup")) == 1 and kinds_of(els, "popup")[0][5] == "", "one popup line: %r" % els)
        check(len(kinds_of(els, "owner")) == 1, "one owner line: %r" % els)
        check(not kinds_of(els, "item"), "no menu entries")
        check(size == (1440, 900), "the window's size: %r" % (size,))
    if "main" in shots:
        els = shots["main"][1]
        check(not kinds_of(els, "popup") and not kinds_of(els, "owner"), "no popup or owner: %r" % els)
        for kind in ("row", "sec", "view", "area", "menu", "btn"):
            check(kinds_of(els, kind), "main has %s lines: %r" % (kind, els))
        areas = [e[5] for e in kinds_of(els, "area")]
        check("clips" in areas and "timeline" in areas, "areas named: %r" % areas)
        check([e[5] for e in kinds_of(els, "view")] == ["right"], "the panel's view")
        check([e[5] for e in kinds_of(els, "sec")] == ["Develop RAW", "Color", "Output"],
              "the three section headers: %r" % kinds_of(els, "sec"))


def case_tour(d, tmp):
    """The whole tour of an installed copy with an offered update: every
    area's picture, the conversion started and cancelled, the menus' entries."""
    r = Run(d, tmp)
    installed(r)
    clip = r.clip("c.lirvo", frames=100)
    r.scenario(HOLD)
    info = r.write("offer.json", json.dumps(OFFER))
    at.RUN_S = TOUR_S
    rc = guide(r, r.path("out"), [clip], env={"VXCONV_GUIDE_UPDATE": info})
    check(rc == 0, "the tour exits 0 (%d)" % rc)
    names = ["empty"] + TOUR + UPDATE
    shots = check_shots(r.path("out"), names)
    check(len(shots) == len(names), "every area's picture: %d of %d" % (len(shots), len(names)))
    calls = [json.loads(x) for x in lines(r.path("argv.jsonl")) if x]
    converts = [c for c in calls if "--encoders" not in c]
    check(len(converts) == 1 and clip in converts[0], "one conversion of the clip: %r" % converts)
    if "menu-help" in shots:
        els = shots["menu-help"][1]
        items = [e[5] for e in kinds_of(els, "item")]
        check("Check for updates…" in items and "Open log folder" in items, "Help entries: %r" % items)
        check([e[5] for e in kinds_of(els, "popup")] == ["Help"], "the menu's title: %r" % kinds_of(els, "popup"))
        check(len(kinds_of(els, "owner")) == 1, "the menu's title as owner")
    if "update-bar" in shots:
        size, els = shots["update-bar"]
        check(size[0] < 1440 and size[1] < 900, "the bar's region is narrower and lower than the window: %r" % (size,))
        check(any(e[5] == "Update" for e in kinds_of(els, "btn")), "the bar's Update button: %r" % els)
    if "update-dialog" in shots:
        size, els = shots["update-dialog"]
        check(len(kinds_of(els, "popup")) == 1 and kinds_of(els, "popup")[0][1:5] == (0, 0, size[0], size[1]),
              "the dialog fills its shot: %r" % els)
        check(kinds_of(els, "label"), "the dialog's labels: %r" % els)
    if "menu-help-site" in shots:
        size, els = shots["menu-help-site"]
        check(0 < size[0] <= 560 and 0 < size[1] <= 290, "the site region: %r" % (size,))
        check(kinds_of(els, "menu") and kinds_of(els, "item"), "the menu bar and the open menu: %r" % els)
    for name in ("list-format", "list-fps-other", "list-peak", "list-preset"):
        if name in shots:
            check(kinds_of(shots[name][1], "popup"), "%s shows its list" % name)
    check(not os.path.exists(clip + ".look.json"), "no look file beside the clip")


def case_commas(d, tmp):
    """Only commas keep every area but leave out the "empty" shot; without
    an update offer the tour ends with "convert"."""
    r = Run(d, tmp)
    clip = r.clip("c.lirvo", frames=100)
    r.scenario(HOLD)
    at.RUN_S = TOUR_S
    rc = guide(r, r.path("out"), [clip], env={"VXCONV_GUIDE_ONLY": ",,"})
    check(rc == 0, "the tour exits 0 (%d)" % rc)
    check(not os.path.exists(r.path("out", "empty.png")), "no empty shot")
    check_shots(r.path("out"), TOUR)


def case_scale(d, tmp):
    """At QT_SCALE_FACTOR 1.5 the pictures are 1.5 times as large and every
    rectangle scales with them."""
    need_pil()
    r = Run(d, tmp)
    clip = r.clip("c.lirvo", frames=100)
    only = {"VXCONV_GUIDE_ONLY": "main,menu-help"}
    runs = {}
    for factor in ("1", "1.5"):
        folder = r.path("out" + factor)
        rc = guide(r, folder, [clip], env=dict(only, QT_SCALE_FACTOR=factor))
        check(rc == 0, "the tour at %s exits 0 (%d)" % (factor, rc))
        runs[factor] = check_shots(folder, ["main", "menu-help"])
    for name in ("main", "menu-help"):
        if name not in runs["1"] or name not in runs["1.5"]:
            continue
        (w1, h1), e1 = runs["1"][name]
        (w2, h2), e2 = runs["1.5"][name]
        check(abs(w2 - 1.5 * w1) <= 1 and abs(h2 - 1.5 * h1) <= 1, "%s: %dx%d against %dx%d" % (name, w2, h2, w1, h1))
        # The same elements in the same order; an edge may be off by the
        # rounding of each run and a pixel of text width.
        check([(e[0], e[5]) for e in e1] == [(e[0], e[5]) for e in e2], "%s: the same elements" % name)
        worst = 0
        for a, b in zip(e1, e2):
            worst = max([worst] + [abs(b[i] - 1.5 * a[i]) for i in range(1, 5)])
        print("%s: largest edge difference %.1f px" % (name, worst))
        check(worst <= 2, "%s: rectangles scale by 1.5 (largest difference %.1f px)" % (name, worst))
        check(any(e[3] - e[1] > 100 for e in e2), "%s: some large rectangle" % name)


def case_bad(d, tmp):
    """Bad input never stops the tour: names no area has, shots that cannot be
    written, a folder that cannot be made, a clip that never shows, and an
    update file that is missing or a FIFO."""
    r = Run(d, tmp)
    clip = r.clip("c.lirvo", frames=100)

    rc = guide(r, r.path("none"), [clip], env={"VXCONV_GUIDE_ONLY": "nothing,Main"})
    check(rc == 0, "unknown names exit 0 (%d)" % rc)
    check(open(r.path("none", "shots.txt"), "rb").read() == b"", "an empty shot list")
    check(not [f for f in os.listdir(r.path("none")) if f.endswith(".png")], "no pictures")

    # The picture and the list of "main" have folders in their way.
    os.makedirs(r.path("blocked", "main.png"))
    os.makedirs(r.path("blocked", "main.raw.txt"))
    rc = guide(r, r.path("blocked"), [clip], env={"VXCONV_GUIDE_ONLY": "main"})
    check(rc == 0, "unwritable shots exit 0 (%d)" % rc)
    check(lines(r.path("blocked", "shots.txt")) == ["main", ""], "the name is still listed")
    # A folder under a file cannot be made: nothing is written, exit 0.
    r.write("file", "x")
    rc = guide(r, r.path("file", "out"), [clip], env={"VXCONV_GUIDE_ONLY": "main"})
    check(rc == 0, "a folder that cannot be made exits 0 (%d)" % rc)

    # A clip that cannot be read never shows: the tour goes on after its wait.
    broken = r.write("broken.lirvo", "not a clip")
    rc = guide(r, r.path("broken"), [broken], env={"VXCONV_GUIDE_ONLY": "main,list-size"})
    check(rc == 0, "a clip that never shows exits 0 (%d)" % rc)
    check_shots(r.path("broken"), ["main", "list-size"])

    # The update areas with an update file that is missing, or a FIFO that
    # no one writes: the offer is skipped, the areas are still shot.
    installed(r)
    os.mkfifo(r.path("fifo.json"))
    for name, path in (("missing", r.path("missing.json")), ("fifo", r.path("fifo.json"))):
        rc = guide(r, r.path(name), [clip], env={"VXCONV_GUIDE_UPDATE": path, "VXCONV_GUIDE_ONLY": ",".join(UPDATE)})
        check(rc == 0, "update areas with a %s file exit 0 (%d)" % (name, rc))
        check(lines(r.path(name, "shots.txt")) == UPDATE + [""], "%s: the three update areas" % name)


def case_rtl(d, tmp):
    """Right to left: the Help menu's site region lies at the window's right
    edge and reaches out to the open menu's right edge and 8 pixels more."""
    r = Run(d, tmp)
    installed(r)
    clip = r.clip("c.lirvo", frames=100)
    info = r.write("offer.json", json.dumps(OFFER))
    rc = r.app("--lang", "ar", "--autotest-guide", r.path("out"), clip,
               env={"VXCONV_GUIDE_UPDATE": info, "VXCONV_GUIDE_ONLY": "menu-help,menu-help-site"})
    check(rc == 0, "the tour exits 0 (%d)" % rc)
    shots = check_shots(r.path("out"), ["menu-help", "menu-help-site"])
    if len(shots) < 2:
        return
    els = shots["menu-help"][1]
    popup = kinds_of(els, "popup")
    owner = kinds_of(els, "owner")
    check(len(popup) == 1 and len(owner) == 1 and owner[0][1] > 1440 // 2, "the menu's title on the right: %r" % els)
    (w, h), site = shots["menu-help-site"]
    popup = kinds_of(site, "popup")
    check(len(popup) == 1, "the open menu in the site region: %r" % site)
    if popup:
        menu_right = popup[0][3]
        # The region ends 8 pixels right of the menu, or at the window's
        # edge when the menu stays inside.
        check(w - menu_right == 8 or (w <= 560 and menu_right <= w), "region %dx%d, menu right edge %d" % (w, h, menu_right))
        check(w >= 560 or menu_right == w - 8, "the region keeps its 560 pixels: %d" % w)
        check(kinds_of(site, "item"), "the menu's entries: %r" % site)


CASES = {"only": case_only, "rtl": case_rtl, "tour": case_tour, "commas": case_commas, "scale": case_scale, "bad": case_bad}


def main():
    testfiles.require_tools("Xvfb", "pngcheck", "timeout")
    if sys.argv[1] in ("only", "tour", "commas", "bad", "rtl"):
        need_pil()
    os.environ.pop("DISPLAY", None)
    # Room for the window at 1.5 times its size.
    size = "2400x1600x24" if sys.argv[1] == "scale" else "1920x1080x24"
    with tempfile.TemporaryDirectory() as tmp, Display(size=size) as d:
        CASES[sys.argv[1]](d, tmp)
    print("%d failed" % len(at.failures) if at.failures else "ok")
    return 1 if at.failures else 0


if __name__ == "__main__":
    sys.exit(main())
