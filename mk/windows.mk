# The Windows build: cross-compiled with mingw-w64, tested under Wine.
#   make windows        dist/Corvalen-<version>-windows-x64/, its zip and the installer
#                       dist/Corvalen-<version>-setup.exe
#   make test-windows   the unit tests, the Win32 backend tests and the program under
#                       Wine, and the installer installed and uninstalled there
#   make windows-shots  test-windows, saving the settings window and HUD in docs/screenshots
WIN_BUILD := build/windows
WIN_PREFIX_FILE := $(WIN_BUILD)-prefix.txt

# The names carry the version, known once the build is configured.
WIN_DIST = dist/$$(bash scripts/windows/package --name $(WIN_BUILD))
WIN_SETUP = dist/$$(bash scripts/windows/package --name $(WIN_BUILD) | sed 's/-windows-x64$$/-setup.exe/')

.PHONY: windows windows-deps windows-configure windows-build test-windows windows-shots

# The cross toolchain and Wine; the tests under Wine also want the test set (Xvfb).
windows windows-deps windows-configure windows-build: DEPS_SETS += windows
test-windows windows-shots: DEPS_SETS += windows test

windows-deps: deps
	@mkdir -p build
	@bash scripts/windows/build-deps >$(WIN_PREFIX_FILE).tmp && mv $(WIN_PREFIX_FILE).tmp $(WIN_PREFIX_FILE)

windows-configure: windows-deps
	@cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCORVALEN_WIN_PREFIX="$$(cat $(WIN_PREFIX_FILE))" -DGTest_DIR="$$(cat $(WIN_PREFIX_FILE))/lib/cmake/GTest" \
	  -DCORVALEN_BUILD_BENCH=OFF -DCORVALEN_BUILD_TOOLS=OFF >/dev/null

windows-build: windows-configure
	@cmake --build $(WIN_BUILD) -j $(JOBS)

windows: windows-build
	@bash scripts/windows/package $(WIN_BUILD) "$$(cat $(WIN_PREFIX_FILE))" dist
	@bash scripts/windows/installer $(WIN_DIST)

test-windows: windows
	@bash scripts/windows/check-package $(WIN_DIST)
	@bash scripts/windows/run-tests $(WIN_BUILD) "$$(cat $(WIN_PREFIX_FILE))" $(WIN_DIST)
	@bash scripts/windows/check-installer $(WIN_SETUP)

# The settings window and the HUD under Wine, as pictures for the docs.
windows-shots: windows
	@CORVALEN_WIN_SHOTS=$(CURDIR)/docs/screenshots bash scripts/windows/run-tests $(WIN_BUILD) "$$(cat $(WIN_PREFIX_FILE))" $(WIN_DIST)

TEST_EXTRA += test-windows
