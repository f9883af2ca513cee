// The dngdisk program's entry: parses the command line and runs its mode.
// Of the modes, the dump of one clip's disk files exists (`--dump CLIP
// OUTDIR [--cache DIR]`); the others print the usage and return 1.
#pragma once

// The exit code. Dump: 0 every file written, 1 the clip could not be
// planned, 2 the clip does not export, 3 a file failed.
int disk_main(int argc, char **argv);
