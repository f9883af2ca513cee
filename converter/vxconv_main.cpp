// vxconv: converts one clip per run, or prints a clip's information or the
// hardware encoder list; reports on standard output as JSON lines. The
// process never switches to the user's locale, and every number it prints
// goes through the C locale anyway.
#include <cstdio>

#include "converter/conv_events.h"
#include "converter/conv_options.h"
#include "converter/conv_roads.h"

int main(int argc, char **argv)
{
    ConvOptions o;
    int scan = conv_parse_args(argc, argv, &o);
    if (scan == CONV_ARGS_ENCODERS)
        return conv_run_encoders();
    if (scan != CONV_ARGS_RUN) {
        if (o.problem[0])
            fprintf(stderr, "%s\n", o.problem);
        conv_usage(stderr);
        return CONV_EXIT_USAGE;
    }
    if (o.info)
        return conv_run_info(&o);
    if (o.cdng)
        return conv_run_cdng(&o);
    if (o.codec == 0)
        return conv_run_cineform(&o);
    return conv_run_video(&o);
}
