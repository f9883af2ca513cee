#!/usr/bin/python3
"""The DNG tags of a .lirvo frame as exiftool reads them: the writer's "tags"
preset (every item the description reads), frame 0's template written by
lirvo_dump tags, compared with values worked out by hand from the preset."""
import json
import os
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]

# exiftool -j -n -a -G1 values. The preset: 128x64 RGGB frames without
# decode table, 12 significant bits, white 4095, blacks 256; active area
# 128x64, crop rectangle (4,2)-(124,62); rotation 90; matrices in
# ten-thousandths; WB gains 2, 1, 1, 1.5; boost 200 %; illuminants 21, 17;
# noise pairs per CFA position (greens: the larger first value wins); 1/100 s,
# f/1.8 (as a float), ISO 400, 4.5 mm, automatic exposure and white balance,
# +0.5 EV; wall clock 2023-11-14 22:13:20.123456789 UTC at -05:30; GPS
# 48.8583 N 2.2945 W 35.5 m at 22:13:20 UTC; start timecode 108000 frames at
# 30 fps.
EXPECTED = {
    "IFD0:Make": "VXMake",
    "IFD0:Model": "VX-1",
    "IFD0:Software": "vxrec 1.0",
    "IFD0:UniqueCameraModel": "VX VX-1",
    "IFD0:ReelName": "A001",
    "ExifIFD:LensModel": "VX Lens 26mm",
    "IFD0:Orientation": 6,
    "IFD0:CFAPattern2": "0 1 1 2",
    "IFD0:BlackLevel": "256 256 256 256",
    "IFD0:WhiteLevel": 4095,
    "IFD0:BitsPerSample": 12,
    "IFD0:ActiveArea": "0 0 64 128",
    "IFD0:DefaultCropOrigin": "4 2",
    "IFD0:DefaultCropSize": "120 60",
    "IFD0:ColorMatrix1": "0.75 -0.25 -0.0625 -0.5 1.375 0.125 -0.0625 0.25 0.5625",
    "IFD0:ColorMatrix2": "0.8125 -0.3125 -0.125 -0.4375 1.25 0.1875 -0.125 0.1875 0.625",
    "IFD0:ForwardMatrix1": "0.625 0.25 0.125 0.25 0.75 0 0 0.0625 0.75",
    "IFD0:ForwardMatrix2": "0.5625 0.3125 0.125 0.1875 0.8125 0 0.0625 0 0.6875",
    "IFD0:CameraCalibration1": "1 0 0 0 1 0 0 0 1",
    "IFD0:CameraCalibration2": "1 0 0 0 1 0 0 0 1",
    "IFD0:AsShotNeutral": "0.5 1 0.666667",
    "IFD0:BaselineExposure": 1,
    "IFD0:CalibrationIlluminant1": 21,
    "IFD0:CalibrationIlluminant2": 17,
    "IFD0:NoiseProfile": "1e-05 2e-06 3e-05 4e-06 4e-05 5e-06",
    "ExifIFD:ExposureTime": 0.01,
    "ExifIFD:ShutterSpeedValue": 0.01,   # APEX 6.643856 read back as seconds
    "ExifIFD:FNumber": 1.8,
    "ExifIFD:ApertureValue": 1.8,        # APEX log2(1.8^2) read back as an f-number
    "ExifIFD:ISO": 400,
    "ExifIFD:FocalLength": 4.5,
    "ExifIFD:ExposureProgram": 2,
    "ExifIFD:ExposureMode": 0,
    "ExifIFD:WhiteBalance": 0,
    "ExifIFD:ExposureCompensation": 0.5,
    "ExifIFD:DateTimeOriginal": "2023:11:14 16:43:20",
    "ExifIFD:SubSecTimeOriginal": 123456789,
    "ExifIFD:OffsetTimeOriginal": "-05:30",
    "GPS:GPSLatitudeRef": "N",
    "GPS:GPSLatitude": 48.8583,
    "GPS:GPSLongitudeRef": "W",
    "GPS:GPSLongitude": 2.2945,
    "GPS:GPSAltitudeRef": 0,
    "GPS:GPSAltitude": 35.5,
    "GPS:GPSDateStamp": "2023:11:14",
    "GPS:GPSTimeStamp": "22:13:20",
    "IFD0:TimeCodes": "00.00.00.01.00.00.00.00",  # 01:00:00:00 as BCD bytes
    "IFD0:FrameRate": 30,
}
# Print-converted values (without -n).
EXPECTED_TEXT = {
    "IFD0:OpcodeList2": "GainMap, GainMap, GainMap, GainMap",
    "IFD0:OpcodeList3": "WarpRectilinear",
    "IFD0:TimeCodes": "01:00:00.00",
}


def numbers(v):
    try:
        return [float(x) for x in (str(v).split() if isinstance(v, str) else [v])]
    except ValueError:
        return None


def same(want, got):
    if isinstance(want, str) and numbers(want) is None:
        return str(got) == want
    a, b = numbers(want), numbers(got)
    return a is not None and b is not None and len(a) == len(b) and all(
        abs(x - y) <= 1e-6 * max(1.0, abs(x)) for x, y in zip(a, b))


def exiftool(args, path):
    out = subprocess.run(["exiftool", "-j", "-a", "-G1"] + args + [path], stdout=subprocess.PIPE, check=True)
    return json.loads(out.stdout.decode("utf-8"))[0]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        clip, tif = os.path.join(d, "tags.lirvo"), os.path.join(d, "t.tif")
        subprocess.run([os.path.join(BIN, "mklirvo"), "--preset", "tags", "--no-manifest", clip], check=True)
        subprocess.run([os.path.join(BIN, "lirvo_dump"), "tags", clip, "0", tif], check=True)
        for args, table in ((["-n"], EXPECTED), ([], EXPECTED_TEXT)):
            tags = exiftool(args, tif)
            for key, want in table.items():
                if key not in tags:
                    failures.append("%s: missing" % key)
                elif not same(want, tags[key]):
                    failures.append("%s: exiftool %r, expected %r" % (key, tags[key], want))
    for f in failures:
        print(f)
    print("%d passed, %d failed" % (len(EXPECTED) + len(EXPECTED_TEXT) - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
