// The editor's words for a failure of the engine: one translatable text per
// kind of failure, with the engine's detail where it adds something.
#pragma once

#include <QString>

#include "base/failure.h"

namespace pg {

/// Why a document could not be opened ("no such file", "the file is
/// damaged or uses a form this editor does not read (...)").
QString PgOpenFailureText(const TPgFailure& Failure);
/// Why a document could not be saved ("the disk is full", "the file could
/// not be written (page 3: ...)").
QString PgSaveFailureText(const TPgFailure& Failure);

}  // namespace pg
