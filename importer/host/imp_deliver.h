// Frames for the editor: one developed frame per request, in the pixel
// layout and at the size the request suits best, written by the pipeline
// straight into a frame the host creates; the delivery statistics of the
// log; the noise-reduction notices; and the asynchronous importer. Every
// function may be called from the host's threads at once.
#pragma once
#include <cstdint>
#include <vector>

#include "importer/host/imp_record.h"

// One request (the host's frame request record) for a clip record: 0 the
// frame is in the request's output; 4 no frame could be created; 5 refused
// or no output pointer; 28 the frame could not be developed (the output is
// left empty).
int32_t imp_deliver(ImportClipRecord *rec, void *request, bool async);
// Deliveries running now.
int32_t imp_frames_in_flight();

// Statistics of one delivery from a session (kept only while logging is
// on). Times in milliseconds; since_last_ms < 0 when there was no previous
// delivery.
void imp_stats_update(const ImpSession *session, int64_t frame, int32_t width, double start_ms, double delivery_ms,
                      double since_last_ms);
// Prints the summary of the current run (when it has one) and starts a new
// run.
void imp_stats_end();
// The value at position floor(count x p) of the sorted values, at most the
// last; 0 for none.
double imp_percentile(std::vector<double> values, double p);

// The noise-reduction notice of a clip in state 1..5 (refused: frames of an
// export were refused), given once per clip path and state.
void imp_nr_notice(ImportClipRecord *rec, int state, bool refused);

// Selector 47 (param2: the request, the private-data handle at 0) and
// selector 46 (param1: the private data at 0; param2: the async importer
// record).
int32_t imp_sel_frame(ImpStdParams *std_params, void *param1, void *param2);
int32_t imp_sel_create_async(ImpStdParams *std_params, void *param1, void *param2);
// The asynchronous importer's callback without its guard.
int32_t imp_async_dispatch(int32_t selector, void *param);
// The same inside the guard the host calls (2 for anything thrown).
int32_t imp_async_callback(int32_t selector, void *param);
