#!/usr/bin/env bash
# Compares QUILLMAR with ripgrep, sd and sed on the generated corpus. Builds the tool and the
# corpus generator (Release), writes the corpus if it is missing, installs missing peers from
# Debian when run as root, checks every count and every rewritten tree before it times anything,
# then times each row with hyperfine (medians) and prints QUILLMAR's median over the best peer's
# median, with QUILLMAR's peak memory. Cold rows empty the page cache before every timed run
# (root only), run the commands by turns one run at a time, and also time a parallel read of
# the same files: the disk's own limit. Slow rows mount the tree through a FUSE file system that
# answers every operation a set time late, as a network share would (root and libfuse3 only).
#
#   bench/compare.sh [--quick] [--rows ROW,ROW...] [--rounds N] [--runs N] [--many N]
#                    [--corpus DIR] [--build DIR]
#
#   --quick    the small corpus (2,000 files, 4 x 32 MiB) and few runs: a smoke test
#   --rows     only these rows (names as in the table; default all)
#   --rounds   time each row N times, peers in alternating order, and take the median of the
#              round medians (default 1)
#   --runs     timed runs per command for every row but start-up
#   --many     files in the many-hits tree (default 1000000; 20000 with --quick)
#   --corpus   corpus folder (default bench/corpus/full, or bench/corpus/quick)
#   --build    build folder (default build-bench)
#
# Exit status: 0 when every check passed (whether or not every goal is met), 1 when a count or a
# rewritten tree was wrong or a tool failed, 2 on bad usage.
set -euo pipefail

readonly all_rows="count-rare-tree count-common-tree count-rare-big nocase-rare-big count-common-big replace-rare-tree replace-common-tree replace-rare-big undo-common-tree startup cold-rare-tree cold-common-tree cold-rare-big cold-common-big slow-rare-tree-200us slow-rare-tree-1ms slow-rare-tree-5ms slow-replace-rare-tree-1ms many-hits-r1 many-hits-r0"
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quick=0
rows=$all_rows
rounds=1
runs_override=""
many=""
corpus=""
build="$repo/build-bench"
command_line="bench/compare.sh $*"

usage() {
  sed -n '8,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --rows) [ $# -ge 2 ] || usage; rows=${2//,/ }; shift ;;
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift ;;
    --runs) [ $# -ge 2 ] || usage; runs_override=$2; shift ;;
    --many) [ $# -ge 2 ] || usage; many=$2; shift ;;
    --corpus) [ $# -ge 2 ] || usage; corpus=$2; shift ;;
    --build) [ $# -ge 2 ] || usage; build=$2; shift ;;
    -h | --help) usage ;;
    *) echo "compare.sh: unknown argument: $1" >&2; usage ;;
  esac
  shift
done
for row in $rows; do
  case " $all_rows " in *" $row "*) ;; *) echo "compare.sh: unknown row: $row (rows: $all_rows)" >&2; exit 2 ;; esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || usage
[ -z "$runs_override" ] || [[ $runs_override =~ ^[1-9][0-9]*$ ]] || usage
[ -z "$many" ] || [[ $many =~ ^[1-9][0-9]*$ ]] || usage

if [ "$quick" = 1 ]; then
  corpus=${corpus:-$repo/bench/corpus/quick}
  count_runs=3 count_warmup=1 tree_runs=2 tree_warmup=0 big_runs=2 big_warmup=0 start_runs=20 start_warmup=3
  cold_runs=2 many_runs=2 many=${many:-20000}
else
  corpus=${corpus:-$repo/bench/corpus/full}
  count_runs=10 count_warmup=3 tree_runs=5 tree_warmup=1 big_runs=3 big_warmup=1 start_runs=100 start_warmup=10
  cold_runs=5 many_runs=3 many=${many:-1000000}
fi
if [ -n "$runs_override" ]; then
  count_runs=$runs_override tree_runs=$runs_override big_runs=$runs_override
  cold_runs=$runs_override many_runs=$runs_override
fi

# The undo journal of the runs timed here, beside the corpus (on its file system, as a user's
# state folder is on the file system of the user's files): the user's own is left alone. Set
# QUILLMAR_BENCH_STATE to another folder, or to one that cannot be made (/proc/none) to time
# the replace rows without a journal.
export XDG_STATE_HOME=${QUILLMAR_BENCH_STATE:-$corpus/state}

say() { printf '\n== %s\n' "$*"; }
die() { echo "compare.sh: $*" >&2; exit 1; }
scratch=$(mktemp -d)
slowfs_pid=""
slowfs_mount=$scratch/slowfs
# Unmounts the slow file system if it is mounted and waits for its process to end.
unmount_slowfs() {
  [ -n "$slowfs_pid" ] || return 0
  if ! kill -0 "$slowfs_pid" 2>/dev/null; then
    local rc=0
    wait "$slowfs_pid" 2>/dev/null || rc=$?
    echo "compare.sh: the slow file system ended before it was unmounted (status $rc); its messages:" >&2
    tail -n 20 "$scratch/slowfs.log" >&2 || true
  fi
  fusermount3 -u "$slowfs_mount" 2>/dev/null || umount -l "$slowfs_mount" 2>/dev/null || true
  local _
  for _ in $(seq 1 50); do
    kill -0 "$slowfs_pid" 2>/dev/null || break
    sleep 0.1
  done
  # A file system that does not go is killed; that aborts whatever still waits on it.
  kill -KILL "$slowfs_pid" 2>/dev/null || true
  wait "$slowfs_pid" 2>/dev/null || true
  slowfs_pid=""
}
# --one-file-system: should the unmount have failed, the corpus behind the mount stays.
trap 'unmount_slowfs; rm -rf --one-file-system "$scratch"' EXIT

