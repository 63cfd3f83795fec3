// fontconfig keeps its configuration for the life of the process (FcFini is never called,
// since other parts of a process may use fontconfig too); LeakSanitizer would report it.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
