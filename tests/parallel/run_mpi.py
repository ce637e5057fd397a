#!/usr/bin/python3
"""Runs of the engine over several MPI processes against the same runs on one process.

  - Results: the final wet state, depth and fluxes of every element are bit-identical for 1, 2,
    3 and 4 processes, with graph partitions and with a scattered partition file (element e in
    partition e mod P + 1, nearly every element on a cut): a second-order two-stage dam break
    with flooding and drying, and a strait with level, discharge and Flather boundaries and
    Smagorinsky viscosity; and the tracer example's two transported components.
  - Outputs: the files the processes write are merged (by the engine, and by vdstool merge)
    into files equal value for value to the one-process files: the whole-mesh map, a box of it,
    gauges, a line and a grid of the dam break on 2 and 3 processes.
  - Conservation across cuts: a closed basin with a beach that floods and dries, split with
    nearly every element on a cut, keeps its volume to round-off over a thousand steps.
  - Failures: a blow-up in one sub-domain (reported by the master with its sub-domain), a fatal
    error on one process only, the kill file and a partition file made for another number of
    processes stop every process with the right exit code.

Environment: TESSELHD_FAULT_EXE (the engine with its test hooks), VDSTOOL_EXE,
TAVRIN_SOURCE_DIR. Exit code 77 (skipped) where mpirun is missing.
"""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ENGINE = os.environ["TESSELHD_FAULT_EXE"]
VDSTOOL = os.environ["VDSTOOL_EXE"]
SOURCE = os.environ.get("TAVRIN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
MPIRUN = shutil.which("mpirun")
failures = []


def run(folder, skf, np, env=None, timeout=120):
    e = dict(os.environ, OMP_NUM_THREADS="1", OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
             OMPI_MCA_rmaps_base_oversubscribe="1", OMPI_MCA_mpi_yield_when_idle="1",
             ASAN_OPTIONS="detect_leaks=0")
    e.update(env or {})
    cmd = [ENGINE, skf] if np == 1 else [MPIRUN, "--oversubscribe", "-np", str(np), ENGINE, skf]
    start = time.time()
    p = subprocess.run(cmd, cwd=folder, env=e, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return p.returncode, time.time() - start, p.stdout.decode(errors="replace")


def state(prefix):
    """Global element number -> the raw bytes of (wet, h, p, q) from every process's dump."""
    rows = {}
    for name in glob.glob(prefix + "_r*"):
        data = open(name, "rb").read()
        for i in range(0, len(data), 40):
            g = int(struct.unpack("d", data[i:i + 8])[0])
            if g in rows:
                failures.append(f"{prefix}: element {g} written by two processes")
            rows[g] = data[i + 8:i + 40]
        os.remove(name)
    return rows


def concentrations(prefix, nc):
    """Global element number -> the raw bytes of the transport's nc concentrations."""
    rows = {}
    size = 8 * (1 + nc)
    for name in glob.glob(prefix + "_c_r*"):
        data = open(name, "rb").read()
        for i in range(0, len(data), size):
            rows[int(struct.unpack("d", data[i:i + 8])[0])] = data[i + 8:i + size]
        os.remove(name)
    return rows


def check(what, cond, detail=""):
    if not cond:
        failures.append(what + (": " + detail if detail else ""))
    print(("ok   " if cond else "FAIL ") + what, flush=True)


def prepare(work, example, steps, extra="", outputs=False):
    folder = os.path.join(work, example + ("_outputs" if outputs else ""))
    shutil.copytree(os.path.join(SOURCE, "examples", example), folder,
                    ignore=shutil.ignore_patterns("results", "*.log"))
    skf = glob.glob(os.path.join(folder, "*.skf"))[0]
    text = open(skf).read()
    text = re.sub(r"number_of_time_steps\s*=\s*\d+", f"number_of_time_steps = {steps}", text)
    if not outputs:
        text = re.sub(r"(OUTPUTS\s*\{\s*number_of_outputs\s*=\s*)\d+", r"\g<1>0", text)
    text = text.replace("HYDRODYNAMIC_MODULE {", "HYDRODYNAMIC_MODULE {\n" + extra, 1)
    open(skf, "w").write(text)
    mesh = re.search(r"DOMAIN\s*\{\s*file_name\s*=\s*<([^>]+)>", text).group(1)
    return folder, os.path.basename(skf), mesh


def with_partition(folder, skf, mesh, np, labels=None, tag="scattered"):
    """A copy of the setup file that reads a partition for np processes: the scattered one
    (element e in partition e mod np + 1) or the labels given (element e in labels[e - 1])."""
    text = open(os.path.join(folder, skf)).read()
    name = f"{tag}_{np}.skf"
    part = f"{tag}_{np}.vdsu"
    csv = os.path.join(folder, f"{tag}_{np}.csv")
    elements = element_count(folder, skf)
    with open(csv, "w") as f:
        f.write("element,Partition\n")
        for e in range(1, elements + 1):
            f.write(f"{e},{labels[e - 1] if labels else e % np + 1}\n")
    subprocess.run([VDSTOOL, "from-csv", csv, os.path.join(folder, part), "--mesh", os.path.join(folder, mesh),
                    "--item", "Partition:999", "--start", "2024-01-01T00:00:00"], check=True, stdout=subprocess.DEVNULL)
    text = re.sub(r"DOMAIN\s*\{\s*file_name\s*=\s*<([^>]+)>\s*\}",
                  lambda m: "DOMAIN { file_name = <" + m.group(1) + ">\n    PARTITIONING { type_of_partitioning = 1\n"
                  "      file_name_partitioning = <" + part + "> } }", text)
    open(os.path.join(folder, name), "w").write(text)
    return name


def element_count(folder, skf):
    log = open(os.path.join(folder, skf.replace(".skf", ".log"))).read()
    return int(re.search(r"Number of elements\s*:\s*(\d+)", log).group(1))


def identical_runs(work, example, steps, graph, scattered, extra="", components=0):
    folder, skf, mesh = prepare(work, example, steps, extra)
    rc, _, out = run(folder, skf, 1, {"TAVRIN_STATE_DUMP": os.path.join(folder, "one")})
    check(f"{example}: one process", rc == 0, out[-400:])
    reference = state(os.path.join(folder, "one"))
    referenceC = concentrations(os.path.join(folder, "one"), components)
    cases = [(np, skf) for np in graph] + [(np, with_partition(folder, skf, mesh, np)) for np in scattered]
    for np, setup in cases:
        rc, seconds, out = run(folder, setup, np, {"TAVRIN_STATE_DUMP": os.path.join(folder, "many")})
        got = state(os.path.join(folder, "many"))
        gotC = concentrations(os.path.join(folder, "many"), components)
        differ = [g for g in reference if got.get(g) != reference[g] or gotC.get(g) != referenceC.get(g)]
        check(f"{example}: {np} processes ({setup}) identical to one ({len(reference)} elements, {seconds:.1f} s)",
              rc == 0 and len(got) == len(reference) and not differ,
              f"exit code {rc}, {len(differ)} elements differ, e.g. {differ[:5]}; {out[-400:]}")
    return folder, skf, mesh


# Outputs added to the dam break's map and gauges: a box of the map, a line and a grid.
MORE_OUTPUTS = """
      OUTPUT_3 { include = 1; file_name = "results/box.vdsu"
        AREA { x_min = 90; x_max = 230; y_min = 40; y_max = 170 }
        PARAMETERS_2D { SURFACE_ELEVATION = 1 } }
      OUTPUT_4 { include = 1; file_name = "results/valley.vds1"; format = 1; interpolation_type = 2
        LINE { x_first = 20; y_first = 100; x_last = 380; y_last = 110; npoints = 37 }
        PARAMETERS_2D { TOTAL_WATER_DEPTH = 1 } }
      OUTPUT_5 { include = 1; file_name = "results/grid.vds2"
        AREA { x_origo = 10; x_ds = 20; x_npoints = 20; y_origo = 10; y_ds = 20; y_npoints = 10 }
        PARAMETERS_2D { TOTAL_WATER_DEPTH = 1 } }
"""
MERGED = ["flood.vdsu", "box.vdsu", "gauges.vds0", "valley.vds1", "grid.vds2"]


def dump(path, steps):
    """Every value of every step of a file as vdstool writes them (.vdsu: one step at a time)."""
    if not path.endswith(".vdsu"):
        return subprocess.run([VDSTOOL, "dump", path], capture_output=True, text=True).stdout
    return "".join(subprocess.run([VDSTOOL, "dump", path, "--step", str(k)], capture_output=True, text=True).stdout
                   for k in range(steps + 1))


def merged_outputs(work, steps=5):
    folder, skf, _ = prepare(work, "dam_break", steps, outputs=True)
    text = open(os.path.join(folder, skf)).read()
    text = re.sub(r"number_of_outputs\s*=\s*2", "number_of_outputs = 5" + MORE_OUTPUTS, text, count=1)
    open(os.path.join(folder, skf), "w").write(text)
    results = os.path.join(folder, "results")
    rc, _, out = run(folder, skf, 1)
    check("outputs: one process", rc == 0, out[-400:])
    reference = {name: dump(os.path.join(results, name), steps) for name in MERGED}
    check("outputs: one process wrote every file", all(len(v.splitlines()) > 1 for v in reference.values()))
    shutil.move(results, os.path.join(folder, "one"))
    # 3 processes keep their files ("merge_data" 1); 2 processes take the default and remove them.
    keep = skf.replace(".skf", "_keep.skf")
    open(os.path.join(folder, keep), "w").write(text.replace("number_of_outputs = 5", "number_of_outputs = 5\n      merge_data = 1", 1))
    for np, setup in ((3, keep), (2, skf)):
        rc, seconds, out = run(folder, setup, np)
        differ = [name for name in MERGED if dump(os.path.join(results, name), steps) != reference[name]]
        parts = sorted(os.path.basename(p) for p in glob.glob(os.path.join(results, "*_p[0-9]*")))
        check(f"outputs: {np} processes merged equal to one process ({seconds:.1f} s)", rc == 0 and not differ,
              f"exit code {rc}, differ: {differ}; {out[-400:]}")
        if np == 3:
            # A process without elements of the box writes no box file.
            check("outputs: merge_data 1 keeps the process files",
                  all(ProcessName(name, 0) in parts for name in MERGED) and len(parts) > 3 * (len(MERGED) - 1), str(parts))
            again = []
            for name in MERGED:
                target = os.path.join(results, "again_" + name)
                files = [os.path.join(results, ProcessName(name, i)) for i in range(3)]
                p = subprocess.run([VDSTOOL, "merge", target] + [f for f in files if os.path.exists(f)],
                                   capture_output=True, text=True)
                if p.returncode != 0 or dump(target, steps) != reference[name]:
                    again.append(name + p.stderr)
            redo = []
            for name in ("flood.vdsu", "box.vdsu"):
                os.remove(os.path.join(results, name))
                p = subprocess.run([VDSTOOL, "merge", os.path.join(results, name)], capture_output=True, text=True)
                if p.returncode != 0 or dump(os.path.join(results, name), steps) != reference[name]:
                    redo.append(name + p.stderr)
            check("outputs: vdstool merge redoes the merge", not again and not redo, str(again + redo))
            # Files of different outputs do not merge, and nothing is written.
            target = os.path.join(results, "bad.vdsu")
            p = subprocess.run([VDSTOOL, "merge", target, os.path.join(results, "flood_p0.vdsu"),
                                os.path.join(results, "box_p0.vdsu")], capture_output=True, text=True)
            check("outputs: vdstool merge refuses files of different outputs",
                  p.returncode == 1 and "DataMerge: Number of items mismatch" in p.stderr and not os.path.exists(target),
                  p.stderr)
            shutil.rmtree(results)
        else:
            check("outputs: merge_data 2 (the default) removes the process files", not parts, str(parts))


def ProcessName(name, p):
    stem, ext = os.path.splitext(name)
    return f"{stem}_p{p}{ext}"


def closed_basin_conservation(work):
    """A closed basin with a beach, its water pushed up the beach and sloshing back (flooding and
    drying type 2), split with nearly every element on a cut: the volume keeps to round-off over
    a thousand steps and nothing is clipped."""
    folder = os.path.join(work, "basin")
    os.makedirs(folder)
    nx, ny = 30, 6
    with open(os.path.join(folder, "basin.mesh"), "w") as f:
        f.write(f"{(nx + 1) * (ny + 1)} NON-UTM\n")
        for j in range(ny + 1):
            for i in range(nx + 1):
                code = 1 if i in (0, nx) or j in (0, ny) else 0
                f.write(f"{j * (nx + 1) + i + 1} {10 * i} {10 * j} {-2.0 + 0.1 * i:.3f} {code}\n")
        f.write(f"{nx * ny} 4 25\n")
        for j in range(ny):
            for i in range(nx):
                a = j * (nx + 1) + i + 1
                f.write(f"{j * nx + i + 1} {a} {a + 1} {a + nx + 2} {a + nx + 1}\n")
    text = ("TesselHD {\n  TIME { start_time = 2024, 1, 1, 0, 0, 0\n time_step_interval = 2\n"
            " number_of_time_steps = 1000 }\n  DOMAIN { file_name = <basin.mesh> }\n"
            "  MODULE_SELECTION { mode_of_hydrodynamic_module = 2 }\n"
            "  HYDRODYNAMIC_MODULE { mode = 2\n CORIOLIS { type = 0 }\n FLOOD_AND_DRY { type = 2 }\n"
            "    INITIAL_CONDITIONS { type = 1\n u_velocity_constant = 0.3 }\n"
            "    OUTPUTS { number_of_outputs = 0\n print_total_mass_budget = 1 } }\n}\n")
    open(os.path.join(folder, "basin.skf"), "w").write(text)
    rc, _, out = run(folder, "basin.skf", 1)
    check("closed basin: one process", rc == 0, out[-400:])
    setup = with_partition(folder, "basin.skf", "basin.mesh", 2)
    rc, seconds, out = run(folder, setup, 2)
    log = open(os.path.join(folder, setup.replace(".skf", ".log"))).read()
    number = r"\s*:\s*([-+0-9.eE]+)"
    initial = float(re.search("Initial volume" + number, log).group(1))
    error = float(re.search("Volume error" + number, log).group(1))
    clipped = float(re.search("Clipped volume" + number, log).group(1))
    check(f"closed basin on 2 processes, scattered partition: volume kept over 1000 steps ({seconds:.1f} s)",
          rc == 0 and abs(error) < 1e-12 * initial and clipped == 0.0,
          f"exit code {rc}, volume error {error} of {initial}, clipped {clipped}")


def blow_up_in_one_domain(folder, skf, mesh):
    """The dam break's valley filled to 2 m and a level of 500 km imposed at its far end: the
    elements there blow up, all of them on the second process (partition by x). Both processes
    stop together, and the master's log holds the one report, with the sub-domain it came from."""
    lines = open(os.path.join(folder, mesh)).read().splitlines()
    nodes = int(lines[0].split()[2])
    xy = {int(r.split()[0]): float(r.split()[1]) for r in lines[1:nodes + 1]}
    labels = [2 if sum(xy[int(n)] for n in r.split()[1:]) / len(r.split()[1:]) > 200.0 else 1
              for r in lines[nodes + 2:] if r.strip()]
    setup = with_partition(folder, skf, mesh, 2, labels, "halves")
    csv = os.path.join(folder, "full_valley.csv")
    with open(csv, "w") as f:
        f.write("element,Surface elevation\n" + "".join(f"{e},2.0\n" for e in range(1, len(labels) + 1)))
    subprocess.run([VDSTOOL, "from-csv", csv, os.path.join(folder, "full_valley.vdsu"), "--mesh",
                    os.path.join(folder, mesh), "--item", "Surface elevation:100000:1000", "--start",
                    "2024-06-01T12:00:00"], check=True, stdout=subprocess.DEVNULL)
    text = open(os.path.join(folder, setup)).read().replace("initial_level.vdsu", "full_valley.vdsu")
    text = re.sub(r"CODE_2\s*\{[^}]*\}", "CODE_2 { type = 6; format = 0; constant_value = 500000 }", text)
    open(os.path.join(folder, "blowup.skf"), "w").write(text)
    rc, seconds, out = run(folder, "blowup.skf", 2, timeout=60)
    log = open(os.path.join(folder, "blowup.log")).read()
    report = log[log.find("Error: BLOW-UP"):]
    check(f"blow-up in one sub-domain: every process stops, the master reports it, exit code 3 ({seconds:.1f} s)",
          rc == 3 and log.count("Error: BLOW-UP") == 1 and
          report.startswith("Error: BLOW-UP - Elevation too large\n  domain                : 2\n  time") and
          "  x-coordinate (center) : 398\n" in report and "Abnormal run completion" in log,
          f"exit code {rc}; {log[-900:]}; {out[-400:]}")


def main():
    if MPIRUN is None:
        print("mpirun not found: skipped")
        return 77
    work = tempfile.mkdtemp(prefix="tavrin_mpi_")
    try:
        merged_outputs(work)
        folder, skf, mesh = identical_runs(work, "dam_break", 5, (2, 4), (3,))
        identical_runs(work, "boundaries", 6, (3,), (2,),
                       "    EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 3 } }\n")
        # Two components (second order, three stages, dispersion, decay) on a tide with flats.
        identical_runs(work, "tracer", 4, (2, 3), (4,), components=2)
        closed_basin_conservation(work)

        blow_up_in_one_domain(folder, skf, mesh)
        log = os.path.join(folder, skf.replace(".skf", ".log"))
        rc, seconds, out = run(folder, skf, 2, {"TAVRIN_FAULT_THROW": "3", "TAVRIN_FAULT_RANK": "1"}, timeout=60)
        check(f"fatal error on one process: the job ends, exit code 1 ({seconds:.1f} s)", rc == 1,
              f"exit code {rc}; {out[-400:]}")
        # The master's kill file cancels every process.
        kill = os.path.join(folder, skf.replace(".skf", "._kill_"))
        env = dict(os.environ, OMP_NUM_THREADS="1", OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
                   OMPI_MCA_mpi_yield_when_idle="1", ASAN_OPTIONS="detect_leaks=0", TAVRIN_FAULT_SLEEP_MS="300")
        p = subprocess.Popen([MPIRUN, "--oversubscribe", "-np", "2", ENGINE, skf], cwd=folder, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)
        open(kill, "w").close()
        start = time.time()
        try:
            rc = p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            rc = None
        check(f"kill file: every process cancels ({time.time() - start:.1f} s)",
              rc == 0 and "Run cancelled by user" in open(log).read(), f"exit code {rc}")
        rc, _, out = run(folder, "scattered_3.skf", 2)
        check("a partition file for 3 processes on 2 stops", rc == 1 and "Illegal number of partitions" in out,
              f"exit code {rc}; {out[-400:]}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\n".join(["", "FAILED:"] + failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
