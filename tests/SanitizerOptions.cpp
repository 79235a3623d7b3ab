// Several tests ask for impossible sizes to check that a failed allocation is handled; under the sanitizers
// such a request must fail the way it does in a normal build (a null result) instead of ending the program.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}
// OpenVDB runs its parallel algorithms on TBB, whose scheduler is not built with the thread sanitizer: the
// hand-over of work between TBB's threads is invisible to it, so data handed to a TBB task, and the
// partitioner's own flags, look like races. Reports with a frame in TBB or in the OpenVDB library itself are
// of that kind; the cache library's own concurrent voxel access is checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:tbb::detail::\n"
         "race:libtbb.so\n"
         "race:libopenvdb.so\n";
}
