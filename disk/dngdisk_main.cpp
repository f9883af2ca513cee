// dngdisk: the virtual disk service's program.
#include "disk/disk_main.h"

int main(int argc, char **argv)
{
    return disk_main(argc, argv);
}
