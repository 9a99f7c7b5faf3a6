// SDL 2 keeps a thread-local error buffer for every thread that calls into it
// and frees it only for threads SDL created itself, so each playback worker
// leaves one behind when it ends. Not ours to fix: LeakSanitizer is told so.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libSDL2-2.0.so\n";
}
