# make run:  install what is missing, build the player and the sample frames (quietly; the build's
#            output goes to $(BUILD)/make-run.log) and play the generated sample sequence.
# make test: install what is missing, build, and run every test twice: in the normal build and
#            in a clang build under AddressSanitizer + UndefinedBehaviorSanitizer, which also
#            replays the fuzz corpus (fuzz/corpus); then the threaded tests a third time, in a
#            clang build under ThreadSanitizer.
# make format-check: every C++ source laid out as .clang-format says (CI runs it after make test).
# make package: the Debian package $(BUILD)/vodu-movie_<version>_<arch>.deb.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
WERROR ?= OFF
JOBS ?= $(shell nproc)

SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# Leaks found at exit are errors except the system libraries' own, named in tools/lsan.supp.
# allocator_may_return_null: an allocation the machine cannot give (a 4 GiB image on a small
# machine) returns null as it does without the sanitizer, and the code reports "no memory",
# where AddressSanitizer would otherwise end the test.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:strict_string_checks=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The threaded tests (the pipeline, the converter and its band pool, footage, signals, the worker
# pool and the mosaic scaler on it) under ThreadSanitizer; the libraries' own threads (FFmpeg's)
# are not instrumented, see tools/tsan.supp.
TSAN_TESTS := pipeline_test convert_test convert_fast_test footage_test convert_signal_test \
  worker_pool_test mosaic_scaler_test
# A signal ends the converter at once, its workers with it: those threads are not joined on
# purpose (report_thread_leaks=0). The install rules are checked in the other two builds, whose
# every target is built (the filter). The suppressions are read from a copy that the tests'
# unprivileged children can read too, wherever the tree is.
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0:suppressions=$$supp \
  GTEST_FILTER=-ConvertProgram.InstallsProgramsDesktopEntryAndIcon

.PHONY: all deps run-deps build build-asan build-tsan run test package clean

all: build

deps:
	@tools/install-deps.sh

run-deps:
	@tools/install-deps.sh --run

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVODU_WERROR=$(WERROR) \
	  -DVODU_TESTS=ON -DVODU_BENCHMARKS=ON
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVODU_WERROR=$(WERROR) \
	  -DVODU_BENCHMARKS=OFF -DVODU_HARDENING=OFF -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVODU_WERROR=$(WERROR) \
	  -DVODU_BENCHMARKS=OFF -DVODU_HARDENING=OFF -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS) vodu-convert

# A build folder made here leaves out the tests and benchmarks (a later make test turns them on);
# one that exists keeps its settings. Only the player and the sample frames are built.
run: run-deps
	@mkdir -p $(BUILD)
	@echo "Building the player and the sample frames in $(BUILD)/ (details: $(BUILD)/make-run.log)"
	@{ test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
	    -DVODU_TESTS=OFF -DVODU_BENCHMARKS=OFF; } >$(BUILD)/make-run.log 2>&1 && \
	  cmake --build $(BUILD) -j $(JOBS) --target vodu-movie sample_frames \
	    >>$(BUILD)/make-run.log 2>&1 || { tail -n 40 $(BUILD)/make-run.log; exit 1; }
	@echo "Playing the sample: cd $(BUILD)/sample && ../vodu-movie"
	@cd $(BUILD)/sample && ../vodu-movie

test: build build-asan build-tsan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)
	supp=$$(mktemp /tmp/vodu-tsan-XXXXXX) && cp tools/tsan.supp $$supp && chmod 644 $$supp && \
	  { $(TSAN_ENV) ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) \
	      -R '^($(shell echo $(TSAN_TESTS) | tr ' ' '|'))$$'; status=$$?; rm -f $$supp; exit $$status; }

package: build
	cmake --build $(BUILD) --target package

# Every C++ source laid out as .clang-format says (clang-format 14, Debian 12's); generated files
# that must keep their layout say "clang-format off".
format-check: deps
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
