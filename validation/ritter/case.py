"""Dry-bed dam break against the exact (Ritter) solution: L1 error of the depth at three or four
resolutions and the observed order, the front position, and the volume (flooding and drying
types 1 and 2, first and second order), with a textbook first-order HLL scheme and Godunov's
scheme with the exact Riemann solution run alongside as yardsticks of what a first-order upwind
scheme's front does."""

import math

import numpy as np

from common import G, INITIAL_FROM_FILE, Grid, Row, order_rows, output_block, profile_plot, read_item, ritter_depth

NAME = "ritter"
TITLE = "Dry-bed dam break (Ritter), 1 m against a dry bank, t = 60 s"
H0, DAM, LENGTH, T = 1.0, 300.0, 1000.0, 60.0
# The front is the furthest element holding more than FRONT; it is compared with the place where
# the exact depth is FRONT, 3 sqrt(g FRONT) t = 17.8 m behind the exact tip (where the exact
# depth is zero, so no threshold could reach it). Lags are shares of the travel 2 c0 t.
FRONT = 1e-3
# Type 1 starts elements that turn wet at rest (FLOOD_AND_DRY "wetting_velocity" 0, its
# default), so every element the front takes loses the momentum of the water that filled it and
# the lag does not shrink with the cells; it is checked in first order for what it is (L1
# within 6 % on 10 m cells and decreasing, observed order above 0.1, lag below half the travel).
# With "wetting_velocity" 1 both orders converge.
# Type 2 (every element with water carries momentum) runs with its defaults (one threshold,
# 1 mm) and, in second order, with 0.1 mm as well. In first order it is the textbook HLL scheme
# with hydrostatic reconstruction, and its front lags as the yardstick's does (0.19 / 0.17 /
# 0.14 / 0.11 of the travel on 100 ... 800 cells against 0.19 / 0.19 / 0.14 / 0.10; checked to
# 0.03). That lag is the upwind scheme's, not the wetting: the thin water behind the tip takes
# its velocity by mixing with the slower water that flows into it, only pressure, which
# vanishes there, speeds it up again, and the tip runs at about 5.2 m/s instead of 6.3 m/s on
# 400 cells; the lag shrinks only with about the square root of the cell size. No first-order
# flux mends it: Godunov's scheme with the exact Riemann solution at every face (the second
# yardstick, in the lag plot) still lags 0.14 / 0.13 / 0.11 / 0.086, and the engine with the
# exact state at its shock-free faces (fans and dry fronts) 0.17 / 0.16 / 0.14 / 0.11. Second order
# keeps the velocity of the thin water and lags 0.14 / 0.081 / 0.038 / 0.026 (1 mm threshold;
# 0.14 / 0.081 / 0.051 / 0.033 with 0.1 mm, where more of the front is below the threshold
# under which elements take no slope): within 5 % of the travel from 400 cells on, as checked.
# Every type-2 lag must shrink with the cells, and type 2's L1 must be at most half of the
# default type 1's from 400 cells on and below it on coarser ones (measured 0.70 / 0.50 / 0.33
# first order, 0.30 / 0.18 / 0.10 second order on 100 / 200 / 400 cells).
TOL_COARSE = 0.06
TYPE1 = """      drying_depth = 0.0001
      flooding_depth = 0.001
      mass_depth = 0.001
      wetting_velocity = %d"""
FILM = "      drying_depth = 0.0001"
SCHEMES = [  # label, order, solver, flood-and-dry type, its depths, lag tolerance, order tolerance
    ("first order Roe", 1, 1, 1, TYPE1 % 0, 0.5, 0.1),
    ("first order Roe (inflow velocity)", 1, 1, 1, TYPE1 % 1, 0.3, 0.35),
    ("second order HLLC (inflow velocity)", 2, 4, 1, TYPE1 % 1, 0.3, 0.6),
    ("first order HLL type 2", 1, 2, 2, "", 0.22, 0.6),
    ("second order HLLC type 2", 2, 4, 2, "", 0.16, 0.9),
    ("second order HLLC type 2 (0.1 mm)", 2, 4, 2, FILM, 0.16, 0.9),
]
TARGET_LAG = 0.05  # second-order type 2 with its defaults, from 400 cells on
YARDSTICK = "textbook first-order HLL"
GODUNOV = "exact first-order Godunov"


