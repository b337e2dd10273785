# Build, demo, test and benchmark both packages against a project-local library.
# Nothing here needs root: packages go to $(LIB), never to the system library.

R       ?= R
RSCRIPT ?= Rscript
LIB     := $(CURDIR)/.rlib
PKGS    := distribution scaling

export R_LIBS := $(LIB)

.PHONY: install demo test bench bench-deps clean

install:
	@mkdir -p $(LIB)
	@for p in $(PKGS); do \
	  if [ -f $$p/DESCRIPTION ]; then \
	    $(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) $$p >$(LIB)/install-$$p.log 2>&1 \
	      || { cat $(LIB)/install-$$p.log; exit 1; }; \
	    echo "installed $$p"; \
	  fi; \
	done

demo: install
	$(RSCRIPT) demo/demo.R

test: install
	$(RSCRIPT) tools/run-tests.R $(PKGS)

bench-deps:
	$(RSCRIPT) bench/deps.R "$(LIB)"

bench: install bench-deps
	@for f in bench/bench-*.R; do $(RSCRIPT) $$f || exit 1; done

clean:
	rm -rf $(LIB) distribution/src/*.o distribution/src/*.so scaling/src/*.o scaling/src/*.so
