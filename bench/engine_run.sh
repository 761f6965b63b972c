#!/usr/bin/env bash
# The engine as a whole process against harkwell-server on loopback:
#  1. a scan of 10,000 tagged files of which the server wants none (files per second of the
#     engine process, less the gate's ten quiet seconds at the start);
#  2. the sample library, and a larger one of 36 tracks of 61 to 120 s cut from the
#     warzone2100-music package, every track wanted, fingerprinted with each number of cores in
#     CORES side by side, round after round (the engine runs one analysis per core it may use;
#     taskset gives it the cores): tracks per minute (the same time) and peak resident memory,
#     and the speed-up over the first number of cores;
#  beside the machine's own ceiling for that speed-up (the larger library fingerprinted by
#  harkwell-inspect as two processes, one on each of two cores, against one after the other on
#  one core) and pure decoding of the sample library by ffmpeg.
# The engine lowers its own priority by 10; where the user may, the benchmark starts it 10 higher,
# so that it competes with the machine's other work as an ordinary program would. On a machine
# that others load, PRIORITY=realtime (root) runs it ahead of every ordinary program (chrt -f 1),
# so that their work does not enter the figures.
#   [CORES="1 2"] [ROUNDS=2] [PRIORITY=realtime] bench/engine_run.sh [BUILD_DIR, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
cores_list=${CORES:-1 2}
rounds=${ROUNDS:-2}
engine="$build/bundles/Harkwell.app/Contents/Resources/Harkwell Engine.app/Contents/MacOS/Harkwell Engine"
server="$build/server/harkwell-server"
work=$(mktemp -d /tmp/harkwell-bench-XXXXXX)
pid=""
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT

boost=()
if [[ ${PRIORITY:-} == realtime ]]; then
  boost=(chrt -f 1)
elif nice -n -10 true 2>/dev/null && [[ $(nice -n -10 nice) -lt $(nice) ]]; then
  boost=(nice -n -10)
fi

run() {  # run NAME FOLDER POLICY CPUS: the engine once on CPUS; prints "seconds rss_kib cpu_seconds"
  local home="$work/home-$1"
  rm -rf "$home" "$work/run-$1" "$work/$1.db"
  mkdir -p "$home/Library/Preferences" "$work/run-$1" && chmod 700 "$work/run-$1"
  printf '{"SearchPath": "%s"}\n' "$2" > "$home/Library/Preferences/com.ashgrove.zomelo.harkwell.engine.json"
  "$server" --lookup 127.0.0.1:18765 --listen 127.0.0.1 --db "$work/$1.db" --policy "$3" 2>/dev/null &
  pid=$!
  sleep 0.5
  local start end
  start=$(date +%s.%N)
  HOME="$home" XDG_RUNTIME_DIR="$work/run-$1" HARKWELL_LOOKUP_HOST=127.0.0.1:18765 \
    /usr/bin/time -f "%M %U %S" -o "$work/$1.rss" "${boost[@]}" taskset -c "$4" "$engine"
  end=$(date +%s.%N)
  kill $pid; wait $pid 2>/dev/null || true; pid=""
  # The gate sleeps through its first ten calls (ten seconds) whatever the library holds.
  local rss user system
  read -r rss user system < "$work/$1.rss"
  echo "$(echo "$end - $start - 10" | bc -l) $rss $(echo "$user + $system" | bc -l)"
}

cpus() { seq -s, 0 $(($1 - 1)); }  # the first N cores, "0,1,..."

python3 - "$work/tree" <<'PY'
import os, struct, sys
root = sys.argv[1]
def frame(fid, text):
    data = b"\0" + text.encode()
    return fid + struct.pack(">I", len(data)) + b"\0\0" + data
for i in range(10000):
    folder = os.path.join(root, f"artist{i // 500}", f"album{i // 20}")
    os.makedirs(folder, exist_ok=True)
    frames = (frame(b"TIT2", f"Song {i}") + frame(b"TPE1", f"Artist {i // 500}") +
              frame(b"TALB", f"Album {i // 20}") + frame(b"TCON", "Rock"))
    n = len(frames)
    head = b"ID3\3\0\0" + bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
    with open(os.path.join(folder, f"{i:05d}.mp3"), "wb") as f:
        f.write(head + frames + b"\xff" * 2048)
PY
read -r seconds rss cpu < <(run scan "$work/tree" none "$(cpus 1)")
printf "scan: 10000 files in %.2fs: %.0f files/s, peak RSS %s KiB\n" "$seconds" "$(echo "10000 / $seconds" | bc -l)" "$rss"

