// File-type detection from a stream's content.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "io/registry.h"
#include "tiff/buffered_stream.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_util.h"

namespace pg {

namespace {

// The stream from the position detection started at: bounded reads that
// never move the caller's position for good.
class TProbe {
 public:
  explicit TProbe(TPgStream& S) : fS(S), fStart(S.Position()) {
    int64_t size = S.Size() - fStart;
    fSize = size > 0 ? size : 0;
    fHead.resize(size_t(std::min<int64_t>(fSize, kHeadBytes)));
    fHead.resize(size_t(std::max<int64_t>(Read(0, fHead.data(), int64_t(fHead.size())), 0)));
  }
  ~TProbe() { fS.Seek(fStart); }

  int64_t Size() const { return fSize; }
  TPgStream& Stream() { return fS; }
  void Rewind() { fS.Seek(fStart); }

  /// Byte I of the first kHeadBytes, -1 beyond them.
  int At(int64_t I) const { return I >= 0 && I < int64_t(fHead.size()) ? fHead[size_t(I)] : -1; }
  bool Has(int64_t Off, const char* Text, size_t Len) const {
    if (Off < 0 || Off + int64_t(Len) > int64_t(fHead.size())) return false;
    return std::memcmp(fHead.data() + Off, Text, Len) == 0;
  }
  bool Has(int64_t Off, const char* Text) const { return Has(Off, Text, std::strlen(Text)); }
  uint32_t U16LE(int64_t Off) const { return uint32_t(std::max(At(Off), 0) | std::max(At(Off + 1), 0) << 8); }
  uint32_t U16BE(int64_t Off) const { return uint32_t(std::max(At(Off), 0) << 8 | std::max(At(Off + 1), 0)); }
  uint32_t U32LE(int64_t Off) const { return U16LE(Off) | U16LE(Off + 2) << 16; }

  /// Reads Count bytes at Off (from the start); the bytes read.
  int64_t Read(int64_t Off, void* Buf, int64_t Count) {
    if (Off < 0 || Count <= 0 || Off >= fSize) return 0;
    if (fS.Seek(fStart + Off) != fStart + Off) return 0;
    return fS.Read(Buf, std::min(Count, fSize - Off));
  }

  static constexpr int64_t kHeadBytes = 1024;

