#!/usr/bin/python
# -*- coding: utf-8 -*-

# Copyright: (c) 2026, the Dravel developers
# MIT License (see LICENSE at the top of the Dravel sources)
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type


DOCUMENTATION = r'''
---
module: dravel_run
short_description: Run a Dravel task file on the managed host, preview it, or undo it
description:
  - Runs C(dravel-run) on the managed host with a task file and reads the JSON report it
    writes (C(--report)), so that the task's result tells what the update did - how many files
    it created and replaced, the commands it ran with their exit codes, the steps that failed,
    and on request the files themselves.
  - C(changed) is true when some file was created or replaced. Commands of the task file run
    every time and do not count as a change; with I(skip_unchanged) (the default) a second run
    of the same update changes nothing and reports C(changed=false).
  - Every warning of the run becomes a warning of the task. A run that changed files but cannot
    be undone (its manifest is missing, empty or unreadable, or the old content of a replaced
    file could not be kept) fails the task unless I(require_undo=false).
  - In check mode the task file is previewed with C(--dry-run); nothing on the host changes,
    nothing is started, and the result tells what a real run would create and replace.
  - With I(state=undone) the run that a manifest recorded is taken back (C(--undo)).
  - Questions of the task file (notifications) are never asked interactively; I(answer) answers
    them all.
version_added: "1.0.0"
author:
  - The Dravel developers (@dravel)
requirements:
  - C(dravel-run) on the managed host (the C(dravel) package, or the binary alone).
options:
  task_file:
    description:
      - The task file on the managed host. Relative paths inside it are taken from I(workdir).
      - Required with I(state=applied).
    type: path
  workdir:
    description:
      - The folder C(dravel-run) changes to before it opens the task file (C(--workdir)); the
        folder of the release, when the task file names its sources relative to it.
    type: path
  state:
    description:
      - C(applied) runs the task file (or previews it in check mode).
      - C(undone) takes back the run recorded by I(manifest) (C(--undo)).
    type: str
    choices: [applied, undone]
    default: applied
  manifest:
    description:
      - With I(state=undone), the manifest of the run to take back, or C(last) for the newest
        run on the host.
      - With I(state=applied), where the run writes its manifest (C(--manifest)); by default
        C(dravel-run) chooses.
    type: str
  answer:
    description:
      - The answer to every notification of the task file (C(--yes) or C(--no)). A notification
        answered No stops the run, and the task fails.
    type: bool
    default: false
  skip_unchanged:
    description:
      - Leave a destination alone whose content equals its source's (C(--skip-unchanged)), with
        no copy and no backup. The size is only the first look; a destination of the source's
        size is read and compared with it, whatever the times, so a file changed with its size
        and time kept (the files of an npm pack or a reproducible build share one time) is
        never taken for unchanged. A destination that an earlier run wrote or compared, and
        that nobody touched since (its size, times and inode as the manifest recorded them), is
        known by the recorded hash and not read again. A destination of the same bytes whose permission bits or
        modification time differ gets its source's without a copy (recorded, so that an undo
        gives the old ones back); it is listed as unchanged, and the run reports C(changed=true),
        since its mode or time changed.
        Without it every file is copied and every run reports C(changed=true).
    type: bool
    default: true
  checksum:
    description:
      - As I(skip_unchanged) (C(--checksum)), but both files of each pair of one size are read
        and compared, whatever the records of earlier runs say.
    type: bool
    default: false
  allow_failed_steps:
    description:
      - C(dravel-run) ends with status 3 when the run was done but some steps failed (a copy
        that could not be made, a command that ended with a non-zero code). By default the task
        then fails; with C(true) it succeeds and the steps are listed in I(failed_steps).
    type: bool
    default: false
  require_undo:
    description:
      - Fail the task when the run changed files but could not be undone - its manifest is
        missing, empty or no manifest of a run, or the old content of a replaced file could not
        be kept (a full state folder). The run has happened then; the result says why it cannot
        be taken back.
      - With C(false) such a run only warns.
    type: bool
    default: true
  lists:
    description:
      - The result gives the number of files created, replaced, left alone and so on in
        I(counts); the lists of their paths are returned only when named here, as they name
        every file of a release. C(all) names them all; C(log) returns the run's log in
        I(stdout) also when the task succeeds.
    type: list
    elements: str
    choices: [created, replaced, unchanged, folders_created, undone, log, all]
    default: []
  diff_content:
    description:
      - In diff mode, besides the list of the files that are (or would be) created and
        replaced, give the change of content of each such text file of at most 100 KiB.
    type: bool
    default: false
  journal:
    description:
      - A file on the host in which the module notes the run it starts (its task file, report
        and manifest) before it starts it. Whoever gets the task's result removes it again
        (the role C(dravel_update) does, or C(rollout.yml) at the end of a batch); one that is
        still there at the next run tells of a run whose result never reached the controller,
        because the connection was lost while it ran. What is done with it is I(interrupted).
      - Requires I(report), which must outlive the task.
    type: path
  interrupted:
    description:
      - What to do, with I(journal), about a run that an earlier task started but whose result
        was lost. It is always examined (its report and its manifest tell how far it got, and
        I(interrupted) in the result says so).
      - C(report) warns and goes on with the run. C(undo) first takes that run back with its
        manifest, and fails the task when it cannot be taken back (the journal then stays, for
        the next try). C(fail) fails the task and leaves the journal.
      - In check mode the earlier run is only reported.
    type: str
    choices: [report, undo, fail]
    default: report
  report:
    description:
      - Keep the run's JSON report at this path on the managed host (it is appended to when it
        exists). By default it is written to the module's temporary folder and removed.
    type: path
  log_file:
    description:
      - Append the run's log to this file on the managed host too (C(--log-file)).
    type: path
  executable:
    description:
      - The C(dravel-run) program on the managed host. By default it is looked for on the
        C(PATH) and in C(/usr/bin).
    type: path
notes:
  - The module runs C(dravel-run) directly, never through a shell; its options and the paths
    are passed as separate arguments.
  - C(dravel-run) exit statuses are kept in I(rc) - 0 done, 1 a notification was answered No,
    2 a file could not be opened, read or written, 3 done but some steps failed, 4 another run
    holds a destination (versions that lock them), 64 a usage error, 128+N stopped by signal N
    at a safe point. A C(dravel-run) killed by signal N (it
    could not stop by itself, as after SIGKILL) has I(rc) -N and I(signal) N.
  - The role C(dravel_update) beside this module puts the release and the task file on the
    host, runs this module and undoes the run in a C(rescue) when it fails.
  - The events behind the counts are those of the JSON report, whose schema is docs/report.md
    of the Dravel sources (installed as /usr/share/doc/dravel/report.md); the manifest's is
    docs/manifest.md.
attributes:
  check_mode:
    support: full
    description: Runs C(dravel-run --dry-run) and reports what would change.
  diff_mode:
    support: full
    description:
      - Lists the files the run created and replaced (in check mode, would create and replace)
        and, with I(diff_content), the changes of content of the small text files among them.
  platform:
    platforms: posix
    support: full
    description: Any host that C(dravel-run) runs on.
'''

