#!/usr/bin/python3
"""Compares tools/dng_info with exiftool on every builder preset (both byte
orders) and on the real and derived DNG files: every field that both report
must agree, and a tag exiftool does not see must be absent (or default) in
ours.

usage: dng_info_exiftool.py [outside]  (outside: only the real DNGs kept
outside the repository)"""
import json
import math
import os
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]
sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import testfiles  # noqa: E402
OUTSIDE = sys.argv[1:] == ["outside"]
REAL = [("dng/real/ml_colorchart_1888x1182_14bit.dng", 3906864),
        ("dng/derived/ml_crop_512x256_10bit_packed_1strip.dng", 164352),
        ("dng/derived/ml_crop_512x256_12bit_packed_bigendian_2strips.dng", 197134),
        ("dng/derived/ml_crop_512x256_lj92_tiles_256x128.dng", 138808)]
REAL_OUTSIDE = [("dng/real/axiom_beta_2x2_12bit_framerate.dng", 582),
                ("dng/real/emubayer_1024x1024_16bit_minimal.dng", 2097418)]
failures = []


def fail(path, what):
    failures.append("%s: %s" % (os.path.basename(path), what))


def run_json(args):
    out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return json.loads(out.stdout.decode("utf-8"))


def nums(v):
    """exiftool -n values: a number, or numbers separated by spaces."""
    if isinstance(v, (int, float)):
        return [float(v)]
    return [float(x) for x in str(v).split()]


def close(a, b, rel=1e-6):
    return abs(a - b) <= rel * max(1.0, abs(a), abs(b))


def same_list(path, name, ours, theirs, rel=1e-6):
    if ours is None:
        fail(path, "%s: exiftool has %r, dng_info none" % (name, theirs))
        return
    if len(ours) < len(theirs) or not all(close(a, b, rel) for a, b in zip(ours, theirs)):
        fail(path, "%s: dng_info %r, exiftool %r" % (name, ours, theirs))


def same(path, name, ours, theirs, rel=1e-6):
    if isinstance(theirs, str):
        if str(ours) != theirs.rstrip("\0 "):
            fail(path, "%s: dng_info %r, exiftool %r" % (name, ours, theirs))
    elif not close(float(ours), float(theirs), rel):
        fail(path, "%s: dng_info %r, exiftool %r" % (name, ours, theirs))


def groups(tags):
    """Tags by exiftool group, groups in the order they first appear."""
    out = {}
    for key, value in tags.items():
        if ":" not in key:
            continue
        g, t = key.split(":", 1)
        out.setdefault(g, {})[t] = value
    return out


def raw_group(gs):
    """The largest full-size CFA or LinearRaw image with strips or tiles."""
    best, best_area = None, -1
    for g, t in gs.items():
        if g in ("ExifIFD", "GPS", "File", "System", "ExifTool", "Composite"):
            continue
        if "StripOffsets" not in t and "TileOffsets" not in t:
            continue
        if int(nums(t.get("PhotometricInterpretation", 0))[0]) not in (32803, 34892):
            continue
        if int(nums(t.get("SubfileType", 0))[0]) & 1:
            continue
        area = int(nums(t.get("ImageWidth", 0))[0]) * int(nums(t.get("ImageHeight", 0))[0])
        if area > best_area:
            best, best_area = g, area
    return best


def exiftool_all(files):
    """exiftool's view of every file: all tags as numbers, the long tables
    (left out of a plain listing) in full, and the opcode names."""
    by_file = {}
    for t in run_json(["exiftool", "-j", "-n", "-a", "-G1"] + files):
        by_file[t["SourceFile"]] = [t, {}]
    long_tags = ["-LinearizationTable", "-StripOffsets", "-StripByteCounts", "-TileOffsets", "-TileByteCounts"]
    for t in run_json(["exiftool", "-j", "-n", "-a", "-G1", "-b"] + long_tags + files):
        by_file[t["SourceFile"]][0].update(t)
    for t in run_json(["exiftool", "-j", "-a", "-G1", "-OpcodeList1", "-OpcodeList2", "-OpcodeList3"] + files):
        by_file[t["SourceFile"]][1] = t
    return by_file


