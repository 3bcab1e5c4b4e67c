#include "cli/cmd_doc.h"
#include "io/pdf_source.h"
#include "cli/cmd_tiff_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/page_pool.h"
#include "cli/cmd_doc.h"
#include "cli/cmd_stdio.h"
#include "cli/commands.h"
#include "io/page_range.h"
#include "io/imageio.h"
#include "io/registry.h"
#include "io/source_file.h"
#include "tiff/buffered_stream.h"
#include "tiff/codec/lzma.h"
#include "tiff/codec/zstd.h"
#include "tiff/directory_index.h"
#include "tiff/ifd_reader.h"
#include "tiff/read/strip_source.h"
#include "tiff/tiff_types.h"


namespace pgcli {

pg::TIOFileType InputType(const std::string& File, std::string& Reason) {
  struct stat st {};
  pg::TPgFileStream f(File, pg::TPgFileStream::Mode::Read);
  if (!f.IsOpen() || (::fstat(f.Fd(), &st) == 0 && S_ISDIR(st.st_mode))) {
    Reason = pg::PgOpenFailure(File);
    return pg::ioUnknown;
  }
  // Content of no type read here is named as a document's load names it:
  // by the reader of the type its name gives (the TIFF reader says what is
  // wrong with the file as it reads it), else as no type at all.
  const pg::TIOFileType type = pg::DetectFileType(File, pg::pgdmPlain);
  if (type != pg::ioUnknown) return type;
  const pg::TIOFileType named = pg::FileTypeFromExtension(File, true, false);
  if (named == pg::ioTIFF) return named;
  TPageRead r;
  if (named != pg::ioUnknown) ReadImagePage(File, named, 0, r);
  Reason = !r.Reason.empty() ? r.Reason : pg::PgOpenFailure(File);
  return pg::ioUnknown;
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

std::string WithoutName(const std::string& Reason, const std::string& File) {
  const std::string named = File + ": ";
  return Reason.compare(0, named.size(), named) == 0 ? Reason.substr(named.size()) : Reason;
}

void WarnChainBreak(const std::string& File, const pg::TPgChainBreak& Break) {
  std::fprintf(stderr, "warning: %s: %s; the pages after them are left out\n", ShownName(File).c_str(),
               Break.Text().c_str());
}

bool IndexTIFFPages(pg::TPgStream& Stream, pg::TPgTiffDirectoryIndex& Dirs, std::string& Error) {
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

void ReadTIFFPage(pg::TPgStream& Stream, int32_t Index, bool ParamsOnly, TPageRead& Out,
                  const pg::TPgTiffDirectoryIndex* Dirs, bool DecodeOnly) {
  // Through an index the reader seeks to the page's directory itself; a
  // seek to 0 first would only cost a buffer fill at the header. A buffered
  // stream is filled from a little before the directory instead, where
  // writers put its out-of-line values, so that one fill holds them too.
  Stream.Seek(Dirs == nullptr ? 0 : Dirs->TagsReadStart(Index));
  pg::TTIFFPageRequest request;
  request.Page = Index;
  request.ParamsOnly = ParamsOnly;
  request.IgnoreAlpha = ParamsOnly;
  request.DecodeOnly = DecodeOnly;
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

  pg::TPgStream& Open(const pg::TPgSourceFile& Source, bool Buffered) {
    if (Stream != nullptr) return *Stream;
    File = Source.NewStream();
    if (Buffered) Buffer = std::make_unique<pg::TPgBufferedReadStream>(*File, false, pg::TPgTiffDirectoryIndex::kTagsBuffer);
    Stream = Buffered ? static_cast<pg::TPgStream*>(Buffer.get()) : File.get();
    return *Stream;
  }
};

}  // namespace

// The pages of a PDF, each read as the stored TIFF page it is lifted (or
// rendered) into, one after the other.
bool ForEachPdfPage(const std::string& Path, bool ParamsOnly, std::string& Error,
                    const std::function<void(int32_t, const TPageRead&)>& Visit, const TChoosePages& Choose) {
  pg::TPgPdfOpenOptions options;
  options.Password = PdfPassword();
  pg::TPgFailure failure;
  auto source = pg::TPgPdfSource::Open(Path, options, failure);
  if (!source) {
    Error = failure.Detail;
    return false;
  }
  PrintWarnings(Path, source->Warnings());
  std::vector<int32_t> chosen;
  if (Choose) {
    if (!Choose(source->PageCount(), chosen)) return true;
  } else {
    for (int32_t i = 0; i < source->PageCount(); ++i) chosen.push_back(i);
  }
  for (int32_t i : chosen) {
    TPageRead r;
    auto page = pg::TPgPdfPage(source, i).AsTIFFPage(failure);
    if (!page) {
      r.Ok = false;
      r.Reason = failure.Detail;
    } else {
      auto stream = page->File()->NewStream();
      ReadTIFFPage(*stream, 0, ParamsOnly, r, &page->Source()->Index, !ParamsOnly);
      r.Bitmap.FreeImage();
      r.Mask.reset();
    }
    Visit(i, r);
  }
  return true;
}

bool ForEachTIFFPage(const std::string& Path, bool ParamsOnly, std::string& Error,
                     const std::function<void(int32_t, const TPageRead&)>& Visit, pg::TPgChainBreak* Break,
                     const TChoosePages& Choose) {
  if (pg::DetectFileType(Path, pg::pgdmPlain) == pg::ioPDF) {
    if (Break != nullptr) *Break = {};
    return ForEachPdfPage(Path, ParamsOnly, Error, Visit, Choose);
  }
  // Every read goes through the file as it was opened and is checked
  // against it (TPgSourceFile::Check), as a document's reads are: a page
  // read from a file that changed on disk is never reported as the page.
  const std::shared_ptr<pg::TPgSourceFile> source = pg::TPgSourceFile::Open(Path);
  if (!source) {
    Error = "cannot open '" + Path + "'";
    return false;
  }
  TPageInput first;
  pg::TPgTiffDirectoryIndex dirs;
  if (!IndexTIFFPages(first.Open(*source, ParamsOnly), dirs, Error)) return false;
  if (Break != nullptr) *Break = dirs.Break();
  std::vector<int32_t> chosen;
  if (Choose) {
    if (!Choose(dirs.PageCount(), chosen)) return true;
  } else {
    chosen.resize(size_t(dirs.PageCount()));
    for (int32_t i = 0; i < dirs.PageCount(); ++i) chosen[size_t(i)] = i;
  }
  const int32_t pages = int32_t(chosen.size());
  if (ParamsOnly) {
    // Reading tags takes microseconds a page: handing pages to workers would
    // cost more than it saves, so they are read in order on this thread,
    // and the file is checked once, after the last.
    TPageRead r;
    for (int32_t i = 0; i < pages; ++i) {
      r = TPageRead();
      ReadTIFFPage(*first.Stream, chosen[size_t(i)], true, r, &dirs);
      Visit(chosen[size_t(i)], r);
    }
    Error = WithoutName(source->Check(), Path);
    return Error.empty();
  }
  const size_t slots = static_cast<size_t>(pg::PgPageWorkers(pages));
  std::vector<TPageInput> inputs(slots);
  inputs[0] = std::move(first);
  // A read exists from its page's work to its commit only: a few pages a
  // worker, not the whole document.
  std::vector<std::unique_ptr<TPageRead>> reads(static_cast<size_t>(pages));
  std::vector<char> changed(static_cast<size_t>(pages), 0);
  // What a page holds while it is checked, from the tags that give its
  // size and layout, read through a worker's own buffered way into the file
  // (a whole parameter read would cost as much as the decode of a small
  // page): the band of rows its pixels go through (at most the page), and
  // one block's rows when its block is decoded whole.
  std::vector<TPageInput> probes(slots);
  auto cost = [&](int64_t i, int w) -> int64_t {
    pg::TPgStream& in = probes[size_t(w)].Open(*source, true);
    in.Seek(dirs.TagsReadStart(chosen[size_t(i)]));
    pg::TPgTIFFIFDReader tags = dirs.Reader(in);
    if (!tags.LoadDirectory(dirs.PageOffset(chosen[size_t(i)]))) return 0;
    const int64_t width = tags.ReadInteger(pg::tifftag::ImageWidth, 0, 0);
    const int64_t height = tags.ReadInteger(pg::tifftag::ImageLength, 0, 0);
    const int64_t bits = tags.ReadInteger(pg::tifftag::BitsPerSample, 0, 1);
    const int64_t samples = tags.ReadInteger(pg::tifftag::SamplesPerPixel, 0, 1);
    const int64_t tileWidth = tags.ReadInteger(pg::tifftag::TileWidth, 0, 0);
    const int64_t tileLength = tags.ReadInteger(pg::tifftag::TileLength, 0, 0);
    const int64_t compression = tags.ReadInteger(pg::tifftag::Compression, 0, 1);
    // Values a decode would refuse cost nothing here.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX || bits <= 0 || bits > 64 ||
        samples <= 0 || samples > 64 || tileWidth < 0 || tileWidth > INT32_MAX || tileLength < 0 ||
        tileLength > INT32_MAX)
      return 0;
    const int64_t rowsPerStrip = std::clamp<int64_t>(tags.ReadInteger(pg::tifftag::RowsPerStrip, 0, height), 1, height);
    const int64_t rowBytes = (width * bits * samples + 7) / 8;
    const int64_t page = rowBytes * height;
    const bool tiled = tileWidth >= 1 || tileLength >= 1;
    const int64_t block = tiled ? (std::max<int64_t>(tileWidth, 1) * bits * samples + 7) / 8 *
                                      std::max<int64_t>(tileLength, 1)
                                : rowBytes * rowsPerStrip;
    const bool pieces = compression == 8 || compression == 32946 || compression == pg::kTIFFCompressionZSTD ||
                        compression == pg::kTIFFCompressionLZMA;
    const int64_t held = pieces && block > pg::TBlockRows::StreamedBlockBytes ? int64_t(2) << 20 : block;
    return std::min(page, (int64_t(8) << 20) + held);
  };
  auto read = [&](int64_t i, int w) {
    auto r = std::make_unique<TPageRead>();
    ReadTIFFPage(inputs[size_t(w)].Open(*source, false), chosen[size_t(i)], false, *r, &dirs, true);
    r->Bitmap.FreeImage();
    r->Mask.reset();
    // After the page's reads, so that a change before or during them shows.
    changed[size_t(i)] = !source->Check().empty();
    reads[size_t(i)] = std::move(r);
  };
  auto visit = [&](int64_t i) {
    if (changed[size_t(i)]) return false;
    Visit(chosen[size_t(i)], *reads[size_t(i)]);
    reads[size_t(i)].reset();
    return true;
  };
  pg::PgRunPages(pages, {}, cost, read, visit);
  // Set when a page was held back, or when the file changed since.
  Error = WithoutName(source->Check(), Path);
  return Error.empty();
}

int ParsePageListArgs(const std::string& Cmd, const std::vector<std::string>& Given, TPageListArgs& Out) {
  std::vector<std::string> rest = Given;
  std::string error;
  if (!TakeValueOption(rest, "--pages", Out.Range, error)) return UsageError(Cmd, error);
  Out.Json = TakeFlag(rest, "--json");
  for (size_t i = 1; i < rest.size(); ++i)
    if (rest[i].size() > 1 && rest[i][0] == '-') return UsageError(Cmd, "unknown option " + rest[i]);
  if (rest.size() != 2) return UsageError(Cmd, "expected FILE");
  Out.File = rest[1];
  if (!TakeStdInput(Out.File, error)) return InputError(Cmd, "-", error);
  if (Out.Range) {
    pg::TPgPageRange parsed;
    if (!pg::PgParsePageRange(*Out.Range, parsed, error)) return UsageError(Cmd, error);
  }
  Out.Type = InputType(Out.File, error);
  if (Out.Type == pg::ioUnknown) return InputError(Cmd, Out.File, error);
  return kExitOk;
}

}  // namespace pgcli
