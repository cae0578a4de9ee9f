#!/usr/bin/python3
"""The dravel_run module's reading of manifests, reports and journals, on small files.

The fleet test (fleet_test.py) runs the module for real; these are the cases a real run does not
easily give: manifests broken in each way, a run cut off before its report named its manifest,
the manifests of other runs beside it.
"""

import importlib.util
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.join(os.path.dirname(os.path.dirname(HERE)), 'contrib', 'ansible', 'plugins',
                      'modules', 'dravel_run.py')
module_spec = importlib.util.spec_from_file_location('dravel_run', MODULE)
dravel_run = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(dravel_run)

RUN = {'v': 1, 'seq': 1, 'record': 'run', 'task_file': '/srv/2.ini'}


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='dravel-module-test-')
        self.addCleanup(shutil.rmtree, self.folder)

    def write(self, name, records=None, text=None):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as out:
            out.write(text if text is not None else
                      ''.join(json.dumps(r) + '\n' for r in records))
        return path


class UndoProblems(Folder):
    def test_each_way_a_manifest_cannot_undo(self):
        replaced = {'record': 'file_replaced', 'path': '/opt/app/a'}
        cases = [
            ('empty', None, '', 'is empty'),
            ('damaged', None, '{"record": "run"}\nnot json\n', 'is damaged'),
            ('no run first', [{'record': 'end'}], None, 'no manifest of a run'),
            ('old content not kept', [RUN, replaced], None, 'of /opt/app/a was not kept'),
        ]
        for name, records, text, said in cases:
            with self.subTest(name):
                problems = dravel_run.undo_problems(self.write(name, records, text))
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(said, problems[0])
        self.assertIn('cannot be read', dravel_run.undo_problems(
            os.path.join(self.folder, 'missing'))[0])
        self.assertEqual(dravel_run.undo_problems(None), ['the run named no manifest'])

    def test_a_manifest_that_can_undo(self):
        path = self.write('good', [
            RUN, {'record': 'file_replaced', 'path': '/opt/app/a', 'kept': 'k/1'},
            {'record': 'file_replaced', 'path': '/opt/app/b', 'backup': '/opt/app/backup/b'},
            {'record': 'file_created', 'path': '/opt/app/c'}])
        # A last line cut off by a kill is no damage: dravel-run ignores it too.
        with open(path, 'a') as out:
            out.write('{"record": "has')
        self.assertEqual(dravel_run.undo_problems(path), [])


class Interrupted(Folder):
    def setUp(self):
        super().setUp()
        self.runs = os.path.join(self.folder, 'state', 'dravel', 'runs')
        os.environ['XDG_STATE_HOME'] = os.path.join(self.folder, 'state')
        self.addCleanup(os.environ.pop, 'XDG_STATE_HOME')

    def test_a_run_cut_off_before_its_report_is_found_by_its_manifest_name(self):
        self.write('state/dravel/runs/20261226-073000-001-2.jsonl', [RUN])  # earlier
        self.write('state/dravel/runs/20261226-074001-002-undo-2.jsonl', [RUN])  # an undo
        self.write('state/dravel/runs/20261226-074002-003-3.jsonl', [RUN])  # another file
        ours = self.write('state/dravel/runs/20261226-074000-500-2.jsonl', [
            RUN, {'record': 'file_created', 'path': '/opt/app/new'},
            {'record': 'file_replaced', 'path': '/opt/app/old', 'kept': 'k'}])
        found = dravel_run.examine_interrupted({
            'task_file': '/var/lib/dravel/releases/2.ini', 'started': '2026-12-26T07:40:00Z',
            'report': os.path.join(self.folder, 'none.jsonl'), 'report_offset': 0})
        self.assertEqual((found['manifest'], found['finished'], found['created'],
                          found['replaced']), (ours, False, 1, 1))

    def test_a_run_that_ended_is_read_from_its_report_after_the_offset(self):
        manifest = self.write('m.jsonl', [RUN, {'record': 'end', 'result': 'done'}])
        earlier = json.dumps({'event': 'run_finished', 'result': 'failed_steps'}) + '\n'
        report = self.write('r.jsonl', text=earlier + ''.join(json.dumps(e) + '\n' for e in [
            {'event': 'run_started', 'manifest': manifest},
            {'event': 'run_finished', 'result': 'done'}]))
        found = dravel_run.examine_interrupted({'task_file': '/srv/2.ini', 'started': 'x',
                                                'report': report,
                                                'report_offset': len(earlier)})
        self.assertEqual((found['manifest'], found['finished'], found['result']),
                         (manifest, True, 'done'))


class Messages(unittest.TestCase):
    def test_exit_statuses_and_signals(self):
        outcome = dravel_run.summarise([])
        cases = [(-9, 'dravel-run was killed by signal 9'),
                 (130, 'dravel-run was stopped by signal 2'),
                 (1, 'answered No'),
                 (2, 'could not open, read or write'),
                 (64, 'refused its command line'),
                 (5, 'ended with exit status 5')]
        for rc, said in cases:
            with self.subTest(rc=rc):
                self.assertIn(said, dravel_run.failure_message(rc, outcome, ''))
        self.assertNotIn('status', dravel_run.failure_message(-9, outcome, ''))


class Summary(unittest.TestCase):
    def test_a_file_that_only_got_its_sources_mode_and_time_is_a_change(self):
        skipped = {'event': 'file_skipped', 'source': '/r/a', 'destination': '/d/a',
                   'bytes': 3, 'compared': 'content'}
        left_alone = dravel_run.summarise([dict(skipped)])
        self.assertFalse(left_alone['changed'])
        self.assertEqual(left_alone['unchanged'], ['/d/a'])
        touched = dravel_run.summarise([dict(skipped, attributes_set=True)])
        self.assertTrue(touched['changed'])
        self.assertEqual(touched['unchanged'], ['/d/a'])


if __name__ == '__main__':
    unittest.main()