def check(path, tags, names):
    ours = run_json([os.path.join(BIN, "dng_info"), path])
    gs = groups(tags)
    raw = raw_group(gs)
    if "error" in ours:
        if raw is not None:
            fail(path, "dng_info failed (%s) but exiftool sees a raw image in %s" % (ours["error"], raw))
        return
    if raw is None:
        fail(path, "exiftool sees no raw image")
        return
    r = gs[raw]
    i0 = gs.get("IFD0", {})
    exif = gs.get("ExifIFD", {})
    gps = gs.get("GPS", {})
    same(path, "byte order", "MM" if ours["big_endian"] else "II", tags["File:ExifByteOrder"])

    # Geometry and storage of the raw image.
    for key, tag in (("width", "ImageWidth"), ("height", "ImageHeight"), ("compression", "Compression"),
                     ("photometric", "PhotometricInterpretation"), ("samples_per_pixel", "SamplesPerPixel"),
                     ("planar_config", "PlanarConfiguration"), ("fill_order", "FillOrder"),
                     ("rows_per_strip", "RowsPerStrip"), ("tile_width", "TileWidth"), ("tile_length", "TileLength")):
        if tag in r:
            same(path, key, ours[key], nums(r[tag])[0])
    if "BitsPerSample" in r:
        same(path, "bits_per_sample", ours["bits_per_sample"], nums(r["BitsPerSample"])[0])
    tiled = "TileOffsets" in r
    offsets = nums(r["TileOffsets" if tiled else "StripOffsets"])
    same_list(path, "strip_offsets", ours["strip_offsets"], offsets)
    same(path, "strip_count", ours["strip_count"], len(offsets))
    counts_tag = "TileByteCounts" if tiled else "StripByteCounts"
    if counts_tag in r:
        same_list(path, "strip_byte_counts", ours["strip_byte_counts"], nums(r[counts_tag]))
        same(path, "data_bytes", ours["data_bytes"], sum(nums(r[counts_tag])))
    elif any(ours["strip_byte_counts"]):
        fail(path, "byte counts without the tag")

    # CFA: the pattern translated through the plane colours.
    dim = nums(r["CFARepeatPatternDim"]) if "CFARepeatPatternDim" in r else [2, 2]
    same_list(path, "cfa rows, cols", [ours["cfa_rows"], ours["cfa_cols"]], dim[:2])
    planes = nums(r["CFAPlaneColor"])[:3] if "CFAPlaneColor" in r else [0, 1, 2]
    pattern = [0, 1, 1, 2]
    if "CFAPattern2" in r and dim[:2] == [2, 2]:
        pattern = [planes[int(v)] if v < 3 else v for v in nums(r["CFAPattern2"])[:4]]
    same_list(path, "cfa_pattern", ours["cfa_pattern"], pattern)

    # Levels.
    spp = ours["samples_per_pixel"]
    if "BlackLevel" in r:
        bl = nums(r["BlackLevel"])
        rows, cols = (nums(r["BlackLevelRepeatDim"]) if "BlackLevelRepeatDim" in r else [1, 1])[:2]
        want = []
        for rr in range(2):
            for cc in range(2):
                k = int(spp * ((rr if rows > 1 else 0) * cols + (cc if cols > 1 else 0)))
                want.append(bl[k] if k < len(bl) else 0)
        same_list(path, "black_level", ours["black_level"], want)
    else:
        same_list(path, "black_level (absent)", ours["black_level"], [0, 0, 0, 0])
    white = nums(r["WhiteLevel"])[0] if "WhiteLevel" in r else 2 ** ours["bits_per_sample"] - 1
    same(path, "white_level", ours["white_level"], white)
    if "LinearizationTable" in r:
        same_list(path, "linearization", ours["linearization"], nums(r["LinearizationTable"]))
    elif ours["linearization"] is not None:
        fail(path, "linearization table without the tag")
    area = nums(r["ActiveArea"]) if "ActiveArea" in r else [0, 0, ours["height"], ours["width"]]
    same_list(path, "active_area", ours["active_area"], area)
    for key, tag, default in (("crop_origin", "DefaultCropOrigin", [0, 0]),
                              ("crop_size", "DefaultCropSize", [area[3] - area[1], area[2] - area[0]]),
                              ("default_scale", "DefaultScale", [1, 1])):
        same_list(path, key, ours[key], nums(r[tag]) if tag in r else default)

    # Profile and clip tags of IFD0.
    for key, tags_ in (("color_matrix", ("ColorMatrix1", "ColorMatrix2")),
                       ("forward_matrix", ("ForwardMatrix1", "ForwardMatrix2")),
                       ("camera_calibration", ("CameraCalibration1", "CameraCalibration2"))):
        for k, tag in enumerate(tags_):
            if tag in i0:
                same_list(path, tag, ours[key][k], nums(i0[tag]))
            elif ours[key][k] is not None:
                fail(path, "%s without the tag" % tag)
    for key, tag in (("analog_balance", "AnalogBalance"), ("as_shot_neutral", "AsShotNeutral"),
                     ("as_shot_white_xy", "AsShotWhiteXY")):
        if tag in i0:
            same_list(path, key, ours[key], nums(i0[tag]))
        elif ours[key] is not None:
            fail(path, "%s without the tag" % tag)
    for k, tag in enumerate(("CalibrationIlluminant1", "CalibrationIlluminant2")):
        same(path, tag, ours["illuminant"][k], nums(i0[tag])[0] if tag in i0 else 0)
    if "BaselineExposure" in i0 and not isinstance(i0["BaselineExposure"], str):
        same(path, "baseline_exposure", ours["baseline_exposure"], i0["BaselineExposure"])
    if "Orientation" in i0:
        same(path, "orientation", ours["orientation"], i0["Orientation"])
    if "DNGVersion" in i0:
        same_list(path, "dng_version", ours["dng_version"], nums(i0["DNGVersion"]))
    if "FrameRate" in i0:
        fr = ours["frame_rate"]
        if fr is None:
            fail(path, "FrameRate missing")
        else:
            same(path, "frame_rate", fr[0] / fr[1], i0["FrameRate"])
    elif ours["frame_rate"] is not None:
        fail(path, "frame rate without the tag")
    if "TimeCodes" in i0:
        want = [int(x, 16) for x in str(i0["TimeCodes"]).split(".")][:8]
        same_list(path, "timecode", ours["timecode"], want)
    elif ours["timecode"] is not None:
        fail(path, "timecode without the tag")
    for key, tag in (("make", "Make"), ("model", "Model"), ("software", "Software"),
                     ("unique_camera_model", "UniqueCameraModel"), ("reel_name", "ReelName")):
        same(path, key, ours[key], str(i0.get(tag, "")))

    # EXIF and GPS.
    for key, tag in (("exposure_time", "ExposureTime"), ("f_number", "FNumber"), ("iso", "ISO"),
                     ("focal_length", "FocalLength")):
        same(path, key, ours[key], nums(exif[tag])[0] if tag in exif else 0)
    same(path, "lens_model", ours["lens_model"], str(exif.get("LensModel", "")))
    if "GPSLatitude" in gps and "GPSLongitude" in gps:
        lat = float(gps["GPSLatitude"]) * (-1 if gps.get("GPSLatitudeRef") == "S" else 1)
        lon = float(gps["GPSLongitude"]) * (-1 if gps.get("GPSLongitudeRef") == "W" else 1)
        same_list(path, "gps_position", ours["gps_position"], [lat, lon])
    elif ours["gps_position"] is not None:
        fail(path, "GPS position without the tags")
    if "GPSAltitude" in gps:
        alt = float(gps["GPSAltitude"]) * (-1 if int(gps.get("GPSAltitudeRef", 0)) == 1 else 1)
        same(path, "gps_altitude", ours["gps_altitude"], alt)

    # Opcode lists: the names in our summary text.
    for k in range(3):
        tag = "%s:OpcodeList%d" % (raw, k + 1)
        text = ours["opcode_lists"][k]["text"]
        our_names = [p.split("(")[0] for p in text.split(", ")] if text else []
        their_names = [n.strip() for n in names[tag].split(",")] if tag in names else []
        if our_names != their_names:
            fail(path, "OpcodeList%d: dng_info %r, exiftool %r" % (k + 1, our_names, their_names))


def main():
    files = []
    tmp = tempfile.mkdtemp(prefix="vx-dnginfo-")
    if OUTSIDE:
        files = testfiles.outside_files(REAL_OUTSIDE)
    else:
        listing = subprocess.run([os.path.join(BIN, "dngbuild"), "--list"], stdout=subprocess.PIPE, check=True)
        for line in listing.stdout.decode().splitlines():
            name = line.split("\t")[0]
            for be in (False, True):
                path = os.path.join(tmp, "%s%s.dng" % (name, "-be" if be else ""))
                subprocess.run([os.path.join(BIN, "dngbuild"), "--preset", name] + (["--be"] if be else [])
                               + [path], check=True)
                files.append(path)
        files += [testfiles.real_file(rel, size) for rel, size in REAL]
    seen = exiftool_all(files)
    for path in files:
        if path not in seen:
            fail(path, "exiftool did not read it")
            continue
        check(path, seen[path][0], seen[path][1])
    for path in files:
        if path.startswith(tmp):
            os.remove(path)
    os.rmdir(tmp)
    for f in failures:
        print(f)
    print("%d files, %d differences" % (len(files), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
