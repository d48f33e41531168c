# The two everyday commands: `make run` and `make test`. Both install what is
# missing first, so they work on a fresh machine.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
FUZZ_BUILD  ?= build-fuzz
JOBS        ?= $(shell nproc)
# -O3, as packagers build, so the test build also meets the optimiser's warnings.
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
# Our own warnings are errors in every build made here, so in CI too; a build
# configured without this (a packager's) keeps them warnings.
WERROR      ?= ON

.PHONY: deps build test test-asan test-crash interop-deps fuzz fuzz-run fuzz-seeds bench run clean

deps:
	@bash scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DKOVRA_WERROR=$(WERROR) -DKOVRA_TEST_SHARDED=ON

build: deps interop-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

interop-deps:
	@if [ -f tests/interop/package-lock.json ] && \
	   { [ ! -d tests/interop/node_modules ] || [ tests/interop/package-lock.json -nt tests/interop/node_modules ]; }; then \
	   (cd tests/interop && npm ci --no-audit --no-fund) && touch tests/interop/node_modules; \
	   rm -f $(BUILD)/build.ninja $(ASAN_BUILD)/build.ninja; \
	fi

# One entry more than cores on a small machine: many entries spend part of
# their time waiting for a server, a browser or a disk's sync.
TEST_JOBS   ?= $(shell n=$$(nproc); if [ $$n -le 4 ]; then echo $$((n + 1)); else echo $$n; fi)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS)

# The libraries' tests again under AddressSanitizer and UBSan, in a build folder
# of their own: the core, desktop and program libraries with their unit tests
# (which include the keychain sessions) and the wipe tests, where the parsers,
# the cryptography and the memory handling live. Left out, to keep CI within its
# time: the test server with the integration tests (long runs that spend most
# of their time in the server and in its waits), the interop harness (it
# compares bytes with other implementations, which the plain run does) and the
# tools, which `make test` runs. The tests' own code is built without the
# sanitizers (see kovra_test_target). Line tables are all the sanitizers'
# reports need, and a third cheaper to build than full debug information.
# clang builds it in half g++'s time; the plain build stays with g++, which
# holds the code to -Werror.
test-asan: deps
	[ -f $(ASAN_BUILD)/build.ninja ] || CC=clang-16 CXX=clang++-16 cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DKOVRA_SANITIZE=ON -DKOVRA_BENCH=OFF -DKOVRA_LIBRARY_TESTS_ONLY=ON -DKOVRA_WERROR=$(WERROR) \
	  -DKOVRA_TEST_SHARDED=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The crash tests alone (`make test` runs them too): the durable steps
# counted, and each settle of the crash loop stopped at every step in turn.
test-crash: deps interop-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target crash_tests
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -R '^(CrashPoint|Sync/CrashLoop)'

# libFuzzer targets (clang). `make fuzz-run` runs each for FUZZ_SECONDS with
# its seed corpus (fuzz/corpus/<target>) and dictionary (fuzz/dict);
# FUZZ_TARGETS="cbor meta" picks targets, FUZZ_JOBS runs jobs of one target at once.
FUZZ_SECONDS ?= 300
FUZZ_JOBS    ?= 1
FUZZ_TARGETS ?=
fuzz: deps
	[ -f $(FUZZ_BUILD)/build.ninja ] || CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_FUZZ=ON -DKOVRA_BENCH=OFF -DKOVRA_WERROR=$(WERROR)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $$(cd fuzz && ls *.cpp 2>/dev/null | sed 's/^/fuzz_/; s/\.cpp$$//')

fuzz-run: fuzz
	FUZZ_BUILD=$(FUZZ_BUILD) scripts/fuzz-run -t $(FUZZ_SECONDS) -j $(FUZZ_JOBS) $(FUZZ_TARGETS)

# Writes the seed corpus again from our own writers (after a format change).
fuzz-seeds: build
	cmake --build $(BUILD) -j $(JOBS) --target fuzz_seed_writer
	$(BUILD)/fuzz_seed_writer fuzz/corpus

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done
	@# The Photos pane in WebKitGTK against the fake core, over the records
	@# the shell's tests write from the real commands.
	@[ -f $(BUILD)/ui-records/photos.library.large.json ] || \
	  KOVRA_UI_RECORDS=$(abspath $(BUILD))/ui-records $(BUILD)/shell_tests --gtest_filter='Records.*' >/dev/null
	KOVRA_UI_RECORDS=$(abspath $(BUILD))/ui-records KOVRA_UI_DIR=$(CURDIR)/ui KOVRA_BRIDGE=$(CURDIR)/src/main/bridge.js \
	  MINIBROWSER="$$(sed -n 's/^MINIBROWSER:FILEPATH=//p' $(BUILD)/CMakeCache.txt)" \
	  WEBKIT_WEBDRIVER="$$(sed -n 's/^WEBKIT_WEBDRIVER:FILEPATH=//p' $(BUILD)/CMakeCache.txt)" \
	  tests/ui/xsession.sh node bench/photos_grid.mjs
	@# The same pane in the real program against the test server, after a
	@# backup of 2,000 and of 10,000 photos (slow: the backup runs first).
	KOVRA_RIDEZ=$(abspath $(BUILD))/kovra_ridez RIDEZ_TESTSERVER=$(abspath $(BUILD))/ridez-testserver \
	  WEBKIT_WEBDRIVER="$$(sed -n 's/^WEBKIT_WEBDRIVER:FILEPATH=//p' $(BUILD)/CMakeCache.txt)" \
	  tests/ui/xsession.sh node bench/photos_memory.mjs

# The program against the loopback test server (scripts/run): only the two
# programs it starts are built, not the tests.
run: deps $(BUILD)/build.ninja
	@bash scripts/build-progress $(BUILD) $(JOBS) kovra_ridez ridez-testserver
	@bash scripts/run $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
