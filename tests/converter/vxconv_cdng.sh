#!/bin/sh
# vxconv --cdng as a program: a .lirvo clip and a RAW-ZIP archive exported
# into sequence folders, and the failures before and during the export.
set -eu
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cd "$T"
fail() { echo "FAIL: $*" >&2; exit 1; }
every_line_json() { while IFS= read -r l; do printf '%s\n' "$l" | jq -e . >/dev/null || fail "not JSON: $l"; done < "$1"; }

# A decodable .lirvo clip with drops, sound and gyro.
"$VX_BIN/mklirvo" --preset frames --frames 48 --size 640x360 --rows 24 --full-area \
    --header-field 4109:I:12 --drop 10,11 --audio-gen 48000:2:1 --gyro-every 2 --no-manifest demo.lirvo >/dev/null
rc=0; "$VX_BIN/vxconv" demo.lirvo -o out --cdng > ev.txt || rc=$?
[ "$rc" = 0 ] || fail "lirvo exit $rc"
every_line_json ev.txt
[ "$(head -n 1 ev.txt)" = '{"ev":"start","clip":"demo","out":"out/demo","mode":"cdng"}' ] || fail "start: $(head -n 1 ev.txt)"
tail -n 1 ev.txt | jq -e '.ev=="done" and .result.code==0 and .result.container=="lirvo"' >/dev/null || fail "done line"
files=$(tail -n 1 ev.txt | jq .result.files); slots=$(tail -n 1 ev.txt | jq .result.slots)
[ "$(ls out/demo | wc -l)" = "$files" ] || fail "file count $(ls out/demo | wc -l) != $files"
[ "$(ls out/demo | grep -c '\.DNG$')" = "$slots" ] || fail "DNG count != $slots"
ls out/demo | grep -q '\.wav$' || fail "no WAV"

# A sequence name as long as a folder name may be (245 bytes): exported under
# that whole name, nothing hidden left beside it.
long_name=$(printf '%0245d' 0)
rc=0; "$VX_BIN/vxconv" demo.lirvo -o lng --cdng --name "$long_name" > ln.txt || rc=$?
[ "$rc" = 0 ] || fail "long name: exit $rc: $(tail -n 1 ln.txt | cut -c1-300)"
[ "$(ls lng/"$long_name" | grep -c '\.DNG$')" = "$slots" ] || fail "long name: DNG count"
[ "$(ls -A lng)" = "$long_name" ] || fail "long name: left in lng: $(ls -A lng)"

# A RAW-ZIP archive: 43 frames, a Broadcast WAV and a gyro log make 45 files;
# progress every 20 files and after the last, bytes rising. Several missing
# levels of output folder are made.
printf 'GYROFLOW IMU LOG\nt,gx,gy,gz\n0,0,0,0\n' > g.gcsv
"$VX_BIN/wavgen" --bext --frames 4000 bext.wav
"$VX_BIN/mkrawzip" clip.zip --frames 43 --size 64x48 --sound bext.wav --extra clip.gcsv=g.gcsv >/dev/null
rc=0; "$VX_BIN/vxconv" clip.zip -o deep/a/b --cdng > zev.txt || rc=$?
[ "$rc" = 0 ] || fail "zip exit $rc"
every_line_json zev.txt
[ "$(jq -r 'select(.ev=="progress") | "\(.done)/\(.total)"' zev.txt | tr '\n' ' ')" = "20/45 40/45 45/45 " ] || fail "progress lines"
jq -s -e '[.[] | select(.ev=="progress") | .bytes] | (.[0] < .[1] and .[1] < .[2])' zev.txt >/dev/null || fail "bytes not rising"
[ "$(ls deep/a/b/clip.zip | wc -l)" = 45 ] || fail "zip file count"
tail -n 1 zev.txt | jq -e '.ev=="done" and .result.files==45' >/dev/null || fail "zip done"

# -o below a regular file: the export cannot open its first file.
: > plain
rc=0; "$VX_BIN/vxconv" demo.lirvo -o plain/x --cdng > e1.txt || rc=$?
[ "$rc" = 3 ] || fail "below a file: exit $rc"
every_line_json e1.txt
tail -n 1 e1.txt | jq -e '.ev=="error" and .code=="output" and .result.code==-3' >/dev/null || fail "below a file: $(tail -n 1 e1.txt)"

# A clip without a good frame (every frame's only slice damaged): the export
# fails with -5 and writes nothing.
"$VX_BIN/mklirvo" --preset frames --frames 3 --size 64x48 --rows 48 --full-area \
    --flip-slice 0 --flip-slice 1 --flip-slice 2 --no-manifest bad.lirvo >/dev/null
rc=0; "$VX_BIN/vxconv" bad.lirvo -o nogood --cdng > e6.txt || rc=$?
[ "$rc" = 3 ] || fail "no good frame: exit $rc"
every_line_json e6.txt
tail -n 1 e6.txt | jq -e '.ev=="error" and .code=="open" and .result.code==-5 and .result.err=="no whole frame"' \
    >/dev/null || fail "no good frame: $(tail -n 1 e6.txt)"
[ ! -e nogood/bad ] || [ "$(ls -A nogood/bad | wc -l)" = 0 ] || fail "no good frame: $(ls nogood/bad)"
[ "$(ls -A nogood | wc -l)" = 0 ] || fail "no good frame: left in nogood: $(ls -A nogood)"

