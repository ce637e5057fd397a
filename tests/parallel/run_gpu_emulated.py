#!/usr/bin/python3
"""The GPU host driver on the emulated device against the CPU path (TAVRIN_GPU_EMULATE=1).

  - The final wet state, depth and fluxes of every element are bit-identical to the CPU run's:
    a strait with level, discharge and Flather boundaries, rising rain and wind (first order; the
    host evaluates their inputs, the device assembles the forcing: on one and two processes, with
    few bytes per sub-step, and with evaporation above the rain the budget's source volume is the
    CPU's; with a Manning number varying in time and the sea's level line tilted by the wind (the
    boundary values read the forces the device assembled), and with the wave-induced roughness on
    one and two processes; the tracer example with them, whose transport reads the sources; the
    storm example's
    wind and pressure fields with tides, on one and two processes), and the
    same strait at second order on two processes (the open faces' least-squares gradients) without
    eddy viscosity (the Manning drag, the only forcing that reads the state, on the device); the dam
    break (flooding and drying type 2, second order, two stages, Manning friction) with Smagorinsky
    viscosity on one process and on two (halo values, draining factors, velocity gradients and
    viscosities through host buffers); its drag and viscosity run on the device: the bytes per
    sub-step each way stay far below the 52 per element that the host's forcing would move; and
    with flooding and drying type 1 and its wetting velocity (the check on the device: on two
    processes the bytes per sub-step stay below the same bound),
    the HLLC-type solver 4 and the velocity filter, with node-value and with kept-stencil
    gradients (on the device; across the cut through host buffers; the latter with sub-steps
    above the stable step, so that the velocity limiter acts, and Smagorinsky viscosity, whose
    velocity gradients take the kept stencil on the device too); the tracer example (second order,
    flats), whose transport reads the device's face volumes.
  - The tracer's transport on the device beside the flow (first order with one stage; second order
    with two stages and dispersion on two processes; a sea inflow concentration, a clean inflow,
    decay, budgets and a section's discharges; dispersion scaling the flow's Smagorinsky viscosity,
    both on the device, on two processes): the CPU's log between the banners, output files,
    states and concentrations, the bytes per sub-step below the same bound; with element-value
    gradients (no device path) it stays on the CPU and the log says so.
  - The state stays on the device and the host fetches it only when a consumer reads it: the dam
    break with the map (and its CFL numbers) every third step and gauges every step, sub-steps held
    above the stable step until the run blows up at a far-end level of 500 km (on the device:
    the time step, the CFL numbers and their warnings, the flood-and-dry check of type 2 and the
    blow-up search) gives the CPU's log between the banners (warnings and blow-up report), output
    files, final state and exit code 3, on one process and on two.
  - A device error (the 5th launch fails) stops the run at the end of the sub-step with the
    first failing wrapper's name, "Abnormal run completion" and exit code 3.
  - The log carries the "GPU" timing table, the CPU and GPU peak-memory lines and the bytes
    copied each way per sub-step.

Environment as for run_mpi.py. Exit code 77 (skipped) where mpirun is missing.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import run_mpi as m  # noqa: E402

EMULATE = {"TAVRIN_GPU_EMULATE": "1"}
SECOND = """    SOLUTION_TECHNIQUE { scheme_of_time_integration = 2
      scheme_of_space_discretization_horizontal = 2
      type_of_Riemann_solver = 4
      type_of_filtering = 1
      filtering_coefficient = 0.05
      CFL_critical_HD = 0.5 }
"""
# Rain that rises over the first hour: the mass sources change in every sub-step.
RAIN = """    PRECIPITATION_EVAPORATION { type_of_precipitation = 1
      PRECIPITATION { format = 0
        soft_time_interval = 3600
        constant_value = 500 } }
"""
# Wind that rises over the first hour: the host evaluates it, the device assembles the forcing.
WIND = """    WIND_FORCING { type = 1
      format = 0
      constant_speed = 15
      constant_direction = 240
      type_of_soft_start = 1
      soft_time_interval = 3600 }
