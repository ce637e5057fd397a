#!/usr/bin/python3
"""Runs of the engine over several MPI processes against the same runs on one process.

  - Results: the final wet state, depth and fluxes of every element are bit-identical for 1, 2,
    3 and 4 processes, with graph partitions and with a scattered partition file (element e in
    partition e mod P + 1, nearly every element on a cut): a second-order two-stage dam break
    with flooding and drying, and a strait with level, discharge and Flather boundaries and
    Smagorinsky viscosity; and the tracer example's two transported components.
  - Failures: a failed step on one process, a fatal error on one process only, the kill file
    and a partition file made for another number of processes stop every process with the
    right exit code.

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


def prepare(work, example, steps, extra=""):
    folder = os.path.join(work, example)
    shutil.copytree(os.path.join(SOURCE, "examples", example), folder,
                    ignore=shutil.ignore_patterns("results", "*.log"))
    skf = glob.glob(os.path.join(folder, "*.skf"))[0]
    text = open(skf).read()
    text = re.sub(r"number_of_time_steps\s*=\s*\d+", f"number_of_time_steps = {steps}", text)
    text = re.sub(r"(OUTPUTS\s*\{\s*number_of_outputs\s*=\s*)\d+", r"\g<1>0", text)
    text = text.replace("HYDRODYNAMIC_MODULE {", "HYDRODYNAMIC_MODULE {\n" + extra, 1)
    open(skf, "w").write(text)
    mesh = re.search(r"DOMAIN\s*\{\s*file_name\s*=\s*<([^>]+)>", text).group(1)
    return folder, os.path.basename(skf), mesh


def with_partition(folder, skf, mesh, np):
    """A copy of the setup file that reads the scattered partition for np processes."""
    text = open(os.path.join(folder, skf)).read()
    name = f"scattered_{np}.skf"
    part = f"scattered_{np}.vdsu"
    csv = os.path.join(folder, f"scattered_{np}.csv")
    elements = element_count(folder, skf)
    with open(csv, "w") as f:
        f.write("element,Partition\n")
        for e in range(1, elements + 1):
            f.write(f"{e},{e % np + 1}\n")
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


def main():
    if MPIRUN is None:
        print("mpirun not found: skipped")
        return 77
    work = tempfile.mkdtemp(prefix="tavrin_mpi_")
    try:
        folder, skf, mesh = identical_runs(work, "dam_break", 5, (2, 4), (3,))
        identical_runs(work, "boundaries", 6, (3,), (2,),
                       "    EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 3 } }\n")
        # Two components (second order, three stages, dispersion, decay) on a tide with flats.
        identical_runs(work, "tracer", 4, (2, 3), (4,), components=2)

        log = os.path.join(folder, skf.replace(".skf", ".log"))
        rc, seconds, out = run(folder, skf, 2, {"TAVRIN_FAULT_STEP": "3", "TAVRIN_FAULT_RANK": "1"})
        check(f"failed step on one process: every process stops, exit code 3 ({seconds:.1f} s)",
              rc == 3 and "Abnormal run completion" in open(log).read(), f"exit code {rc}; {out[-400:]}")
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
