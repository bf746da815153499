// Linked into sanitizer builds only: the UNO runtime, Qt and fontconfig keep caches and type
// descriptions for the life of the process, which the leak checker would report at exit. The
// UNO headers' type singletons (StaticWithInit) build their value before taking the lock, so
// two workers that first use a type at once leave one copy behind: a few bytes, once.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libuno_cppu.so\nleak:libuno_sal.so\nleak:libfontconfig.so\nleak:libQt6Core.so\n"
           "leak:libQt6Gui.so\nleak:libQt6Widgets.so\nleak:libglib-2.0.so\nleak:libQt6XcbQpa.so\n"
           "leak:libqoffscreen.so\nleak:StaticWithInit\n";
}

// The window and the office bridge are modules that carry private copies of the core by design;
// the sanitizer would take the same global in two modules for a broken program.
// This runtime's __tls_get_addr hook takes a module's TLS block whose address ends in 0x010 for
// one with the header of a glibc older than 2.25 and reads its bounds from the allocator's chunk
// header; the leak check at exit then scans a near-null range and dies ("Tracer caught signal
// 11"). Where the block lands depends only on the run's allocations, so a run that meets it meets
// it on every try.
extern "C" const char* __asan_default_options() {
    return "detect_odr_violation=0:intercept_tls_get_addr=0";
}
