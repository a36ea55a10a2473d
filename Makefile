# The two commands of a fresh machine: make demo, make test.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

# Debian packages (a binary or a file: its package), by what needs them: the program and
# its demo; the tests; the fuzz runs (the fuzzer runtime is looked up through clang).
PROGRAM_DEPS = cmake:cmake g++:g++ pkg-config:pkg-config \
       /usr/include/ncurses.h:libncurses-dev /usr/include/libdsk.h:libdsk4-dev \
       /usr/include/nlohmann/json.hpp:nlohmann-json3-dev /usr/include/openssl/evp.h:libssl-dev \
       /usr/include/sha2.h:libmd-dev /usr/include/zlib.h:zlib1g-dev mformat:mtools
# The tests read the disk map back with tinyxml2, check containers against floptool and the
# layers' state with python3, and the benchmarks time with /usr/bin/time.
DEPS = /usr/include/gtest/gtest.h:libgtest-dev /usr/include/tinyxml2.h:libtinyxml2-dev dsktrans:libdsk-utils \
       mkfs.cpm:cpmtools tar:tar tmux:tmux /usr/bin/time:time floptool:mame-tools \
       dpkg-shlibdeps:dpkg-dev groff:groff-base man:man-db lintian:lintian file:file python3:python3
FUZZ_DEPS = clang++:clang fuzzer-runtime:libclang-rt-dev

.PHONY: all deps deps-program deps-fuzz build program test asan demo bench compare bench-drive bench-containers bench-flux \
        fuzz fuzz-containers fuzz-parse clean install package

all: build

