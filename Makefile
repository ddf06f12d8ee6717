# make run:  install what is missing, build, and play the generated sample sequence.
# make test: install what is missing, build, and run every test.
BUILD ?= build
WERROR ?= OFF
JOBS ?= $(shell nproc)

.PHONY: all deps build run test clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVODU_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/sample && ../vodu-movie

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