# ---------------------------------------------------------------- tools
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v c++ >/dev/null || missing+=(g++)
command -v make >/dev/null || command -v ninja >/dev/null || missing+=(make)
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v rg >/dev/null || missing+=(ripgrep)
command -v sd >/dev/null || missing+=(sd)
command -v sed >/dev/null || missing+=(sed)
command -v xargs >/dev/null || missing+=(findutils)
command -v diff >/dev/null || missing+=(diffutils)
[ -x /usr/bin/time ] || missing+=(time)
case " $rows " in
  *" slow-"*)
    # The slow file system is built against libfuse3 and unmounted with fusermount3.
    command -v pkg-config >/dev/null || missing+=(pkg-config)
    pkg-config --exists fuse3 2>/dev/null || missing+=(libfuse3-dev)
    command -v fusermount3 >/dev/null || missing+=(fuse3)
    ;;
esac
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    say "installing from Debian: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    die "missing tools; as root run: apt-get install -y ${missing[*]}"
  fi
fi
# sd 0.7 spells a fixed-string search -s, later versions -F.
if sd --help 2>&1 | grep -q -- '--fixed-strings'; then sd_fixed=-F; else sd_fixed=-s; fi

# ---------------------------------------------------------------- build and corpus
say "building QUILLMAR and the corpus generator (Release) in $build"
{
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_BENCH=ON -DQUILLMAR_TESTS=OFF &&
    cmake --build "$build" -j "$(nproc)" --target quillmar quillmar_corpus quillmar_parallel_read
} >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log" >&2; die "the build failed"; }
quillmar=$build/quillmar
parallel_read=$build/bench/quillmar_parallel_read
slowfs=$build/bench/quillmar_slowfs
case " $rows " in
  *" slow-"*)
    # Only there when CMake found libfuse3; the slow rows say so when it is missing.
    rm -f "$slowfs"
    cmake --build "$build" -j "$(nproc)" --target quillmar_slowfs >>"$scratch/build.log" 2>&1 || true
    ;;
esac

say "corpus in $corpus"
mkdir -p "$corpus"
corpus=$(cd "$corpus" && pwd)
if [ "$quick" = 1 ]; then "$build/bench/quillmar_corpus" --quick "$corpus"; else "$build/bench/quillmar_corpus" "$corpus"; fi

expected() { # KEY [EXPECTED_FILE]
  local file=${2:-$corpus/expected.txt}
  awk -v k="$1" '$1 == k { print $2; found = 1 } END { exit !found }' "$file" ||
    die "$file has no $1"
}
rare=$(expected phrase.rare)
common=$(expected phrase.common)
rare_replacement=$(expected phrase.rare_replacement)
common_replacement=$(expected phrase.common_replacement)
for p in "$rare" "$common" "$rare_replacement" "$common_replacement"; do
  # They go into sed expressions and command lines unquoted.
  [[ $p =~ ^[A-Za-z0-9_-]+$ ]] || die "unexpected phrase: $p"
done

case " $rows " in
  *" many-hits-"*) "$build/bench/quillmar_corpus" --many "$many" "$corpus" ;;
esac

# Cold rows need an empty page cache before every timed run, which only root can ask for.
drop_caches="sync && echo 3 > /proc/sys/vm/drop_caches"
can_drop=0
case " $rows " in
  *" cold-"*)
    if sh -c "$drop_caches" 2>/dev/null; then
      can_drop=1
    else
      say "cannot empty the page cache (needs root and a writable /proc/sys/vm/drop_caches): the cold rows are skipped"
    fi
    ;;
esac

# Slow rows need root (to mount and to empty the page cache), /dev/fuse and quillmar_slowfs. Their
# tree is the small corpus's (2,000 files in 200 folders): with every operation 5 ms late, ripgrep
# with 2 threads already needs half a minute for it.
slow_ready=0
slow_why=""
slow_corpus=""
case " $rows " in
  *" slow-"*)
    if [ "$(id -u)" != 0 ]; then
      slow_why="mounting the slow file system needs root"
    elif [ ! -e /dev/fuse ]; then
      slow_why="no /dev/fuse: FUSE is missing here"
    elif [ ! -x "$slowfs" ]; then
      slow_why="quillmar_slowfs was not built: libfuse3 is missing (Debian: libfuse3-dev fuse3)"
    elif ! sh -c "$drop_caches" 2>/dev/null; then
      slow_why="the page cache cannot be emptied"
    else
      slow_ready=1
      if [ "$quick" = 1 ]; then
        slow_corpus=$corpus
      else
        slow_corpus=$corpus/slow
        say "small corpus for the slow rows in $slow_corpus"
        mkdir -p "$slow_corpus"
        "$build/bench/quillmar_corpus" --quick "$slow_corpus"
      fi
    fi
    [ "$slow_ready" = 1 ] || say "the slow rows are skipped: $slow_why"
    ;;
esac

mkdir -p "$corpus/work"

# ---------------------------------------------------------------- checks
failures=0
declare -A status=() row_title=() quillmar_rss=() round_median=() command_names=() peer_rss=() skip_reason=()

q() { printf '%q' "$1"; }

# Runs QUILLMAR under GNU time; prints "files hits rss_kib" from its summary, or fails.
# Standard input is /dev/null, or the text given by --answer.
run_quillmar() {
  local answer=""
  if [ "$1" = --answer ]; then answer=$2; shift 2; fi
  local rc=0
  if [ -n "$answer" ]; then
    /usr/bin/time -f '%M' -o "$scratch/rss" "$quillmar" "$@" >"$scratch/out" 2>"$scratch/err" <<<"$answer" || rc=$?
  else
    /usr/bin/time -f '%M' -o "$scratch/rss" "$quillmar" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null || rc=$?
  fi
  if [ "$rc" != 0 ]; then
    echo "quillmar exited with status $rc: $(head -c 500 "$scratch/err")" >&2
    return 1
  fi
  local summary
  summary=$(grep -E '^[0-9]+ file\(s\) found\. [0-9]+ coincidences\.$' "$scratch/out" | tail -n 1) || {
    echo "quillmar printed no summary line" >&2
    return 1
  }
  local rss
  rss=$(tail -n 1 "$scratch/rss")
  awk -v rss="$rss" '{ print $1, $4, rss }' <<<"$summary"
}

