// The row pass's weights rearranged for the vector kernels (rows_sse2.cpp,
// rows_avx2.cpp, rows_avx512.cpp), built once per call from the plan's table.
//
// The kernels work on pairs of neighbouring pixels, 2q and 2q + 1, of a block
// of lines: for each component, the two values of every line side by side,
// so that one 16 x 16 -> 32-bit multiply-add takes two taps of several lines
// against one pair of 16-bit weights.  Every weight w is split modulo 2^32 as
// w = high * 65536 + low, low = w's low 16 bits read as signed; then
//   sum(w * x) = sum(low * x) + 65536 * sum(high * x)   (mod 2^32),
// and the second sum matters only modulo 2^16.  high is 0 for weights in
// -32768..32767, so only a few taps of a sample (the central ones) have a
// high part at all: they are listed apart.
//
// Every sample with taps is computed over the same number of pairs, the most
// any of its runs needs, so that the kernels' loops take a fixed count: the
// pairs start at the pair holding the run's first tap (or earlier, near the
// line's end) and every pixel outside the run weighs 0.  A pixel so read lies
// inside the line except one after its last pixel, for which the kernels
// read a zero of their own.
//
// The pairs come in two alignments: even pairs (2q, 2q + 1) and odd pairs
// (2q + 1, 2q + 2).  A run of 2k taps starting at an odd pixel spans k + 1
// even pairs but k odd ones; where taking odd pairs for such runs lowers the
// count of every sample by more than gathering the odd pairs too costs, the
// layout does so (a halving's runs, of 12 taps from odd pixels, take 6 pairs
// rather than 7).  The line's last odd pair is (sourceLength - 2) / 2 (none
// for one pixel); the pixel after its end reads as zero too.
//
// The output is cut into chunks of whole groups of 8 samples (the last group
// may be shorter); a chunk's samples together read a range of even pairs and
// a range of odd pairs that the kernel rearranges into its working memory,
// the odd ones after the even ones, before computing them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resize/tap_table.h"

// Output samples per group: the kernels compute 8 samples, then transpose
// them back into the destination lines.
constexpr int32_t kRowGroup = 8;

struct RowChunk {
    int32_t firstPair;    // first pair of pixels read by the chunk (pixels 2 * firstPair, +1)
    int32_t pairCount;    // pairs from there on; 0 when no sample of the chunk has taps
    int32_t firstColumn;  // first output sample, a multiple of kRowGroup
    int32_t columnCount;  // samples; a multiple of kRowGroup except in the last chunk
    int32_t firstOddPair; // first odd pair read (pixels 2 * firstOddPair + 1, +2)
    int32_t oddPairCount; // odd pairs from there on, gathered after the even ones; often 0
};

struct RowSample {
    int32_t pair;   // first pair in the chunk's gathered pairs (the odd ones after the even)
    int32_t pairs;  // RowLayout::samplePairs, or 0 for an empty run (the sample is then 0)
    int32_t highs;  // entries of the sample in RowLayout::highs
};

struct RowLayout {
    const RowChunk* chunks;
    int32_t chunkCount;
    int32_t lastPair;        // the line's last pair, (sourceLength + 1) / 2 - 1
    int32_t samplePairs;     // pairs of every sample with taps
    // `direct` holds the AVX-512 permute kernel's tables, not a halving
    // kernel's (on x86-64 it takes padding, so that the record keeps its
    // size: one 8 bytes longer made a kernel measurably slower, cold, by the
    // stack's layout alone).
    bool permute;
    const RowSample* samples;  // one per output sample
    // The low halves, one word per pair: the even pixel's weight in bits
    // 0..15, the odd pixel's in bits 16..31.  Sample after sample.
    const uint32_t* weights;
    // Two words per entry, sample after sample: the pair, counted from the
    // sample's first pair, and the high halves packed as the low halves are.
    const uint32_t* highs;
    unsigned char* work;  // the kernel's working memory, aligned to 64 bytes
    // A kernel's own tables in place of all of the above (the kernels
    // without transposes: AVX-512's, rows_avx512.cpp, and AVX2's for
    // halvings, rows_halving.inc), or null.
    const unsigned char* direct;
    void* block;          // the one allocation holding all of the above
};

// Checks the plan's runs (inside the source and inside their table rows) and
// builds the layout, with chunks reading at most `pairBudget` pairs where a
// group allows it, and `work` of `pairBytes` per pair of the widest chunk
// plus `extraBytes`.  `gatherCost` is what gathering a pair costs the kernel
// in steps of a sample (one pair's multiply-adds), for weighing odd pairs.
// False, with nothing held, when a run is out of bounds, the sizes do not
// fit, or the memory cannot be had.
bool BuildRowLayout(const AxisPlan& plan, int32_t pairBudget, size_t pairBytes, size_t extraBytes,
                    double gatherCost, RowLayout& layout);

// Gives the layout's memory back; an empty layout is left alone.
void ReleaseRowLayout(RowLayout& layout);
