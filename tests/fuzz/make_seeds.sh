#!/bin/sh
# Seed corpora of the fuzz targets, written by the project's test-data
# writers (and a few small real files of tests/data), one folder per target:
#   make_seeds.sh BIN_DIR SOURCE_DIR OUT_DIR
# BIN_DIR holds the writers (mklirvo, mkrawzip, mkzip, dngbuild, wavgen,
# mp4build, lj92_seeds) and lirvo_dump; cjpeg comes from the system. Any
# writer that fails fails the script: a target whose seeds are missing would
# check nothing.
set -eu
BIN=$1
SRC=$2
OUT=$3
PY=/usr/bin/python3

# Seeds of a target whose first byte makes a choice: each file behind each of
# the choice bytes (hex), named CC_FILE in the target's folder.
behind_choices() {
  $PY - "$@" <<'PYEOF'
import os, sys
for path in sys.argv[3:]:
    data = open(path, 'rb').read()
    for c in sys.argv[2].split():
        open('%s/%s_%s' % (sys.argv[1], c, os.path.basename(path)), 'wb').write(bytes([int(c, 16)]) + data)
PYEOF
}

rm -rf "$OUT"
for t in lirvo_fuzz rpvx_fuzz clip_fuzz probe_fuzz zip_fuzz dng_fuzz lj92_fuzz cube_fuzz wav_fuzz mp4_sound_fuzz frames_csv_fuzz imu_text slice_diff jpeg_fuzz \
         lin_kept_fuzz export_fuzz picture_fuzz plan_build_fuzz; do
  mkdir -p "$OUT/$t"
done
TMP="$OUT/tmp"
mkdir -p "$TMP"

# .lirvo: every preset at a small size (the damage presets as they come),
# with and without the preview. Sound at 48 kHz stereo would be four fifths
# of each file, and every input is read whole several times over: the
# presets whose sound is not the subject carry a little mono sound; the
# sound presets carry stereo at a low rate in short records, six frames of
# it, so that the preset's gap, rate change, short and swapped records
# (records 3, 5, 7 and 10) are all there.
small="--size 32x16 --frames 3 --no-manifest --no-preview"
quiet="--audio-gen 4000:1:1"
sound="--frames 6 --audio-gen 8000:2:1 --audio-chunk 128"
for p in clean noindex chainonly foreign overlap loopchain dupheader v2 incompat part1 notlast dupframe \
         backwards meta blobs gyro tables; do
  "$BIN/mklirvo" --preset $p $small $quiet "$OUT/lirvo_fuzz/$p.lirvo" >/dev/null
done
for p in frames tags; do
  "$BIN/mklirvo" --preset $p $small "$OUT/lirvo_fuzz/$p.lirvo" >/dev/null
done
"$BIN/mklirvo" --preset sound $small $sound "$OUT/lirvo_fuzz/sound.lirvo" >/dev/null
"$BIN/mklirvo" --preset clean --size 32x16 --frames 3 --no-manifest $quiet "$OUT/lirvo_fuzz/preview.lirvo" >/dev/null
"$BIN/mklirvo" --preset clean --size 32x16 --frames 12 --cut-frame 9 --no-manifest --no-preview $quiet \
  "$OUT/lirvo_fuzz/cut.lirvo" >/dev/null
"$BIN/mklirvo" --preset clean $small $quiet --coder rice --predictor 1 "$OUT/lirvo_fuzz/rice.lirvo" >/dev/null
"$BIN/mklirvo" --preset clean $small $quiet --coder split --parts 2 "$OUT/lirvo_fuzz/split.lirvo" >/dev/null
"$BIN/mklirvo" --preset clean $small $quiet --kind 2 --bits 10 "$OUT/lirvo_fuzz/kind2.lirvo" >/dev/null
"$BIN/mklirvo" --preset sound $small $sound --no-end-index --no-trailer "$OUT/lirvo_fuzz/sound_open.lirvo" >/dev/null
# Chunks longer than two CRC checkpoints (2 KiB), which the reader can check
# through them: the default sound's records, an end index of many frames, and
# false heads every 40 bytes over 4 KiB of the sound clip, each claiming the
# rest of the file with a wrong CRC, as damaged data can hold.
"$BIN/mklirvo" --preset clean --size 32x16 --frames 3 --no-manifest --no-preview "$OUT/lirvo_fuzz/long_sound.lirvo" >/dev/null
"$BIN/mklirvo" --preset noindex --size 32x16 --frames 3 --no-manifest --no-preview \
  "$OUT/lirvo_fuzz/long_noindex.lirvo" >/dev/null
