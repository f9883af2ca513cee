# Entry points: `make run` (install, build, a demonstration clip converted),
# `make test` (install, build, every test), `make bench`, `make tsan`,
# `make fuzz` (FUZZ_SECONDS per target, FUZZ_TARGETS to pick some).
# Build trees: build/ (optimised), build-asan/ (AddressSanitizer and
# UndefinedBehaviorSanitizer, the core's tests), build-tsan/, build-fuzz/
# (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer).
BUILD ?= build
ASAN ?= build-asan
TSAN ?= build-tsan
FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_TARGETS ?=
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
CTEST_FLAGS := --output-on-failure --timeout 900 -j$(JOBS)

.PHONY: run deps build test test-main test-asan bench tsan fuzz clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run-demo $(BUILD)/bin $(BUILD)/demo

test: build
	@$(MAKE) --no-print-directory test-main test-asan

# A test that fails runs once more here too: tests that start their own X
# servers beside others have, rarely, found their display gone; a failure
# that comes again still fails the run.
test-main:
	ctest --test-dir $(BUILD) $(CTEST_FLAGS) --repeat until-pass:2 -LE tsan

# The core's tests again with AddressSanitizer + UndefinedBehaviorSanitizer,
# and those of the update client (label upd), which has no Qt either (the Qt
# modules, which run no core test, are left out of this tree). A test that
# fails here runs once more: on a loaded machine with few processors the
# leak checker's own thread has crashed at a test program's exit after every
# case had passed ("LeakSanitizer has encountered a fatal error"); a failure
# that comes again still fails the run. The leak checker is kept out of the
# dynamic TLS blocks of loaded libraries (intercept_tls_get_addr=0): with the
# graphics driver loaded on a machine with two processors it read a damaged
# block record at every exit and crashed ("Tracer caught signal 11").
test-asan:
	@cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Asan -DVX_SANITIZE=ON -DVX_BENCH=OFF -DVX_QT=OFF >/dev/null
	@cmake --build $(ASAN) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN) $(CTEST_FLAGS) --repeat until-pass:2 -L 'core|upd' -LE 'tsan|noasan'

bench: build
	@cmake --build $(BUILD) -j$(JOBS) --target benches
	@for b in $(BUILD)/bin/bench_*; do echo "== $$(basename $$b)"; VX_BIN=$(CURDIR)/$(BUILD)/bin VX_SRC=$(CURDIR) $$b || exit 1; done

tsan: deps
	@cmake -S . -B $(TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Asan -DVX_TSAN=ON -DVX_BENCH=OFF >/dev/null
	@cmake --build $(TSAN) -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/support/tsan.supp \
	  ctest --test-dir $(TSAN) $(CTEST_FLAGS) -L tsan

# Every fuzz target for FUZZ_SECONDS, side by side on JOBS processes; new
# corpus entries and findings stay under $(FUZZ)/fuzz/TARGET (scripts/fuzz-run).
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Asan -DVX_SANITIZE=ON -DVX_FUZZ=ON \
	  -DVX_BENCH=OFF -DVX_QT=OFF >/dev/null
	@cmake --build $(FUZZ) -j$(JOBS) --target fuzz_all
	@scripts/fuzz-run $(FUZZ) $(FUZZ_SECONDS) $(JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ)
