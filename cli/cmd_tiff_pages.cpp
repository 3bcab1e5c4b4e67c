#include "cli/cmd_tiff_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/page_pool.h"
#include "io/imageio.h"
#include "io/registry.h"
#include "tiff/buffered_stream.h"


namespace pgcli {

pg::TIOFileType InputType(const std::string& File, std::string& Reason) {
  struct stat st {};
  pg::TPgFileStream f(File, pg::TPgFileStream::Mode::Read);
  if (!f.IsOpen() || (::fstat(f.Fd(), &st) == 0 && S_ISDIR(st.st_mode))) {
    Reason = pg::PgOpenFailure(File);
    return pg::ioUnknown;
  }
  // Content the detection does not know goes to the TIFF reader, which says
  // what is wrong with it.
  const pg::TIOFileType type = pg::DetectFileType(File, pg::pgdmPlain);
  return type == pg::ioUnknown ? pg::ioTIFF : type;
}

void ReadImagePage(const std::string& File, pg::TIOFileType Type, int32_t Page, TPageRead& Out) {
  Out.PageCount = 1;
  Out.Found = Page == 0;
  if (!Out.Found) {
    Out.Ok = false;
    Out.Reason = "no page " + std::to_string(Page);
    return;
  }
  pg::TPgImageIO io;
  io.SetAttachedPgBitmap(&Out.Bitmap);
  Out.Ok = io.LoadFromFile(File, Type);
  io.SetAttachedPgBitmap(nullptr);
  Out.Reason = Out.Ok ? std::string() : io.FailureReason().empty() ? "cannot be read" : io.FailureReason();
  Out.Params.Assign(io.Params());
}

std::unique_ptr<pg::TPgStream> OpenInput(const std::string& Path, std::string& Error) {
  auto f = std::make_unique<pg::TPgFileStream>(Path, pg::TPgFileStream::Mode::Read);
  if (!f->IsOpen()) {
    Error = "cannot open '" + Path + "'";
    return nullptr;
  }
  return f;
}

bool IndexTiffPages(pg::TPgStream& Stream, pg::TPgTiffDirectoryIndex& Dirs, std::string& Error) {
  if (!Dirs.Build(Stream, 0)) {
    Error = "not a TIFF file";
    return false;
  }
  if (Dirs.PageCount() == 0) {
    Error = "no pages";
    return false;
  }
  return true;
}

void ReadTiffPage(pg::TPgStream& Stream, int32_t Index, bool ParamsOnly, TPageRead& Out,
                  const pg::TPgTiffDirectoryIndex* Dirs) {
  // Through an index the reader seeks to the page's directory itself; a
  // seek to 0 first would only cost a buffer fill at the header. A buffered
  // stream is filled from a little before the directory instead, where
  // writers put its out-of-line values, so that one fill holds them too.
  Stream.Seek(Dirs == nullptr ? 0 : Dirs->TagsReadStart(Index));
  pg::TTIFFPageRequest request;
  request.Page = Index;
  request.ParamsOnly = ParamsOnly;
  request.IgnoreAlpha = ParamsOnly;
  request.DirectoryIndex = Dirs;
  pg::TIFFReadPage(Stream, request, Out);
  if (Out.Ok && !Out.Found) {
    Out.Ok = false;
    Out.Reason = "no page " + std::to_string(Index);
  }
}

namespace {

// A worker's own way into the file: a parameters-only read goes through a
// small buffer (a page's directory and its values lie close together, and
// no read reaches the strips).
struct TPageInput {
  std::unique_ptr<pg::TPgStream> File;
  std::unique_ptr<pg::TPgBufferedReadStream> Buffer;
  pg::TPgStream* Stream = nullptr;

  bool Open(const std::string& Path, bool Buffered, std::string& Error) {
    if (!File) File = OpenInput(Path, Error);
    if (!File) return false;
    if (Buffered) Buffer = std::make_unique<pg::TPgBufferedReadStream>(*File, false, pg::TPgTiffDirectoryIndex::kTagsBuffer);
    Stream = Buffered ? static_cast<pg::TPgStream*>(Buffer.get()) : File.get();
    return true;
  }
};

}  // namespace

bool ForEachTiffPage(const std::string& Path, bool ParamsOnly, std::string& Error,
                     const std::function<void(int32_t, const TPageRead&)>& Visit) {
  TPageInput first;
  if (!first.Open(Path, ParamsOnly, Error)) return false;
  pg::TPgTiffDirectoryIndex dirs;
  if (!IndexTiffPages(*first.Stream, dirs, Error)) return false;
  const int32_t pages = dirs.PageCount();
  if (ParamsOnly) {
    // Reading tags takes microseconds a page: handing pages to workers would
    // cost more than it saves, so they are read in order on this thread.
    TPageRead r;
    for (int32_t i = 0; i < pages; ++i) {
      r = TPageRead();
      ReadTiffPage(*first.Stream, i, true, r, &dirs);
      Visit(i, r);
    }
    return true;
  }
  std::vector<TPageInput> inputs(static_cast<size_t>(pg::PgPageWorkers(pages)));
  inputs[0] = std::move(first);
  std::vector<TPageRead> reads(static_cast<size_t>(pages));
  auto cost = [&](int64_t i) -> int64_t {
    // The pixels a page holds while it is decoded, from its tags.
    TPageRead probe;
    ReadTiffPage(*inputs[0].Stream, int32_t(i), true, probe, &dirs);
    if (!probe.Ok) return 0;
    const pg::TTIFFPageHeader& h = probe.Page;
    return (h.ImageWidth * h.BitsPerSample * h.SamplesPerPixel + 7) / 8 * h.ImageHeight;
  };
  auto read = [&](int64_t i, int w) {
    TPageInput& in = inputs[size_t(w)];
    TPageRead& r = reads[size_t(i)];
    if (in.Stream == nullptr && !in.Open(Path, ParamsOnly, r.Reason)) return;
    ReadTiffPage(*in.Stream, int32_t(i), ParamsOnly, r, &dirs);
    r.Bitmap.FreeImage();
    r.Mask.reset();
  };
  auto visit = [&](int64_t i) {
    Visit(int32_t(i), reads[size_t(i)]);
    reads[size_t(i)] = TPageRead();
    return true;
  };
  pg::PgRunPages(pages, {}, cost, read, visit);
  return true;
}

}  // namespace pgcli
