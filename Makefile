# Front door to the CMake build.
#   make          build everything into build/ (the recorder is build/pelitrax)
#   make test     build, then run every test through ctest
#   make sanitize the tests again under AddressSanitizer + UBSan (build-asan/)
#   make tsan     the tests again under ThreadSanitizer (build-tsan/)
#   make demo     play a track signal into a pseudo-terminal, record and decode it
#   make bench    the benchmarks, one table with the peers beside the recorder
#   make install  install to $(PREFIX) (default /usr/local)
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test demo bench sanitize tsan install clean

all: build

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300 $(CTEST_FLAGS)

demo: build
	bash tools/sim/demo.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DPELITRAX_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug"

# GCC 12's ThreadSanitizer run-time now and then loses an asynchronous signal
# sent to a process blocked in a system call: the handler never runs (seen
# with a debugger: signal taken, flag still 0).  The tests that end a child
# program with a signal therefore run in the other two builds only.
TSAN_SKIP = FollowPrintsRecordsAsTheFileGrows|FollowWaitsForAFileThatDoesNotExistYet|FollowEndsOnSigint|GeneratorRecorderDump|EndsOnSigtermWithoutAReader|SigtermEndsWithTheSummary|RecorderInTheBackground|SettingsAreBackAfterwards/(Terminated|BrokenPipe|User1)

tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DPELITRAX_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug" \
		CTEST_FLAGS="-E '$(TSAN_SKIP)'"

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-tsan
