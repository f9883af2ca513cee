// Reader cache files of the .lirvo open: load before the scan, store after.
#include "core/container/lirvo_reader_internal.h"

int lirvo_cache_load(LirvoReader *r, const LirvoOpenOptions *o, int *keyed)
{
    // No cache yet: status stays 0 ("not used") and no key is computed.
    (void)r;
    (void)o;
    *keyed = 0;
    return 0;
}

void lirvo_cache_store(LirvoReader *r) { (void)r; }