def exact_face_flux(hl, ul, hr, ur):
    """Mass and momentum flux of the exact solution of the Riemann problem at x/t = 0 (Toro
    2001): Newton iteration on the star depth, shocks by the Rankine-Hugoniot relations, the
    dry-bed fans in closed form. Depths below 1e-12 m count as dry."""
    wl, wr = hl > 1e-12, hr > 1e-12
    cl, cr = math.sqrt(G * hl) if wl else 0.0, math.sqrt(G * hr) if wr else 0.0
    if not (wl or wr):
        return 0.0, 0.0
    if not (wl and wr) or ur - ul >= 2.0 * (cl + cr):
        # Dry bed on one side or between the two fans.
        if wl and ul - cl >= 0.0:
            h, u = hl, ul
        elif wl and ul + 2.0 * cl > 0.0:
            h, u = (ul + 2.0 * cl) ** 2 / (9.0 * G), (ul + 2.0 * cl) / 3.0
        elif wr and ur + cr <= 0.0:
            h, u = hr, ur
        elif wr and ur - 2.0 * cr < 0.0:
            h, u = (2.0 * cr - ur) ** 2 / (9.0 * G), (ur - 2.0 * cr) / 3.0
        else:
            h, u = 0.0, 0.0
        return h * u, h * u * u + 0.5 * G * h * h

    def wave(h, hk, ck):  # f_k(h) and its derivative
        if h <= hk:
            c = math.sqrt(G * h)
            return 2.0 * (c - ck), G / c
        q = math.sqrt(0.5 * G * (h + hk) / (h * hk))
        return (h - hk) * q, q - 0.25 * G * (h - hk) / (q * h * h)

    hs = (0.5 * (cl + cr) - 0.25 * (ur - ul)) ** 2 / G  # two-rarefaction start
    for _ in range(60):
        fl, dl = wave(hs, hl, cl)
        fr, dr = wave(hs, hr, cr)
        step = (fl + fr + ur - ul) / (dl + dr)
        hs = max(hs - step, 0.1 * hs)
        if abs(step) <= 1e-14 * hs:
            break
    fl, fr = wave(hs, hl, cl)[0], wave(hs, hr, cr)[0]
    us, cs = 0.5 * (ul + ur) + 0.5 * (fr - fl), math.sqrt(G * hs)
    fan_l = ((ul + 2.0 * cl) ** 2 / (9.0 * G), (ul + 2.0 * cl) / 3.0)
    fan_r = ((2.0 * cr - ur) ** 2 / (9.0 * G), (ur - 2.0 * cr) / 3.0)
    if us >= 0.0:  # the face lies left of the contact
        if hs > hl:  # left shock
            h, u = (hl, ul) if ul - cl * math.sqrt(0.5 * hs * (hs + hl)) / hl >= 0.0 else (hs, us)
        else:  # left fan from ul - cl to us - cs
            h, u = (hl, ul) if ul - cl >= 0.0 else ((hs, us) if us - cs < 0.0 else fan_l)
    else:
        if hs > hr:  # right shock
            h, u = (hr, ur) if ur + cr * math.sqrt(0.5 * hs * (hs + hr)) / hr <= 0.0 else (hs, us)
        else:  # right fan from us + cs to ur + cr
            h, u = (hr, ur) if ur + cr <= 0.0 else ((hs, us) if us + cs > 0.0 else fan_r)
    return h * u, h * u * u + 0.5 * G * h * h


