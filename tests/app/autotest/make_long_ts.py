"""Writes a translation in which every text of the application is 40 % longer:
lupdate collects the texts of the sources, and each translation is its
source followed by as many filler letters as 40 % of its length (rounded up).
Usage: make_long_ts.py LUPDATE SOURCE_DIR OUT.ts"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def longer(text):
    return text + "x" * ((len(text) * 2 + 4) // 5)


def main():
    lupdate, sources, out = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        ts = os.path.join(tmp, "all.ts")
        subprocess.run([lupdate, "-silent", "-no-obsolete", "-locations", "none", sources, "-ts", ts], check=True)
        tree = ET.parse(ts)
    root = tree.getroot()
    root.set("language", "de")
    for message in root.iter("message"):
        source = message.findtext("source") or ""
        tr = message.find("translation")
        if tr is None:
            tr = ET.SubElement(message, "translation")
        tr.attrib.pop("type", None)
        forms = tr.findall("numerusform")
        if forms:
            for f in forms:
                f.text = longer(source)
        else:
            tr.text = longer(source)
    with open(out, "wb") as f:
        f.write(b'<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n')
        tree.write(f, encoding="utf-8", xml_declaration=False)


if __name__ == "__main__":
    main()
