# The two everyday commands: `make run` and `make test`. Both install what
# the machine lacks first, so they work on a fresh Debian machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# The project's own build treats warnings as errors (a plain cmake does not).
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTRELINHA_WERROR=ON
SANITIZE_DIR ?= build-asan

.PHONY: setup configure build run test bench sanitize clean

setup:
	@./scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts the station on Fila.zid in the current directory. Only the station
# and zid are built for it (the tests and benchmarks wait for `make build`).
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vostrelinha zid
	@./scripts/run-station.sh $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@./scripts/run-bench.sh $(BUILD_DIR)

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# in a directory of its own, then run; slow (an hour and more on two cores),
# so it is run by hand and not by CI.
sanitize: setup
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DVOSTRELINHA_BENCH=OFF \
		-DVOSTRELINHA_SANITIZE=ON -DVOSTRELINHA_WERROR=ON >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp \
		ctest --output-on-failure -j $(JOBS) --timeout 1800

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
