// The service's shared state.
#include "disk/disk_state.h"

DiskState &disk_state()
{
    static DiskState state;
    return state;
}
