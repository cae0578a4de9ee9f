#!/usr/bin/python3
"""The editor in a real X session: what needs a window manager, a pointer and a screen reader.

A session of its own is started for the test: Xvfb on a free display, a D-Bus session bus, the
accessibility bus a screen reader uses (AT-SPI) and the Openbox window manager. In it the real
dravel binary is started and driven from outside, as a user would:

- geometry: a window moved, resized and with its log pane made taller keeps that after a
  reopen of its file and after a restart (the form is not squeezed, RUN stays in view);
- drag: branches of the tree dragged with the pointer (xdotool) below a task and onto a task
  move there, the saved file's priorities and order follow the drop, and Ctrl+Z undoes it;
- files: files dragged from another program (dravel-drag-source, as from a file manager)
  onto a copy task's file list join the list and the saved file;
- access: a walk of the accessible tree over AT-SPI fails on any unnamed interactive control,
  with each kind of task shown, the tree's context menu open, and after a run (whose marks the
  tree's items tell);
- screenshots of each step are written to the work folder, to be looked at.

Every process is ended at the end, whatever happened. Runs as root or not; needs no display.

  gui_test.py --dravel BUILD/src/dravel --drag-source BUILD/tests/dravel-drag-source
              [--work FOLDER] [--only NAME,NAME]
"""

