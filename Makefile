# The two commands of the README are `make run` and `make test`; both install what is missing first.
SHELL := /bin/bash
GENERATOR := -G Ninja
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
# `make run PARCELO_LISTEN=... PARCELO_SERVICE_ARGS="--max-resumable-mb 8192"` reaches scripts/run.sh.
export PARCELO_LISTEN PARCELO_SERVICE_ARGS PARCELO_BUILD_DIR

.PHONY: deps deps-run deps-test deps-cluster deps-package deps-bench deps-fuzz build build-run build-asan test tsan run \
	cluster bench fuzz package package-test clean translations

# scripts/install-deps.sh installs by purpose: what building and running takes, what the tests add, ...
deps:
	@bash scripts/install-deps.sh all
deps-run deps-test deps-cluster deps-package deps-bench deps-fuzz: deps-%:
	@bash scripts/install-deps.sh $*

# The tests are switched on here explicitly, because `make run` may have configured the same tree
# without them.
build: deps-test
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARCELO_TESTS=ON >/dev/null
	cmake --build build -j $(JOBS)

# `make run` needs neither the test frameworks nor the test programs: the same tree, tests off, so a
# later `make test` switches them back on and rebuilds only those.
build-run: deps-run
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARCELO_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

build-asan: deps-test
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DPARCELO_SANITIZE=ON >/dev/null
	cmake --build build-asan -j $(JOBS)

# Sanitized run first, plain run last, so the output ends with CTest's own summary of the plain run.
test: build build-asan
	python3 scripts/check-layers.py
	cd build-asan && ctest --output-on-failure -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

# The threaded parts (requests and their request thread, operations and queues, the store and the
# records' transfers, the service operations) under ThreadSanitizer.
TSAN_TESTS := http_request_test http_download_test http_download_judgement_test http_form_test network_manager_test \
	operation_queue_test store_test live_query_test enclosure_download_test enclosure_record_test enclosure_queries_test \
	photo_upload_pipeline_test compress_image_modes_test service_operation_test message_sync_test \
	account_operations_test delegate_lifetime_test ttl_manager_test push_service_test http_server_tls_test
tsan: deps-test
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARCELO_TSAN=ON >/dev/null
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --output-on-failure -j $(JOBS) -R '^($(shell echo $(TSAN_TESTS) | tr ' ' '|'))$$'

run: build-run
	@bash scripts/run.sh

# Brings the window's English file up to date with the texts of the sources: new texts come in
# unfinished (to be translated by hand in the file), texts gone from the sources go. The build
# compiles the file with lrelease.
LUPDATE ?= /usr/lib/qt6/bin/lupdate
translations: deps-run
	$(LUPDATE) -recursive -extensions cpp,h -locations none -no-obsolete -source-language zh_CN -target-language en \
		src -ts resources/translations/orvix-parcelo_en.ts

# Three instances on PostgreSQL behind HAProxy, all throwaway; Ctrl-C stops them.
# `make cluster CLUSTER_ARGS="--port 9000 --instances 5"` reaches scripts/cluster.sh.
cluster: deps-cluster
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS) --target parcelo-service
	@bash scripts/cluster.sh build $(CLUSTER_ARGS)

bench: deps-bench
	cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DPARCELO_BENCH=ON -DPARCELO_TESTS=OFF >/dev/null
	cmake --build build-bench -j $(JOBS)
	bash bench/run-all.sh build-bench

fuzz: deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARCELO_FUZZ=ON -DPARCELO_TESTS=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	bash fuzz/run-all.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The three .deb files (parcelo, orvix-parcelo, parcelo-service) from a Release build installed under /usr,
# into build-package/.
package: deps-package
	cmake -S . -B build-package $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DPARCELO_TESTS=OFF \
		-DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	cmake --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB

# `make package`, then the installed-tree test on the contents of those .deb files.
package-test: package
	python3 tests/install/installed_tree_test.py --debs build-package

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz build-package
