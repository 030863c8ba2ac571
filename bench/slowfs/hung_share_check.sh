#!/usr/bin/env bash
# Does a stop signal end a search whose read hangs on a share that stopped answering? Mounts the
# slow file system over a small tree in which one file's reads sleep (300 s by default), starts
# `quillmar find` on it, sends each signal in turn after a while, and prints how long the process
# took to end after it. A process still running after --limit seconds is sent SIGKILL, and the
# time that takes is printed too. Needs root (to mount) and libfuse3 (Debian: libfuse3-dev fuse3).
# Not part of the test suite: it measures time.
#
#   bench/slowfs/hung_share_check.sh [--signals INT,TERM] [--after S] [--limit S] [--hang S]
#                                    [--delay-us N] [--build DIR]
#
#   --signals   the signals to try, one run each (default INT,TERM; KILL is allowed)
#   --after     seconds between the start and the signal (default 2)
#   --limit     seconds to wait for the end before sending SIGKILL (default 10)
#   --hang      seconds a hanging read sleeps (default 300)
#   --delay-us  microseconds added to every other operation (default 1000)
#   --build     build folder with quillmar and bench/quillmar_slowfs (default build-bench;
#               built there when missing)
#
# Exit status: 0 when every signal ended the run within a second, 1 when one did not, 2 on bad
# usage, 3 when the check cannot run here (no root, no FUSE).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
signals="INT TERM"
after=2
limit=10
hang=300
delay_us=1000
build="$repo/build-bench"

usage() {
  sed -n '9,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
number() { [[ $1 =~ ^[0-9]+$ ]] || usage; }

while [ $# -gt 0 ]; do
  case $1 in
    --signals) [ $# -ge 2 ] || usage; signals=${2//,/ }; shift ;;
    --after) [ $# -ge 2 ] || usage; number "$2"; after=$2; shift ;;
    --limit) [ $# -ge 2 ] || usage; number "$2"; limit=$2; shift ;;
    --hang) [ $# -ge 2 ] || usage; number "$2"; hang=$2; shift ;;
    --delay-us) [ $# -ge 2 ] || usage; number "$2"; delay_us=$2; shift ;;
    --build) [ $# -ge 2 ] || usage; build=$2; shift ;;
    -h | --help) usage ;;
    *) echo "hung_share_check.sh: unknown argument: $1" >&2; usage ;;
  esac
  shift
done
for s in $signals; do
  case $s in INT | TERM | KILL | HUP | QUIT) ;; *) echo "hung_share_check.sh: unknown signal: $s" >&2; usage ;; esac
done

cannot() { echo "hung_share_check.sh: cannot run: $*" >&2; exit 3; }
[ "$(id -u)" = 0 ] || cannot "mounting the slow file system needs root"
[ -e /dev/fuse ] || cannot "no /dev/fuse"
command -v fusermount3 >/dev/null || cannot "no fusermount3 (Debian: fuse3)"

quillmar=$build/quillmar
slowfs=$build/bench/quillmar_slowfs
if [ ! -x "$quillmar" ] || [ ! -x "$slowfs" ]; then
  {
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_BENCH=ON -DQUILLMAR_TESTS=OFF &&
      cmake --build "$build" -j 2 --target quillmar quillmar_slowfs
  } >/dev/null || cannot "the build failed"
  [ -x "$slowfs" ] || cannot "quillmar_slowfs was not built (libfuse3 missing? Debian: libfuse3-dev fuse3)"
fi

