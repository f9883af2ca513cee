#!/usr/bin/python3
"""Checks the kept translation files of the application: every finished
translation keeps the %1, %2 ... and %n placeholders of its source (as many of
each), the same number of & accelerators, and is not empty. Unfinished entries
are skipped: they show the English text and are filled later.

ts_check.py FOLDER   checks every .ts file in FOLDER (exit 1 on a fault)."""
import collections
import os
import re
import sys
import xml.etree.ElementTree as ET

PLACEHOLDER = re.compile(r"%L?(\d{1,2}|n)")
SKIPPED = ("unfinished", "vanished", "obsolete")


def placeholders(text):
    return collections.Counter(PLACEHOLDER.findall(text))


def accelerators(text):
    # "&&" is a literal ampersand, not an accelerator.
    return text.replace("&&", "").count("&")


def message_faults(source, forms):
    """Faults of one finished message: its source and its translated forms."""
    faults = []
    for form in forms:
        if not form or not form.strip():
            faults.append("empty translation")
            continue
        if placeholders(form) != placeholders(source):
            faults.append("placeholders %s, source has %s" % (sorted(placeholders(form).elements()),
                                                             sorted(placeholders(source).elements())))
        if accelerators(form) != accelerators(source):
            faults.append("%d & accelerators, source has %d" % (accelerators(form), accelerators(source)))
    return faults


def file_faults(xml_text, name):
    faults = []
    finished = 0
    root = ET.fromstring(xml_text)
    for context in root.iter("context"):
        cname = context.findtext("name", "")
        for message in context.iter("message"):
            source = message.findtext("source", "")
            tr = message.find("translation")
            if tr is None or tr.get("type") in SKIPPED:
                continue
            finished += 1
            if message.get("numerus") == "yes":
                forms = [f.text for f in tr.iter("numerusform")]
            else:
                forms = [tr.text]
            for f in message_faults(source, forms):
                faults.append("%s: %s: %r: %s" % (name, cname, source, f))
    return faults, finished


def ts(messages):
    body = "".join(messages)
    return ('<?xml version="1.0" encoding="utf-8"?><!DOCTYPE TS><TS version="2.1" language="xx">'
            "<context><name>C</name>%s</context></TS>" % body)


def msg(source, translation, kind=None):
    t = ' type="%s"' % kind if kind else ""
    return "<message><source>%s</source><translation%s>%s</translation></message>" % (source, t, translation)


# Each case: a file and the number of faults the check must find in it.
CASES = [
    ([msg("Clip %1 of %2", "Clip %2 von %1"), msg("converting %1%", "wandle %1% um"),
      msg("&amp;Open", "Ö&amp;ffnen"), msg("Save &amp;&amp; close", "Sichern &amp;&amp; schließen")], 0),
    ([msg("Clip %1 of %2", "Clip %1")], 1),
    ([msg("Clip %1", "Clip %1 %2")], 1),
    ([msg("Clip %1", "Clip %1 %1")], 1),
    ([msg("%n clips", "%1 Clips")], 1),
    ([msg("&amp;Open", "Öffnen")], 1),
    ([msg("Open", "&amp;Öffnen")], 1),
    ([msg("Open", "")], 1),
    ([msg("Open", "", "unfinished"), msg("Clip %1", "", "unfinished"), msg("Clip %1", "x", "vanished")], 0),
    (['<message numerus="yes"><source>%n clips</source><translation>'
      "<numerusform>%n Clip</numerusform><numerusform></numerusform></translation></message>"], 1),
]


def self_check():
    bad = 0
    for i, (messages, want) in enumerate(CASES):
        got, _ = file_faults(ts(messages), "case %d" % i)
        if len(got) != want:
            print("check case %d: %d faults found, %d expected: %s" % (i, len(got), want, got))
            bad += 1
    return bad


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if self_check():
        return 1
    folder = sys.argv[1]
    names = sorted(n for n in os.listdir(folder) if n.endswith(".ts"))
    if not names:
        print("no .ts files in %s" % folder)
        return 1
    faults = []
    for n in names:
        with open(os.path.join(folder, n), encoding="utf-8") as f:
            found, finished = file_faults(f.read(), n)
        print("%s: %d finished translations checked" % (n, finished))
        faults += found
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
