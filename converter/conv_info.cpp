// The --info road (waits for the frame source and the clip summary).
#include "converter/conv_events.h"
#include "converter/conv_roads.h"

int conv_run_info(const ConvOptions *)
{
    conv_error_event("internal", "clip information is not available in this build");
    return 1;
}
