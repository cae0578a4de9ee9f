#!/usr/bin/python3
"""What a run costs per host: the controller's share of a rollout, and the module's task.

--fleets 4,8,16 (the default): for each size, starts a test fleet of that many hosts
(tests/fleet/fleet_test.py: SSH servers on loopback, each in a mount namespace of its own) and
runs rollout.yml over all of them in one batch with as many forks: release 2 once (the update),
then ROUNDS times the same release again (the unchanged update, what a rollout mostly is). For
each it measures the wall time and the CPU time of the controller (ansible-playbook with its
workers and SSH clients, not the hosts' side), and fits both to a + b x hosts, from which it
estimates the controller's CPU for 500 hosts.

--tasks: on one host, times the same unchanged update, interleaved, ROUNDS times each:

  local     dravel-run on the host itself (in its namespace), no SSH
  ssh       dravel-run through one SSH command over the shared connection Ansible uses
  command   dravel-run as an ansible.builtin.command task of a playbook
  module    the dravel_run module task of a playbook (it also reads the report)

and prints the medians with each one's ratio to "ssh" and to "local". Needs root, like the test.

  fleet_overhead.py [--build BUILD] [--rounds N] [--fleets 4,8,16 | --tasks]
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no byte code left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'tests', 'fleet'))

import fleet_test  # noqa: E402  (the fleet of the test, from its folder)

HOST = 'host1'
TASKS_PER_PLAYBOOK = 5


def timed(argv, **kwargs):
    started = time.perf_counter()
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, **kwargs)
    return time.perf_counter() - started


def controller_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed_rollout(fleet, release, forks):
    """(wall seconds, controller CPU seconds) of one rollout.yml over the whole fleet."""
    cpu = controller_cpu()
    run = fleet.playbook(release, extra={'dravel_serial': len(fleet.hosts)},
                         env={'ANSIBLE_FORKS': str(forks)})
    fleet_test.check(run.code == 0, 'the rollout failed:\n' + run.dump())
    return run.seconds, controller_cpu() - cpu


def fit(points):
    """a, b of the least-squares line y = a + b x."""
    xs, ys = [x for x, _ in points], [y for _, y in points]
    mx, my = statistics.mean(xs), statistics.mean(ys)
    b = sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x in xs)
    return my - b * mx, b


def measure_fleets(arguments):
    sizes = [int(n) for n in arguments.fleets.split(',')]
    rows = []
    for size in sizes:
        fleet = fleet_test.Fleet(arguments.build, count=size)
        try:
            fleet.start()
            first = timed_rollout(fleet, 2, size)
            again = [timed_rollout(fleet, 2, size) for _ in range(arguments.rounds)]
        finally:
            fleet.close()
        rows.append((size, first, (statistics.median(w for w, _ in again),
                                   statistics.median(c for _, c in again))))
    print('rollout.yml over N loopback hosts, one batch, forks = N (the update, then the median '
          'of %d unchanged runs):' % arguments.rounds)
    print('  hosts   update wall  cpu    unchanged wall  cpu    cpu per host')
    for size, (wall, cpu), (again_wall, again_cpu) in rows:
        print('  %5d   %9.1f s %5.1f s   %11.1f s %5.1f s   %6.2f s' % (
            size, wall, cpu, again_wall, again_cpu, again_cpu / size))
    for what, index in (('update', 1), ('unchanged', 2)):
        a, b = fit([(row[0], row[index][1]) for row in rows])
        wa, wb = fit([(row[0], row[index][0]) for row in rows])
        print('  %s: controller CPU = %.2f s + %.3f s a host -> %.0f s (%.1f min) for 500 '
              'hosts; wall = %.1f s + %.2f s a host in one batch' % (
                  what, a, b, a + 500 * b, (a + 500 * b) / 60, wa, wb))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default='build')
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--fleets', default='4,8,16')
    parser.add_argument('--tasks', action='store_true')
    arguments = parser.parse_args()
    if not arguments.tasks:
        measure_fleets(arguments)
        return 0
    fleet = fleet_test.Fleet(arguments.build)
    try:
        fleet.start()
        setup = fleet.playbook(2, extra={'dravel_hosts': HOST})
        fleet_test.check(setup.code == 0, 'release 2 could not be put on %s:\n%s'
                         % (HOST, setup.dump()))
        release_dir = fleet_test.MOUNT_POINT + '/var/lib/dravel/releases/2'
        task_file = fleet_test.MOUNT_POINT + '/var/lib/dravel/releases/2.ini'
        program = fleet_test.MOUNT_POINT + '/bin/dravel-run'
        state = 'XDG_STATE_HOME=%s/var/state' % fleet_test.MOUNT_POINT
        words = [program, '--skip-unchanged', '--yes', '--workdir=' + release_dir,
                 '--report=/dev/null', '--', task_file]
        playbook = os.path.join(fleet.controller, 'overhead.yml')
        with open(playbook, 'w') as out:
            out.write(playbook_text(words, release_dir, task_file, program))
        ssh = ['ssh', '-p', str(fleet.port), '-i', fleet.key, '-o',
               'UserKnownHostsFile=' + os.path.join(fleet.base, 'known_hosts'),
               '-o', 'ControlMaster=auto', '-o', 'ControlPersist=60s',
               '-o', 'ControlPath=' + os.path.join(fleet.controller, 'cp', 'bench'),
               '-o', 'BatchMode=yes', 'root@' + fleet.addresses[0]]
        namespace = ['nsenter', '--mount=/proc/%d/ns/mnt' % fleet.servers[HOST].pid, '--']
        timed(ssh + ['true'])  # the shared connection
        times = {'local': [], 'ssh': [], 'command': [], 'module': []}
        for _ in range(arguments.rounds):
            for _ in range(TASKS_PER_PLAYBOOK):
                times['local'].append(timed(namespace + ['env', state] + words))
                times['ssh'].append(timed(ssh + ['env', state] + words))
            run = fleet.playbook_file(playbook)
            fleet_test.check(run.code == 0, 'the timing playbook failed:\n' + run.dump())
            for entry in run.record['tasks']:
                kind = entry['task'].split()[0]
                if kind in ('command', 'module'):
                    fleet_test.check(not entry['result'].get('changed', False) or
                                     kind == 'command', 'the timed run changed something')
                    times[kind].append(entry['result']['seconds'])
        medians = dict((kind, statistics.median(values)) for kind, values in times.items())
        print('per run on one host, medians of %d interleaved runs each (an unchanged update of '
              '%d files):' % (len(times['local']), len(fleet_test.release_files(fleet.helper, 2))))
        for kind in ('local', 'ssh', 'command', 'module'):
            print('  %-8s %7.1f ms   %5.2fx ssh   %6.2fx local' % (
                kind, medians[kind] * 1000, medians[kind] / medians['ssh'],
                medians[kind] / medians['local']))
    finally:
        fleet.close()
    return 0


def playbook_text(words, release_dir, task_file, program):
    tasks = []
    for n in range(TASKS_PER_PLAYBOOK):
        tasks.append('''    - name: command %d
      ansible.builtin.command:
        argv: %s
      environment: "{{ dravel_environment }}"
      changed_when: false
    - name: module %d
      dravel_run:
        task_file: %s
        workdir: %s
        executable: %s
        answer: true
      environment: "{{ dravel_environment }}"
''' % (n, words, n, task_file, release_dir, program))
    return '''---
- name: The run on one host, timed
  hosts: %s
  gather_facts: false
  tasks:
%s''' % (HOST, ''.join(tasks))


if __name__ == '__main__':
    sys.exit(main())