"""
# Evaporation above the rain: the net rate is a loss, limited by the water on the device, and the
# device's sources come back for the budget's source volume.
LOSS = RAIN.replace("constant_value = 500 } }", """constant_value = 500 }
      type_of_evaporation = 1
      EVAPORATION { format = 0
        constant_value = 2000 } }""")


def compare_budget(work, extra):
    """The source volume of the log's mass budget: the device's as the CPU's."""
    folder, skf = compare(work, "boundaries", 6, (1,), extra)
    path = os.path.join(folder, skf)
    text = open(path).read()
    open(path, "w").write(text.replace("OUTPUTS {", "OUTPUTS { print_total_mass_budget = 1\n", 1))
    lines = []
    for env in ({}, EMULATE):
        rc, _, out = run_gpu(folder, skf, 1, env) if env else m.run(folder, skf, 1, {})
        log = open(path.replace(".skf", ".log")).read()
        lines.append(m.re.findall(r"Source volume\s*:.*", log) + [str(rc)])
    m.check(f"evaporation above the rain: the device's source volume is the CPU's ({lines[0][0]})",
            len(lines[0]) == 2 and lines[0] == lines[1] and "-" in lines[0][0], f"{lines}")


def compare_fields(work):
    """The storm example's depression (wind and air pressure fields, Coriolis, flooding and drying)
    with the tidal potential: the pressure and tide gradients assembled on the device, on one
    process and on two, against the CPU."""
    folder = m.tempfile.mkdtemp(dir=work)
    m.shutil.copytree(os.path.join(m.SOURCE, "examples", "storm"), folder, dirs_exist_ok=True,
                      ignore=m.shutil.ignore_patterns("results", "*.log", "storm.skf"))
    path = os.path.join(folder, "depression.skf")
    text = open(path).read()
    text = m.re.sub(r"number_of_time_steps\s*=\s*\d+", "number_of_time_steps = 3", text)
    text = m.re.sub(r"(OUTPUTS\s*\{\s*number_of_outputs\s*=\s*)\d+", r"\g<1>0", text)
    open(path, "w").write(text.replace("TIDAL_POTENTIAL { type = 0 }", "TIDAL_POTENTIAL { type = 3 }"))
    rc, _, out = m.run(folder, "depression.skf", 1, {"TAVRIN_STATE_DUMP": os.path.join(folder, "cpu")})
    reference = m.state(os.path.join(folder, "cpu"))
    for np in (1, 2):
        rc2, _, out = run_gpu(folder, "depression.skf", np, dict(EMULATE, TAVRIN_STATE_DUMP=os.path.join(folder, "gpu")))
        got = m.state(os.path.join(folder, "gpu"))
        log = open(path.replace(".skf", ".log")).read()
        back = float(m.re.search(r"Bytes from GPU per sub-step\s*:\s*([\d.]+)", log).group(1))
        m.check(f"wind and pressure fields with tides on {np} process(es): the device's state is the CPU's "
                f"({len(reference)} elements), {back / len(reference):.1f} bytes per element back per sub-step",
                rc == 0 and rc2 == 0 and reference and got == reference and back < 12 * len(reference), out[-400:])


# No eddy viscosity: the bed resistance is the only forcing that reads the state.
NO_EDDY = """    EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }
"""
SMAGORINSKY = """    EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 3 } }
"""
# Bed resistance that reads inputs varying in time, with the wind: the host evaluates the values
# (a Manning number series; wave height, period and direction every second sub-step), the device
# computes the drag from its state. With the Manning series the sea's level line is tilted by the
# wind (one process: the line must not be cut), so the host's boundary values read the forces the
# device assembled for the sub-step.
TILTED = {"type = 10 ": "type = 10\n type_of_wind_correction = 1 "}
MANNING_SERIES = dict(TILTED, **{"MANNING_NUMBER { constant_value = 40 }":
                                 "MANNING_NUMBER { format = 3\n file_name = <manning.vds0> }"})
WAVE_ROUGHNESS = dict(**{"type = 4\n      MANNING_NUMBER { constant_value = 40 }":
                                 "type = 7\n      WAVE_INDUCED_ROUGHNESS { constant_value = 0.2\n update_frequency = 2\n"
                                 " type_of_wave_height_correction = 1\n wave_file_name = <waves.vds0> }"})
