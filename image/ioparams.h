// Per-image input/output parameters (placeholder until the full record lands).
#pragma once

namespace pg {

class TPgBitmap;

class TIOParams {
 public:
  TIOParams() = default;
  explicit TIOParams(TPgBitmap* AttachTo) : fAttachedBitmap(AttachTo) {}
  void Assign(const TIOParams&) {}

 private:
  TPgBitmap* fAttachedBitmap = nullptr;  // not owned
};

}  // namespace pg
