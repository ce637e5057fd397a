#!/usr/bin/env python3
"""Wall time of a one-day transport scenario on the bundled tracer example: coupled (flow and
transport computed) against the replay of the stored flow (hydrodynamic mode 1).

Usage: bench/decoupled_speed.py [tesselhd] [repeats]; prints seconds per simulated day."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "src", "tesselhd")
REPEATS = int(sys.argv[2]) if len(sys.argv) > 2 else 3


def run(folder, name):
    start = time.perf_counter()
    subprocess.run([EXE, name + ".skf", "-threads", "1"], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    example = os.path.join(ROOT, "examples", "tracer")
    text = open(os.path.join(example, "tracer.skf")).read()
    coupled = text.replace("    OUTPUTS {\n      number_of_outputs = 0",
                           "    DECOUPLING { include = 1\n file_name = \"flow.vds1\" }\n"
                           "    OUTPUTS {\n      number_of_outputs = 0")
    replay = (coupled.replace("mode_of_hydrodynamic_module = 2", "mode_of_hydrodynamic_module = 1")
              .replace("  HYDRODYNAMIC_MODULE {\n    mode = 2", "  HYDRODYNAMIC_MODULE {\n    mode = 1")
              .replace("DECOUPLING { include = 1\n", "DECOUPLING { "))
    with tempfile.TemporaryDirectory() as d:
        for f in ("estuary.mesh", "tide.vds0"):
            shutil.copy(os.path.join(example, f), d)
        open(os.path.join(d, "coupled.skf"), "w").write(coupled)
        open(os.path.join(d, "replay.skf"), "w").write(replay)
        times = {"coupled": [], "replay": []}
        for _ in range(REPEATS):
            times["coupled"].append(run(d, "coupled"))
            times["replay"].append(run(d, "replay"))
        best = {k: min(v) for k, v in times.items()}
        print(f"coupled (flow + transport, writes the flow): {best['coupled']:.3f} s per simulated day")
        print(f"replay (hydrodynamic mode 1 + transport):    {best['replay']:.3f} s per simulated day")
        print(f"speed-up: {best['coupled'] / best['replay']:.1f}")


if __name__ == "__main__":
    main()
