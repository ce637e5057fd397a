#!/usr/bin/python3
"""Runs every bundled example (examples/*/*.skf) and checks what it leaves behind.

Each example folder is copied to a temporary folder (without results/ and logs) and the engine
runs its setup file there. An example passes when
  - the engine exits with code 0 and its log ends with the normal-completion line,
  - the log has no warning about setup-file entries that nothing read (a misspelt keyword),
  - every result file of an included output of the setup file exists and is not empty, and
    the example's README.md names it,
  - where the setup file asks for the total mass budget, the log's volume error is small
    against the volumes that moved (the initial volume plus the boundary inflow and outflow).

Environment:
  TESSELHD_EXE       the engine (required), e.g. build/src/tesselhd
  TAVRIN_SOURCE_DIR  the source tree (default: two folders above this script)
  OMP_NUM_THREADS    threads of each run, 1 when unset: on a machine whose cores are busy
                     with other work, waiting threads make a run several times slower

Usage: run_examples.py [EXAMPLE ...]   (folder names under examples/; default every one)
Exit code 0 when every example passes, 1 otherwise, 2 on a usage error.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

RUN_TIMEOUT_S = 60
# Volume error allowed per m3 moved: the engine keeps the mass to rounding (the examples stay
# below 1e-14 of it); a leak of one part in a billion is a fault.
VOLUME_ERROR_RELATIVE = 1e-9
NORMAL_END = "Normal run completion"
UNREAD_WARNING = re.compile(r"Warning: \d+ setup-file entries were not read")


def strip_comments(text):
    """The setup text without // and # comments (which do not start inside strings)."""
    out = []
    for line in text.splitlines():
        kept, in_string, i = [], False, 0
        while i < len(line):
            c = line[i]
            if in_string:
                if c == "\\" and i + 1 < len(line):
                    kept.append(line[i:i + 2])
                    i += 2
                    continue
                if c == '"':
                    in_string = False
            elif c == '"':
                in_string = True
            elif c == "#" or line.startswith("//", i):
                break
            kept.append(c)
            i += 1
        out.append("".join(kept))
    return "\n".join(out)


def block_body(text, name):
    """The text between the braces of the first block NAME { ... }, or None."""
    m = re.search(r"\b%s\s*\{" % re.escape(name), text)
    if not m:
        return None
    depth, start = 1, m.end()
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[start:i]
    raise ValueError("block %s is not closed" % name)


def top_level(body):
    """The body with every nested block removed: the block's own keywords only."""
    out, depth = [], 0
    for c in body:
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out)


def keyword(body, name):
    """The raw parameter text of keyword NAME at the top level of a block body, or None."""
    m = re.search(r"(?:^|[\n;])[ \t]*%s[ \t]*=[ \t]*([^\n;]*)" % re.escape(name), top_level(body))
    return m.group(1).strip() if m else None


def result_files(skf_text):
    """(file names of the included outputs, whether the total mass budget is printed)."""
    text = strip_comments(skf_text)
    outputs = block_body(text, "OUTPUTS")
    if outputs is None:
        return [], False
    count = int(keyword(outputs, "number_of_outputs") or 0)
    budget = int(keyword(outputs, "print_total_mass_budget") or 0) == 1
    files = []
    for k in range(1, count + 1):
        body = block_body(outputs, "OUTPUT_%d" % k)
        if body is None:
            raise ValueError("OUTPUT_%d is missing" % k)
        if (keyword(body, "include") or "").strip() != "1":
            continue
        name = keyword(body, "file_name")
        if not name or name[0] not in "\"<":
            raise ValueError("OUTPUT_%d has no file name" % k)
        files.append(name[1:-1])
    return files, budget


def mass_budget(log_text):
    """The numbers of the log's total mass budget block, by label."""
    i = log_text.rfind(" Total mass budget (m3)")
    if i < 0:
        return None
    values = {}
    for line in log_text[i:].splitlines()[2:]:
        m = re.match(r"\s+([A-Za-z ]+?)\s*:\s*(\S+)", line)
        if not m:
            break
        values[m.group(1)] = float(m.group(2))
    return values


