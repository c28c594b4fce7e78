# Every target does its own set-up, so each works on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test demo bench screenshot fuzz pictures-sheet install clean

all: build

setup:
	@./scripts/setup-deps.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer, then every test;
# the last lines are ctest's summary.
test: build
	@./scripts/test.sh $(BUILD)

demo: build
	@./scripts/demo.sh $(BUILD)

bench: build
	@./scripts/bench.sh $(BUILD)

screenshot: build
	@./scripts/screenshot.sh $(BUILD)

fuzz: setup
	@./scripts/fuzz.sh

pictures-sheet: build
	@./scripts/pictures_sheet.sh $(BUILD)

install: build
	@./scripts/install.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-mingw
