# The entry points a newcomer needs: `make demo` and `make test` (./setup demo and ./setup test
# on a machine that has no make yet).
# No "Entering directory" lines from the builds below: they are not make's own sub-makes, but
# they inherit its flags.
MAKEFLAGS += --no-print-directory
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Warnings are errors where WERROR=ON (CI sets it); every build tree below takes it.
WERROR ?= OFF
# COMPILER_CACHE=FOLDER: every build tree below compiles through ccache, its objects kept in
# FOLDER/native (the mingw-w64 builds of scripts/test-windows.sh in FOLDER/mingw-w64, owned by
# the Wine user). CI keeps one on the machine (.ci/run). Paths under the checkout are hashed
# relative to it, so that every clone of CI shares the objects.
COMPILER_CACHE ?=
ifneq ($(COMPILER_CACHE),)
CACHE_PACKAGES = ccache
CACHE_FLAGS = -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
export COMPILER_CACHE
export CCACHE_DIR = $(COMPILER_CACHE)/native
export CCACHE_BASEDIR = $(CURDIR)
export CCACHE_NOHASHDIR = 1
export CCACHE_MAXSIZE ?= 6G
endif

# What demo and test need (one a line in scripts/base-packages, which ./setup reads too).
BASE_PACKAGES = $(shell grep -v '^[^a-z0-9]' scripts/base-packages)

# The sanitizer build (address, leaks, undefined behaviour) of the core, the console runner and
# their tests, and the libFuzzer build; neither builds the GUI. Every build tree is configured
# from a preset of CMakePresets.json (release, sanitize, fuzz, windows), which holds its flags;
# the Makefile adds only the folder, WERROR and CMAKE_FLAGS.
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD     ?= build-fuzz
FUZZ_SECONDS   ?= 60
FUZZ_PACKAGES   = clang-14 libclang-rt-14-dev libclang-common-14-dev
SOAK_RUNS      ?= 1000
SOAK_FILES     ?= 1000

.PHONY: all deps configure build test clean demo test-sanitize fuzz soak bench test-windows screenshot \
        package check-package package-windows format check-format tidy test-fleet \
        check-ansible test-crash test-gui \
        qt-mingw test-windows-gui screenshot-windows package-msi test-msi

# The Windows build: mingw-w64 cross compilers, Wine and its own fonts (those of Windows) to run
# the tests, rsync for the copy that the unprivileged test user owns.
WINDOWS_PACKAGES = cmake make googletest g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
                   libxxhash-dev wine wine64 fonts-wine rsync util-linux passwd $(CACHE_PACKAGES)

all: build

deps:
	@scripts/install-deps.sh $(BASE_PACKAGES) $(CACHE_PACKAGES)

configure: deps
	@cmake --preset release -B $(BUILD) -DDRAVEL_WERROR=$(WERROR) $(CACHE_FLAGS) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The editor's main window with the demo's task file open, and in the middle of a run, rendered
# offscreen for the README: into $(BUILD)/screenshots/, so that the tracked pictures change only
# when asked (make screenshot SCREENSHOT_DIR=docs updates the README's pictures).
SCREENSHOT_DIR ?= $(BUILD)/screenshots
SCREENSHOT_ENV = XDG_CONFIG_HOME=$(abspath $(BUILD))/screenshot-config \
                 QT_QPA_PLATFORM=offscreen:configfile=tools/offscreen_screen.json

screenshot: build
	@mkdir -p $(BUILD)/screenshot-config $(SCREENSHOT_DIR)
	@$(SCREENSHOT_ENV) $(BUILD)/tools/dravel-screenshot examples/demo/update.ini \
	  $(SCREENSHOT_DIR)/screenshot.png "install program"
	@echo "$(SCREENSHOT_DIR)/screenshot.png"
	@for shot in "copy_files:install program" "copy_folder:install data" \
	  "execute:start new version" "batch_execute:pack maps" "notification:ask"; do \
	  $(SCREENSHOT_ENV) $(BUILD)/tools/dravel-screenshot examples/demo/update.ini \
	    "$(SCREENSHOT_DIR)/pane_$${shot%%:*}.png" "$${shot#*:}" || exit 1; \
	  echo "$(SCREENSHOT_DIR)/pane_$${shot%%:*}.png"; \
	done
	@$(SCREENSHOT_ENV) $(BUILD)/tools/dravel-screenshot --run $(SCREENSHOT_DIR)/screenshot-run.png \
	  > /dev/null
	@echo "$(SCREENSHOT_DIR)/screenshot-run.png"

# A bundled update run for real in build/demo/: copies onto a running program, backs it up,
# runs a batch and a program, and answers its question with --yes. It builds only the two
# programs it runs, not the editor, the tests or the benchmarks.
DEMO_TARGETS = dravel-run dravel-helper

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@examples/demo/run-demo.sh $(BUILD)

