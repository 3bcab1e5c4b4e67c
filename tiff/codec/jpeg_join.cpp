// The strips of a JPEG page joined into one stream at the level of their
// DCT blocks (libjpeg's coefficient access), so that a lossless turn can
// take the page whole.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "tiff/codec/jpeg_turn.h"

namespace pg {

namespace {

// libjpeg's fatal errors jump back to the setjmp of GuardedJoin, which holds
// no object with a destructor across the jump: everything it uses is made
// and destroyed by its caller.
struct TJoinError {
  // Has to stay the first member: libjpeg only knows the address of this base struct, and
  // JoinErrorExit casts that address back to TJoinError.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Formats the text before jumping, because PgJoinJpegStrips reads it as the Reason once
// GuardedJoin has returned false. It must not return, since libjpeg expects its fatal error
// handler not to.
void JoinErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJoinError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void JoinSilent(j_common_ptr) {}

struct TJoin {
  TJoinError Error;
  std::vector<jpeg_decompress_struct> Strips;  ///< zeroed: destroying one never made is safe
  // Per strip, the coefficient arrays by component. They belong to that strip's decompressor and
  // go away with it, so they are not freed separately.
  std::vector<jvirt_barray_ptr*> Blocks;
  jpeg_compress_struct Target;
  jvirt_barray_ptr Joined[MAX_COMPONENTS];
  unsigned char* Out = nullptr;  ///< libjpeg's malloc'ed buffer
  unsigned long OutSize = 0;
  const char* Refusal = nullptr;
};

// Tells whether the blocks of two strips can stand in one frame. Coefficients are copied still
// quantised, so equal numbers mean equal picture content only under equal quantisation tables.
// Height is left out, as the last strip may be shorter.
bool SameFrameLayout(const jpeg_decompress_struct& A, const jpeg_decompress_struct& B) {
  if (A.num_components != B.num_components || A.image_width != B.image_width ||
      A.max_h_samp_factor != B.max_h_samp_factor || A.max_v_samp_factor != B.max_v_samp_factor ||
      A.jpeg_color_space != B.jpeg_color_space || A.data_precision != B.data_precision)
    return false;
  for (int c = 0; c < A.num_components; ++c) {
    const jpeg_component_info& a = A.comp_info[c];
    const jpeg_component_info& b = B.comp_info[c];
    if (a.h_samp_factor != b.h_samp_factor || a.v_samp_factor != b.v_samp_factor || a.quant_table == nullptr ||
        b.quant_table == nullptr ||
        std::memcmp(a.quant_table->quantval, b.quant_table->quantval, sizeof(a.quant_table->quantval)) != 0)
      return false;
  }
  return true;
}

// Returns false on a libjpeg error (J.Error.message) or a refusal (J.Refusal).
bool GuardedJoin(TJoin& J, std::span<const std::vector<uint8_t>> Strips, int Width, int Height, int RowsPerStrip) {
  // A libjpeg error in any call below lands here. Refusal is still null then, which is how the
  // caller knows to use the error's message.
  if (setjmp(J.Error.jump)) return false;
  const size_t n = Strips.size();
  for (size_t i = 0; i < n; ++i) {
    jpeg_decompress_struct& d = J.Strips[i];
    d.err = &J.Error.pub;
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, Strips[i].data(), static_cast<unsigned long>(Strips[i].size()));
    jpeg_read_header(&d, TRUE);
    // With Height 100, RowsPerStrip 32 and four strips, the last one must have 100 - 96 = 4 rows.
    const int rows = i + 1 < n ? RowsPerStrip : Height - RowsPerStrip * int(n - 1);
    if (int(d.image_width) != Width || int(d.image_height) != rows || d.data_precision != 8 ||
        RowsPerStrip % (d.max_v_samp_factor * DCTSIZE) != 0) {
      J.Refusal = "a strip of another size than the page's strips";
      return false;
    }
    J.Blocks[i] = jpeg_read_coefficients(&d);
    // Compared only after the coefficients are read, because libjpeg attaches quant_table to a
    // component when its scan starts, not with the header.
    if (i > 0 && !SameFrameLayout(J.Strips[0], d)) {
      J.Refusal = "strips of unlike sampling or quantisation";
      return false;
    }
  }
  jpeg_decompress_struct& first = J.Strips[0];
  jpeg_compress_struct& c = J.Target;
  c.err = &J.Error.pub;
  jpeg_create_compress(&c);
  jpeg_copy_critical_parameters(&first, &c);
  // The copied parameters carry the first strip's height, so the page's height has to be set after
  // them. The same call resets optimize_coding to its default.
  c.image_height = JDIMENSION(Height);
  c.optimize_coding = TRUE;
  jpeg_mem_dest(&c, &J.Out, &J.OutSize);
  // The whole page's blocks, in whole MCUs as libjpeg keeps them.
  const int mcuH = first.max_v_samp_factor * DCTSIZE, mcuW = first.max_h_samp_factor * DCTSIZE;
  // Rounded up to whole MCUs: 100 rows with an MCU height of 16 give 7 MCU rows.
  const JDIMENSION mcusAcross = JDIMENSION((Width + mcuW - 1) / mcuW), mcuRows = JDIMENSION((Height + mcuH - 1) / mcuH);
  for (int ci = 0; ci < first.num_components; ++ci) {
    const jpeg_component_info& comp = first.comp_info[ci];
    // Asked for pre-zeroed, and before realize_virt_arrays, which allocates what has been
    // requested. Up to v_samp_factor block rows can be accessed at once, the amount the encoder
    // takes per MCU row.
    J.Joined[ci] = (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, TRUE,
                                                 mcusAcross * JDIMENSION(comp.h_samp_factor),
                                                 mcuRows * JDIMENSION(comp.v_samp_factor),
                                                 JDIMENSION(comp.v_samp_factor));
  }
  (*c.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&c));
  for (size_t i = 0; i < n; ++i) {
    jpeg_decompress_struct& d = J.Strips[i];
    for (int ci = 0; ci < d.num_components; ++ci) {
      const jpeg_component_info& comp = d.comp_info[ci];
      const JDIMENSION v = JDIMENSION(comp.v_samp_factor), h = JDIMENSION(comp.h_samp_factor);
      // For 32-row strips, mcuH 16 and v 2 this is 4 block rows, so strip 3 starts at block row
      // 12.
      const JDIMENSION stripRows = JDIMENSION((RowsPerStrip / mcuH)) * v;
      const JDIMENSION destRows = mcuRows * v, destWidth = mcusAcross * h;
      // Includes the padding blocks that complete the last MCU: a 4-row strip with v 2 has 1 luma
      // block row, rounded up to 2.
      const JDIMENSION srcRows = ((comp.height_in_blocks + v - 1) / v) * v;
      const JDIMENSION srcWidth = ((comp.width_in_blocks + h - 1) / h) * h;
      const JDIMENSION width = srcWidth < destWidth ? srcWidth : destWidth;
      for (JDIMENSION r = 0; r < srcRows && JDIMENSION(i) * stripRows + r < destRows; ++r) {
        JBLOCKARRAY src =
            (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), J.Blocks[i][ci], r, 1, FALSE);
        JBLOCKARRAY dst = (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), J.Joined[ci],
                                                       JDIMENSION(i) * stripRows + r, 1, TRUE);
        std::memcpy(dst[0], src[0], size_t(width) * sizeof(JBLOCK));
      }
    }
  }
  // This only sets up the output; the joined blocks are read and coded in jpeg_finish_compress,
  // which also sets Out and OutSize.
  jpeg_write_coefficients(&c, J.Joined);
  jpeg_finish_compress(&c);
  return true;
}

}  // namespace