 private:
  TPgStream& fS;
  int64_t fStart = 0;
  int64_t fSize = 0;
  std::vector<uint8_t> fHead;
};

// What the first directory of a TIFF-structured stream shows.
struct TTIFFLook {
  bool Structured = false;  // a header and a first directory that loads
  bool IsTIFF = false;      // and it has ImageWidth and ImageLength
  bool LittleEndian = true;
  bool CameraRaw = false;
  bool HDPhoto = false;
};

bool HasTagOf(const TPgTIFFIFDReader& Ifd, uint16_t Tag, uint16_t Type, int64_t Count) {
  int32_t i = Ifd.FindTAG(Tag);
  return i >= 0 && Ifd.GetDataType(i) == Type && Ifd.GetDataNum(i) == Count;
}

TTIFFLook LookAtTIFF(TProbe& P) {
  TTIFFLook look;
  P.Rewind();
  TPgStream& s = P.Stream();
  look.IsTIFF = TestTIFFSignature(s);
  P.Rewind();
  TPgBufferedReadStream buf(s, PgGlobalSettings().UseRelativeStreams, 1024);
  TTIFFHeaderInfo hdr;
  TPgTIFFIFDReader ifd;
  ifd.Stream = &buf;
  ifd.StreamBase = buf.Position();
  if (!ReadTIFFHeader(buf, hdr, ifd.StreamBase)) return look;
  ifd.ApplyHeader(hdr);
  // Page 0 alone: detection does not walk a long document's whole chain.
  if (!ifd.ReadFirstIFD(hdr.FirstIFD)) return look;
  look.Structured = true;
  look.LittleEndian = hdr.LittleEndian;
  look.HDPhoto = hdr.LittleEndian && ifd.HasTag(48256) && ifd.HasTag(48257) && ifd.HasTag(48129) &&
                 ifd.HasTag(48320) && ifd.HasTag(48321);
  int32_t photometric = ifd.FindTAG(262);
  int64_t pi = ifd.ReadInteger(262, 0, -1);
  bool cfa = photometric >= 0 && HasTagOf(ifd, 262, 3, 1) && (pi == 32803 || pi == 34892);
  bool ep = ifd.HasTag(330) && ifd.HasTag(37398) && ifd.ReadInteger(256, 0, 0) < 200 &&
            ifd.ReadInteger(257, 0, 0) < 200;
  look.CameraRaw = HasTagOf(ifd, 50706, 1, 4) || cfa || ep;
  return look;
}

// The signatures of camera-raw files, TIFF-like or not.
bool CameraRawSignature(const TProbe& P) {
  if (P.Size() <= 16) return false;
  bool order = P.Has(0, "MM") || P.Has(0, "II");
  if (order && (P.Has(2, "RO") || P.Has(2, "OR") || P.Has(2, "RS"))) return true;
  if (P.Has(0, "FUJIFILM") || P.Has(1, "MRM")) return true;
  if (order && P.At(8) == 'C' && P.At(9) == 'R') return true;
  return order && P.At(6) == 'H' && P.At(11) == 'C' && P.At(100) == 'D' && P.At(101) == 'R';
}

// An icon or cursor directory of type Type: every entry with reserved byte
// 0, a non-zero image size and an image offset not inside the directory
// read so far.
bool IconDirectory(TProbe& P, uint32_t Type) {
  if (P.Size() < 23 || P.U16LE(0) != 0 || P.U16LE(2) != Type) return false;
  uint32_t count = P.U16LE(4);
  if (count == 0 || 6 + int64_t(count) * 16 > P.Size()) return false;
  std::vector<uint8_t> dir(size_t(count) * 16);
  if (P.Read(6, dir.data(), int64_t(dir.size())) != int64_t(dir.size())) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = dir.data() + size_t(i) * 16;
    uint32_t size = uint32_t(e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24);
    uint32_t offset = uint32_t(e[12] | e[13] << 8 | e[14] << 16 | uint32_t(e[15]) << 24);
    int64_t reached = 6 + int64_t(i + 1) * 16;
    if (e[3] != 0 || size == 0 || int64_t(offset) < reached) return false;
  }
  return true;
}

bool TargaHeader(const TProbe& P) {
  if (P.Size() < 18) return false;
  int type = P.At(2), cmap = P.At(1), depth = P.At(16);
  bool typeOk = (type >= 1 && type <= 3) || (type >= 9 && type <= 11);
  bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return typeOk && (cmap == 0 || cmap == 1) && depthOk && P.U16LE(12) != 0 && P.U16LE(14) != 0;
}

// "P1" to "P6" and a header that parses: width, height and (but for P1
// and P4) the maximum value, all positive, comment lines skipped.
bool PortableAnyMap(const TProbe& P) {
  if (P.At(0) != 'P' || P.At(1) < '1' || P.At(1) > '6') return false;
  int kind = P.At(1) - '0';
  int wanted = kind == 1 || kind == 4 ? 2 : 3;
  int64_t i = 2, lines = 0;
  int got = 0;
  while (got < wanted && lines <= 500) {
    int c = P.At(i);
    if (c < 0) return false;
    if (c == '#') {
      while (P.At(i) >= 0 && P.At(i) != '\n') ++i;
      continue;
    }
    if (c == '\n') ++lines;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c < '0' || c > '9') return false;
    int64_t v = 0;
    while (P.At(i) >= '0' && P.At(i) <= '9' && v < (int64_t(1) << 40)) v = v * 10 + (P.At(i++) - '0');
    if (v <= 0) return false;
    ++got;
  }
  return got == wanted;
}

bool DcxTable(TProbe& P) {
  if (P.U32LE(0) != 0x3ADE68B1u || P.Size() < 8) return false;
  // Up to 1023 page offsets follow, ended by 0.
  for (int64_t i = 0; i < 1023; ++i) {
    uint8_t b[4];
    if (P.Read(4 + i * 4, b, 4) != 4) return i > 0;
    uint32_t off = uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    if (off == 0) return i > 0;
    if (int64_t(off) >= P.Size()) return false;
  }
  return true;
}

bool WindowsMetafile(const TProbe& P) {
  int64_t h = P.U32LE(0) == 0x9AC6CDD7u ? 22 : 0;
  return P.Size() >= h + 18 && P.U16LE(h) == 1 && P.U16LE(h + 2) == 9 && P.U16LE(h + 16) == 0;
}

bool PhotoshopHeader(const TProbe& P) {
  if (!P.Has(0, "8BPS") || P.Size() < 26) return false;
  uint32_t version = P.U16BE(4), channels = P.U16BE(12), depth = P.U16BE(22), mode = P.U16BE(24);
  return (version == 1 || version == 2) && channels >= 1 && channels <= 24 &&
         ((depth >= 1 && depth <= 16) || depth == 32) && mode < 10;
}

