// What a PDF page is: one image (or a stack of image bands) covering the
// page, whose streams a TIFF page can hold as they are, or anything else,
// which is rendered. See io/pdf_source.h.
// qpdf's own pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include "base/progress.h"
#include "base/stream.h"
#include "io/pdf_internal.h"
#include "tiff/tiff_types.h"
#include "tiff/write/tiff_writer.h"

namespace pg {

using QOH = QPDFObjectHandle;

namespace {

// A 2-D affine transform [a b c d e f] as PDF writes it.
struct TMatrix {
  // The default is the identity. With B and C zero, the unit square an image is drawn in lands on
  // x from E to E + A and y from F to F + D, which is how PgPlanPdfPage reads a placement.
  double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
  // This transform applied after M (PDF's "M cm" on a current CTM).
  TMatrix After(const TMatrix& M) const {
    // Row-vector product, M first and this transform second, so M's offsets are scaled by this
    // one. If this one scales by 2 and M moves by 10, E becomes 10 * 2 + 0 = 20; the other order
    // would give 10.
    return {M.A * A + M.B * C, M.A * B + M.B * D, M.C * A + M.D * C, M.C * B + M.D * D,
            M.E * A + M.F * C + E, M.E * B + M.F * D + F};
  }
};

// An image with a copy of the transform in force at its Do operator, so a later cm or Q does not
// move an image already recorded.
struct TPlaced {
  QOH Image;
  TMatrix Ctm;
};

// The content of a page as far as lifting cares: the images it places and
// what else it does.
class TContentScan : public QOH::ParserCallbacks {
 public:
  using QOH::ParserCallbacks::handleObject;
  explicit TContentScan(QOH Resources) : fResources(std::move(Resources)) {}

  // Operands precede their operator in a content stream, so they pile up here until the operator
  // arrives and are dropped once it is handled, whether it used them or not. A leftover operand
  // would make the count in Numbers wrong for the next operator.
  void handleObject(QOH Object) override {
    if (!Object.isOperator()) {
      if (Object.isInlineImage()) Reasons.insert("an inline image");
      fOperands.push_back(Object);
      return;
    }
    Operator(Object.getOperatorValue());
    fOperands.clear();
  }
  void handleEOF() override {}

  // In drawing order, which need not run from top to bottom; PgPlanPdfPage sorts by position.
  std::vector<TPlaced> Placed;
  // A set, so a reason met many times shows once in the joined text, in alphabetical order.
  std::set<std::string> Reasons;
  bool Text = false, Vector = false;
  std::vector<std::array<double, 4>> Clips;  ///< rectangles a clip was set to (user space)

 private:
  // Succeeds when there are exactly N operands and they are all numbers. On failure Out may be
  // partly written, so callers use it only after true.
  bool Numbers(size_t N, double* Out) const {
    if (fOperands.size() != N) return false;
    for (size_t k = 0; k < N; ++k) {
      QOH v = fOperands[k];
      if (!v.isNumber()) return false;
      Out[k] = v.getNumericValue();
    }
    return true;
  }
  void Operator(const std::string& Op) {
    static const std::set<std::string> kText = {"BT", "ET", "Tc", "Tw", "Tz", "TL", "Tf", "Tr", "Ts", "Td",
                                                "TD", "Tm", "T*", "Tj", "TJ", "'", "\"", "d0", "d1"};
    static const std::set<std::string> kPaint = {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "sh"};
    static const std::set<std::string> kPath = {"m", "l", "c", "v", "y", "h"};
    // Colour, line style and marked content paint nothing by themselves.
    static const std::set<std::string> kHarmless = {"CS", "cs", "SC", "SCN", "sc", "scn", "G", "g", "RG", "rg",
                                                    "K", "k", "w", "J", "j", "M", "d", "ri", "i", "BMC",
                                                    "BDC", "EMC", "MP", "DP", "BX", "EX"};
    if (Op == "q") {
      fStack.push_back(fCtm);
    } else if (Op == "Q") {
      // An unmatched Q finds the stack empty and leaves the transform as it is.
      if (!fStack.empty()) {
        fCtm = fStack.back();
        fStack.pop_back();
      }
    } else if (Op == "cm") {
      double v[6];
      if (!Numbers(6, v)) {
        Reasons.insert("a malformed transform");
        return;
      }
      fCtm = fCtm.After(TMatrix{v[0], v[1], v[2], v[3], v[4], v[5]});
    } else if (Op == "Do") {
      Do();
    } else if (Op == "re") {
      double v[4];
      // Kept as two corners instead of origin and size. A negative size gives them in reverse
      // order: 10 20 -5 30 becomes 10 20 5 50, which is sorted when the clip is recorded.
      if (Numbers(4, v)) fRect = {v[0], v[1], v[0] + v[2], v[1] + v[3]};
      fHasRect = true;
      fPathOnly = false;
    } else if (Op == "W" || Op == "W*") {
      fClip = true;
    } else if (Op == "n") {
      // Ends a path without painting: a clip when W came before.
      if (fClip && fHasRect && fPathOnly == false && fCtm.B == 0 && fCtm.C == 0) {
        // Without rotation or skew the corners need just a scale and an offset, and the result is
        // still an upright rectangle. It is stored as left, bottom, right, top so it can be
        // compared directly with the page's box.
        const double x0 = fCtm.A * fRect[0] + fCtm.E, y0 = fCtm.D * fRect[1] + fCtm.F;
        const double x1 = fCtm.A * fRect[2] + fCtm.E, y1 = fCtm.D * fRect[3] + fCtm.F;
        Clips.push_back({std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)});
      } else if (fClip) {
        // A clip of another shape, or a rectangle under a turned or skewed transform, cannot be
        // compared with the page's box, so it forces rendering.
        Reasons.insert("a clipping path");
      }
      // The path ends here, so the next one starts with no rectangle and no pending clip.
      fClip = fHasRect = false;
      fPathOnly = false;
    } else if (kText.count(Op) != 0) {
      Text = true;
    } else if (kPaint.count(Op) != 0) {
      Vector = true;
    } else if (kPath.count(Op) != 0) {
      fPathOnly = true;
      Vector = true;  // a path that is only a clip still ends in n, but other than a rectangle
    } else if (Op == "BI" || Op == "ID" || Op == "EI") {
      Reasons.insert("an inline image");
    } else if (Op == "gs") {
      // The named state is not looked into. It may change how the image is painted, which a TIFF
      // strip cannot express, so the operator alone is enough to have the page rendered.
      Reasons.insert("a graphics state (transparency, blending)");
    } else if (kHarmless.count(Op) == 0) {
      // An operator in none of the lists counts as painting, which errs towards rendering the
      // page.
      Vector = true;
    }
  }
  void Do() {
    if (fOperands.size() != 1 || !fOperands[0].isName()) return;
    // Each lookup falls back to a null object, so absent resources, an absent /XObject dictionary
    // and an unknown name all end in the same test for a stream below.
    QOH xobjects = fResources.isDictionary() ? fResources.getKey("/XObject") : QOH::newNull();
    QOH x = xobjects.isDictionary() ? xobjects.getKey(fOperands[0].getName()) : QOH::newNull();
    if (!x.isStream()) {
      Reasons.insert("a missing image");
      return;
    }
    QOH subtype = x.getDict().getKey("/Subtype");
    if (subtype.isName() && subtype.getName() == "/Image") {
      Placed.push_back({x, fCtm});
    } else {
      // The content of a form is not scanned, so what it paints is unknown here and the page is
      // rendered.
      Reasons.insert("a form XObject");
    }
  }

