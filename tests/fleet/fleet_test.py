#!/usr/bin/python3
"""A fleet of four hosts on loopback, updated with the real ansible-playbook.

Each host is an SSH server on a loopback address of this run's own (127.A.B.11 onwards) in a
mount namespace of its own, in which this run's /opt/dravel-fleet-N is bound to a folder of its
own: the hosts share that path but not its content, as real machines would. Host 1 runs the
installed program from that folder, so its file is in use when the update replaces it. Then
contrib/ansible/rollout.yml and the module's own checks (module_checks.yml), each scenario as
SCENARIOS lists it: check and diff mode, the rollout, an unchanged rollout, a failed health
check, an unreachable host, the module's failures, a release given as a folder, a run that
fails, a host lost during its run.

Every server, the program and the folders are removed at the end, whatever happened.

  fleet_test.py --build BUILD [--only N,N] [--show]
"""

import argparse
import contextlib
import hashlib
import io
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CONTRIB = os.path.join(SOURCE, 'contrib', 'ansible')
# Each run of the test has paths and addresses of its own, so that two runs on one machine
# (two developers, or a benchmark beside the test) do not meet: the folder every host sees as
# its own, and the loopback addresses 127.A.B.11 onwards, with A.B from the process id.
RUN_ID = os.getpid() % 62500
MOUNT_POINT = '/opt/dravel-fleet-%d' % RUN_ID
PRIVSEP_FOLDER = '/run/sshd'
HOST_COUNT = 4
# --show: every playbook's output, not only that of a failure.
SHOW_OUTPUT = False
BUSY_HOST = 'host1'
APP = MOUNT_POINT + '/app'
# The time the files of release N carry: a fixed day, so that each build of a release is the
# same and only another release differs.
RELEASE_EPOCH = 1767225600  # 2026-01-01


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(text):
    print(text, flush=True)


# ----------------------------------------------------------------------------------------
# Releases


def health_check_script(release):
    return ('#!/bin/sh\n'
            '# Healthy when release %d is in place and the host has no fault.\n'
            "grep -qx 'version %d' %s/bin/readme.txt && [ ! -e %s/etc/fault ]\n"
            % (release, release, APP, MOUNT_POINT))


def release_files(helper, release):
    """The files of release N: the program (the helper with the release's mark), a readme, the
    health check and a data tree that grows."""
    files = {
        'bin/dravel-helper': (helper + b'\nrelease %d\n' % release, 0o755),
        'bin/readme.txt': (b'version %d\n' % release, 0o444),
        'bin/health-check': (health_check_script(release).encode(), 0o755),
        'data/maps/level1.map': (b'level one, version %d\n' % release, 0o644),
    }
    if release >= 2:
        files['data/maps/level2.map'] = (b'level two, version %d\n' % release, 0o644)
        files['data/sounds/boom.wav'] = (b'boom\n', 0o644)
    if release >= 3:
        files['data/maps/level3.map'] = (b'level three\n', 0o644)
    if release >= 5:
        files['data/maps/level5.map'] = (b'level five\n', 0o644)
    return files


def write_release_archive(path, files, release):
    mtime = RELEASE_EPOCH + release * 86400
    with tarfile.open(path, 'w:gz') as archive:
        folders = sorted({os.path.dirname(name) for name in files} |
                         {os.path.dirname(os.path.dirname(name)) for name in files} - {''})
        for folder in folders:
            info = tarfile.TarInfo(folder)
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            info.mtime = mtime
            archive.addfile(info)
        for name, (data, mode) in sorted(files.items()):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = mode
            info.mtime = mtime
            archive.addfile(info, io.BytesIO(data))


def install_release_1(root, helper):
    """What each host has before the rollouts: release 1 in app/."""
    for name, (data, mode) in release_files(helper, 1).items():
        path = os.path.join(root, 'app', name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as out:
            out.write(data)
        os.chmod(path, mode)
        os.utime(path, (RELEASE_EPOCH + 86400, RELEASE_EPOCH + 86400))
    os.makedirs(os.path.join(root, 'etc'), exist_ok=True)
    # The host's temporary folder for the previews' staging, so that what a preview leaves
    # behind is this test's own to find.
    os.makedirs(os.path.join(root, 'tmp'), exist_ok=True)


TASK_FILE = r'''; The fleet's update: sources are relative to the release's folder (the role's workdir).
[main]
type = root
task_name = "fleet update"
enabled = true
priority = 0
sub_task_count = 4

[main.0000]
type = notification
task_name = "ask"
enabled = true
priority = 0
text = "Update the application in @APP@?"

[main.0001]
type = copy_files
task_name = "install program"
enabled = true
priority = 1
target_folder = "@APP@/bin"
file_count = 3
file0 = bin/dravel-helper
file1 = bin/readme.txt
file2 = bin/health-check

[main.0002]
type = copy_folder
task_name = "install data"
enabled = true
priority = 2
source_folder = "data"
target_folder = "@APP@/data"

[main.0003]
type = batch_execute
task_name = "check the host"
enabled = true
priority = 3
params = "test -s bin/readme.txt && test ! -e @ROOT@/etc/broken && if test -e @ROOT@/etc/slow; then touch @ROOT@/etc/slow-started; sleep 6; fi"
working_folder = ""
file_count = 0
'''.replace('@APP@', APP).replace('@ROOT@', MOUNT_POINT)


# ----------------------------------------------------------------------------------------
# The state of a host's folder, to tell what changed


def snapshot(root, skip=(), folder_times=True):
    """Every entry below `root`: kind, mode, size, modification time and a hash of the content.
    Without `folder_times` a folder's time is left out: an undo puts its files back, but the
    folder's time tells that its entries changed."""
    state = {}
    for folder, folders, files in os.walk(root):
        folders[:] = sorted(f for f in folders
                            if os.path.relpath(os.path.join(folder, f), root) not in skip)
        for name in folders + sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if relative in skip:
                continue
            st = os.lstat(path)
            is_folder = os.path.isdir(path) and not os.path.islink(path)
            entry = (oct(st.st_mode), st.st_mtime_ns if folder_times or not is_folder else 0)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, 'rb') as data:
                    entry += (st.st_size, hashlib.sha256(data.read()).hexdigest())
            state[relative] = entry
    return state


