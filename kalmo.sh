#!/bin/sh
# Installs what Kalmo needs on Debian 12, builds it and runs it or its tests.
#   ./kalmo.sh run    build the three programs (no test) and run the main
#                     job, the example basin
#   ./kalmo.sh job LAUNCHER-ARGUMENTS   run a job as run does, without
#                     installing or building (./kalmo.sh job -np 4 build/kalmovzo run.ctl;
#                     build/kalmompi runs under MPICH's launcher)
#   ./kalmo.sh test   build everything, the tests too, and run all tests
#                     (test unit|mpi|cli|fuzz|static: those of one label)
#   ./kalmo.sh fuzz TARGET SECONDS   fuzz one reader (grid, stack, gif, station,
#                     control_file, tables, descriptions: a folder of
#                     tests/fuzz/corpus) with libFuzzer for that long (clang)
# A signal for a job answers with the job's code from the first instruction
# on: a SIGTERM before the job's processes start ends the script as one
# during the set-up ends the job, with 99 and nothing written, a Ctrl-C
# with 130. The job's own handling takes over before it starts (run_job).
case "${1:-}" in run|job) trap 'exit 99' TERM; trap 'exit 130' INT ;; esac
set -eu
caller_directory=$(pwd)
cd "$(dirname "$0")"

PACKAGES="build-essential cmake pkg-config libgtest-dev libbenchmark-dev
  libopenmpi-dev openmpi-bin libmpich-dev mpich
  python3 python3-numpy python3-scipy python3-pil python3-gdal gdal-bin
  libxml2-utils clang-format gdb"

install_packages() {
  missing=""
  for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
}

# Builds the named targets, or everything. One build directory serves both
# commands: a run builds the programs alone, and the tests built later reuse
# their libraries.
build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  [ "$#" -eq 0 ] || set -- --target "$@"
  cmake --build build -j "$(nproc)" "$@"
}

# The launcher of the MPI library the program was built against (kalmompi:
# MPICH's, else Open MPI's), the signal that hands a SIGTERM on to the
# processes at once (MPICH's launcher passes SIGTERM on itself, but ends on
# a SIGUSR2 of its own), and what the launcher adds to a signal's number for
# the code of a process that the signal ended.
# Open MPI's launcher, ending a job otherwise than well (an abort, a process
# ended by a signal) or on a SIGTERM of its own, sends the processes SIGCONT,
# after odls_base_sigkill_timeout seconds SIGTERM and after as many again
# SIGKILL, waiting the whole time. A SIGTERM for the job comes to this
# script, which hands it on as SIGUSR2, passed on at once, and the processes
# end the job well: the wait only delays the end of a job that fails, so
# the launcher keeps its own (1 s, or OMPI_MCA_odls_base_sigkill_timeout).
choose_launcher() {
  LAUNCHER="mpirun.openmpi"
  [ "$(id -u)" -eq 0 ] && LAUNCHER="$LAUNCHER --allow-run-as-root --oversubscribe"
  LAUNCHER="$LAUNCHER -x KALMO_JOB_RECORDS"
  TERM_SIGNAL=USR2
  SIGNAL_BASE=128
  for argument in "$@"; do
    if [ -f "$argument" ] && [ -x "$argument" ] && ldd "$argument" 2>/dev/null | grep -q libmpich; then
      LAUNCHER="mpirun.mpich"
      TERM_SIGNAL=TERM
      SIGNAL_BASE=0
      return
    fi
  done
}

# A launcher hands a signal on to every process it has started, also to one
# that has not reached the program's handlers, which the signal then ends
# (and Open MPI's launcher, losing a process in its start, may wait for
# ever). A signal for the job therefore waits until every process has
# marked its start in the records, or this many seconds at most (the
# processes of other machines mark theirs there).
START_WAIT=10

# Whether every process of the job has marked its start.
job_started() {
  set -- "$records"/ready.*
  [ -f "$1" ] || return 1
  size=$(cat "$1" 2>/dev/null) || return 1
  case "$size" in ''|*[!0-9]*) return 1 ;; esac
  [ "$#" -ge "$size" ]
}

