/*
 * Turns a pixel format into its printable name by table lookup.
 */
#include "image/pgtypes.h"

namespace pg {

const char* PixelFormatName(TPgPixelFormat f) {
  // Indexed by ordinal, so the strings must keep the order of the enum.
  static const char* const kNames[kPixelFormatCount] = {"pgNull",  "pg1g",   "pg8p",    "pg8g",
                                                        "pg16g",   "pg24RGB", "pg32f",  "pgCMYK",
                                                        "pg48RGB", "pgCIELab", "pg32RGB"};
  int i = int(f);
  return i >= 0 && i < kPixelFormatCount ? kNames[i] : "?";
}

}  // namespace pg
