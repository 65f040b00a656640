# Front door for building, testing and measuring Chromule.
# Each target installs the packages it needs when any is missing (scripts/deps.sh,
# by group: make run the build's and the program's only, make test the suite's).
#   make run     install what is missing, build, start Chromule on this display
#   make build   install what is missing, configure and build into build/
#   make test    install what is missing, build, package, run the whole suite on a private Xvfb
#                (the package test installs the .deb with dpkg: root or password-less sudo)
#   make package install what is missing, build, make the .deb build/chromule_<version>_<arch>.deb
#   make bench   install what is missing, build, print the benchmarks' figures: the running
#                program against a bare XCB floor (CPU, memory, start-up, repaints, latency),
#                the tick's cost, and on Wayland against a bare PipeWire floor (about 11 minutes)
#   make test-sanitize  the whole suite built with AddressSanitizer, LeakSanitizer
#                and UndefinedBehaviorSanitizer in build-sanitize/; any report fails
#   make test-tsan  the unit, Wayland and KDE tests built with ThreadSanitizer
#                in build-tsan/; any report fails
#   make test-debian13  as root: `make test` inside a Debian 13 root filesystem, made on
#                demand with mmdebstrap and kept in $XDG_CACHE_HOME/chromule/debian13,
#                into build-debian13/ (scripts/debian.sh)
#   make test-debiansid  as root: the same in a Debian unstable root (the newest Qt and
#                GNOME), kept in $XDG_CACHE_HOME/chromule/debiansid, into build-debiansid/
#   make soak    install what is missing, build, run 200,000 ticks on a private Xvfb
#                and print resident memory and X resources at the start and the end
#   make deps    install every group of packages that any target needs
#   make format  format every C++ source with .clang-format
#   make format-check  fail, naming the files, where a source differs from .clang-format

BUILD_DIR ?= build
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test package bench clean test-sanitize test-tsan test-debian13 test-debiansid soak format format-check

all: build

# Every group of packages that scripts/deps.sh knows: all that the targets
# below need.
deps:
	@scripts/deps.sh

configure:
	@scripts/deps.sh build
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The targets below first install the groups of packages they need (quiet
# when all are there), then build in a make of their own: CMake must find
# what a group brings (the KDE harness's Qt 5, say) when it configures.
run:
	@scripts/deps.sh build run
	@$(MAKE) build
	@scripts/run.sh $(BUILD_DIR)/chromule

package:
	@scripts/deps.sh build package
	@$(MAKE) build
	cmake --build $(BUILD_DIR) --target package

test:
	@scripts/deps.sh build run package test
	@$(MAKE) package
	scripts/with-xvfb.sh ctest --test-dir $(BUILD_DIR) --output-on-failure

bench:
	@scripts/deps.sh build run bench
	@$(MAKE) build
	bench/run.sh $(BUILD_DIR)

SANITIZE_DIR ?= build-sanitize

test-sanitize:
	@scripts/deps.sh build run package test
	@$(MAKE) package BUILD_DIR=$(SANITIZE_DIR) CMAKE_FLAGS="$(CMAKE_FLAGS) -DCHROMULE_SANITIZE=ON"
	tests/sanitize/run.sh scripts/with-xvfb.sh ctest --test-dir $(SANITIZE_DIR) --output-on-failure

TSAN_DIR ?= build-tsan

# The suites with threads of their own (PipeWire's, the portal's): the
# Wayland and KDE tests start their private sessions themselves.
test-tsan:
	@scripts/deps.sh build run test
	@$(MAKE) build BUILD_DIR=$(TSAN_DIR) CMAKE_FLAGS="$(CMAKE_FLAGS) -DCHROMULE_TSAN=ON"
	tests/sanitize/run.sh ctest --test-dir $(TSAN_DIR) -L 'unit|wayland|kde' --output-on-failure

DEBIAN13_BUILD_DIR ?= build-debian13
DEBIANSID_BUILD_DIR ?= build-debiansid

# The host's build directories are the host's: each root builds into its own.
# A root holds every group of packages (scripts/debian.sh).
test-debian13:
	JOBS=$(JOBS) scripts/debian.sh 13 make test BUILD_DIR=$(DEBIAN13_BUILD_DIR)

test-debiansid:
	JOBS=$(JOBS) scripts/debian.sh sid make test BUILD_DIR=$(DEBIANSID_BUILD_DIR)

soak:
	@scripts/deps.sh build run soak
	@$(MAKE) build
	bench/soak/run.sh $(BUILD_DIR)

format:
	@scripts/deps.sh format
	scripts/format.sh

format-check:
	@scripts/deps.sh format
	scripts/format.sh --check

clean:
	rm -rf $(BUILD_DIR)
