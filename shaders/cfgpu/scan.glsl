// Exclusive scans by OP (max or +, identity 0) over blocks of 1024 values,
// 512 invocations a group, two values each. A program defines OP and, for
// the per-block pass, SCAN_IN and SCAN_OUT (the block results go to S).
layout(std430, binding = 14) buffer SBlock { uint S[]; };

uniform int uN;

shared uint t[1024];
shared uint total;

// t becomes its exclusive scan; total the whole block's result.
void scan_shared(uint l)
{
    uint offset = 1u;
    for (uint d = 512u; d > 0u; d >>= 1u) {
        memoryBarrierShared();
        barrier();
        if (l < d) {
            uint ai = offset * (2u * l + 1u) - 1u, bi = ai + offset;
            t[bi] = OP(t[ai], t[bi]);
        }
        offset <<= 1u;
    }
    memoryBarrierShared();
    barrier();
    if (l == 0u) {
        total = t[1023];
        t[1023] = 0u;
    }
    for (uint d = 1u; d < 1024u; d <<= 1u) {
        offset >>= 1u;
        memoryBarrierShared();
        barrier();
        if (l < d) {
            uint ai = offset * (2u * l + 1u) - 1u, bi = ai + offset;
            uint x = t[ai];
            t[ai] = t[bi];
            t[bi] = OP(x, t[bi]);
        }
    }
    memoryBarrierShared();
    barrier();
}

#ifdef SCAN_IN
// One block of the values: exclusive results out, the block's result to S.
void main()
{
    uint l = gl_LocalInvocationID.x, n = uint(uN);
    uint i = gl_WorkGroupID.x * 1024u + 2u * l;
    t[2u * l] = i < n ? SCAN_IN[i] : 0u;
    t[2u * l + 1u] = i + 1u < n ? SCAN_IN[i + 1u] : 0u;
    scan_shared(l);
    if (i < n)
        SCAN_OUT[i] = t[2u * l];
    if (i + 1u < n)
        SCAN_OUT[i + 1u] = t[2u * l + 1u];
    if (l == 0u)
        S[gl_WorkGroupID.x] = total;
}
#else
// The uN block results in S, one group: each becomes the result of all the
// blocks before it, 1024 at a time with a carry.
void main()
{
    uint l = gl_LocalInvocationID.x, n = uint(uN), carry = 0u;
    for (uint base = 0u; base < n; base += 1024u) {
        uint i = base + 2u * l;
        t[2u * l] = i < n ? S[i] : 0u;
        t[2u * l + 1u] = i + 1u < n ? S[i + 1u] : 0u;
        scan_shared(l);
        if (i < n)
            S[i] = OP(carry, t[2u * l]);
        if (i + 1u < n)
            S[i + 1u] = OP(carry, t[2u * l + 1u]);
        carry = OP(carry, total);
        memoryBarrierShared();
        barrier();
    }
}
#endif
