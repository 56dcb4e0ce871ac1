# Front door to the CMake build.
#   make          build everything into build/ (the recorder is build/pelitrax)
#   make test     build, then run every test through ctest
#   make sanitize the tests again under AddressSanitizer + UBSan (build-asan/)
#   make tsan     the tests again under ThreadSanitizer (build-tsan/)
#   make vmtest   the recorder on the kernel's own serial drivers, in a QEMU guest
#   make fuzz     fuzz the trace reader and decoder for SECONDS (default 300; clang)
#   make demo     play a track signal into a pseudo-terminal, record and decode it
#                 (built with DEMO_JOBS, at most 4 jobs unless given)
#   make bench    the benchmarks, one table with the peers beside the recorder
#   make decoder-quality  docs/decoder-quality.md anew from line-sweep: tuned
#                 seeds QUALITY_FIRST..QUALITY_LAST (default 1..600) and
#                 the tolerance sweep's TOLERANCE_FIRST..TOLERANCE_LAST
#                 (default 1..120) in QUALITY_PROCS processes (default 4),
#                 about 2 1/2 minutes
#   make install  install to $(PREFIX) (default /usr/local)
#   make deb      a Debian package of the three programs and their man pages
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# `make demo` is a first try on someone's machine: a few jobs, not every core.
DEMO_JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ "$$n" -gt 4 ] && n=4; echo $$n)
CMAKE_FLAGS ?=
# Added to every configure, also under sanitize and tsan; CI passes
# -DPELITRAX_WERROR=ON here.
EXTRA_CMAKE_FLAGS ?=

.PHONY: all build test demo bench decoder-quality sanitize tsan vmtest fuzz install deb clean

all: build

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(EXTRA_CMAKE_FLAGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300 $(CTEST_FLAGS)

demo:
	$(MAKE) build JOBS=$(DEMO_JOBS)
	bash tools/sim/demo.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

# Only the tuned half: the held-out seeds are run once, by hand, for the
# record (docs/line-family.md).
QUALITY_FIRST ?= 1
QUALITY_LAST ?= 600
QUALITY_PROCS ?= 4
TOLERANCE_FIRST ?= 1
TOLERANCE_LAST ?= 120
decoder-quality: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target line-sweep
	bash tools/dump/tests/decoder_quality.sh $(BUILD) $(QUALITY_FIRST) $(QUALITY_LAST) \
		$(QUALITY_PROCS) docs/decoder-quality.md $(TOLERANCE_FIRST) $(TOLERANCE_LAST)

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DPELITRAX_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug"

# GCC 12's ThreadSanitizer run-time now and then loses an asynchronous signal
# sent to a process blocked in a system call: the handler never runs (seen
# with a debugger: signal taken, flag still 0).  The tests that end a child
# program with a signal carry the label "signal" and run in the other two
# builds only.
tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DPELITRAX_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug" \
		CTEST_FLAGS="-LE signal"

vmtest: build
	bash vmtest/run.sh $(BUILD)

SECONDS ?= 300
fuzz:
	bash tools/dump/fuzz/run.sh $(SECONDS)

# Installed programs are stripped; build/ keeps the symbols for debugging.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# The package lands in $(BUILD)/, named pelitrax_VERSION_ARCH.deb.
deb: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-asan build-tsan build-fuzz
