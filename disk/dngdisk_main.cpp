// dngdisk: the virtual disk service's program.
#include "disk/disk_main.h"
#include "platform/vx_userenv.h"

int main(int argc, char **argv)
{
    vx_user_env_settle();
    return disk_main(argc, argv);
}
