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
         "race:libopenvdb.so\n"
         // The window toolkit's system libraries hand work between their own threads (GLib's worker, the
         // D-Bus and font threads) with their own primitives.
         "race:libglib-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgdk-3.so\n"
         "race:libgtk-3.so\n"
         "race:libpango-1.0.so\n"
         "race:libfontconfig.so\n"
         "race:libcairo.so\n";
}