bool PgJoinJpegStrips(std::span<const std::vector<uint8_t>> Strips, int Width, int Height, int RowsPerStrip,
                      std::vector<uint8_t>& Out, std::string& Reason) {
  Out.clear();
  // The strips before the last must leave at least one row, and all together must reach Height.
  // The products are 64-bit so that they cannot overflow.
  if (Strips.empty() || Width < 1 || Height < 1 || RowsPerStrip < 1 ||
      int64_t(RowsPerStrip) * int64_t(Strips.size() - 1) >= Height ||
      int64_t(RowsPerStrip) * int64_t(Strips.size()) < Height) {
    Reason = "strips that do not make up the page";
    return false;
  }
  // Every strip's blocks and the page's are held at once: twice the page.
  for (const auto& s : Strips)
    if (s.empty() || !PgJpegTurnAffordable(Width, 2 * int64_t(Height), s)) {
      Reason = s.empty() ? "an empty strip" : "a page too large or of too many scans to join in memory";
      return false;
    }
  // Zeroed so that the destroy calls below also work when GuardedJoin stops before creating Target
  // or some of the strips.
  TJoin j{};
  jpeg_std_error(&j.Error.pub);
  j.Error.pub.error_exit = JoinErrorExit;
  j.Error.pub.output_message = JoinSilent;
  j.Strips.assign(Strips.size(), jpeg_decompress_struct{});
  j.Blocks.assign(Strips.size(), nullptr);
  const bool ok = GuardedJoin(j, Strips, Width, Height, RowsPerStrip);
  if (ok && j.Out != nullptr) Out.assign(j.Out, j.Out + j.OutSize);
  if (!ok) Reason = j.Refusal != nullptr ? j.Refusal : j.Error.message;
  // Reached on success and failure alike, after the bytes and the reason have been copied out of
  // j.
  for (auto& d : j.Strips) jpeg_destroy_decompress(&d);
  jpeg_destroy_compress(&j.Target);
  std::free(j.Out);
  return ok && !Out.empty();
}

}  // namespace pg
