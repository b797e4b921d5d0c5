#!/usr/bin/python3
"""What each process of a divided main job holds at its peak resident set.

    bench/memory_inventory.py [--kalmo build/kalmovzo] [--case build/main_job_case]
                              [--scale K FEW MANY] [--processes 8] [--heaptrack 3 7]
                              [--top 30]

Runs the main job of bench/main_job.py (scale K, default 11: 102,003 cells) for FEW
hourly steps under mpirun.openmpi, one OpenMP thread a process. Every 50 ms it reads
/proc/<pid>/smaps of each process of the job and keeps, per process, the breakdown
at its largest resident set: the heap, the anonymous mappings (large blocks, thread
stacks), the program's own pages, each shared library, the MPI shared segments. The
processes named by --heaptrack run under heaptrack; their heap at its peak is then
ranked by the function that asked for it (the first frame outside the allocators),
and split into grids (memory_handling::matrix), stacks (Alloc3DMatrix), the MPI
libraries and the rest, and by the module (the section of the control file) whose
set-up or step asked for it, in MiB and in bytes a valid cell: the figures the set-up's
memory check weighs a basin with (docs/performance.md, "Memory") are the difference
of two scales over the difference of their cells. Processes under heaptrack are
slower and their resident sets larger; read their heap from heaptrack and the
others' from smaps.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_job  # noqa: E402

WRAPPER = r'''
rank=${OMPI_COMM_WORLD_RANK:-0}
for r in $KALMO_HEAPTRACK_RANKS; do
  [ "$r" = "$rank" ] && exec heaptrack -o "$0.heaptrack.$rank" "$@"
done
exec "$@"
'''

MAPPING = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")
ALLOCATORS = re.compile(r"^(memory_handling::|std::|operator new|__gnu|0x|malloc|calloc|realloc|"
                        r"__GI_|__libc_)")
MPI = re.compile(r"^(opal_|mca_|pmix|ompi_|orte_|_dl_|call_init)")
# The section of the control file whose module a frame belongs to. The parts of
# the soil with switches of their own come first, wherever they stand in the
# stack; else the outermost frame of a module names it.
PARTS = [("[LayeredSnowModel]", r"LayeredSnowPack"), ("solutes of [unsatzon_model]",
                                                     r"UnsatzonSolutes"),
         ("[heat_transfer]", r"SoilHeat"), ("stacks of [unsatzon_model]",
                                           r"unsatzonmodellklasse::NewStack")]
MODULES = [("[unsatzon_model]", r"unsatzon|Unsatzon|ControlPoint|SubbasinRunoff|FluxStack"),
           ("[snow_model]", r"schnee|Snow|Slide|Glacier"),
           ("[SurfaceRoutingModel]", r"surfacerouting|SurfaceRouting"),
           ("[SiltingUpModel]", r"silting"), ("[groundwater_flow]", r"gwflow|Groundwater"),
           ("[irrigation]", r"irrigation"), ("[interception_model]", r"interzep|Interception"),
           ("[evapotranspiration]", r"verdunstung|Evapo"),
           ("[radiation_correction]", r"expokorr|Shadow|RadiationCorrection"),
           ("[routing_model]", r"abfluss|routing|SP_class|AL_class"),
           ("inputs", r"meteointerpol|Station|precicorr|Superposition"),
           ("set-up", r"defaultini|StandardGrids|ModelDomain|LanduseParameter")]


def module_of(frames):
    """The module whose part of the heap a stack's allocation is."""
    for name, pattern in PARTS:
        if any(re.search(pattern, f) for f in frames):
            return name
    for f in frames:
        for name, pattern in MODULES:
            if re.search(pattern, f):
                return name
    return "other"


def resident(pid):
    """Resident KiB of a process by mapping name, and in all."""
    by_name = collections.Counter()
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if MAPPING.match(line):
                fields = line.split()
                name = os.path.basename(fields[5]) if len(fields) > 5 else "[anonymous]"
            elif line.startswith("Rss:"):
                by_name[name] += int(line.split()[1])
    return sum(by_name.values()), by_name


def descendants(root):
    children = collections.defaultdict(list)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            children[parent].append(int(pid))
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children[pid])
    return found


def rank_of(pid, program):
    with open(f"/proc/{pid}/comm") as f:
        if f.read().strip() != program[:15]:
            return None
    with open(f"/proc/{pid}/environ", "rb") as f:
        for entry in f.read().split(b"\0"):
            if entry.startswith(b"OMPI_COMM_WORLD_RANK="):
                return int(entry.split(b"=")[1])
    return 0