# rg's count of a phrase below a path: prints "files hits".
rg_count() {
  local path=$1 phrase=$2
  shift 2
  { rg -F --count-matches -uuu -a --with-filename "$@" -e "$phrase" "$path" || [ $? = 1 ]; } |
    awk -F: '{ files++; hits += $NF } END { print files + 0, hits + 0 }'
}

# Compares "files hits" with the expected pair; explains a difference on standard error.
same_counts() {
  local what=$1 got=$2 want=$3
  if [ "$got" != "$want" ]; then
    echo "WRONG COUNT: $what: got (files hits) $got, expected $want" >&2
    return 1
  fi
}

# The parallel reader must have read every file and every byte of the set.
reader_reads_all() { # DIR FILES BYTES
  local got
  got=$("$parallel_read" -j 64 "$1") || { echo "quillmar_parallel_read failed on $1" >&2; return 1; }
  same_counts "quillmar_parallel_read's files and bytes in $1" "$got" "$2 $3"
}

# The reference commands of a cold or slow row: the parallel reader with 64 and 256 in flight.
reader_commands() { # DIR: appends to the caller's peers and peer_commands
  local depth
  for depth in 64 256; do
    peers+=("reader-$depth")
    peer_commands+=("$(q "$parallel_read") -j $depth $(q "$1")")
  done
}

# ripgrep at every thread count of the sweep: on cold or slow storage its best is not its default.
rg_sweep_commands() { # DIR PHRASE: appends to the caller's peers and peer_commands
  local j
  for j in 2 4 8 16 32 64; do
    peers+=("rg-j$j")
    peer_commands+=("rg -j $j -F --count-matches -uuu -a -e $2 $(q "$1")")
  done
}

row_failed() {
  local row=$1
  shift
  status[$row]="FAILED"
  failures=$((failures + 1))
  printf '\n!!!!!!!! %s: %s\n' "$row" "$*" >&2
}

