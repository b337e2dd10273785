# Build, demo, test and benchmark both packages against a project-local library.
# Nothing here needs root: packages go to $(LIB), never to the system library.

R       ?= R
RSCRIPT ?= Rscript
LIB     := $(CURDIR)/.rlib
PKGS    := distribution scaling

export R_LIBS := $(LIB)

# A separate library for the sanitizer build, and what R needs to run it:
# the sanitizer runtimes preloaded ahead of R's own libraries.
ASAN_LIB := $(CURDIR)/.rlib-asan
SAN_RUNTIMES = $(shell gcc -print-file-name=libasan.so):$(shell gcc -print-file-name=libubsan.so)
SAN_ENV = LD_PRELOAD=$(SAN_RUNTIMES) R_LIBS=$(ASAN_LIB) \
  R_MAKEVARS_USER=$(CURDIR)/tools/sanitize.mk \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_odr_violation=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Processes for the valgrind pool: one per core this process may use.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
VALGRIND = valgrind --error-exitcode=1 --leak-check=no --track-origins=yes --quiet \
  --suppressions=$(CURDIR)/tools/valgrind.supp

.PHONY: install install-asan demo figures test check sanitize valgrind bench bench-deps clean

install:
	@mkdir -p $(LIB)
	@for p in $(PKGS); do \
	  if [ -f $$p/DESCRIPTION ]; then \
	    $(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) $$p >$(LIB)/install-$$p.log 2>&1 \
	      || { cat $(LIB)/install-$$p.log; exit 1; }; \
	    echo "installed $$p"; \
	  fi; \
	done

# The demo prints its tables and writes its figures to build/figures, which
# git ignores; `make figures` refreshes the copies in docs/ that the README
# shows (the accuracy figure compares with the peer packages, so it installs
# them first).
demo: install
	$(RSCRIPT) demo/demo.R

figures: install bench-deps
	@for f in demo/figure-*.R; do FIGURE_DIR=$(CURDIR)/docs $(RSCRIPT) $$f || exit 1; done

test: install
	$(RSCRIPT) tools/run-tests.R $(PKGS)

# R CMD check --as-cran of the built tarballs, offline: the incoming checks
# that need the network and the clock check are switched off.
check:
	R=$(R) bash tools/check.sh $(PKGS)

# Both packages built with AddressSanitizer and UndefinedBehaviorSanitizer
# into their own library, from a copy of the sources in build/asan-src (so
# that the build can run beside the ordinary one); the test suites run under
# that build.
install-asan:
	@mkdir -p $(ASAN_LIB) build/asan-src
	@for p in $(PKGS); do \
	  [ -f $$p/DESCRIPTION ] || continue; \
	  rm -rf build/asan-src/$$p && cp -R $$p build/asan-src/ || exit 1; \
	  R_MAKEVARS_USER=$(CURDIR)/tools/sanitize.mk $(R) CMD INSTALL --preclean --no-test-load \
	    --no-multiarch --library=$(ASAN_LIB) build/asan-src/$$p >$(ASAN_LIB)/install-$$p.log 2>&1 \
	    || { cat $(ASAN_LIB)/install-$$p.log; exit 1; }; \
	  echo "installed $$p with sanitizers"; \
	done

sanitize: install-asan
	$(SAN_ENV) $(RSCRIPT) tools/run-tests.R $(PKGS)

# The test suites under valgrind's memcheck, on the ordinary build, their
# files spread over a pool of JOBS processes.  TEST_QUICK leaves out the
# heavy cases (long walks, package builds, large arrays) and TEST_MEMCHECK
# the pure-R references that the ordinary run has compared with the compiled
# results already: every compiled call stays.
valgrind: install
	TEST_QUICK=1 TEST_MEMCHECK=1 $(RSCRIPT) tools/run-tests.R --jobs=$(JOBS) \
	  --debugger="$(VALGRIND)" $(PKGS)

bench-deps:
	$(RSCRIPT) bench/deps.R "$(LIB)"

bench: install bench-deps
	@for f in bench/bench-*.R; do $(RSCRIPT) $$f || exit 1; done

clean:
	rm -rf $(LIB) $(ASAN_LIB) build distribution/src/*.o distribution/src/*.so scaling/src/*.o scaling/src/*.so
