#!/bin/sh
# vxconv --encoders with the fake NVIDIA runtime: one NVENC row naming the
# fake card, whose flags are the capabilities the fake was given.
set -eu
for caps in "h264=1,hevc=1,ten_bit=1,lossless=1:1 1 1 1 1" "h264=1,hevc=1,ten_bit=0,lossless=0:1 1 0 0 0" \
            "h264=0,hevc=1,ten_bit=1,lossless=1:0 1 1 0 1"; do
    set -- ${caps#*:}
    out=$(VXFAKE_NVENC_CAPS=${caps%%:*} VXFAKE_GPU_NAME="Fake RTX 4000" "$VX_BIN/vxconv" --encoders)
    echo "$out"
    echo "$out" | jq -e --argjson h264 "$1" --argjson hevc8 "$2" --argjson hevc10 "$3" \
        --argjson lh264 "$4" --argjson lhevc "$5" '
        [.list[] | select(.id == "NVENC")] as $rows
        | ($rows | length) == 1
          and $rows[0].gpu == "Fake RTX 4000" and $rows[0].api == "NVENC"
          and $rows[0].h264 == $h264 and $rows[0].hevc8 == $hevc8 and $rows[0].hevc10 == $hevc10
          and $rows[0].lossless_h264 == $lh264 and $rows[0].lossless_hevc == $lhevc
          and .list[0].id == "NVENC"' >/dev/null || { echo "wrong NVENC row for $caps"; exit 1; }
done
echo "NVENC rows match the fake's capabilities"
