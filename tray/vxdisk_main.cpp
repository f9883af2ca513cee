// vxdisk: the virtual disk's tray program.
#include "tray/tray_app.h"

int main(int argc, char **argv)
{
    return tray_main(argc, argv);
}
