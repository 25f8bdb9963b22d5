# The two commands that matter: `make run` and `make test`.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
SANITIZE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=ON
# Tests mostly wait on sockets and child processes, so more run at once than there are cores.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1

.PHONY: setup configure build run screenshots test test-fast build-sanitize ci bench clean

setup:
	@scripts/setup

configure: setup
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD)

run: build
	@if [ -z "$${DISPLAY:-}" ] && [ -z "$${WAYLAND_DISPLAY:-}" ]; then \
		echo "No display is available (neither DISPLAY nor WAYLAND_DISPLAY is set); try 'make screenshots' instead."; \
		exit 1; \
	fi
	@$(BUILD)/quillmar

# A picture of every tab and window, taken on a virtual display, in $(BUILD)/screenshots/.
screenshots: build
	@scripts/screenshots $(BUILD)

# Every test, in one build with AddressSanitizer and UndefinedBehaviorSanitizer.
test: build-sanitize
	@cd $(SANITIZE_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j$(TEST_JOBS)

build-sanitize: setup
	@[ -f $(SANITIZE_BUILD)/build.ninja ] || cmake -S . -B $(SANITIZE_BUILD) $(SANITIZE_FLAGS)
	@cmake --build $(SANITIZE_BUILD)

# Every test in the plain build: quicker while working on the code.
test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -j$(TEST_JOBS)

# What CI runs: the tests, then the pictures from the same build.
ci: test
	@$(SANITIZER_ENV) scripts/screenshots $(SANITIZE_BUILD)

bench: build
	@cmake --build $(BUILD) --target bench
	@for b in $(BUILD)/bench/bench_*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
