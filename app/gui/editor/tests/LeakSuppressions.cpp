// Sanitizer builds: fontconfig keeps caches it never frees, which the
// leak checker would report at exit of every test that lays out text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
