#!/usr/bin/env python3
"""Crash tests of dravel-run (make test-crash, as root): what a run promises after a power cut,
a kill, a full runs folder and outputs that refuse their bytes.

Power cuts are the file system's shutdown ioctl without a log flush (xfs_io -x -c shutdown), on
XFS and ext4 images that the test makes and loop-mounts, at random moments of a --jobs=8 update
of a few thousand files over an old tree, and of its undo. After each cut the image is mounted
again (the journal is replayed) and checked: every file is wholly old or wholly new, every new
file has its record, no staged file is left once the next run or undo has been, and the undo
gives the old tree back byte for byte. Kills are SIGKILL at random moments, checked the same way.
Each section is skipped, saying why, where it cannot be done (not root, no loop devices).

The test mounts in a mount namespace of its own: a namespace made elsewhere while an image is
mounted (a service, a sandbox) would hold a copy of its mount, so that the unmount after a cut
leaves the cut file system alive and the next mount takes it again, giving EIO for everything.

Prints one line per section and the count of cuts and kills; exits 1 on the first loss.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FOLDERS = 30
FILES_PER_FOLDER = 100


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


class Loss(Exception):
    pass


def make_tree(root, tag, size):
    """FOLDERS x FILES_PER_FOLDER files whose bytes tell the tree and the file apart."""
    for d in range(FOLDERS):
        folder = os.path.join(root, "d%02d" % d)
        os.makedirs(folder, exist_ok=True)
        for f in range(FILES_PER_FOLDER):
            seed = ("%s %d %d " % (tag, d, f)).encode()
            data = (seed * (size // len(seed) + 1))[:size]
            path = os.path.join(folder, "f%03d" % f)
            with open(path, "wb") as out:
                out.write(data)
            os.utime(path, (1700000000 + f, 1700000000 + d * 1000 + f))


def listing(root):
    """Every entry below root: kind, mode, time and SHA-256 of files."""
    result = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if os.path.isdir(path):
                result[rel] = ("folder", st.st_mode & 0o7777)
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                result[rel] = ("file", st.st_mode & 0o7777, st.st_mtime_ns, st.st_size, digest)
    return result


def task_file(path, source, target):
    with open(path, "w") as out:
        out.write("""[main]
type = root
task_name = "crash test"
enabled = true
priority = 0
sub_task_count = 1

