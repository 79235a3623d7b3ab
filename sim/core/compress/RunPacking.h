// Run packing of int32 arrays for the cache compressor: a run of more than k equal values becomes the value
// followed by one negative number -m, standing for m further copies; runs of at most k values stay literal.
#pragma once

#include <cstdint>

// Packs n values of src into dst (room for n values is enough) and answers the number of int32 written; 0 for
// n <= 0. A threshold below 1 counts as 1. A run too long for one marker continues with a new literal value.
int64_t packIntRuns(const int32_t* src, int32_t* dst, int64_t n, int k);