def differences(before, after):
    lines = []
    for name in sorted(set(before) | set(after)):
        if name not in after:
            lines.append('  gone: ' + name)
        elif name not in before:
            lines.append('  new: ' + name)
        elif before[name] != after[name]:
            lines.append('  changed: %s %s -> %s' % (name, before[name], after[name]))
    return '\n'.join(lines)


def expect_same(before, after, what):
    check(before == after, '%s changed:\n%s' % (what, differences(before, after)))


def read(path):
    with open(path, 'rb') as data:
        return data.read()


# ----------------------------------------------------------------------------------------
# The fleet


def addresses(count):
    return ['127.%d.%d.%d' % (1 + RUN_ID // 250, RUN_ID % 250, 11 + i) for i in range(count)]


def free_port(addresses):
    """A port that is free on all the addresses."""
    for port in range(22000 + os.getpid() % 2000, 65000, 7):
        sockets = []
        try:
            for address in addresses:
                s = socket.socket()
                sockets.append(s)
                s.bind((address, port))
            return port
        except OSError:
            continue
        finally:
            for s in sockets:
                s.close()
    raise Failure('no free port on ' + ', '.join(addresses))


def run_quietly(argv, **kwargs):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, **kwargs)


class Fleet:
    def __init__(self, build, count=HOST_COUNT):
        self.hosts = ['host%d' % (i + 1) for i in range(count)]
        self.addresses = addresses(count)
        self.build = os.path.abspath(build)
        self.dravel_run = os.path.join(self.build, 'src', 'dravel-run')
        self.helper_path = os.path.join(self.build, 'tests', 'dravel-helper')
        for program in (self.dravel_run, self.helper_path):
            check(os.access(program, os.X_OK), 'not built: ' + program)
        with open(self.helper_path, 'rb') as helper:
            self.helper = helper.read()
        self.base = None
        self.servers = {}       # host -> Popen of its sshd
        self.programs = []      # Popen of the busy program
        self.made_mount_point = False
        self.port = None

    # -- setting up

    def start(self):
        self.base = tempfile.mkdtemp(prefix='dravel-fleet-')
        os.chmod(self.base, 0o700)
        if not os.path.isdir(MOUNT_POINT):
            os.makedirs(MOUNT_POINT)
            self.made_mount_point = True
        # sshd's privilege separation folder, which its package's service makes. It stays: the
        # servers of another run of the test may need it too.
        os.makedirs(PRIVSEP_FOLDER, mode=0o755, exist_ok=True)
        self.port = free_port(self.addresses)
        self.key = os.path.join(self.base, 'id_ed25519')
        run_quietly(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', 'dravel-fleet', '-f',
                     self.key])
        shutil.copy(self.key + '.pub', os.path.join(self.base, 'authorized_keys'))
        known = []
        for host, address in zip(self.hosts, self.addresses):
            folder = self.host_folder(host)
            os.makedirs(os.path.join(folder, 'root'))
            host_key = os.path.join(folder, 'ssh_host_ed25519_key')
            run_quietly(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', host, '-f',
                         host_key])
            with open(host_key + '.pub') as public:
                known.append('[%s]:%d %s' % (address, self.port,
                                             ' '.join(public.read().split()[:2])))
            self.write_sshd_config(host, address, host_key)
            install_release_1(self.root(host), self.helper)
        with open(os.path.join(self.base, 'known_hosts'), 'w') as out:
            out.write('\n'.join(known) + '\n')
        for host in self.hosts:
            self.start_server(host)
        for host, address in zip(self.hosts, self.addresses):
            self.wait_for_server(host, address)
        self.write_controller_files()
        self.start_busy_program(BUSY_HOST)

    def host_folder(self, host):
        return os.path.join(self.base, host)

    def root(self, host):
        """The folder that is MOUNT_POINT on that host."""
        return os.path.join(self.host_folder(host), 'root')

    def write_sshd_config(self, host, address, host_key):
        config = '\n'.join([
            'ListenAddress %s:%d' % (address, self.port),
            'HostKey ' + host_key,
            'PidFile none',
            'AuthorizedKeysFile ' + os.path.join(self.base, 'authorized_keys'),
            'AuthenticationMethods publickey',
            'PubkeyAuthentication yes',
            'PasswordAuthentication no',
            'KbdInteractiveAuthentication no',
            'PermitRootLogin prohibit-password',
            'UsePAM no',
            # The key's folder is the test's own (0700), below a world-writable /tmp.
            'StrictModes no',
            'AllowTcpForwarding no',
            'X11Forwarding no',
            'PermitUserEnvironment no',
            'Subsystem sftp internal-sftp',
            'LogLevel ERROR',
        ]) + '\n'
        with open(os.path.join(self.host_folder(host), 'sshd_config'), 'w') as out:
            out.write(config)

    def start_server(self, host):
        folder = self.host_folder(host)
        script = 'mount --bind "$1" "$2" && exec /usr/sbin/sshd -D -e -f "$3"'
        with open(os.path.join(folder, 'sshd.log'), 'ab') as server_log:
            self.servers[host] = subprocess.Popen(
                ['unshare', '--mount', '--propagation', 'private', 'sh', '-c', script, 'sh',
                 self.root(host), MOUNT_POINT, os.path.join(folder, 'sshd_config')],
                stdin=subprocess.DEVNULL, stdout=server_log, stderr=server_log)

    def wait_for_server(self, host, address):
        deadline = time.time() + 20
        while time.time() < deadline:
            server = self.servers[host]
            if server.poll() is not None:
                raise Failure('the SSH server of %s ended at once:\n%s' % (
                    host, read(os.path.join(self.host_folder(host), 'sshd.log')).decode()))
            with contextlib.suppress(OSError), socket.create_connection((address, self.port),
                                                                        timeout=1):
                return
            time.sleep(0.05)
        raise Failure('the SSH server of %s does not answer on %s:%d' % (host, address,
                                                                        self.port))

    def start_busy_program(self, host):
        """The installed program, started inside the host's namespace from its own folder."""
        server = self.servers[host]
        environment = dict(os.environ, DRAVEL_HELPER_MODE='stay', DRAVEL_HELPER_SECONDS='1800')
        program = subprocess.Popen(
            ['nsenter', '--mount=/proc/%d/ns/mnt' % server.pid, '--',
             APP + '/bin/dravel-helper'],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=environment)
        self.programs.append(program)
        busy = os.path.join(self.root(host), 'app/bin/dravel-helper')
        deadline = time.time() + 10
        while time.time() < deadline:
            if program.poll() is not None:
                raise Failure('the program of %s ended at once' % host)
            try:
                with open(busy, 'r+b'):
                    pass
            except OSError:
                return  # ETXTBSY: it runs from that file
            time.sleep(0.02)
        raise Failure('the program of %s does not run from %s' % (host, busy))

    def write_controller_files(self):
        controller = os.path.join(self.base, 'controller')
        for folder in ('home', 'tmp', 'cp', 'reports'):
            os.makedirs(os.path.join(controller, folder))
        environment = json.dumps({'XDG_STATE_HOME': MOUNT_POINT + '/var/state'})
        inventory = ['[dravel]'] + ['%s ansible_host=%s' % pair for pair in zip(self.hosts, self.addresses)]
        inventory += [
            '', '[dravel:vars]',
            'ansible_port=%d' % self.port,
            'ansible_user=root',
            'ansible_ssh_private_key_file=' + self.key,
            'ansible_python_interpreter=/usr/bin/python3',
            'dravel_work_dir=%s/var/lib/dravel' % MOUNT_POINT,
            'dravel_run_path=%s/bin/dravel-run' % MOUNT_POINT,
            'dravel_install=binary',
            'dravel_binary_src=' + self.dravel_run,
            "dravel_environment='%s'" % environment,
            'dravel_answer=true',
            'dravel_health_check=%s/bin/health-check' % APP,
            'dravel_preview_parent=%s/tmp' % MOUNT_POINT,
        ]
        self.inventory = os.path.join(controller, 'inventory.ini')
        with open(self.inventory, 'w') as out:
            out.write('\n'.join(inventory) + '\n')
        ssh_args = ' '.join([
            '-o ControlMaster=auto', '-o ControlPersist=120s',
            '-o UserKnownHostsFile=' + os.path.join(self.base, 'known_hosts'),
            '-o StrictHostKeyChecking=yes', '-o IdentitiesOnly=yes', '-o BatchMode=yes',
            '-o ConnectTimeout=5',
        ])
        self.config = os.path.join(controller, 'ansible.cfg')
        with open(self.config, 'w') as out:
            out.write('\n'.join([
                '[defaults]',
                'inventory = ' + self.inventory,
                'library = ' + os.path.join(CONTRIB, 'plugins', 'modules'),
                'roles_path = ' + os.path.join(CONTRIB, 'roles'),
                'remote_tmp = %s/.ansible/tmp' % MOUNT_POINT,
                'local_tmp = ' + os.path.join(controller, 'tmp'),
                'forks = 4',
                'host_key_checking = True',
                'retry_files_enabled = False',
                'interpreter_python = /usr/bin/python3',
                'callback_plugins = ' + os.path.join(HERE, 'callback_plugins'),
                'callbacks_enabled = fleet_record',
                'nocolor = True',
                '',
                '[ssh_connection]',
                'pipelining = True',
                'ssh_args = ' + ssh_args,
                'control_path_dir = ' + os.path.join(controller, 'cp'),
                'control_path = %(directory)s/%%h-%%p',
                '',
            ]))
        self.controller = controller
        self.write_release(2)
        self.write_release(3)
        with open(os.path.join(controller, 'update.ini'), 'w') as out:
            out.write(TASK_FILE)

    def write_release(self, release):
        write_release_archive(os.path.join(self.controller, 'release-%d.tar.gz' % release),
                              release_files(self.helper, release), release)

    def environment(self):
        env = {
            'PATH': '/usr/sbin:/usr/bin:/sbin:/bin',
            'HOME': os.path.join(self.controller, 'home'),
            'LANG': 'C.UTF-8',
            'ANSIBLE_CONFIG': self.config,
            # No byte code beside the module and the callback in the source tree.
            'PYTHONDONTWRITEBYTECODE': '1',
        }
        return env

    # -- running

    def release_variables(self, release):
        return {
            'dravel_release': release,
            'dravel_release_src': os.path.join(self.controller, 'release-%d.tar.gz' % release),
            'dravel_task_file_src': os.path.join(self.controller, 'update.ini'),
            'dravel_reports_dir': os.path.join(self.controller, 'reports'),
        }

    def playbook(self, release, check_mode=False, extra=None, diff=False, env=None, limit=None):
        """Runs rollout.yml for release N."""
        variables = self.release_variables(release)
        variables.update(extra or {})
        return self.playbook_file(os.path.join(CONTRIB, 'rollout.yml'), check_mode, variables,
                                  diff, env, limit=limit)

    def playbook_file(self, playbook, check_mode=False, extra=None, diff=False, env=None,
                      wait=True, limit=None):
        """Runs a playbook; its exit status, its record and its output."""
        argv = ['ansible-playbook', playbook, '-e', json.dumps(extra or {})]
        if check_mode:
            argv.append('--check')
        if diff:
            argv.append('--diff')
        if limit:
            argv += ['--limit', limit]
        record = os.path.join(self.controller, 'record.json')
        with contextlib.suppress(FileNotFoundError):
            os.remove(record)
        env = dict(self.environment(), FLEET_RECORD=record, **(env or {}))
        started = time.time()
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, env=env)
        running = RunningPlaybook(process, record, started)
        return running.wait() if wait else running

    def restart_server(self, host):
        self.start_server(host)
        self.wait_for_server(host, self.addresses[self.hosts.index(host)])

    def stop_server(self, host):
        server = self.servers.pop(host)
        self.end_process_tree(server)

    # -- tearing down

    def end_process_tree(self, process):
        """Ends a server: first the sessions it started (its children, by their ids), then the
        server itself, by its id."""
        if process.poll() is None:
            for child in children_of(process.pid):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(child, signal.SIGTERM)
            with contextlib.suppress(ProcessLookupError):
                os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def close(self):
        for program in self.programs:
            if program.poll() is None:
                program.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                program.wait(timeout=10)
        if self.base:
            # The controller's shared connections, so that no client stays behind.
            sockets = os.path.join(self.base, 'controller', 'cp')
            for name in os.listdir(sockets) if os.path.isdir(sockets) else []:
                subprocess.run(['ssh', '-o', 'ControlPath=' + os.path.join(sockets, name),
                                '-O', 'exit', 'dravel-fleet'], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for host in list(self.servers):
            self.stop_server(host)
        if self.base:
            shutil.rmtree(self.base, ignore_errors=True)
        if self.made_mount_point:
            with contextlib.suppress(OSError):
                os.rmdir(MOUNT_POINT)
        for program in self.programs:
            check(program.poll() is not None, 'the busy program still runs')


def children_of(pid):
    """The ids of the processes whose parent is `pid`."""
    found = []
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % name) as stat:
                # "pid (command) state ppid ...": the command may hold blanks and parentheses.
                fields = stat.read().rsplit(')', 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == pid:
            found.append(int(name))
    return found


class RunningPlaybook:
    """An ansible-playbook that runs: wait() gives its Playbook."""

    def __init__(self, process, record, started):
        self.process = process
        self.record = record
        self.started = started

    def wait(self):
        try:
            output, _ = self.process.communicate(timeout=600)
        except subprocess.TimeoutExpired:
            self.process.kill()
            output, _ = self.process.communicate()
        seconds = time.time() - self.started
        text = output.decode(errors='replace')
        if SHOW_OUTPUT:
            log(text)
        try:
            with open(self.record) as data:
                record = json.load(data)
        except (OSError, ValueError):
            raise Failure('ansible-playbook left no record (exit status %d):\n%s' % (
                self.process.returncode, text))
        return Playbook(self.process.returncode, record, text, seconds)


class Playbook:
    """What one ansible-playbook run said: its record (fleet_record) and its output."""

    def __init__(self, code, record, text, seconds):
        self.code = code
        self.record = record
        self.text = text
        self.seconds = seconds

    def results(self, task_name):
        """host -> the result of the task of that name that did not skip, over every batch."""
        found = {}
        for entry in self.record['tasks']:
            if entry['task'] == task_name and entry['result']['outcome'] != 'skipped':
                found[entry['host']] = entry['result']
        return found

    def stats(self, host):
        return self.record['stats'].get(host, {})

    def summary(self):
        """host -> where the last task of rollout.yml says it stands."""
        told = list(self.results('Tell where every host stands').values())
        check(len(told) == 1, 'the rollout did not tell once where every host stands: %d'
              % len(told))
        return dict(line.split(': ', 1) for line in told[0]['msg'])

    def dump(self):
        return self.text[-30000:]


# ----------------------------------------------------------------------------------------
# The scenarios


# The host's own files: Ansible's temporary folder and the previews' staging folder aside.
NOT_THE_HOSTS = ('.ansible', 'tmp')


def release_of(fleet, host):
    return read(os.path.join(fleet.root(host), 'app/bin/readme.txt')).decode().strip()


def scenario_check_mode(fleet):
    before = {host: snapshot(fleet.root(host), skip=NOT_THE_HOSTS) for host in fleet.hosts}
    run = fleet.playbook(2, check_mode=True, diff=True,
                         extra={'dravel_serial': 4, 'dravel_diff_content': True})
    check(run.code == 0, 'the check-mode rollout failed:\n' + run.dump())
    previews = run.results('Run the task file')
    check(sorted(previews) == fleet.hosts, 'not every host previewed the run: %s'
          % sorted(previews))
    for host in fleet.hosts:
        preview = previews[host]
        check(preview['changed'] and preview['counts']['replaced'] == 4 and
              preview['counts']['created'] == 2,
              '%s: the preview does not replace 4 files and create 2: %s'
              % (host, preview['counts']))
        # Diff mode: the list of the files, then the text files' changes of content.
        listed = preview['diff'][0]['prepared']
        check('replaced %s/bin/readme.txt' % APP in listed and
              'created  %s/data/maps/level2.map' % APP in listed,
              '%s: the diff does not list the files:\n%s' % (host, listed))
        readme = [d for d in preview['diff'][1:] if d['after_header'] == APP + '/bin/readme.txt']
        check(readme and readme[0]['before'] == 'version 1\n' and
              readme[0]['after'] == 'version 2\n',
              '%s: no change of content for readme.txt: %s' % (host, preview['diff'][1:]))
        check(not any(d['after_header'].endswith('dravel-helper') for d in preview['diff'][1:]),
              '%s: the diff shows the content of a program' % host)
        # The preview is the only change counted: its staging is none.
        check(run.stats(host).get('changed') == 1, '%s: the check-mode play counts %s changes'
              % (host, run.stats(host).get('changed')))
        expect_same(before[host], snapshot(fleet.root(host), skip=NOT_THE_HOSTS),
                    host + "'s folder in check mode")
        leftovers = os.listdir(os.path.join(fleet.root(host), 'tmp'))
        check(not leftovers, '%s: the preview left folders behind: %s' % (host, leftovers))
    check(set(run.summary().values()) == {'previewed (would change)'},
          'the summary of the preview: %s' % run.summary())
    return run


def scenario_rollout(fleet):
    old_program = read(os.path.join(fleet.root(BUSY_HOST), 'app/bin/dravel-helper'))
    run = fleet.playbook(2, diff=True, extra={'dravel_serial': 4, 'dravel_lists': ['replaced']})
    check(run.code == 0, 'the rollout failed:\n' + run.dump())
    updates = run.results('Run the task file')
    check(sorted(updates) == fleet.hosts, 'not every host was updated: %s' % sorted(updates))
    files = release_files(fleet.helper, 2)
    for host in fleet.hosts:
        check(updates[host]['changed'] and updates[host]['undoable'],
              '%s: the update reports no change, or cannot be undone' % host)
        check('created' not in updates[host] and 'unchanged' not in updates[host] and
              'stdout' not in updates[host], '%s: lists returned that were not asked for: %s'
              % (host, sorted(updates[host])))
        check('replaced %s/bin/readme.txt' % APP in updates[host]['diff'][0]['prepared'],
              '%s: --diff does not list the replaced files: %s' % (host, updates[host]['diff']))
        for name, (data, _) in files.items():
            check(read(os.path.join(fleet.root(host), 'app', name)) == data,
                  '%s: app/%s is not that of release 2' % (host, name))
        report = os.path.join(fleet.controller, 'reports', host, '2.jsonl')
        check(os.path.isfile(report), '%s: no report fetched to %s' % (host, report))
        events = [json.loads(line) for line in read(report).splitlines()]
        check(events and events[-1]['event'] == 'run_finished' and
              events[-1]['result'] == 'done', '%s: the report does not end done' % host)
        check(not os.path.exists(journal(fleet, host)), '%s: the journal stayed' % host)
    busy = [item for item in updates[BUSY_HOST]['replaced']
            if item['path'] == APP + '/bin/dravel-helper']
    check(busy and busy[0]['backup'] == APP + '/bin/backup/dravel-helper_old0',
          'the busy program was not moved to backup: %s' % updates[BUSY_HOST]['replaced'])
    check('dravel-helper' in json.dumps(busy[0].get('holders')),
          'the program that held the busy file is not named: %s' % busy)
    check(read(os.path.join(fleet.root(BUSY_HOST), 'app/bin/backup/dravel-helper_old0')) ==
          old_program, 'the backup is not the old program')
    check(all(p.poll() is None for p in fleet.programs), 'the busy program did not survive')
    for host in fleet.hosts:
        if host != BUSY_HOST:
            check(not os.path.exists(os.path.join(fleet.root(host), 'app/bin/backup')),
                  '%s made a backup of a file nobody used' % host)
    check(set(run.summary().values()) == {'at release 2'}, 'the summary: %s' % run.summary())
    return run


def scenario_again(fleet):
    before = {host: snapshot(fleet.root(host), skip=('var',) + NOT_THE_HOSTS)
              for host in fleet.hosts}
    run = fleet.playbook(2, extra={'dravel_serial': 4})
    check(run.code == 0, 'the second rollout failed:\n' + run.dump())
    updates = run.results('Run the task file')
    check(sorted(updates) == fleet.hosts, 'not every host ran the update: %s' % sorted(updates))
    for host in fleet.hosts:
        counts = updates[host]['counts']
        check(not updates[host]['changed'] and counts['created'] == counts['replaced'] == 0,
              '%s: the second run changed something: %s' % (host, counts))
        check(counts['unchanged'] == len(release_files(fleet.helper, 2)) and
              'unchanged' not in updates[host],
              '%s: not every file was counted as left alone, or they were listed: %s'
              % (host, counts))
        check(run.stats(host).get('changed') == 0, '%s: the play changed something: %s'
              % (host, run.stats(host)))
        expect_same(before[host], snapshot(fleet.root(host), skip=('var',) + NOT_THE_HOSTS),
                    host + "'s application in the second rollout")
    return run


def scenario_health_check_fails(fleet):
    """Under the free strategy, set for Ansible as a whole: the play keeps its own."""
    faulty, batch_mate = 'host1', 'host2'
    with open(os.path.join(fleet.root(faulty), 'etc/fault'), 'w') as fault:
        fault.write('the health check fails here\n')
    # bin/: the installed dravel-run
    skip = ('var', 'bin') + NOT_THE_HOSTS
    before = {host: snapshot(fleet.root(host), skip=skip, folder_times=False)
              for host in fleet.hosts}
    run = fleet.playbook(3, extra={'dravel_serial': 2}, env={'ANSIBLE_STRATEGY': 'free'})
    check(run.code != 0, 'a rollout with a failed health check succeeded:\n' + run.dump())
    updates = run.results('Run the task file')
    check(sorted(updates) == [faulty, batch_mate],
          'the rollout did not stop after the first batch: %s' % sorted(updates))
    health = run.results('Check the health of the host')
    check(health[faulty]['rc'] != 0 and health[batch_mate]['rc'] == 0,
          'the health checks did not go as planned: %s' % health)
    undone = run.results('Roll the batch back')
    check(sorted(undone) == [faulty, batch_mate] and
          all(result['rc'] == 0 for result in undone.values()),
          'the batch was not undone: %s' % undone)
    for host in fleet.hosts:
        expect_same(before[host], snapshot(fleet.root(host), skip=skip, folder_times=False),
                    host + "'s application after the rollback")
    told = run.summary()
    check(told[faulty] == told[batch_mate] == 'rolled back' and
          told['host3'].startswith('not reached') and told['host4'].startswith('not reached'),
          'the summary: %s' % told)
    os.remove(os.path.join(fleet.root(faulty), 'etc/fault'))
    return run


def scenario_unreachable(fleet):
    gone = 'host2'
    before = snapshot(fleet.root(gone))
    fleet.stop_server(gone)
    run = fleet.playbook(3, extra={'dravel_serial': 2, 'dravel_max_fail_percentage': 50})
    check(run.stats(gone).get('unreachable', 0) > 0,
          '%s is not reported unreachable: %s' % (gone, run.stats(gone)))
    updates = run.results('Run the task file')
    others = [host for host in fleet.hosts if host != gone]
    check(sorted(updates) == others, 'the reachable hosts were not all updated: %s'
          % sorted(updates))
    for host in others:
        check(updates[host]['changed'], '%s: release 3 changed nothing' % host)
        check(release_of(fleet, host) == 'version 3', '%s is not at release 3' % host)
    expect_same(before, snapshot(fleet.root(gone)), gone + "'s folder")
    told = run.summary()
    check(told[gone].startswith('unreachable') and
          all(told[host] == 'at release 3' for host in others), 'the summary: %s' % told)
    return run


def scenario_release_folder(fleet):
    """Release 4 as a folder rather than an archive, to the hosts whose server runs."""
    hosts = [host for host in fleet.hosts if host in fleet.servers]
    folder = os.path.join(fleet.controller, 'release-4')
    files = release_files(fleet.helper, 4)
    for name, (data, mode) in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as out:
            out.write(data)
        os.chmod(path, mode)
    extra = {'dravel_release_src': folder, 'dravel_serial': 4,
             'dravel_hosts': ':'.join(hosts)}
    before = {host: snapshot(fleet.root(host), skip=NOT_THE_HOSTS) for host in hosts}
    preview = fleet.playbook(4, check_mode=True, extra=extra)
    check(preview.code == 0, 'the preview of a folder release failed:\n' + preview.dump())
    for host, result in preview.results('Run the task file').items():
        check(result['changed'] and '--checksum' in result['cmd'],
              '%s: the preview of a folder does not compare contents: %s' % (host, result['cmd']))
    for host in hosts:
        expect_same(before[host], snapshot(fleet.root(host), skip=NOT_THE_HOSTS),
                    host + "'s folder in the preview of a folder release")
    run = fleet.playbook(4, extra=extra)
    check(run.code == 0, 'the rollout of a folder release failed:\n' + run.dump())
    check(sorted(run.results('Run the task file')) == hosts, 'not every host was updated')
    for host in hosts:
        for name, (data, _) in files.items():
            check(read(os.path.join(fleet.root(host), 'app', name)) == data,
                  '%s: app/%s is not that of release 4' % (host, name))
    return run


def scenario_run_fails(fleet):
    """Release 5 on the hosts whose server runs, where the run itself fails on the second host
    of the first batch: that host undoes its own run (the role's rescue), its batch mate is
    undone by the batch's rollback, and the rollout stops."""
    hosts = [host for host in fleet.hosts if host in fleet.servers]
    first_batch = hosts[:2]
    broken = first_batch[1]
    with open(os.path.join(fleet.root(broken), 'etc/broken'), 'w') as mark:
        mark.write('the update fails here\n')
    fleet.write_release(5)
    skip = ('var', 'bin') + NOT_THE_HOSTS
    before = {host: snapshot(fleet.root(host), skip=skip, folder_times=False) for host in hosts}
    run = fleet.playbook(5, extra={'dravel_serial': 2, 'dravel_hosts': ':'.join(hosts)})
    check(run.code != 0, 'a rollout whose run failed succeeded:\n' + run.dump())
    check(sorted(run.results('Run the task file')) == sorted(first_batch),
          'the rollout did not stop after the first batch: %s'
          % sorted(run.results('Run the task file')))
    self_undone = run.results('Undo the failed run')
    check(sorted(self_undone) == [broken] and self_undone[broken]['rc'] == 0,
          'the failed run was not undone on its host: %s' % self_undone)
    check(sorted(run.results('Roll the batch back')) == [first_batch[0]],
          'the batch mate was not rolled back: %s' % sorted(run.results('Roll the batch back')))
    for host in hosts:
        expect_same(before[host], snapshot(fleet.root(host), skip=skip, folder_times=False),
                    host + "'s application after a failed run")
    told = run.summary()
    check(told[broken] == 'update failed, undone' and told[first_batch[0]] == 'rolled back',
          'the summary: %s' % told)
    os.remove(os.path.join(fleet.root(broken), 'etc/broken'))
    return run


def journal(fleet, host):
    return os.path.join(fleet.root(host), 'var/lib/dravel/journal.json')


def wait_for(condition, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise Failure('waited %d s in vain for %s' % (seconds, what))


def scenario_lost_during_run(fleet):
    """Release 6, and host2's server stops while its run goes on: host2 counts as failed, its
    batch mate is rolled back and the rollout stops (a failure limit of 0). The run goes on
    without its controller and puts release 6 in place; when host2 is next reached, the run it
    was left with is found in its journal and undone, and its update made again."""
    lost, batch_mate = 'host2', 'host1'
    if lost not in fleet.servers:
        fleet.restart_server(lost)
    fleet.write_release(6)
    started_mark = os.path.join(fleet.root(lost), 'etc/slow-started')
    with open(os.path.join(fleet.root(lost), 'etc/slow'), 'w') as mark:
        mark.write('the run takes its time here\n')
    before = snapshot(fleet.root(batch_mate), skip=('var', 'bin') + NOT_THE_HOSTS,
                      folder_times=False)
    at_first = release_of(fleet, lost)
    running = fleet.playbook_file(os.path.join(CONTRIB, 'rollout.yml'), extra=dict(
        fleet.release_variables(6), dravel_serial=2), wait=False)
    wait_for(lambda: os.path.exists(started_mark), 60, "host2's run to reach its command")
    fleet.stop_server(lost)
    run = running.wait()
    check(run.code != 0, 'a rollout that lost a host succeeded:\n' + run.dump())
    check(run.stats(lost).get('unreachable', 0) > 0, '%s is not reported unreachable: %s'
          % (lost, run.stats(lost)))
    runs = run.results('Run the task file')
    check(sorted(runs) == [batch_mate, lost] and runs[lost]['outcome'] == 'unreachable',
          'the rollout went past the first batch, or %s was not lost in its run: %s'
          % (lost, dict((host, result['outcome']) for host, result in runs.items())))
    rolled_back = run.results('Roll the batch back')
    check(sorted(rolled_back) == [batch_mate] and rolled_back[batch_mate]['rc'] == 0,
          'the batch mate was not rolled back: %s' % rolled_back)
    expect_same(before, snapshot(fleet.root(batch_mate), skip=('var', 'bin') + NOT_THE_HOSTS,
                                 folder_times=False), batch_mate + "'s application")
    told = run.summary()
    check(told[lost].startswith('unreachable') and told[batch_mate] == 'rolled back' and
          told['host3'].startswith('not reached'), 'the summary: %s' % told)
    # Without its controller the run ends all the same, and its journal stays.
    report = os.path.join(fleet.root(lost), 'var/lib/dravel/reports/6.jsonl')
    wait_for(lambda: os.path.exists(report) and b'"run_finished"' in read(report), 60,
             "host2's run to end")
    check(release_of(fleet, lost) == 'version 6' and at_first != 'version 6',
          'the run on the lost host did not go on')
    check(os.path.exists(journal(fleet, lost)), 'the lost run left no journal')
    os.remove(os.path.join(fleet.root(lost), 'etc/slow'))
    os.remove(started_mark)
    fleet.restart_server(lost)
    # --limit: the rollout's last word is told after its last batch all the same.
    again = fleet.playbook(6, limit=lost)
    check(again.code == 0, 'the rollout to the host reached again failed:\n' + again.dump())
    result = again.results('Run the task file')[lost]
    found = result.get('interrupted', {})
    check(found.get('finished') and found.get('result') == 'done' and
          found.get('action') == 'undone' and found['undo']['rc'] == 0 and
          found['undo']['counts']['undone'] > 0,
          'the lost run was not found and undone: %s' % found)
    check(result['changed'] and release_of(fleet, lost) == 'version 6' and
          not os.path.exists(journal(fleet, lost)),
          'the host reached again is not at release 6 with its journal closed')
    check(again.summary() == {lost: 'at release 6'}, 'the summary: %s' % again.summary())
    return again


def check_documentation(fleet):
    """ansible-doc prints the module's documentation; the playbook and the role parse."""
    doc = subprocess.run(['ansible-doc', '-M', os.path.join(CONTRIB, 'plugins', 'modules'),
                          'dravel_run'],
                         stdin=subprocess.DEVNULL, capture_output=True, env=fleet.environment())
    text = doc.stdout.decode()
    check(doc.returncode == 0, 'ansible-doc fails:\n' + doc.stderr.decode())
    for part in ('> DRAVEL_RUN', 'allow_failed_steps', 'require_undo', 'EXAMPLES:',
                 'RETURN VALUES:', 'failed_steps', 'manifest'):
        check(part in text, 'ansible-doc does not show %r:\n%s' % (part, text))
    syntax = subprocess.run(['ansible-playbook', '--syntax-check',
                             os.path.join(CONTRIB, 'rollout.yml')], stdin=subprocess.DEVNULL,
                            capture_output=True, env=fleet.environment())
    check(syntax.returncode == 0, 'rollout.yml does not parse:\n' + syntax.stderr.decode())


@contextlib.contextmanager
def full_folder(fleet, host, relative):
    """The folder MOUNT_POINT/relative of the host, with no room left: a small tmpfs over it in
    the host's own mount namespace, filled."""
    os.makedirs(os.path.join(fleet.root(host), relative), exist_ok=True)
    path = os.path.join(MOUNT_POINT, relative)
    in_host = ['nsenter', '--mount=/proc/%d/ns/mnt' % fleet.servers[host].pid, '--']
    run_quietly(in_host + ['mount', '-t', 'tmpfs', '-o', 'size=64k', 'dravel-full', path])
    try:
        subprocess.run(in_host + ['dd', 'if=/dev/zero', 'of=%s/filler' % path, 'bs=1k',
                                  'count=64'], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        yield path
    finally:
        run_quietly(in_host + ['umount', path])


def scenario_module_failures(fleet):
    host = 'host3'
    with full_folder(fleet, host, 'var/full'):
        run = fleet.playbook_file(os.path.join(HERE, 'module_checks.yml'),
                                  extra={'fleet_host': host, 'fleet_root': MOUNT_POINT})
    check(run.code == 0, "the module's failures are not as they should be:\n" + run.dump())
    return run


def scenario_cannot_undo(fleet):
    """Release 7 in one batch, with host3's state folder full: its run cannot keep its undo.
    The host fails, its undo is told as it went (never "undone"), the rest of the batch is
    rolled back, and the rollout says so for every host."""
    hosts = [host for host in fleet.hosts if host in fleet.servers]
    full = 'host3'
    fleet.write_release(7)
    with full_folder(fleet, full, 'var/state'):
        run = fleet.playbook(7, extra={'dravel_serial': len(hosts),
                                       'dravel_hosts': ':'.join(hosts)})
    check(run.code != 0, 'a rollout with a run that cannot be undone succeeded:\n' + run.dump())
    told = run.summary()
    check(told[full].startswith('update failed, its undo FAILED') or
          told[full] == 'update failed, no file changed',
          '%s: %s' % (full, told[full]))
    others = [host for host in hosts if host != full]
    rolled_back = run.results('Roll the batch back')
    check(sorted(rolled_back) == others and all(r['rc'] == 0 for r in rolled_back.values()) and
          all(told[host] == 'rolled back' for host in others),
          'the batch mates were not all rolled back: %s' % told)
    for host in others:
        check(release_of(fleet, host) != 'version 7', '%s kept release 7' % host)
    return run


SCENARIOS = [
    ('check mode: every host tells what would change, with --diff; none changes',
     scenario_check_mode),
    ('the rollout: all four updated, the busy program moved to backup', scenario_rollout),
    ('a second rollout changes nothing, and counts without lists', scenario_again),
    ('a failed health check undoes its batch and stops the rollout, under free too',
     scenario_health_check_fails),
    ('an unreachable host is reported, the others go on within the limit',
     scenario_unreachable),
    ("the module's failures: failed steps, a No, a kill, a run that cannot be undone, missing "
     "files", scenario_module_failures),
    ('a release given as a folder: previewed by content, then put in place',
     scenario_release_folder),
    ('a run that fails is undone on its host, its batch rolled back, the rollout stopped',
     scenario_run_fails),
    ('a host lost during its run stops the rollout; its run is undone when it is next reached',
     scenario_lost_during_run),
    ('a run that cannot be undone fails its host, told so; its batch is rolled back',
     scenario_cannot_undo),
]


def own_manifests(folder, names):
    """The manifests among `names` in `folder` that runs of this test wrote."""
    found = []
    for name in names:
        with contextlib.suppress(OSError):
            with open(os.path.join(folder, name), 'rb') as manifest:
                if MOUNT_POINT.encode() in manifest.readline():
                    found.append(name)
    return found


def main():
    # A stop from outside (a CI timeout) still stops the servers and removes the folders.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default='build')
    parser.add_argument('--only', default='', help='the scenarios to run, "2,3"')
    parser.add_argument('--show', action='store_true', help="every playbook's output")
    arguments = parser.parse_args()
    global SHOW_OUTPUT
    SHOW_OUTPUT = arguments.show
    if os.geteuid() != 0:
        print('fleet_test: needs root (mount namespaces, SSH servers as root)', file=sys.stderr)
        return 2
    chosen = {int(n) for n in arguments.only.split(",") if n} or set(range(1, len(SCENARIOS) + 1))
    fleet = Fleet(arguments.build)
    # The hosts share root's home folder: every run of the fleet keeps its manifests in its
    # host's own folder, so that nothing of the test is left in it. Other programs (and other
    # runs of this test) may write there meanwhile: only this run's own count.
    shared_runs = os.path.join(pwd.getpwuid(0).pw_dir, '.local', 'state', 'dravel', 'runs')
    runs_before = set(os.listdir(shared_runs)) if os.path.isdir(shared_runs) else set()
    started = time.time()
    status = 0
    try:
        fleet.start()
        log('fleet: %d hosts on %s, port %d (%.1f s)' % (
            len(fleet.hosts), ', '.join(fleet.addresses), fleet.port, time.time() - started))
        check_documentation(fleet)
        log('fleet: the module has its documentation, rollout.yml parses')
        for number, (title, scenario) in enumerate(SCENARIOS, 1):
            if number not in chosen:
                continue
            run = scenario(fleet)
            log('fleet: %d. %s: passed (ansible-playbook %.1f s)' % (number, title,
                                                                    run.seconds))
    except Failure as failure:
        log('fleet: FAILED: %s' % failure)
        status = 1
    finally:
        fleet.close()
    runs_after = set(os.listdir(shared_runs)) if os.path.isdir(shared_runs) else set()
    left = own_manifests(shared_runs, sorted(runs_after - runs_before))
    if left:
        log('fleet: FAILED: manifests left in %s: %s' % (shared_runs, left))
        status = 1
    leftovers = [pid for pid in [p.pid for p in fleet.programs] if os.path.exists('/proc/%d' % pid)]
    if leftovers:
        log('fleet: FAILED: processes left: %s' % leftovers)
        status = 1
    log('fleet: %s in %.1f s' % ('passed' if status == 0 else 'failed', time.time() - started))
    return status


if __name__ == '__main__':
    sys.exit(main())
