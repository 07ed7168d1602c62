# Set-up and everyday commands. `make run` and `make test` work on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G "Unix Makefiles"
# The package and `make install` share one Release build folder of their own.
PACKAGE_DIR ?= build-package
CMAKE_INSTALL_PREFIX ?= /usr/local

.PHONY: all deps deps-run deps-test deps-windows deps-fuzz build run test test-asan test-tsan windows-check windows-package test-package bench fuzz udev-rule package install clean

all: build

# Each command installs only the packages of its own purposes (scripts/packages.txt):
# a first `make run` fetches no test tools, cross compilers, wine or clang.
deps:
	@scripts/install-deps.sh
deps-run:
	@scripts/install-deps.sh run
deps-test:
	@scripts/install-deps.sh run test
deps-windows:
	@scripts/install-deps.sh run windows
deps-fuzz:
	@scripts/install-deps.sh run fuzz

CONFIGURE_BUILD := cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
# What `make run` starts, and nothing more: the tests are built by `make test`.
# `make run ARGS="detect"` runs a command there instead of opening the window.
RUN_TARGETS := TavrinVTXProgrammer vtxsim tavrin-demo-service

# The tests are configured only where GoogleTest is installed, so that the run
# packages alone configure the build folder.
HAVE_TESTS = $$(dpkg-query -W -f='$${Status}\n' libgtest-dev libgmock-dev 2>/dev/null | grep -c 'ok installed' | grep -qx 2 && echo ON || echo OFF)

build: deps-test
	$(CONFIGURE_BUILD)
	cmake --build build -j $(JOBS)

run: deps-run
	$(CONFIGURE_BUILD) -DTAVRIN_TESTS=$(HAVE_TESTS)
	cmake --build build -j $(JOBS) --target $(RUN_TARGETS)
	@scripts/run.sh build $(ARGS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# threaded tests without Qt once more under ThreadSanitizer, then the Debian package.
test: deps-test
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-package

test-asan:
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_WERROR=ON -DTAVRIN_SANITIZE=asan
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

test-tsan:
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_WERROR=ON -DTAVRIN_SANITIZE=tsan -DTAVRIN_WITH_UI=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
		ctest --output-on-failure -j $(JOBS) -L threaded

# The program cross-built for 32- and 64-bit Windows with mingw-w64; the 64-bit
# tests and the installer run under wine, the 32-bit build's exports and imports
# are checked.
windows-check: deps-windows
	JOBS=$(JOBS) scripts/windows-check.sh

# The Windows zips (x86_64, i686) and the per-user installer (x86_64) in build-winpkg/.
windows-package: deps-windows
	JOBS=$(JOBS) scripts/windows-package.sh

# Builds the package, then checks it without installing it on this machine.
test-package: package
	tests/package/package_test.sh $(PACKAGE_DIR)

bench: deps-test
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@while read -r b; do [ -n "$$b" ] && echo "== $$(basename $$b)" && "$$b"; done < build-bench/benches.txt

# libFuzzer on the readers of outside input (release index, target-ID header, member
# names, archives), each target for FUZZ_SECONDS; the corpus grows in build-fuzz/.
FUZZ_SECONDS ?= 60
fuzz: deps-fuzz
	cmake -S fuzz -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz -j $(JOBS)
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

udev-rule:
	@scripts/install-udev-rule.sh

# The Debian package tavrin-vtx-programmer_<version>_<arch>.deb in $(PACKAGE_DIR)/.
package: deps-test
	packaging/build-tree.sh $(PACKAGE_DIR) $(JOBS)
	rm -f $(PACKAGE_DIR)/*.deb
	cd $(PACKAGE_DIR) && cpack -G DEB
	@echo "Package: $$(ls $(PACKAGE_DIR)/*.deb)"

# The package's tree under CMAKE_INSTALL_PREFIX (default /usr/local); DESTDIR stages it.
install: deps-test
	packaging/build-tree.sh $(PACKAGE_DIR) $(JOBS)
	DESTDIR="$(DESTDIR)" packaging/install-tree.sh $(PACKAGE_DIR) "$(CMAKE_INSTALL_PREFIX)"

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz build-win32 build-win64 \
		build-windeps build-win32-release build-win64-release build-winpkg $(PACKAGE_DIR)
