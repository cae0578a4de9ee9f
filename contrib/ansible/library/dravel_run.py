#!/usr/bin/python3
# -*- coding: utf-8 -*-

# Copyright: (c) 2026, the Dravel developers
# MIT License (see LICENSE at the top of the Dravel sources)

from __future__ import absolute_import, division, print_function
__metaclass__ = type


DOCUMENTATION = r'''
---
module: dravel_run
short_description: Run a Dravel task file on the managed host, preview it, or undo it
description:
  - Runs C(dravel-run) on the managed host with a task file and reads the JSON report it
    writes (C(--report)), so that the task's result tells what the update did - the files it
    created, the files it replaced and where their old versions went, the files it left alone,
    the commands it ran with their exit codes and the steps that failed.
  - C(changed) is true when some file was created or replaced. Commands of the task file run
    every time and do not count as a change; with I(skip_unchanged) (the default) a second run
    of the same update changes nothing and reports C(changed=false).
  - In check mode the task file is previewed with C(--dry-run); nothing on the host changes,
    nothing is started, and the result lists what a real run would create and replace.
  - With I(state=undone) the run that a manifest recorded is taken back (C(--undo)).
  - Questions of the task file (notifications) are never asked interactively; I(answer) answers
    them all.
version_added: "1.0.0"
author:
  - The Dravel developers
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
      - Leave a destination alone whose size and modification time equal its source's
        (C(--skip-unchanged)), with no copy and no backup. Without it every file is copied and every run
        reports C(changed=true).
    type: bool
    default: true
  checksum:
    description:
      - Compare the contents of source and destination rather than their size and time
        (C(--checksum)); both files are read in full.
    type: bool
    default: false
  allow_failed_steps:
    description:
      - C(dravel-run) ends with status 3 when the run was done but some steps failed (a copy
        that could not be made, a command that ended with a non-zero code). By default the task
        then fails; with C(true) it succeeds and the steps are listed in I(failed_steps).
    type: bool
    default: false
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
    2 a file could not be opened, read or written, 3 done but some steps failed, 64 a usage
    error, 128+N stopped by signal N.
  - The role C(dravel_update) beside this module puts the release and the task file on the
    host, runs this module and undoes the run in a C(rescue) when it fails.
  - The events behind the lists are those of the JSON report, whose schema is docs/report.md
    of the Dravel sources (installed as /usr/share/doc/dravel/report.md).
attributes:
  check_mode:
    support: full
    description: Runs C(dravel-run --dry-run) and reports what would change.
  diff_mode:
    support: none
    description: No diff is returned.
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
  loop: "{{ update.replaced }}"

- name: Preview the update only
  dravel_run:
    task_file: /var/lib/dravel/releases/2/update.ini
    workdir: /var/lib/dravel/releases/2
  check_mode: true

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
  description: The exit status of C(dravel-run).
  returned: always
  type: int
  sample: 0
cmd:
  description: The command that was run, one word each.
  returned: always
  type: list
  elements: str
  sample: [/usr/bin/dravel-run, --skip-unchanged, --yes, --report=/tmp/ansible/report.jsonl, --, update.ini]
result:
  description:
    - How the run ended, from its report - C(done), C(failed_steps), C(answered_no) or
      C(stopped); empty when the report has no end (the run could not start).
  returned: always
  type: str
  sample: done
created:
  description: The files the run created (would create, in check mode).
  returned: always
  type: list
  elements: str
  sample: [/opt/app/data/new.map]
replaced:
  description:
    - The files the run replaced. I(backup) is where the old file was moved when it was in use
      (a running program), else null.
  returned: always
  type: list
  elements: dict
  contains:
    path:
      description: The file that was replaced.
      type: str
    backup:
      description: Where its old version now is, or null.
      type: str
  sample: [{path: /opt/app/bin/tool, backup: /opt/app/bin/backup/tool_old0}]
unchanged:
  description: The files left alone because they already equal their source (I(skip_unchanged)).
  returned: always
  type: list
  elements: str
  sample: [/opt/app/bin/readme.txt]
folders_created:
  description: The folders the run made.
  returned: always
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
  returned: always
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
manifest:
  description: The manifest the run wrote (the path to give I(manifest) for an undo), if any.
  returned: when the run wrote one
  type: str
  sample: /root/.local/state/dravel/runs/20261222T104737Z-update.ini.json
summary:
  description: The counts of the report's last event (files copied, created, skipped, bytes, backups, commands, failed steps, seconds).
  returned: when the report has an end
  type: dict
  sample: {files_copied: 3, files_created: 1, files_skipped: 12, bytes_copied: 40960, backups: 1, commands: 2, failed_steps: 0, elapsed: 0.08}
report:
  description: The path of the kept report (I(report)).
  returned: when I(report) was given
  type: str
stdout:
  description: The log of the run.
  returned: always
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

from ansible.module_utils.basic import AnsibleModule


EXIT_DONE = 0
EXIT_ANSWERED_NO = 1
EXIT_FILE_ERROR = 2
EXIT_FAILED_STEPS = 3
EXIT_USAGE = 64


def read_report(path, start=0):
    """The report's events from byte `start` on, in order; raises ValueError naming a line that
    is no JSON object."""
    events = []
    if not os.path.exists(path):
        return events
    with open(path, 'rb') as report:
        report.seek(start)
        for number, line in enumerate(report, 1):
            line = line.strip()
            if not line:
                continue
            try:
                event = json.loads(line.decode('utf-8'))
            except ValueError as error:
                raise ValueError('line %d: %s' % (number, error))
            if not isinstance(event, dict):
                raise ValueError('line %d is no JSON object' % number)
            events.append(event)
    return events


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
               failed_steps=[], undone=[], refused=[], result='')
    finished = {}        # destination -> (what became of it, backup)
    copied = []          # (destination, created) of file_copied
    skipped = []         # destinations of file_skipped
    backups = {}         # path -> backup, of moved_to_backup
    started = []
    for event in events:
        kind = event.get('event')
        if kind == 'copy_finished':
            finished[event.get('destination')] = (event.get('result'), event.get('backup'))
        elif kind == 'file_copied':
            copied.append((event.get('destination'), event.get('created')))
        elif kind == 'file_skipped':
            skipped.append(event.get('destination'))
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
    out['changed'] = bool(out['created'] or out['replaced'] or out['undone'])
    return out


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


def failure_message(rc, outcome, stderr):
    said = stderr.strip() or 'no message'
    if rc == EXIT_FAILED_STEPS:
        steps = outcome['failed_steps']
        shown = '; '.join('[%s] %s: %s' % (s['task'], s['what'], s['error']) for s in steps[:5])
        more = ' and %d more' % (len(steps) - 5) if len(steps) > 5 else ''
        return '%d step(s) failed: %s%s' % (len(steps), shown, more)
    if rc == EXIT_ANSWERED_NO:
        return 'a notification was answered No, so the run stopped (set answer: true to ' \
               'answer Yes)'
    if rc == EXIT_FILE_ERROR:
        return 'dravel-run could not open, read or write a file: %s' % said
    if rc == EXIT_USAGE:
        return 'dravel-run refused its command line (is it too old for this module?): %s' % said
    if rc >= 128:
        return 'dravel-run was stopped by signal %d: %s' % (rc - 128, said)
    return 'dravel-run ended with exit status %d: %s' % (rc, said)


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
            report=dict(type='path'),
            log_file=dict(type='path'),
            executable=dict(type='path'),
        ),
        required_if=[('state', 'applied', ['task_file'])],
        supports_check_mode=True,
    )
    p = module.params
    executable = find_executable(module)
    report = p['report'] or os.path.join(module.tmpdir, 'dravel-report.jsonl')
    # The report is appended to: only the lines of this run are read.
    start = os.path.getsize(report) if os.path.exists(report) else 0
    argv = build_command(module, executable, report)
    rc, stdout, stderr = module.run_command(argv, check_rc=False)

    try:
        events = read_report(report, start)
    except (IOError, OSError, ValueError) as error:
        module.fail_json(msg='the report of dravel-run cannot be read: %s' % error, rc=rc,
                         cmd=argv, stdout=stdout, stderr=stderr)
    outcome = summarise(events)
    result = dict(outcome, rc=rc, cmd=argv, stdout=stdout, stderr=stderr)
    if p['report']:
        result['report'] = p['report']
    ok = rc == EXIT_DONE or (rc == EXIT_FAILED_STEPS and p['allow_failed_steps'])
    if not ok:
        module.fail_json(msg=failure_message(rc, outcome, stderr), **result)
    # Said outright: Ansible takes a result with a non-zero rc for a failure otherwise.
    module.exit_json(failed=False, **result)


if __name__ == '__main__':
    main()
