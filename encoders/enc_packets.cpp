// The backends' packet queue: a ring of private copies, doubled in order.
#include "encoders/enc_packets.h"

#include <climits>
#include <cstdlib>
#include <cstring>

int enc_packets_push(EncPacketQueue *q, const u8 *data, u64 size, i64 pts, i64 dts, i32 keyframe)
{
    if (q->n == q->cap) {
        // Refused before doubling could wrap the 32-bit capacity or the byte count passed to
        // malloc.
        if (q->cap > UINT32_MAX / 2 / sizeof *q->ring)
            return -1;
        u32 cap = q->cap ? q->cap * 2 : 16;
        EncQueuedPacket *ring = (EncQueuedPacket *)malloc(sizeof *ring * cap);
        if (!ring)
            return -1;
        // Unrolls the ring so the oldest entry lands at index 0, which is why head restarts there:
        // with cap 16 and head 14, old slots 14, 15, 0 become 0, 1, 2.
        for (u32 i = 0; i < q->n; i++)
            ring[i] = q->ring[(q->head + i) % q->cap];
        free(q->ring);
        q->ring = ring;
        q->head = 0;
        q->cap = cap;
    }
    if (size > SIZE_MAX - 1)
        return -1;
    u8 *copy = (u8 *)malloc(size ? (size_t)size : 1);
    if (!copy)
        return -1;
    if (size)
        memcpy(copy, data, (size_t)size);
    else
        copy[0] = 0;
    // The first free slot, wrapped: head 14, n 3 and cap 16 give slot 1.
    q->ring[(q->head + q->n) % q->cap] = EncQueuedPacket{copy, size, pts, dts, keyframe};
    q->n++;
    return 0;
}

int enc_packets_pop(EncPacketQueue *q, EncoderPacket *out)
{
    // Done even when nothing is queued, so bytes from the previous pop end with this call.
    free(q->last);
    q->last = nullptr;
    if (!q->n || !out)
        return 0;
    EncQueuedPacket p = q->ring[q->head];
    q->head = (q->head + 1) % q->cap;
    q->n--;
    q->last = p.data;
    out->data = p.data;
    out->size = p.size;
    out->pts = p.pts;
    out->dts = p.dts;
    out->keyframe = p.keyframe;
    return 1;
}

void enc_packets_clear(EncPacketQueue *q)
{
    for (u32 i = 0; i < q->n; i++)
        free(q->ring[(q->head + i) % q->cap].data);
    free(q->ring);
    free(q->last);
    memset(q, 0, sizeof *q);
}