  QOH fResources;
  TMatrix fCtm;
  std::vector<TMatrix> fStack;
  std::vector<QOH> fOperands;
  std::array<double, 4> fRect{};
  // State of the path being built: a rectangle was seen, W was seen, and the latest construction
  // operator was something other than re. They are reset at n and not by painting operators, but
  // painting has by then set Vector, which already sends the page to rendering.
  bool fHasRect = false, fClip = false, fPathOnly = false;
};

// False for anything but an array of numbers; Out then holds the numbers read before the failure.
// An empty array succeeds, so callers check the length themselves.
bool NumberArray(QOH A, std::vector<double>& Out) {
  Out.clear();
  if (!A.isArray()) return false;
  for (int k = 0; k < A.getArrayNItems(); ++k) {
    QOH v = A.getArrayItem(k);
    if (!v.isNumber()) return false;
    Out.push_back(v.getNumericValue());
  }
  return true;
}

// A real value is rounded, so 7.6 reads as 8. Default is returned for an absent key, a value of
// another type, or a Dict that is not a dictionary, which lets callers pass absent decode
// parameters straight in.
int64_t IntOf(QOH Dict, const char* Key, int64_t Default) {
  QOH v = Dict.isDictionary() ? Dict.getKey(Key) : QOH::newNull();
  return v.isInteger() ? v.getIntValue() : v.isReal() ? int64_t(std::lround(v.getNumericValue())) : Default;
}

bool BoolOf(QOH Dict, const char* Key, bool Default) {
  QOH v = Dict.isDictionary() ? Dict.getKey(Key) : QOH::newNull();
  return v.isBool() ? v.getBoolValue() : Default;
}

std::vector<uint8_t> Bytes(const std::shared_ptr<Buffer>& B) {
  if (!B) return {};
  const uint8_t* p = B->getBuffer();
  return std::vector<uint8_t>(p, p + B->getSize());
}

// The header of a JPEG stream: its components, their sampling and Adobe's
// colour transform flag.
struct TJPEGHead {
  int Components = 0, Precision = 0;
  int H0 = 1, V0 = 1, H1 = 1, V1 = 1;
  int AdobeTransform = -1;  ///< -1: no Adobe marker
  bool Found = false;
};

// Walks the marker segments from the start-of-image marker up to the scan data, without decoding.
// Found stays false when the data does not start as a JPEG or no frame header turns up, and KindOf
// then has the page rendered.
TJPEGHead JPEGHead(const std::vector<uint8_t>& J) {
  TJPEGHead h;
  if (J.size() < 4 || J[0] != 0xFF || J[1] != 0xD8) return h;
  for (size_t i = 2; i + 4 <= J.size();) {
    if (J[i] != 0xFF) break;
    const uint8_t m = J[i + 1];
    // A marker may be preceded by extra FF fill bytes; step over one and look again.
    if (m == 0xFF) {
      ++i;
      continue;
    }
    // End of image or start of scan: entropy-coded data follows, which has no segment lengths to
    // walk by.
    if (m == 0xD9 || m == 0xDA) break;
    const size_t len = size_t(J[i + 2]) << 8 | J[i + 3];
    // The length counts its own two bytes, so less than 2 is malformed, and a segment must lie
    // wholly within the data before its bytes are read.
    if (len < 2 || i + 2 + len > J.size()) break;
    const uint8_t* seg = &J[i + 4];
    // The transform flag is the twelfth byte of the Adobe segment's payload, which a length of 14
    // (two length bytes and twelve of payload) just reaches.
    if (m == 0xEE && len >= 14 && std::memcmp(seg, "Adobe", 5) == 0) h.AdobeTransform = seg[11];
    // C0 to CF are the frame headers, except C4, C8 and CC, which share the range but do not
    // describe a frame.
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof && len >= 8) {
      h.Precision = seg[0];
      h.Components = seg[5];
      // Three bytes describe each component, with the sampling in the second: horizontal in the
      // high four bits, vertical in the low four. 0x22 means 2 by 2. The second component stands
      // for the chroma.
      if (len >= 8 + 3 * size_t(h.Components) && h.Components > 0) {
        h.H0 = seg[7] >> 4;
        h.V0 = seg[7] & 15;
        if (h.Components > 1) {
          h.H1 = seg[10] >> 4;
          h.V1 = seg[10] & 15;
        }
      }
      h.Found = true;
    }
    // The length leaves out the two marker bytes: a segment at 2 with length 16 is followed by one
    // at 20.
    i += 2 + len;
  }
  return h;
}