RESISTANCE_SERIES = (("manning", ["Manning:100510"], [(0, 30), (1800, 45), (3600, 60)]),
                     ("waves", ["Height:100600", "Period:100601", "Direction:100602"],
                      [(0, 0.5, 4, 30), (1800, 2.0, 7, 200), (3600, 1.0, 5, 100)]))


# The same with the kept least-squares stencil for the gradients instead of node values.
STENCIL = SECOND.replace("type_of_filtering", "gradient_calculation = 5\n      type_of_filtering")
# ... with sub-steps held above the stable step: the velocity limiter (on with flooding and drying
# type 1) acts in every sub-step.
LIMITED = STENCIL.replace("CFL_critical_HD = 0.5", "CFL_critical_HD = 0.5\n      dt_min_HD = 0.4")


def compare(work, example, steps, processes, extra="", flood1=False, components=0, changes=None, series=()):
    work = m.tempfile.mkdtemp(dir=work)
    folder, skf, _ = m.prepare(work, example, steps, extra)
    path = os.path.join(folder, skf)
    text = open(path).read()
    for a, b in (changes or {}).items():
        text = text.replace(a, b)
    for name, items, rows in series:  # point series the changes name
        with open(os.path.join(folder, name + ".csv"), "w") as f:
            f.write("\n".join(",".join(str(v) for v in row) for row in rows) + "\n")
        m.subprocess.run([m.VDSTOOL, "from-csv", os.path.join(folder, name + ".csv"), os.path.join(folder, name + ".vds0"),
                          "--start", "2024-09-02 00:00:00"] + [a for i in items for a in ("--item", i)],
                         check=True, stdout=m.subprocess.DEVNULL)
    if flood1:
        text = text.replace("type = 2\n      drying_depth", "type = 1\n      wetting_velocity = 1\n      drying_depth")
    if "SOLUTION_TECHNIQUE" in extra:  # the example's own solution technique gives way to the one under test
        first = text.find("SOLUTION_TECHNIQUE", text.index(extra) + len(extra))
        if first >= 0:
            end = text.index("}", first)
            text = text[:first] + "// " + text[first:end + 1].replace("\n", "\n// ") + text[end + 1:]
    open(path, "w").write(text)
    rc, _, out = m.run(folder, skf, 1, {"TAVRIN_STATE_DUMP": os.path.join(folder, "cpu")})
    m.check(f"{example}: CPU run", rc == 0, out[-400:])
    reference = m.state(os.path.join(folder, "cpu"))
    referenceC = m.concentrations(os.path.join(folder, "cpu"), components)
    for np in processes:
        env = dict(EMULATE, TAVRIN_STATE_DUMP=os.path.join(folder, "gpu"))
        rc, seconds, out = run_gpu(folder, skf, np, env)
        log = open(os.path.join(folder, skf.replace(".skf", ".log"))).read()
        m.check(f"{example}: the stages ran on the emulated device", np > 1 or "GPU Timings" in log)
        got = m.state(os.path.join(folder, "gpu"))
        gotC = m.concentrations(os.path.join(folder, "gpu"), components)
        differ = [g for g in reference if got.get(g) != reference[g] or gotC.get(g) != referenceC.get(g)]
        m.check(f"{example}: emulated device on {np} process(es) identical to the CPU "
                f"({len(reference)} elements, {seconds:.1f} s)",
                rc == 0 and len(got) == len(reference) and not differ,
                f"exit code {rc}, {len(differ)} elements differ, e.g. {differ[:5]}; {out[-400:]}")
    return folder, skf


def both_ways(folder, skf, np, components=0):
    """One setup on np processes on the CPU and on the emulated device: per run the exit code, the log
    between the banners, the result files, the final state with the concentrations, the output and
    the whole log."""
    path = os.path.join(folder, skf)
    results = os.path.join(folder, "results")
    runs = []
    for name, env in (("cpu", {}), ("gpu", EMULATE)):
        m.shutil.rmtree(results, ignore_errors=True)
        os.makedirs(results)
        env = dict(env, TAVRIN_STATE_DUMP=os.path.join(folder, name))
        rc, _, out = run_gpu(folder, skf, np, env) if name == "gpu" else m.run(folder, skf, np, env)
        log = open(path.replace(".skf", ".log")).read()
        between = log[log.find("COMPUTATION STARTED"):log.find("COMPUTATION ENDED")]
        files = {f: open(os.path.join(results, f), "rb").read() for f in sorted(os.listdir(results))}
        final = (m.state(os.path.join(folder, name)), m.concentrations(os.path.join(folder, name), components))
        runs.append((rc, between, files, final, out, log))
    return runs