import argparse
import configparser
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CHECKS = ('geometry', 'drag', 'files', 'access')
# Where a role is one a user acts on, it needs a name a screen reader can say.
INTERACTIVE_ROLES = {
    'push button', 'toggle button', 'check box', 'radio button', 'combo box', 'text',
    'password text', 'spin button', 'slider', 'tree', 'tree table', 'table', 'list', 'list box',
    'menu', 'menu item', 'check menu item', 'radio menu item', 'page tab', 'entry', 'table cell',
    'tree item', 'list item',
}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, seconds=15.0):
    """Polls `probe` until it gives something true; that value, or a failure naming `what`."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure('timed out waiting for ' + what)
        time.sleep(0.1)


class Session:
    """Xvfb, a D-Bus session with its accessibility bus, and Openbox, for the whole test."""

    def __init__(self, work):
        self.work = work
        self.processes = []
        self.env = dict(os.environ)
        home = os.path.join(work, 'home')
        for name, path in (('HOME', home), ('XDG_CONFIG_HOME', home + '/.config'),
                           ('XDG_STATE_HOME', home + '/.local/state'),
                           ('XDG_CACHE_HOME', home + '/.cache'),
                           ('XDG_RUNTIME_DIR', os.path.join(work, 'runtime'))):
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        for name in ('WAYLAND_DISPLAY', 'QT_QPA_PLATFORM', 'SESSION_MANAGER'):
            self.env.pop(name, None)
        self.env.update({'QT_QPA_PLATFORM': 'xcb', 'QT_LINUX_ACCESSIBILITY_ALWAYS_ON': '1',
                         'LANG': 'C.UTF-8', 'NO_AT_BRIDGE': '0'})

    def start(self):
        self.env['DISPLAY'] = self.start_display()
        bus = self.spawn(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                         stdout=subprocess.PIPE)
        self.env['DBUS_SESSION_BUS_ADDRESS'] = bus.stdout.readline().decode().strip()
        check(self.env['DBUS_SESSION_BUS_ADDRESS'], 'the D-Bus session did not start')
        manager = self.spawn(['openbox', '--sm-disable'])
        wait_for('the window manager', lambda: manager.poll() is not None or self.run(
            ['wmctrl', '-m'], check_status=False).returncode == 0)
        check(manager.poll() is None, 'openbox ended at once (see openbox.log)')
        # pyatspi finds the buses through the environment when it is first imported.
        os.environ.update(self.env)
        import pyatspi  # noqa: E402, pylint: disable=import-outside-toplevel
        self.atspi = pyatspi
        # The accessibility bus is up before the editor starts, so that it registers there.
        self.atspi.Registry.getDesktop(0)

    def start_display(self):
        """Xvfb on a display number that nobody uses (another run may take one meanwhile: the
        next is tried then); its name once it takes connections."""
        for number in range(90 + os.getpid() % 50, 400):
            if any(os.path.exists(path % number)
                   for path in ('/tmp/.X%d-lock', '/tmp/.X11-unix/X%d')):
                continue
            server = self.spawn(['Xvfb', ':%d' % number, '-screen', '0', '1280x1024x24',
                                 '-nolisten', 'tcp', '-noreset'])
            socket = '/tmp/.X11-unix/X%d' % number
            deadline = time.monotonic() + 15
            while server.poll() is None and not os.path.exists(socket):
                check(time.monotonic() < deadline, 'Xvfb :%d did not start' % number)
                time.sleep(0.05)
            if server.poll() is None:
                return ':%d' % number
        raise Failure('no free display number for Xvfb')

    def spawn(self, command, **options):
        options.setdefault('stdin', subprocess.DEVNULL)
        # What each program of the session says goes to its own file in the work folder.
        if 'stderr' not in options:
            name = os.path.basename(command[0])
            options['stderr'] = open(os.path.join(self.work, name + '.log'), 'a',
                                     encoding='utf-8')
        options.setdefault('stdout', options['stderr'])
        process = subprocess.Popen(command, env=self.env, **options)
        self.processes.append(process)
        return process

    def run(self, command, check_status=True):
        done = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=30,
                              check=False)
        if check_status and done.returncode != 0:
            raise Failure('%s: status %d: %s' % (' '.join(command), done.returncode,
                                                  done.stderr.strip()))
        return done

    def xdotool(self, *arguments):
        return self.run(['xdotool'] + [str(a) for a in arguments]).stdout

    def screenshot(self, name):
        path = os.path.join(self.work, 'shots', name + '.png')
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.run(['import', '-window', 'root', path])
        print('    screenshot ' + path)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes.clear()


class Editor:
    """One dravel process in the session: its window, its accessible tree, its settings."""

    def __init__(self, session, dravel, task_file):
        self.session = session
        self.atspi = session.atspi
        self.log = open(os.path.join(session.work, 'dravel.log'), 'a', encoding='utf-8')
        # Started in the task file's folder: its relative paths need no question.
        self.process = session.spawn([dravel, task_file], cwd=os.path.dirname(task_file),
                                     stdout=self.log, stderr=subprocess.STDOUT)
        title = os.path.basename(task_file) + ' - Dravel'
        self.window = wait_for('the window "%s"' % title, lambda: self.find_window(title))
        self.app = wait_for('the editor on the accessibility bus', self.find_application)
        self.frame = wait_for('the main frame', lambda: self.find(self.app, 'frame', title))
        self.checked = 0  # interactive controls whose names were looked at

    def find_window(self, title):
        done = self.session.run(['xdotool', 'search', '--onlyvisible', '--pid',
                                 str(self.process.pid), '--name', title], check_status=False)
        ids = done.stdout.split()
        return ids[0] if ids else None

    def find_application(self):
        desktop = self.atspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except Exception:  # pylint: disable=broad-except
                continue  # an application that went away meanwhile
        return None

    def geometry(self):
        """The window's x, y, width and height on the screen, as the window manager has it."""
        values = {}
        for line in self.session.xdotool('getwindowgeometry', '--shell', self.window).split():
            key, _, value = line.partition('=')
            values[key] = int(value)
        return values['X'], values['Y'], values['WIDTH'], values['HEIGHT']

    def find(self, top, role, name=None, showing=None):
        """The first accessible below `top` of `role` (and `name`), depth first, or None."""
        for node in walk(top):
            if node.getRoleName() != role or (name is not None and node.name != name):
                continue
            if showing is not None and self.showing(node) != showing:
                continue
            return node
        return None

    def get(self, role, name, top=None):
        node = wait_for('the %s "%s"' % (role, name),
                        lambda: self.find(top or self.app, role, name, showing=True))
        return node

    def showing(self, node):
        return node.getState().contains(self.atspi.STATE_SHOWING)

    def extents(self, node):
        box = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def centre(self, node):
        x, y, width, height = self.extents(node)
        return x + width // 2, y + height // 2

    def click(self, node):
        x, y = self.centre(node)
        self.session.xdotool('mousemove', '--sync', x, y, 'click', 1)

    def key(self, *keys):
        self.session.xdotool('windowactivate', '--sync', self.window)
        self.session.xdotool('key', '--clearmodifiers', *keys)

    def drag(self, start, end):
        """Presses the button at `start`, moves in steps to `end` and lets go there."""
        xdotool = self.session.xdotool
        xdotool('mousemove', '--sync', start[0], start[1])
        xdotool('mousedown', 1)
        steps = 12
        for step in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * step // steps
            y = start[1] + (end[1] - start[1]) * step // steps
            xdotool('mousemove', '--sync', x, y)
            time.sleep(0.05)
        time.sleep(0.3)
        xdotool('mouseup', 1)
        time.sleep(0.3)

    def popup_shown(self, action, seconds=10.0):
        """Does `action` and gives the popup menu that it shows."""
        from gi.repository import Atspi, GLib  # pylint: disable=import-outside-toplevel
        shown = []

        def heard(event):
            if event.source.getRoleName() == 'popup menu' and event.detail1 == 1:
                shown.append(event.source)

        listener = Atspi.EventListener.new(heard)
        listener.register('object:state-changed:showing')
        try:
            action()
            context = GLib.MainContext.default()
            deadline = time.monotonic() + seconds
            while not shown and time.monotonic() < deadline:
                if not context.iteration(False):
                    time.sleep(0.02)
        finally:
            listener.deregister('object:state-changed:showing')
        check(shown, 'no popup menu was shown')
        return shown[0]

    def settings(self):
        paths = glob.glob(os.path.join(self.session.env['XDG_CONFIG_HOME'], '*', 'Dravel.conf'))
        check(len(paths) == 1, 'no settings file of the editor: %s' % paths)
        with open(paths[0], encoding='utf-8', errors='replace') as stream:
            return stream.read()

    def close(self):
        """Closes the window as its close box does and waits for the process to end."""
        self.session.run(['wmctrl', '-i', '-c', self.window])
        try:
            status = self.process.wait(15)
        except subprocess.TimeoutExpired as error:
            raise Failure('the editor did not end after its window was closed') from error
        check(status == 0, 'the editor ended with status %d' % status)


