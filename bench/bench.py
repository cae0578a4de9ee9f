#!/usr/bin/env python3
"""make bench: the speed targets of Dravel, measured side by side in one run.

Every figure is a ratio of medians of at least 5 interleaved runs (each round runs every
command of its group once), with every command pinned by taskset to the quietest cores of the
machine. The table at the end gives each figure beside its target and says which are missed.

Groups:
  load    task files of 100,000 and 1,000,000 tasks: dravel-run --check and --save-as against a
          naive python3 parse (and parse and write) of the same file, the bound beside them (a
          C++ line splitter over the mapped file, and its write of the lines); the editor's open
          of the 100,000-task file, less the editor's start-up with no file, against --check; the
          first click on the check box of the root of 100,000 tasks in one list, its branch
          open, up to the repaint
  copy    a copy folder task against cp -r: 20,000 x 4 KiB files into a fresh target and onto
          a target that holds every file, 2,000 x 1 MiB files; one file of 1 GiB against cp,
          and on a file system with reflinks (a loop-mounted XFS image where the work folder
          has none) against cp --reflink=never; each copy row against the same cp followed by
          "sync -f" (dravel-run's copies are on the disk when it ends, cp's only in the page
          cache), the same against cp alone beside it (column "vs cp"); the CPU time of the
          fresh copy against cp -r's; with --before, the slowest after / before; and the speed
          of the manifest's hash against SHA-256 on one core (bench/hash_bench)
  undo    the undo of an update that replaced 20,000 x 4 KiB files, against the run that made
          it (time and peak memory, each round a run and its undo); the undo's peak memory for
          100,000 such files against that for 20,000 (one round: memory is no matter of noise)
  second  the second run of an update of 20,000 x 4 KiB files that changed nothing:
          dravel-run --skip-unchanged (which reads the files of one size to compare their
          bytes, as a release whose files share one time demands) against rsync -a (size and
          time only) and rsync -a --checksum (which reads both sides too)
  latency the editor running a copy folder task of 20,000 x 4 KiB files (offscreen, in one
          process): how late a 10 ms timer of its GUI thread fires, as a 99th percentile of
          the ticks of each run, the median of the runs; beside it the same run on the GUI
          thread, as RUN worked before it had a worker
A case is skipped, with a message, when free disk is under twice what it needs.

Usage: bench.py BUILD_DIR [--rounds=N] [--only=load,copy,undo,second,latency] [--cores=N]
                [--before=DIR]
                [--sizes=100000,1000000] [--cases=small,large,big,reflink]

--cases picks cases of the copy group (small: the 20,000 files fresh and updated, large, big,
reflink), for a look at one of them; the table's other rows are then not measured.
--before=DIR names a folder with an earlier build's dravel-run and editor_open_bench: the load
and copy groups then time them in the same rounds and print each figure after / before.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIN_ROUNDS = 5
KIB, MIB, GIB = 1 << 10, 1 << 20, 1 << 30

# The task file of the load group: a tree three levels deep, 10 x 10 below each first-level
# task; the kinds take turns (the copy files tasks carry three file entries).
KINDS = ["copy_files", "execute", "notification", "copy_folder", "batch_execute"]

# A naive parse in python3: every line stripped, sections as dicts of keys. With a second
# argument the sections are written back, a line a key.
NAIVE_PYTHON = r'''
import sys
def parse(path):
    sections = {}
    current = None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in ";#":
                continue
            if line[0] == "[":
                current = sections.setdefault(line[1:-1].strip(), {})
            else:
                key, _, value = line.partition("=")
                current[key.strip()] = value.strip()
    return sections
def write(sections, path):
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        for name, keys in sections.items():
            f.write("[%s]\n" % name)
            for key, value in keys.items():
                f.write("%s = %s\n" % (key, value))
            f.write("\n")
sections = parse(sys.argv[1])
if len(sys.argv) > 2:
    write(sections, sys.argv[2])
'''


def say(text):
    print(text, flush=True)


# Cores and processes


def cpu_times():
    times = {}
    with open("/proc/stat") as stat:
        for line in stat:
            name = line.split()[0]
            if name.startswith("cpu") and name[3:].isdigit():
                values = [int(v) for v in line.split()[1:]]
                times[int(name[3:])] = (sum(values), values[3] + values[4])  # all, idle + iowait
    return times


def quiet_cores(count):
    """The `count` cores that were least busy over one second, and how busy each was."""
    allowed = os.sched_getaffinity(0)
    before = cpu_times()
    time.sleep(1.0)
    after = cpu_times()
    busy = {}
    for cpu in allowed:
        if cpu in before and cpu in after:
            total = after[cpu][0] - before[cpu][0]
            idle = after[cpu][1] - before[cpu][1]
            busy[cpu] = 1.0 - idle / total if total > 0 else 0.0
    chosen = sorted(sorted(busy, key=lambda cpu: (busy[cpu], cpu))[:count])
    return chosen, [busy[cpu] for cpu in chosen]


class Runner:
    """Runs commands pinned to a set of cores, standard output to /dev/null or captured."""

    def __init__(self, cores):
        self.prefix = ["taskset", "-c", ",".join(str(c) for c in cores)]
        self.last_cpu = 0.0  # user and system seconds of the last command and what it waited for

    def run(self, command, env=None, capture=False):
        """(seconds, peak resident KiB, captured output); raises when the command fails."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            start = time.perf_counter()
            child = subprocess.Popen(self.prefix + command, stdout=out if capture else
                                     subprocess.DEVNULL, stderr=err, env=env)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - start
            self.last_cpu = usage.ru_utime + usage.ru_stime
            child.returncode = os.waitstatus_to_exitcode(status)
            if child.returncode != 0:
                err.seek(0)
                errors = err.read().decode(errors="replace")
                raise RuntimeError("%s exited with %d: %s" %
                                   (" ".join(command), child.returncode, errors.strip()))
            text = ""
            if capture:
                out.seek(0)
                text = out.read().decode(errors="replace")
            return elapsed, usage.ru_maxrss, text