def watch(command, directory, heaptrack):
    """Runs the job; each process's breakdown at its largest resident set."""
    environment = dict(os.environ, OMP_NUM_THREADS="1",
                       KALMO_HEAPTRACK_RANKS=" ".join(map(str, heaptrack)))
    job = subprocess.Popen(command, cwd=directory, env=environment,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = os.path.basename(command[-2])
    peaks = {}
    while job.poll() is None:
        for pid in descendants(job.pid):
            try:
                rank = rank_of(pid, program)
                if rank is None:
                    continue
                total, by_name = resident(pid)
            except (FileNotFoundError, ProcessLookupError, PermissionError):
                continue
            if rank not in peaks or total > peaks[rank][0]:
                peaks[rank] = (total, by_name)
        time.sleep(0.05)
    if job.returncode != 0:
        sys.exit(f"the job ended with {job.returncode}")
    return peaks


def heap_at_peak(data):
    """Bytes held at the heap's peak by allocating function, and by kind."""
    with tempfile.NamedTemporaryFile("r", suffix=".stacks") as stacks:
        subprocess.run(["heaptrack_print", "-f", data, "--flamegraph-cost-type", "peak", "-F",
                        stacks.name], check=True, capture_output=True)
        by_function, by_kind, by_module = (collections.Counter(), collections.Counter(),
                                           collections.Counter())
        for line in stacks:
            stack, _, size = line.rstrip().rpartition(" ")
            frames = [re.sub(r"\s*\(.*", "", f).strip() for f in stack.rstrip(";").split(";")]
            kind = ("grids" if any(f.startswith("memory_handling::matrix") for f in frames) else
                    "stacks" if any(f.startswith("memory_handling::Alloc3DMatrix")
                                    for f in frames) else
                    "MPI and loader" if any(MPI.match(f) for f in frames) else "other")
            caller = next((f for f in reversed(frames) if f and not ALLOCATORS.match(f)), "?")
            by_function[caller] += int(size)
            by_kind[kind] += int(size)
            by_module[module_of(frames)] += int(size)
    return by_function, by_kind, by_module


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    main_job.one_case_arguments(parser)
    parser.add_argument("--processes", type=int, default=8)
    parser.add_argument("--heaptrack", type=int, nargs="*", default=[])
    parser.add_argument("--top", type=int, default=30)
    args = parser.parse_args()
    k, few, many = args.scale
    directory, cells = main_job.prepare(os.path.abspath(args.case), k, few, many)
    kalmo = os.path.abspath(args.kalmo)
    with tempfile.TemporaryDirectory() as scratch:
        prefix = os.path.join(scratch, "job")
        command = (main_job.mpirun(args.processes) or
                   ["mpirun.openmpi", "--allow-run-as-root", "-np", "1"])
        command += ["sh", "-c", WRAPPER, prefix, kalmo, f"main_{few}.ctl"]
        peaks = watch(command, directory, args.heaptrack)
        print(f"Main job, {cells:,} cells, {args.processes} processes, {few} steps; resident "
              f"MiB at each process's peak (load {os.getloadavg()[0]:.1f})")
        for rank in sorted(peaks):
            total, by_name = peaks[rank]
            shown = ", ".join(f"{name} {kib / 1024:.1f}" for name, kib in by_name.most_common(8))
            traced = " (under heaptrack)" if rank in args.heaptrack else ""
            print(f"  process {rank}{traced}: {total / 1024:.1f} = {shown}")
        for rank in args.heaptrack:
            by_function, by_kind, by_module = heap_at_peak(f"{prefix}.heaptrack.{rank}.zst")
            total = sum(by_kind.values())
            kinds = ", ".join(f"{kind} {n / 2**20:.1f}" for kind, n in by_kind.most_common())
            print(f"\nprocess {rank}: heap at its peak {total / 2**20:.1f} MiB = {kinds}")
            for function, n in by_function.most_common(args.top):
                print(f"    {n / 2**20:7.2f}  {function[:110]}")
            print(f"by module, MiB and bytes a valid cell ({cells:,} cells, all processes):")
            for module, n in by_module.most_common():
                print(f"    {n / 2**20:7.2f}  {n / cells * args.processes:7.1f}  {module}")


if __name__ == "__main__":
    main()
