// What the Stand's own files share about the look: the noise-model thread
// and the look's resources.
#pragma once
#include "app/preview/stand/stand.h"

// Joins the noise-model thread when it was created and not yet joined.
void stand_look_join_noise_model(Stand *s);
// Frees the LUT, the noise model and the stabilisation state (after the
// developer that borrowed them is gone).
void stand_look_free(Stand *s);
