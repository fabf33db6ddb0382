// Run-time defaults of the sanitizers, linked into every program of a
// sanitizer build. The runtimes ask for them before main; an ASAN_OPTIONS,
// UBSAN_OPTIONS or TSAN_OPTIONS setting still overrides each one.

extern "C" {

// Leaks end the program with an error, as any other finding does.
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=1:check_initialization_order=1:strict_init_order=1";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

// Only what the runtime cannot model is suppressed, each entry explained in
// the file.
__attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "suppressions=" QV_TSAN_SUPPRESSIONS ":second_deadlock_stack=1:history_size=4";
}

}  // extern "C"