bool JPEGMarkerNearStart(const TProbe& P) {
  for (int64_t i = 0; i < 150; ++i)
    if (P.At(i) == 0xFF && P.At(i + 1) == 0xD8 && P.At(i + 2) == 0xFF) return true;
  return false;
}

bool ContainsWithin(const TProbe& P, const char* Text, int64_t Limit) {
  size_t n = std::strlen(Text);
  for (int64_t i = 0; i + int64_t(n) <= Limit; ++i)
    if (P.Has(i, Text, n)) return true;
  return false;
}

// A device-independent bitmap without its file header (the clipboard's
// form): an info header of a known size, one plane, a bit count and a
// compression the format defines.
bool BareDibHeader(TProbe& P) {
  const uint32_t size = P.U32LE(0);
  if (size != 40 && size != 52 && size != 56 && size != 108 && size != 124) return false;
  if (P.Size() < int64_t(size) || int32_t(P.U32LE(4)) <= 0 || P.U32LE(8) == 0 || P.U16LE(12) != 1) return false;
  const uint32_t bits = P.U16LE(14), compression = P.U32LE(16);
  const bool knownBits = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  return knownBits && compression <= 6;
}

// The tests after the TIFF classification, in order.
TIOFileType DetectOther(TProbe& P) {
  static const char kPng[] = "\x89PNG\r\n\x1a\n";
  if (P.Size() > 8 && P.Has(0, kPng, 8)) return ioPNG;
  if (P.Has(128, "DICM")) return ioDICOM;
  if (IconDirectory(P, 1)) return ioICO;
  if (IconDirectory(P, 2)) return ioCUR;
  if (TargaHeader(P)) return ioTGA;
  if (PortableAnyMap(P)) return ioPXM;
  static const char kJp2[] = "\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A";
  if (P.Has(0, kJp2, 12)) return ioJP2;
  if (P.Has(0, "\xFF\x4F\xFF\x51", 4)) return ioJ2K;
  if (P.Has(0, "RIFF") && P.Has(8, "AVI ")) return ioAVI;
  if (DcxTable(P)) return ioDCX;
  if (WindowsMetafile(P)) return ioWMF;
  if (P.U32LE(0) == 1 && P.Has(40, " EMF")) return ioEMF;
  if (PhotoshopHeader(P)) return ioPSD;
  // Vector objects (and so the vector and combined files) are not supported.
  if (P.Has(0, "PAGROVELAYERS") && int32_t(P.U32LE(13)) > 0) return ioLYR;
  if (!CameraRawSignature(P) && JPEGMarkerNearStart(P)) return ioJPEG;
  if (P.Size() > 14 && P.At(0) == 0x42 && P.At(1) == 0x4D) return ioBMP;
  // An OS/2 bitmap array: its header, then the first file's.
  if (P.Size() > 28 && P.Has(0, "BA") && P.Has(14, "BM")) return ioBMP;
  if (BareDibHeader(P)) return ioBMP;
  for (const auto& e : TPgFileFormatRegistry::Instance().Entries()) {
    if (!e->TryFunction) continue;
    P.Rewind();
    if (e->TryFunction(P.Stream(), e->FileType)) return e->FileType;
  }
  if (ContainsWithin(P, "%PDF-", 1024)) return ioPDF;
  // No camera-raw, WebP or platform-imaging engine and no archive plug-in
  // is part of this system; only the SVG text test remains.
  if (ContainsWithin(P, "<svg", 500)) return ioSVG;
  return ioUnknown;
}

}  // namespace

TIOFileType DetectStreamFileType(TPgStream& Stream) {
  TProbe p(Stream);
  int64_t size = p.Size();
  if (size > 12 && p.Has(0, "JFIF", 5)) return ioJPEG;
  if (size > 13 && p.Has(0, "GIF")) return ioGIF;
  if (size > 12 && p.Has(0, "PCX2", 5)) return ioPCX;
  if (size > 4 && p.Has(0, "PCX", 4)) return ioPCX;
  if (size > 128 && p.At(0) == 0x0A && p.At(1) <= 5) return ioPCX;
  if (size > 12 && p.Has(0, "TIFF", 5)) return ioTIFF;
  TTIFFLook tiff = LookAtTIFF(p);
  if (tiff.Structured && tiff.HDPhoto) return ioHDP;
  if (tiff.IsTIFF && !tiff.CameraRaw && !p.Has(128, "DICM")) return CameraRawSignature(p) ? ioRAW : ioTIFF;
  return DetectOther(p);
}

}  // namespace pg
