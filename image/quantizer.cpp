// Colour reduction: exact palette, gray ramp, NeuQuant and variance-based box
// splitting.
#include "image/quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/rounding.h"
#include "base/settings.h"
#include "image/bitmap.h"

namespace pg {

namespace {

inline uint32_t Key(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

}  // namespace

// ---------------------------------------------------------------------------
// A fixed open-addressing table of at most 256 colours, each with a byte
// value. 512 slots keep the load at one half or less, so a probe sequence is
// short and always ends at an empty slot.
class TPgQuantizer::TColorHash {
 public:
  static constexpr int kSlots = 512;
  TColorHash() { fKeys.fill(kEmpty); }

  /// The value of key, -1 when absent.
  int Find(uint32_t key) const {
    for (uint32_t i = Hash(key);; i = (i + 1) & (kSlots - 1)) {
      if (fKeys[i] == kEmpty) return -1;
      if (fKeys[i] == key) return fValues[i];
    }
  }
  /// Adds key with value unless key is present (the first value stays).
  void Insert(uint32_t key, uint8_t value) {
    for (uint32_t i = Hash(key);; i = (i + 1) & (kSlots - 1)) {
      if (fKeys[i] == key) return;
      if (fKeys[i] == kEmpty) {
        fKeys[i] = key;
        fValues[i] = value;
        ++fCount;
        return;
      }
    }
  }
  int Count() const { return fCount; }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // colours use only the low 24 bits
  static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> (32 - 9); }
  std::array<uint32_t, kSlots> fKeys;
  std::array<uint8_t, kSlots> fValues{};
  int fCount = 0;
};

// ---------------------------------------------------------------------------
// NeuQuant (A. Dekker, 1994): a one-dimensional Kohonen network of NCol
// neurons trained on a sample of the pixels, in the fixed-point arithmetic of
// the published method.
class TPgQuantizer::TNeuQuant {
 public:
  static constexpr int kNetBiasShift = 4;
  static constexpr int kIntBiasShift = 16;
  static constexpr int kIntBias = 1 << kIntBiasShift;
  static constexpr int kGammaShift = 10;
  static constexpr int kBetaShift = 10;
  static constexpr int kBeta = kIntBias >> kBetaShift;
  static constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
  static constexpr int kRadiusBiasShift = 6;
  static constexpr int kRadiusDec = 30;
  static constexpr int kAlphaBiasShift = 10;
  static constexpr int kInitAlpha = 1 << kAlphaBiasShift;
  static constexpr int kRadBiasShift = 8;
  static constexpr int kRadBias = 1 << kRadBiasShift;
  static constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);
  static constexpr int kCycles = 100;

  TNeuQuant(int netSize, int sampleFactor) : fSize(netSize), fFactor(sampleFactor) {
    fNet.resize(netSize);
    fBias.assign(netSize, 0);
    fFreq.assign(netSize, kIntBias / netSize);
    fDist.resize(netSize);
    fBiasDist.resize(netSize);
    for (auto& channel : fTrain) channel.resize(netSize);
    for (int i = 0; i < netSize; ++i) {
      const int v = (i << (kNetBiasShift + 8)) / netSize;
      fTrain[0][i] = fTrain[1][i] = fTrain[2][i] = v;
    }
  }

  void Learn(const TPgBaseBitmap& img);
  void WriteColorMap(TRGB* map);
  void BuildIndex();
  /// The entry number of the neuron nearest to (b, g, r) by the sum of
  /// absolute differences; the lowest entry number among equals.
  int Search(int b, int g, int r) const;
  /// The same answer from the candidate list of the colour's cell.
  int SearchCell(int b, int g, int r);

 private:
  int Contest(int b, int g, int r);
  void AlterSingle(int alpha, int i, int b, int g, int r);
  void AlterNeighbours(int rad, int i, int b, int g, int r);
  void SetRadPower(int rad, int alpha);