# Installs what of the list is missing (apt-get; its lists are refreshed when a package is not found).
define install_missing
	@missing=""; for d in $(1); do \
	  what=$${d%%:*}; pkg=$${d##*:}; \
	  case $$what in \
	    fuzzer-runtime) f=$$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null); \
	                    case $$f in /*) [ -e "$$f" ] || missing="$$missing $$pkg";; *) missing="$$missing $$pkg";; esac;; \
	    /*) [ -e $$what ] || missing="$$missing $$pkg";; \
	    *) command -v $$what >/dev/null 2>&1 || missing="$$missing $$pkg";; esac; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing >/dev/null 2>&1 || \
	  { $$SUDO apt-get update -q >/dev/null && $$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; }; \
	fi
endef

deps-program:
	$(call install_missing,$(PROGRAM_DEPS))

deps: deps-program
	$(call install_missing,$(DEPS))

deps-fuzz:
	$(call install_missing,$(FUZZ_DEPS))

# The Debian package's maintainer, and the changelog's author.
MAINTAINER ?= $(shell git log -1 --format='%an <%ae>' 2>/dev/null)

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOX_TESTS=ON -DFLOX_MAINTAINER="$(MAINTAINER)" >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The program alone, without the tests, quietly (what went wrong is shown when it fails).
program: deps-program
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOX_TESTS=OFF -DFLOX_MAINTAINER="$(MAINTAINER)" \
	  >$(BUILD).log 2>&1 && cmake --build $(BUILD) -j $(JOBS) --target flox manpage >>$(BUILD).log 2>&1 || \
	  { tail -n 40 $(BUILD).log; exit 1; }

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DFLOX_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# A sample MS-DOS 1.44 MB image made here, extracted in plain mode into build/demo/.
demo: program
	@rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo/files
	@printf 'Dear reader,\r\nthis letter came off a foreign floppy.\r\n' > $(BUILD)/demo/files/LETTER.TXT
	@head -c 5000 /dev/urandom > $(BUILD)/demo/files/DATA.BIN
	@printf 'flox demo\n' > $(BUILD)/demo/files/README
	@mformat -C -f 1440 -v DEMO -i $(BUILD)/demo/sample.img ::
	@mcopy -i $(BUILD)/demo/sample.img $(BUILD)/demo/files/* ::
	@echo "flox --image=$(BUILD)/demo/sample.img --format=516 --output=$(BUILD)/demo/out"
	@./$(BUILD)/flox --image=$(BUILD)/demo/sample.img --format=516 --output=$(BUILD)/demo/out
	@echo "Written into $(BUILD)/demo/out:"; ls -l $(BUILD)/demo/out

# The picture of a damaged disk in the README, drawn by the program from a test's fixture
# (the test fails while the committed picture differs).
picture: deps build
	FLOX_WRITE_PICTURE=$(CURDIR)/doc/damage-map.svg ./$(BUILD)/flox_tests \
	  --gtest_filter=DiskMap.ReadmePictureIsWhatTheBuildMakes

# Installs the program, its manual page and its bash completion under PREFIX.
PREFIX ?= /usr/local
install: program
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# The Debian package, in $(BUILD).
package: deps build
	cd $(BUILD) && cpack -G DEB

bench: deps build
	bench/msdos_vs_mcopy.sh $(BUILD)/flox

# flox against mcopy, cpmcp, tar, mdir, its own plain-image run and the floor, interleaved;
# the table goes into doc/benchmarks.md. ROUNDS rounds (41); BEFORE=PATH an earlier build
# of flox measured in the same rounds, its ratios beside the new ones.
ROUNDS ?= 41
compare: deps build
	bench/compare $(BUILD)/flox --rounds $(ROUNDS) $(if $(BEFORE),--before $(BEFORE))

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# A fixed-seed fuzz run over every catalogue entry, seeded with the images of the tests.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 90
fuzz: deps deps-fuzz build
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOX_FUZZ=ON -DFLOX_SANITIZE=ON -DFLOX_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target flox_fuzz
	rm -rf $(FUZZ_BUILD)/seeds && mkdir -p $(FUZZ_BUILD)/seeds $(FUZZ_BUILD)/corpus
	# The tests only lend their images here (make test judges them): a failing one must not
	# stop the fuzz run, which then starts from the seeds gathered, or from none.
	cd $(BUILD) && FLOX_SEED_DIR=$(CURDIR)/$(FUZZ_BUILD)/seeds ctest -j $(JOBS) >/dev/null 2>&1 || \
	  echo "fuzz: some tests failed while gathering seeds; fuzzing with the seeds gathered"
	cd $(FUZZ_BUILD) && ASAN_OPTIONS=detect_leaks=1 ./flox_fuzz -seed=1 -max_total_time=$(FUZZ_SECONDS) -timeout=2 \
	  -rss_limit_mb=4096 -max_len=2200000 -print_final_stats=1 corpus seeds

# Every entry's probe and parse on its own, a fixed number of runs each, seeded with the
# images the tests gave that entry (gathered by make fuzz).
PARSE_RUNS ?= 500
fuzz-parse: deps deps-fuzz build
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOX_FUZZ=ON -DFLOX_SANITIZE=ON -DFLOX_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target flox_fuzz
	mkdir -p $(FUZZ_BUILD)/seeds && rm -rf $(FUZZ_BUILD)/parse-seeds
	bench/split_seeds.py $(BUILD)/flox $(FUZZ_BUILD)/seeds $(FUZZ_BUILD)/parse-seeds
	cd $(FUZZ_BUILD) && for code in $$(ls parse-seeds); do \
	  FLOX_FUZZ_PARSE=$$code ASAN_OPTIONS=detect_leaks=1 ./flox_fuzz -seed=1 -runs=$(PARSE_RUNS) -timeout=2 \
	    -rss_limit_mb=4096 -max_len=2200000 parse-seeds/$$code >parse-$$code.log 2>&1 || \
	    { tail -30 parse-$$code.log; echo "fuzz-parse: entry $$code failed"; exit 1; }; \
	done; echo "fuzz-parse: every entry's probe and parse ran $(PARSE_RUNS) times"

# The fuzz target's container mode: a kind byte, an entry byte and the file, read through
# the child process; seeded with sound containers of each kind and one disk model reply.
fuzz-containers: deps deps-fuzz build
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOX_FUZZ=ON -DFLOX_SANITIZE=ON -DFLOX_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target flox_fuzz
	rm -rf $(FUZZ_BUILD)/container-seeds && mkdir -p $(FUZZ_BUILD)/container-corpus
	bench/container_mutants.py --fuzz-seeds $(FUZZ_BUILD)/container-seeds
	cd $(FUZZ_BUILD) && FLOX_FUZZ_CONTAINERS=1 ASAN_OPTIONS=detect_leaks=1 ./flox_fuzz -seed=1 \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=5 -rss_limit_mb=4096 -max_len=2200000 -print_final_stats=1 \
	  container-corpus container-seeds

# Mutated containers of each kind run through build/flox; MUTANTS a kind, fixed seed.
MUTANTS ?= 200
# Each reader on a simulated turning floppy: revolutions per track side, sector by sector
# and through the track cache.
# Reading a 3-revolution SCP of a 1.44 MB disk (time, memory) and the jitter decoded.
bench-flux: deps build
	./$(BUILD)/flux_speed

bench-drive: deps build
	$(BUILD)/drive_speed

bench-containers: deps build
	bench/container_mutants.py --per-kind $(MUTANTS) --seed 1 $(BUILD)/flox
