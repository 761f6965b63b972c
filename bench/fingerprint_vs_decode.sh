#!/usr/bin/env bash
# Whole-process CPU time (user + system) per file, side by side in one run: harkwell-inspect
# fingerprint, pure decoding by ffmpeg (one thread, to 16-bit mono), and fpcalc (Debian's
# libchromaprint-tools) over the whole file, with the peak resident memory of each. Three
# full-length tracks per format (MP3 192k, AAC 128k in M4A, AIFF); the commands take turns file
# by file in every round, so a load that comes and goes falls on all of them alike. With
# BASELINE set to another harkwell-inspect (an older build), it runs in the same turns as a
# fourth column, for before-and-after figures from one run.
#   [BASELINE=OLD/harkwell-inspect] bench/fingerprint_vs_decode.sh [BUILD_DIR, default
#   build/release] [ROUNDS, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${2:-3}
inspect="$build/tools/harkwell-inspect"
baseline=${BASELINE:-}
command -v fpcalc >/dev/null || { echo "install libchromaprint-tools for fpcalc" >&2; exit 1; }
work=$(mktemp -d /tmp/harkwell-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
music=/usr/share/games/warzone2100/music/albums/original_soundtrack
tracks=(1 2 3)
for n in "${tracks[@]}"; do
  ffmpeg -nostdin -v error -y -i "$music/track$n.opus" -ar 44100 -ac 2 -c:a libmp3lame -b:a 192k "$work/t$n.mp3"
  ffmpeg -nostdin -v error -y -i "$music/track$n.opus" -ar 44100 -ac 2 -c:a aac -b:a 128k "$work/t$n.m4a"
  ffmpeg -nostdin -v error -y -i "$music/track$n.opus" -ar 44100 -ac 2 "$work/t$n.aiff"
done

tools=(fingerprint decode fpcalc)
[[ -n "$baseline" ]] && tools+=(baseline)
command_for() {  # command_for TOOL FILE: sets cmd to the tool's command line for the file
  case $1 in
    fingerprint) cmd=("$inspect" fingerprint "$2") ;;
    decode) cmd=(ffmpeg -v quiet -threads 1 -i "$2" -f s16le -ac 1 -y /dev/null) ;;
    fpcalc) cmd=(fpcalc -length 0 "$2") ;;
    baseline) cmd=("$baseline" fingerprint "$2") ;;
  esac
}
declare -A cpu rss
for format in mp3 m4a aiff; do
  for tool in "${tools[@]}"; do cpu[$format.$tool]=0; rss[$format.$tool]=0; done
done
for _ in $(seq "$rounds"); do
  for format in mp3 m4a aiff; do
    for n in "${tracks[@]}"; do
      for tool in "${tools[@]}"; do
        command_for "$tool" "$work/t$n.$format"
        /usr/bin/time -f "%U %S %M" -o "$work/time" "${cmd[@]}" >/dev/null 2>&1 || true
        read -r user system kib < <(tail -n 1 "$work/time")
        cpu[$format.$tool]=$(echo "${cpu[$format.$tool]} + $user + $system" | bc -l)
        (( kib > rss[$format.$tool] )) && rss[$format.$tool]=$kib
      done
    done
  done
done

audio=0
for n in "${tracks[@]}"; do
  audio=$(echo "$audio + $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/t$n.mp3")" | bc -l)
done
printf "%-6s %12s %12s %12s %9s %9s" format fingerprint decode fpcalc fp/dec fp/fpcalc
[[ -n "$baseline" ]] && printf " %12s %9s %9s" baseline base/dec base/fpc
printf " %8s %8s %8s\n" rss_fp rss_dec rss_fpc
for format in mp3 m4a aiff; do
  fp=${cpu[$format.fingerprint]} dec=${cpu[$format.decode]} fpc=${cpu[$format.fpcalc]}
  printf "%-6s %12.2f %12.2f %12.2f %9.2f %9.2f" "$format" "$fp" "$dec" "$fpc" \
    "$(echo "$fp / $dec" | bc -l)" "$(echo "$fp / $fpc" | bc -l)"
  if [[ -n "$baseline" ]]; then
    base=${cpu[$format.baseline]}
    printf " %12.2f %9.2f %9.2f" "$base" "$(echo "$base / $dec" | bc -l)" "$(echo "$base / $fpc" | bc -l)"
  fi
  printf " %8d %8d %8d\n" "${rss[$format.fingerprint]}" "${rss[$format.decode]}" "${rss[$format.fpcalc]}"
done
printf "(CPU seconds summed over %d tracks of %.0f s in all, x %d rounds; rss: peak KiB)\n" \
  "${#tracks[@]}" "$audio" "$rounds"
