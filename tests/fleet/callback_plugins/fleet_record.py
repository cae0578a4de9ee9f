# -*- coding: utf-8 -*-
# The fleet test's record of a playbook: every task's result per host and the play recap, as
# one JSON file at the end (FLEET_RECORD names it), beside the usual output on the terminal.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
name: fleet_record
type: aggregate
short_description: Writes every task's result per host to a JSON file
description:
  - For the fleet test of Dravel. The file named by the environment variable FLEET_RECORD
    receives a list of tasks (name, and per host its result, outcome and the seconds since the
    task began) and the stats.
requirements:
  - enabled in callbacks_enabled
'''

import json
import os
import time

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'fleet_record'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.tasks = []
        self.task_started = time.time()

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.task_started = time.time()

    def _record(self, result, outcome):
        result_data = dict(result._result)
        result_data['outcome'] = outcome
        # From the start of the task to this host's result: its time for a single host.
        result_data['seconds'] = time.time() - self.task_started
        self.tasks.append(dict(task=result._task.name, host=result._host.get_name(),
                               result=result_data))

    def v2_runner_on_ok(self, result):
        self._record(result, 'ok')

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, 'failed')

    def v2_runner_on_skipped(self, result):
        self._record(result, 'skipped')

    def v2_runner_on_unreachable(self, result):
        self._record(result, 'unreachable')

    def v2_playbook_on_stats(self, stats):
        record = dict(tasks=self.tasks, stats=dict(
            (host, stats.summarize(host)) for host in sorted(stats.processed)))
        path = os.environ.get('FLEET_RECORD')
        if path:
            with open(path, 'w') as out:
                json.dump(record, out, default=str)
