// While a NoThreads lives no thread can be made: every new thread would need
// more stack than the address space holds. Tests of the roads taken when a
// thread cannot be started.
#pragma once

#include <pthread.h>

#include <cstddef>

struct NoThreads {
    pthread_attr_t was;
    NoThreads()
    {
        pthread_getattr_default_np(&was);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, (size_t)1 << 50);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~NoThreads()
    {
        pthread_setattr_default_np(&was);
        pthread_attr_destroy(&was);
    }
    NoThreads(const NoThreads &) = delete;
    NoThreads &operator=(const NoThreads &) = delete;
};