def first_order_yardstick(n, exact=False, cfl=0.9):
    """Depths at t = T of a plain first-order finite-volume scheme on n cells, walls at both
    ends, no wetting or drying treatment beyond h >= 0: HLL with the two-rarefaction speeds and
    the dry-front speeds u + 2c, u - 2c, or (exact) Godunov's scheme with the exact Riemann
    solution at every face, the least a first-order upwind scheme can lose."""
    dx = LENGTH / n
    x = (np.arange(n) + 0.5) * dx
    h = np.where(x < DAM, H0, 0.0)
    m = np.zeros(n)
    t = 0.0
    while t < T:
        u = np.where(h > 0.0, m / np.where(h > 0.0, h, 1.0), 0.0)
        c = np.sqrt(G * h)
        dt = min(cfl * dx / np.max(np.abs(u) + c), T - t)
        hl, hr, ul, ur, cl, cr = h[:-1], h[1:], u[:-1], u[1:], c[:-1], c[1:]
        us = 0.5 * (ul + ur) + cl - cr
        cs = 0.25 * (ul - ur) + 0.5 * (cl + cr)
        sl = np.where(hl > 0, np.where(hr > 0, np.minimum(ul - cl, us - cs), ul - cl), ur - 2.0 * cr)
        sr = np.where(hr > 0, np.where(hl > 0, np.maximum(ur + cr, us + cs), ur + cr), ul + 2.0 * cl)
        a, b = np.minimum(sl, 0.0), np.maximum(sr, 0.0)
        den = np.where(b - a > 0.0, b - a, 1.0)
        ml, mr = hl * ul, hr * ur
        fh = (b * ml - a * mr + a * b * (hr - hl)) / den
        fm = (b * (ml * ul + 0.5 * G * hl * hl) - a * (mr * ur + 0.5 * G * hr * hr) + a * b * (mr - ml)) / den
        if exact:
            for k in np.nonzero(np.maximum(hl, hr) > 0.0)[0]:
                fh[k], fm[k] = exact_face_flux(hl[k], ul[k], hr[k], ur[k])
        dh, dm = np.zeros(n), np.zeros(n)
        dh[:-1] -= fh
        dh[1:] += fh
        dm[:-1] -= fm
        dm[1:] += fm
        dm[0] += 0.5 * G * h[0] ** 2
        dm[-1] -= 0.5 * G * h[-1] ** 2
        h = np.maximum(h + dt / dx * dh, 0.0)
        m = m + dt / dx * dm
        t += dt
    return x, h


def front_lag(x, h, t):
    """Lag of the front (last place with h > FRONT) behind the place where the exact depth is
    FRONT, as a share of the travel; and the front itself."""
    c0 = math.sqrt(G * H0)
    exact = DAM + t * (2.0 * c0 - 3.0 * math.sqrt(G * FRONT))
    front = float(np.max(x[h > FRONT]))
    return (exact - front) / (2.0 * c0 * t), front