  int fSize;
  int fFactor;
  // Training state, one array per quantity so that the update of every
  // neuron in Contest vectorises. The 32-bit fixed-point values of the
  // published method stay in range: frequencies within 0..2^16 plus the
  // winner's gain, biases within about 2^26 either way.
  std::array<std::vector<int32_t>, 3> fTrain;  // blue, green, red << 4
  std::vector<int32_t> fBias, fFreq, fDist, fBiasDist;
  // The trained network for searching: b, g, r, entry number.
  std::vector<std::array<int, 4>> fNet;
  std::vector<int64_t> fRadPower;
  std::array<int, 256> fNetIndex{};
  // Per 8 x 8 x 8 cell of colour space (built on first use): the neurons that
  // can be nearest to some colour of the cell, as a range of fCandidates.
  std::vector<int32_t> fCellFirst;
  std::vector<uint16_t> fCellCount;
  std::vector<uint8_t> fCandidates;
  void BuildCell(int cell);
};

// The neuron nearest to the sample, and the one nearest after the bias that
// favours rarely chosen neurons (returned); every frequency decays and every
// bias grows, the nearest neuron's frequency grows and its bias shrinks.
int TPgQuantizer::TNeuQuant::Contest(int b, int g, int r) {
  const int32_t* __restrict B = fTrain[0].data();
  const int32_t* __restrict G = fTrain[1].data();
  const int32_t* __restrict R = fTrain[2].data();
  int32_t* __restrict bias = fBias.data();
  int32_t* __restrict freq = fFreq.data();
  int32_t* __restrict dist = fDist.data();
  int32_t* __restrict bdist = fBiasDist.data();
  for (int i = 0; i < fSize; ++i) {
    const int32_t d = std::abs(B[i] - b) + std::abs(G[i] - g) + std::abs(R[i] - r);
    dist[i] = d;
    bdist[i] = d - (bias[i] >> (kIntBiasShift - kNetBiasShift));
    const int32_t betafreq = freq[i] >> kBetaShift;
    freq[i] -= betafreq;
    bias[i] += betafreq << kGammaShift;
  }
  int bestpos = 0, bestbiaspos = 0;
  int32_t bestd = dist[0], bestbiasd = bdist[0];
  for (int i = 1; i < fSize; ++i) {
    if (dist[i] < bestd) {
      bestd = dist[i];
      bestpos = i;
    }
    if (bdist[i] < bestbiasd) {
      bestbiasd = bdist[i];
      bestbiaspos = i;
    }
  }
  freq[bestpos] += kBeta;
  bias[bestpos] -= kBetaGamma;
  return bestbiaspos;
}

void TPgQuantizer::TNeuQuant::AlterSingle(int alpha, int i, int b, int g, int r) {
  const int v[3] = {b, g, r};
  for (int c = 0; c < 3; ++c) fTrain[c][i] -= (alpha * (fTrain[c][i] - v[c])) / kInitAlpha;
}

void TPgQuantizer::TNeuQuant::AlterNeighbours(int rad, int i, int b, int g, int r) {
  const int lo = std::max(i - rad, -1);
  const int hi = std::min(i + rad, fSize);
  const int v[3] = {b, g, r};
  int j = i + 1, k = i - 1, m = 1;
  auto move = [&](int n, int64_t a) {
    for (int c = 0; c < 3; ++c) fTrain[c][n] -= int32_t((a * (fTrain[c][n] - v[c])) / kAlphaRadBias);
  };
  while (j < hi || k > lo) {
    const int64_t a = fRadPower[m++];
    if (j < hi) move(j++, a);
    if (k > lo) move(k--, a);
  }
}

void TPgQuantizer::TNeuQuant::SetRadPower(int rad, int alpha) {
  fRadPower.assign(size_t(std::max(rad, 1)), 0);
  for (int i = 0; i < rad; ++i)
    fRadPower[i] = int64_t(alpha) * (((int64_t(rad) * rad - int64_t(i) * i) * kRadBias) / (int64_t(rad) * rad));
}

