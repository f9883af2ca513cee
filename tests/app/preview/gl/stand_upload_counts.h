// The GPU side's upload counts for the tests that drive the playback engine
// on a Qt context. They are read in a file of their own: the GPU side's
// OpenGL headers and Qt's do not go into one file.
#pragma once

struct Stand;

// Whether the upload thread runs (1 or 0) and how many developments started
// from its buffers; both -1 without a GPU side.
void stand_upload_counts(Stand *stand, int *started, int *uploadedDevelops);
