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
VALGRIND = valgrind --error-exitcode=1 --leak-check=no --track-origins=yes --quiet

.PHONY: install demo figures test check sanitize valgrind bench bench-deps clean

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
# into their own library; the test suites run under that build.
sanitize:
	@mkdir -p $(ASAN_LIB)
	@for p in $(PKGS); do \
	  [ -f $$p/DESCRIPTION ] || continue; \
	  R_MAKEVARS_USER=$(CURDIR)/tools/sanitize.mk $(R) CMD INSTALL --preclean --no-test-load \
	    --no-multiarch --library=$(ASAN_LIB) $$p >$(ASAN_LIB)/install-$$p.log 2>&1 \
	    || { cat $(ASAN_LIB)/install-$$p.log; exit 1; }; \
	  echo "installed $$p with sanitizers"; \
	done
	$(SAN_ENV) $(RSCRIPT) tools/run-tests.R $(PKGS)

# The test suites under valgrind's memcheck, on the ordinary build; TEST_QUICK
# leaves out the heavy cases (long walks, package builds, large arrays).
valgrind: install
	TEST_QUICK=1 $(R) -d "$(VALGRIND)" --vanilla --no-echo -f tools/run-tests.R --args $(PKGS)

bench-deps:
	$(RSCRIPT) bench/deps.R "$(LIB)"

bench: install bench-deps
	@for f in bench/bench-*.R; do $(RSCRIPT) $$f || exit 1; done

clean:
	rm -rf $(LIB) $(ASAN_LIB) build distribution/src/*.o distribution/src/*.so scaling/src/*.o scaling/src/*.so