def run(ctx):
    rows = []
    sizes = [100, 200, 400] if ctx.quick else [100, 200, 400, 800]
    template = ctx.setup(NAME, "case.skf")
    curves, front_curves = {}, {}
    reference = {}
    lags = {}
    travel = 2.0 * math.sqrt(G * H0) * T
    yard = {}
    for n in sizes:
        x, h = first_order_yardstick(n)
        yard[n] = front_lag(x, h, T)[0]
    lags[YARDSTICK] = [yard[n] for n in sizes]
    lags[GODUNOV] = [front_lag(*first_order_yardstick(n, exact=True), T)[0] for n in sizes]
    for label, order, solver, flood, depths, tol_lag, tol_order in SCHEMES:
        errors = []
        lags[label] = []
        for n in sizes:
            grid = Grid(n, 2, LENGTH / n, 10.0)
            folder = ctx.folder(NAME, "s%d_n%d" % (SCHEMES.index((label, order, solver, flood, depths, tol_lag, tol_order)), n))
            grid.write(folder + "/basin.mesh", lambda x, y: -1.0 + 0.0 * x)
            h0 = np.where(grid.xc < DAM, H0, 0.0)
            zero = np.zeros(grid.elements)
            ctx.initial_state(folder, grid, "basin.mesh", h0, zero, zero)
            seconds, steps, _ = ctx.run(folder, template, {
                "DURATION": T, "STEPS": 1, "INITIAL": INITIAL_FROM_FILE, "ORDER": order, "SOLVER": solver, "CFL": 0.9, "FLOOD_DRY": flood, "DEPTHS": depths,
                "FORCING_OFF": ctx.forcing_off,
                "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH"], None)])})
            h, (xc, _), _, t = read_item(folder + "/result.vdsu", "Total water depth")
            h0r, _, _, _ = read_item(folder + "/result.vdsu", "Total water depth", 0)
            exact = ritter_depth(H0, xc - DAM, t)
            err = float(np.sum(np.abs(h - exact)) / np.sum(exact))
            errors.append(err)
            updates = grid.elements * steps / seconds if seconds > 0 else 0.0
            tol = TOL_COARSE if n == sizes[0] else errors[-2]
            rows.append(Row(NAME, "%s, %d cells: relative L1 of h" % (label, n), "L1", err, tol, seconds, updates))
            lag, front = front_lag(xc, h, t)
            lags[label].append(lag)
            target = flood == 2 and order == 2 and not depths and n >= 400
            rows.append(Row(NAME, "%s, %d cells: front lag (share of the travel)" % (label, n), "front", lag,
                            TARGET_LAG if target else tol_lag))
            reference.setdefault(n, err)  # the first scheme: type 1 with its defaults
            if flood == 2:
                rows.append(Row(NAME, "%s, %d cells: L1 against type 1's" % (label, n), "ratio",
                                err / reference[n], 0.5 if n >= 400 else 1.0))
                if n > sizes[0]:
                    rows.append(Row(NAME, "%s, %d cells: front lag against %d cells'" % (label, n, n // 2), "ratio",
                                    lag / lags[label][-2], 1.0))
                if order == 1:
                    rows.append(Row(NAME, "%s, %d cells: front lag beyond the %s's" % (label, n, YARDSTICK),
                                    "front", lag - yard[n], 0.03))
            rows.append(Row(NAME, "%s, %d cells: front ahead of the exact tip" % (label, n), "front",
                            max(0.0, front - (DAM + travel)), 0.0))
            volume = abs(np.sum(h) - np.sum(h0r)) / np.sum(h0r)  # equal element areas
            rows.append(Row(NAME, "%s, %d cells: volume change (float output)" % (label, n), "relative", volume,
                            1e-6))
            if n == sizes[-1]:
                idx = np.argsort(xc)
                curves.setdefault("x", xc[idx])
                curves["exact"] = exact[idx]
                curves[label] = h[idx]
        rows += order_rows(NAME, label, sizes, errors, tol_order)
    labels = [l for l, *_ in SCHEMES]
    profile_plot(ctx, NAME, TITLE, labels, curves)
    # The front region of the finest runs, and the lags against the cells.
    near = (curves["x"] > DAM + 0.6 * travel) & (curves["x"] < DAM + 1.05 * travel)
    ctx.curve(NAME + "_front", ["x"] + labels + ["exact"],
              [curves["x"][near]] + [curves[l][near] for l in labels] + [curves["exact"][near]],
              "Ritter front, %d cells" % sizes[-1], "x (m)", "depth (m)")
    ctx.curve(NAME + "_lag", ["cells"] + labels + [YARDSTICK, GODUNOV],
              [sizes] + [lags[l] for l in labels + [YARDSTICK, GODUNOV]],
              "Front lag at %g mm (share of the travel)" % (FRONT * 1e3), "cells", "lag")
    return rows
