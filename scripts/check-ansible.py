#!/usr/bin/python3
"""Ansible's own checks of contrib/ansible, with Debian's packages and no network.

1. ansible-test sanity on the collection dravel.fleet (contrib/ansible), copied to a folder
   ansible_collections/dravel/fleet as ansible-test wants it. ansible-test runs most of its tests
   in virtual environments of its own into which it installs pinned packages with pip; those
   environments are made here beforehand, as ansible-test would name them, with access to the
   system's packages (Debian's pylint, pycodestyle, yamllint, voluptuous, jinja2, PyYAML), so
   that it installs nothing. The tests that need what Debian does not package are skipped:
   changelog (antsibull-changelog) and pslint (PowerShell).
2. ansible-lint --profile production on the role and on rollout.yml.
3. The module's own unit tests (tests/fleet/module_unit_test.py), which need no host.

  check-ansible.py [--keep]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
CONTRIB = os.path.join(os.path.dirname(HERE), 'contrib', 'ansible')
PYTHON = '/usr/bin/python3'
SKIPPED = ['changelog', 'pslint']


def python_version():
    out = subprocess.run([PYTHON, '-c', 'import sys; print("%d.%d" % sys.version_info[:2])'],
                         check=True, capture_output=True, text=True)
    return out.stdout.strip()


def prepare_environments(home, version, collection, env):
    """The virtual environments of ansible-test's sanity tests, each where ansible-test looks
    for it and marked as complete, seeing the system's packages."""
    from ansible_test._internal.commands.sanity import hash_pip_commands
    from ansible_test._internal.host_configs import NativePythonConfig
    from ansible_test._internal.python_requirements import collect_requirements

    python = NativePythonConfig(version=version, path='/usr/bin/python' + version)
    listed = subprocess.run(['ansible-test', 'sanity', '--list-tests'], check=True, cwd=collection,
                            env=env, capture_output=True, text=True).stdout.split()
    names = []
    for name in listed:
        names += ['import', 'import.module', 'import.plugin'] if name == 'import' else [name]
    for name in names:
        if name.split('.')[0] in SKIPPED:
            continue
        commands = collect_requirements(python=python, controller=True, virtualenv=False,
                                        command=None, ansible=False, cryptography=False,
                                        coverage=False, minimize=name.startswith('import.'),
                                        sanity=name)
        if not commands:
            continue  # ansible-test makes an empty one itself, with no pip
        folder = os.path.join(home, '.ansible', 'test', 'venv', 'sanity.' + name, version,
                              hash_pip_commands(commands))
        if os.path.exists(os.path.join(folder, 'marker.txt')):
            continue
        subprocess.run([PYTHON, '-m', 'venv', '--system-site-packages', '--without-pip', folder],
                       check=True)
        with open(os.path.join(folder, 'meta.install.json'), 'w') as out:
            json.dump([command.serialize() for command in commands], out, indent=4)
        with open(os.path.join(folder, 'meta.yaml.json'), 'w') as out:
            json.dump({'yaml': True, 'cloader': True}, out)
        with open(os.path.join(folder, 'marker.txt'), 'w') as out:
            out.write('made by check-ansible.py from the system packages\n')


def run(argv, **kwargs):
    print('$ ' + ' '.join(argv), flush=True)
    return subprocess.run(argv, stdin=subprocess.DEVNULL, **kwargs).returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--keep', action='store_true', help='keep the work folder')
    arguments = parser.parse_args()
    work = tempfile.mkdtemp(prefix='dravel-ansible-checks-')
    status = 0
    try:
        home = os.path.join(work, 'home')
        collection = os.path.join(work, 'ansible_collections', 'dravel', 'fleet')
        shutil.copytree(CONTRIB, collection,
                        ignore=shutil.ignore_patterns('__pycache__', 'output', '*.retry'))
        os.makedirs(home)
        env = dict(os.environ, HOME=home, PATH='/usr/sbin:/usr/bin:/sbin:/bin', LANG='C.UTF-8',
                   PYTHONDONTWRITEBYTECODE='1', ANSIBLE_NOCOLOR='1')
        env.pop('PYTHONPATH', None)
        version = python_version()
        prepare_environments(home, version, collection, env)
        argv = ['ansible-test', 'sanity', '--local', '--python', version, '--color', 'no']
        for name in SKIPPED:
            argv += ['--skip-test', name]
        if run(argv, cwd=collection, env=env) != 0:
            print('check-ansible: ansible-test sanity failed', flush=True)
            status = 1
        lint = ['ansible-lint', '--offline', '--nocolor', '--profile', 'production',
                'rollout.yml', 'roles/dravel_update']
        if run(lint, cwd=CONTRIB, env=env) != 0:
            print('check-ansible: ansible-lint failed', flush=True)
            status = 1
        units = [PYTHON, '-B', os.path.join(os.path.dirname(HERE), 'tests', 'fleet',
                                            'module_unit_test.py')]
        if run(units, env=env) != 0:
            print("check-ansible: the module's unit tests failed", flush=True)
            status = 1
    finally:
        if arguments.keep:
            print('check-ansible: kept ' + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print('check-ansible: %s' % ('passed' if status == 0 else 'failed'), flush=True)
    return status


if __name__ == '__main__':
    sys.exit(main())
