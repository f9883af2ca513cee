// The --encoders road: the hardware encoder list as one event.
#include "converter/conv_events.h"
#include "converter/conv_roads.h"
#include "encoders/hw_encoder.h"

int conv_run_encoders()
{
    EncoderInfo rows[8];
    int n = enc_list(rows, 8);
    if (n < 0)
        n = 0;
    if (n > 8)
        n = 8;
    conv_ev_encoders(stdout, rows, n);
    return conv_stdout_done() == 0 ? 0 : 1;
}