EXAMPLES = r'''
- name: Put release 2 in place
  dravel_run:
    task_file: /var/lib/dravel/releases/2/update.ini
    workdir: /var/lib/dravel/releases/2
    answer: true
  register: update

- name: Show what was replaced and where the old files went
  ansible.builtin.debug:
    msg: "{{ item.path }} -> {{ item.backup }}"
  loop: "{{ update_with_lists.replaced }}"
  vars:
    update_with_lists: "{{ update }}"
  when: update.replaced is defined

- name: Put release 2 in place and return the replaced files
  dravel_run:
    task_file: /var/lib/dravel/releases/2/update.ini
    workdir: /var/lib/dravel/releases/2
    answer: true
    lists: [replaced]

- name: Preview the update only, with the changes of the small text files
  dravel_run:
    task_file: /var/lib/dravel/releases/2/update.ini
    workdir: /var/lib/dravel/releases/2
    diff_content: true
  check_mode: true
  diff: true

- name: A run whose failed steps are reported but do not fail the task
  dravel_run:
    task_file: /srv/jobs/refresh.ini
    allow_failed_steps: true

- name: Take the newest run on this host back
  dravel_run:
    state: undone
    manifest: last

- name: Take back the run registered above
  dravel_run:
    state: undone
    manifest: "{{ update.manifest }}"
'''

