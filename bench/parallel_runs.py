#!/usr/bin/python3
"""Runs over several processes against threads on one machine: a closed basin of 1,000,000
triangles (first order, one stage), 1 process x 1 thread, 1 process x 2 threads, then rounds of
2 processes x 1 thread (bound to cores by default): with the halo exchange overlapping the
stage, with the exchange after the stage (TAVRIN_HALO_OVERLAP=0), and overlapped with
TAVRIN_HALO_SYNC=1 (a barrier before each exchange takes up the partner's lateness). Prints for
every run and process the calculation seconds (the log's "Calculation" line), the shares of the
halo exchanges ("Halo data", of it "Halo waiting") and of the reductions in the step, the
process's own work (the rest), its sub-domain and how often the system took its core away
(involuntary context switches), with the load average; then the medians.

Usage: bench/parallel_runs.py BUILD_DIR [--cells NX NY] [--seconds T] [--bind core|none] [--repeat N]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def write_mesh(path, nx, ny, dx):
    with open(path, "w") as f:
        f.write(f"100079 1000 {(nx + 1) * (ny + 1)} NON-UTM\n")
        for j in range(ny + 1):
            for i in range(nx + 1):
                code = 1 if i in (0, nx) or j in (0, ny) else 0
                f.write(f"{j * (nx + 1) + i + 1} {i * dx} {j * dx} {-10.0 - 0.001 * i:.4f} {code}\n")
        f.write(f"{2 * nx * ny} 3 21\n")
        e = 0
        for j in range(ny):
            for i in range(nx):
                a = j * (nx + 1) + i + 1
                b, c, d = a + 1, a + nx + 2, a + nx + 1
                e += 1
                f.write(f"{e} {a} {b} {c}\n")
                e += 1
                f.write(f"{e} {a} {c} {d}\n")


SETUP = """TesselHD {
  TIME { start_time = 2024, 1, 1, 0, 0, 0
    time_step_interval = %(seconds)s
    number_of_time_steps = 1 }
  DOMAIN { file_name = <basin.mesh> }
  MODULE_SELECTION { mode_of_hydrodynamic_module = 2 }
  HYDRODYNAMIC_MODULE {
    mode = 2
    CORIOLIS { type = 0 }
    EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }
    BED_RESISTANCE { type = 0 }
    SOLUTION_TECHNIQUE { scheme_of_time_integration = 1
      scheme_of_space_discretization_horizontal = 1 }
    INITIAL_CONDITIONS { type = 1
      surface_elevation_constant = 0.0
      u_velocity_constant = 0.5 }
  }
}
"""


WRAP = ("import os, resource, subprocess, sys\n"
        "code = subprocess.call(sys.argv[1:])\n"
        "u = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
        "rank = os.environ.get('OMPI_COMM_WORLD_RANK', '0')\n"
        "open('rusage_' + rank, 'w').write(f'{u.ru_nivcsw} {u.ru_utime + u.ru_stime:.3f}')\n"
        "sys.exit(code)\n")


def number(text, pattern):
    m = re.search(pattern, text)
    return float(m.group(1)) if m else 0.0


def run(folder, exe, processes, threads, sync=False, overlap=True, bind="core"):
    """The figures of every process's log: calculation seconds (elapsed), halo data, halo
    waiting, reductions, elements, halo elements, faces and boundary faces of its sub-domain,
    involuntary context switches and CPU seconds of the whole process, and the load average
    before and after the run."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMPI_ALLOW_RUN_AS_ROOT="1",
               OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", TAVRIN_HALO_SYNC="1" if sync else "0",
               TAVRIN_HALO_OVERLAP="1" if overlap else "0")
    cmd = [sys.executable, "-c", WRAP, exe, "basin.skf"]
    if processes > 1:
        cmd = ["mpirun", "--oversubscribe", "--bind-to", bind, "-np", str(processes)] + cmd
    load = os.getloadavg()[0]
    subprocess.run(cmd, cwd=folder, env=env, check=True, stdout=subprocess.DEVNULL)
    ranks = []
    for r in range(processes):
        log = open(os.path.join(folder, "basin.log" if r == 0 else f"basin_p{r}.log")).read()
        sub = log[log.find("(subdomain)"):] if processes > 1 else log
        switches, cpu = open(os.path.join(folder, f"rusage_{r}")).read().split()
        ranks.append(dict(
            calc=number(log, r"Calculation\s+[0-9.eE+-]+\s+([0-9.eE+-]+)"),
            halo=number(log, r"Halo data \(s\)\s*:\s*([0-9.eE+-]+)"),
            wait=number(log, r"Halo waiting \(s\)\s*:\s*([0-9.eE+-]+)"),
            reductions=number(log, r"Reductions \(s\)\s*:\s*([0-9.eE+-]+)"),
            elements=number(sub, r"Number of elements \(int.\)\s*:\s*([0-9]+)"),
            halo_elements=number(sub, r"Halo elements\s*:\s*([0-9]+)"),
            faces=number(sub, r"Number of faces\s*:\s*([0-9]+)"),
            boundary_faces=number(sub, r"\n\s+1\s+1\s+[0-9]+\s+([0-9]+)"),
            switches=int(switches), cpu=float(cpu)))
    return dict(ranks=ranks, load=(load, os.getloadavg()[0]))


