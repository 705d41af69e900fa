#pragma once
// Qt tells its threads to stop while the process ends (the global pool's with the application
// object, QtDBus's connection thread with its global object after main), and QThread::wait()
// returns before the system thread has run its thread-local clean-up. When Qt Core's own exit
// code deletes the key of that clean-up first, the thread's QThreadData is never freed and the
// leak check reports it, now and then. Called first in main (of a program or a test entry),
// this makes the process wait, after those global objects have gone and before Qt Core's exit
// code, until the threads have ended.
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace cli {

inline int threadCount()
{
    int n = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(tasks))
            if (e->d_name[0] != '.') ++n;
        closedir(tasks);
    }
    return n;
}

inline int g_threadsAtStart = 0;

inline void endAfterQtThreads()
{
    g_threadsAtStart = threadCount();
    std::atexit([] {
        for (int i = 0; i < 1000 && threadCount() > g_threadsAtStart; ++i) usleep(2000);
    });
}

}  // namespace cli