RETURN = r'''
changed:
  description: Some file was created or replaced (in check mode, would be).
  returned: always
  type: bool
  sample: true
rc:
  description: The exit status of C(dravel-run); -N when it was killed by signal N.
  returned: always
  type: int
  sample: 0
signal:
  description: The signal that killed C(dravel-run).
  returned: when it was killed by a signal
  type: int
  sample: 9
cmd:
  description: The command that was run, one word each.
  returned: always
  type: list
  elements: str
  sample: [/usr/bin/dravel-run, --skip-unchanged, --yes, --report=/tmp/ansible/report.jsonl, --, update.ini]
result:
  description:
    - How the run ended, from its report - C(done), C(failed_steps), C(answered_no) or
      C(stopped); empty when the report has no end (the run could not start, or was killed).
  returned: always
  type: str
  sample: done
counts:
  description:
    - How many files the run created, replaced and left alone, the folders it made, the
      commands it ran, its failed steps and warnings, and for an undo the steps that took the
      run back and the files it refused to touch.
  returned: always
  type: dict
  sample: {created: 1, replaced: 3, unchanged: 4990, folders_created: 1, commands: 2, failed_steps: 0,
           warnings: 0, undone: 0, refused: 0}
created:
  description: The files the run created (would create, in check mode).
  returned: when I(lists) names it
  type: list
  elements: str
  sample: [/opt/app/data/new.map]
replaced:
  description:
    - The files the run replaced. I(backup) is where the old file was moved when it was in use
      (a running program), else null.
  returned: when I(lists) names it
  type: list
  elements: dict
  contains:
    path:
      description: The file that was replaced.
      type: str
    backup:
      description: Where its old version now is, or null.
      type: str
    holders:
      description:
        - The processes that held the file in use (and may still run from the backup), as the
          report's C(copy_finished) names them; absent when nobody held it or C(dravel-run) is
          too old to tell.
      type: raw
  sample: [{path: /opt/app/bin/tool, backup: /opt/app/bin/backup/tool_old0}]
unchanged:
  description: The files left alone because they already equal their source (I(skip_unchanged)).
  returned: when I(lists) names it
  type: list
  elements: str
  sample: [/opt/app/bin/readme.txt]
folders_created:
  description: The folders the run made.
  returned: when I(lists) names it
  type: list
  elements: str
  sample: [/opt/app/data/maps]
commands:
  description:
    - The programs and commands the run started, in order. I(rc) is the exit code, null when it
      could not be started (I(error) then says why).
  returned: always
  type: list
  elements: dict
  contains:
    task:
      description: The name of the task that ran it.
      type: str
    command:
      description: The shell command, or the program with its command line.
      type: str
    rc:
      description: Its exit code.
      type: int
    error:
      description: Why it could not be started.
      type: str
  sample: [{task: pack maps, command: "cp level1.map /opt/app/packed/level1.pak", rc: 0}]
failed_steps:
  description: The steps that failed, in order, each with its task, what failed and why.
  returned: always
  type: list
  elements: dict
  sample: [{task: install program, what: /srv/release/bin/tool, error: "/srv/release/bin/tool not found"}]
undone:
  description:
    - With I(state=undone), the steps that took the run back, in order - C(restore_started) (a
      replaced file gets its old content again), C(file_moved) (a backup back to its old name),
      C(file_removed) and C(folder_removed) (what the run had made), C(read_only_set).
  returned: when I(lists) names it
  type: list
  elements: dict
  contains:
    step:
      description: The step, as the report names its event.
      type: str
    path:
      description: The file or folder it changed.
      type: str
  sample: [{step: file_moved, path: /opt/app/bin/tool}, {step: file_removed, path: /opt/app/data/new.map}]
refused:
  description:
    - With I(state=undone), the files the undo left as they are, and why (a file whose content
      changed since the run is not touched). The task then fails unless I(allow_failed_steps).
  returned: always
  type: list
  elements: dict
  sample: [{path: /opt/app/etc/app.conf, error: "its content changed since the run"}]
undoable:
  description:
    - Whether the run can be taken back - false when it changed files and its manifest is
      missing, empty or unreadable, or the old content of a replaced file was not kept.
  returned: with I(state=applied), when not in check mode
  type: bool
  sample: true
undo_problems:
  description: Why the run cannot be taken back, the first 20 reasons.
  returned: when I(undoable) is false
  type: list
  elements: str
  sample: ["the old content of /opt/app/bin/tool was not kept"]
interrupted:
  description:
    - With I(journal), the run that an earlier task started and whose result was lost - its
      task file, when it started, its manifest, whether it finished and how (I(result)), what
      it changed, and what was done about it (I(action) - C(reported), C(undone),
      C(nothing to undo) or C(failed)).
  returned: when such a run was found
  type: dict
  sample: {task_file: /var/lib/dravel/releases/2.ini, started: "2026-12-26T07:40:00Z", finished: true,
           result: done, created: 2, replaced: 3, manifest: /root/.local/state/dravel/runs/x.jsonl,
           action: undone}
manifest:
  description: The manifest the run wrote (the path to give I(manifest) for an undo), if any.
  returned: when the run wrote one
  type: str
  sample: /root/.local/state/dravel/runs/20261222-104737-123-update.jsonl
summary:
  description: The counts of the report's last event (files copied, created, skipped, bytes, backups, commands, failed steps, seconds).
  returned: when the report has an end
  type: dict
  sample: {files_copied: 3, files_created: 1, files_skipped: 12, bytes_copied: 40960, backups: 1, commands: 2, failed_steps: 0, elapsed: 0.08}
journal:
  description: The journal this run was noted in (I(journal)), to be removed by whoever gets the result.
  returned: when the module wrote one
  type: str
report:
  description: The path of the kept report (I(report)).
  returned: when I(report) was given
  type: str
stdout:
  description: The log of the run (its last 200 lines when the task failed).
  returned: when the task failed, or when I(lists) names C(log)
  type: str
stderr:
  description: What C(dravel-run) wrote on standard error (the failed steps, a usage error).
  returned: always
  type: str
msg:
  description: What went wrong, when the task failed.
  returned: on failure
  type: str
'''

