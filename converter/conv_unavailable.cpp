// The conversion roads this build does not have yet: each ends the run with
// one internal error that names the missing output kind.
#include "converter/conv_events.h"
#include "converter/conv_roads.h"

int conv_run_video(const ConvOptions *)
{
    conv_error_event("internal", "H.264/HEVC output is not available in this build");
    return 1;
}