def drop_cache_pressure():
    """Writes dirty data out, so one command's writeback is not charged to the next."""
    os.sync()


def enough_disk(folder, need, what):
    free = shutil.disk_usage(folder).free
    if free >= 2 * need:
        return True
    say("%s: skipped, %d MiB free is under twice the %d MiB it needs" %
        (what, free // MIB, need // MIB))
    return False


def remove(path):
    if os.path.islink(path) or os.path.isfile(path):
        os.remove(path)
    elif os.path.exists(path):
        shutil.rmtree(path)


# Task files


def task_section(out, section, n, children):
    kind = n % 5
    out.append('[%s]\ntype = %s\ntask_name = "task %d"\nenabled = true\npriority = %d\n' %
               (section, KINDS[kind], n, n % 7))
    if children:
        out.append("sub_task_count = %d\n" % children)
    if kind == 0:
        out.append('target_folder = "d:\\app\\bin"\nfile_count = 3\n')
        for i in range(3):
            out.append("file%d = d:\\build\\out\\file%d_%d.dll\n" % (i, n, i))
    elif kind == 1:
        out.append('app_name = "d:\\tools\\setup.exe"\nparams = "setup /quiet"\n'
                   'working_folder = ""\n')
    elif kind == 2:
        out.append('text = "Step %d is done. Go on?"\n' % n)
    elif kind == 3:
        out.append('target_folder = "d:\\app\\data"\nsource_folder = "d:\\build\\data"\n')
    else:
        out.append('params = "register $"\nworking_folder = "d:\\app"\nfile_count = 2\n'
                   'file0 = a.dll\nfile1 = b.dll\n')
    out.append("\n")


def make_task_file(path, tasks):
    """A tree of about `tasks` tasks below "main"; gives the number of tasks written."""
    first = max(1, tasks // 111)
    n = 0
    with open(path, "w") as f:
        out = ['[main]\ntype = root\ntask_name = "tree"\nenabled = true\npriority = 0\n'
               'sub_task_count = %d\n\n' % first]
        for a in range(first):
            sa = "main.%04d" % a
            task_section(out, sa, n, 10)
            n += 1
            for b in range(10):
                sb = "%s.%04d" % (sa, b)
                task_section(out, sb, n, 10)
                n += 1
                for c in range(10):
                    task_section(out, "%s.%04d" % (sb, c), n, 0)
                    n += 1
            if len(out) > 20000:
                f.write("".join(out))
                out = []
        f.write("".join(out))
    return n + 1


def make_flat_task_file(path, tasks):
    """`tasks` tasks in one list below "main"."""
    out = ['[main]\ntype = root\ntask_name = "list"\nenabled = true\npriority = 0\n'
           'sub_task_count = %d\n\n' % tasks]
    for n in range(tasks):
        task_section(out, "main.%04d" % n, n, 0)
    with open(path, "w") as f:
        f.write("".join(out))


# Copy trees


def make_small_files(root, folders, files, size):
    block = os.urandom(size * 64)
    for folder in range(folders):
        path = os.path.join(root, "dir%03d" % folder)
        os.makedirs(path)
        for index in range(files):
            offset = (folder * files + index) % 64 * size
            with open(os.path.join(path, "file%03d.dat" % index), "wb") as out:
                out.write(block[offset:offset + size])


def make_big_file(path, size):
    chunk = os.urandom(16 * MIB)
    with open(path, "wb") as out:
        for _ in range(size // len(chunk)):
            out.write(chunk)


def quote(path):
    return '"%s"' % path


def copy_folder_task(path, source, target):
    with open(path, "w") as out:
        out.write('[main]\ntype = root\ntask_name = "bench"\nenabled = true\npriority = 0\n'
                  'sub_task_count = 1\n\n'
                  '[main.0000]\ntype = copy_folder\ntask_name = "copy"\nenabled = true\n'
                  'priority = 0\nsource_folder = %s\ntarget_folder = %s\n' %
                  (quote(source), quote(target)))


def copy_files_task(path, source, target):
    with open(path, "w") as out:
        out.write('[main]\ntype = root\ntask_name = "bench"\nenabled = true\npriority = 0\n'
                  'sub_task_count = 1\n\n'
                  '[main.0000]\ntype = copy_files\ntask_name = "copy"\nenabled = true\n'
                  'priority = 0\ntarget_folder = %s\nfile_count = 1\nfile0 = %s\n' %
                  (quote(target), source))


# The table


class Row:
    def __init__(self, measure, target_text, limit):
        self.measure = measure
        self.target_text = target_text
        self.limit = limit
        self.figure = None  # a number compared with the limit
        self.shown = None  # the figure as printed
        self.durable = ""  # a copy row: the same against the tool followed by a flush
        self.bound = ""  # the least the measure can cost here, as measured in the same rounds
        self.detail = ""
        self.note = ""

    def set(self, figure, shown, detail=""):
        self.figure = figure
        self.shown = shown
        self.detail = detail

    def verdict(self):
        if self.figure is None:
            return "not measured"
        return "met" if self.figure <= self.limit else "MISSED"


def ratio(a, b):
    return statistics.median(a) / statistics.median(b)


def secs(values):
    return "%.3f s" % statistics.median(values)


def flushed(command, target):
    """The command, then a flush of the file system of `target` (sync -f: one syncfs)."""
    return ["sh", "-c", '"$@" && sync -f "$0"', target] + command


class Bench:
    def __init__(self, build, rounds, cores, before=None):
        self.build = os.path.abspath(build)
        self.before = os.path.abspath(before) if before else None
        self.work = os.path.join(self.build, "bench")
        self.state = os.path.join(self.work, "state")
        os.environ["XDG_STATE_HOME"] = self.state
        self.dravel_run = os.path.join(self.build, "src", "dravel-run")
        self.editor_bench = os.path.join(self.build, "bench", "editor_open_bench")
        self.latency_bench = os.path.join(self.build, "bench", "editor_latency_bench")
        self.splitter = os.path.join(self.build, "bench", "line_splitter")
        self.rounds = rounds
        self.sizes = (100000, 1000000)
        self.cases = None  # the copy group's cases to run (--cases); None: all
        self.cores = cores
        self.runner = Runner(cores)
        self.run = self.runner.run
        help_text = subprocess.run([self.dravel_run, "--help"], capture_output=True,
                                   text=True).stdout
        self.has_jobs = "--jobs" in help_text
        self.rows = {}
        for key, measure, target_text, limit in [
            ("check", "--check 1M tasks / naive python parse", "<= 0.10", 0.10),
            ("growth", "--check 1M tasks / 100k tasks", "<= 10.5", 10.5),
            ("memory", "peak memory, --check 1M tasks", "<= 200 MiB", 200),
            ("save", "--save-as 1M / naive python parse+write", "<= 0.15", 0.15),
            ("editor", "editor open 100k, less its start-up / --check 100k", "<= 1.3", 1.3),
            ("shown", "  the window shown after the file is read", "<= 0.5 s", 0.5),
            ("toggle", "editor: first click on the root's box, 100k tasks open", "<= 200 ms",
             200),
            # The copies are on the disk when dravel-run ends, cp's only in the page cache: each
            # copy row is against cp followed by "sync -f" (column "vs cp": against cp alone).
            ("fresh", "copy folder, 20,000 x 4 KiB, fresh / cp -r && sync", "<= 1.0", 1.0),
            ("cpu_fresh", "  its CPU time (user + system) / cp -r's", "<= 1.5", 1.5),
            ("update", "copy folder, the same onto existing files / cp -r && sync", "<= 1.0",
             1.0),
            ("prune", "  its runs' pruning (--prune-runs=0: the kept old files) / the update",
             "report", float("inf")),
            ("update_pruned", "  the update and its pruning / cp -r && sync", "report",
             float("inf")),
            ("large", "copy folder, 2,000 x 1 MiB / cp -r && sync", "<= 0.5", 0.5),
            ("big", "one 1 GiB file / cp && sync", "<= 1.0", 1.0),
            ("reflink", "  the same where the file system has reflinks / cp --reflink=never",
             "<= 0.1", 0.1),
            ("reflink_sync", "  the same / cp --reflink=never && sync", "<= 1.0", 1.0),
            ("reflink_known", "  the same, the source on record from a run before / cp "
             "--reflink=never", "<= 0.1", 0.1),
            ("jobs1_fresh", "--jobs=1 (sequential copy), fresh / cp -r && sync", "<= 1.1", 1.1),
            ("jobs1_update", "--jobs=1 (sequential copy), update / cp -r && sync", "<= 1.1",
             1.1),
            ("slower", "copy rows after / before, each against cp alone (--before)", "<= 1.10",
             1.10),
            ("undo", "undo of 20,000 replaced files / the run that made them", "<= 1.2", 1.2),
            ("undo_memory", "  its peak memory / the run's", "<= 2", 2),
            ("undo_flat", "  its peak memory, 100,000 files / 20,000 files", "<= 1.2", 1.2),
            ("second", "2nd run, --skip-unchanged, 20,000 x 4 KiB / rsync -a", "report",
             float("inf")),
            ("second_sum", "  the same / rsync -a --checksum", "report", float("inf")),
            ("second_npm", "2nd run, --skip-unchanged, an npm tree / rsync -a", "report",
             float("inf")),
            ("second_npm_sum", "  the same / rsync -a --checksum", "report", float("inf")),
            ("latency", "editor: GUI timer lateness p99, 20,000-file copy running", "< 50 ms",
             50),
        ]:
            self.rows[key] = Row(measure, target_text, limit)
        if not self.has_jobs:
            note = "dravel-run has no --jobs yet: measured as it is"
            self.rows["jobs1_fresh"].note = note
            self.rows["jobs1_update"].note = note

    def dravel(self, *args, jobs=None, program=None):
        command = [program or self.dravel_run]
        if jobs is not None and self.has_jobs:
            command.append("--jobs=%d" % jobs)
        return command + list(args)

    # The load group

    def load(self):
        folder = os.path.join(self.work, "load")
        os.makedirs(folder, exist_ok=True)
        files = {}
        for tasks in self.sizes:
            # The file, the saved copy and python's copy: about 182 bytes a task each.
            if not enough_disk(folder, 3 * 182 * tasks, "load (%d tasks)" % tasks):
                continue
            path = os.path.join(folder, "tasks-%d.ini" % tasks)
            count = make_task_file(path, tasks)
            files[tasks] = path
            say("load: %s, %d tasks, %.1f MiB" % (path, count, os.path.getsize(path) / MIB))
        if not files:
            return
        editor = os.path.exists(self.editor_bench) and 100000 in files
        flat = os.path.join(folder, "flat-100000.ini")
        if editor:
            make_flat_task_file(flat, 100000)
        if not editor:
            say("editor open: skipped, %s was not built (the GUI is off)" % self.editor_bench)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(folder, "config"))
        saved = os.path.join(folder, "saved.ini")
        python_saved = os.path.join(folder, "python.ini")
        t = {}

        def add(name, value):
            t.setdefault(name, []).append(value)

        builds = [("", self.dravel_run, self.editor_bench)]
        if self.before:
            builds.append(("before ", os.path.join(self.before, "dravel-run"),
                           os.path.join(self.before, "editor_open_bench")))
        peak = {}
        for round_ in range(self.rounds):
            for tasks, path in files.items():
                tag = "%dk" % (tasks // 1000)
                add("python " + tag, self.run(["python3", "-c", NAIVE_PYTHON, path])[0])
                add("python write " + tag,
                    self.run(["python3", "-c", NAIVE_PYTHON, path, python_saved])[0])
                if os.path.exists(self.splitter):
                    seconds, rss, _ = self.run([self.splitter, path])
                    add("splitter " + tag, seconds)
                    peak["splitter " + tag] = max(peak.get("splitter " + tag, 0), rss)
                    add("splitter write " + tag, self.run([self.splitter, path, python_saved])[0])
                for build, program, editor_program in builds:
                    seconds, rss, _ = self.run(self.dravel("--check", path, program=program))
                    add(build + "check " + tag, seconds)
                    peak[build + tag] = max(peak.get(build + tag, 0), rss)
                    add(build + "save-as " + tag,
                        self.run(self.dravel("--save-as=" + saved, path, program=program))[0])
                    if editor and tasks == 100000 and os.path.exists(editor_program):
                        seconds, _, out = self.run([editor_program, "--child", path], env=env,
                                                   capture=True)
                        add(build + "editor " + tag, seconds)
                        for line in out.splitlines():
                            if line.startswith("shown after the read: "):
                                add(build + "shown " + tag, float(line.split()[-2]) / 1e3)
                        try:
                            add(build + "editor start-up",
                                self.run([editor_program, "--startup"], env=env)[0])
                            _, _, out = self.run([editor_program, "--toggle", flat], env=env,
                                                 capture=True)
                        except RuntimeError:
                            if not build:
                                raise
                            continue  # an earlier build's bench may not have these yet
                        for line in out.splitlines():
                            if line.startswith("first toggle: "):
                                add(build + "first toggle ms", float(line.split()[-2]))
                            elif line.startswith("second toggle: "):
                                add(build + "second toggle ms", float(line.split()[-2]))
            say("load: round %d of %d done" % (round_ + 1, self.rounds))
        for path in list(files.values()) + [saved, python_saved, flat]:
            remove(path)
        say("load: medians of %d runs:" % self.rounds)
        for name in sorted(t):
            if name.endswith(" ms"):
                say("  %-25s %.1f ms" % (name, statistics.median(t[name])))
            else:
                say("  %-25s %s" % (name, secs(t[name])))
        for name in sorted(peak):
            say("  %-25s %.0f MiB" % ("peak memory " + name, peak[name] / 1024))
        if self.before:
            say("load: after / before, the same rounds:")
            for name in sorted(t):
                if not name.startswith("before ") and "before " + name in t:
                    say("  %-18s %.3f" % (name, ratio(t[name], t["before " + name])))
            for name in ("1000k", "100k"):
                if name in peak and "before " + name in peak:
                    say("  %-18s %.3f" % ("peak memory " + name,
                                          peak[name] / peak["before " + name]))
        splitter_peak = peak.get("splitter 1000k", 0)
        peak = peak.get("1000k", 0)
        if "splitter 1000k" in t:
            self.rows["check"].bound = "splitter %s (%.3f)" % (
                secs(t["splitter 1000k"]), ratio(t["splitter 1000k"], t["python 1000k"]))
            self.rows["memory"].bound = "splitter %.0f MiB" % (splitter_peak / 1024)
            self.rows["save"].bound = "splitter + write %s (%.3f)" % (
                secs(t["splitter write 1000k"]), ratio(t["splitter write 1000k"],
                                                       t["python write 1000k"]))
        if "check 1000k" in t:
            self.rows["check"].set(ratio(t["check 1000k"], t["python 1000k"]), "%.3f" % ratio(
                t["check 1000k"], t["python 1000k"]), "%s / %s" % (
                    secs(t["check 1000k"]), secs(t["python 1000k"])))
            self.rows["memory"].set(peak / 1024, "%.0f MiB" % (peak / 1024))
            self.rows["save"].set(ratio(t["save-as 1000k"], t["python write 1000k"]),
                                  "%.3f" % ratio(t["save-as 1000k"], t["python write 1000k"]),
                                  "%s / %s" % (secs(t["save-as 1000k"]),
                                               secs(t["python write 1000k"])))
        if "check 1000k" in t and "check 100k" in t:
            growth = ratio(t["check 1000k"], t["check 100k"])
            self.rows["growth"].set(growth, "%.2f" % growth, "%s / %s" % (
                secs(t["check 1000k"]), secs(t["check 100k"])))
        if "editor 100k" in t and "editor start-up" in t:
            # The open of the file: the start with it less the start without it (Qt, the
            # window), medians of the same rounds.
            opened = statistics.median(t["editor 100k"]) - statistics.median(t["editor start-up"])
            figure = opened / statistics.median(t["check 100k"])
            self.rows["editor"].set(figure, "%.2f" % figure, "(%s - %s start-up) / %s" % (
                secs(t["editor 100k"]), secs(t["editor start-up"]), secs(t["check 100k"])))
            self.rows["editor"].bound = "start-up alone %s" % secs(t["editor start-up"])
        if "first toggle ms" in t:
            first = statistics.median(t["first toggle ms"])
            self.rows["toggle"].set(first, "%.0f ms" % first, "later clicks %.0f ms" %
                                    statistics.median(t["second toggle ms"]))
            self.rows["toggle"].bound = "later clicks %.0f ms" % statistics.median(
                t["second toggle ms"])
        if "shown 100k" in t:
            shown = statistics.median(t["shown 100k"])
            self.rows["shown"].set(shown, "%.3f s" % shown)

    # The copy group

    def copy(self):
        hasher = os.path.join(self.build, "bench", "hash_bench")
        if os.path.exists(hasher):
            say("hash speed, one core: " +
                "; ".join(self.run([hasher], capture=True)[2].strip().splitlines()))
        folder = os.path.join(self.work, "copy")
        remove(folder)
        os.makedirs(folder)
        for case, measure in (("small", self.copy_small), ("large", self.copy_large),
                              ("big", self.copy_big), ("reflink", self.copy_reflink)):
            if self.cases is None or case in self.cases:
                measure(folder)
        remove(folder)

    def timed_rounds(self, what, commands, before, keep_state=False):
        """Runs each command once a round, `before(name)` ahead of each; their times. With
        `keep_state` the runs folder keeps the manifests of the runs before (what they know of
        the files they wrote)."""
        times = {name: [] for name in commands}
        self.cpu = {name: [] for name in commands}  # their CPU seconds, user and system
        for round_ in range(self.rounds):
            for name, command in commands.items():
                before(name)
                # Each run writes its manifest and keeps the files it replaces: in a runs folder
                # of the bench's own, on the work folder's file system, emptied between runs.
                if not keep_state:
                    remove(self.state)
                drop_cache_pressure()
                times[name].append(self.run(command)[0])
                self.cpu[name].append(self.runner.last_cpu)
        say("%s: medians of %d runs: %s" % (what, self.rounds, ", ".join(
            "%s %s" % (name, secs(values)) for name, values in times.items())))
        return times

    def with_before(self, commands):
        """The commands, and the earlier build's dravel-run beside ours when there is one."""
        program = os.path.join(self.before, "dravel-run") if self.before else None
        if program and os.path.exists(program):
            commands["before"] = [program] + commands["dravel-run"][1:]
        return commands

    def say_after_before(self, what, times):
        if "before" in times:
            after_before = ratio(times["dravel-run"], times["before"])
            say("%s: after / before, the same rounds: %.3f (before / cp %.2f)" %
                (what, after_before,
                 ratio(times["before"], times[[n for n in times if n.startswith("cp")][0]])))
            # Against cp alone, after / before is this same ratio: the slowest case is the row.
            row = self.rows["slower"]
            if row.figure is None or after_before > row.figure:
                row.set(after_before, "%.2f" % after_before, what)

    def set_copy_row(self, key, times, ours, theirs, flushed=True):
        """The row `key`: `ours` against `theirs` followed by a flush (or alone), with the
        figure against `theirs` alone beside it."""
        against = theirs + " && sync" if flushed else theirs
        value = ratio(times[ours], times[against])
        self.rows[key].set(value, "%.2f" % value, "%s / %s %s" % (
            secs(times[ours]), against, secs(times[against])))
        if flushed:
            self.rows[key].durable = "%.2f" % ratio(times[ours], times[theirs])
            self.rows[key].detail += " (%s %s)" % (theirs, secs(times[theirs]))

    def set_cpu_row(self, key, ours, theirs):
        value = ratio(self.cpu[ours], self.cpu[theirs])
        self.rows[key].set(value, "%.2f" % value, "CPU %s %s / %s %s" % (
            ours, secs(self.cpu[ours]), theirs, secs(self.cpu[theirs])))

    def copy_small(self, folder):
        size = 20000 * 4 * KIB
        if not enough_disk(folder, 2 * size, "copy 20,000 x 4 KiB"):
            return
        source = os.path.join(folder, "small")
        target = os.path.join(folder, "small-copy")
        make_small_files(source, 200, 100, 4 * KIB)
        task = os.path.join(folder, "small.ini")
        copy_folder_task(task, source, target)
        fresh = {"dravel-run": self.dravel(task, jobs=len(self.cores)),
                 "cp -r": ["cp", "-r", source, target],
                 "cp -r && sync": flushed(["cp", "-r", source, target], target)}
        if self.has_jobs:
            fresh["dravel-run --jobs=1"] = self.dravel(task, jobs=1)
        self.with_before(fresh)
        times = self.timed_rounds("copy 20,000 x 4 KiB, fresh", fresh, lambda _: remove(target))
        self.say_after_before("copy 20,000 x 4 KiB, fresh", times)
        self.set_copy_row("fresh", times, "dravel-run", "cp -r")
        self.set_cpu_row("cpu_fresh", "dravel-run", "cp -r")
        self.set_copy_row("jobs1_fresh", times,
                          "dravel-run --jobs=1" if self.has_jobs else "dravel-run", "cp -r")
        # The update: the target holds every file already; each tool replaces them all.
        remove(target)
        subprocess.run(["cp", "-a", source, target], check=True)
        update = dict(fresh, **{"cp -r": ["cp", "-r", source + "/.", target],
                                "cp -r && sync": flushed(["cp", "-r", source + "/.", target],
                                                         target)})
        times = self.timed_rounds("copy 20,000 x 4 KiB, update", update, lambda _: None)
        self.say_after_before("copy 20,000 x 4 KiB, update", times)
        self.set_copy_row("update", times, "dravel-run", "cp -r")
        self.set_copy_row("jobs1_update", times,
                          "dravel-run --jobs=1" if self.has_jobs else "dravel-run", "cp -r")
        self.prune_after_update(update["dravel-run"], times)
        remove(target)
        remove(source)

    def prune_after_update(self, command, times):
        """An update keeps the files it replaces (for --undo), so it frees no blocks: on a file
        system mounted with discard, the discards come when its keep folder goes, with the
        pruning of the runs folder. Each round: the update, then --prune-runs=0, timed."""
        mount = subprocess.run(["findmnt", "-n", "-o", "OPTIONS", "-T", self.work],
                               capture_output=True, text=True).stdout.strip()
        discard = "discard" in mount.split(",")
        pruned = []
        for _ in range(self.rounds):
            remove(self.state)
            self.run(command)
            drop_cache_pressure()
            pruned.append(self.run(self.dravel("--prune-runs=0"))[0])
        remove(self.state)
        note = "mounted with discard" if discard else "not mounted with discard (%s)" % mount
        say("copy 20,000 x 4 KiB, update: --prune-runs=0 afterwards, medians of %d runs: %s (%s)"
            % (self.rounds, secs(pruned), note))
        value = ratio(pruned, times["dravel-run"])
        self.rows["prune"].set(value, "%.2f" % value, "%s / %s; the work folder is %s" % (
            secs(pruned), secs(times["dravel-run"]), note))
        both = (statistics.median(times["dravel-run"]) + statistics.median(pruned)) / \
            statistics.median(times["cp -r && sync"])
        self.rows["update_pruned"].set(both, "%.2f" % both, "%s + %s / cp -r && sync %s" % (
            secs(times["dravel-run"]), secs(pruned), secs(times["cp -r && sync"])))

    # The undo group

    def undo_rounds(self, folder, files, rounds):
        """Times and peak memory of `rounds` runs that replace `files` files, each undone."""
        source = os.path.join(folder, "small")
        target = os.path.join(folder, "small-copy")
        remove(folder)
        os.makedirs(folder)
        make_small_files(source, files // 100, 100, 4 * KIB)
        subprocess.run(["cp", "-a", source, target], check=True)
        task = os.path.join(folder, "small.ini")
        copy_folder_task(task, source, target)
        builds = [("", self.dravel_run)]
        before = os.path.join(self.before, "dravel-run") if self.before else None
        if before and os.path.exists(before):
            builds.append(("before ", before))
        t, peak = {}, {}
        for _ in range(rounds):
            for build, program in builds:
                # Each round begins with an empty runs folder: --undo=last is this run's.
                remove(self.state)
                for name, command in (("run", [program, task]),
                                      ("undo", [program, "--undo=last"])):
                    drop_cache_pressure()
                    seconds, rss, _ = self.run(command)
                    t.setdefault(build + name, []).append(seconds)
                    peak.setdefault(build + name, []).append(rss)
        remove(self.state)
        remove(folder)
        return t, peak

    def undo(self):
        folder = os.path.join(self.work, "undo")
        if not enough_disk(folder if os.path.exists(folder) else self.work, 4 * 100000 * 4 * KIB,
                           "undo"):
            return
        t, peak = self.undo_rounds(folder, 20000, self.rounds)
        say("undo: medians of %d rounds: %s" % (self.rounds, ", ".join(
            "%s %s, %.0f MiB" % (name, secs(t[name]), statistics.median(peak[name]) / 1024)
            for name in sorted(t))))
        if "before undo" in t:
            say("undo: after / before, the same rounds: undo %.3f, its memory %.3f" % (
                ratio(t["undo"], t["before undo"]), ratio(peak["undo"], peak["before undo"])))
        value = ratio(t["undo"], t["run"])
        self.rows["undo"].set(value, "%.2f" % value, "%s / %s" % (secs(t["undo"]),
                                                                  secs(t["run"])))
        value = ratio(peak["undo"], peak["run"])
        self.rows["undo_memory"].set(value, "%.2f" % value, "%.0f MiB / %.0f MiB" % (
            statistics.median(peak["undo"]) / 1024, statistics.median(peak["run"]) / 1024))
        _, big = self.undo_rounds(folder, 100000, 1)
        value = statistics.median(big["undo"]) / statistics.median(peak["undo"])
        self.rows["undo_flat"].set(value, "%.2f" % value, "%.0f MiB / %.0f MiB (the run %.0f MiB)"
                                   % (statistics.median(big["undo"]) / 1024,
                                      statistics.median(peak["undo"]) / 1024,
                                      statistics.median(big["run"]) / 1024))

    def second_run(self):
        """A second run of an update that changed nothing, against rsync."""
        folder = os.path.join(self.work, "second")
        remove(folder)
        os.makedirs(folder)
        if not enough_disk(folder, 2 * 20000 * 4 * KIB, "second run 20,000 x 4 KiB"):
            return
        source = os.path.join(folder, "small")
        target = os.path.join(folder, "small-copy")
        make_small_files(source, 200, 100, 4 * KIB)
        subprocess.run(["cp", "-a", source, target], check=True)
        task = os.path.join(folder, "small.ini")
        copy_folder_task(task, source, target)
        commands = {"dravel-run": self.dravel("--skip-unchanged", task, jobs=len(self.cores)),
                    "rsync -a": ["rsync", "-a", source + "/", target + "/"],
                    "rsync -a --checksum": ["rsync", "-a", "--checksum", source + "/",
                                            target + "/"]}
        self.with_before(commands)
        self.learn(commands["dravel-run"], "second run, 20,000 x 4 KiB")
        times = self.timed_rounds("second run, 20,000 x 4 KiB, nothing changed", commands,
                                  lambda _: None, keep_state=True)
        if "before" in times:
            say("second run: after / before (size and time alone), the same rounds: %.2f" %
                ratio(times["dravel-run"], times["before"]))
        for key, theirs in (("second", "rsync -a"), ("second_sum", "rsync -a --checksum")):
            value = ratio(times["dravel-run"], times[theirs])
            self.rows[key].set(value, "%.2f" % value, "%s / %s" % (secs(times["dravel-run"]),
                                                                   secs(times[theirs])))
        remove(target)
        remove(source)
        self.second_run_npm(folder)
        remove(folder)

    def learn(self, command, what):
        """The first --skip-unchanged run over a copy made by another tool, from an empty runs
        folder: it reads both sides of each file, and records what it learnt (hashes and
        stamps) for the runs after it. Its sources must be two seconds old to be vouched for."""
        remove(self.state)
        time.sleep(2.1)
        drop_cache_pressure()
        seconds = self.run(command)[0]
        say("%s: the first run, which reads both sides and records them: %s" %
            (what, secs([seconds])))

    def npm_tree(self):
        """A real node_modules tree (installed once from npm's registry, then kept under the
        bench folder); None when npm or the registry cannot be reached."""
        tree = os.path.join(os.path.dirname(self.work.rstrip("/")), "npm-tree")
        modules = os.path.join(tree, "node_modules")
        if os.path.isdir(os.path.join(modules, ".bin")):
            return modules
        if shutil.which("npm") is None:
            say("second run, npm tree: skipped, no npm")
            return None
        os.makedirs(tree, exist_ok=True)
        packages = ["typescript@5.4.5", "eslint@8.57.0", "lodash@4.17.21", "express@4.19.2",
                    "webpack@5.91.0"]
        done = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--no-save",
                               "--prefix", tree] + packages,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode != 0 or not os.path.isdir(modules):
            say("second run, npm tree: skipped, npm install failed")
            remove(tree)
            return None
        return modules

    def second_run_npm(self, folder):
        """The same on a real npm tree: its files share few times, and .bin holds links."""
        source = self.npm_tree()
        if source is None:
            return
        target = os.path.join(folder, "npm-copy")
        subprocess.run(["cp", "-a", source, target], check=True)
        files = sum(len(names) for _, _, names in os.walk(source))
        task = os.path.join(folder, "npm.ini")
        copy_folder_task(task, source, target)
        commands = {"dravel-run": self.dravel("--skip-unchanged", task, jobs=len(self.cores)),
                    "rsync -a": ["rsync", "-a", source + "/", target + "/"],
                    "rsync -a --checksum": ["rsync", "-a", "--checksum", source + "/",
                                            target + "/"]}
        self.learn(commands["dravel-run"], "second run, npm tree")
        times = self.timed_rounds("second run, npm tree of %d files, nothing changed" % files,
                                  commands, lambda _: None, keep_state=True)
        for key, theirs in (("second_npm", "rsync -a"),
                            ("second_npm_sum", "rsync -a --checksum")):
            value = ratio(times["dravel-run"], times[theirs])
            self.rows[key].set(value, "%.2f" % value, "%s / %s" % (secs(times["dravel-run"]),
                                                                   secs(times[theirs])))
        remove(target)

    def copy_large(self, folder):
        size = 2000 * MIB
        if not enough_disk(folder, 2 * size, "copy 2,000 x 1 MiB"):
            return
        source = os.path.join(folder, "large")
        target = os.path.join(folder, "large-copy")
        make_small_files(source, 20, 100, MIB)
        task = os.path.join(folder, "large.ini")
        copy_folder_task(task, source, target)
        commands = {"dravel-run": self.dravel(task, jobs=len(self.cores)),
                    "cp -r": ["cp", "-r", source, target],
                    "cp -r && sync": flushed(["cp", "-r", source, target], target)}
        self.with_before(commands)
        times = self.timed_rounds("copy 2,000 x 1 MiB", commands, lambda _: remove(target))
        self.say_after_before("copy 2,000 x 1 MiB", times)
        self.set_copy_row("large", times, "dravel-run", "cp -r")
        remove(target)
        remove(source)

    def copy_one_file(self, folder, what, cp_command, known=False):
        """The copy of one file of 1 GiB, fresh each round. With `known`, the runs folder keeps
        the runs before: the copy then finds the source's content on record (by its stamp)."""
        source = os.path.join(folder, "big.bin")
        target = os.path.join(folder, "big-copy")
        if not os.path.exists(source):
            make_big_file(source, GIB)
        task = os.path.join(folder, "big.ini")
        copy_files_task(task, source, target)
        commands = {"dravel-run": self.dravel(task, jobs=len(self.cores)),
                    "cp": cp_command + [source, target],
                    "cp && sync": flushed(cp_command + [source, target], target)}

        def fresh(_):
            remove(target)
            os.makedirs(target)

        if known:
            # A run first puts the source on record: its stamp is then old enough to be trusted.
            remove(self.state)
            fresh(None)
            self.run(commands["dravel-run"])
        else:
            self.with_before(commands)
        times = self.timed_rounds(what, commands, fresh, keep_state=known)
        self.say_after_before(what, times)
        remove(target)
        return times

    def copy_big(self, folder):
        if not enough_disk(folder, 2 * GIB, "copy one 1 GiB file"):
            return
        times = self.copy_one_file(folder, "copy one 1 GiB file", ["cp"])
        self.set_copy_row("big", times, "dravel-run", "cp")
        remove(os.path.join(folder, "big.bin"))

    def reflink_folder(self, folder):
        """A folder on a file system with reflinks, and how to let go of it; None when none."""
        probe, clone = os.path.join(folder, "probe"), os.path.join(folder, "probe-clone")
        with open(probe, "wb") as out:
            out.write(b"x" * 4096)
        works = subprocess.run(["cp", "--reflink=always", probe, clone],
                               stderr=subprocess.DEVNULL).returncode == 0
        remove(probe)
        remove(clone)
        if works:
            return folder, lambda: None
        if os.geteuid() != 0 or shutil.which("mkfs.xfs") is None:
            say("reflink: skipped, %s has no reflinks and no XFS image can be made here "
                "(needs root and xfsprogs)" % folder)
            return None
        image, mount = os.path.join(folder, "xfs.img"), os.path.join(folder, "xfs")
        with open(image, "wb") as out:
            out.truncate(3 * GIB)
        os.makedirs(mount)
        made = subprocess.run(["mkfs.xfs", "-q", "-m", "reflink=1", image],
                              capture_output=True, text=True)
        mounted = made.returncode == 0 and subprocess.run(
            ["mount", "-o", "loop", image, mount], capture_output=True, text=True)
        if not mounted or mounted.returncode != 0:
            why = made.stderr if made.returncode != 0 else mounted.stderr
            say("reflink: skipped, no loop-mounted XFS image: %s" % why.strip())
            remove(mount)
            remove(image)
            return None

        def release():
            subprocess.run(["umount", mount], check=False)
            remove(mount)
            remove(image)

        return mount, release

    def copy_reflink(self, folder):
        if not enough_disk(folder, 3 * GIB, "reflink"):
            return
        found = self.reflink_folder(folder)
        if found is None:
            return
        place, release = found
        try:
            times = self.copy_one_file(place, "copy one 1 GiB file with reflinks",
                                       ["cp", "--reflink=never"])
            self.set_copy_row("reflink", times, "dravel-run", "cp", flushed=False)
            self.set_copy_row("reflink_sync", times, "dravel-run", "cp")
            times = self.copy_one_file(place, "copy one 1 GiB file with reflinks, the source on "
                                       "record", ["cp", "--reflink=never"], known=True)
            self.set_copy_row("reflink_known", times, "dravel-run", "cp", flushed=False)
            remove(self.state)
            remove(os.path.join(place, "big.bin"))
        finally:
            release()

    # The latency group

    def latency(self):
        folder = os.path.join(self.work, "latency")
        if not os.path.exists(self.latency_bench):
            say("editor latency: skipped, %s was not built (the GUI is off)" % self.latency_bench)
            return
        os.makedirs(folder, exist_ok=True)
        if not enough_disk(folder, 2 * 20000 * 4 * KIB, "editor latency"):
            return
        source = os.path.join(folder, "small")
        target = os.path.join(folder, "small-copy")
        remove(source)
        make_small_files(source, 200, 100, 4 * KIB)
        task = os.path.join(folder, "small.ini")
        copy_folder_task(task, source, target)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                   XDG_STATE_HOME=os.path.join(folder, "state"),
                   XDG_CONFIG_HOME=os.path.join(folder, "config"))
        figures = {"worker": [], "gui thread": []}
        for _ in range(self.rounds):
            for mode, flags in (("worker", []), ("gui thread", ["--on-gui-thread"])):
                remove(target)
                drop_cache_pressure()
                _, _, out = self.run([self.latency_bench, task] + flags, env=env, capture=True)
                figures[mode].append(dict((k, float(v)) for k, v in
                                          (line.split() for line in out.splitlines())))
        remove(target)
        remove(source)
        remove(os.path.join(folder, "state"))

        def median(mode, key):
            return statistics.median(f[key] for f in figures[mode])

        say("editor latency: p99 %.1f ms, p50 %.2f ms, max %.1f ms over %d ticks a run, run "
            "%.2f s; on the GUI thread p99 %.0f ms" %
            (median("worker", "p99_ms"), median("worker", "p50_ms"), median("worker", "max_ms"),
             median("worker", "samples"), median("worker", "run_s"),
             median("gui thread", "p99_ms")))
        p99 = median("worker", "p99_ms")
        self.rows["latency"].set(p99, "%.1f ms" % p99, "max %.1f ms; on the GUI thread %.0f ms" %
                                 (median("worker", "max_ms"), median("gui thread", "p99_ms")))

    def table(self):
        rows = list(self.rows.values())
        width = max(len(r.measure) for r in rows)
        say("")
        say("Speed targets (ratios of medians of %d interleaved runs, pinned to cores %s)" %
            (self.rounds, ",".join(str(c) for c in self.cores)))
        bound_width = max([len("bound here")] + [len(r.bound) for r in rows])
        say("%-*s  %-10s  %-10s  %-12s  %-12s  %-*s  %s" % (
            width, "measure", "figure", "target", "", "vs cp", bound_width, "bound here",
            "medians"))
        for r in rows:
            say("%-*s  %-10s  %-10s  %-12s  %-12s  %-*s  %s%s" % (
                width, r.measure, r.shown or "-", r.target_text, r.verdict(), r.durable or "-",
                bound_width, r.bound or "-", r.detail, ("  (" + r.note + ")") if r.note else ""))
        missed = [r.measure.strip() for r in rows if r.verdict() == "MISSED"]
        unmeasured = [r.measure.strip() for r in rows if r.figure is None]
        say("")
        if missed:
            say("missed: %d of %d targets: %s" % (len(missed), len(rows), "; ".join(missed)))
        else:
            say("every measured target is met")
        if unmeasured:
            say("not measured: %s" % "; ".join(unmeasured))


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    options = dict(a[2:].split("=", 1) for a in argv[1:] if a.startswith("--") and "=" in a)
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 64
    rounds = int(options.get("rounds", MIN_ROUNDS))
    groups = options.get("only", "load,copy,undo,second,latency").split(",")
    count = int(options.get("cores", min(8, len(os.sched_getaffinity(0)))))
    cores, busy = quiet_cores(count)
    say("bench: pinned to cores %s (busy over the last second: %s)" % (
        ",".join(str(c) for c in cores), ", ".join("%.0f%%" % (100 * b) for b in busy)))
    if rounds < MIN_ROUNDS:
        say("bench: %d rounds only; the targets ask for medians of at least %d" %
            (rounds, MIN_ROUNDS))
    bench = Bench(args[0], rounds, cores, options.get("before"))
    if "cases" in options:
        bench.cases = set(options["cases"].split(","))
    if "sizes" in options:
        bench.sizes = tuple(int(n) for n in options["sizes"].split(","))
    os.makedirs(bench.work, exist_ok=True)
    if "load" in groups:
        bench.load()
    if "copy" in groups:
        bench.copy()
    if "undo" in groups:
        bench.undo()
    if "second" in groups:
        bench.second_run()
    if "latency" in groups:
        bench.latency()
    bench.table()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