import json
import os
import tempfile
import time

from ansible.module_utils.basic import AnsibleModule


EXIT_DONE = 0
EXIT_ANSWERED_NO = 1
EXIT_FILE_ERROR = 2
EXIT_FAILED_STEPS = 3
EXIT_BUSY = 4
EXIT_USAGE = 64

LISTS = ('created', 'replaced', 'unchanged', 'folders_created', 'undone')
# The log lines kept in the result of a failed task.
FAILED_LOG_LINES = 200
# Ansible's own limit for a diff of content (MAX_FILE_SIZE_FOR_DIFF).
MAX_DIFF_SIZE = 104448
MAX_UNDO_PROBLEMS = 20


def read_json_lines(path, start=0, what='line'):
    """The JSON objects of a JSON Lines file from byte `start` on, in order; raises ValueError
    naming a line that is no JSON object. A last line without its line feed (cut off by a kill)
    is left out."""
    objects = []
    with open(path, 'rb') as data:
        data.seek(start)
        for number, line in enumerate(data, 1):
            if not line.endswith(b'\n'):
                break
            line = line.strip()
            if not line:
                continue
            try:
                parsed = json.loads(line.decode('utf-8'))
            except ValueError as error:
                raise ValueError('%s %d: %s' % (what, number, error))
            if not isinstance(parsed, dict):
                raise ValueError('%s %d is no JSON object' % (what, number))
            objects.append(parsed)
    return objects


def read_report(path, start=0):
    """The report's events from byte `start` on, in order."""
    if not os.path.exists(path):
        return []
    return read_json_lines(path, start)


def command_text(event):
    if event.get('shell'):
        return event.get('command', '')
    return ' '.join(w for w in (event.get('program', ''), event.get('command_line', '')) if w)


# What copy_finished's result says became of a destination.
CREATED = ('new',)
REPLACED = ('replace', 'replace_read_only', 'in_use')
UNCHANGED = ('unchanged',)
# The steps of an undo that change a file or a folder.
UNDO_CHANGES = ('restore_started', 'file_moved', 'file_removed', 'folder_removed',
                'read_only_set')