scratch=$(mktemp -d)
mountpoint=$scratch/mount
slowfs_pid=""
cleanup() {
  # Killing the file system's own process aborts the connection: every request still waiting
  # fails, so no process stays stuck in the kernel after the check.
  if [ -n "$slowfs_pid" ]; then kill -KILL "$slowfs_pid" 2>/dev/null || true; fi
  umount -l "$mountpoint" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# A few files to search and one, in a subfolder, whose reads hang.
mkdir -p "$scratch/backing/tree/sub" "$mountpoint"
for i in 1 2 3 4 5; do printf 'line %d with ss in it\n' "$i" >"$scratch/backing/tree/file$i.txt"; done
printf 'the share stops answering here\n' >"$scratch/backing/tree/sub/hangs.txt"

# Each signal gets a fresh mount, so that no request left waiting by the run before is in the way.
mount_slowfs() {
  "$slowfs" "$scratch/backing" "$mountpoint" -f -o "delay_us=$delay_us,hang=hangs.txt,hang_s=$hang" \
    2>>"$scratch/slowfs.log" &
  slowfs_pid=$!
  for _ in $(seq 1 100); do
    [ -d "$mountpoint/tree" ] && return 0
    sleep 0.05
  done
  cat "$scratch/slowfs.log" >&2
  cannot "the slow file system did not mount"
}
unmount_slowfs() {
  kill -KILL "$slowfs_pid" 2>/dev/null || true
  wait "$slowfs_pid" 2>/dev/null || true
  slowfs_pid=""
  umount -l "$mountpoint" 2>/dev/null || true
}

# Microseconds since the epoch, as an integer (awk's printf cannot hold them in every awk).
now_us() {
  local t=$EPOCHREALTIME
  echo "${t/[.,]/}"
}
seconds() { printf '%d.%02d' $(($1 / 1000000)) $(($1 % 1000000 / 10000)); }

# True while PID runs; an ended child not yet waited for is a zombie ("Z" in /proc/PID/stat).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# The state and kernel wait channel of each thread of PID, e.g. "S poll_schedule_timeout, D ...".
threads() {
  local task out=""
  for task in /proc/"$1"/task/*; do
    local stat
    stat=$(cat "$task/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    out+="${out:+, }${stat%% *} $(cat "$task/wchan" 2>/dev/null)"
  done
  echo "$out"
}

# Waits up to SECONDS for PID to end; prints the microseconds it took after SINCE_US, or nothing
# when it did not end.
wait_end() { # PID SINCE_US SECONDS
  local pid=$1 since=$2 deadline=$(($2 + $3 * 1000000))
  while running "$pid"; do
    [ "$(now_us)" -le "$deadline" ] || return 0
    sleep 0.01
  done
  echo $(($(now_us) - since))
}

echo "quillmar find on $mountpoint/tree: every operation ${delay_us} us late, reads of sub/hangs.txt hang ${hang} s;"
echo "signal after ${after} s, SIGKILL when still running ${limit} s later."
worst_ok=1
for s in $signals; do
  mount_slowfs
  "$quillmar" find dir "$mountpoint/tree" ss x </dev/null >"$scratch/out" 2>&1 &
  pid=$!
  sleep "$after"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "SIG$s: quillmar ended before the signal (did the read hang?); output:"
    cat "$scratch/out"
    { wait "$pid"; } 2>/dev/null || true
    unmount_slowfs
    worst_ok=0
    continue
  fi
  state=$(threads "$pid")
  sent=$(now_us)
  kill "-$s" "$pid"
  took=$(wait_end "$pid" "$sent" "$limit")
  if [ -n "$took" ]; then
    rc=0
    { wait "$pid"; } 2>/dev/null || rc=$?
    printf 'SIG%s: ended %s s after the signal, exit status %s (threads before the signal: %s)\n' "$s" "$(seconds "$took")" "$rc" "$state"
    [ "$took" -le 1000000 ] || worst_ok=0
  else
    worst_ok=0
    killed=$(now_us)
    kill -KILL "$pid" 2>/dev/null || true
    took_kill=$(wait_end "$pid" "$killed" 600)
    rc=0
    { wait "$pid"; } 2>/dev/null || rc=$?
    printf 'SIG%s: still running %s s after the signal (threads before the signal: %s); SIGKILL then took %s s, exit status %s\n' \
      "$s" "$limit" "$state" "$([ -n "$took_kill" ] && seconds "$took_kill" || echo 'more than 600')" "$rc"
  fi
  unmount_slowfs
done
if [ "$worst_ok" = 1 ]; then
  echo "every signal ended the run within a second"
else
  echo "a signal did not end the run within a second" >&2
  exit 1
fi
