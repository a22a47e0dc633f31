# Front door. `make run` and `make test` install what is missing, build and go.
PRESET ?= default
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test test-asan test-tsan sanitizers bench demo clean windows

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@$(BUILD)/corvalen

# Areas add their own targets in mk/<area>.mk; TEST_EXTRA names targets that
# `make test` runs after the CTest suite.
TEST_EXTRA :=
-include mk/*.mk

test: build
	@ctest --preset $(PRESET) -j $(JOBS)
	@for t in $(TEST_EXTRA); do $(MAKE) --no-print-directory $$t || exit 1; done

test-asan:
	@$(MAKE) --no-print-directory PRESET=asan build
	@ctest --preset asan -j $(JOBS)

test-tsan:
	@$(MAKE) --no-print-directory PRESET=tsan build
	@ctest --preset tsan -j $(JOBS)

sanitizers: test-asan test-tsan

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$(basename $$b)"; $$b || exit 1; done

clean:
	rm -rf build