def compare_failing_run(work):
    """The dam break with outputs every third step, CFL violations and a blow-up: CPU and device alike."""
    work = m.tempfile.mkdtemp(dir=work)
    folder, skf, _ = m.prepare(work, "dam_break", 12, "", outputs=True)
    path = os.path.join(folder, skf)
    text = open(path).read()
    text = text.replace('file_name = "results/flood.vdsu"', 'file_name = "results/flood.vdsu"\n time_step_frequency = 3')
    text = text.replace("CURRENT_SPEED = 1 }", "CURRENT_SPEED = 1\n CFL_NUMBER = 1 }")
    # The statistics gathered every sub-step: a discharge section, inundation and flux sums.
    text = text.replace("number_of_outputs = 2", """number_of_outputs = 5
      OUTPUT_3 { include = 1; type = 4; format = 1; file_name = "results/discharge.vds0"
        LINE { x_first = 395; y_first = 0; x_last = 395; y_last = 200 } }
      OUTPUT_4 { include = 1; type = 5; file_name = "results/inundation.vdsu"
        INUNDATION { threshold_height = 0.1 } }
      OUTPUT_5 { include = 1; type = 6; file_name = "results/fluxes.vdsu"; time_step_frequency = 2 }""", 1)
    text = text.replace("CFL_critical_HD = 0.5", "CFL_critical_HD = 0.5\n dt_min_HD = 0.4")
    text = m.re.sub(r"INITIAL_CONDITIONS\s*\{[^}]*\}", "INITIAL_CONDITIONS { type = 1\n surface_elevation_constant = 2.0 }", text)
    text = m.re.sub(r"CODE_2\s*\{[^}]*\}", "CODE_2 { type = 6; format = 0; constant_value = 500000 }", text)
    open(path, "w").write(text)
    for np in (1, 2):
        (rc1, log1, files1, state1, _, _), (rc2, log2, files2, state2, out, _) = both_ways(folder, skf, np)
        m.check(f"dam break held above the stable step on {np} process(es): the device's CFL warnings, blow-up "
                "report, outputs every third step, discharge, inundation and flux sums (written at the blow-up "
                "too) and state are the CPU's",
                rc1 == 3 and rc2 == 3 and "CFL condition violated" in log1 and "Error: BLOW-UP" in log1
                and log1 == log2 and len(files1) >= 5 and files1 == files2 and state1 == state2,
                f"exit codes {rc1} {rc2}, logs equal {log1 == log2}, files {sorted(files1)} equal {files1 == files2}, "
                f"states equal {state1 == state2}; {out[-400:]}")


def check_traffic(folder, skf, what, inputs=0):
    """The bytes per sub-step each way of the last run in `folder`: below 12 per element (and the
    `inputs` bytes per element of the forcing's inputs in)."""
    log = open(os.path.join(folder, skf.replace(".skf", ".log"))).read()
    elements = int(m.re.search(r"Number of elements\s*:\s*(\d+)", log).group(1))
    to = float(m.re.search(r"Bytes to GPU per sub-step\s*:\s*([\d.]+)", log).group(1))
    back = float(m.re.search(r"Bytes from GPU per sub-step\s*:\s*([\d.]+)", log).group(1))
    m.check(f"{what}: {to / elements:.1f} bytes per element to the device per sub-step, {back / elements:.1f} back",
            to < (12 + inputs) * elements and back < 12 * elements)


