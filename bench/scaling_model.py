#!/usr/bin/python3
"""Strong-scaling estimate of runs over many processes from the partition figures of
bench_partition (edge cut, largest halo, most neighbours per part) and a network model.
Prints the table of docs/performance.md ("Past one machine, on paper").

Per first-order sub-step with flooding and drying:
  computation  n * T_E                         (n elements per part, one core)
  exchanges    ROUNDS * k * ALPHA + 64 H / BETA (k neighbours, H halo elements: wet state,
                                                 h, p, q as four doubles, both ways)
  reductions   3 * 2 * ALPHA * log2 P           (sub-step, blow-up count, run status)
Rows marked "derived" follow the surface-to-volume laws of the measured rows: largest halo
8.7 sqrt(n), edge cut 1.35 sqrt(N P), 9 neighbours.

Usage: bench/scaling_model.py
"""
import math

T_E = 90e-9      # s per element and core, first-order step (bench_solver)
ALPHA = 2e-6     # s latency per message
BETA = 10e9      # bytes per s per process
ROUNDS = 2       # halo exchanges per sub-step: after the stage and after the flood-dry check

# (million elements, parts) -> (edge cut, largest halo, most neighbours) as measured by
# bench_partition on dev-2c.
MEASURED = {
    (1, 16): (4382, 1641, 7), (1, 64): (10088, 926, 9), (1, 256): (21191, 522, 8),
    (1, 1024): (43166, 271, 9), (1, 4096): (85608, 147, 9),
    (4, 16): (8945, 3464, 7), (4, 64): (20445, 1822, 8), (4, 256): (43007, 941, 8),
    (4, 1024): (87637, 519, 9), (4, 4096): (175019, 293, 9),
    (16, 16): (15630, 5002, 5), (16, 64): (39014, 3771, 8), (16, 256): (84795, 1901, 8),
    (16, 1024): (175410, 989, 9), (16, 4096): (353124, 556, 9),
}


def row(millions, parts):
    total = millions * 1_000_000
    n = total // parts
    if (millions, parts) in MEASURED:
        cut, halo, k = MEASURED[(millions, parts)]
        source = "measured"
    else:
        cut, halo, k = round(1.35 * math.sqrt(total * parts), -2), round(8.7 * math.sqrt(n)), 9
        source = "derived"
    compute = n * T_E
    comm = ROUNDS * k * ALPHA + 64 * halo / BETA + 6 * ALPHA * math.log2(parts)
    return (f"| {millions} M | {parts} | {n:,} | {int(cut):,} | {halo:,} | {k} | {source} | "
            f"{compute * 1e3:.3f} | {comm * 1e3:.3f} | {compute / (compute + comm) * 100:.0f} % |")


def elements_for(efficiency, parts, k=9):
    """Elements per core at which the model gives the efficiency (halo 8.7 sqrt(n))."""
    n = 100.0
    for _ in range(200):
        comm = ROUNDS * k * ALPHA + 64 * 8.7 * math.sqrt(n) / BETA + 6 * ALPHA * math.log2(parts)
        n = efficiency / (1 - efficiency) * comm / T_E
    return n


def main():
    print("| elements | parts | per part n | edge cut | largest halo H | neighbours k | source | compute ms | "
          "comm. ms | efficiency |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for millions in (1, 4, 16):
        for parts in (16, 64, 256, 1024, 4096):
            print(row(millions, parts))
    for parts in (16, 256, 4096):
        print(f"85 % down to {elements_for(0.85, parts):,.0f} elements per core at {parts} parts")


if __name__ == "__main__":
    main()
