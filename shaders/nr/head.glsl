// Common head of the noise-reduction programs (after the version line and,
// for the programs that write the pipeline's linear image, the LINFMT
// define). Each program declares its own work-group size.
precision highp float;
precision highp int;
