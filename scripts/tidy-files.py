#!/usr/bin/env python3
"""clang-tidy-14 on files of a build's compile database, JOBS at once, each file once.

    tidy-files.py BUILD JOBS CACHE FILE...

Prints each file's findings and exits 1 when any file has one. CACHE (a folder, or "" for
none) keeps a mark for every file that clang-tidy found clean, named by the hash of all that
clang-tidy's verdict depends on: the versions of clang-tidy and clang, the file's effective
configuration (--dump-config), its compile command, and the file as the compiler sees it
(clang++-14 -E: the file and every header it includes, after the compile command's macros and
include paths). A file whose hash has a mark is not checked again: same input, same verdict.
A file with findings never gets a mark, so it is checked on every run. The checkout's own path
is taken out of the hash, so that every clone of CI shares the marks.
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time

TIDY = "clang-tidy-14"
CLANG = "clang++-14"
# Part of every hash: a change to how this script runs clang-tidy makes every mark stale.
TIDY_ARGS = ["-quiet"]
MARK_DAYS = 30


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False,
                          **kwargs)


def compile_commands(build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as db:
        entries = json.load(db)
    commands = {}
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        # clang-tidy takes a file's first command too.
        commands.setdefault(path, entry)
    return commands


def preprocess_args(entry):
    """The compile command as clang's preprocessor alone: the output goes to stdout."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    out = [CLANG]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg == "-c" or arg.startswith("-o"):
            pass
        else:
            out.append(arg)
    return out + ["-E", "-Wno-unknown-warning-option"]


def file_hash(path, entry, top, tools):
    """The hash of all that the verdict on PATH depends on, or None when it cannot be had."""
    pre = run(preprocess_args(entry), cwd=entry["directory"])
    config = run([TIDY, "--dump-config", path])
    if pre.returncode != 0 or config.returncode != 0:
        return None
    digest = hashlib.sha256()
    relocatable = top.encode() + b"/"
    for part in (tools, config.stdout, json.dumps(entry, sort_keys=True).encode(),
                 " ".join(TIDY_ARGS).encode(), pre.stdout):
        part = part.replace(relocatable, b"@top@/")
        digest.update(len(part).to_bytes(8, "little"))
        digest.update(part)
    return digest.hexdigest()


def check(path, build, entry, top, tools, cache):
    key = file_hash(path, entry, top, tools) if cache else None
    mark = os.path.join(cache, key[:2], key) if key else None
    if mark and os.path.exists(mark):
        os.utime(mark)
        return path, True, b"", True
    result = run([TIDY, "-p", build] + TIDY_ARGS + [path])
    clean = result.returncode == 0 and b"warning:" not in result.stdout \
        and b"error:" not in result.stdout
    if clean and mark:
        os.makedirs(os.path.dirname(mark), exist_ok=True)
        with open(mark + ".new", "w", encoding="utf-8") as new:
            new.write(os.path.relpath(path, top) + "\n")
        os.replace(mark + ".new", mark)
    return path, clean, result.stdout, False


def prune(cache):
    """Marks that no run has used for MARK_DAYS days go."""
    limit = time.time() - MARK_DAYS * 86400
    for folder, _, names in os.walk(cache):
        for name in names:
            mark = os.path.join(folder, name)
            try:
                if os.stat(mark).st_mtime < limit:
                    os.unlink(mark)
            except FileNotFoundError:
                pass


def main():
    build, jobs, cache = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    files = [os.path.normpath(os.path.abspath(name)) for name in sys.argv[4:]]
    top = os.getcwd()
    commands = compile_commands(build)
    tools = run([TIDY, "--version"]).stdout + run([CLANG, "--version"]).stdout
    if cache:
        os.makedirs(cache, exist_ok=True)
        prune(cache)
    failed, reused = [], 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        futures = [pool.submit(check, path, build, commands[path], top, tools, cache)
                   for path in files]
        for future in concurrent.futures.as_completed(futures):
            path, clean, output, cached = future.result()
            reused += cached
            text = output.decode(errors="replace")
            if text.strip():
                print(text, end="" if text.endswith("\n") else "\n", flush=True)
            if not clean:
                failed.append(path)
    if cache:
        print(f"clang-tidy: {reused} of {len(files)} files unchanged since a clean check "
              f"({cache})")
    for path in sorted(failed):
        print(f"clang-tidy: findings in {os.path.relpath(path, top)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
