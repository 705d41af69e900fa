// A library with a thread-local variable, loaded with dlopen: its block is allocated when a
// thread first touches it.
thread_local int g_touched;
extern "C" void* Touch()
{
    ++g_touched;
    return &g_touched;
}