// The colour of an image: samples per pixel, the photometric and what
// comes with it (palette, profile).
struct TColour {
  int Spp = 0;
  uint16_t Photometric = 1;
  std::vector<uint16_t> ColorMap;  ///< filled later, once the bits are known
  std::vector<uint8_t> Palette;    ///< Indexed: base colour bytes
  int PaletteBase = 0;             ///< Indexed: components of the base
  std::vector<uint8_t> Icc;
  bool Indexed = false;
};

TColour Plain(int Spp, uint16_t Photometric) {
  TColour c;
  c.Spp = Spp;
  c.Photometric = Photometric;
  return c;
}

// Resolves a colour space to samples and photometric, calling itself for names defined in the
// page's resources and for the base of an Indexed space. Depth bounds that recursion: a name
// defined as itself is refused at the fifth call instead of looping. On false, Why holds the
// reason shown for rendering.
bool ColourOf(QOH Cs, QOH Resources, TColour& C, std::string& Why, int Depth = 0) {
  if (Depth > 3) {
    Why = "a colour space this system does not read";
    return false;
  }
  if (Cs.isName()) {
    const std::string n = Cs.getName();
    if (n == "/DeviceGray" || n == "/CalGray") C = Plain(1, 1);
    else if (n == "/DeviceRGB" || n == "/CalRGB") C = Plain(3, 2);
    else if (n == "/DeviceCMYK") C = Plain(4, 5);
    else {
      QOH named = Resources.isDictionary() ? Resources.getKey("/ColorSpace") : QOH::newNull();
      named = named.isDictionary() ? named.getKey(n) : QOH::newNull();
      if (named.isNull()) {
        Why = "a " + n.substr(1) + " colour space";
        return false;
      }
      return ColourOf(named, Resources, C, Why, Depth + 1);
    }
    return true;
  }
  if (!Cs.isArray() || Cs.getArrayNItems() < 1 || !Cs.getArrayItem(0).isName()) {
    Why = "a colour space this system does not read";
    return false;
  }
  const std::string kind = Cs.getArrayItem(0).getName();
  // The calibration parameters of the array form are left aside; the space is treated like its
  // plain name, which is the same as the device space.
  if (kind == "/CalGray" || kind == "/CalRGB") return ColourOf(QOH::newName(kind), Resources, C, Why, Depth + 1);
  if (kind == "/ICCBased" && Cs.getArrayNItems() >= 2 && Cs.getArrayItem(1).isStream()) {
    QOH icc = Cs.getArrayItem(1);
    // The component count alone picks the photometric; the profile's bytes go along and end up in
    // the TIFF page.
    const int64_t n = IntOf(icc.getDict(), "/N", 0);
    if (n == 1) C = Plain(1, 1);
    else if (n == 3) C = Plain(3, 2);
    else if (n == 4) C = Plain(4, 5);
    else {
      Why = "an ICC colour space of " + std::to_string(n) + " components";
      return false;
    }
    C.Icc = Bytes(icc.getStreamData(qpdf_dl_generalized));
    return true;
  }
  if (kind == "/Indexed" && Cs.getArrayNItems() == 4) {
    TColour base;
    if (!ColourOf(Cs.getArrayItem(1), Resources, base, Why, Depth + 1)) return false;
    if (base.Spp != 1 && base.Spp != 3) {
      Why = "an Indexed colour space over CMYK";
      return false;
    }
    // The highest index, so a palette has hival + 1 entries. Anything but an integer becomes -1
    // and is refused below.
    const int64_t hival = Cs.getArrayItem(2).isInteger() ? Cs.getArrayItem(2).getIntValue() : -1;
    QOH lookup = Cs.getArrayItem(3);
    std::vector<uint8_t> table;
    if (lookup.isString()) {
      const std::string t = lookup.getStringValue();
      table.assign(t.begin(), t.end());
    } else if (lookup.isStream()) {
      table = Bytes(lookup.getStreamData(qpdf_dl_generalized));
    }
    // The table must cover all its entries: hival 15 over RGB needs 16 * 3 = 48 bytes. A longer
    // table is accepted and trimmed, so that bands differing just in trailing bytes still compare
    // equal.
    if (hival < 0 || hival > 255 || table.size() < size_t(hival + 1) * size_t(base.Spp)) {
      Why = "a malformed Indexed colour space";
      return false;
    }
    table.resize(size_t(hival + 1) * size_t(base.Spp));
    C = Plain(1, 3);
    C.Indexed = true;
    C.Palette = std::move(table);
    C.PaletteBase = base.Spp;
    return true;
  }
  Why = "a " + kind.substr(1) + " colour space";
  return false;
}

// What one image stream becomes as a TIFF strip; Key() is equal for the
// bands of one page.
struct TStripKind {
  uint16_t Compression = 1, Photometric = 1, Spp = 1, Bps = 8, Predictor = 1;
  bool HasT4 = false, HasT6 = false;
  uint32_t T4 = 0;
  uint16_t SubH = 0, SubV = 0;
  bool Decode = false;  ///< the data is decoded by qpdf and compressed with Deflate
  TColour Colour;
  uint32_t Width = 0;
  // Bands can share one TIFF page when everything the directory states once for the page is equal.
  // The row count is left out because PgPlanPdfPage checks it by its own rule.
  bool operator==(const TStripKind& O) const {
    return Compression == O.Compression && Photometric == O.Photometric && Spp == O.Spp && Bps == O.Bps &&
           Predictor == O.Predictor && HasT4 == O.HasT4 && HasT6 == O.HasT6 && T4 == O.T4 && SubH == O.SubH &&
           SubV == O.SubV && Decode == O.Decode && Colour.Palette == O.Colour.Palette && Colour.Icc == O.Colour.Icc &&
           Width == O.Width;
  }
};

// True for N pairs of 0 and Max, the mapping that changes nothing.
bool IsDefaultDecode(const std::vector<double>& D, int N, double Max) {
  if (D.size() != size_t(2 * N)) return false;
  for (int k = 0; k < N; ++k)
    if (D[size_t(2 * k)] != 0 || D[size_t(2 * k + 1)] != Max) return false;
  return true;
}

