// The dngdisk program's entry: parses the command line and runs the first
// mode that applies (--dump, --check, --fastcheck, --mount, --run,
// --add-folder, --stop), else prints the usage. Exit codes: see
// disk/config/disk_exit.h.
#pragma once

// argv is UTF-8; an argument that is not is reported as unknown.
int disk_main(int argc, char **argv);
