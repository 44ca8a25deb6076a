// The sanitizers' options for every program of a sanitizer build
// (-DYELK_SANITIZE=ON): the runtimes call these before main, so tests, the
// programs they start and test discovery run alike without any environment.
// ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override them for a run.

#define YELK_SANITIZER_EXPORT extern "C" __attribute__((visibility("default"), used))

YELK_SANITIZER_EXPORT const char* __asan_default_options() {
    return "detect_leaks=1:check_initialization_order=1:strict_init_order=1:print_suppressions=0";
}

YELK_SANITIZER_EXPORT const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1:suppressions=" YELK_SANITIZER_SUPPRESSIONS "/ubsan.supp";
}

// Leaks inside third-party libraries (Qt, fontconfig, Mesa, ...) that they
// keep until the process ends; never our own code.
YELK_SANITIZER_EXPORT const char* __lsan_default_options() {
    return "print_suppressions=0:suppressions=" YELK_SANITIZER_SUPPRESSIONS "/lsan.supp";
}