test-sanitize: deps
	@cmake --preset sanitize -B $(SANITIZE_BUILD) -DDRAVEL_WERROR=$(WERROR) $(CACHE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@scripts/install-deps.sh $(FUZZ_PACKAGES)
	@cmake --preset fuzz -B $(FUZZ_BUILD) -DDRAVEL_WERROR=$(WERROR) $(CACHE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@JOBS=$(JOBS) scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Not in CI: 1,000 runs of a tree of 1,000 files over read-only and busy destinations.
soak: build
	@$(BUILD)/tests/dravel-soak --run $(BUILD)/src/dravel-run --helper $(BUILD)/tests/dravel-helper \
	  --work $(BUILD)/soak --runs $(SOAK_RUNS) --files $(SOAK_FILES)

# The fleet test (as root): four SSH servers on loopback addresses of its own (127.A.B.11 to .14),
# each in a mount namespace of its own, updated by contrib/ansible/rollout.yml with the real
# ansible-playbook. The packages' services are not started; the test stops every server it
# starts and removes its folders. Two runs at once do not meet, but developers share the
# machine's loopback: `flock /tmp/dravel-fleet.lock make test-fleet`.
FLEET_PACKAGES = ansible-core openssh-server openssh-client python3 util-linux mount

# The crash test (as root): power cuts on loop-mounted XFS and ext4 images, kills, a full runs
# folder and outputs on /dev/full, each followed by the checks and an undo (tests/crash/).
CRASH_PACKAGES = python3 xfsprogs e2fsprogs util-linux mount
CRASH_FLAGS ?=

test-crash: build
	@scripts/install-deps.sh $(CRASH_PACKAGES)
	@/usr/bin/python3 -B tests/crash/crash_test.py --dravel $(abspath $(BUILD))/src/dravel-run $(CRASH_FLAGS)

# The editor in a real X session of its own (tests/gui/gui_test.py): Xvfb, a D-Bus session with
# the accessibility bus (AT-SPI), the Openbox window manager; the window's geometry saved and
# restored, branches and files dragged with the pointer (xdotool), every interactive control
# named for a screen reader. Needs no display; the screenshots of each step are left in
# $(BUILD)/gui-test/shots/. Bounded by GUI_TEST_SECONDS.
GUI_TEST_PACKAGES = xvfb xauth openbox xdotool wmctrl python3 python3-gi python3-pyatspi \
                    gir1.2-atspi-2.0 at-spi2-core dbus-daemon dbus-x11 imagemagick
GUI_TEST_SECONDS ?= 300

test-gui: build
	@scripts/install-deps.sh $(GUI_TEST_PACKAGES)
	@timeout $(GUI_TEST_SECONDS) /usr/bin/python3 -B tests/gui/gui_test.py \
	  --dravel $(BUILD)/src/dravel --drag-source $(BUILD)/tests/dravel-drag-source \
	  --work $(BUILD)/gui-test

test-fleet: build
	@scripts/install-deps.sh --no-services $(FLEET_PACKAGES)
	@/usr/bin/python3 -B tests/fleet/fleet_test.py --build $(BUILD)

# Ansible's own checks of contrib/ansible, offline: ansible-test sanity on the collection
# dravel.fleet with Debian's linters, ansible-lint --profile production on the role and
# rollout.yml, and the module's unit tests.
ANSIBLE_CHECK_PACKAGES = ansible-core ansible-lint pylint python3-pycodestyle yamllint \
                         python3-voluptuous python3-jinja2 python3-yaml python3-venv

check-ansible:
	@scripts/install-deps.sh $(ANSIBLE_CHECK_PACKAGES)
	@/usr/bin/python3 -B scripts/check-ansible.py

# Benchmarks (never run as tests): they work under $(BUILD)/bench/ and print the table of the
# speed targets, each figure beside its target. BENCH_FLAGS=--only=load (or copy) and
# --rounds=N narrow a run down.
BENCH_PACKAGES = python3 util-linux xfsprogs rsync
BENCH_FLAGS ?=

bench: build
	@scripts/install-deps.sh $(BENCH_PACKAGES)
	@bench/bench.py $(BUILD) $(BENCH_FLAGS)

# The code's checks: clang-format-14 over the tracked C++ files (make format rewrites them,
# check-format lists those that differ), clang-tidy-14 on the core with the flags of $(BUILD).
format:
	@scripts/check-format.sh --fix

check-format:
	@scripts/check-format.sh

tidy: configure
	@JOBS=$(JOBS) TIDY_CACHE=$(if $(COMPILER_CACHE),$(COMPILER_CACHE)/clang-tidy) \
	  scripts/run-clang-tidy.sh $(BUILD)

# The .deb of $(BUILD) (CPack; dpkg-shlibdeps finds its dependencies), then its checks: lintian,
# the desktop entry and AppStream file validated, and an install on this machine that is
# removed again (scripts/check-package.sh).
PACKAGE_PACKAGES = dpkg-dev file

package: build
	@scripts/install-deps.sh $(PACKAGE_PACKAGES)
	@rm -f $(BUILD)/dravel_*.deb
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@ls $(BUILD)/dravel_*.deb

check-package: package
	@scripts/check-package.sh lint $(BUILD)
	@scripts/check-package.sh data $(BUILD)
	@scripts/check-package.sh install $(BUILD)

# The zip of dravel-run.exe (stripped) with its README and licence, from the Windows cross
# build, and beside it dravel-run.exe.debug, the program's debug information; and the zip of the
# editor with dravel-run.exe and every DLL they need, from the editor's Windows build (Qt for
# mingw-w64 is built first when its cache is missing).
WINDOWS_BUILD ?= build-windows

package-windows:
	@scripts/install-deps.sh cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
	  libxxhash-dev $(CACHE_PACKAGES)
	@cmake --preset windows -B $(WINDOWS_BUILD) -DBUILD_TESTING=OFF -DDRAVEL_WERROR=$(WERROR) \
	  $(CACHE_FLAGS) >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@cd $(WINDOWS_BUILD) && cpack -G ZIP >/dev/null
	@ls $(WINDOWS_BUILD)/dravel-run-*-win64.zip $(WINDOWS_BUILD)/dravel-run.exe.debug
	@scripts/install-deps.sh $(WINDOWS_GUI_PACKAGES)
	@qt=$$(scripts/build-qt-mingw.sh) && \
	  cmake --preset windows -B $(WINDOWS_GUI_BUILD) -DDRAVEL_QT_MINGW=$$qt -DBUILD_TESTING=OFF \
	  -DDRAVEL_WERROR=$(WERROR) $(CACHE_FLAGS) >/dev/null
	@cmake --build $(WINDOWS_GUI_BUILD) -j $(JOBS)
	@rm -f $(WINDOWS_GUI_BUILD)/dravel-*-win64.zip
	@cd $(WINDOWS_GUI_BUILD) && cpack -G ZIP >/dev/null
	@ls $(WINDOWS_GUI_BUILD)/dravel-*-win64.zip

# TESTS=REGEX (make test-windows TESTS=regex, also for test-windows-gui) runs only the CTest
# entries that match, and none of the checks after them, to hold the shared Wine lock briefly.
test-windows:
	@scripts/install-deps.sh $(WINDOWS_PACKAGES)
	@JOBS=$(JOBS) WERROR=$(WERROR) scripts/test-windows.sh

# The editor on Windows. Qt for mingw-w64 is built once from Debian's source of the installed
# qt6-base into a cache that every later build reuses (scripts/build-qt-mingw.sh: about 90
# CPU-minutes; `make qt-mingw` builds it alone); dravel.exe and the editor's tests are
# cross-built in $(WINDOWS_GUI_BUILD)/ and run under Wine on Qt's windows platform under Xvfb,
# then a real -run, the editor's own update and the zip in a fresh prefix are checked.
WINDOWS_GUI_BUILD ?= build-windows-gui
WINDOWS_GUI_PACKAGES = $(WINDOWS_PACKAGES) xvfb xauth dpkg-dev xz-utils ninja-build \
                       qt6-base-dev qt6-base-dev-tools unzip

qt-mingw:
	@scripts/install-deps.sh $(WINDOWS_GUI_PACKAGES)
	@scripts/build-qt-mingw.sh

test-windows-gui:
	@scripts/install-deps.sh $(WINDOWS_GUI_PACKAGES)
	@JOBS=$(JOBS) WERROR=$(WERROR) scripts/test-windows.sh --gui

# The Windows Installer package of the editor's build (wixl, from data/windows/dravel.wxs):
# build-windows-gui/dravel-VERSION-x64.msi, unsigned (README: Install). test-msi installs,
# upgrades and removes it silently under Wine in a fresh prefix (scripts/msi-checks.sh).
MSI_PACKAGES = wixl msitools osslsigncode openssl imagemagick

package-msi: package-windows
	@scripts/install-deps.sh $(MSI_PACKAGES)
	@scripts/build-msi.sh $(WINDOWS_GUI_BUILD)

test-msi:
	@scripts/install-deps.sh $(WINDOWS_GUI_PACKAGES) $(MSI_PACKAGES)
	@JOBS=$(JOBS) WERROR=$(WERROR) scripts/test-windows.sh --msi

# The editor's windows under Wine for the README: the demo's task file open, and a run.
screenshot-windows:
	@scripts/install-deps.sh $(WINDOWS_GUI_PACKAGES)
	@JOBS=$(JOBS) WERROR=$(WERROR) scripts/test-windows.sh --screenshots

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) $(WINDOWS_GUI_BUILD)