# Whether the launcher still runs, and is not only waiting to be reaped.
job_running() {
  state=$(sed 's/.*) //' "/proc/$job/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Whether the launcher's code is that of a process ended by SIGTERM, or by
# SIGUSR2, which hands one on. MPICH's launcher ORs the codes of the
# processes: SIGTERM's 15 stays 15 beside the SIGKILL (9) of those it ends.
ended_by_sigterm() {
  number=$(($1 - SIGNAL_BASE))
  [ "$number" -ge 1 ] && [ "$number" -le 64 ] || return 1
  case "$(kill -l "$number" 2>/dev/null)" in TERM|USR2) return 0 ;; esac
  return 1
}

# The job's code from what its processes recorded: the code every one of
# them recorded. Where none recorded one after a Ctrl-C, the Ctrl-C ended
# them (a set-up): 130, whatever the launcher makes of it. Where a process
# ended by SIGTERM ahead of the others, which the launcher then ended with
# the job (the signal came to that process alone before the program took it
# over, or its set-up did not stop by itself), and no process recorded an
# error, 99, as for a SIGTERM at any other moment, with a line that says so.
# Else the launcher's code (a process ended without its record, killed
# outright or ended with the job), or, where the launcher returns 0 all the
# same (MPICH's, handed a signal, now and then), the highest code recorded,
# else the signal's code for the job, else 0.
job_code() {
  launcher_code=$1
  set -- "$records"/ready.*
  size=$(cat "$1" 2>/dev/null || :)
  count=0 agreed="" differ="" highest=0 failed=""
  for record in "$records"/exit.*; do
    [ -s "$record" ] || continue
    code=$(cat "$record" 2>/dev/null) || continue
    count=$((count + 1))
    [ -z "$agreed" ] || [ "$agreed" = "$code" ] || differ=1
    agreed=$code
    [ "$code" -le "$highest" ] || highest=$code
    case "$code" in 0|99) ;; *) failed=1 ;; esac
  done
  how=""
  ! ended_by_sigterm "$launcher_code" || how="the launcher returned $launcher_code"
  set -- "$records"/terminated.*
  [ ! -e "$1" ] || how="its set-up did not stop by itself"
  if [ -n "$agreed" ] && [ -z "$differ" ] && [ "$count" = "$size" ]; then
    echo "$agreed"
  elif [ "$count" -eq 0 ] && [ "$handed_code" = 130 ]; then
    echo 130
  elif [ -z "$failed" ] && [ -n "$how" ]; then
    echo "kalmo.sh: SIGTERM ended a process of the job ahead of the others ($how): the job ends with 99" >&2
    echo 99
  elif [ "$launcher_code" -ne 0 ]; then
    echo "$launcher_code"
  elif [ "$highest" -ne 0 ]; then
    echo "$highest"
  else
    echo "${handed_code:-0}"
  fi
}

# Hands the signals that came for the job on to the launcher.
hand_on() {
  for signal in $pending; do
    kill -"$signal" "$job" 2>/dev/null || :
    # The code the signal gives a job: a Ctrl-C's or a SIGTERM's.
    handed_code=99
    [ "$signal" != USR1 ] || handed_code=130
  done
  pending=""
  held_since=""
}

# Runs the job. Open MPI's launcher ends a job on a Ctrl-C of its own, so it
# runs in a session of its own, out of the terminal's reach; a Ctrl-C here
# reaches it as SIGUSR1, which it passes on to the processes, and they bring
# up the menu. The launcher reads no terminal of which it is not in the
# foreground, so the keys come to it through a pipe, from a reader that a
# Ctrl-C leaves alone.
run_job() {
  choose_launcher "$@"
  pending=""
  held_since=""
  handed_code=""
  trap 'pending="$pending USR1"' INT
  trap 'pending="$pending $TERM_SIGNAL"' TERM
  exec 3<&0
  reader=""
  if [ -t 3 ]; then
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    (trap '' INT; exec cat) <&3 >"$fifo" &
    reader=$!
    exec 3<"$fifo"
    rm -f "$fifo"
  fi
  # Each process marks its start there and records its exit code
  # (framework/job_records.h), and returns 0 once it has: Open MPI's
  # launcher ends the job, with its wait, as soon as one process returns
  # other than 0 (99 after Ctrl-C choice 1 or SIGTERM). A
  # process that ends otherwise (an error's abort, a process killed) ends
  # the job at once with the launcher's code; told to let such a job run
  # (orte_abort_on_non_zero_status 0), the launcher waited for ever after a
  # process killed outright.
  records=$(mktemp -d)
  if [ -n "$pending" ]; then
    # A signal before the launch: the job does not start.
    [ -z "$reader" ] || kill "$reader" 2>/dev/null || :
    rm -rf "$records"
    set -- $pending
    [ "$1" = USR1 ] && return 130
    return 99
  fi
  KALMO_JOB_RECORDS="$records" setsid $LAUNCHER "$@" <&3 3<&- &
  job=$!
  exec 3<&-
  # A signal ends the wait early; the job goes on until it ends itself.
  while :; do
    if [ -n "$pending" ]; then
      # A signal to the whole process group may end a helper of this script.
      [ -n "$held_since" ] || held_since=$(date +%s) || held_since=0
      if job_started || [ $(($(date +%s) - held_since)) -ge "$START_WAIT" ]; then
        hand_on
      elif job_running; then
        sleep 0.05 || :
        continue
      fi
    fi
    status=0
    wait "$job" || status=$?
    kill -0 "$job" 2>/dev/null || break
  done
  trap - INT TERM
  [ -z "$reader" ] || kill "$reader" 2>/dev/null || :
  status=$(job_code "$status")
  rm -rf "$records"
  return "$status"
}

