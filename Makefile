# The two commands: `make run` builds everything and starts the program (the desktop window
# when a display is available, else the web mode), `make test` builds everything and runs
# every suite. Both install what they need first and are safe to run again.

BUILD_DIR := build/main
ASAN_DIR := build/asan
JOBS ?= 2

.PHONY: all setup build run test package bench fuzz clean

all: build

setup:
	@bash scripts/setup.sh

build: setup
	@bash scripts/build.sh $(BUILD_DIR) -DVELTRANO_TESTS=ON

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		exec $(BUILD_DIR)/src/veltrano; \
	else \
		echo "No display found: starting the web mode. Open the address below in a browser."; \
		exec $(BUILD_DIR)/src/veltrano-web; \
	fi

test: setup
	@bash scripts/test.sh

# The Debian package, build/package/veltrano_<version>_<arch>.deb (README, "Install").
package: setup
	@bash scripts/package.sh

# Each fuzz target for FUZZ_SECONDS (default 60) seconds: executions, exec/s, findings.
fuzz: setup
	@bash scripts/fuzz.sh $(or $(FUZZ_SECONDS),60)

bench: setup
	@bash scripts/build.sh build/bench -DVELTRANO_BENCH=ON -DCMAKE_BUILD_TYPE=Release
	@bash bench/run.sh build/bench

clean:
	rm -rf build frontend/dist