# The larger library: one cut of 61 to 120 s from each of the package's 30 pieces, and six more
# from later in the longest, MP3 at 192 kbit/s and every third M4A, titled by letter words (the
# track identity ignores digits).
scripts/make-sample-library "$work/sample" >/dev/null
mkdir -p "$work/large"
mapfile -t pieces < <(find /usr/share/games/warzone2100/music -name '*.opus' | sort)
words=(Alpha Bravo Charlie Delta Echo Foxtrot Golf Hotel India Juliet Kilo Lima)
large=36
for ((i = 0; i < large; i++)); do
  piece=${pieces[i % ${#pieces[@]}]}
  title="Bench ${words[i / 12]} ${words[i % 12]}"
  seconds=$((61 + (i * 13) % 60))
  offset=$(((i / ${#pieces[@]}) * 150))
  if ((i % 3 == 2)); then
    out="$work/large/$i.m4a"
    ffmpeg -nostdin -v error -y -ss "$offset" -t "$seconds" -i "$piece" -ar 44100 -ac 2 -c:a aac \
      -b:a 128k -metadata "artist=Warzone 2100 Project" -metadata "title=$title" \
      -metadata "album=Benchmark Library" -metadata "genre=Soundtrack" "$out"
  else
    out="$work/large/$i.mp3"
    ffmpeg -nostdin -v error -y -ss "$offset" -t "$seconds" -i "$piece" -ar 44100 -ac 2 \
      -c:a libmp3lame -b:a 192k -id3v2_version 3 -metadata "artist=Warzone 2100 Project" \
      -metadata "title=$title" -metadata "album=Benchmark Library" -metadata "genre=Soundtrack" "$out"
  fi
done

# Side by side: each round runs every number of cores once, in turn.
declare -A total_seconds
for library in sample large; do
  case $library in sample) tracks=3 ;; large) tracks=$large ;; esac
  for ((round = 1; round <= rounds; round++)); do
    for cores in $cores_list; do
      read -r seconds rss cpu < <(run "$library-$cores" "$work/$library" all "$(cpus "$cores")")
      total_seconds[$library-$cores]=$(echo "${total_seconds[$library-$cores]:-0} + $seconds" | bc -l)
      printf "%s library, %d core(s), round %d: %d tracks in %.2fs (%.1f tracks/min), %.2fs of CPU, peak RSS %s KiB\n" \
        "$library" "$cores" "$round" "$tracks" "$seconds" "$(echo "$tracks * 60 / $seconds" | bc -l)" "$cpu" "$rss"
    done
  done
  base=${cores_list%% *}
  for cores in $cores_list; do
    printf "%s library, %d core(s): %.2fx the tracks per minute of %d core(s), over %d rounds\n" \
      "$library" "$cores" "$(echo "${total_seconds[$library-$base]} / ${total_seconds[$library-$cores]}" | bc -l)" \
      "$base" "$rounds"
  done
done

# The ceiling: no engine, two independent processes over the two halves of the larger library.
inspect="$build/tools/harkwell-inspect"
mapfile -t files < <(find "$work/large" -type f | sort)
half=$((${#files[@]} / 2))
first=("${files[@]:0:half}") second=("${files[@]:half}")
serial=0 parallel=0
for ((round = 1; round <= rounds; round++)); do
  start=$(date +%s.%N)
  "${boost[@]}" taskset -c 0 "$inspect" fingerprint "${first[@]}" >/dev/null
  "${boost[@]}" taskset -c 0 "$inspect" fingerprint "${second[@]}" >/dev/null
  middle=$(date +%s.%N)
  "${boost[@]}" taskset -c 0 "$inspect" fingerprint "${first[@]}" >/dev/null &
  "${boost[@]}" taskset -c 1 "$inspect" fingerprint "${second[@]}" >/dev/null
  wait
  end=$(date +%s.%N)
  serial=$(echo "$serial + $middle - $start" | bc -l)
  parallel=$(echo "$parallel + $end - $middle" | bc -l)
done
printf "ceiling: two processes on two cores fingerprint the larger library %.2fx as fast as one core, over %d rounds\n" \
  "$(echo "$serial / $parallel" | bc -l)" "$rounds"

start=$(date +%s.%N)
for f in "$work"/sample/*; do ffmpeg -v quiet -threads 1 -i "$f" -f s16le -ac 1 -y /dev/null || true; done
decode=$(echo "$(date +%s.%N) - $start" | bc -l)
printf "decoding the 6 files of the sample library alone (ffmpeg, one thread): %.2fs\n" "$decode"
