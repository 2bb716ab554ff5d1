// Sanitizer builds: fontconfig keeps caches it never frees, and the X11
// platform's D-Bus connection keeps a buffer until the process ends; the
// leak checker would report both at the exit of every editor test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