bool IsInvertedDecode(const std::vector<double>& D, int N, double Max) {
  if (D.size() != size_t(2 * N)) return false;
  for (int k = 0; k < N; ++k)
    if (D[size_t(2 * k)] != Max || D[size_t(2 * k + 1)] != 0) return false;
  return true;
}

// The strip kind of one image XObject, from its dictionary (and the head
// of its data for JPEG); false with Why set when the page must be rendered.
bool KindOf(QOH Image, QOH Resources, TStripKind& K, std::vector<uint8_t>& Raw, uint32_t& Rows, std::string& Why) {
  // Why must be empty on entry, since the filter loop tests it to see whether a filter was
  // refused. Raw receives the stored bytes when the strip can hold them as they are, and is left
  // empty with K.Decode set when the caller has to decode.
  QOH d = Image.getDict();
  if (BoolOf(d, "/ImageMask", false)) {
    Why = "an image mask";
    return false;
  }
  // The strip carries colour samples alone, so transparency from either kind of mask would be
  // lost.
  if (d.hasKey("/SMask") || d.hasKey("/Mask")) {
    Why = "an image with a mask";
    return false;
  }
  const int64_t w = IntOf(d, "/Width", 0), h = IntOf(d, "/Height", 0), bpc = IntOf(d, "/BitsPerComponent", 0);
  if (w <= 0 || h <= 0 || w > (1 << 20) || h > (1 << 20)) {
    Why = "an image of no size";
    return false;
  }
  K.Width = uint32_t(w);
  Rows = uint32_t(h);
  // The filter: one, none, or several that qpdf undoes losslessly.
  std::vector<std::string> filters;
  QOH f = d.getKey("/Filter");
  QOH parms = d.getKey("/DecodeParms");
  if (f.isName()) {
    filters.push_back(f.getName());
  } else if (f.isArray()) {
    for (int k = 0; k < f.getArrayNItems(); ++k)
      if (f.getArrayItem(k).isName()) filters.push_back(f.getArrayItem(k).getName());
    // One parameter dictionary in an array belongs to the one filter. For longer arrays the
    // parameters become null: such chains are decoded by qpdf, which reads them from the stream
    // itself.
    if (parms.isArray()) parms = parms.getArrayNItems() == 1 ? parms.getArrayItem(0) : QOH::newNull();
  }
  for (const std::string& name : filters) {
    if (name == "/JBIG2Decode") Why = "JBIG2 data";
    else if (name == "/JPXDecode") Why = "JPEG 2000 data";
    else if (name != "/DCTDecode" && name != "/CCITTFaxDecode" && name != "/FlateDecode" && name != "/LZWDecode" &&
             name != "/RunLengthDecode" && name != "/ASCII85Decode" && name != "/ASCIIHexDecode")
      Why = "a " + name.substr(1) + " filter";
    if (!Why.empty()) return false;
  }
  // Empty both for no filter and for several. The tests on filters.size() and filters.empty()
  // below tell these apart.
  const std::string filter = filters.size() == 1 ? filters[0] : std::string();
  if (filters.size() > 1 && (std::count(filters.begin(), filters.end(), "/DCTDecode") > 0 ||
                             std::count(filters.begin(), filters.end(), "/CCITTFaxDecode") > 0)) {
    Why = "a chain of filters ending in JPEG or fax data";
    return false;
  }
  TColour& c = K.Colour;
  // Fax data without a colour space is taken as one grey sample; other images must name a space
  // that ColourOf can resolve.
  if (filter == "/CCITTFaxDecode" && !d.hasKey("/ColorSpace")) c = Plain(1, 1);
  else if (!ColourOf(d.getKey("/ColorSpace"), Resources, c, Why)) return false;
  // Fax data is one bit per pixel by its coding, whatever /BitsPerComponent says.
  const int bits = filter == "/CCITTFaxDecode" ? 1 : int(bpc);
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    Why = std::to_string(bpc) + "-bit samples";
    return false;
  }
  if (c.Indexed && bits == 16) {
    Why = "a 16-bit Indexed image";
    return false;
  }
  K.Spp = uint16_t(c.Spp);
  K.Bps = uint16_t(bits);
  K.Photometric = c.Photometric;
  // Decode: the default, or an inversion TIFF's photometric expresses.
  std::vector<double> decode;
  bool inverted = false;
  if (d.hasKey("/Decode")) {
    // An Indexed image decodes to palette indexes and not to 0..1, so its default ends at the
    // highest index: 15 for 4 bits.
    const double max = c.Indexed ? double((1 << bits) - 1) : 1.0;
    if (!NumberArray(d.getKey("/Decode"), decode)) {
      Why = "a malformed decode array";
      return false;
    }
    if (IsInvertedDecode(decode, c.Spp, max) && !c.Indexed && (c.Spp == 1 || filter == "/DCTDecode")) {
      inverted = true;
    } else if (!IsDefaultDecode(decode, c.Spp, max)) {
      Why = "a decode array";
      return false;
    }
  }
  // Photometric 0 is TIFF's grey with zero as white, so the stored bytes stay untouched and just
  // their meaning is flipped. The fax branch below sets its own value from BlackIs1.
  if (inverted && c.Spp == 1) K.Photometric = 0;
  Raw = Bytes(Image.getRawStreamData());

  if (filter == "/DCTDecode") {
    const TJPEGHead head = JPEGHead(Raw);
    // The frame header must agree with the dictionary: a three-component JPEG declared as grey,
    // for example, is rendered, because the TIFF directory could not describe both.
    if (!head.Found || head.Precision != 8 || head.Components != c.Spp || bits != 8) {
      Why = "a JPEG stream this system does not store as it is";
      return false;
    }
    K.Compression = 7;
    if (c.Spp == 3) {
      const int64_t transform = IntOf(parms, "/ColorTransform", head.AdobeTransform >= 0 ? head.AdobeTransform : 1);
      // 6 is YCbCr, the usual JPEG storage, and 2 is plain RGB. A wrong choice would leave the
      // pixels decodable but in false colours.
      K.Photometric = transform != 0 ? 6 : 2;
      if (K.Photometric == 6) {
        // Luma sampling relative to chroma: factors 2x2 and 1x1 give 2 and 2, equal factors give 1
        // and 1. The inner maximum prevents a division by zero, the outer one keeps the result at
        // 1 or more.
        K.SubH = uint16_t(std::max(1, head.H0 / std::max(1, head.H1)));
        K.SubV = uint16_t(std::max(1, head.V0 / std::max(1, head.V1)));
      }
    } else if (c.Spp == 4) {
      // The TIFF reader takes a CMYK JPEG for inverted, as Adobe stores it;
      // PDF says so with the marker and a Decode inversion.
      if ((head.AdobeTransform >= 0) != inverted) {
        // Reached when there is a marker without an inversion, or an inversion without a marker.
        Why = "a CMYK JPEG stream of another polarity";
        return false;
      }
    }
    return true;
  }
  if (filter == "/CCITTFaxDecode") {
    if (c.Spp != 1 || c.Indexed) {
      Why = "fax data in a colour space";
      return false;
    }
    const int64_t k = IntOf(parms, "/K", 0), columns = IntOf(parms, "/Columns", 1728), rows = IntOf(parms, "/Rows", 0);
    const bool aligned = BoolOf(parms, "/EncodedByteAlign", false), eol = BoolOf(parms, "/EndOfLine", false);
    const bool blackIs1 = BoolOf(parms, "/BlackIs1", false);
    // The coded rows have no width of their own, so the decoder must be given the very width they
    // were coded with. /Columns defaults to 1728, and a /Rows of 0 means unstated.
    if (columns != w || (rows != 0 && rows != h)) {
      Why = "fax data of another size than its image";
      return false;
    }
    // The coded black runs show black when BlackIs1 and the decode agree:
    // a MinIsWhite page, as TIFF's fax pages are.
    K.Photometric = blackIs1 == inverted ? 0 : 1;
    // A negative /K is pure two-dimensional coding, which is TIFF's Group 4; 0 is one-dimensional
    // and a positive value mixed Group 3.
    if (k < 0) {
      if (aligned) {
        Why = "byte-aligned Group 4 data";
        return false;
      }
      K.Compression = 4;
      K.HasT6 = true;
    } else if (eol) {
      K.Compression = 3;
      K.HasT4 = true;
      // Bit 0 marks two-dimensional coding and bit 2 fill bits before the ends of line: /K 4 with
      // byte alignment gives 1 | 4 = 5.
      K.T4 = (k > 0 ? 1u : 0u) | (aligned ? 4u : 0u);
    } else if (k == 0 && aligned) {
      // One-dimensional rows that each start on a byte boundary, without ends of line, are what
      // TIFF's compression 2 holds.
      K.Compression = 2;
    } else {
      Why = "Group 3 data without ends of line";
      return false;
    }
    return true;
  }
  const int64_t predictor = filters.size() == 1 ? IntOf(parms, "/Predictor", 1) : 1;
  // TIFF's LZW widens its codes one code early, as PDF's does by default. With /EarlyChange 0 the
  // widths would drift apart, so such data is decoded instead.
  const bool lzwLate = filter == "/LZWDecode" && IntOf(parms, "/EarlyChange", 1) == 0;
  // Predictor 2 is the horizontal differencing TIFF also has, but it matches only if it ran over
  // the same samples and row width as the image. /Colors and /Columns default to 1, so an RGB
  // image that leaves them out does not fit.
  const bool predictorFits = predictor == 1 || (predictor == 2 && (bits == 8 || bits == 16) &&
                                                IntOf(parms, "/Colors", 1) == c.Spp &&
                                                IntOf(parms, "/BitsPerComponent", 8) == bits &&
                                                IntOf(parms, "/Columns", 1) == w);
  if (filters.empty()) {
    K.Compression = 1;
  } else if ((filter == "/FlateDecode" || filter == "/LZWDecode") && predictorFits && !lzwLate) {
    K.Compression = filter == "/FlateDecode" ? 8 : 5;
    K.Predictor = uint16_t(predictor);
  } else if (filter == "/RunLengthDecode") {
    K.Compression = 32773;
  } else {
    // PNG predictors, old LZW, ASCII wrappers: decoded and kept losslessly.
    K.Decode = true;
    K.Compression = 8;
    // The caller's strip data must not keep the encoded bytes; PgPlanPdfPage fills it with the
    // recompressed samples.
    Raw.clear();
  }
  return true;
}