def walk(top):
    """Every accessible below `top`, depth first (those that vanish meanwhile are left out)."""
    stack = [top]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        try:
            count = node.childCount
        except Exception:  # pylint: disable=broad-except
            continue
        stack.extend(node.getChildAtIndex(i) for i in reversed(range(count)))


def write_task_file(path, root, tasks):
    """A task file: `tasks` are (section suffix, kind, name, priority, extra lines)."""
    lines = ['[main]', 'type = root', 'task_name = "%s"' % root, 'enabled = true',
             'priority = 0']
    children = {}
    for section, *_ in tasks:
        parent = section.rpartition('.')[0]
        children[parent] = children.get(parent, 0) + 1
    lines.append('sub_task_count = %d' % children.get('', 0))
    for section, kind, name, priority, extra in tasks:
        lines += ['', '[main.%s]' % section, 'type = %s' % kind, 'task_name = "%s"' % name,
                  'enabled = true', 'priority = %d' % priority] + extra
        if kind == 'root':
            lines.append('sub_task_count = %d' % children.get(section, 0))
    with open(path, 'w', encoding='utf-8') as stream:
        stream.write('\n'.join(lines) + '\n')


def read_tasks(path):
    """The saved tree: {section: (name, priority)}, and the sections in the file's order."""
    ini = configparser.ConfigParser(interpolation=None)
    ini.read(path, encoding='utf-8')
    tasks = {}
    for section in ini.sections():
        if section.startswith('main.'):
            tasks[section] = (ini[section]['task_name'].strip('"'),
                              int(ini[section]['priority']))
    return tasks