case "${1:-}" in
  run)
    install_packages
    build kalmovzo kalmompi kalmovco
    # The example basin on two processes; results go to examples/basin/output.
    # Each process gets half the cores: more threads than cores slow a run
    # down many times over.
    if [ -z "${OMP_NUM_THREADS:-}" ]; then
      OMP_NUM_THREADS=$(( $(nproc) / 2 ))
      [ "$OMP_NUM_THREADS" -ge 1 ] || OMP_NUM_THREADS=1
      export OMP_NUM_THREADS
    fi
    mkdir -p examples/basin/output
    cd examples/basin
    run_job -np 2 ../../build/kalmovzo basin.ctl
    ;;
  job)
    shift
    # Its files are named as from where the script was called.
    cd "$caller_directory"
    run_job "$@"
    ;;
  test)
    install_packages
    build
    # Each test declares the cores it keeps busy, so that the cores are filled
    # and not crowded.
    ctest --test-dir build -j "$(nproc)" --output-on-failure ${2:+-L "^$2\$"}
    ;;
  fuzz)
    target="${2:-}"
    seconds="${3:-}"
    # Every harness has its seed corpus: the folders name the targets.
    targets=""
    known=""
    for folder in tests/fuzz/corpus/*/; do
      name=$(basename "$folder")
      targets="$targets${targets:+|}$name"
      [ "$name" = "$target" ] && known=1
    done
    [ -n "$known" ] || { echo "usage: $0 fuzz $targets SECONDS" >&2; exit 2; }
    case "$seconds" in
      ''|*[!0-9]*) echo "usage: $0 fuzz $target SECONDS" >&2; exit 2 ;;
    esac
    if ! command -v clang++ >/dev/null 2>&1; then
      echo "fuzzing needs clang (clang++ with libFuzzer), which is not installed" >&2
      exit 2
    fi
    install_packages
    # A build of its own: the readers compiled by clang with libFuzzer and
    # the sanitizers. New inputs go to a working corpus beside the build, so
    # the seeds of the repository stay as they are.
    CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKALMO_FUZZ_LIBFUZZER=ON -DKALMO_BUILD_BENCH=OFF
    cmake --build build-fuzz -j "$(nproc)" --target "kalmo_fuzz_$target"
    corpus="build-fuzz/corpus/$target"
    mkdir -p "$corpus" build-fuzz/crashes
    # The words the reader parses, taken from its sources at this run.
    python3 tests/fuzz/make_dictionary.py "$target" > "build-fuzz/$target.dict"
    OMP_NUM_THREADS=1 "build-fuzz/fuzz/kalmo_fuzz_$target" -max_total_time="$seconds" \
      -rss_limit_mb=4096 -artifact_prefix="build-fuzz/crashes/$target-" \
      -dict="build-fuzz/$target.dict" "$corpus" "tests/fuzz/corpus/$target"
    ;;
  *)
    echo "usage: $0 run|job LAUNCHER-ARGUMENTS|test [unit|mpi|cli|fuzz|static]|fuzz TARGET SECONDS" >&2
    exit 2
    ;;
esac