void TPgQuantizer::TNeuQuant::Learn(const TPgBaseBitmap& img) {
  const int width = img.Width();
  const int64_t pixels = int64_t(width) * img.Height();
  const int alphadec = 30 + (fFactor - 1) / 3;
  const int64_t samples = pixels / fFactor;
  const int64_t delta = std::max<int64_t>(samples / kCycles, 1);
  int alpha = kInitAlpha;
  int radius = (fSize >> 3) << kRadiusBiasShift;
  int rad = radius >> kRadiusBiasShift;
  if (rad <= 1) rad = 0;
  SetRadPower(rad, alpha);

  int64_t step = 503;
  for (int64_t prime : {499, 491, 487})
    if ((3 * pixels) % prime != 0) {
      step = prime;
      break;
    }
  int64_t p = 0;
  int lastRow = -1;
  const uint8_t* row = nullptr;
  for (int64_t i = 0; i < samples;) {
    const int y = int(p / width), x = int(p % width);
    if (y != lastRow) {
      row = img.Scanline(y);
      lastRow = y;
    }
    const uint8_t* px = row + size_t(x) * 3;
    const int b = px[0] << kNetBiasShift, g = px[1] << kNetBiasShift, r = px[2] << kNetBiasShift;
    const int j = Contest(b, g, r);
    AlterSingle(alpha, j, b, g, r);
    if (rad != 0) AlterNeighbours(rad, j, b, g, r);
    p += step;
    if (p >= pixels) p -= pixels;
    if (++i % delta == 0) {
      alpha -= alpha / alphadec;
      radius -= radius / kRadiusDec;
      rad = radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
      SetRadPower(rad, alpha);
    }
  }
}

void TPgQuantizer::TNeuQuant::WriteColorMap(TRGB* map) {
  for (int i = 0; i < fSize; ++i) {
    auto& n = fNet[i];
    for (int c = 0; c < 3; ++c) {
      const int v = fTrain[c][i];
      n[c] = v >= 4088 ? 255 : std::max(0, (v + 8) >> kNetBiasShift);
    }
    n[3] = i;
    map[i] = TRGB{uint8_t(n[0]), uint8_t(n[1]), uint8_t(n[2])};
  }
}

// Sorts the network by green (selection sort, as published) and indexes it:
// fNetIndex[g] is where the search for green g starts.
void TPgQuantizer::TNeuQuant::BuildIndex() {
  const int maxpos = fSize - 1;
  int previous = 0, start = 0;
  for (int i = 0; i < fSize; ++i) {
    int smallpos = i, smallval = fNet[i][1];
    for (int j = i + 1; j < fSize; ++j)
      if (fNet[j][1] < smallval) {
        smallpos = j;
        smallval = fNet[j][1];
      }
    if (smallpos != i) std::swap(fNet[i], fNet[smallpos]);
    if (smallval != previous) {
      fNetIndex[previous] = (start + i) >> 1;
      for (int j = previous + 1; j < smallval; ++j) fNetIndex[j] = i;
      previous = smallval;
      start = i;
    }
  }
  fNetIndex[previous] = (start + maxpos) >> 1;
  for (int j = previous + 1; j < 256; ++j) fNetIndex[j] = maxpos;
}

// Nearest neuron by the sum of absolute differences, walking both ways from
// the index entry of the green value until green alone is farther than the
// best distance found. Equal distances go to the lowest entry number, so the
// walk goes on while green alone is no farther than the best.
int TPgQuantizer::TNeuQuant::Search(int b, int g, int r) const {
  int bestd = 1000, best = 0;
  int i = fNetIndex[g], j = i - 1;
  auto consider = [&](const std::array<int, 4>& p, int dg) {
    const int dist = dg + std::abs(p[0] - b) + std::abs(p[2] - r);
    if (dist < bestd || (dist == bestd && p[3] < best)) {
      bestd = dist;
      best = p[3];
    }
  };
  while (i < fSize || j >= 0) {
    if (i < fSize) {
      const auto& p = fNet[i];
      const int dg = p[1] - g;
      if (dg > bestd) i = fSize;
      else {
        ++i;
        consider(p, std::abs(dg));
      }
    }
    if (j >= 0) {
      const auto& p = fNet[j];
      const int dg = g - p[1];
      if (dg > bestd) j = -1;
      else {
        --j;
        consider(p, std::abs(dg));
      }
    }
  }
  return best;
}