# The tracer example's transport in the forms the device runs (its flats flood and dry by type 2,
# whose check runs on the device): the component passes on the device beside the flow.
FIRST_ORDER_TR = {"scheme_of_time_integration = 3": "scheme_of_time_integration = 1",
                  "scheme_of_space_discretization_horizontal = 2": "scheme_of_space_discretization_horizontal = 1",
                  "type = 1\n          DISPERSION_COEFFICIENT { constant_value = 1.0 }": "type = 0"}
SECOND_ORDER_TR = {"scheme_of_time_integration = 3": "scheme_of_time_integration = 2",
                   "gradient_limiter = 3": "gradient_limiter = 0"}
# Dispersion that scales the flow's Smagorinsky viscosity, which the device computes: the
# coefficients are computed on the device too, in every sub-step.
EDDY_TR = dict(SECOND_ORDER_TR, **{
    "HYDRODYNAMIC_MODULE {": "HYDRODYNAMIC_MODULE {\n" + SMAGORINSKY,
    "type = 1\n          DISPERSION_COEFFICIENT { constant_value = 1.0 }":
    "type = 2\n          SCALED_EDDY_VISCOSITY { sigma = 50\n maximum_dispersion = 5 }"})
# Gradients without a device path: the transport stays on the CPU and says so.
NO_DEVICE_TR = {"gradient_calculation = 4": "gradient_calculation = 1"}


def compare_transport(work):
    """The tracer (an inflow concentration at the sea, a clean one, decay, dispersion, concentration
    maps, budgets and a section's discharges) with its transport on the device: log between the
    banners, output files, final state and concentrations are the CPU's, and only small arrays
    cross the bus per sub-step."""
    for what, np, changes in (("first order, one stage", 1, FIRST_ORDER_TR),
                              ("second order, two stages, dispersion", 2, SECOND_ORDER_TR),
                              ("dispersion scaling the eddy viscosity", 2, EDDY_TR),
                              ("element-value gradients (no device path)", 1, NO_DEVICE_TR)):
        folder, skf, _ = m.prepare(m.tempfile.mkdtemp(dir=work), "tracer", 6, outputs=True)
        path = os.path.join(folder, skf)
        text = open(path).read().replace("type = 1\n      drying_depth", "type = 2\n      drying_depth")
        for a, b in changes.items():
            text = text.replace(a, b)
        open(path, "w").write(text)
        (rc1, log1, files1, final1, _, _), (rc2, log2, files2, final2, out, log) = both_ways(folder, skf, np, 2)
        on_cpu = changes is NO_DEVICE_TR
        m.check(f"tracer, {what}, on {np} process(es): the transport on the "
                f"{'CPU (logged)' if on_cpu else 'emulated device'} gives the CPU's log, files and state",
                rc1 == 0 and rc2 == 0 and ("Transport on the CPU" in log) == on_cpu and log1 == log2
                and len(files1) == 3 and files1 == files2 and final1 == final2 and len(final1[1]) > 0,
                f"exit codes {rc1} {rc2}, logs equal {log1 == log2}, files {sorted(files1)} equal {files1 == files2}, "
                f"states equal {final1 == final2}; {out[-400:]}")
        if not on_cpu:
            check_traffic(folder, skf, f"tracer, {what}, on {np} process(es), the transport on the device")
        if changes is FIRST_ORDER_TR:
            # A launch of the transport's passes fails (the 46th of the run: the first sub-step's
            # transport; move it if the launches before it change): the run stops in that
            # sub-step, with the error written once.
            rc, _, out = run_gpu(folder, skf, 1, dict(EMULATE, TAVRIN_GPU_EMULATE_FAIL="46"))
            log = open(path.replace(".skf", ".log")).read()
            m.check("tracer: a failed launch of the transport stops the run in its sub-step",
                    rc == 3 and log.count("Error: Failed in GPU_") == 1
                    and "Error: Failed in GPU_TRANSPORTAD, unspecified launch failure" in log
                    and "Abnormal run completion" in log, f"exit code {rc}; {out[-400:]}")


