# Dovrelan: `make run` and `make test` do all set-up on a fresh Debian 12 machine.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
UI_SOURCES := $(shell find ui -path ui/node_modules -prune -o -path ui/dist -prune -o -path ui/e2e -prune -o -type f -print 2>/dev/null)

.PHONY: all setup build run test test-unit test-ui test-e2e bench clean

all: build

setup: .setup-stamp ui/node_modules/.stamp

.setup-stamp: scripts/setup.sh scripts/debian-packages.txt
	./scripts/setup.sh
	@touch $@

ui/node_modules/.stamp: ui/package.json ui/package-lock.json .setup-stamp
	cd ui && npm ci --no-audit --no-fund --ignore-scripts
	@touch $@

ui/dist/.stamp: $(UI_SOURCES) ui/node_modules/.stamp
	cd ui && npx vite build --logLevel warn
	@touch $@

$(BUILD)/build.ninja: CMakeLists.txt .setup-stamp
	cmake -S . -B $(BUILD) -G Ninja

build: setup ui/dist/.stamp $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/dovrelan

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-ui: setup
	cd ui && npx tsc --noEmit && npx vitest run

test-e2e: build
	./scripts/e2e.sh

test: build
	$(MAKE) --no-print-directory test-unit
	$(MAKE) --no-print-directory test-ui
	$(MAKE) --no-print-directory test-e2e

bench: build
	./scripts/bench.sh

clean:
	rm -rf $(BUILD) ui/dist
