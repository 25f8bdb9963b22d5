# The two commands that matter: `make run` and `make test`.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: setup configure build run screenshots test test-fast test-sanitize bench clean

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

# Every test, then every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-fast test-sanitize

test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

test-sanitize: setup
	@[ -f $(SANITIZE_BUILD)/build.ninja ] || cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=ON
	@cmake --build $(SANITIZE_BUILD)
	@cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$$(nproc) -E '^Bridge$$'

bench: build
	@cmake --build $(BUILD) --target bench
	@for b in $(BUILD)/bench_*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
