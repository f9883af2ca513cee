// A bit writer into Out, most significant bit first: up to 31 bits pending
// in acc, the word at wi next. The first word a writer completes and its last
// partial word may be shared with a neighbour and are combined by atomic OR;
// the words between are its own. Words at or past the cap are not written.
layout(std430, binding = 17) buffer OutBlock { uint Out[]; };  // big-endian words

uniform int uCap;

uint acc, nacc, wi;
bool first_word;

uint byte_swap(uint w)
{
    return (w << 24) | ((w & 0xFF00u) << 8) | ((w >> 8) & 0xFF00u) | (w >> 24);
}

void put_begin(uint bit)
{
    wi = bit >> 5;
    nacc = bit & 31u;
    acc = 0u;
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
        emit(acc << (32u - nacc), true);
}
