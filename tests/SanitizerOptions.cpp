// Several tests ask for impossible sizes to check that a failed allocation is handled; under the sanitizers
// such a request must fail the way it does in a normal build (a null result) instead of ending the program.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}
