#!/bin/sh
# Installs what Kalmo needs on Debian 12, builds it and runs it or its tests.
#   ./kalmo.sh run    build and run the main job, the example basin
#   ./kalmo.sh test   build and run all tests (test unit|mpi|cli|fuzz: those of one label)
#   ./kalmo.sh fuzz TARGET SECONDS   fuzz one reader (grid, stack, gif, station,
#                     control_file, tables) with libFuzzer for that long (clang)
set -eu
cd "$(dirname "$0")"

PACKAGES="build-essential cmake pkg-config libgtest-dev libbenchmark-dev
  libopenmpi-dev openmpi-bin libmpich-dev mpich
  python3 python3-numpy python3-scipy python3-pil python3-gdal gdal-bin
  libxml2-utils"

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

MPIRUN="mpirun.openmpi"
[ "$(id -u)" -eq 0 ] && MPIRUN="$MPIRUN --allow-run-as-root --oversubscribe"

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
    $MPIRUN -np 2 ../../build/kalmovzo basin.ctl
    ;;
  test)
    install_packages
    build
    # Each test declares the cores it uses: no more threads run than there are.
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
    echo "usage: $0 run|test [unit|mpi|cli|fuzz]|fuzz TARGET SECONDS" >&2
    exit 2
    ;;
esac
