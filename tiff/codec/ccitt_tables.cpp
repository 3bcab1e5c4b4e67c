// The standard T.4 code words, written out once as bit strings, and the
// encoder and decoder tables built from them at compile time.
#include "tiff/codec/ccitt_tables.h"

#include <array>
#include <cstddef>

namespace pg::fax {
namespace {

// One code word in source form: Bits is a NUL-terminated string of '0' and '1' characters in
// sending order, so leading zeros stay visible, and Run is the run length in pixels that it stands
// for.
struct TSrc {
  const char* Bits;
  int Run;
};

// Run 0 has a real code because coded rows start with a white run and a make-up code is always
// followed by a terminating one. A row whose first pixel is black begins with 00110101, and a
// white run of exactly 64 is 11011 followed by 00110101.
constexpr TSrc kWhiteTermSrc[64] = {
    {"00110101", 0},  {"000111", 1},    {"0111", 2},      {"1000", 3},      {"1011", 4},
    {"1100", 5},      {"1110", 6},      {"1111", 7},      {"10011", 8},     {"10100", 9},
    {"00111", 10},    {"01000", 11},    {"001000", 12},   {"000011", 13},   {"110100", 14},
    {"110101", 15},   {"101010", 16},   {"101011", 17},   {"0100111", 18},  {"0001100", 19},
    {"0001000", 20},  {"0010111", 21},  {"0000011", 22},  {"0000100", 23},  {"0101000", 24},
    {"0101011", 25},  {"0010011", 26},  {"0100100", 27},  {"0011000", 28},  {"00000010", 29},
    {"00000011", 30}, {"00011010", 31}, {"00011011", 32}, {"00010010", 33}, {"00010011", 34},
    {"00010100", 35}, {"00010101", 36}, {"00010110", 37}, {"00010111", 38}, {"00101000", 39},
    {"00101001", 40}, {"00101010", 41}, {"00101011", 42}, {"00101100", 43}, {"00101101", 44},
    {"00000100", 45}, {"00000101", 46}, {"00001010", 47}, {"00001011", 48}, {"01010010", 49},
    {"01010011", 50}, {"01010100", 51}, {"01010101", 52}, {"00100100", 53}, {"00100101", 54},
    {"01011000", 55}, {"01011001", 56}, {"01011010", 57}, {"01011011", 58}, {"01001010", 59},
    {"01001011", 60}, {"00110010", 61}, {"00110011", 62}, {"00110100", 63},
};

// Multiples of 64. A white run of 200 is split as 3 * 64 + 8 and sent as 010111 (192) then 10011
// (8). No white code up to here is longer than 9 bits, so with kWhiteBits at 9 only the extended
// make-up codes need the second level.
constexpr TSrc kWhiteMakeupSrc[27] = {
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

// Black codes run from 2 bits (runs 2 and 3) to 12 bits here and 13 among the make-up codes, so
// many of them reach past the 7-bit first level. This is why the black second level is much larger
// than the white one.
constexpr TSrc kBlackTermSrc[64] = {
    {"0000110111", 0},    {"010", 1},           {"11", 2},            {"10", 3},
    {"011", 4},           {"0011", 5},          {"0010", 6},          {"00011", 7},
    {"000101", 8},        {"000100", 9},        {"0000100", 10},      {"0000101", 11},
    {"0000111", 12},      {"00000100", 13},     {"00000111", 14},     {"000011000", 15},
    {"0000010111", 16},   {"0000011000", 17},   {"0000001000", 18},   {"00001100111", 19},
    {"00001101000", 20},  {"00001101100", 21},  {"00000110111", 22},  {"00000101000", 23},
    {"00000010111", 24},  {"00000011000", 25},  {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
};

constexpr TSrc kBlackMakeupSrc[27] = {
    {"0000001111", 64},     {"000011001000", 128},  {"000011001001", 192},
    {"000001011011", 256},  {"000000110011", 320},  {"000000110100", 384},
    {"000000110101", 448},  {"0000001101100", 512}, {"0000001101101", 576},
    {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960},
    {"0000001110100", 1024}, {"0000001110101", 1088}, {"0000001110110", 1152},
    {"0000001110111", 1216}, {"0000001010010", 1280}, {"0000001010011", 1344},
    {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Make-up codes of 1792..2560, the same for both colours.
constexpr TSrc kExtendedMakeupSrc[13] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// Turns a bit string into a right-aligned value and its length. The length has to be kept, since
// leading zeros vanish from the value: "00110101" gives {53, 8}. The longest string has 13
// characters, which fits the 16-bit value.
constexpr TFaxCode Parse(const char* s) {
  uint16_t v = 0;
  uint8_t n = 0;
  for (; s[n]; ++n) v = uint16_t(v * 2 + (s[n] - '0'));
  return {v, n};
}

// A parsed code that still carries its run length, so that the table builders can search all codes
// of a colour in one list.
struct TRunCode {
  TFaxCode Code;
  int Run;
};
// Must equal the number of entries Collect appends. A slot left over would hold a code of length
// 0, which LongestBehind and Match would accept as a prefix of zero bits.
constexpr int kRunCodes = 64 + 27 + 13;
using TRunList = std::array<TRunCode, kRunCodes>;

// Joins the codes of one colour with the shared extended make-up codes. The order does not affect
// the lookups, because no code of a colour is a prefix of another and so at most one can match a
// given bit string.
constexpr TRunList Collect(const TSrc (&term)[64], const TSrc (&makeup)[27]) {
  TRunList out{};
  int k = 0;
  for (const TSrc& s : term) out[k++] = {Parse(s.Bits), s.Run};
  for (const TSrc& s : makeup) out[k++] = {Parse(s.Bits), s.Run};
  for (const TSrc& s : kExtendedMakeupSrc) out[k++] = {Parse(s.Bits), s.Run};
  return out;
}

constexpr TRunList kWhiteCodes = Collect(kWhiteTermSrc, kWhiteMakeupSrc);
constexpr TRunList kBlackCodes = Collect(kBlackTermSrc, kBlackMakeupSrc);

// Longest code that continues the first-level prefix p, or 0 when a code of at
// most b1 bits matches p directly or nothing starts with p.
constexpr int LongestBehind(const TRunList& codes, int b1, int p) {
  int longest = 0;
  for (const TRunCode& c : codes) {
    int len = c.Code.Length;
    // A short code that matches p settles the whole slot: by the prefix property no longer code
    // can begin with the same bits.
    if (len <= b1 && (p >> (b1 - len)) == c.Code.Bits) return 0;
    if (len > b1 && (c.Code.Bits >> (len - b1)) == p && len > longest) longest = len;
  }
  return longest;
}

// Adds up the second-level slots: each prefix that needs one gets a block sized for its longest
// code. For white, prefixes 000000010 and 000000011 each lead to codes of up to 12 bits, so each
// takes 1 << 3 = 8 slots, 16 in total.
constexpr int SecondLevelSize(const TRunList& codes, int b1) {
  int size = 0;
  for (int p = 0; p < (1 << b1); ++p) {
    int longest = LongestBehind(codes, b1, p);
    if (longest) size += 1 << (longest - b1);
  }
  return size;
}

// Packs an entry in the layout that RunEntryLength and RunEntryValue unpack. A code for run 0
// still gives a nonzero entry because its length is nonzero, which leaves 0 free to mean "no
// code".
constexpr uint32_t RunEntry(int length, int run) { return uint32_t(length) | uint32_t(run) << 16; }

// The entry for the code that the `bits` (the next `len` bits) start with,
// among codes of at most len bits; 0 when none does.
constexpr uint32_t Match(const TRunList& codes, int bits, int len) {
  for (const TRunCode& c : codes) {
    int l = c.Code.Length;
    // A code shorter than the window matches whatever follows it, so it fills several neighbouring
    // slots. The 11-bit code of 1792 occupies two slots of a 12-bit window.
    if (l <= len && (bits >> (len - l)) == c.Code.Bits) return RunEntry(l, c.Run);
  }
  return 0;
}

// Both levels for one colour: B1 is the number of bits that index First, L2 the total number of
// slots in Second.
template <int B1, int L2>
struct TRunTables {
  std::array<uint32_t, 1 << B1> First{};
  std::array<uint32_t, L2> Second{};
};

// Fills First by prefix and lays the second-level blocks end to end, with `used` as the offset of
// the next free one. The walk over the prefixes has to agree with SecondLevelSize, which
// determines L2.
template <int B1, int L2>
constexpr TRunTables<B1, L2> BuildRunTables(const TRunList& codes) {
  TRunTables<B1, L2> t{};
  int used = 0;
  for (int p = 0; p < (1 << B1); ++p) {
    int longest = LongestBehind(codes, B1, p);
    if (!longest) {
      t.First[p] = Match(codes, p, B1);
      continue;
    }
    int extra = longest - B1;
    // For white prefix 000000011 the longest code has 12 bits, so extra is 3, and the block starts
    // at 8, after that of 000000010. The entry is 0x20 | 3 << 8 | 8 << 16 = 0x80320.
    t.First[p] = kRunEscape | uint32_t(extra) << 8 | uint32_t(used) << 16;
    // Matching uses the prefix and the extra bits together, so a second-level entry holds the full
    // code length, first-level bits included. Slots that no code reaches stay 0.
    for (int q = 0; q < (1 << extra); ++q) t.Second[used + q] = Match(codes, p << extra | q, longest);
    used += 1 << extra;
  }
  return t;
}

// The sizes in the header are fixed by hand. Changing a first-level width or a code alters the
// space needed, and these checks stop the build until the constants agree.
static_assert(SecondLevelSize(kWhiteCodes, kWhiteBits) == kWhiteL2Size, "white second level changed size");
static_assert(SecondLevelSize(kBlackCodes, kBlackBits) == kBlackL2Size, "black second level changed size");

constexpr auto kWhiteTables = BuildRunTables<kWhiteBits, kWhiteL2Size>(kWhiteCodes);
constexpr auto kBlackTables = BuildRunTables<kBlackBits, kBlackL2Size>(kBlackCodes);

// Places each code by its run length, not by its position in the source list, so PutRun can index
// the result with run & 63.
constexpr std::array<TFaxCode, 64> Terms(const TSrc (&src)[64]) {
  std::array<TFaxCode, 64> out{};
  for (const TSrc& s : src) out[s.Run] = Parse(s.Bits);
  return out;
}

// Index 1 is run 64, 27 is 1728, 28 is the first extended code (1792) and 40 is 2560. Entry 0
// stays empty; PutRun looks here only for runs of at least 64.
constexpr std::array<TFaxCode, 41> Makeups(const TSrc (&src)[27]) {
  std::array<TFaxCode, 41> out{};
  for (const TSrc& s : src) out[s.Run / 64] = Parse(s.Bits);
  for (const TSrc& s : kExtendedMakeupSrc) out[s.Run / 64] = Parse(s.Bits);
  return out;
}

// The offset goes through a signed byte so that ModeOffset can restore its sign. VL1 has kind 5,
// length 3 and offset -1, which packs to 0xFF35.
constexpr uint16_t ModeEntry(int kind, int length, int offset = 0) {
  return uint16_t(kind | length << 4 | (uint8_t(int8_t(offset)) << 8));
}

// Every 7-bit window is classified by the mode code it starts with.
constexpr std::array<uint16_t, 128> BuildModes() {
  std::array<uint16_t, 128> t{};
  for (int w = 0; w < 128; ++w) {
    // Each test shifts away the bits behind the mode code, so a code of n bits claims 1 << (7 - n)
    // windows: 64 for V0, 16 for 010, one for 0000010. Together the branches cover all 128
    // windows, so kModeInvalid is not stored.
    uint16_t e;
    if (w & 0x40) e = ModeEntry(kModeVertical, 1, 0);               // 1: V0
    else if ((w >> 4) == 0x3) e = ModeEntry(kModeVertical, 3, 1);   // 011: VR1
    else if ((w >> 4) == 0x2) e = ModeEntry(kModeVertical, 3, -1);  // 010: VL1
    else if ((w >> 4) == 0x1) e = ModeEntry(kModeHorizontal, 3);    // 001
    else if ((w >> 3) == 0x1) e = ModeEntry(kModePass, 4);          // 0001
    else if ((w >> 1) == 0x3) e = ModeEntry(kModeVertical, 6, 2);   // 000011: VR2
    else if ((w >> 1) == 0x2) e = ModeEntry(kModeVertical, 6, -2);  // 000010: VL2
    else if (w == 0x3) e = ModeEntry(kModeVertical, 7, 3);          // 0000011: VR3
    else if (w == 0x2) e = ModeEntry(kModeVertical, 7, -3);         // 0000010: VL3
    else if (w == 0x1) e = ModeEntry(kModeExtension, 7);            // 0000001
    else e = ModeEntry(kModeZeros, 7);                              // 0000000
    t[w] = e;
  }
  return t;
}

}  // namespace

// The extern declarations in the header give these constants external linkage. Their initializers
// are constant expressions, so the tables are filled before any dynamic initialization runs.
const std::array<TFaxCode, 64> kWhiteTerm = Terms(kWhiteTermSrc);
const std::array<TFaxCode, 64> kBlackTerm = Terms(kBlackTermSrc);
const std::array<TFaxCode, 41> kWhiteMakeup = Makeups(kWhiteMakeupSrc);
const std::array<TFaxCode, 41> kBlackMakeup = Makeups(kBlackMakeupSrc);

const std::array<uint32_t, 1 << kWhiteBits> kWhiteL1 = kWhiteTables.First;
const std::array<uint32_t, 1 << kBlackBits> kBlackL1 = kBlackTables.First;
const std::array<uint32_t, kWhiteL2Size> kWhiteL2 = kWhiteTables.Second;
const std::array<uint32_t, kBlackL2Size> kBlackL2 = kBlackTables.Second;

const std::array<uint16_t, 128> kModeTable = BuildModes();

// Encode2D indexes this with a1 - b1 + 3: a change at 10 against a reference change at 12 picks
// entry 1, 000010. Several entries share the same Bits and differ only in Length. The order and
// codes must agree with BuildModes, which decodes the same words.
const std::array<TFaxCode, 7> kVerticalCodes = {{
    {0x02, 7},  // VL3 0000010
    {0x02, 6},  // VL2 000010
    {0x02, 3},  // VL1 010
    {0x01, 1},  // V0  1
    {0x03, 3},  // VR1 011
    {0x03, 6},  // VR2 000011
    {0x03, 7},  // VR3 0000011
}};

}  // namespace pg::fax
