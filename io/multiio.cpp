/*
 * Routes the component's frame work to one of two lists: that of an attached thumbnail view, or a
 * stand-alone one, owned or lent by the caller. After construction and after each setter exactly
 * one of fView and fList is set, so the edit helpers test fView alone. The setters and record
 * accessors first finish a pending load.
 */
#include "io/multiio.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/page_pool.h"
#include "base/safesave.h"
#include "base/settings.h"
#include "io/registry.h"
#include "io/source_file.h"
#include "io/thumblist.h"
#include "io/tiff_page.h"
#include "tiff/buffered_stream.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/write/tiff_file_writer.h"
#include "tiff/write/tiff_writer.h"
#include "io/multiio_internal.h"

namespace pg {

using namespace multiio_detail;

TPgMultiIO::TPgMultiIO() : fOwned(std::make_unique<TPgMultiBitmap>()), fList(fOwned.get()) {}

// A walk still going holds only the source file: it is waited for, and its
// pages are not made frames.
TPgMultiIO::~TPgMultiIO() {
  if (fPending && fPending->Walk.valid()) fPending->Walk.wait();
}

void TPgMultiIO::SetAttachedMView(TPgThumbList* Value) {
  // Must precede the switch: the pending pages go into whatever Frames() returns, after a page 0
  // looked up there.
  FinishLoading();
  fView = Value;
  if (fView != nullptr) {
    fOwned.reset();
    fList = nullptr;
  } else if (fList == nullptr) {
    fOwned = std::make_unique<TPgMultiBitmap>();
    fList = fOwned.get();
  }
}

void TPgMultiIO::SetAttachedPgMBitmap(TPgCustomMultiBitmap* Value) {
  FinishLoading();
  fView = nullptr;
  if (Value != nullptr) {
    // Handing back the component's own list must not free it, or fList would dangle.
    if (Value != fOwned.get()) fOwned.reset();
    fList = Value;
  } else {
    fOwned = std::make_unique<TPgMultiBitmap>();
    fList = fOwned.get();
  }
}

TPgCustomMultiBitmap* TPgMultiIO::Frames() const { return fView != nullptr ? &fView->Frames() : fList; }

TIOParams* TPgMultiIO::Params(int Idx) {
  FinishLoading();
  TPgCustomMultiBitmap* f = Frames();
  return f != nullptr ? f->GetParams(Idx) : nullptr;
}

int TPgMultiIO::ParamsCount() {
  // With a 300-page load pending, the count would otherwise be 1.
  FinishLoading();
  TPgCustomMultiBitmap* f = Frames();
  return f != nullptr ? f->ParamsList.Count() : 0;
}

TIOMultiParams* TPgMultiIO::ParamsList() {
  FinishLoading();
  TPgCustomMultiBitmap* f = Frames();
  return f != nullptr ? &f->ParamsList : nullptr;
}

int TPgMultiIO::InsertionIndex() const {
  // After the selected image, else at the end: selection 2 of 5 gives 3, a negative selection
  // gives 5.
  if (fView != nullptr) return fView->SelectedImage() >= 0 ? fView->SelectedImage() + 1 : fView->ImageCount();
  return fList != nullptr ? fList->Count() : 0;
}

void TPgMultiIO::InsertFrame(int Idx) {
  if (fView != nullptr) fView->InsertImage(Idx);
  else fList->InsertImage(Idx);
}

void TPgMultiIO::DeleteFrame(int Idx) {
  if (fView != nullptr) fView->DeleteImage(Idx);
  else fList->DeleteImage(Idx);
}

void TPgMultiIO::StoreFrame(int Idx, const TPgBitmap& Bitmap) {
  if (fView != nullptr) fView->SetImage(Idx, &Bitmap);
  else fList->SetImage(Idx, &Bitmap);
}

void TPgMultiIO::Update() {
  if (fView != nullptr) fView->Update();
}

void TPgMultiIO::Finish() { PgFinishWork(OnProgress, OnFinishWork, this, fProgressTask); }

void TPgMultiIO::Report(int Percent) {
  if (!OnProgress) return;
  // A throwing handler cannot stop a load or save; cancelling goes through SetAborting.
  try {
    OnProgress(this, Percent);
  } catch (...) {
  }
}

}  // namespace pg