# ---------------------------------------------------------------- timing
# time_row ROW RUNS WARMUP [hyperfine options...] -- NAME COMMAND [NAME COMMAND...]
# The first command is QUILLMAR's. Records each command's median (the median of its round
# medians when there are several rounds).
time_row() {
  local row=$1 runs=$2 warmup=$3
  shift 3
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  local names=() commands=() prepares=()
  while [ $# -gt 0 ]; do
    # "--prepared NAME PREPARE COMMAND": a command with a preparation of its own.
    if [ "$1" = --prepared ]; then
      names+=("$2") prepares+=("$3") commands+=("$4")
      shift 4
    else
      names+=("$1") prepares+=("") commands+=("$2")
      shift 2
    fi
  done
  command_names[$row]="${names[*]}"
  # shellcheck disable=SC2016 # the backticks are Markdown
  {
    printf '\n### %s\n\n' "$row"
    for i in "${!names[@]}"; do printf -- '- %s: `%s`\n' "${names[i]}" "${commands[i]}"; done
    [ ${#options[@]} -eq 0 ] || printf -- '- hyperfine options: `%s`\n' "${options[*]}"
  } >>"$scratch/details.md"
  local round i
  for ((round = 1; round <= rounds; round++)); do
    local order=()
    for i in "${!names[@]}"; do order+=("$i"); done
    if [ $((round % 2)) = 0 ]; then
      local reversed=()
      for ((i = ${#order[@]} - 1; i >= 0; i--)); do reversed+=("${order[i]}"); done
      order=("${reversed[@]}")
    fi
    local arguments=()
    for i in "${order[@]}"; do
      [ -z "${prepares[i]}" ] || arguments+=(--prepare "${prepares[i]}")
      arguments+=(-n "${names[i]}" "${commands[i]}")
    done
    say "timing $row (round $round of $rounds)"
    hyperfine --style basic --runs "$runs" --warmup "$warmup" "${options[@]}" \
      --export-csv "$scratch/row.csv" --export-markdown "$scratch/row.md" "${arguments[@]}" || return 1
    {
      printf '\nRound %d:\n\n' "$round"
      cat "$scratch/row.md"
    } >>"$scratch/details.md"
    while IFS=, read -r name _mean _stddev median _rest; do
      [ "$name" = command ] && continue
      round_median[$row|$name]+="$median "
    done <"$scratch/row.csv"
  done
}

median_of() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ---------------------------------------------------------------- rows
quillmar_find() { # DIR PHRASE SEN: the command line of a counting run, for hyperfine -N
  echo "$(q "$quillmar") find dir $(q "$1") mask $(q '*.*') ss $2 sen $3 r 0"
}

count_row() { # ROW TITLE SET PHRASE_KEY SEN [cold]
  local row=$1 title=$2 set=$3 key=$4 sen=$5 cold=${6:-}
  local dir="$corpus/$set" phrase
  phrase=$(expected "phrase.$key")
  row_title[$row]=$title
  say "checking $row"
  local want got
  want="$(expected "$set.$key.sen$sen.files") $(expected "$set.$key.sen$sen.hits")"
  # A cold row is checked cold too: the count and the memory of a run that waits for the disk.
  [ -z "$cold" ] || sh -c "$drop_caches"
  got=$(run_quillmar find dir "$dir" mask '*.*' ss "$phrase" sen "$sen" r 0) ||
    { row_failed "$row" "quillmar failed"; return; }
  quillmar_rss[$row]=${got##* }
  same_counts "quillmar $title" "${got% *}" "$want" || { row_failed "$row" "quillmar's count is wrong"; return; }
  local peers=() peer_commands=()
  if [ -n "$cold" ]; then
    # ripgrep's best thread count for a cold disk is not its default: each one is a peer. The
    # parallel reads of the same files are no peers but the disk's own limit.
    rg_sweep_commands "$dir" "$phrase"
    reader_reads_all "$dir" "$(expected "$set.files")" "$(expected "$set.bytes")" ||
      { row_failed "$row" "the parallel reader did not read the whole $set"; return; }
    reader_commands "$dir"
    # Enough files per cat that starting processes costs little, enough cats for 8 at a time.
    local per_cat
    per_cat=$(($(expected "$set.files") / 64))
    [ "$per_cat" -ge 1 ] || per_cat=1
    peers+=(disk-read)
    peer_commands+=("sh -c $(q "cd $(q "$dir") && find . -type f -print0 | xargs -0 -r -P 8 -n $per_cat cat >/dev/null")")
    same_counts "rg $title" "$(rg_count "$dir" "$phrase")" "$want" || { row_failed "$row" "rg's count differs from the corpus's"; return; }
  elif [ "$sen" = 1 ]; then
    peers=(rg)
    peer_commands=("rg -F --count-matches -uuu -a -e $phrase $(q "$dir")")
    same_counts "rg $title" "$(rg_count "$dir" "$phrase")" "$want" || { row_failed "$row" "rg's count differs from the corpus's"; return; }
  else
    peers=(rg-i rg-i-no-unicode)
    peer_commands=("rg -F -i --count-matches -uuu -a -e $phrase $(q "$dir")"
      "rg -F -i --no-unicode --count-matches -uuu -a -e $phrase $(q "$dir")")
    same_counts "rg -i $title" "$(rg_count "$dir" "$phrase" -i)" "$want" || { row_failed "$row" "rg's count differs from the corpus's"; return; }
    same_counts "rg -i --no-unicode $title" "$(rg_count "$dir" "$phrase" -i --no-unicode)" "$want" || { row_failed "$row" "rg's count differs from the corpus's"; return; }
  fi
  echo "counts agree: $want (files hits); quillmar peak RSS ${quillmar_rss[$row]} KiB"
  local arguments=(quillmar "$(quillmar_find "$dir" "$phrase" "$sen")") i
  for i in "${!peers[@]}"; do arguments+=("${peers[i]}" "${peer_commands[i]}"); done
  if [ -n "$cold" ]; then
    # The disk's speed drifts for tens of seconds at a time (on shared machines most of all), so
    # the commands take turns run by run, each round one run of each: a slow spell then falls
    # on all of them alike instead of on the few that ran in a row through it.
    local rounds_of_blocks=$rounds
    rounds=$((rounds * cold_runs))
    time_row "$row" 1 0 -N --prepare "sh -c $(q "$drop_caches")" -- "${arguments[@]}"
    rounds=$rounds_of_blocks
  else
    time_row "$row" "$count_runs" "$count_warmup" -N -- "${arguments[@]}"
  fi
  status[$row]=timed
}

# A tree of tiny files, every one a hit: the cost of the result path. QUILLMAR lists every file
# (r 1) or only counts (r 0); the peer is rg -c, which prints a line for every file either way.
many_row() { # ROW R
  local row=$1 r=$2
  local dir="$corpus/many" phrase
  phrase=$(awk '$1 == "phrase.rare" { print $2 }' "$corpus/many-expected.txt")
  local files hits
  files=$(awk '$1 == "many.rare.sen1.files" { print $2 }' "$corpus/many-expected.txt")
  hits=$(awk '$1 == "many.rare.sen1.hits" { print $2 }' "$corpus/many-expected.txt")
  if [ -z "$phrase" ] || [ -z "$files" ] || [ -z "$hits" ]; then die "many-expected.txt is incomplete"; fi
  row_title[$row]="$files tiny files, every one a hit, r $r"
  say "checking $row"
  local got
  got=$(run_quillmar find dir "$dir" mask '*.*' ss "$phrase" sen 1 r "$r") ||
    { row_failed "$row" "quillmar failed"; return; }
  quillmar_rss[$row]=${got##* }
  same_counts "quillmar ${row_title[$row]}" "${got% *}" "$files $hits" || { row_failed "$row" "quillmar's count is wrong"; return; }
  if [ "$r" = 1 ]; then
    local listed
    listed=$(grep -c ' coincidences [0-9]*$' "$scratch/out" || true)
    [ "$listed" = "$files" ] || { row_failed "$row" "quillmar listed $listed files, expected $files"; return; }
  fi
  local rg_files
  rg_files=$({ rg -F -c -uuu -a -e "$phrase" "$dir" || [ $? = 1 ]; } | awk -F: '{ files++; lines += $NF } END { print files + 0, lines + 0 }')
  same_counts "rg -c ${row_title[$row]}" "$rg_files" "$files $hits" || { row_failed "$row" "rg's count differs from the corpus's"; return; }
  echo "counts agree: $files $hits (files hits); quillmar peak RSS ${quillmar_rss[$row]} KiB"
  time_row "$row" "$many_runs" 1 -N -- \
    quillmar "$(q "$quillmar") find dir $(q "$dir") mask $(q '*.*') ss $phrase sen 1 r $r" \
    rg-c "rg -F -c -uuu -a -e $phrase $(q "$dir")"
  status[$row]=timed
}

# The command that rewrites DIR for one peer of a replace row.
peer_replace() { # PEER DIR PHRASE REPLACEMENT
  local dir
  dir=$(q "$2")
  case $1 in
    rg+sd) echo "rg -l -0 -F -uuu -a -e $3 $dir | xargs -0 -r sd $sd_fixed -- $3 $4" ;;
    rg-j*+sd)
      local j=${1#rg-j}
      echo "rg -j ${j%+sd} -l -0 -F -uuu -a -e $3 $dir | xargs -0 -r sd $sd_fixed -- $3 $4"
      ;;
    find+sd) echo "find $dir -type f -print0 | xargs -0 -r sd $sd_fixed -- $3 $4" ;;
    find+sed) echo "find $dir -type f -print0 | xargs -0 -r sed -i s/$3/$4/g" ;;
  esac
}

replace_row() { # ROW TITLE SET PHRASE_KEY RUNS WARMUP PEER...
  local row=$1 title=$2 set=$3 key=$4 runs=$5 warmup=$6
  shift 6
  local peers=("$@")
  local phrase replacement pristine="$corpus/$set" work="$corpus/work/$set" reference="$corpus/work/reference"
  phrase=$(expected "phrase.$key")
  replacement=$(expected "phrase.${key}_replacement")
  row_title[$row]=$title
  say "checking $row"
  local restore
  restore="rm -rf $(q "$work") && cp -a $(q "$pristine") $(q "$work") && sync"
  sh -c "$restore"
  local want got
  want="$(expected "$set.$key.sen1.files") $(expected "$set.$key.sen1.hits")"
  got=$(run_quillmar --answer y replace dir "$work" mask '*.*' ss "$phrase" sr "$replacement" sen 1 r 0) ||
    { row_failed "$row" "quillmar failed"; return; }
  quillmar_rss[$row]=${got##* }
  same_counts "quillmar $title" "${got% *}" "$want" || { row_failed "$row" "quillmar's count is wrong"; return; }
  # What the rewritten tree must hold: no phrase left, every replacement in place.
  same_counts "$phrase left after quillmar's $title" "$(rg_count "$work" "$phrase")" "0 0" ||
    { row_failed "$row" "quillmar left occurrences behind"; return; }
  local replaced
  replaced=$(rg_count "$work" "$replacement")
  local want_replaced=$(($(expected "$set.${key}_replacement.sen1.hits") + $(expected "$set.$key.sen1.hits")))
  [ "${replaced#* }" = "$want_replaced" ] || {
    row_failed "$row" "after quillmar's $title the tree holds ${replaced#* } x $replacement, expected $want_replaced"
    return
  }
  # Every peer must leave exactly the same bytes, or the comparison is not of the same work.
  local peer
  for peer in "${peers[@]}"; do
    rm -rf "$reference"
    cp -a "$pristine" "$reference"
    /usr/bin/time -f '%M' -o "$scratch/rss" sh -c "$(peer_replace "$peer" "$reference" "$phrase" "$replacement")" ||
      { row_failed "$row" "$peer failed"; return; }
    peer_rss[$row|$peer]=$(tail -n 1 "$scratch/rss")
    if ! diff -r -q "$work" "$reference" >"$scratch/diff" 2>&1; then
      head -n 5 "$scratch/diff" >&2
      row_failed "$row" "quillmar's rewritten $set differs from $peer's"
      return
    fi
  done
  rm -rf "$reference"
  echo "rewrites agree: $want (files hits) replaced; quillmar peak RSS ${quillmar_rss[$row]} KiB"
  local arguments=(quillmar "echo y | $(q "$quillmar") replace dir $(q "$work") mask $(q '*.*') ss $phrase sr $replacement sen 1 r 0")
  for peer in "${peers[@]}"; do arguments+=("$peer" "$(peer_replace "$peer" "$work" "$phrase" "$replacement")"); done
  time_row "$row" "$runs" "$warmup" --prepare "$restore" -- "${arguments[@]}"
  status[$row]=timed
}

# Mounts BACKING through the slow file system at $slowfs_mount, every operation DELAY_US late.
mount_slowfs() { # BACKING DELAY_US
  mkdir -p "$slowfs_mount"
  "$slowfs" "$1" "$slowfs_mount" -f -o "delay_us=$2" 2>"$scratch/slowfs.log" &
  slowfs_pid=$!
  local _
  for _ in $(seq 1 100); do
    [ -d "$slowfs_mount/tree" ] && return 0
    sleep 0.05
  done
  cat "$scratch/slowfs.log" >&2
  unmount_slowfs
  return 1
}

# The prepare step of a slow run: the client's caches emptied (page cache, names, attributes),
# then the backing files read again, so the run waits for the slow file system alone and not
# for the local disk behind it.
slow_prepare() { # BACKING_TREE
  echo "$drop_caches && find $(q "$1") -type f -print0 | xargs -0 -r cat >/dev/null"
}

# Counts the rare phrase in the slow corpus's tree over the slow file system.
slow_count_row() { # ROW DELAY_US TITLE
  local row=$1 delay_us=$2 title=$3
  row_title[$row]=$title
  if [ "$slow_ready" != 1 ]; then status[$row]=skipped skip_reason[$row]=$slow_why; return; fi
  say "checking $row (the slow file system, ${delay_us} us per operation)"
  mount_slowfs "$slow_corpus" "$delay_us" || { row_failed "$row" "the slow file system did not mount"; return; }
  slow_count_checked "$row" "$title" || true
  unmount_slowfs
}

slow_count_checked() { # ROW TITLE: the part of slow_count_row that runs while mounted
  local row=$1 title=$2
  local dir=$slowfs_mount/tree file=$slow_corpus/expected.txt phrase prepare want got
  phrase=$(expected phrase.rare "$file")
  prepare=$(slow_prepare "$slow_corpus/tree")
  want="$(expected tree.rare.sen1.files "$file") $(expected tree.rare.sen1.hits "$file")"
  sh -c "$prepare"
  got=$(run_quillmar find dir "$dir" mask '*.*' ss "$phrase" sen 1 r 0) ||
    { row_failed "$row" "quillmar failed"; return 1; }
  quillmar_rss[$row]=${got##* }
  same_counts "quillmar $title" "${got% *}" "$want" || { row_failed "$row" "quillmar's count is wrong"; return 1; }
  same_counts "rg $title" "$(rg_count "$dir" "$phrase" -j 64)" "$want" ||
    { row_failed "$row" "rg's count differs from the corpus's"; return 1; }
  reader_reads_all "$dir" "$(expected tree.files "$file")" "$(expected tree.bytes "$file")" ||
    { row_failed "$row" "the parallel reader did not read the whole tree"; return 1; }
  echo "counts agree: $want (files hits); quillmar peak RSS ${quillmar_rss[$row]} KiB"
  local peers=() peer_commands=()
  rg_sweep_commands "$dir" "$phrase"
  reader_commands "$dir"
  local arguments=(quillmar "$(quillmar_find "$dir" "$phrase" 1)") i
  for i in "${!peers[@]}"; do arguments+=("${peers[i]}" "${peer_commands[i]}"); done
  # Turns run by run, as on a cold disk: the machine's drift falls on every command alike.
  local rounds_of_blocks=$rounds
  rounds=$((rounds * cold_runs))
  time_row "$row" 1 0 -N --prepare "sh -c $(q "$prepare")" -- "${arguments[@]}" ||
    { rounds=$rounds_of_blocks; row_failed "$row" "a timed run failed"; return 1; }
  rounds=$rounds_of_blocks
  status[$row]=timed
}

# Replaces the rare phrase in a copy of the slow corpus's tree over the slow file system; the
# peers are ripgrep's sweep piped to sd, each checked to leave the same bytes.
slow_replace_row() { # ROW DELAY_US TITLE
  local row=$1 delay_us=$2 title=$3
  row_title[$row]=$title
  if [ "$slow_ready" != 1 ]; then status[$row]=skipped skip_reason[$row]=$slow_why; return; fi
  say "checking $row (the slow file system, ${delay_us} us per operation)"
  mount_slowfs "$slow_corpus" "$delay_us" || { row_failed "$row" "the slow file system did not mount"; return; }
  slow_replace_checked "$row" "$title" || true
  unmount_slowfs
  rm -rf "$slow_corpus/work/slow-tree" "$slow_corpus/work/slow-reference"
}

slow_replace_checked() { # ROW TITLE: the part of slow_replace_row that runs while mounted
  local row=$1 title=$2
  local file=$slow_corpus/expected.txt pristine=$slow_corpus/tree
  local work=$slow_corpus/work/slow-tree reference=$slow_corpus/work/slow-reference
  local mounted_work=$slowfs_mount/work/slow-tree mounted_reference=$slowfs_mount/work/slow-reference
  local phrase replacement want got
  phrase=$(expected phrase.rare "$file")
  replacement=$(expected phrase.rare_replacement "$file")
  mkdir -p "$slow_corpus/work"
  # Copied behind the mount, where it is quick, then the caches emptied as for a count.
  local restore restore_reference
  restore="rm -rf $(q "$work") && cp -a $(q "$pristine") $(q "$work") && $(slow_prepare "$work")"
  restore_reference="rm -rf $(q "$reference") && cp -a $(q "$pristine") $(q "$reference") && $(slow_prepare "$reference")"
  want="$(expected tree.rare.sen1.files "$file") $(expected tree.rare.sen1.hits "$file")"
  sh -c "$restore"
  got=$(run_quillmar --answer y replace dir "$mounted_work" mask '*.*' ss "$phrase" sr "$replacement" sen 1 r 0) ||
    { row_failed "$row" "quillmar failed"; return 1; }
  quillmar_rss[$row]=${got##* }
  same_counts "quillmar $title" "${got% *}" "$want" || { row_failed "$row" "quillmar's count is wrong"; return 1; }
  same_counts "$phrase left after quillmar's $title" "$(rg_count "$work" "$phrase")" "0 0" ||
    { row_failed "$row" "quillmar left occurrences behind"; return 1; }
  local replaced want_replaced
  replaced=$(rg_count "$work" "$replacement")
  want_replaced=$(($(expected tree.rare_replacement.sen1.hits "$file") + $(expected tree.rare.sen1.hits "$file")))
  [ "${replaced#* }" = "$want_replaced" ] || {
    row_failed "$row" "after quillmar's $title the tree holds ${replaced#* } x $replacement, expected $want_replaced"
    return 1
  }
  local peers=(rg-j2+sd rg-j4+sd rg-j8+sd rg-j16+sd rg-j32+sd rg-j64+sd) peer
  for peer in "${peers[@]}"; do
    sh -c "$restore_reference"
    /usr/bin/time -f '%M' -o "$scratch/rss" sh -c "$(peer_replace "$peer" "$mounted_reference" "$phrase" "$replacement")" ||
      { row_failed "$row" "$peer failed"; return 1; }
    peer_rss[$row|$peer]=$(tail -n 1 "$scratch/rss")
    if ! diff -r -q "$work" "$reference" >"$scratch/diff" 2>&1; then
      head -n 5 "$scratch/diff" >&2
      row_failed "$row" "quillmar's rewritten tree differs from $peer's"
      return 1
    fi
  done
  rm -rf "$reference"
  echo "rewrites agree: $want (files hits) replaced; quillmar peak RSS ${quillmar_rss[$row]} KiB"
  local arguments=(quillmar "echo y | $(q "$quillmar") replace dir $(q "$mounted_work") mask $(q '*.*') ss $phrase sr $replacement sen 1 r 0")
  for peer in "${peers[@]}"; do arguments+=("$peer" "$(peer_replace "$peer" "$mounted_work" "$phrase" "$replacement")"); done
  local rounds_of_blocks=$rounds
  rounds=$((rounds * cold_runs))
  time_row "$row" 1 0 --prepare "$restore" -- "${arguments[@]}" ||
    { rounds=$rounds_of_blocks; row_failed "$row" "a timed run failed"; return 1; }
  rounds=$rounds_of_blocks
  status[$row]=timed
}

# The undo of the common-phrase replacement of the tree, against that replacement itself: each
# undo is prepared by a fresh copy of the tree and the replacement that it takes back.
undo_row() {
  local row=undo-common-tree pristine="$corpus/tree" work="$corpus/work/tree"
  local phrase replacement
  phrase=$(expected phrase.common)
  replacement=$(expected phrase.common_replacement)
  row_title[$row]="undo of the common-phrase replacement, tree"
  say "checking $row"
  local restore replace
  restore="rm -rf $(q "$work") && cp -a $(q "$pristine") $(q "$work") && sync"
  replace="echo y | $(q "$quillmar") replace dir $(q "$work") mask $(q '*.*') ss $phrase sr $replacement sen 1 r 0"
  sh -c "$restore && $replace >/dev/null"
  # Not run_quillmar: an undo prints no search summary.
  /usr/bin/time -f '%M' -o "$scratch/rss" "$quillmar" undo >"$scratch/out" 2>"$scratch/err" <<<y ||
    { row_failed "$row" "quillmar undo failed: $(head -c 500 "$scratch/err")"; return; }
  quillmar_rss[$row]=$(tail -n 1 "$scratch/rss")
  if ! diff -r -q "$pristine" "$work" >"$scratch/diff" 2>&1; then
    head -n 5 "$scratch/diff" >&2
    row_failed "$row" "the tree after undo differs from the tree before the replacement"
    return
  fi
  echo "undo put every file back; quillmar peak RSS ${quillmar_rss[$row]} KiB"
  time_row "$row" "$tree_runs" "$tree_warmup" -- \
    --prepared quillmar "sh -c $(q "$restore && $replace >/dev/null")" "echo y | $(q "$quillmar") undo" \
    --prepared replace "sh -c $(q "$restore")" "$replace"
  status[$row]=timed
}

startup_row() {
  local row=startup dir="$corpus/empty"
  row_title[$row]="start-up, empty folder"
  say "checking $row"
  local got
  got=$(run_quillmar find dir "$dir" mask '*.*' ss x sen 1 r 0) || { row_failed "$row" "quillmar failed"; return; }
  quillmar_rss[$row]=${got##* }
  same_counts "quillmar on an empty folder" "${got% *}" "0 0" || { row_failed "$row" "quillmar found something in an empty folder"; return; }
  echo "quillmar finds nothing, as it should; peak RSS ${quillmar_rss[$row]} KiB"
  # rg finds nothing and says so with status 1.
  time_row "$row" "$start_runs" "$start_warmup" -N --ignore-failure -- \
    quillmar "$(quillmar_find "$dir" x 1)" rg "rg -F -uuu -a -e x $(q "$dir")"
  status[$row]=timed
}

for row in $rows; do
  case $row in
    count-rare-tree) count_row "$row" "count rare phrase, tree" tree rare 1 ;;
    count-common-tree) count_row "$row" "count common phrase, tree" tree common 1 ;;
    count-rare-big) count_row "$row" "count rare phrase, 4 big files" big rare 1 ;;
    nocase-rare-big) count_row "$row" "count rare phrase, case-insensitive, 4 big files" big rare 0 ;;
    count-common-big) count_row "$row" "count common phrase, 4 big files" big common 1 ;;
    replace-rare-tree) replace_row "$row" "replace rare phrase, tree" tree rare "$tree_runs" "$tree_warmup" rg+sd ;;
    replace-common-tree) replace_row "$row" "replace common phrase, tree" tree common "$tree_runs" "$tree_warmup" find+sd find+sed rg+sd ;;
    replace-rare-big) replace_row "$row" "replace rare phrase, 4 big files" big rare "$big_runs" "$big_warmup" find+sd find+sed ;;
    undo-common-tree) undo_row ;;
    startup) startup_row ;;
    cold-*)
      if [ "$can_drop" = 1 ]; then
        case $row in
          cold-rare-tree) count_row "$row" "count rare phrase, tree, cold" tree rare 1 cold ;;
          cold-common-tree) count_row "$row" "count common phrase, tree, cold" tree common 1 cold ;;
          cold-rare-big) count_row "$row" "count rare phrase, 4 big files, cold" big rare 1 cold ;;
          cold-common-big) count_row "$row" "count common phrase, 4 big files, cold" big common 1 cold ;;
        esac
      else
        status[$row]=skipped skip_reason[$row]="the page cache cannot be emptied"
      fi
      ;;
    slow-rare-tree-200us) slow_count_row "$row" 200 "count rare phrase, small tree, slow file system 0.2 ms per operation" ;;
    slow-rare-tree-1ms) slow_count_row "$row" 1000 "count rare phrase, small tree, slow file system 1 ms per operation" ;;
    slow-rare-tree-5ms) slow_count_row "$row" 5000 "count rare phrase, small tree, slow file system 5 ms per operation" ;;
    slow-replace-rare-tree-1ms) slow_replace_row "$row" 1000 "replace rare phrase, small tree, slow file system 1 ms per operation" ;;
    many-hits-r1) many_row "$row" 1 ;;
    many-hits-r0) many_row "$row" 0 ;;
  esac
