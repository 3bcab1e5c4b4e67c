// Internal part of TPgMultiIO shared by its source files (multiio.cpp: the
// component and its frames; multiio_load.cpp: loading; multiio_save.cpp:
// saving): the pending rest of a load and a few small rules.
#pragma once

#include <future>
#include <thread>
#include <memory>
#include <string>

#include "io/multiio.h"
#include "io/tiff_page.h"

namespace pg::multiio_detail {

// Multi-page types with loaders or savers of their own that this system
// does not have.
inline bool OtherMultiPageType(TIOFileType T) {
  switch (T.Value) {
    case 2: case 6: case 7: case 15: case 17: case 18: case 19: case 28: case 8196: case 9222: case 8292:
      return true;
    default: return false;
  }
}

inline bool BlankName(const std::string& Name) { return Name.find_first_not_of(" \t") == std::string::npos; }

inline constexpr int64_t kReadBuffer = 65536;

}  // namespace pg::multiio_detail

namespace pg {

// The rest of a load's directory chain, walked on a thread of its own
// while page 0 is already a frame.
struct TPgMultiIO::TPendingLoad {
  struct TWalk {
    std::shared_ptr<const TPgTIFFSource> Source;  ///< null when the walk failed
    std::string Error;
  };
  TPgTIFFReadOptions Options;
  const TPgImageInfo* First = nullptr;  ///< the load's frame for page 0
  int Start = 0;                        ///< where that frame was put
  std::future<TWalk> Walk;
  std::thread Walker;  ///< the thread of the walk, joined when the load is done with
  TPendingLoad() = default;
  TPendingLoad(const TPendingLoad&) = delete;
  TPendingLoad& operator=(const TPendingLoad&) = delete;
  ~TPendingLoad() {
    if (Walker.joinable()) Walker.join();
  }
};

}  // namespace pg