std::string Join(const std::set<std::string>& Items) {
  std::string out;
  for (const std::string& s : Items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

bool Near(double A, double B, double Tolerance) { return std::fabs(A - B) <= Tolerance; }

// Hides the rounding of page sizes in points: 299.99 becomes 300, while 203.456 is kept as 203.46.
// Two decimals are also what TTinyTIFF::Rational can store.
double SnapDpi(double Dpi) {
  const double r = std::round(Dpi);
  return std::fabs(Dpi - r) < 0.02 ? r : std::round(Dpi * 100) / 100;
}

// Deflate of the decoded samples, for a stream TIFF cannot hold as it is.
bool Deflate(const std::vector<uint8_t>& In, std::vector<uint8_t>& Out) {
  // compressBound gives the worst-case size, so the output cannot run out of room. compress2 then
  // sets n to the size really used, and the buffer is cut to it.
  uLongf n = compressBound(uLong(In.size()));
  Out.resize(n);
  if (compress2(Out.data(), &n, In.data(), uLong(In.size()), 6) != Z_OK) return false;
  Out.resize(n);
  return true;
}

}  // namespace

void PgPlanPdfPage(QPDF& Pdf, QOH& Page, TPgLiftPlan& Plan) {
  (void)Pdf;
  QPDFPageObjectHelper page(Page);
  std::vector<double> box;
  // Without a usable box the page is taken as US Letter, 612 by 792 points. Corners may come in
  // either order, hence the minimum and maximum below.
  if (!NumberArray(page.getAttribute("/MediaBox", false), box) || box.size() != 4) box = {0, 0, 612, 792};
  const double x0 = std::min(box[0], box[2]), y0 = std::min(box[1], box[3]);
  const double x1 = std::max(box[0], box[2]), y1 = std::max(box[1], box[3]);
  Plan.WidthPt = x1 - x0;
  Plan.HeightPt = y1 - y0;
  QOH rotate = page.getAttribute("/Rotate", false);
  // The double remainder brings negative angles into 0..359: -90 becomes 270, and 450 becomes 90.
  // PgStoreLiftedPage divides by 90, so other angles are set to 0.
  Plan.Rotate = rotate.isInteger() ? int(((rotate.getIntValue() % 360) + 360) % 360) : 0;
  if (Plan.Rotate % 90 != 0) Plan.Rotate = 0;
  std::vector<double> crop;
  // A crop box within half a point of the media box on all sides is the same page. A real crop
  // would cut into the image, which stored strips cannot do.
  if (NumberArray(page.getAttribute("/CropBox", false), crop) && crop.size() == 4 &&
      !(Near(std::min(crop[0], crop[2]), x0, 0.5) && Near(std::min(crop[1], crop[3]), y0, 0.5) &&
        Near(std::max(crop[0], crop[2]), x1, 0.5) && Near(std::max(crop[1], crop[3]), y1, 0.5))) {
    Plan.RenderReason = "a crop box within the page";
    return;
  }
  if (Plan.WidthPt <= 0 || Plan.HeightPt <= 0) {
    Plan.RenderReason = "a page of no size";
    return;
  }
  QOH resources = page.getAttribute("/Resources", false);
  TContentScan scan(resources);
  // Runs the whole content through the scan's callbacks; the results are read from its public
  // members afterwards.
  page.parseContents(&scan);

  std::set<std::string> reasons = scan.Reasons;
  if (scan.Text && scan.Vector) reasons.insert("text and vector content");
  else if (scan.Text) reasons.insert("text");
  else if (scan.Vector) reasons.insert("vector content");
  // This guarantees at least one placed image beyond the check on reasons, which the later reads
  // of Plan.Strips[0] and of first rely on.
  if (scan.Placed.empty() && reasons.empty()) reasons.insert("no image");
  // 0.2 percent of the page and at least one point: 1.224 by 1.584 points on a Letter page. The
  // same tolerance serves for clips, image edges and the joints between bands.
  const double tolX = std::max(1.0, Plan.WidthPt * 0.002), tolY = std::max(1.0, Plan.HeightPt * 0.002);
  // A clip that reaches the page's edges hides nothing and is ignored. Clips are judged without
  // regard to q and Q, so one that does not apply to the image can still cause rendering.
  for (const auto& clip : scan.Clips)
    if (clip[0] > x0 + tolX || clip[1] > y0 + tolY || clip[2] < x1 - tolX || clip[3] < y1 - tolY)
      reasons.insert("a clip within the page");
  // Every image upright, scaled and moved only, one above the other.
  std::vector<size_t> order(scan.Placed.size());
  for (size_t k = 0; k < order.size(); ++k) {
    order[k] = k;
    const TMatrix& m = scan.Placed[k].Ctm;
    // A zero or negative A or D would flatten or mirror the image, and B or C would turn or skew
    // it; TIFF strips run plainly left to right and top to bottom.
    if (m.B != 0 || m.C != 0 || m.A <= 0 || m.D <= 0) reasons.insert("a transform other than scale and translate");
  }
  if (!reasons.empty()) {
    Plan.RenderReason = Join(reasons);
    return;
  }
  // Highest bottom edge first, so that strip 0 is the top band whatever order the page draws them
  // in.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return scan.Placed[a].Ctm.F > scan.Placed[b].Ctm.F; });
  TStripKind first;
  double top = y1;
  uint64_t rows = 0;
  for (size_t n = 0; n < order.size(); ++n) {
    TPlaced p = scan.Placed[order[n]];
    TStripKind kind;
    TPgLiftStrip strip;
    std::string why;
    if (!KindOf(p.Image, resources, kind, strip.Data, strip.Rows, why)) {
      Plan.RenderReason = why;
      Plan.Strips.clear();
      return;
    }
    const TMatrix& m = p.Ctm;
    // The band must span the page's width, and its upper edge must meet the lower edge of the band
    // before it, or the page's top for the first. Gaps and overlaps beyond the tolerance both fail
    // here.
    const bool fits = Near(m.E, x0, tolX) && Near(m.E + m.A, x1, tolX) && Near(m.F + m.D, top, tolY);
    // Set before the comparison, so the first band matches itself and the others are held against
    // it.
    if (n == 0) first = kind;
    if (!fits || !(kind == first)) {
      Plan.RenderReason = order.size() > 1 ? "several images" : "an image that does not fill the page";
      Plan.Strips.clear();
      return;
    }
    if (kind.Decode) {
      std::vector<uint8_t> samples = Bytes(p.Image.getStreamData(qpdf_dl_specialized));
      // Rows are padded to whole bytes: 2550 one-bit pixels take (2550 + 7) / 8 = 319 bytes. The
      // 64-bit arithmetic holds the largest sizes KindOf lets through.
      const uint64_t rowBytes = (uint64_t(kind.Width) * kind.Spp * kind.Bps + 7) / 8;
      if (samples.size() < rowBytes * strip.Rows) {
        Plan.RenderReason = "image data cut short";
        Plan.Strips.clear();
        return;
      }
      // Bytes beyond the last row are dropped, so the strip decodes to exactly its rows.
      samples.resize(size_t(rowBytes * strip.Rows));
      if (!Deflate(samples, strip.Data)) {
        Plan.RenderReason = "image data that cannot be compressed again";
        Plan.Strips.clear();
        return;
      }
    }
    // The next band has to start where this one ends.
    top = m.F;
    rows += strip.Rows;
    Plan.Strips.push_back(std::move(strip));
  }
  // The last band must reach the bottom of the page, or part of it would be left uncovered.
  if (!Near(top, y0, tolY)) {
    Plan.RenderReason = order.size() > 1 ? "several images" : "an image that does not fill the page";
    Plan.Strips.clear();
    return;
  }
  // TIFF strips hold the same number of rows, but for the last.
  for (size_t k = 0; k + 1 < Plan.Strips.size(); ++k)
    if (Plan.Strips[k].Rows != Plan.Strips[0].Rows || Plan.Strips.back().Rows > Plan.Strips[0].Rows) {
      // Bands of 1000, 1000 and 600 rows pass; 600 and 1000 do not, since the last may be shorter
      // than the others but not taller. A reader finds rows by dividing by RowsPerStrip, which
      // needs this.
      Plan.RenderReason = "several images of unequal bands";
      Plan.Strips.clear();
      return;
    }
  if (rows > (1u << 20)) {
    Plan.RenderReason = "an image too tall";
    Plan.Strips.clear();
    return;
  }
  Plan.Width = first.Width;
  Plan.Height = uint32_t(rows);
  Plan.Compression = first.Compression;
  Plan.Photometric = first.Photometric;
  Plan.SamplesPerPixel = first.Spp;
  Plan.BitsPerSample = first.Bps;
  Plan.Predictor = first.Predictor;
  Plan.RowsPerStrip = Plan.Strips[0].Rows;
  Plan.HasT4 = first.HasT4;
  Plan.HasT6 = first.HasT6;
  Plan.T4Options = first.T4;
  Plan.SubsamplingH = first.SubH;
  Plan.SubsamplingV = first.SubV;
  Plan.Icc = first.Colour.Icc;
  if (first.Colour.Indexed) {
    const size_t entries = size_t(1) << first.Bps;
    const std::vector<uint8_t>& pal = first.Colour.Palette;
    const size_t have = pal.size() / size_t(first.Colour.PaletteBase);
    // TIFF wants 2^bits entries per channel, all reds first, then greens, then blues: 48 values
    // for 4 bits. Entries beyond the PDF's palette stay 0.
    Plan.ColorMap.assign(entries * 3, 0);
    for (size_t i = 0; i < entries && i < have; ++i)
      for (size_t ch = 0; ch < 3; ++ch) {
        // A grey base has one byte per entry, which is used for all three channels.
        const uint8_t v = pal[i * size_t(first.Colour.PaletteBase) + (first.Colour.PaletteBase == 3 ? ch : 0)];
        // Spreads 8 bits over 16 so that both ends are exact: 0 stays 0 and 255 becomes 65535.
        Plan.ColorMap[ch * entries + i] = uint16_t(v * 257);
      }
  }
  // A point is 1/72 inch: 2550 pixels over 612 points give 2550 * 72 / 612 = 300. The two
  // directions are worked out separately, as fax pages often differ in them.
  Plan.DpiX = SnapDpi(double(Plan.Width) * 72 / Plan.WidthPt);
  Plan.DpiY = SnapDpi(double(Plan.Height) * 72 / Plan.HeightPt);
}

// ---- the TIFF of a lifted page ----------------------------------------------

namespace {

// One classic TIFF page, in Intel order as most TIFFs are, or in Motorola
// order for 16-bit samples, which a PDF image stores most significant byte
// first (as a Motorola-order TIFF keeps them).
class TTinyTIFF {
 public:
  explicit TTinyTIFF(bool BigEndian) : fBig(BigEndian) {}
  // The count of an entry is in values and not in bytes; the 3 is TIFF's type code for 16-bit
  // values.
  void Short(uint16_t Tag, const std::vector<uint16_t>& V) {
    std::vector<uint8_t> b;
    for (uint16_t x : V) Put(b, x, 2);
    Add(Tag, 3, uint32_t(V.size()), std::move(b));
  }
  void Long(uint16_t Tag, const std::vector<uint32_t>& V) {
    std::vector<uint8_t> b;
    for (uint32_t x : V) Put(b, x, 4);
    Add(Tag, 4, uint32_t(V.size()), std::move(b));
  }
  void Rational(uint16_t Tag, double V) {
    // Whole numbers are stored over 1 and others in hundredths: 203.46 becomes 20346/100.
    const uint32_t den = std::round(V) == V ? 1 : 100;
    const auto num = uint32_t(std::lround(V * den));
    std::vector<uint8_t> b;
    Put(b, num, 4);
    Put(b, den, 4);
    Add(Tag, 5, 1, std::move(b));
  }
  void Undefined(uint16_t Tag, std::vector<uint8_t> V) {
    const auto n = uint32_t(V.size());
    Add(Tag, 7, n, std::move(V));
  }
  // Header, Strips, the values that do not fit in an entry, the directory.
  std::vector<uint8_t> Build(const std::vector<TPgLiftStrip>& Strips) {
    std::vector<uint8_t> out;
    out.push_back(fBig ? 'M' : 'I');
    out.push_back(fBig ? 'M' : 'I');
    Put(out, 42, 2);
    // Holds the place of the directory's offset, which is known only after the strips and long
    // values are written.
    Put(out, 0, 4);
    std::vector<uint32_t> offsets, counts;
    for (const TPgLiftStrip& s : Strips) {
      offsets.push_back(uint32_t(out.size()));
      counts.push_back(uint32_t(s.Data.size()));
      out.insert(out.end(), s.Data.begin(), s.Data.end());
      // Keeps the next item on an even offset, as TIFF asks for values and directories. The byte
      // count was taken before, so it leaves out the padding.
      if (out.size() % 2 != 0) out.push_back(0);
    }
    Long(273, offsets);
    Long(279, counts);
    // TIFF requires ascending tags in a directory, and the optional fields and strip tags are not
    // added in that order.
    std::sort(fEntries.begin(), fEntries.end(), [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    std::vector<uint32_t> valueAt(fEntries.size(), 0);
    for (size_t k = 0; k < fEntries.size(); ++k) {
      if (fEntries[k].Value.size() <= 4) continue;
      valueAt[k] = uint32_t(out.size());
      out.insert(out.end(), fEntries[k].Value.begin(), fEntries[k].Value.end());
      if (out.size() % 2 != 0) out.push_back(0);
    }
    const auto dir = uint32_t(out.size());
    std::vector<uint8_t> first;
    Put(first, dir, 4);
    std::copy(first.begin(), first.end(), out.begin() + 4);
    Put(out, uint32_t(fEntries.size()), 2);
    for (size_t k = 0; k < fEntries.size(); ++k) {
      const TEntry& e = fEntries[k];
      Put(out, e.Tag, 2);
      Put(out, e.Type, 2);
      Put(out, e.Count, 4);
      if (e.Value.size() <= 4) {
        std::vector<uint8_t> v = e.Value;
        // Short values sit at the start of the four-byte field with zeros after them. They are
        // already in the file's byte order, so padding at the end is right for both orders.
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        Put(out, valueAt[k], 4);
      }
    }
    // No further directory: the file is a single page.
    Put(out, 0, 4);
    return out;
  }

 private:
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count;
    std::vector<uint8_t> Value;
  };
  void Add(uint16_t Tag, uint16_t Type, uint32_t Count, std::vector<uint8_t> Value) {
    fEntries.push_back({Tag, Type, Count, std::move(Value)});
  }
  void Put(std::vector<uint8_t>& B, uint32_t V, int Bytes) const {
    // The value 42 in two bytes is 2A 00 in Intel order and 00 2A in Motorola order.
    for (int k = 0; k < Bytes; ++k) B.push_back(uint8_t(V >> (8 * (fBig ? Bytes - 1 - k : k))));
  }
  bool fBig;
  std::vector<TEntry> fEntries;
};

// Appends a complete one-page TIFF and opens it where it landed, base being its offset in the
// scratch file. The source takes over Owner, and the page holds the source, so the file outlives
// the caller's own reference.
std::shared_ptr<const TPgTIFFPage> OpenAppended(const std::vector<uint8_t>& Bytes, TPgSourceFile& File,
                                                std::shared_ptr<TPgSourceFile> Owner, const TPgTIFFReadOptions& Options,
                                                int Turns, std::string& Error) {
  const int64_t base = File.Append(Bytes.data(), int64_t(Bytes.size()));
  if (base < 0) {
    Error = "no space in the temporary folder";
    return nullptr;
  }
  auto source = std::make_shared<TPgTIFFSource>();
  source->File = std::move(Owner);
  auto stream = source->File->NewStream();
  if (!source->Index.Build(*stream, base, 1) || source->Index.PageCount() != 1) {
    Error = "no TIFF page";
    return nullptr;
  }
  auto page = std::make_shared<const TPgTIFFPage>(source, 0, Options, Turns);
  TIOParams probe;
  // Reading the parameters once makes a page with a bad directory fail here, with Error set, and
  // not at its first use.
  if (!page->ReadParams(probe, Error)) return nullptr;
  return page;
}

}  // namespace

std::shared_ptr<const TPgTIFFPage> PgStoreLiftedPage(const TPgLiftPlan& Plan, TPgSourceFile& File,
                                                     std::shared_ptr<TPgSourceFile> Owner,
                                                     const TPgTIFFReadOptions& Options, std::string& Error) {
  // Motorola order for 16-bit samples lets the strips keep the PDF's byte order without swapping.
  TTinyTIFF t(Plan.BitsPerSample == 16);
  t.Long(256, {Plan.Width});
  t.Long(257, {Plan.Height});
  // One value per sample, so RGB at 8 bits writes 8, 8, 8.
  t.Short(258, std::vector<uint16_t>(Plan.SamplesPerPixel, Plan.BitsPerSample));
  t.Short(259, {Plan.Compression});
  t.Short(262, {Plan.Photometric});
  t.Short(277, {Plan.SamplesPerPixel});
  t.Long(278, {Plan.RowsPerStrip});
  t.Rational(282, Plan.DpiX);
  t.Rational(283, Plan.DpiY);
  t.Short(284, {1});
  if (Plan.HasT4) t.Long(292, {Plan.T4Options});
  if (Plan.HasT6) t.Long(293, {0});
  // Resolutions are per inch, in keeping with the DPI values above.
  t.Short(296, {2});
  if (Plan.Predictor != 1) t.Short(317, {Plan.Predictor});
  if (!Plan.ColorMap.empty()) t.Short(320, Plan.ColorMap);
  // The plan leaves these at 0 except for YCbCr JPEG data, the one case that needs them.
  if (Plan.SubsamplingH != 0) t.Short(530, {Plan.SubsamplingH, Plan.SubsamplingV});
  if (!Plan.Icc.empty()) t.Undefined(34675, Plan.Icc);
  const std::vector<uint8_t> bytes = t.Build(Plan.Strips);
  // A page turned by /Rotate (clockwise) is a stored page turned the other way.
  const int turns = (4 - Plan.Rotate / 90) % 4;
  return OpenAppended(bytes, File, std::move(Owner), Options, turns, Error);
}

std::shared_ptr<const TPgTIFFPage> PgStoreRenderedPage(TPgBitmap& Bitmap, int Dpi,
                                                       const std::shared_ptr<TPgSourceFile>& File,
                                                       const TPgTIFFReadOptions& Options, std::string& Error) {
  TPgMemoryStream out;
  TIOParams p;
  p.SetDpi(Dpi);
  p.TIFF_Compression = ioTIFF_DEFLATE;
  bool aborting = false;
  // The progress record has no one to report to; it is here for its abort flag, which is how a
  // write that did not complete is noticed below.
  TProgressRec silent(nullptr, nullptr, &aborting);
  WriteTIFFPage(out, false, &Bitmap, silent, p);
  if (aborting) {
    Error = "the rendered page cannot be stored";
    return nullptr;
  }
  std::vector<uint8_t> bytes(out.Data(), out.Data() + out.Size());
  // The page is stored upright, so no turns are passed, and File serves both as the target and as
  // the reference the page keeps.
  return OpenAppended(bytes, *File, File, Options, 0, Error);
}

}  // namespace pg
