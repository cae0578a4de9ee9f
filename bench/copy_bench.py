#!/usr/bin/env python3
"""Copy benchmark: the copy folder task through dravel-run against cp -r and rsync -a.

Two trees, each copied in the same run by the three tools: (a) 20,000 files of 4 KiB in 200
folders, (b) one file of 1 GiB. Each tool copies into a fresh destination, 5 times, interleaved;
the medians are compared. Usage: copy_bench.py WORK_DIR DRAVEL_RUN
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

RUNS = 5
TARGETS = {"a": (1.2, "cp -r"), "b": (1.05, "cp -r")}


def make_small_tree(root):
    block = os.urandom(4096 * 64)
    for folder in range(200):
        path = os.path.join(root, "dir%03d" % folder)
        os.makedirs(path)
        for index in range(100):
            offset = (folder * 100 + index) % 64 * 4096
            with open(os.path.join(path, "file%03d.dat" % index), "wb") as out:
                out.write(block[offset:offset + 4096])


def make_big_file(root):
    os.makedirs(root)
    chunk = os.urandom(1 << 24)
    with open(os.path.join(root, "big.bin"), "wb") as out:
        for _ in range(64):
            out.write(chunk)


def task_file(path, source, target):
    with open(path, "w") as out:
        out.write('[main]\ntype = root\ntask_name = "bench"\nenabled = true\npriority = 0\n'
                  'sub_task_count = 1\n\n'
                  '[main.0000]\ntype = copy_folder\ntask_name = "copy"\nenabled = true\n'
                  'priority = 0\nsource_folder = "%s"\ntarget_folder = "%s"\n' % (source, target))


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def remove(path):
    if os.path.exists(path):
        shutil.rmtree(path)


def bench_case(work, name, size, make, dravel_run):
    free = shutil.disk_usage(work).free
    if free < 2 * size * 2:
        print("case (%s): skipped, %d MiB free is under twice what it needs" %
              (name, free >> 20))
        return
    source = os.path.join(work, name + "-source")
    destination = os.path.join(work, name + "-copy")
    remove(source)
    make(source)
    ini = os.path.join(work, name + ".ini")
    task_file(ini, source, destination)
    commands = {
        "dravel-run": [dravel_run, ini],
        "cp -r": ["cp", "-r", source, destination],
        "rsync -a": ["rsync", "-a", source + "/", destination + "/"],
    }
    times = {tool: [] for tool in commands}
    for _ in range(RUNS):
        for tool, command in commands.items():
            remove(destination)
            os.sync()
            times[tool].append(timed(command))
    remove(destination)
    remove(source)
    medians = {tool: statistics.median(values) for tool, values in times.items()}
    print("case (%s): median of %d runs: dravel-run %.3f s, cp -r %.3f s, rsync -a %.3f s" %
          (name, RUNS, medians["dravel-run"], medians["cp -r"], medians["rsync -a"]))
    limit, _ = TARGETS[name]
    to_cp = medians["dravel-run"] / medians["cp -r"]
    to_rsync = medians["dravel-run"] / medians["rsync -a"]
    print("case (%s): dravel-run / cp -r = %.2f (target at most %.2f: %s)" %
          (name, to_cp, limit, "met" if to_cp <= limit else "MISSED"))
    print("case (%s): dravel-run / rsync -a = %.2f (target under 1.00: %s)" %
          (name, to_rsync, "met" if to_rsync < 1.0 else "MISSED"))


def main():
    work, dravel_run = os.path.join(sys.argv[1], "copy"), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    print("copy benchmark in %s" % work)
    cases = os.environ.get("COPY_BENCH_CASES", "ab")
    if "a" in cases:
        bench_case(work, "a", 20000 * 4096, make_small_tree, dravel_run)
    if "b" in cases:
        bench_case(work, "b", 1 << 30, make_big_file, dravel_run)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