done
rm -rf "$corpus/work"

# ---------------------------------------------------------------- table
# Goals: QUILLMAR's median over the best peer's, and over the best parallel reader's where the
# row has one (cold and slow rows; the time no search of the same files can beat by much).
peer_goal() {
  case $1 in
    startup) echo 1.20 ;;
    slow-rare-tree-5ms) echo 0.50 ;;
    slow-rare-tree-*) echo 0.75 ;;
    *) echo 1.00 ;;
  esac
}
reader_goal() {
  case $1 in
    cold-*-tree) echo 1.15 ;;
    cold-*-big) echo 1.10 ;;
    slow-rare-tree-*) echo 1.20 ;;
    *) echo "" ;;
  esac
}
table="$scratch/table.md"
{
  echo "| work (row) | QUILLMAR | best peer | peer | ratio | time goal | QUILLMAR peak RSS | memory goal | disk read | QUILLMAR / disk | parallel reader | QUILLMAR / reader |"
  echo "|---|---:|---|---:|---:|---|---:|---|---:|---:|---:|---:|"
} >"$table"
met=0
judged=0
for row in $rows; do
  if [ "${status[$row]:-}" = skipped ]; then
    echo "| ${row_title[$row]:-$row} (\`$row\`) | - | - | - | skipped: ${skip_reason[$row]:-} | | | | | | | |" >>"$table"
    continue
  fi
  if [ "${status[$row]:-}" != timed ]; then
    echo "| ${row_title[$row]:-$row} (\`$row\`) | - | - | - | **FAILED CHECK** | | | | | | | |" >>"$table"
    continue
  fi
  read -r -a names <<<"${command_names[$row]}"
  ours=$(median_of "${round_median[$row|quillmar]}")
  best_name="" best=""
  disk=""
  reader="" reader_name=""
  for name in "${names[@]:1}"; do
    m=$(median_of "${round_median[$row|$name]}")
    if [ "$name" = disk-read ]; then disk=$m; continue; fi
    if [[ $name == reader-* ]]; then
      if [ -z "$reader" ] || awk -v a="$m" -v b="$reader" 'BEGIN { exit !(a < b) }'; then reader=$m reader_name=$name; fi
      continue
    fi
    if [ -z "$best" ] || awk -v a="$m" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$m best_name=$name; fi
  done
  limit=$(peer_goal "$row")
  reader_limit=$(reader_goal "$row")
  rss=${quillmar_rss[$row]}
  judged=$((judged + 1))
  awk -v row="${row_title[$row]} (\`$row\`)" -v ours="$ours" -v best="$best" -v peer="$best_name" -v limit="$limit" -v rss="$rss" \
    -v disk="$disk" -v reader="$reader" -v reader_name="$reader_name" -v reader_limit="$reader_limit" '
    BEGIN {
      ratio = ours / best
      time_ok = ratio <= limit
      memory_ok = rss <= 16384
      disk_text = "| |"
      if (disk != "") {
        # Within 1.25 times the parallel read of the same files.
        disk_ratio = ours / disk
        disk_ok = disk_ratio <= 1.25
        time_ok = time_ok && disk_ok
        disk_text = sprintf("%.1f ms | %.2f (<= 1.25 %s) |", disk * 1000, disk_ratio, disk_ok ? "met" : "**not met**")
      }
      reader_text = "| |"
      if (reader != "") {
        reader_ratio = ours / reader
        reader_text = sprintf("%.1f ms (%s) | %.2f", reader * 1000, reader_name, reader_ratio)
        if (reader_limit != "") {
          reader_ok = reader_ratio <= reader_limit + 0
          time_ok = time_ok && reader_ok
          reader_text = reader_text sprintf(" (<= %.2f %s)", reader_limit, reader_ok ? "met" : "**not met**")
        }
        reader_text = reader_text " |"
      }
      printf "| %s | %.1f ms | %s | %.1f ms | %.2f | <= %.2f %s | %.1f MiB | <= 16 MiB %s | %s %s\n",
        row, ours * 1000, peer, best * 1000, ratio, limit, ratio <= limit ? "met" : "**not met**",
        rss / 1024, memory_ok ? "met" : "**not met**", disk_text, reader_text
      exit !(time_ok && memory_ok)
    }' >>"$table" && met=$((met + 1))