def children_of(tasks, section):
    """The names of the sub-tasks of `section` ('main' for the top), in the file's order."""
    prefix = section + '.'
    return [name for key, (name, _) in tasks.items()
            if key.startswith(prefix) and '.' not in key[len(prefix):]]


def check_geometry(session, dravel, work):
    """A placed window keeps its place and size; the taller log pane squeezes nothing."""
    task_file = os.path.join(work, 'geometry', 'tasks.ini')
    os.makedirs(os.path.dirname(task_file))
    write_task_file(task_file, 'geometry', [
        ('0000', 'notification', 'ask', 0, ['text = "Go on?"'])])
    editor = Editor(session, dravel, task_file)
    fitted = editor.geometry()
    print('    fitted at start: %s' % (fitted,))
    session.xdotool('windowsize', '--sync', editor.window, 1100, 820)
    session.xdotool('windowmove', '--sync', editor.window, 60, 40)
    placed = wait_for('the window to take its new size',
                      lambda: (lambda g: g if g[2:] == (1100, 820) else None)(editor.geometry()))
    # The log pane is made 150 pixels taller by its splitter, above its title.
    log = editor.get('frame', 'Log')
    log_x, log_top, log_width, log_height = editor.extents(log)
    editor.drag((log_x + log_width // 2, log_top - 3), (log_x + log_width // 2, log_top - 153))
    taller = wait_for('the log pane to grow',
                      lambda: (lambda e: e if e[3] >= log_height + 100 else None)(
                          editor.extents(log)))
    print('    placed at %s, log pane %d -> %d px' % (placed, log_height, taller[3]))
    session.screenshot('geometry-1-placed')
    # A reopen of the file (its recent entry) keeps the window as the user made it.
    editor.key('alt+f')
    editor.get('menu item', '1 ' + task_file)
    editor.key('1')
    wait_for('the reopened file', lambda: editor.find(editor.app, 'table cell', 'geometry',
                                                       showing=True))
    check(editor.geometry() == placed,
          'a reopen changed the window from %s to %s' % (placed, editor.geometry()))
    # File / New neither: an untitled tree in the same window, as large as the user made it.
    editor.key('ctrl+n')
    wait_for('the untitled tree', lambda: editor.find(editor.app, 'frame', 'Untitled - Dravel'))
    check(editor.geometry() == placed,
          'New changed the window from %s to %s' % (placed, editor.geometry()))
    editor.close()
    check('Geometry=' in editor.settings(), 'the window geometry was not saved')

    again = Editor(session, dravel, task_file)
    restored = again.geometry()
    print('    restored: %s' % (restored,))
    session.screenshot('geometry-2-restored')
    check(restored[2:] == placed[2:], 'the size %s came back as %s' % (placed, restored))
    check(abs(restored[0] - placed[0]) <= 1 and abs(restored[1] - placed[1]) <= 1,
          'the place %s came back as %s' % (placed[:2], restored[:2]))
    log_again = again.extents(again.get('frame', 'Log'))
    check(abs(log_again[3] - taller[3]) <= 2,
          'the log pane was %d px tall and came back %d px tall' % (taller[3], log_again[3]))
    # Nothing of the form is out of view: RUN and the tree are whole inside the window.
    run = again.extents(again.get('push button', 'RUN'))
    tree = again.extents(again.get('tree', 'Task tree'))
    bottom = restored[1] + restored[3]
    check(run[1] + run[3] <= log_again[1] and run[1] + run[3] <= bottom,
          'RUN %s is not in view above the log pane %s' % (run, log_again))
    check(tree[3] >= 150, 'the tree is squeezed to %d px' % tree[3])
    again.close()


def check_drag(session, dravel, work):
    """Branches dragged with the pointer move where they are dropped, priorities with them."""
    task_file = os.path.join(work, 'drag', 'tasks.ini')
    os.makedirs(os.path.dirname(task_file))
    write_task_file(task_file, 'drag', [
        ('0000', 'notification', 'alpha', 10, ['text = "a"']),
        ('0001', 'root', 'beta', 20, []),
        ('0001.0000', 'notification', 'beta one', 5, ['text = "b1"']),
        ('0002', 'notification', 'gamma', 30, ['text = "c"']),
        ('0003', 'notification', 'delta', 40, ['text = "d"'])])
    editor = Editor(session, dravel, task_file)
    tree = editor.get('tree', 'Task tree')
    # Everything open: the top item is current, "*" opens its whole branch.
    editor.click(editor.get('table cell', 'drag', tree))
    editor.key('asterisk')
    alpha = editor.get('table cell', 'alpha', tree)
    gamma = editor.get('table cell', 'gamma', tree)
    session.screenshot('drag-1-before')

    # gamma onto the lower edge of alpha: right after alpha, with alpha's priority.
    ax, ay, _, ah = editor.extents(alpha)
    editor.drag(editor.centre(gamma), (ax + 20, ay + ah - 2))
    session.screenshot('drag-2-gamma-below-alpha')
    # delta onto the middle of beta: beta's last sub-task.
    editor.drag(editor.centre(editor.get('table cell', 'delta', tree)),
                editor.centre(editor.get('table cell', 'beta', tree)))
    session.screenshot('drag-3-delta-into-beta')
    # The moved branches stand at their new places in the tree, not only in the document.
    for name in ('gamma', 'delta'):
        check(editor.find(tree, 'table cell', name, showing=True) is not None,
              'the dragged task %s is no longer shown in the tree' % name)
    editor.key('ctrl+s')
    wait_for('the saved file', lambda: 'delta' in children_of_file(task_file, 'main.0002'))
    tasks = read_tasks(task_file)
    top = children_of(tasks, 'main')
    check(top == ['alpha', 'gamma', 'beta'],
          'after the drags the top tasks are %s, not alpha, gamma, beta' % top)
    priorities = {name: priority for name, priority in tasks.values()}
    check(priorities['gamma'] == priorities['alpha'] == 10,
          'gamma took the priority %d, not alpha\'s 10' % priorities['gamma'])
    check(priorities['delta'] >= priorities['beta one'],
          'delta (%d) does not follow beta one (%d)' % (priorities['delta'],
                                                          priorities['beta one']))
    # One undo step a drop: two Ctrl+Z and a save give the file as it was.
    editor.key('ctrl+z', 'ctrl+z', 'ctrl+s')
    wait_for('the file saved after the undo',
             lambda: children_of_file(task_file, 'main') == ['alpha', 'beta', 'gamma', 'delta'])
    tasks = read_tasks(task_file)
    check({name: priority for name, priority in tasks.values()} ==
          {'alpha': 10, 'beta': 20, 'beta one': 5, 'gamma': 30, 'delta': 40},
          'the undo left the priorities %s' % tasks)
    editor.close()


def check_files(session, dravel, work, drag_source):
    """Files dragged from another program onto a file list join it, and the saved file."""
    folder = os.path.join(work, 'files')
    os.makedirs(folder)
    task_file = os.path.join(folder, 'tasks.ini')
    dropped = [os.path.join(folder, name) for name in ('one.txt', 'two words.txt')]
    for path in dropped:
        with open(path, 'w', encoding='utf-8') as stream:
            stream.write(path)
    write_task_file(task_file, 'files', [
        ('0000', 'copy_files', 'install', 0, ['target_folder = "%s/out"' % folder,
                                              'file_count = 0'])])
    editor = Editor(session, dravel, task_file)
    tree = editor.get('tree', 'Task tree')
    editor.click(editor.get('table cell', 'files', tree))
    editor.key('asterisk')
    editor.click(editor.get('table cell', 'install', tree))
    files = editor.get('list', 'Files')
    source = session.spawn([drag_source] + dropped)
    window = wait_for('the drag source', lambda: session.run(
        ['xdotool', 'search', '--onlyvisible', '--pid', str(source.pid), '--name',
         'drag source'], check_status=False).stdout.split())[0]
    # Beside the editor, where nothing covers it.
    x, y, width, height = editor.geometry()
    session.xdotool('windowmove', '--sync', window, min(x + width + 10, 1100), 880)
    geometry = session.xdotool('getwindowgeometry', '--shell', window).split()
    place = dict(line.split('=') for line in geometry)
    start = (int(place['X']) + int(place['WIDTH']) // 2, int(place['Y']) + int(place['HEIGHT']) // 2)
    editor.drag(start, editor.centre(files))
    session.screenshot('files-1-dropped')
    listed = wait_for('the dropped files in the list', lambda: [
        node.name for node in walk(files) if node.getRoleName() == 'list item'] or None)
    check(listed == dropped, 'the list holds %s, not %s' % (listed, dropped))
    editor.key('ctrl+s')
    ini = configparser.ConfigParser(interpolation=None)

    def saved():
        ini.read(task_file, encoding='utf-8')
        return ini.has_option('main.0000', 'file_count') and \
            ini['main.0000']['file_count'] == '2'

    wait_for('the saved file list', saved)
    check([ini['main.0000']['file0'], ini['main.0000']['file1']] == dropped,
          'the saved file lists %s' % dict(ini['main.0000']))
    source.terminate()
    editor.close()


def children_of_file(path, section):
    try:
        return children_of(read_tasks(path), section)
    except (configparser.Error, KeyError, ValueError):
        return []  # written while it was read


def unnamed_controls(editor, top=None):
    """The interactive controls showing or not that a screen reader could not name."""
    found = []
    checked = 0
    for node in walk(top or editor.app):
        try:
            role = node.getRoleName()
            if role not in INTERACTIVE_ROLES:
                continue
            if role == 'text' and not node.getState().contains(editor.atspi.STATE_EDITABLE):
                continue
            checked += 1
            if node.name.strip():
                continue
            parent = node.parent
            found.append('%s in %s "%s"' % (role, parent.getRoleName() if parent else '-',
                                            parent.name if parent else ''))
        except Exception:  # pylint: disable=broad-except
            continue  # gone meanwhile (a closing menu)
    check(checked >= 5, 'only %d interactive controls were found to check' % checked)
    editor.checked += checked
    return found


def check_access(session, dravel, work):
    """Every interactive control has a name, whichever pane shows; the run's marks are told."""
    folder = os.path.join(work, 'access')
    os.makedirs(folder)
    task_file = os.path.join(folder, 'tasks.ini')
    missing = os.path.join(folder, 'no such program')
    write_task_file(task_file, 'access', [
        ('0000', 'copy_files', 'files', 0, ['target_folder = "%s/out"' % folder,
                                            'file_count = 1', 'file0 = %s' % task_file]),
        ('0001', 'copy_folder', 'folder', 1, ['source_folder = "%s/none"' % folder,
                                              'target_folder = "%s/out2"' % folder]),
        ('0002', 'execute', 'program', 2, ['app_name = "%s"' % missing, 'params = "x"',
                                           'working_folder = ""']),
        ('0003', 'batch_execute', 'batch', 3, ['params = "true"', 'working_folder = ""',
                                               'file_count = 0']),
        ('0004', 'notification', 'question', 4, ['text = "Go on?"'])])
    editor = Editor(session, dravel, task_file)
    tree = editor.get('tree', 'Task tree')
    editor.click(editor.get('table cell', 'access', tree))
    editor.key('asterisk')
    problems = []
    for name in ('access', 'files', 'folder', 'program', 'batch', 'question'):
        editor.click(editor.get('table cell', name, tree))
        problems += ['%s (task "%s" shown)' % (p, name) for p in unnamed_controls(editor)]
    session.screenshot('access-1-question-pane')
    # The tree's context menu, opened from the keyboard. A popup is no child of the
    # application on the accessibility bus: it is found by the event of its showing.
    menu = editor.popup_shown(lambda: editor.key('Menu'))
    session.screenshot('access-2-context-menu')
    items = [node.name for node in walk(menu) if node.getRoleName() == 'menu item']
    check('Run this branch' in items, 'the context menu has no "Run this branch": %s' % items)
    problems += ['%s (context menu open)' % p for p in unnamed_controls(editor, menu)]
    editor.key('Escape')
    # A run: the question is answered Yes in its box, the program cannot start; the end box
    # is closed; the tree's items then tell the marks.
    editor.click(editor.get('push button', 'RUN'))
    yes = wait_for('the question', lambda: find_any(editor, ('Yes', '&Yes')))
    session.screenshot('access-3-question')
    problems += ['%s (question asked)' % p for p in unnamed_controls(editor)]
    editor.click(yes)
    ok = wait_for('the end-of-run box', lambda: find_any(editor, ('OK', '&OK')), 30)
    session.screenshot('access-4-end-of-run')
    problems += ['%s (end of the run)' % p for p in unnamed_controls(editor)]
    editor.click(ok)
    # A screen reader says each item's mark with its name: "program, failed".
    marks = wait_for('the marks of the run', lambda: {
        node.name.partition(',')[0]: node.name.partition(', ')[2]
        for node in walk(tree) if node.getRoleName() == 'table cell' and ', ' in node.name})
    check(marks.get('program') == 'failed' and marks.get('files') == 'done',
          'the tree\'s items tell the marks %s' % marks)
    print('    %d interactive controls looked at' % editor.checked)
    check(not problems, 'unnamed interactive controls:\n  ' + '\n  '.join(problems))
    editor.close()


def find_any(editor, names):
    for name in names:
        node = editor.find(editor.app, 'push button', name, showing=True)
        if node is not None:
            return node
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--dravel', required=True, help='the dravel binary to test')
    parser.add_argument('--drag-source', required=True,
                        help='the program to drag files from (tests/gui/drag_source.cpp)')
    parser.add_argument('--work', help='the folder for the session, the files and screenshots '
                        '(a new temporary one by default; emptied first)')
    parser.add_argument('--only', default=','.join(CHECKS),
                        help='the checks to run, of: ' + ', '.join(CHECKS))
    options = parser.parse_args()
    dravel = os.path.abspath(options.dravel)
    work = os.path.abspath(options.work) if options.work else tempfile.mkdtemp(
        prefix='dravel-gui-')
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    chosen = [name for name in options.only.split(',') if name]
    unknown = [name for name in chosen if name not in CHECKS]
    if unknown:
        parser.error('no such check: ' + ', '.join(unknown))
    session = Session(work)
    # A bound in time (timeout) ends the test with SIGTERM: its session is ended all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit('gui: stopped by SIGTERM'))
    failed = []
    try:
        session.start()
        for name in chosen:
            print('--- gui: ' + name)
            start = time.monotonic()
            try:
                if name == 'files':
                    check_files(session, dravel, work, os.path.abspath(options.drag_source))
                else:
                    globals()['check_' + name](session, dravel, work)
            except Failure as error:
                failed.append(name)
                print('gui: %s FAILED: %s' % (name, error))
                session.screenshot('failed-' + name)
            print('--- gui: %s: %.1f s' % (name, time.monotonic() - start))
    finally:
        session.stop()
    print('gui: the screenshots are in ' + os.path.join(work, 'shots'))
    if failed:
        print('gui: failed: ' + ', '.join(failed) + ' (the editor\'s output: %s/dravel.log)'
              % work)
        return 1
    print('gui: all %d checks passed' % len(chosen))
    return 0


if __name__ == '__main__':
    sys.exit(main())