[main.0000]
type = copy_folder
task_name = "update"
enabled = true
priority = 0
source_folder = "%s"
target_folder = "%s"
""" % (source, target))


def manifests(state):
    runs = os.path.join(state, "dravel", "runs")
    if not os.path.isdir(runs):
        return []
    return sorted(os.path.join(runs, n) for n in os.listdir(runs) if n.endswith(".jsonl"))


def records(manifest):
    out = []
    with open(manifest, "rb") as f:
        for line in f.read().split(b"\n"):
            try:
                out.append(json.loads(line))
            except ValueError:
                pass  # a last line cut off
    return out


class Case:
    """An old tree, a new tree and the task that puts the new one over the old one."""

    def __init__(self, root, dravel, size):
        self.root = root
        self.dravel = dravel
        self.src = os.path.join(root, "src")
        self.dst = os.path.join(root, "dst")
        self.state = os.path.join(root, "state")
        self.ini = os.path.join(root, "update.ini")
        make_tree(self.src, "new", size)
        make_tree(self.dst, "old", size)
        self.old = listing(self.dst)
        self.new = listing(self.src)
        task_file(self.ini, self.src, self.dst)

    def env(self):
        env = dict(os.environ)
        env["XDG_STATE_HOME"] = self.state
        return env

    def start(self, *args):
        return subprocess.Popen([self.dravel] + list(args), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=self.env(), cwd=self.root)

    def dravel_run(self, *args):
        return run([self.dravel] + list(args), env=self.env(), cwd=self.root)

    def check_whole(self, what):
        """Each file old or new, whole; each new one recorded."""
        now = listing(self.dst)
        if len(now) < FOLDERS * FILES_PER_FOLDER:
            raise Loss("%s: only %d entries can be read below %s" % (what, len(now), self.dst))
        recorded = set()
        for manifest in manifests(self.state):
            for r in records(manifest):
                if r.get("record") in ("file_created", "file_replaced"):
                    recorded.add(os.path.relpath(r["path"], self.dst))
        for rel, entry in now.items():
            if entry[0] != "file":
                continue
            name = os.path.basename(rel)
            if name.startswith(".dravel-"):
                continue  # staged: removed by the next run or undo
            old = self.old.get(rel)
            new = self.new.get(rel)
            if old and entry[4] == old[4]:
                continue
            if new and entry[4] == new[4]:
                if rel not in recorded:
                    raise Loss("%s: %s is new but has no record" % (what, rel))
                continue
            raise Loss("%s: %s is neither old nor new (%d bytes)" % (what, rel, entry[3]))

    def undo_gives_back(self, what):
        result = self.dravel_run("--undo=last")
        # Killed before its manifest was made: nothing may have changed then.
        if result.returncode == 2 and "there is no run to undo" in result.stderr:
            return self.check_old(what, result.stderr)
        if result.returncode != 0:
            raise Loss("%s: the undo ended with %d:\n%s" % (what, result.returncode,
                                                            result.stderr[-2000:]))
        self.check_old(what, result.stderr)

    def check_old(self, what, told=""):
        now = listing(self.dst)
        if now != self.old:
            missing = sorted(set(self.old) - set(now))[:5]
            extra = sorted(set(now) - set(self.old))[:5]
            changed = sorted(k for k in self.old if k in now and now[k] != self.old[k])[:5]
            raise Loss("%s: the old tree is not back: missing %s, extra %s, changed %s %s\n%s" %
                       (what, missing, extra, changed,
                        [(now[k], self.old[k]) for k in changed[:2]], told[-2000:]))

    def reset(self):
        shutil.rmtree(self.dst)
        shutil.rmtree(self.state, ignore_errors=True)
        shutil.copytree(os.path.join(self.root, "dst.old"), self.dst, copy_function=shutil.copy2)
        for rel, entry in self.old.items():
            if entry[0] == "file":
                os.utime(os.path.join(self.dst, rel), ns=(entry[2], entry[2]))


class Image:
    """A file system of its own, loop-mounted, that can be cut off as by a power cut."""

    def __init__(self, work, kind):
        self.kind = kind
        self.image = os.path.join(work, kind + ".img")
        self.mount = os.path.join(work, kind)
        os.makedirs(self.mount, exist_ok=True)
        with open(self.image, "wb") as f:
            f.truncate(768 << 20)
        mkfs = ["mkfs.xfs", "-q", "-f", self.image] if kind == "xfs" else \
            ["mkfs.ext4", "-q", "-F", self.image]
        made = run(mkfs)
        if made.returncode != 0:
            raise RuntimeError("%s: %s" % (" ".join(mkfs), made.stderr.strip()))
        self.mount_it()

    def mount_it(self):
        mounted = run(["mount", "-o", "loop", self.image, self.mount])
        if mounted.returncode != 0:
            raise RuntimeError("no loop device to mount %s on: %s" % (self.image,
                                                                      mounted.stderr.strip()))

    def cut(self):
        """The power cut: nothing more reaches the disk, not even the journal in memory."""
        cut = run(["xfs_io", "-x", "-c", "shutdown", self.mount])
        if cut.returncode != 0:
            raise RuntimeError("xfs_io shutdown on %s: %s" % (self.kind, cut.stderr.strip()))

    def remount(self):
        why = ""
        for _ in range(100):
            unmounted = run(["umount", self.mount])
            if unmounted.returncode == 0:
                break
            why = unmounted.stderr.strip()
            time.sleep(0.1)
        else:
            raise RuntimeError("cannot unmount %s after the cut: %s" % (self.mount, why))
        self.mount_it()
        try:
            os.listdir(self.mount)
        except OSError as error:
            raise RuntimeError("%s is still the cut file system after its remount (%s): a mount "
                               "namespace elsewhere holds the image" % (self.mount, error))

    def close(self):
        run(["umount", self.mount])


def power_cuts(args, work, kind, counts):
    try:
        image = Image(work, kind)
    except RuntimeError as why:
        print("test-crash: %s power cuts skipped: %s" % (kind, why))
        return
    try:
        root = os.path.join(image.mount, "case")
        os.makedirs(root)
        case = Case(root, args.dravel, 4096)
        shutil.copytree(case.dst, os.path.join(root, "dst.old"), copy_function=shutil.copy2)
        run(["sync"])
        for n in range(args.cuts):
            what = "%s cut %d of the update" % (kind, n + 1)
            process = case.start("--jobs=8", case.ini)
            time.sleep(random.uniform(0.05, 0.6))
            image.cut()
            process.kill()
            process.wait()
            image.remount()
            case.check_whole(what)
            case.undo_gives_back(what)
            if any(n.startswith(".dravel-") for _, _, fs in os.walk(case.dst) for n in fs):
                raise Loss("%s: staged files are left after the undo" % what)
            counts["cuts"] += 1
            # The same during an undo: a whole update first, then a cut undo, then the rest.
            case.reset()
            run(["sync"])
            done = case.dravel_run("--jobs=8", case.ini)
            if done.returncode != 0:
                raise Loss("%s: the update ended with %d: %s" % (what, done.returncode,
                                                                 done.stderr[-2000:]))
            run(["sync"])
            what = "%s cut %d of the undo" % (kind, n + 1)
            process = case.start("--undo=last")
            time.sleep(random.uniform(0.02, 0.4))
            image.cut()
            process.kill()
            process.wait()
            image.remount()
            case.undo_gives_back(what)
            counts["cuts"] += 1
            case.reset()
            run(["sync"])
        print("test-crash: %s: %d power cuts, nothing lost" % (kind, 2 * args.cuts))
    finally:
        image.close()


def kills(args, work, counts):
    # On a file system in memory: a kill does not depend on the disk, and a flush there costs
    # nothing, so that a hundred kills take a minute or two on a busy machine.
    root = os.path.join(work, "kills")
    os.makedirs(root)
    mounted = run(["mount", "-t", "tmpfs", "-o", "size=512m", "tmpfs", root])
    if mounted.returncode != 0:
        print("test-crash: the kills run on %s: %s" % (root, mounted.stderr.strip()))
    try:
        kills_in(args, root, counts)
    finally:
        if mounted.returncode == 0:
            run(["umount", root])


def kills_in(args, root, counts):
    case = Case(root, args.dravel, 4096)
    shutil.copytree(case.dst, os.path.join(root, "dst.old"), copy_function=shutil.copy2)
    deadline = time.time() + args.kill_seconds
    n = 0
    while n < args.kills and (n < 100 or time.time() < deadline):
        n += 1
        jobs = random.choice(["--jobs=8", "--jobs=8", "--jobs=1"])
        what = "kill %d (%s)" % (n, jobs)
        process = case.start(jobs, case.ini)
        time.sleep(random.uniform(0.0, 0.4))
        process.send_signal(signal.SIGKILL)
        process.wait()
        case.check_whole(what)
        if n % 5 == 0:
            # A kill of the undo too, then an undo that finishes it.
            undo = case.start("--undo=last")
            time.sleep(random.uniform(0.0, 0.2))
            undo.send_signal(signal.SIGKILL)
            undo.wait()
            counts["kills"] += 1
        case.undo_gives_back(what)
        if any(n2.startswith(".dravel-") for _, _, fs in os.walk(case.dst) for n2 in fs):
            raise Loss("%s: staged files are left after the undo" % what)
        counts["kills"] += 1
        case.reset()
    print("test-crash: %d kills, nothing lost" % counts["kills"])


def full_runs_folder(args, work):
    root = os.path.join(work, "full")
    os.makedirs(root)
    case = Case(root, args.dravel, 512)
    shutil.copytree(case.dst, os.path.join(root, "dst.old"), copy_function=shutil.copy2)
    os.makedirs(case.state)
    mounted = run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", case.state])
    if mounted.returncode != 0:
        print("test-crash: the full runs folder skipped: %s" % mounted.stderr.strip())
        return
    try:
        result = case.dravel_run("--jobs=8", case.ini)
        if result.returncode != 3 or "the manifest" not in result.stderr:
            raise Loss("a full runs folder: exit %d, %s" % (result.returncode, result.stderr[-800:]))
        case.check_whole("a full runs folder")
        run(["mount", "-o", "remount,size=64m", case.state])
        case.undo_gives_back("a full runs folder")
    finally:
        run(["umount", case.state])
    print("test-crash: a full runs folder stops the run (exit 3), nothing lost")


def full_outputs(args, work):
    root = os.path.join(work, "outputs")
    os.makedirs(root)
    case = Case(root, args.dravel, 64)
    for option in ("--report=/dev/full", "--log-file=/dev/full"):
        result = case.dravel_run(option, case.ini)
        if result.returncode != 3 or "is not whole" not in result.stderr:
            raise Loss("%s: exit %d, %s" % (option, result.returncode, result.stderr[-800:]))
        case.dravel_run("--undo=last")
    print("test-crash: --report and --log-file on /dev/full end with exit 3 and a warning")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dravel", required=True)
    parser.add_argument("--cuts", type=int, default=5, help="power cuts of each kind")
    parser.add_argument("--kills", type=int, default=100)
    parser.add_argument("--kill-seconds", type=float, default=180)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    args.dravel = os.path.abspath(args.dravel)
    if os.geteuid() != 0:
        print("test-crash: seed %d" % args.seed)
        print("test-crash: skipped: mounting images and tmpfs needs root")
        return 0
    own = os.environ.get("DRAVEL_CRASH_NAMESPACE") == "own"
    if not own and run(["unshare", "--mount", "--propagation", "private", "true"]).returncode == 0:
        os.environ["DRAVEL_CRASH_NAMESPACE"] = "own"
        command = [sys.executable, "-B", os.path.abspath(__file__)] + sys.argv[1:] + \
            ["--seed", str(args.seed)]
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private"] + command)
    random.seed(args.seed)
    print("test-crash: seed %d" % args.seed)
    if not own:
        print("test-crash: mounts in the caller's mount namespace: unshare --mount failed")
    counts = {"cuts": 0, "kills": 0}
    work = tempfile.mkdtemp(prefix="dravel-crash-")
    try:
        full_outputs(args, work)
        full_runs_folder(args, work)
        kills(args, work, counts)
        for kind in ("xfs", "ext4"):
            power_cuts(args, work, kind, counts)
    except Loss as loss:
        print("test-crash: LOST: %s" % loss)
        print("test-crash: the trees are kept in %s" % work)
        return 1
    except RuntimeError as why:
        print("test-crash: the test could not go on: %s" % why)
        return 1
    print("test-crash: %d power cuts and %d kills, none lost anything" % (counts["cuts"],
                                                                           counts["kills"]))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
