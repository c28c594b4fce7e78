# Every target but check does its own set-up, so each works on a fresh Debian 12 machine: it
# installs the packages it needs (scripts/packages/*.txt, by need) and nothing more.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Installation, as GNU makefiles have it: DESTDIR stages, PREFIX is where the files will live.
PREFIX ?= /usr/local
DESTDIR ?=
export PREFIX DESTDIR BINDIR DATADIR MANDIR UDEV_RULES_DIR
# What the set-up installs for: a target's own need reaches its prerequisites.
NEED = build

.PHONY: all setup configure build check test demo bench screenshot fuzz soak mutants pictures-sheet install uninstall deb clean

all: build

setup:
	@./scripts/setup-deps.sh $(NEED)

CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

configure: setup
	@$(CONFIGURE)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The quick path on a machine already set up: the same build without the set-up step (no apt,
# no sudo), then the unit tests only (ctest label "unit"): no sanitizer tree, no Windows part,
# no window or end-to-end tests.
check:
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS)
	@ctest --test-dir $(BUILD) -L unit -j $(JOBS) --output-on-failure

# Unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer, the tests of the
# threaded parts under ThreadSanitizer, a short fuzz pass,
# the Windows builds and their tests under wine (test-windows), then every test; the last lines
# are ctest's summary and the time the Windows part took (a first build of the toolkit for
# Windows shown apart).
test: NEED = test
test: build
	@./scripts/test.sh $(BUILD)

demo: NEED = demo
demo: build
	@./scripts/demo.sh $(BUILD)

bench: NEED = bench
bench: build
	@./scripts/bench.sh $(BUILD)

screenshot: NEED = screenshot
screenshot: build
	@./scripts/screenshot.sh $(BUILD)

# Every libFuzzer target for ten minutes (FUZZ_SECONDS), four at a time.
fuzz: setup
	@./scripts/fuzz.sh

# 500 boards (SOAK_BOARDS) through the real loader window; it needs what the tests need.
soak: NEED = test
soak: build
	@./scripts/soak.sh $(BUILD)

# Three known faults planted in a scratch copy, one at a time: the unit tests must catch each.
mutants: NEED = test
mutants: setup
	@./scripts/mutants.sh

pictures-sheet: NEED = pictures-sheet
pictures-sheet: build
	@./scripts/pictures_sheet.sh $(BUILD)

install: NEED = install
install: build
	@./scripts/install.sh install $(BUILD)

# Removes what install put in place; needs no build.
uninstall:
	@./scripts/install.sh uninstall $(BUILD)

# zobrin_<version>_amd64.deb (and zobrin-sim) in build-deb/, built by Debian's tooling from a
# copy of the tree, then checked with lintian.
deb: NEED = deb
deb: setup
	@./scripts/deb.sh build-deb

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-mingw build-deb

# The Windows builds (the toolkit for Windows is built once from Debian's sources and cached
# outside the tree): programs, zip and installer in build-mingw; their tests (also part of
# `make test`) and the demo chain under wine.
.PHONY: windows test-windows demo-windows
windows: NEED = build windows
windows: setup
	@./scripts/windows.sh build-mingw

test-windows: NEED = test windows
test-windows: build
	@./scripts/test-windows.sh $(BUILD) build-mingw

demo-windows: NEED = demo windows
demo-windows: build
	@./scripts/demo-windows.sh $(BUILD) build-mingw