def run_gpu(folder, skf, np, env):
    """The engine with "-gpu 1 0" (one device per process: every process takes device 0)."""
    e = dict(os.environ, OMP_NUM_THREADS="1", OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
             OMPI_MCA_rmaps_base_oversubscribe="1", OMPI_MCA_mpi_yield_when_idle="1", ASAN_OPTIONS="detect_leaks=0")
    e.update(env)
    cmd = [m.ENGINE, skf, "-gpu", "1", "0"]
    if np > 1:
        cmd = [m.MPIRUN, "--oversubscribe", "-np", str(np)] + cmd
    start = m.time.time()
    p = m.subprocess.run(cmd, cwd=folder, env=e, stdout=m.subprocess.PIPE, stderr=m.subprocess.STDOUT, timeout=180)
    return p.returncode, m.time.time() - start, p.stdout.decode(errors="replace")


def main():
    if m.MPIRUN is None:
        print("mpirun not found: skipped")
        return 77
    work = m.tempfile.mkdtemp(prefix="tavrin_gpu_")
    try:
        # wind and rain on the device: only their inputs go in, the state stays there
        folder, skf = compare(work, "boundaries", 6, (1, 2), RAIN + WIND)
        check_traffic(folder, skf, "wind and rain on two processes", inputs=32)
        compare(work, "boundaries", 6, (1,), WIND, changes=MANNING_SERIES, series=RESISTANCE_SERIES)
        folder, skf = compare(work, "boundaries", 6, (1, 2), WIND, changes=WAVE_ROUGHNESS, series=RESISTANCE_SERIES)
        check_traffic(folder, skf, "wave-induced roughness on two processes", inputs=32)
        compare_budget(work, LOSS + WIND)
        compare_fields(work)
        compare(work, "tracer", 4, (1,), RAIN + WIND, components=2)  # the transport reads the device's sources
        compare(work, "boundaries", 6, (2,), SECOND + NO_EDDY)  # open faces' own gradients, second order
        # flooding and drying type 2, second order, two stages; the forcing on the device
        folder, skf = compare(work, "dam_break", 6, (1, 2), SMAGORINSKY)
        log = open(os.path.join(folder, skf.replace(".skf", ".log"))).read()
        elements = int(m.re.search(r"Number of elements\s*:\s*(\d+)", log).group(1))
        to = float(m.re.search(r"Bytes to GPU per sub-step\s*:\s*([\d.]+)", log).group(1))
        back = float(m.re.search(r"Bytes from GPU per sub-step\s*:\s*([\d.]+)", log).group(1))
        m.check(f"bed resistance and eddy viscosity on two processes: {to / elements:.1f} bytes per element to the device per sub-step, "
                f"{back / elements:.1f} back", to < 12 * elements and back < 12 * elements)
        compare_failing_run(work)  # ... with outputs, CFL warnings and a blow-up, on one and two processes
        folder, skf = compare(work, "dam_break", 6, (1, 2), SECOND, flood1=True)
        check_traffic(folder, skf, "flooding and drying type 1 on two processes")
        # ... with kept-stencil gradients: the eddy viscosity's velocity gradients too, on the device
        folder, skf = compare(work, "dam_break", 6, (1,), LIMITED + SMAGORINSKY, flood1=True)
        check_traffic(folder, skf, "eddy viscosity with kept-stencil velocity gradients")
        compare(work, "tracer", 4, (1,), components=2)
        compare_transport(work)

        log = open(os.path.join(folder, skf.replace(".skf", ".log"))).read()
        m.check("log: GPU timing table and peak memory of both",
                "GPU Timings" in log and "Calculate flux (part 1)" in log and "Peak memory usage GPU (MB)" in log
                and "Bytes from GPU per sub-step" in log
                and "Peak memory usage CPU (MB)" in log)
        rc, seconds, out = run_gpu(folder, skf, 1, dict(EMULATE, TAVRIN_GPU_EMULATE_FAIL="5"))
        log = open(os.path.join(folder, skf.replace(".skf", ".log"))).read()
        m.check(f"device error: the first failing wrapper is reported, exit code 3 ({seconds:.1f} s)",
                rc == 3 and "Error: Failed in GPU_" in log and "unspecified launch failure" in log
                and "Abnormal run completion" in log, f"exit code {rc}; {out[-400:]}")
    finally:
        m.shutil.rmtree(work, ignore_errors=True)
    if m.failures:
        print("\n".join(["", "FAILED:"] + m.failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
