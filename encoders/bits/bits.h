// Bit reader and growable bit writer for H.264/HEVC parameter sets and SEI,
// most significant bit first, with Exp-Golomb codes and RBSP trailing bits.
// Readers live in the caller's storage and own nothing; a writer owns its
// heap block until bits_writer_finish hands it over. Not shared between
// threads.
#pragma once
#include <cstddef>
#include <cstdint>

// Reader over RBSP bytes (emulation prevention already removed). Bit k is
// bit 7 - (k mod 8) of byte k / 8. Reads never touch memory past `length`:
// a bit past the end reads as 0, and a field that runs past the end keeps
// only the bits that lie inside (a shorter number); the position still
// advances by the full width, so `position > 8 * length` after a parse
// shows that it ran out of data. `error` is sticky: set by any read that ran
// past the end, by an invalid Exp-Golomb code (32 or more leading zeros) and
// by a width outside 1..32; a parser checks it once at the end.
struct BitReader {
    const uint8_t *data;
    uint32_t length;    // bytes
    uint32_t position;  // bits from the start of data; saturates, never wraps
    int error;
};

// Places the reader at bit `position_bits` of data[0..length).
void bits_reader_init(BitReader *r, const uint8_t *data, uint32_t length, uint32_t position_bits);

// u(1).
uint32_t bits_read_flag(BitReader *r);
// u(n) for n in 1..32; any other n returns 0, consumes nothing and sets error.
uint32_t bits_read_u(BitReader *r, int n);
// ue(v). A code of 32 leading zeros reads its 33rd bit and 32 suffix bits
// and returns the suffix alone (and sets error: no valid code is that long).
uint32_t bits_read_ue(BitReader *r);
// se(v): k = ue(v); odd k gives (k + 1) / 2, even k gives -(k / 2).
int32_t bits_read_se(BitReader *r);
// True when the last set bit of the data (the RBSP stop bit) lies after the
// current position. Consumes nothing.
bool bits_more_rbsp_data(const BitReader *r);
// True when the reader ran past its data (position > 8 * length) or hit an
// invalid code: the parse must be refused.
bool bits_reader_failed(const BitReader *r);

// Growable writer. The block is allocated zeroed; growth doubles the
// capacity (or takes what the write needs, when more) and zeroes the new
// bytes. A failed allocation sets the sticky `error`: later writes do
// nothing and bits_writer_finish returns null.
struct BitWriter {
    uint8_t *data;
    uint32_t capacity;  // bytes allocated
    uint32_t position;  // bits written
    int error;
};

// Starts a writer with capacity_bytes (at least 1) of zeroed storage.
// Returns 0, or -1 when the block cannot be allocated (error set).
int bits_writer_init(BitWriter *w, uint32_t capacity_bytes);
// Hands the block to the caller (who frees it with free()) with its length,
// (position + 7) / 8 bytes, and leaves the writer empty. Null (and the block
// freed) when a write failed.
uint8_t *bits_writer_finish(BitWriter *w, uint32_t *length_out);
// Frees the block of an unfinished writer; safe on an empty or failed one.
void bits_writer_free(BitWriter *w);

// One bit: 0 for a zero value, 1 otherwise.
void bits_put_flag(BitWriter *w, uint32_t bit);
// The low n bits of value (n 1..32), most significant first. Each bit is set
// or cleared explicitly. n outside 1..32 sets error.
void bits_put_u(BitWriter *w, uint32_t value, int n);
// ue(v) for 0..2^32 - 2; 2^32 - 1 has no code a reader accepts: error.
void bits_put_ue(BitWriter *w, uint32_t value);
// se(v) for -(2^31 - 1)..2^31 - 1; INT32_MIN sets error.
void bits_put_se(BitWriter *w, int32_t value);
// rbsp_trailing_bits: a 1, then 0 bits up to the next byte boundary.
void bits_put_trailing(BitWriter *w);