def check_example(exe, folder, work):
    """Runs one example; returns (list of failures, wall seconds)."""
    name = os.path.basename(folder)
    skfs = sorted(f for f in os.listdir(folder) if f.endswith(".skf"))
    if not skfs:
        return ["%s: no setup file" % name], 0.0
    run = os.path.join(work, name)
    shutil.copytree(folder, run, ignore=shutil.ignore_patterns("results", "*.log", "*._spi_", "*._kill_"))
    readme_path = os.path.join(folder, "README.md")
    readme = open(readme_path, encoding="utf-8").read() if os.path.exists(readme_path) else None
    failures, seconds = [], 0.0
    if readme is None:
        failures.append("%s: no README.md" % name)
    for skf in skfs:
        where = "%s/%s" % (name, skf)
        files, budget = result_files(open(os.path.join(run, skf), encoding="utf-8").read())
        env = dict(os.environ, TAVRIN_PROGRESS="NONE")
        env.setdefault("OMP_NUM_THREADS", "1")
        start = time.monotonic()
        try:
            proc = subprocess.run([exe, skf], cwd=run, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            failures.append("%s: still running after %d s" % (where, RUN_TIMEOUT_S))
            continue
        seconds += time.monotonic() - start
        if proc.returncode != 0:
            failures.append("%s: exit code %d" % (where, proc.returncode))
        log_path = os.path.join(run, os.path.splitext(skf)[0] + ".log")
        if not os.path.exists(log_path):
            failures.append("%s: no log" % where)
            continue
        log = open(log_path, encoding="utf-8", errors="replace").read()
        lines = [l for l in log.splitlines() if l.strip()]
        if not lines or lines[-1].strip() != NORMAL_END:
            failures.append("%s: the log ends with %r" % (where, lines[-1] if lines else ""))
        if UNREAD_WARNING.search(log):
            failures.append("%s: the log lists setup entries nothing read" % where)
        for f in files:
            path = os.path.join(run, f)
            if not os.path.isfile(path) or os.path.getsize(path) == 0:
                failures.append("%s: result %s missing or empty" % (where, f))
            if readme is not None and os.path.basename(f) not in readme:
                failures.append("%s: README.md does not describe %s" % (where, os.path.basename(f)))
        if budget:
            b = mass_budget(log)
            if b is None or "Volume error" not in b:
                failures.append("%s: no total mass budget in the log" % where)
            else:
                moved = (max(b.get("Initial volume", 0.0), b.get("Final volume", 0.0))
                         + b.get("Boundary inflow", 0.0) + b.get("Boundary outflow", 0.0))
                if not abs(b["Volume error"]) <= VOLUME_ERROR_RELATIVE * max(moved, 1.0):
                    failures.append("%s: volume error %g m3 against %g m3 moved"
                                    % (where, b["Volume error"], moved))
    return failures, seconds


def main(argv):
    exe = os.environ.get("TESSELHD_EXE")
    if not exe or not os.access(exe, os.X_OK):
        print("run_examples: set TESSELHD_EXE to the tesselhd executable", file=sys.stderr)
        return 2
    source = os.environ.get("TAVRIN_SOURCE_DIR") or os.path.dirname(os.path.dirname(
        os.path.dirname(os.path.abspath(__file__))))
    examples_dir = os.path.join(source, "examples")
    available = sorted(d for d in os.listdir(examples_dir)
                       if os.path.isdir(os.path.join(examples_dir, d))
                       and any(f.endswith(".skf") for f in os.listdir(os.path.join(examples_dir, d)))
                       ) if os.path.isdir(examples_dir) else []
    wanted = argv[1:] or available
    unknown = [w for w in wanted if w not in available]
    if unknown or not wanted:
        print("run_examples: no example %s in %s" % (", ".join(unknown) or "at all", examples_dir),
              file=sys.stderr)
        return 2
    failed = 0
    with tempfile.TemporaryDirectory(prefix="tavrin-examples-") as work:
        for name in wanted:
            failures, seconds = check_example(exe, os.path.join(examples_dir, name), work)
            print("%-12s %s  %5.1f s" % (name, "FAIL" if failures else "ok  ", seconds))
            for f in failures:
                print("    " + f)
            failed += bool(failures)
    print("%d of %d examples passed" % (len(wanted) - failed, len(wanted)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