def summarise(events):
    """What the update did, from its events (those of a run and those of a preview alike).

    Each copy that is put in place ends with a copy_finished event that says what became of its
    destination. The files of a folder copied as a whole, and the reports of older versions of
    dravel-run, have only file_copied and file_skipped events; they are counted from those."""
    out = dict(created=[], replaced=[], unchanged=[], folders_created=[], commands=[],
               failed_steps=[], undone=[], refused=[], warnings=[], result='', sources={},
               kept={})
    finished = {}        # destination -> (what became of it, backup)
    copied = []          # (destination, created) of file_copied
    skipped = []         # destinations of file_skipped
    attributes_set = False  # a file_skipped whose file got its source's mode and time
    backups = {}         # path -> backup, of moved_to_backup
    holders = {}         # destination -> the processes that held it (copy_finished)
    started = []
    for event in events:
        kind = event.get('event')
        if kind == 'copy_finished':
            finished[event.get('destination')] = (event.get('result'), event.get('backup'))
            if event.get('holders'):
                holders[event.get('destination')] = event.get('holders')
            out['sources'][event.get('destination')] = event.get('source')
        elif kind == 'file_copied':
            copied.append((event.get('destination'), event.get('created')))
            out['sources'][event.get('destination')] = event.get('source')
            if event.get('kept'):
                out['kept'][event.get('destination')] = event.get('kept')
        elif kind == 'file_skipped':
            skipped.append(event.get('destination'))
            attributes_set = attributes_set or bool(event.get('attributes_set'))
        elif kind == 'moved_to_backup':
            backups[event.get('path')] = event.get('backup')
        elif kind == 'folder_created':
            out['folders_created'].append(event.get('path'))
        elif kind == 'command_started':
            started.append(dict(task=event.get('task', ''), command=command_text(event),
                                rc=None))
            out['commands'].append(started[-1])
        elif kind in ('command_exited', 'command_not_started') and started:
            # The end of the latest command: commands run one after the other.
            if kind == 'command_exited':
                started[-1]['rc'] = event.get('code')
            else:
                started[-1]['error'] = event.get('error', '')
        elif kind == 'step_failed':
            out['failed_steps'].append(dict(task=event.get('task', ''),
                                            what=event.get('what', ''),
                                            error=event.get('error', '')))
        elif kind == 'warning':
            out['warnings'].append(event.get('text', ''))
        elif kind in UNDO_CHANGES:
            out['undone'].append(dict(step=kind, path=event.get('path')))
        elif kind == 'undo_refused':
            out['refused'].append(dict(path=event.get('path'), error=event.get('error', '')))
        elif kind == 'run_finished':
            out['result'] = event.get('result', '')
            out['summary'] = dict((key, event[key]) for key in (
                'files_copied', 'files_created', 'files_skipped', 'bytes_copied', 'backups',
                'commands', 'failed_steps', 'elapsed') if key in event)
        if event.get('manifest'):
            out['manifest'] = event.get('manifest')
    seen = set()
    for destination, (result, backup) in finished.items():
        seen.add(destination)
        if result in CREATED:
            out['created'].append(destination)
        elif result in REPLACED:
            out['replaced'].append(dict(path=destination,
                                        backup=backup or backups.get(destination)))
            if destination in holders:
                # The programs that may still run from the backup.
                out['replaced'][-1]['holders'] = holders[destination]
        elif result in UNCHANGED:
            out['unchanged'].append(destination)
    for destination, created in copied:
        if destination in seen:
            continue
        seen.add(destination)
        # A file in use was moved to backup first: its copy makes a new file, which replaces
        # the old one all the same.
        if created and destination not in backups:
            out['created'].append(destination)
        else:
            out['replaced'].append(dict(path=destination, backup=backups.get(destination)))
    out['unchanged'].extend(d for d in skipped if d not in seen)
    out['changed'] = bool(out['created'] or out['replaced'] or out['undone'] or attributes_set)
    return out


def counts_of(outcome):
    return dict((name, len(outcome[name])) for name in LISTS + (
        'commands', 'failed_steps', 'warnings', 'refused'))


def undo_problems(manifest):
    """Why the run that `manifest` records cannot be taken back; empty when it can."""
    if not manifest:
        return ['the run named no manifest']
    try:
        records = read_json_lines(manifest, what='line')
    except (IOError, OSError) as error:
        return ['its manifest %s cannot be read: %s' % (manifest, error)]
    except ValueError as error:
        return ['its manifest %s is damaged: %s' % (manifest, error)]
    if not records or records[0].get('record') != 'run':
        return ['its manifest %s is %s' % (manifest, 'empty' if not records else
                                           'no manifest of a run')]
    problems = []
    for record in records:
        kept = record.get('kept') or record.get('backup')
        if record.get('record') == 'file_replaced' and not kept:
            problems.append('the old content of %s was not kept' % record.get('path'))
    return problems


def failure_message(rc, outcome, stderr):
    said = stderr.strip() or 'no message'
    if rc < 0:
        return 'dravel-run was killed by signal %d%s' % (
            -rc, '' if said == 'no message' else ': ' + said)
    if rc == EXIT_FAILED_STEPS:
        steps = outcome['failed_steps'] + [dict(task='undo', what=r['path'], error=r['error'])
                                           for r in outcome['refused']]
        shown = '; '.join('[%s] %s: %s' % (s['task'], s['what'], s['error']) for s in steps[:5])
        more = ' and %d more' % (len(steps) - 5) if len(steps) > 5 else ''
        return '%d step(s) failed: %s%s' % (len(steps), shown, more)
    if rc == EXIT_ANSWERED_NO:
        return 'a notification was answered No, so the run stopped (set answer: true to ' \
               'answer Yes)'
    if rc == EXIT_FILE_ERROR:
        return 'dravel-run could not open, read or write a file: %s' % said
    if rc == EXIT_BUSY:
        return 'another run holds a destination of this one, so it did not start: %s' % said
    if rc == EXIT_USAGE:
        return 'dravel-run refused its command line (is it too old for this module?): %s' % said
    if rc >= 128:
        return 'dravel-run was stopped by signal %d: %s' % (rc - 128, said)
    return 'dravel-run ended with exit status %d: %s' % (rc, said)


def read_small_text(path):
    """The content of a text file of at most MAX_DIFF_SIZE bytes, else None."""
    try:
        if not os.path.isfile(path) or os.path.getsize(path) > MAX_DIFF_SIZE:
            return None
        with open(path, 'rb') as data:
            content = data.read(MAX_DIFF_SIZE + 1)
    except (IOError, OSError):
        return None
    if b'\0' in content:
        return None
    try:
        return content.decode('utf-8')
    except UnicodeDecodeError:
        return None


