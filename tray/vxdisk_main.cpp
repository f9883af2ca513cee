// vxdisk: the virtual disk's tray program.
#include "platform/vx_userenv.h"
#include "tray/tray_app.h"

int main(int argc, char **argv)
{
    vx_user_env_settle();
    return tray_main(argc, argv);
}
