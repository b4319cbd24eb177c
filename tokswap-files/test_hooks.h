// The hooks of tokswap-files that only its tests and its benchmark use, in
// one place.
#ifndef TOKSWAP_FILES_TEST_HOOKS_H
#define TOKSWAP_FILES_TEST_HOOKS_H

// Called, when a test program defines it (tests/files_hooks.cpp), at point
// with the file's path: "prepared" once a new version is written beside
// it; "checked" between the last check and the commit; "exchanged" just
// after the exchange; "kept" in the worker, once the commit is kept,
// before the old version goes.  Null in the program that ships.
extern "C" void tokswap_files_test_point(const char *point, const char *path) __attribute__((weak));

// The option that only the benchmark gives, to time a run without the
// merge check against one with it; --help and the completions leave it out.
inline constexpr char benchmark_only_option[] = "benchmark-without-merge-check";

#endif
