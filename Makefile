# The two everyday commands: `make run` and `make test`. Both install what is
# missing first, so they work on a fresh machine.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
FUZZ_BUILD  ?= build-fuzz
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps build test test-asan interop-deps fuzz bench run clean

deps:
	@bash scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps interop-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

interop-deps:
	@if [ -f tests/interop/package-lock.json ] && \
	   { [ ! -d tests/interop/node_modules ] || [ tests/interop/package-lock.json -nt tests/interop/node_modules ]; }; then \
	   (cd tests/interop && npm ci --no-audit --no-fund) && touch tests/interop/node_modules; \
	   rm -f $(BUILD)/build.ninja $(ASAN_BUILD)/build.ninja; \
	fi

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UBSan, in a build folder of their own.
test-asan: deps interop-deps
	[ -f $(ASAN_BUILD)/build.ninja ] || cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DKOVRA_SANITIZE=ON -DKOVRA_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer targets (clang); run one with e.g. build-fuzz/fuzz_cbor -max_total_time=60
fuzz: deps
	[ -f $(FUZZ_BUILD)/build.ninja ] || CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_FUZZ=ON -DKOVRA_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $$(cd fuzz && ls *.cpp 2>/dev/null | sed 's/^/fuzz_/; s/\.cpp$$//')

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done

# Until the program window exists, this starts the loopback test server that
# the program will use as its default.
run: build
	$(BUILD)/ridez-testserver --port 0

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
