#!/bin/sh
# Runs the example basin with two builds and compares every output file byte
# for byte, under 1 and 3 processes in both MPI builds. Equal speed files keep
# timing noise out of the division.
#   tests/tools/compare_example_runs.sh BUILD_A BUILD_B
# Each BUILD is a build directory holding kalmovzo and kalmompi.
set -eu
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=""
[ "$(id -u)" -eq 0 ] && root="--allow-run-as-root --oversubscribe"

run() {  # build program launcher processes directory
  cp -r "$source/examples/basin" "$5"
  rm -rf "$5/output" && mkdir "$5/output"
  echo 1 > "$5/MpiSpeedFactor.dat"
  (cd "$5" && OMP_NUM_THREADS=1 $3 -np "$4" "$1/$2" basin.ctl > run.log 2>&1) ||
    { echo "run failed: $1/$2 on $4 processes (see $5/run.log)"; exit 1; }
}

status=0
for flavour in "kalmovzo:mpirun.openmpi $root" "kalmompi:mpirun.mpich"; do
  program=${flavour%%:*}
  launcher=${flavour#*:}
  for np in 1 3; do
    run "$a" "$program" "$launcher" "$np" "$work/a_${program}_$np"
    run "$b" "$program" "$launcher" "$np" "$work/b_${program}_$np"
    # The log holds dates and timings of the run itself.
    if diff -r -x '*.xml' -x '*.log' "$work/a_${program}_$np/output" \
        "$work/b_${program}_$np/output" > "$work/diff" 2>&1; then
      echo "$program, $np processes: $(ls "$work/a_${program}_$np/output" | wc -l) files identical"
    else
      echo "$program, $np processes: outputs differ"; head -20 "$work/diff"; status=1
    fi
  done
done
exit $status
