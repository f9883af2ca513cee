// A bit writer into Out, most significant bit first: up to 31 bits pending,
// the word at wi next. With 64-bit integers (CFGPU_INT64, where the context
// offers them) the pending bits and the incoming code share one 64-bit
// accumulator; otherwise acc holds the pending bits and a completed word is
// put together from acc and the code. The first word a writer completes and
// its last partial word may be shared with a neighbour and are combined by
// atomic OR; the words between are its own. Words at or past the cap are not
// written.
layout(std430, binding = 17) buffer OutBlock { uint Out[]; };  // big-endian words

uniform int uCap;

#ifdef CFGPU_INT64
uint64_t acc;
#else
uint acc;
#endif
uint nacc, wi;
bool first_word;

uint byte_swap(uint w)
{
    return (w << 24) | ((w & 0xFF00u) << 8) | ((w >> 8) & 0xFF00u) | (w >> 24);
}

void put_begin(uint bit)
{
    wi = bit >> 5;
    nacc = bit & 31u;
#ifdef CFGPU_INT64
    acc = 0ul;
#else
    acc = 0u;
#endif
    first_word = true;
}

void emit(uint word, bool shared_word)
{
    if (wi < uint(uCap)) {
        if (shared_word)
            atomicOr(Out[wi], byte_swap(word));
        else
            Out[wi] = byte_swap(word);
    }
    wi++;
}

// n bits (0..32), right-aligned in code.
#ifdef CFGPU_INT64
void put(uint code, uint n)
{
    acc = (acc << n) | uint64_t(code);  // at most 31 + 32 bits
    nacc += n;
    if (nacc < 32u)
        return;
    nacc -= 32u;
    emit(uint(acc >> nacc), first_word);
    first_word = false;
    acc &= (1ul << nacc) - 1ul;
}
#else
void put(uint code, uint n)
{
    if (nacc + n < 32u) {
        acc = n == 0u ? acc : (acc << n) | code;
        nacc += n;
        return;
    }
    uint k = 32u - nacc;  // bits of the code that complete the word: 1..32
    uint r = n - k;       // bits left over: 0..31
    emit((k == 32u ? 0u : acc << k) | (code >> r), first_word);
    first_word = false;
    nacc = r;
    acc = r == 0u ? 0u : code & ((1u << r) - 1u);
}
#endif

void put_run(uint z)
{
    while (z > 0u) {
        uvec2 e = Run[min(z, 3071u)];
        put(e.x, e.y & 0xFFu);
        z -= e.y >> 8;
    }
}

void put_end()
{
    if (nacc > 0u)
        emit(uint(acc) << (32u - nacc), true);
}