"$BIN/mklirvo" --preset clean --size 16x8 --frames 48 $quiet --no-manifest --no-preview \
  "$OUT/lirvo_fuzz/long_index.lirvo" >/dev/null
$PY - "$OUT/lirvo_fuzz/long_sound.lirvo" "$OUT/lirvo_fuzz/long_false_heads.lirvo" <<'PYEOF'
import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
start = (len(b) // 2) & ~7
for o in range(start, min(start + 4096, len(b) - 40), 40):
    n = len(b) - o
    b[o:o + 40] = b'VXPI' + struct.pack('<IIIIIIHHQ', (n + 7) & ~7, n, 0x12345678, 7, 0, o // 40, 0, 40, o)
open(sys.argv[2], 'wb').write(b)
PYEOF

# Reader caches: some of the clips above, each followed by the body of the
# cache file lirvo_dump wrote for it (rpvx_fuzz: a 32-bit little-endian
# count of clip bytes, the clip, the body without its head and CRC).
for p in clean noindex overlap backwards dupframe gyro tables sound sound_open cut; do
  rm -rf "$TMP/rpvx"
  mkdir -p "$TMP/rpvx"
  "$BIN/lirvo_dump" info --cache "$TMP/rpvx" "$OUT/lirvo_fuzz/$p.lirvo" >/dev/null
  $PY - "$OUT/lirvo_fuzz/$p.lirvo" "$TMP/rpvx" "$OUT/rpvx_fuzz/$p.bin" <<'PYEOF'
import glob, struct, sys
clip = open(sys.argv[1], 'rb').read()
cache, = glob.glob(sys.argv[2] + '/*.rpvx')
body = open(cache, 'rb').read()[32:-4]
open(sys.argv[3], 'wb').write(struct.pack('<I', len(clip)) + clip + body)
PYEOF
done

# RAW-ZIP clips: methods, sound, index, timecodes, lossless JPEG, warps.
rz() { name=$1; shift; "$BIN/mkrawzip" "$OUT/clip_fuzz/$name.zip" --frames 3 "$@" >/dev/null; }
rz plain
rz deflate --method deflate
rz zstd --method zstd --ljpeg-first
rz wav --wav 200 --timecode 01:00:00:00
rz index --index-gen --index-crlf --index-dup 1
rz comment --comment-line "fps=24000/1001" --tc-mark 1:100
rz min16 --dng-preset min16
rz warp --warp full
rz damaged --damage-at 1 --usize-at 2=99
for f in "$OUT/lirvo_fuzz/clean.lirvo" "$OUT/lirvo_fuzz/sound.lirvo" "$OUT/lirvo_fuzz/tables.lirvo" \
         "$OUT/lirvo_fuzz/gyro.lirvo" "$OUT/lirvo_fuzz/long_false_heads.lirvo"; do
  cp "$f" "$OUT/clip_fuzz/"
done

# ZIP archives: the clips above and mkzip's variants of methods, descriptors,
# ZIP64 records and damaged directories.
cp "$OUT"/clip_fuzz/*.zip "$OUT/zip_fuzz/"
printf 'frame data frame data frame data 0123456789\n' > "$TMP/a.txt"
head -c 3000 "$SRC/tests/data/real/dng/derived/ml_crop_512x256_lj92_tiles_256x128.dng" > "$TMP/b.bin"
mz() { name=$1; shift; "$BIN/mkzip" "$OUT/zip_fuzz/$name.zip" "$@" >/dev/null; }
mz store a=$TMP/a.txt b=$TMP/b.bin
mz deflate -m deflate a=$TMP/a.txt b=$TMP/b.bin
mz zstd -m zstd --frames 2 --checksum a=$TMP/a.txt -m zstd --no-content-size b=$TMP/b.bin
mz desc --descriptor sig --local zero a=$TMP/a.txt --descriptor nosig -m deflate b=$TMP/b.bin
mz zip64 --local-zip64 --central-zip64 a=$TMP/a.txt --zip64-end b=$TMP/b.bin
mz nodir --no-directory a=$TMP/a.txt -m deflate b=$TMP/b.bin
mz comment --comment "a comment" --pad 12 a=$TMP/a.txt --crc-xor 1 b=$TMP/b.bin

# DNG frames: every builder preset small enough for a quick run, the tiled
# lossless-JPEG presets at 264x16 (a tile and an edge tile, both cut short),
# the frames of a lossless-JPEG clip, and the small real frames (the fuzzer
# reads only their start, MAX_LEN in scripts/fuzz-run; the corpus test reads
# them whole).
for p in min16 cfa8 cfa10 cfa12 cfa14 be12 be16 thumb tiles16 full linear lj92-strips lj92-cat16 lj92-cat16x; do
  "$BIN/dngbuild" --preset $p "$OUT/dng_fuzz/$p.dng" >/dev/null
done
for p in lj92-tiles lj92-tiles2c; do
  "$BIN/dngbuild" --preset $p --size 264x16 "$OUT/dng_fuzz/$p.dng" >/dev/null
done
"$BIN/dngbuild" --scene bars --gain-maps 2 --linearization 16 --size 32x16 "$OUT/dng_fuzz/scene.dng" >/dev/null
cp "$SRC"/tests/data/real/dng/derived/*.dng "$OUT/dng_fuzz/"

# Kept linearisations: each built DNG frame above (the real ones are larger
# than the target's longest input) with no change, with one byte of its
# second half changed, and with its last byte changed under the other
# white-balance multipliers (the header of lin_kept_fuzz.cpp); a frame whose
# IFD0 holds OpcodeList2 with a GainMap first also with that map's
# horizontal origin moved (the high byte of MapOriginH).
for f in "$OUT"/dng_fuzz/*.dng; do
  case "$(basename "$f")" in ml_*) continue ;; esac
  $PY - "$f" "$OUT/lin_kept_fuzz/$(basename "$f" .dng)" <<'PYEOF'
import struct, sys
b = open(sys.argv[1], 'rb').read()
half, last = len(b) * 3 // 4 & 0xffff, (len(b) - 1) & 0xffff
seeds = [('same', bytes([3, 0])), ('byte', bytes([3, 1]) + struct.pack('<HB', half, 0x5a)),
         ('wb', bytes([6, 1]) + struct.pack('<HB', last, 0))]
e = '<' if b[:2] == b'II' else '>'
ifd = struct.unpack_from(e + 'I', b, 4)[0]
if ifd + 2 <= len(b):
    for at in range(ifd + 2, min(ifd + 2 + 12 * struct.unpack_from(e + 'H', b, ifd)[0], len(b) - 11), 12):
        tag, _, _, off = struct.unpack_from(e + 'HHII', b, at)
        # The list: a count, then the opcode's ID, version, flags and bytes,
        # ten 32-bit fields and the spacings and vertical origin before it.
        if tag == 51009 and off + 92 <= len(b) and struct.unpack_from('>I', b, off + 4)[0] == 9:
            seeds.append(('map', bytes([3, 1]) + struct.pack('<HB', off + 84, 0x40)))
for name, head in seeds:
    open(sys.argv[2] + '_' + name + '.bin', 'wb').write(head + b)
PYEOF
done

# Lossless JPEG: the encoder's small streams and the real ones (of which the
# fuzzer reads the start, with the headers and the first rows).
"$BIN/lj92_seeds" "$OUT/lj92_fuzz"
cp "$SRC"/tests/data/real/lj92/ml_crop_512x256_p16_pred1.ljpg "$SRC"/tests/data/real/lj92/ml_crop_512x256_p16_pred6.ljpg \
   "$OUT/lj92_fuzz/"

# .cube LUTs: the small real ones.
for f in "$SRC"/tests/data/real/lut/*/*.cube; do
  cp "$f" "$OUT/cube_fuzz/$(basename "$(dirname "$f")")_$(basename "$f")"
done

# WAV: wavgen's layouts and the real files, made small.
wg() { name=$1; shift; "$BIN/wavgen" "$@" "$OUT/wav_fuzz/$name.wav" >/dev/null; }
wg pcm16 --frames 64
wg rf64 --rf64 --bext --frames 64
wg float --fmt-bytes 40 --format float --bits 32 --frames 32
wg bext_first --bext-first --time-reference 48000 --frames 16 --channels 1 --bits 24
wg chunks --chunk LIST:12:before-fmt --pad 6 --fact --frames 16
wg cut --frames 64 --cut 100
wg nods64 --rf64 --no-ds64 --frames 8
wg long --channels 1 --rate 8000 --frames 2400
# Two real files as they are, and every real file with its chunks in their
# order and sizes made small: the fmt and bext chunks whole, 128 sample
# frames of data, the first 256 bytes of every other chunk (what the reader
# walks past). The fuzzer reads only the start of a long file (its MAX_LEN
# in scripts/fuzz-run); the corpus test reads the two whole.
for f in nuendo_mono24_48k_bext_v2_ixml protools_umid_mono24_44k1_bext_extensible; do
  cp "$SRC/tests/data/real/wav/$f.wav" "$OUT/wav_fuzz/"
done
for f in "$SRC"/tests/data/real/wav/*.wav; do
  $PY - "$f" "$OUT/wav_fuzz/short_$(basename "$f")" <<'PYEOF'
import struct, sys
b = open(sys.argv[1], 'rb').read()
out, at, align = bytearray(b[:12]), 12, 0
while at + 8 <= len(b):
    cid, n = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]
    body = b[at + 8:at + 8 + n]
    if cid == b'fmt ' and n >= 14:
        align = struct.unpack('<H', body[12:14])[0]
    elif cid == b'data':
        body = body[:128 * align if align else 512]
    elif cid != b'bext':
        body = body[:256]
    out += cid + struct.pack('<I', len(body)) + body + b'\0' * (len(body) & 1)
    at += 8 + n + (n & 1)
struct.pack_into('<I', out, 4, len(out) - 8)
open(sys.argv[2], 'wb').write(out)
PYEOF
done

# MP4 sound: mp4build's layouts.
mb() { name=$1; shift; "$BIN/mp4build" "$@" "$OUT/mp4_sound_fuzz/$name.mp4" >/dev/null; }
mb plain
mb moov_first --moov-first --mvhd-v1 --mdhd-v1
mb co64 --co64 --large-sizes --units 3:200 --units 2:50
mb stz2 --size-bits 8 --per-chunk 2 --chunk-gap 7
mb wave --wave --entry-version 1 --other-track-first
mb stts --stts 2:1024 --stts 1:512 --size-bits 0

# Frame indexes: as mkrawzip generates them for its three frames.
fi_gen() { name=$1; shift; "$BIN/mkrawzip" "$TMP/index.zip" --frames 3 --index-gen "$@" >/dev/null;
  $PY -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("clip.frames.csv"))' \
    "$TMP/index.zip" > "$OUT/frames_csv_fuzz/$name.csv"; }
fi_gen plain
fi_gen crlf --index-crlf --index-blanks
fi_gen columns --index-columns sensor_timestamp_ns,x,name,slot --index-jitter 1000
fi_gen faults --index-missing 1 --index-dup 2 --index-unknown other.dng --index-raw-row 1:oops
fi_gen same --index-same-ts 1=2 --index-reverse --index-slot-base 7

# IMU sidecars (.jsonl, .gcsv, lens profile): the default scenario over a
# few frames at a low sample rate (each input is read whole, so a smaller
# file means more runs), and one with two .jsonl files, a dropped frame,
# logs per run of frames, bad lines and CRLF ends.
imu="--set frames=5 --set imu_rate=200"
$PY "$SRC/tools/imu_sidecars.py" $imu "$OUT/imu_text" >/dev/null
$PY "$SRC/tools/imu_sidecars.py" $imu --set 'name="runs"' --set jsonl_files=2 --set 'clock_bases_us=[0,500000]' \
  --set 'drops=[2]' --set 'gcsv={"per_run":true}' --set 'garbage_lines=["{oops"]' --set crlf=true \
  "$OUT/imu_text" >/dev/null

# Clips with IMU sidecars: the .jsonl files, and the .gcsv logs (whole and
# per run of frames) with their lens profiles.
I="$OUT/imu_text"
rz imu_jsonl --extra clip.jsonl=$I/clip.jsonl
rz imu_jsonl2 --extra runs_1.jsonl=$I/runs_1.jsonl --extra runs_2.jsonl=$I/runs_2.jsonl
rz imu_gcsv --extra clip.gcsv=$I/clip.gcsv --extra clip.lensprofile.json=$I/clip.lensprofile.json
rz imu_gcsv_runs --frames 5 --pattern 'runs-%08lld.dng' --extra runs-00000000.gcsv=$I/runs-00000000.gcsv \
  --extra runs-00000003.gcsv=$I/runs-00000003.gcsv --extra runs.lensprofile.json=$I/runs.lensprofile.json

# Exports: the clip target's clips, the .lirvo clips of coded frames (only
# they give whole frames to write) and one of them with sound and gyro.
cp "$OUT"/clip_fuzz/* "$OUT/export_fuzz/"
for p in frames tags rice split kind2; do
  cp "$OUT/lirvo_fuzz/$p.lirvo" "$OUT/export_fuzz/"
done
"$BIN/mklirvo" --preset frames $small $quiet --gyro-every 1 "$OUT/export_fuzz/frames_sound_gyro.lirvo" >/dev/null

# Probes: the clip target's clips and a .lirvo with its preview picture.
cp "$OUT"/clip_fuzz/* "$OUT/lirvo_fuzz/preview.lirvo" "$OUT/probe_fuzz/"

# Clip pictures: a choice byte before each probe clip and before RAW-ZIP
# clips whose frames are turned: the roads' own options and the callers'
# other sets, small and larger sides, with and without the second probe.
for o in 3 6 8; do
  "$BIN/mkrawzip" "$TMP/turned$o.zip" --frames 2 --size 32x16 --orientation $o >/dev/null
done
$PY - "$OUT/picture_fuzz" "$OUT"/probe_fuzz/* "$TMP"/turned*.zip <<'PYEOF'
import os, sys
out = sys.argv[1]
choices = (0x60, 0x7a, 0xcc, 0x3e, 0x59, 0x00)
for i, path in enumerate(sys.argv[2:]):
    clip = open(path, 'rb').read()
    name = os.path.basename(path)
    for c in (choices if name.startswith('turned') or name.startswith('preview') else choices[i % 5:i % 5 + 2]):
        open('%s/%02x_%s' % (out, c, name), 'wb').write(bytes([c]) + clip)
PYEOF

# Slices: the differential corpus of the slice decoder tests.
"$BIN/slice_diff_seeds" "$OUT/slice_diff" "$SRC/tests/data/real/dng/derived/ml_crop_512x256_reference_16bit.pgm" >/dev/null

# Preview JPEGs: the clip writer's built-in preview as a clip carries it, and
# cjpeg's layouts of a small picture with odd sides (chroma subsampling,
# grey, progressive, restart markers, arithmetic coding, optimised tables).
"$BIN/mklirvo" --preset clean --size 32x16 --frames 1 --no-manifest $quiet "$TMP/preview.lirvo" >/dev/null
"$BIN/lirvo_dump" preview "$TMP/preview.lirvo" "$OUT/jpeg_fuzz/builtin.jpg" >/dev/null
$PY - "$TMP/picture.ppm" <<'PYEOF'
import sys
w, h = 37, 21
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes((x * 255 // (w - 1), y * 255 // (h - 1), (x + y) * 37 & 255))
open(sys.argv[1], 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + px)
PYEOF
cj() { name=$1; shift; cjpeg "$@" -outfile "$OUT/jpeg_fuzz/$name.jpg" "$TMP/picture.ppm"; }
cj plain
cj s444 -sample 1x1
cj s422 -sample 2x1
cj grey -grayscale
cj progressive -progressive
cj restart -restart 1B
cj arithmetic -arithmetic
cj optimized -quality 100 -optimize

# Clip pictures with a larger preview than the built-in one: previews of odd
# sides above every requested side (so that the handlers take the preview
# and reduce it) in cjpeg's layouts, each in a one-frame .lirvo behind the
# choice bytes of the small and larger sides.
$PY - "$TMP/big.ppm" <<'PYEOF'
import sys
w, h = 161, 97
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes((x * 255 // (w - 1), y * 255 // (h - 1), (x * y) & 255))
open(sys.argv[1], 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + px)
PYEOF
bp() { name=$1; shift; cjpeg "$@" -outfile "$TMP/big_$name.jpg" "$TMP/big.ppm";
  "$BIN/mklirvo" --preset clean --size 32x16 --frames 1 --no-manifest $quiet --preview "$TMP/big_$name.jpg" \
    "$TMP/bigpreview_$name.lirvo" >/dev/null; }
bp plain -quality 50
bp s420_restart -quality 50 -sample 2x2 -restart 1
bp progressive -quality 50 -progressive
bp grey -quality 50 -grayscale
behind_choices "$OUT/picture_fuzz" "00 30 60 f0" "$TMP"/bigpreview_*.lirvo

# Disk plans: recordings of coded frames, whole, with a damaged slice, with
# no slice CRCs, with repeated and dropped frames, and the coded presets of
# the clip target, each behind choice bytes for the fast plan and the
# header-only rebuild (with its bad-slice tables) and read offsets.
pb="--preset frames --frames 4 --size 32x16 --rows 8 --full-area --no-manifest --no-preview $quiet"
"$BIN/mklirvo" $pb "$TMP/pb_clean.lirvo" >/dev/null
"$BIN/mklirvo" $pb --flip-slice 1 "$TMP/pb_flip.lirvo" >/dev/null
"$BIN/mklirvo" $pb --no-slice-crc "$TMP/pb_nocrc.lirvo" >/dev/null
"$BIN/mklirvo" $pb --dup 1 --drop 2 "$TMP/pb_dupdrop.lirvo" >/dev/null
for p in tags rice split kind2; do
  cp "$OUT/lirvo_fuzz/$p.lirvo" "$TMP/pb_$p.lirvo"
done
behind_choices "$OUT/plan_build_fuzz" "00 81 4b f5" "$TMP"/pb_*.lirvo

rm -rf "$TMP"
