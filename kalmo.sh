#!/bin/sh
# Installs what Kalmo needs on Debian 12, builds it and runs it or its tests.
#   ./kalmo.sh run    build and run the main job, the example basin
#   ./kalmo.sh job LAUNCHER-ARGUMENTS   run a job as run does, without
#                     installing or building (./kalmo.sh job -np 4 build/kalmovzo run.ctl;
#                     build/kalmompi runs under MPICH's launcher)
#   ./kalmo.sh test   build and run all tests (test unit|mpi|cli|fuzz|static: those of one label)
#   ./kalmo.sh fuzz TARGET SECONDS   fuzz one reader (grid, stack, gif, station,
#                     control_file, tables) with libFuzzer for that long (clang)
set -eu
caller_directory=$(pwd)
cd "$(dirname "$0")"

PACKAGES="build-essential cmake pkg-config libgtest-dev libbenchmark-dev
  libopenmpi-dev openmpi-bin libmpich-dev mpich
  python3 python3-numpy python3-scipy python3-pil python3-gdal gdal-bin
  libxml2-utils clang-format"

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

build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j "$(nproc)"
}

# On a SIGTERM of its own Open MPI's launcher sends the processes SIGCONT,
# after this many seconds SIGTERM and after as many again SIGKILL, and reads
# nothing of their console meanwhile: a SIGTERM for the job goes to this
# script, which hands it on as SIGUSR2, passed on at once. The wait only
# bounds an abort.
KILL_WAIT=10

# The launcher of the MPI library the program was built against (kalmompi:
# MPICH's, else Open MPI's), and the signal that hands a SIGTERM on to the
# processes at once: MPICH's launcher passes SIGTERM on itself, but ends on
# a SIGUSR2 of its own.
choose_launcher() {
  LAUNCHER="mpirun.openmpi"
  [ "$(id -u)" -eq 0 ] && LAUNCHER="$LAUNCHER --allow-run-as-root --oversubscribe"
  LAUNCHER="$LAUNCHER --mca odls_base_sigkill_timeout $KILL_WAIT -x KALMO_EXIT_CODE_FILE"
  TERM_SIGNAL=USR2
  for argument in "$@"; do
    if [ -f "$argument" ] && [ -x "$argument" ] && ldd "$argument" 2>/dev/null | grep -q libmpich; then
      LAUNCHER="mpirun.mpich"
      TERM_SIGNAL=TERM
      return
    fi
  done
}

# Runs the job. Open MPI's launcher ends a job on a Ctrl-C of its own, so it
# runs in a session of its own, out of the terminal's reach; a Ctrl-C here
# reaches it as SIGUSR1, which it passes on to the processes, and they bring
# up the menu. The launcher reads no terminal of which it is not in the
# foreground, so the keys come to it through a pipe, from a reader that a
# Ctrl-C leaves alone.
run_job() {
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
  # Open MPI's launcher ends the job, with a wait of twice KILL_WAIT, as
  # soon as one process returns other than 0 (99 after Ctrl-C choice 1 or
  # SIGTERM): with this file named, process 0 records the program's exit code
  # in it and every process returns 0. A process that ends otherwise (an
  # error's abort, a process killed) ends the job at once with the
  # launcher's code; told to let such a job run (orte_abort_on_non_zero_status
  # 0), the launcher waited for ever after a process killed outright.
  code_file=$(mktemp)
  choose_launcher "$@"
  KALMO_EXIT_CODE_FILE="$code_file" setsid $LAUNCHER "$@" <&3 3<&- &
  job=$!
  exec 3<&-
  trap 'kill -USR1 "$job" 2>/dev/null || :' INT
  trap 'kill -$TERM_SIGNAL "$job" 2>/dev/null || :' TERM
  # A signal ends the wait early; the job goes on until it ends itself.
  while :; do
    status=0
    wait "$job" || status=$?
    kill -0 "$job" 2>/dev/null || break
  done
  trap - INT TERM
  [ -z "$reader" ] || kill "$reader" 2>/dev/null || :
  if [ "$status" -eq 0 ] && [ -s "$code_file" ]; then
    status=$(cat "$code_file")
  fi
  rm -f "$code_file"
  return "$status"
}

case "${1:-}" in
  run)
    install_packages
    build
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
    case "$target" in
      grid|stack|gif|station|control_file|tables) ;;
      *) echo "usage: $0 fuzz grid|stack|gif|station|control_file|tables SECONDS" >&2; exit 2 ;;
    esac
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
    OMP_NUM_THREADS=1 "build-fuzz/fuzz/kalmo_fuzz_$target" -max_total_time="$seconds" \
      -rss_limit_mb=4096 -artifact_prefix="build-fuzz/crashes/$target-" \
      "$corpus" "tests/fuzz/corpus/$target"
    ;;
  *)
    echo "usage: $0 run|job LAUNCHER-ARGUMENTS|test [unit|mpi|cli|fuzz|static]|fuzz TARGET SECONDS" >&2
    exit 2
    ;;
esac
