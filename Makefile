# The entry points a newcomer needs: `make demo` and `make test`.
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

BASE_PACKAGES = build-essential cmake g++ libgtest-dev libgmock-dev googletest \
                qt6-base-dev libgl-dev fonts-dejavu-core

.PHONY: all deps configure build test clean

all: build

deps:
	@scripts/install-deps.sh $(BASE_PACKAGES)

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
