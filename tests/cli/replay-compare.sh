#!/bin/sh
# The Windows replay (under Wine) on the bundled bench clip against the Linux replay on the same
# clip: the same tracking numbers read, the same evidence (number, kind, duration), and every
# Windows video decodes to its end with FFmpeg.
#   replay-compare.sh WINE_RUN WIN_REPLAY WIN_EVIDENCE LINUX_BUILD SCRATCH
set -eu
wine_run=$1 win_replay=$2 win_evidence=$3 linux=$4 scratch=$5
clip=$linux/sample/bench-clip.avi
settings=$linux/sample/bench-clip.ini
for f in "$clip" "$settings" "$linux/cli/replay/lumenfold-replay" "$linux/cli/evidence/lumenfold-evidence"; do
    [ -e "$f" ] || { echo "missing $f (build the Linux tree's replay and sample clip first)"; exit 1; }
done
rm -rf "$scratch"
mkdir -p "$scratch/linux" "$scratch/windows"

"$linux/cli/replay/lumenfold-replay" --fast --settings "$settings" --data "$scratch/linux/data" \
    "$clip" >"$scratch/linux/replay.txt"
"$linux/cli/evidence/lumenfold-evidence" "$scratch/linux/data" >"$scratch/linux/evidence.txt"

# Wine maps the host's / as drive Z:.
winpath() { echo "Z:$1" | tr / '\\'; }
"$wine_run" "$win_replay" --fast --settings "$(winpath "$settings")" \
    --data "$(winpath "$scratch/windows/data")" "$(winpath "$clip")" | tr -d '\r' \
    >"$scratch/windows/replay.txt"
"$wine_run" "$win_evidence" "$(winpath "$scratch/windows/data")" | tr -d '\r' \
    >"$scratch/windows/evidence.txt"

# Tracking numbers read and changed, in order (times differ between runs).
numbers() { awk -F'\t' '$1 == "read" || $1 == "changed" { print $1 "\t" $3 }' "$1"; }
# Evidence: number, kind, duration (sizes differ with the watermark's font, paths with the clock).
evidence() { awk -F'\t' '{ print $1 "\t" $2 "\t" $4 }' "$1" | sort; }
status=0
numbers "$scratch/linux/replay.txt" >"$scratch/l-numbers"
numbers "$scratch/windows/replay.txt" >"$scratch/w-numbers"
if [ ! -s "$scratch/l-numbers" ] || ! diff "$scratch/l-numbers" "$scratch/w-numbers"; then
    echo "the tracking numbers differ (< Linux, > Windows)"
    status=1
fi
evidence "$scratch/linux/evidence.txt" >"$scratch/l-evidence"
evidence "$scratch/windows/evidence.txt" >"$scratch/w-evidence"
if [ ! -s "$scratch/l-evidence" ] || ! diff "$scratch/l-evidence" "$scratch/w-evidence"; then
    echo "the evidence differs (< Linux, > Windows)"
    status=1
fi
# Every Windows video is an MP4 with H.264 video that decodes without an error.
videos=$(find "$scratch/windows/data/videos" -name '*.mp4' | sort)
[ -n "$videos" ] || { echo "the Windows replay saved no video"; status=1; }
for video in $videos; do
    codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$video")
    if [ "$codec" != h264 ] || ! ffmpeg -v error -xerror -i "$video" -f null - 2>"$scratch/decode.txt" ||
        [ -s "$scratch/decode.txt" ]; then
        echo "not playable: $video ($codec)"
        cat "$scratch/decode.txt"
        status=1
    fi
done
echo "Linux: $(wc -l <"$scratch/l-evidence") evidence files, Windows: $(wc -l <"$scratch/w-evidence")"
cat "$scratch/w-evidence"
exit $status