done

{
  echo "# QUILLMAR against its peers"
  echo
  echo "Produced by \`$command_line\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "Commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$repo" diff --quiet HEAD -- src 2>/dev/null || echo ' (src changed since)');"
  echo "$(nproc) cores, $(grep -m 1 'model name' /proc/cpuinfo | sed 's/.*: //'), Linux $(uname -r);"
  echo "$(rg --version | sed -n 1p), sd $(sd --version | awk '{ print $2 }'), $(sed --version | head -n 1), $(hyperfine --version)$(pkg-config --modversion fuse3 2>/dev/null | sed 's/^/, libfuse /')."
  [ -z "$slow_corpus" ] || echo "Slow rows: the tree of $slow_corpus ($(expected tree.files "$slow_corpus/expected.txt") files, $(expected tree.bytes "$slow_corpus/expected.txt") bytes) through quillmar_slowfs."
  echo "Corpus: $corpus ($(expected tree.files) files, $(expected tree.bytes) bytes in the tree;"
  echo "$(expected big.files) big files, $(expected big.bytes) bytes). Medians of $rounds round(s); ratio = QUILLMAR / best peer."
  echo
  cat "$table"
  echo
  echo "Rows where both goals hold: $met of $judged."
  echo
  echo "## Peak memory of the peers in the replace checks (KiB)"
  echo
  for key in "${!peer_rss[@]}"; do echo "- ${key%%|*}, ${key#*|}: ${peer_rss[$key]}"; done | sort
  echo
  echo "## Every command, per round (hyperfine's means; the table uses medians)"
  cat "$scratch/details.md" 2>/dev/null || true
} >"$corpus/results.md"

say "results (also in $corpus/results.md)"
echo
cat "$table"
echo
echo "Rows where both goals hold: $met of $judged."
if [ "$failures" -gt 0 ]; then
  echo "$failures row(s) FAILED their checks; see the messages above." >&2
  exit 1
fi
