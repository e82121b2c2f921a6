// Default sanitizer options of the instrumented unit test executable, linked
// in only when KIV_SANITIZE is on, so that any run of it, under CTest or by
// hand, stops at the first report with a stack trace. The environment's
// ASAN_OPTIONS and UBSAN_OPTIONS still override these.
extern "C" const char *__asan_default_options()
{
    return "halt_on_error=1:abort_on_error=0:exitcode=1";
}

extern "C" const char *__ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}
