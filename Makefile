# Front door. `make run` and `make test` install what is missing, build and go.
PRESET ?= default
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test test-asan test-tsan sanitizers bench demo clean windows package

all: build

# What `deps` installs (scripts/deps/<set>/): the Linux program's needs by default;
# targets that need more add their sets (they hold for their prerequisites too).
DEPS_SETS := run
test: DEPS_SETS += test windows package
test-asan test-tsan sanitizers bench: DEPS_SETS += test

deps:
	@bash scripts/install-deps $(sort $(DEPS_SETS))

# Tests are built when googletest is there (`make run` does not install it);
# `make test` insists on them.
configure: deps
	@cmake --preset $(PRESET) $(CONFIGURE_FLAGS) >/dev/null
test test-asan test-tsan sanitizers: CONFIGURE_FLAGS += -DCORVALEN_TESTS_REQUIRED=ON

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The program alone: the tests, benchmarks and tools that `build` makes (when
# googletest is there) are left to the targets that use them.
run: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target corvalen
	@$(BUILD)/corvalen

# The Debian package: $(BUILD)/corvalen_<version>_amd64.deb
package: DEPS_SETS += package
package: build
	@cd $(BUILD) && cpack -G DEB >/dev/null && ls -1 $(CURDIR)/$(BUILD)/corvalen_*.deb

# Areas add their own targets in mk/<area>.mk; TEST_EXTRA names targets that
# `make test` runs after the CTest suite.
TEST_EXTRA :=
-include mk/*.mk

test: build
	@ctest --preset $(PRESET) -j $(JOBS)
	@for t in $(TEST_EXTRA); do $(MAKE) --no-print-directory $$t || exit 1; done

test-asan:
	@$(MAKE) --no-print-directory PRESET=asan DEPS_SETS="$(DEPS_SETS)" CONFIGURE_FLAGS="$(CONFIGURE_FLAGS)" build
	@ctest --preset asan -j $(JOBS)

test-tsan:
	@$(MAKE) --no-print-directory PRESET=tsan DEPS_SETS="$(DEPS_SETS)" CONFIGURE_FLAGS="$(CONFIGURE_FLAGS)" build
	@ctest --preset tsan -j $(JOBS)

sanitizers: test-asan test-tsan

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$(basename $$b)"; $$b || exit 1; done

clean:
	rm -rf build
