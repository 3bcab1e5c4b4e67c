// Saving without risk to the existing file: the data goes to a temporary file
// in the target's folder, which replaces the target only when everything was
// written and flushed.
#pragma once

#include <functional>
#include <string>

#include "image/stream.h"

namespace pg {

/// Calls Writer on a stream over a new temporary file next to Target. When
/// Writer returns true and the data reaches the disk, the file is renamed over
/// Target (keeping an existing target's permissions); otherwise it is removed
/// and Target stays as it was. Returns true when Target was replaced.
bool SafeSaveFile(const std::string& Target, const std::function<bool(TPgStream&)>& Writer);

}  // namespace pg
