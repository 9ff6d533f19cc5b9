// Sanitizer settings built into every sanitized executable, so they hold however
// the program or a test is started (CTest, the service runner, a shell).
extern "C" {
const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=1"; }
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
// The SNMP library and its crypto library keep allocations for the process's life.
const char* __lsan_default_suppressions() { return "leak:libnetsnmp\nleak:libcrypto\n"; }
}
