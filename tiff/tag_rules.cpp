#include "tiff/tag_rules.h"

#include <algorithm>
#include <array>

#include "image/ioparams_meta.h"
#include "tiff/tiff_types.h"

namespace pg {

namespace {

struct TTagEntry {
  uint16_t Tag;
  TTagClass Class;
};

using C = TTagClass;

// The page's directory, sorted by tag. Tags not listed are Kept.
constexpr TTagEntry kPageTags[] = {
    {254, C::Record},  {255, C::Storage}, {256, C::Storage}, {257, C::Storage}, {258, C::Storage},
    {259, C::Storage}, {262, C::Storage}, {263, C::Storage}, {264, C::Storage}, {265, C::Storage},
    {266, C::Storage}, {269, C::Record},  {270, C::Record},  {271, C::Record},  {272, C::Record},
    {273, C::Storage}, {274, C::Record},  {277, C::Storage}, {278, C::Storage}, {279, C::Storage},
    {280, C::Samples}, {281, C::Samples}, {282, C::Record},  {283, C::Record},  {284, C::Storage},
    {285, C::Record},  {286, C::Kept},    {287, C::Kept},  {288, C::Storage}, {289, C::Storage},
    {290, C::Samples}, {291, C::Samples}, {292, C::Storage}, {293, C::Storage}, {296, C::Record},
    {297, C::Record},  {301, C::Samples}, {305, C::Record},  {306, C::Record},  {315, C::Record},
    {317, C::Storage}, {318, C::Record},  {319, C::Record},  {320, C::Storage}, {321, C::Samples},
    {322, C::Storage}, {323, C::Storage}, {324, C::Storage}, {325, C::Storage}, {327, C::Storage},
    {330, C::Storage}, {332, C::Storage}, {333, C::Storage}, {334, C::Storage}, {336, C::Storage},
    {338, C::Storage}, {339, C::Storage}, {340, C::Samples}, {341, C::Samples}, {342, C::Samples},
    {347, C::Storage}, {512, C::Storage}, {513, C::Storage}, {514, C::Storage}, {515, C::Storage},
    {517, C::Storage}, {518, C::Storage}, {519, C::Storage}, {520, C::Storage}, {521, C::Storage},
    {529, C::Record},  {530, C::Storage}, {531, C::Record},  {532, C::Record},  {700, C::Record},
    {18246, C::Record}, {32932, C::Record}, {32995, C::Storage}, {32996, C::Storage}, {32997, C::Storage},
    {32998, C::Storage}, {33432, C::Record}, {33550, C::Geometry}, {33723, C::Record}, {33922, C::Geometry},
    {34264, C::Geometry}, {34377, C::Record}, {34665, C::Record}, {34675, C::Record}, {34853, C::Record},
    {37396, C::Record}, {37724, C::Record}, {40091, C::Record}, {40092, C::Record}, {40093, C::Record},
    {40094, C::Record}, {40095, C::Record}, {40965, C::Record}, {42112, C::Samples}, {42113, C::Samples},
};

// The EXIF sub-directory: the tags the record holds in fields. The maker
// note (37500) is a field too, but is kept raw when the record could not
// decode it (see the reader); GainControl (41991) is a field kept raw as
// well, so that it is written back with the type it was read with (EXIF
// says SHORT, libtiff's older field table RATIONAL).
constexpr uint16_t kExifRecordTags[] = {
    33434, 33437, 34850, 34855, 36864, 36867, 36868, 37122, 37377, 37378, 37379, 37380, 37381, 37382,
    37383, 37384, 37385, 37386, 37510, 37520, 37521, 37522, 40960, 40961, 40962, 40963, 40964, 40965,
    41486, 41487, 41488, 41492, 41493, 41495, 41728, 41729, 41986, 41987, 41988, 41989, 41990,
    41992, 41993, 41994, 41996, 42016, 42032, 42033, 42035, 42036, 42037, 42240,
};

// XPosition and YPosition (286, 287) are fields of the record too, but in
// whole units: they are kept raw as well, so that a fraction survives.

static_assert(std::is_sorted(std::begin(kPageTags), std::end(kPageTags),
                             [](const TTagEntry& a, const TTagEntry& b) { return a.Tag < b.Tag; }));
static_assert(std::is_sorted(std::begin(kExifRecordTags), std::end(kExifRecordTags)));

}  // namespace

TTagClass TIFFTagClass(uint16_t Tag, bool Exif) {
  if (Exif) {
    if (Tag == 37500) return C::Kept;
    return std::binary_search(std::begin(kExifRecordTags), std::end(kExifRecordTags), Tag) ? C::Record : C::Kept;
  }
  const auto* e = std::lower_bound(std::begin(kPageTags), std::end(kPageTags), Tag,
                                   [](const TTagEntry& a, uint16_t t) { return a.Tag < t; });
  return e != std::end(kPageTags) && e->Tag == Tag ? e->Class : C::Kept;
}

bool TagStillTrue(TTagClass Class, uint32_t Edits) {
  switch (Class) {
    case C::Storage: return false;
    case C::Geometry: return (Edits & kPgEditGeometry) == 0;
    case C::Samples: return (Edits & kPgEditPixels) == 0;
    case C::Image: return (Edits & (kPgEditPixels | kPgEditGeometry)) == 0;
    case C::Record:
    case C::Kept: return true;
  }
  return true;
}

}  // namespace pg
