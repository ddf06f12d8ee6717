# make run:  install what is missing, build, and play the generated sample sequence.
# make test: install what is missing, build, and run every test twice: in the normal build and
#            in a clang build under AddressSanitizer + UndefinedBehaviorSanitizer, which also
#            replays the fuzz corpus (fuzz/corpus).
BUILD ?= build
ASAN_BUILD ?= build-asan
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

.PHONY: all deps build build-asan run test clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVODU_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVODU_WERROR=$(WERROR) \
	  -DVODU_BENCHMARKS=OFF -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/sample && ../vodu-movie

test: build build-asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
