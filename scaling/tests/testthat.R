library(testthat)
library(gandrel)

test_check("gandrel")