// A neuron can be nearest to a colour of the cell only when its nearest
// distance to the cell is no more than the smallest farthest distance of
// any neuron to the cell.
void TPgQuantizer::TNeuQuant::BuildCell(int cell) {
  const int lo[3] = {(cell >> 10) * 8, ((cell >> 5) & 31) * 8, (cell & 31) * 8};
  std::vector<int> nearest(fSize);
  int bound = INT32_MAX;
  for (int i = 0; i < fSize; ++i) {
    int dmin = 0, dmax = 0;
    for (int c = 0; c < 3; ++c) {
      const int v = fNet[i][c], l = lo[c], h = lo[c] + 7;
      dmin += v < l ? l - v : (v > h ? v - h : 0);
      dmax += std::max(std::abs(v - l), std::abs(v - h));
    }
    nearest[i] = dmin;
    bound = std::min(bound, dmax);
  }
  fCellFirst[cell] = int32_t(fCandidates.size());
  for (int i = 0; i < fSize; ++i)
    if (nearest[i] <= bound) fCandidates.push_back(uint8_t(i));
  fCellCount[cell] = uint16_t(fCandidates.size() - size_t(fCellFirst[cell]));
}

int TPgQuantizer::TNeuQuant::SearchCell(int b, int g, int r) {
  if (fCellFirst.empty()) {
    fCellFirst.assign(32768, -1);
    fCellCount.assign(32768, 0);
  }
  const int cell = (b >> 3) << 10 | (g >> 3) << 5 | (r >> 3);
  if (fCellFirst[cell] < 0) BuildCell(cell);
  const uint8_t* c = fCandidates.data() + fCellFirst[cell];
  int bestd = INT32_MAX, best = 0;
  for (int k = 0; k < fCellCount[cell]; ++k) {
    const auto& p = fNet[c[k]];
    const int dist = std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r);
    if (dist < bestd || (dist == bestd && p[3] < best)) {
      bestd = dist;
      best = p[3];
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Variance-based box splitting on a 32 x 32 x 32 histogram of the top five
// bits of red, green and blue.
class TPgQuantizer::TBoxSplitter {
 public:
  explicit TBoxSplitter(const TPgBaseBitmap& img);
  /// Writes NCol palette entries (entries after the boxes found are black)
  /// and fills the 32768-cell lookup table.
  void Build(int ncol, TRGB* map, std::vector<uint8_t>& table);

 private:
  struct Box {
    int lo[3], hi[3];  // [lo, hi) per axis: red, green, blue
    uint64_t count = 0;
    double mean[3] = {0, 0, 0};
    double error = 0;
  };
  static int Cell(int r, int g, int b) { return r * 1024 + g * 32 + b; }
  /// Counts, one-dimensional histograms, tightened bounds, means and error.
  bool Measure(Box& box, std::array<std::array<uint64_t, 32>, 3>& h) const;
  bool Split(const Box& box, Box& a, Box& b) const;
  int BestCut(const Box& box, const std::array<uint64_t, 32>& h, int axis) const;

  std::vector<uint32_t> fHist;
  double fPixels = 1;
};

TPgQuantizer::TBoxSplitter::TBoxSplitter(const TPgBaseBitmap& img) : fHist(32768, 0) {
  const int w = img.Width();
  for (int y = 0; y < img.Height(); ++y) {
    const uint8_t* p = img.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) ++fHist[Cell(p[2] >> 3, p[1] >> 3, p[0] >> 3)];
  }
  fPixels = std::max(1.0, double(w) * img.Height());
}

bool TPgQuantizer::TBoxSplitter::Measure(Box& box, std::array<std::array<uint64_t, 32>, 3>& h) const {
  for (auto& a : h) a.fill(0);
  box.count = 0;
  for (int r = box.lo[0]; r < box.hi[0]; ++r)
    for (int g = box.lo[1]; g < box.hi[1]; ++g)
      for (int b = box.lo[2]; b < box.hi[2]; ++b) {
        const uint32_t n = fHist[Cell(r, g, b)];
        if (n == 0) continue;
        h[0][r] += n;
        h[1][g] += n;
        h[2][b] += n;
        box.count += n;
      }
  if (box.count == 0) return false;
  box.error = 0;
  for (int a = 0; a < 3; ++a) {
    int lo = 31, hi = 0;
    double s = 0, s2 = 0;
    for (int v = box.lo[a]; v < box.hi[a]; ++v) {
      if (h[a][v] == 0) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      s += double(v) * double(h[a][v]);
      s2 += double(v) * v * double(h[a][v]);
    }
    box.lo[a] = lo;
    box.hi[a] = hi + 1;
    box.mean[a] = s / double(box.count);
    box.error += s2 - box.mean[a] * box.mean[a] * double(box.count);
  }
  box.error /= fPixels;
  return true;
}

// The cut g (values <= g go to the lower part) that maximises the
// between-part variance s / (count - s) * (mean - t)^2, t the mean of the
// lower part; -1 when the axis cannot be cut.
int TPgQuantizer::TBoxSplitter::BestCut(const Box& box, const std::array<uint64_t, 32>& h, int axis) const {
  const int lo = box.lo[axis], hi = box.hi[axis];
  if (hi - lo < 2) return -1;
  const double mean = box.mean[axis];
  const int first = std::max(lo, int(PgRoundEven((lo + mean) / 2)));
  const int last = std::min(hi - 2, int(PgRoundEven((hi + mean) / 2)));
  uint64_t s = 0;
  double sum = 0;
  for (int v = lo; v < first; ++v) {
    s += h[v];
    sum += double(v) * double(h[v]);
  }
  int best = -1;
  double bestScore = -1;
  for (int g = first; g <= last; ++g) {
    s += h[g];
    sum += double(g) * double(h[g]);
    if (s >= box.count) break;
    if (s == 0) continue;
    const double t = sum / double(s);
    const double score = double(s) / double(box.count - s) * (mean - t) * (mean - t);
    if (score > bestScore) {
      bestScore = score;
      best = g;
    }
  }
  return best;
}

bool TPgQuantizer::TBoxSplitter::Split(const Box& box, Box& lower, Box& upper) const {
  std::array<std::array<uint64_t, 32>, 3> h{}, hp{};
  Box probe = box;
  Measure(probe, h);
  double bestError = -1;
  for (int axis = 0; axis < 3; ++axis) {
    const int cut = BestCut(box, h[axis], axis);
    if (cut < 0) continue;
    Box a = box, b = box;
    a.hi[axis] = cut + 1;
    b.lo[axis] = cut + 1;
    if (!Measure(a, hp) || !Measure(b, hp)) continue;
    if (bestError < 0 || a.error + b.error < bestError) {
      bestError = a.error + b.error;
      lower = a;
      upper = b;
    }
  }
  return bestError >= 0;
}

void TPgQuantizer::TBoxSplitter::Build(int ncol, TRGB* map, std::vector<uint8_t>& table) {
  std::vector<Box> boxes(1);
  std::array<std::array<uint64_t, 32>, 3> h{};
  Box& all = boxes[0];
  for (int a = 0; a < 3; ++a) {
    all.lo[a] = 0;
    all.hi[a] = 32;
  }
  if (!Measure(all, h)) boxes.clear();
  while (int(boxes.size()) < ncol) {
    int pick = -1;
    for (int i = 0; i < int(boxes.size()); ++i)
      if (boxes[i].error > 0 && (pick < 0 || boxes[i].error > boxes[pick].error)) pick = i;
    if (pick < 0) break;
    Box lower, upper;
    if (!Split(boxes[pick], lower, upper)) {
      boxes[pick].error = 0;
      continue;
    }
    boxes[pick] = lower;
    boxes.push_back(upper);
  }
  table.assign(32768, 0);
  for (int i = 0; i < ncol; ++i) map[i] = TRGB{0, 0, 0};
  for (int i = 0; i < int(boxes.size()); ++i) {
    const Box& b = boxes[i];
    auto chan = [&](int a) { return uint8_t(int(PgRoundEven(b.mean[a])) * 8); };
    map[i] = TRGB{chan(2), chan(1), chan(0)};
    for (int r = b.lo[0]; r < b.hi[0]; ++r)
      for (int g = b.lo[1]; g < b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl < b.hi[2]; ++bl) table[Cell(r, g, bl)] = uint8_t(i);
  }
}

// ---------------------------------------------------------------------------

bool PgIsGrayImage(const TPgBaseBitmap& Bmp) {
  const int w = Bmp.Width();
  switch (Bmp.PixelFormat()) {
    case pg8p:
      for (int i = 0; i < 256; ++i) {
        const TRGB c = Bmp.Palette(i);
        if (c.r != c.g || c.g != c.b) return false;
      }
      return true;
    case pg24RGB:
    case pg32RGB: {
      const int n = Bmp.PixelFormat() == pg24RGB ? 3 : 4;
      for (int y = 0; y < Bmp.Height(); ++y) {
        const uint8_t* p = Bmp.Scanline(y);
        for (int x = 0; x < w; ++x, p += n)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    }
    case pg48RGB:
      for (int y = 0; y < Bmp.Height(); ++y) {
        const uint8_t* p = Bmp.Scanline(y);
        for (int x = 0; x < w; ++x, p += 6)
          if (std::memcmp(p, p + 2, 2) != 0 || std::memcmp(p + 2, p + 4, 2) != 0) return false;
      }
      return true;
    default:
      return true;
  }
}

TPgQuantizer::TPgQuantizer(const TPgBaseBitmap& SrcBitmap, TRGB* ColorMap, int NCol, bool AlwaysSubSample)
    : fNCol(std::clamp(NCol, 1, 256)) {
  const bool empty = SrcBitmap.Width() <= 0 || SrcBitmap.Height() <= 0;
  fGrayScale = !AlwaysSubSample && !empty && PgIsGrayImage(SrcBitmap);
  const TPgPixelFormat f = SrcBitmap.PixelFormat();
  if (empty) return;
  if (!fGrayScale && f == pg24RGB) {
    if (BuildExact(SrcBitmap, ColorMap)) return;
    fMethod = ChooseMethod();
    fFoundColors = fNCol;
    if (fMethod == 0) {
      const auto& s = PgGlobalSettings();
      const int64_t pixels = int64_t(SrcBitmap.Width()) * SrcBitmap.Height();
      int factor;
      if (s.ColorReductionQuality >= 0)
        factor = int((100 - std::min(s.ColorReductionQuality, 100)) / 100.0 * 29) + 1;
      else if (pixels < 2000)
        factor = 1;
      else
        factor = int(std::clamp(PgRoundEven((13.0 * double(pixels) - 26000.0) / 148000.0 + 2.0), 1.0, 30.0));
      fNeuQuant = std::make_unique<TNeuQuant>(fNCol, factor);
      fNeuQuant->Learn(SrcBitmap);
      fNeuQuant->WriteColorMap(ColorMap);
      fNeuQuant->BuildIndex();
      fKind = TKind::NeuQuant;
    } else {
      TBoxSplitter(SrcBitmap).Build(fNCol, ColorMap, fBoxTable);
      fKind = TKind::Boxes;
    }
  } else if (f == pg8p) {
    BuildSourcePalette(SrcBitmap, ColorMap);
  } else if (fGrayScale) {
    BuildGrayRamp(ColorMap);
  }
}

TPgQuantizer::~TPgQuantizer() = default;

int TPgQuantizer::ChooseMethod() const {
  const int a = PgGlobalSettings().ColorReductionAlgorithm;
  if (a == 0 || a == 1) return a;
  return fNCol < 128 ? 1 : 0;
}

bool TPgQuantizer::BuildExact(const TPgBaseBitmap& Src, TRGB* ColorMap) {
  auto table = std::make_unique<TColorHash>();
  std::array<TRGB, 256> colors;
  const int w = Src.Width();
  uint32_t last = 0xFFFFFFFFu;
  for (int y = 0; y < Src.Height(); ++y) {
    const uint8_t* p = Src.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      const uint32_t k = Key(p[2], p[1], p[0]);
      if (k == last) continue;  // runs of one colour are the common case
      last = k;
      if (table->Find(k) >= 0) continue;
      if (table->Count() == fNCol) return false;
      colors[table->Count()] = TRGB{p[0], p[1], p[2]};
      table->Insert(k, uint8_t(table->Count()));
    }
  }
  fFoundColors = table->Count();
  std::copy(colors.begin(), colors.begin() + fFoundColors, ColorMap);
  fExact = std::move(table);
  fKind = TKind::Exact;
  return true;
}

// A ramp needs two ends: with NCol 1 it is black and white (two entries).
void TPgQuantizer::BuildGrayRamp(TRGB* ColorMap) {
  const int n = std::max(fNCol, 2);
  for (int i = 0; i < n; ++i) {
    const uint8_t v = uint8_t(std::trunc(i * 255.0 / (n - 1) + 0.5));
    ColorMap[i] = TRGB{v, v, v};
  }
  fFoundColors = n;
  fKind = TKind::GrayRamp;
}

// Colours map to the first palette entry that holds them.
void TPgQuantizer::BuildSourcePalette(const TPgBaseBitmap& Src, TRGB* ColorMap) {
  fExact = std::make_unique<TColorHash>();
  for (int i = 0; i < 256; ++i) {
    const TRGB c = Src.Palette(i);
    if (i < fNCol) ColorMap[i] = c;
    fExact->Insert(Key(c.r, c.g, c.b), uint8_t(i));
  }
  fFoundColors = fNCol;
  fKind = TKind::SourcePalette;
}

int TPgQuantizer::RGBIndex(TRGB Value) const {
  switch (fKind) {
    case TKind::Exact: return fExact->Find(Key(Value.r, Value.g, Value.b));
    case TKind::GrayRamp: return Value.r * fFoundColors / 256;
    case TKind::NeuQuant: return fNeuQuant->Search(Value.b, Value.g, Value.r);
    case TKind::Boxes: return fBoxTable[(Value.r >> 3) * 1024 + (Value.g >> 3) * 32 + (Value.b >> 3)];
    case TKind::SourcePalette: return std::max(0, fExact->Find(Key(Value.r, Value.g, Value.b)));
    default: return 0;
  }
}

void TPgQuantizer::IndexRow(const uint8_t* Row24, uint8_t* Indexes, int Width) {
  if (fKind == TKind::Boxes) {
    for (int x = 0; x < Width; ++x, Row24 += 3)
      Indexes[x] = fBoxTable[(Row24[2] >> 3) * 1024 + (Row24[1] >> 3) * 32 + (Row24[0] >> 3)];
    return;
  }
  // Runs of one colour are looked up once.
  auto runs = [&](auto Lookup) {
    uint32_t last = 0xFFFFFFFFu;
    uint8_t lastIndex = 0;
    for (int x = 0; x < Width; ++x, Row24 += 3) {
      const uint32_t k = Key(Row24[2], Row24[1], Row24[0]);
      if (k != last) {
        last = k;
        lastIndex = uint8_t(Lookup(Row24));
      }
      Indexes[x] = lastIndex;
    }
  };
  // NeuQuant: other pixels look through the few candidates of their colour
  // cell instead of walking the network.
  if (fKind == TKind::NeuQuant) return runs([&](const uint8_t* p) { return fNeuQuant->SearchCell(p[0], p[1], p[2]); });
  runs([&](const uint8_t* p) { return RGBIndex(TRGB{p[0], p[1], p[2]}); });
}

}  // namespace pg