def build_diff(outcome, check_mode, workdir, with_content):
    """Ansible's diff: the list of the files created and replaced, then, when asked, the
    changes of content of the small text files among them. In check mode the destination is the
    before and the source the after; after a run the kept old content is the before."""
    lines = ['created  %s' % path for path in outcome['created']]
    for item in outcome['replaced']:
        lines.append('replaced %s%s' % (item['path'], ' (the old file is now %s)' % item['backup']
                                        if item['backup'] else ''))
    lines += ['undone   %s %s' % (step['step'], step['path']) for step in outcome['undone']]
    if not lines:
        return []
    diffs = [dict(prepared='\n'.join(lines) + '\n')]
    if not with_content:
        return diffs
    paths = [(path, True) for path in outcome['created']]
    paths += [(item['path'], False) for item in outcome['replaced']]
    for path, created in paths:
        if check_mode:
            source = outcome['sources'].get(path)
            if source and workdir and not os.path.isabs(source):
                source = os.path.join(workdir, source)
            before = '' if created else read_small_text(path)
            after = read_small_text(source) if source else None
        else:
            kept = outcome['kept'].get(path)
            before = '' if created else (read_small_text(kept) if kept else None)
            after = read_small_text(path)
        if before is None or after is None or before == after:
            continue
        diffs.append(dict(before=before, after=after, before_header=path if not created else
                          '/dev/null', after_header=path))
    return diffs


# ----------------------------------------------------------------------------------------
# The journal of a run whose result may not reach the controller


def utc_now():
    return time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())


def process_start_time(pid):
    """The start time of process `pid` in clock ticks since boot (to tell it from a later
    process of the same id), or None when it is gone."""
    try:
        with open('/proc/%d/stat' % pid) as stat:
            return stat.read().rsplit(')', 1)[1].split()[19]
    except (IOError, OSError, IndexError, ValueError):
        return None


