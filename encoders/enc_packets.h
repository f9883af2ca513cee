// The packet queue of the backends: private copies of the
// compressed pictures in arrival order, handed out oldest first. The queue
// owns every copy and the one handed out last, which stays valid until the
// next pop or the clear. One thread uses a queue.
#pragma once
#include "encoders/hw_encoder.h"

struct EncQueuedPacket {
    u8 *data;
    u64 size;
    i64 pts, dts; // dts INT64_MIN when the backend gives none
    i32 keyframe;
};

// A zeroed record is an empty queue.
struct EncPacketQueue {
    EncQueuedPacket *ring; // oldest at head
    u32 head, n, cap;      // cap: 16 at first, doubled when full
    u8 *last;              // bytes of the packet handed out last
};

// Appends a copy of size bytes (an empty picture still gets a 1-byte
// allocation, so a packet's data is never null). 0, or -1 out of memory
// (the queue is left as it was).
int enc_packets_push(EncPacketQueue *q, const u8 *data, u64 size, i64 pts, i64 dts, i32 keyframe);
// Frees the previous packet's bytes; 1 and the oldest packet in *out, or 0
// when the queue is empty (*out untouched).
int enc_packets_pop(EncPacketQueue *q, EncoderPacket *out);
// Frees every queued packet and the last one handed out; the queue is empty after.
void enc_packets_clear(EncPacketQueue *q);