def describe(name, r):
    a = r["ranks"]
    calc = a[0]["calc"]
    text = f"{name}: load {r['load'][0]:.1f}->{r['load'][1]:.1f}, calculation {calc:.2f} s"
    if len(a) > 1:
        text += "".join(
            f"; p{k}: halo {x['halo']:.3f} s ({x['halo'] / x['calc'] * 100:.1f} %), waiting {x['wait']:.3f} s, "
            f"reductions {x['reductions']:.3f} s ({x['reductions'] / x['calc'] * 100:.1f} %), "
            f"own work {x['calc'] - x['halo'] - x['reductions']:.2f} s, {x['switches']} preemptions"
            for k, x in enumerate(a))
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--cells", nargs=2, type=int, default=[1000, 500])
    ap.add_argument("--seconds", default="10")
    ap.add_argument("--bind", default="core", help="mpirun --bind-to (core or none)")
    ap.add_argument("--repeat", type=int, default=3, help="rounds of the two-process runs")
    a = ap.parse_args()
    exe = os.path.abspath(os.path.join(a.build, "src", "tesselhd"))
    folder = tempfile.mkdtemp(prefix="tavrin_bench_")
    try:
        write_mesh(os.path.join(folder, "basin.mesh"), a.cells[0], a.cells[1], 10.0)
        setup = (SETUP % {"seconds": a.seconds}).replace("TesselHD {", "TesselHD {\n  delete_logfile = 0", 1)
        open(os.path.join(folder, "basin.skf"), "w").write(setup)
        print(time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), f"{os.cpu_count()} cores, --bind-to {a.bind}")
        one = run(folder, exe, 1, 1)
        print(describe("1 x 1", one), flush=True)
        two_threads = run(folder, exe, 1, 2)
        print(describe("1 x 2", two_threads), flush=True)
        kinds = (("2 x 1 overlapped", dict(overlap=True)), ("2 x 1 exchange after the stage", dict(overlap=False)),
                 ("2 x 1 overlapped, TAVRIN_HALO_SYNC=1", dict(overlap=True, sync=True)))
        results = {name: [] for name, _ in kinds}
        for _ in range(a.repeat):
            for name, options in kinds:
                r = run(folder, exe, 2, 1, bind=a.bind, **options)
                results[name].append(r)
                if len(results[name]) == 1 and name == kinds[0][0]:
                    print("sub-domains: " + "; ".join(
                        f"p{k} {x['elements']:.0f} elements, {x['halo_elements']:.0f} halo elements, "
                        f"{x['faces']:.0f} faces, {x['boundary_faces']:.0f} boundary faces"
                        for k, x in enumerate(r["ranks"])))
                print(describe(name, r), flush=True)
        t1, t2 = one["ranks"][0]["calc"], two_threads["ranks"][0]["calc"]
        for name, runs in results.items():
            calc = statistics.median(r["ranks"][0]["calc"] for r in runs)
            halo = statistics.median(max(x["halo"] / x["calc"] for x in r["ranks"]) for r in runs) * 100
            wait = statistics.median(max(x["wait"] / x["calc"] for x in r["ranks"]) for r in runs) * 100
            red = statistics.median(max(x["reductions"] / x["calc"] for x in r["ranks"]) for r in runs) * 100
            print(f"{name}, medians of {len(runs)}: calculation {calc:.2f} s ({t1 / calc / 2 * 100:.0f} % of twice "
                  f"1 x 1, {(calc / t2 - 1) * 100:+.0f} % against 1 x 2); halo data {halo:.2f} % of the step "
                  f"(waiting {wait:.2f} %), reductions {red:.2f} % (the larger process's shares)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
