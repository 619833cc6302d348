// AddressSanitizer settings of the programs that sweep failing allocations in forked children.
// ASan records the allocation and free stacks of every block; in a fresh child each stack it has
// not seen copies a page of its stack table, which makes a child cost half again as much. The
// stacks only add to a report: the access that goes wrong is still caught and shown. To see them
// for the allocation a sweep names, run it again with ASAN_OPTIONS=malloc_context_size=30.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "malloc_context_size=0"; }
#endif