# A missing input: one open error, no start.
rc=0; "$VX_BIN/vxconv" nothing.lirvo -o out2 --cdng > e2.txt || rc=$?
[ "$rc" = 1 ] || fail "missing input: exit $rc"
[ "$(wc -l < e2.txt)" = 1 ] && jq -e '.ev=="error" and .code=="open"' e2.txt >/dev/null || fail "missing input: $(cat e2.txt)"
[ ! -e out2 ] || fail "missing input made a folder"

# An output folder path of 1100 bytes: refused before anything is made.
long=long$(printf '%01096d' 0)
rc=0; "$VX_BIN/vxconv" demo.lirvo -o "$long" --cdng > e3.txt || rc=$?
[ "$rc" = 1 ] || fail "long path: exit $rc"
jq -e '.ev=="error" and .code=="output" and .detail=="output folder path too long"' e3.txt >/dev/null || fail "long path: $(cat e3.txt)"
[ ! -e "$long" ] || fail "long path: folder made"

# A file-size limit below one DNG (as a full disk): a reported write error,
# not a death by SIGXFSZ; nothing is left, not even the hidden folder.
mkdir -p full
rc=0; (ulimit -f 16; "$VX_BIN/vxconv" demo.lirvo -o full --cdng > e4.txt) || rc=$?
[ "$rc" = 3 ] || fail "full disk: exit $rc"
every_line_json e4.txt
tail -n 1 e4.txt | jq -e '.ev=="error" and .code=="write" and .result.code==-4' >/dev/null || fail "full disk: $(tail -n 1 e4.txt)"
[ "$(ls -A full | wc -l)" = 0 ] || fail "full disk: left behind: $(ls -A full)"

# Descriptor limits from too few for the first file to enough for all (the
# range is wide, as a test runner may hand down descriptors of its own): a
# run either ends well with every file in place or fails with 3 (127 when
# the program could not even be loaded) and leaves no file and no hidden
# folder, also where the failing step leaves a single descriptor free for
# the removal.
for n in $(seq 4 24); do
    rm -rf fd; mkdir fd
    rc=0; (ulimit -n "$n"; exec "$VX_BIN/vxconv" demo.lirvo -o fd --cdng) > e8.txt || rc=$?
    case $rc in
    0) [ "$(ls fd/demo | wc -l)" = "$files" ] && [ "$(ls -A fd)" = demo ] || fail "$n descriptors: $(ls -A fd)" ;;
    3|127) [ "$(find fd -type f | wc -l)" = 0 ] && [ -z "$(ls -A fd | grep '^\.')" ] ||
           fail "$n descriptors: failed run left $(find fd -type f | wc -l) files: $(ls -A fd)" ;;
    *) fail "$n descriptors: exit $rc" ;;
    esac
done

# Entry names that try to leave the folder or hold control bytes: every file
# lands inside the sequence folder.
"$VX_BIN/mkrawzip" hz.zip --frames 3 --size 64x48 \
    --names "$(printf '../../x_000001.dng,a\\b_000002.dng,c\001d\033e_000003.dng')" \
    --extra '..\..\g.gcsv=g.gcsv' >/dev/null
mkdir -p h/in/deep
rc=0; (cd h/in/deep && "$VX_BIN/vxconv" ../../../hz.zip -o o --cdng > ../../../e5.txt) || rc=$?
[ "$rc" = 0 ] || fail "hostile names: exit $rc"
[ "$(find h -type f | grep -v '^h/in/deep/o/hz.zip/' | wc -l)" = 0 ] || fail "hostile names: $(find h -type f)"
[ "$(ls h/in/deep/o/hz.zip | grep -c '\.dng$')" = 3 ] || fail "hostile names: $(ls h/in/deep/o/hz.zip)"

# Sidecars that share a name (one base name in two folders, and again in
# another case): the first keeps it, the later ones are counted; the export
# ends well with every file whole.
printf '{"t":1}\n' > m1.jsonl; printf '{"t":2}\n' > m2.jsonl; printf '{"t":3}\n' > m3.jsonl
"$VX_BIN/mkrawzip" dup.zip --frames 5 --size 32x24 \
    --extra a/motion.jsonl=m1.jsonl --extra b/motion.jsonl=m2.jsonl --extra Motion.JSONL=m3.jsonl >/dev/null
rc=0; "$VX_BIN/vxconv" dup.zip -o dup --cdng > e7.txt || rc=$?
[ "$rc" = 0 ] || fail "shared sidecar names: exit $rc: $(tail -n 1 e7.txt | cut -c1-200)"
tail -n 1 e7.txt | jq -e '.ev=="done" and .result.sidecars==3 and .result.files==8' >/dev/null \
    || fail "shared sidecar names: $(tail -n 1 e7.txt | cut -c1-200)"
[ "$(LC_ALL=C ls dup/dup.zip | grep -v '\.dng$' | tr '\n' ' ')" = "Motion-3.JSONL motion-2.jsonl motion.jsonl " ] \
    || fail "shared sidecar names: $(ls dup/dup.zip)"
cmp -s m1.jsonl dup/dup.zip/motion.jsonl && cmp -s m2.jsonl dup/dup.zip/motion-2.jsonl \
    && cmp -s m3.jsonl dup/dup.zip/Motion-3.JSONL || fail "shared sidecar names: contents"
echo ok
