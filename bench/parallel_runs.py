#!/usr/bin/python3
"""Runs over several processes against threads on one machine: a closed basin of 1,000,000
triangles (first order, one stage), 1 process x 1 thread, 1 process x 2 threads and
2 processes x 1 thread. Prints the calculation seconds of each (the log's "Calculation" line),
the speed-ups and the share of the halo exchanges ("Halo data") in the step, with the part of it
spent waiting for the partner ("Halo waiting"). The two-process run is repeated with
TAVRIN_HALO_SYNC=1 (a barrier before each exchange takes up the partner's lateness), which
splits the exchange into the wait caused by the processes' imbalance and the exchange itself
(packing, transfer, unpacking).

Usage: bench/parallel_runs.py BUILD_DIR [--cells NX NY] [--seconds T]
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile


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


def run(folder, exe, processes, threads, sync=False, bind="core"):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMPI_ALLOW_RUN_AS_ROOT="1",
               OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", TAVRIN_HALO_SYNC="1" if sync else "0")
    cmd = [exe, "basin.skf"]
    if processes > 1:
        cmd = ["mpirun", "--oversubscribe", "--bind-to", bind, "-np", str(processes)] + cmd
    subprocess.run(cmd, cwd=folder, env=env, check=True, stdout=subprocess.DEVNULL)
    log = open(os.path.join(folder, "basin.log")).read()
    calc = float(re.search(r"Calculation\s+[0-9.eE+-]+\s+([0-9.eE+-]+)", log).group(1))  # elapsed
    halo = re.search(r"Halo data \(s\)\s*:\s*([0-9.eE+-]+)", log)
    wait = re.search(r"Halo waiting \(s\)\s*:\s*([0-9.eE+-]+)", log)
    return calc, float(halo.group(1)) if halo else 0.0, float(wait.group(1)) if wait else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--cells", nargs=2, type=int, default=[1000, 500])
    ap.add_argument("--seconds", default="10")
    a = ap.parse_args()
    exe = os.path.abspath(os.path.join(a.build, "src", "tesselhd"))
    folder = tempfile.mkdtemp(prefix="tavrin_bench_")
    try:
        write_mesh(os.path.join(folder, "basin.mesh"), a.cells[0], a.cells[1], 10.0)
        open(os.path.join(folder, "basin.skf"), "w").write(SETUP % {"seconds": a.seconds})
        results = {}
        for processes, threads, sync in ((1, 1, False), (1, 2, False), (2, 1, False), (2, 1, True)):
            results[(processes, threads, sync)] = run(folder, exe, processes, threads, sync)
            calc, halo, wait = results[(processes, threads, sync)]
            print(f"{processes} process(es) x {threads} thread(s){' (TAVRIN_HALO_SYNC=1)' if sync else ''}: "
                  f"calculation {calc:.2f} s, halo data {halo:.3f} s, of which waiting {wait:.3f} s", flush=True)
        one = results[(1, 1, False)][0]
        two_threads = results[(1, 2, False)][0]
        two_procs, halo, wait = results[(2, 1, False)]
        synced, halo_s, wait_s = results[(2, 1, True)]
        print(f"2 processes: {one / two_procs / 2 * 100:.0f} % of twice one process; "
              f"{(two_procs / two_threads - 1) * 100:+.0f} % against 1 process x 2 threads; "
              f"halo data {halo / two_procs * 100:.1f} % of the step "
              f"(waiting {wait / two_procs * 100:.1f} %, the rest {(halo - wait) / two_procs * 100:.1f} %); "
              f"with the barrier: imbalance {wait_s / synced * 100:.1f} %, "
              f"exchange without waiting {(halo_s - wait_s) / synced * 100:.2f} %")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
