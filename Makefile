# Dovrelan: `make run` and `make test` do all set-up on a fresh Debian 12 machine.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
UI_SOURCES := $(shell find ui -path ui/node_modules -prune -o -path ui/dist -prune -o -path ui/e2e -prune -o -type f -print 2>/dev/null)

.PHONY: all setup build run test test-unit test-ui test-e2e test-sanitize bench clean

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

# The native tests built apart under AddressSanitizer and UndefinedBehaviorSanitizer: any report fails.
SANITIZE_BUILD ?= build-sanitize
test-sanitize: setup ui/dist/.stamp
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DDOVRELAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG='-O1 -g1'
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target dovrelan_tests dovrelan-cli
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

test: build
	$(MAKE) --no-print-directory test-unit
	$(MAKE) --no-print-directory test-ui
	$(MAKE) --no-print-directory test-e2e

bench: build
	./scripts/bench.sh

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) ui/dist
