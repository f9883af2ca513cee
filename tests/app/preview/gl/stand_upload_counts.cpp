/*
 * Copies two upload counters out of the stand's GPU side under its lock, so both values belong to
 * the same moment.
 */
#include "tests/app/preview/gl/stand_upload_counts.h"

#include <mutex>

#include "app/preview/stand/stand.h"
#include "app/preview/stand/stand_gpu.h"

void stand_upload_counts(Stand *s, int *started, int *uploadedDevelops)
{
    *started = *uploadedDevelops = -1;
    if (!s || !s->gpu)
        return;
    std::lock_guard<std::mutex> lock(s->gpu->lock);
    *started = s->gpu->started;
    *uploadedDevelops = s->gpu->uploadedDevelops;
}