def write_journal(path, entry):
    """Writes the journal whole or not at all: a temporary file beside it, flushed, renamed."""
    folder = os.path.dirname(path) or '.'
    if not os.path.isdir(folder):
        os.makedirs(folder)
    handle, temporary = tempfile.mkstemp(prefix='.journal-', dir=folder)
    try:
        with os.fdopen(handle, 'w') as out:
            json.dump(entry, out)
            out.write('\n')
            out.flush()
            os.fsync(out.fileno())
        os.rename(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def runs_folder():
    home = os.environ.get('HOME') or '/'
    state = os.environ.get('XDG_STATE_HOME') or os.path.join(home, '.local', 'state')
    return os.path.join(state, 'dravel', 'runs')


def find_manifest_since(task_file, started):
    """The newest manifest of the runs folder of a run of `task_file` begun at or after
    `started` (a run killed before its report was written names its manifest nowhere else).
    Manifests are named by the time their run began, YYYYMMDD-HHMMSS-mmm-NAME.jsonl."""
    folder = runs_folder()
    stem = os.path.splitext(os.path.basename(task_file or ''))[0]
    since = started.replace('-', '').replace(':', '').replace('T', '-').rstrip('Z')
    try:
        names = sorted(os.listdir(folder), reverse=True)
    except OSError:
        return None
    for name in names:
        # YYYYMMDD-HHMMSS-mmm- and the name: an undo's manifest (-undo-NAME) is not it.
        if name[20:] == stem + '.jsonl' and name[:15] >= since[:15]:
            return os.path.join(folder, name)
    return None


def examine_interrupted(entry):
    """What the run that `entry` (a journal) notes did, from its report and its manifest."""
    found = dict(task_file=entry.get('task_file'), started=entry.get('started'),
                 finished=False, result='', created=0, replaced=0)
    events = []
    report = entry.get('report')
    if report:
        try:
            events = read_report(report, entry.get('report_offset', 0))
        except (IOError, OSError, ValueError):
            events = []
    outcome = summarise(events)
    manifest = entry.get('manifest') or outcome.get('manifest') or find_manifest_since(
        entry.get('task_file'), entry.get('started', ''))
    found['manifest'] = manifest
    records = []
    if manifest and os.path.exists(manifest):
        try:
            records = read_json_lines(manifest)
        except (IOError, OSError, ValueError):
            records = []
    ends = [r for r in records if r.get('record') == 'end']
    if outcome['result'] or ends:
        found['finished'] = True
        found['result'] = outcome['result'] or ends[-1].get('result', '')
    found['created'] = sum(1 for r in records if r.get('record') == 'file_created')
    found['replaced'] = sum(1 for r in records if r.get('record') == 'file_replaced')
    return found


def undo_run(module, executable, manifest):
    """Takes the run of `manifest` back; (rc, outcome, stderr)."""
    report = os.path.join(module.tmpdir, 'dravel-undo-report.jsonl')
    argv = [executable, '--undo=%s' % manifest, '--no', '--report=%s' % report]
    rc, stdout, stderr = module.run_command(argv, check_rc=False)
    try:
        outcome = summarise(read_report(report))
    except (IOError, OSError, ValueError):
        outcome = summarise([])
    return rc, outcome, stderr


def handle_interrupted(module, executable):
    """With a journal: looks at the run an earlier task left noted there, and reports, undoes
    or refuses it as I(interrupted) says. Returns what was found, or None."""
    p = module.params
    path = p['journal']
    if not os.path.exists(path):
        return None
    try:
        with open(path) as data:
            entry = json.load(data)
        if not isinstance(entry, dict):
            raise ValueError('no JSON object')
    except (IOError, OSError, ValueError) as error:
        module.fail_json(msg='the journal %s cannot be read (%s): look at the host, then remove '
                             'it' % (path, error), rc=None, cmd=[])
    pid = entry.get('pid')
    if pid and process_start_time(pid) is not None and \
            process_start_time(pid) == entry.get('pid_started'):
        module.fail_json(msg='the run that %s notes (started %s by process %d) still goes on: '
                             'try again when it has ended' % (path, entry.get('started'), pid),
                         rc=None, cmd=[])
    found = examine_interrupted(entry)
    what = 'the run of %s started %s, whose result never reached the controller, %s' % (
        found['task_file'], found['started'], 'ended %s' % found['result']
        if found['finished'] else 'did not end')
    changed_files = found['created'] + found['replaced']
    if module.check_mode or p['interrupted'] == 'report':
        found['action'] = 'reported'
        module.warn('%s; it created %d and replaced %d files; its manifest: %s' % (
            what, found['created'], found['replaced'], found['manifest'] or 'none found'))
        if not module.check_mode:
            os.remove(path)
        return found
    if p['interrupted'] == 'fail':
        found['action'] = 'failed'
        module.fail_json(msg='%s; its manifest: %s. Undo it or accept it, then remove %s' % (
            what, found['manifest'] or 'none found', path), rc=None, cmd=[], interrupted=found)
    if changed_files == 0:
        found['action'] = 'nothing to undo'
        module.warn('%s; it changed no file' % what)
        os.remove(path)
        return found
    if not found['manifest']:
        found['action'] = 'failed'
        module.fail_json(msg='%s, and no manifest of it was found: it cannot be undone' % what,
                         rc=None, cmd=[], interrupted=found)
    rc, outcome, stderr = undo_run(module, executable, found['manifest'])
    for text in outcome['warnings']:
        module.warn(text)
    found['undo'] = dict(rc=rc, counts=counts_of(outcome), refused=outcome['refused'])
    if rc != EXIT_DONE:
        found['action'] = 'failed'
        module.fail_json(msg='%s, and its undo failed: %s' % (
            what, failure_message(rc, outcome, stderr)), rc=rc, cmd=[], interrupted=found)
    found['action'] = 'undone'
    module.warn('%s; it was undone before this run (%d steps)' % (what, len(outcome['undone'])))
    os.remove(path)
    return found


# ----------------------------------------------------------------------------------------


def find_executable(module):
    given = module.params['executable']
    if given:
        if not os.access(given, os.X_OK):
            module.fail_json(msg='dravel-run is not an executable file: %s' % given,
                             rc=None, cmd=[given])
        return given
    found = module.get_bin_path('dravel-run', opt_dirs=['/usr/bin', '/usr/local/bin'])
    if not found:
        module.fail_json(msg='dravel-run was not found on the host (install the dravel package '
                             'or give executable)', rc=None, cmd=['dravel-run'])
    return found


def build_command(module, executable, report):
    p = module.params
    argv = [executable]
    if p['state'] == 'undone':
        argv.append('--undo=%s' % (p['manifest'] or 'last'))
    else:
        if p['skip_unchanged'] or p['checksum']:
            argv.append('--checksum' if p['checksum'] else '--skip-unchanged')
        if p['manifest']:
            argv.append('--manifest=%s' % p['manifest'])
    if module.check_mode:
        argv.append('--dry-run')
    argv.append('--yes' if p['answer'] else '--no')
    if p['workdir']:
        argv.append('--workdir=%s' % p['workdir'])
    if p['log_file']:
        argv.append('--log-file=%s' % p['log_file'])
    argv.append('--report=%s' % report)
    if p['state'] == 'applied':
        # After "--" a task file whose name begins with "-" is still a file.
        argv.extend(['--', p['task_file']])
    return argv


def main():
    module = AnsibleModule(
        argument_spec=dict(
            task_file=dict(type='path'),
            workdir=dict(type='path'),
            state=dict(type='str', default='applied', choices=['applied', 'undone']),
            manifest=dict(type='str'),
            answer=dict(type='bool', default=False),
            skip_unchanged=dict(type='bool', default=True),
            checksum=dict(type='bool', default=False),
            allow_failed_steps=dict(type='bool', default=False),
            require_undo=dict(type='bool', default=True),
            lists=dict(type='list', elements='str', default=[],
                       choices=list(LISTS) + ['log', 'all']),
            diff_content=dict(type='bool', default=False),
            journal=dict(type='path'),
            interrupted=dict(type='str', default='report', choices=['report', 'undo', 'fail']),
            report=dict(type='path'),
            log_file=dict(type='path'),
            executable=dict(type='path'),
        ),
        required_if=[('state', 'applied', ['task_file'])],
        required_by={'journal': 'report'},
        supports_check_mode=True,
    )
    p = module.params
    wanted = set(LISTS + ('log',)) if 'all' in p['lists'] else set(p['lists'])
    executable = find_executable(module)
    journaled = p['journal'] and p['state'] == 'applied'
    interrupted = handle_interrupted(module, executable) if journaled else None
    report = p['report'] or os.path.join(module.tmpdir, 'dravel-report.jsonl')
    # The report is appended to: only the lines of this run are read.
    start = os.path.getsize(report) if os.path.exists(report) else 0
    argv = build_command(module, executable, report)
    if journaled and not module.check_mode:
        write_journal(p['journal'], dict(
            v=1, task_file=p['task_file'], workdir=p['workdir'], started=utc_now(),
            report=report, report_offset=start, manifest=p['manifest'], pid=os.getpid(),
            pid_started=process_start_time(os.getpid())))
    rc, stdout, stderr = module.run_command(argv, check_rc=False)
    written = dict(journal=p['journal']) if journaled and not module.check_mode else {}

    try:
        events = read_report(report, start)
    except (IOError, OSError, ValueError) as error:
        module.fail_json(msg='the report of dravel-run cannot be read: %s' % error, rc=rc,
                         cmd=argv, stdout=stdout, stderr=stderr, **written)
    outcome = summarise(events)
    for text in outcome['warnings']:
        module.warn(text)
    result = dict(changed=outcome['changed'], rc=rc, cmd=argv, stderr=stderr,
                  result=outcome['result'], counts=counts_of(outcome),
                  commands=outcome['commands'], failed_steps=outcome['failed_steps'],
                  refused=outcome['refused'], **written)
    for name in LISTS:
        if name in wanted:
            result[name] = outcome[name]
    for name in ('manifest', 'summary'):
        if name in outcome:
            result[name] = outcome[name]
    if rc < 0:
        result['signal'] = -rc
    if p['report']:
        result['report'] = p['report']
    if interrupted:
        result['interrupted'] = interrupted
    if module._diff:
        result['diff'] = build_diff(outcome, module.check_mode, p['workdir'], p['diff_content'])
    if 'log' in wanted:
        result['stdout'] = stdout

    msg = None
    if not (rc == EXIT_DONE or (rc == EXIT_FAILED_STEPS and p['allow_failed_steps'])):
        msg = failure_message(rc, outcome, stderr)
    if p['state'] == 'applied' and not module.check_mode and outcome['changed']:
        problems = undo_problems(outcome.get('manifest'))
        result['undoable'] = not problems
        if problems:
            result['undo_problems'] = problems[:MAX_UNDO_PROBLEMS]
            said = 'the run cannot be undone: %s%s' % ('; '.join(problems[:3]), (
                ' and %d more' % (len(problems) - 3)) if len(problems) > 3 else '')
            if p['require_undo'] and msg is None:
                msg = said + ' (require_undo: false accepts such a run)'
            elif msg is not None:
                msg += '; ' + said
            else:
                module.warn(said)
    elif p['state'] == 'applied' and not module.check_mode:
        result['undoable'] = True
    if msg is not None:
        lines = stdout.splitlines()[-FAILED_LOG_LINES:]
        result['stdout'] = '\n'.join(lines) + ('\n' if lines else '')
        module.fail_json(msg=msg, **result)
    # Said outright: Ansible takes a result with a non-zero rc for a failure otherwise.
    module.exit_json(failed=False, **result)


if __name__ == '__main__':
    main()
