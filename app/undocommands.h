// The undo steps of the page commands. Each keeps the frames it took out
// or replaced (records, parameters and their stored images, see TPgFrame),
// so undo and redo put back exactly the pages that were there, without
// copying pixels. After each step the frames it touched are selected.
#pragma once

#include <QUndoCommand>
#include <functional>
#include <vector>

#include "app/pagemodel.h"

namespace pg {

/// Selects Rows with Current the selected frame (the window's selection).
using TPgSelectFrames = std::function<void(const std::vector<int>& Rows, int Current)>;

/// Frames coming in (Add, a file drop) or going out (Delete).
class TPgInsertFramesCommand : public QUndoCommand {
 public:
  /// Frames to put in at Rows (ascending; each row counted after the
  /// frames before it are in).
  TPgInsertFramesCommand(const QString& Text, TPgPageModel& Model, std::vector<int> Rows,
                         std::vector<TPgFrame> Frames, TPgSelectFrames Select);
  void redo() override;
  void undo() override;

 private:
  TPgPageModel& fModel;
  std::vector<int> fRows;
  std::vector<TPgFrame> fFrames;  // held while out of the document
  std::vector<int> fBefore;       // selection before the step
  int fBeforeCurrent = -1;
  TPgSelectFrames fSelect;
};

class TPgRemoveFramesCommand : public QUndoCommand {
 public:
  TPgRemoveFramesCommand(const QString& Text, TPgPageModel& Model, std::vector<int> Rows, TPgSelectFrames Select);
  void redo() override;
  void undo() override;

 private:
  TPgPageModel& fModel;
  std::vector<int> fRows;  // ascending
  std::vector<TPgFrame> fFrames;
  TPgSelectFrames fSelect;
};

/// Frames exchanged for edited ones (Replace, Rotate, Resample, depth,
/// compression): undo and redo both swap the held frames with the
/// document's.
class TPgExchangeFramesCommand : public QUndoCommand {
 public:
  TPgExchangeFramesCommand(const QString& Text, TPgPageModel& Model, std::vector<int> Rows,
                           std::vector<TPgFrame> Frames, TPgSelectFrames Select);
  void redo() override { Swap(); }
  void undo() override { Swap(); }

 private:
  void Swap();
  TPgPageModel& fModel;
  std::vector<int> fRows;
  std::vector<TPgFrame> fFrames;
  TPgSelectFrames fSelect;
};

/// Frames moved together before another row (reorder by dragging).
class TPgMoveFramesCommand : public QUndoCommand {
 public:
  /// Rows ascending; Before counted in the list as it is before the move.
  TPgMoveFramesCommand(const QString& Text, TPgPageModel& Model, std::vector<int> Rows, int Before,
                       TPgSelectFrames Select);
  void redo() override;
  void undo() override;
  /// The rows the frames have after the move.
  const std::vector<int>& MovedRows() const { return fMoved; }

 private:
  static void Move(TPgPageModel& Model, const std::vector<int>& From, const std::vector<int>& To);
  TPgPageModel& fModel;
  std::vector<int> fRows;
  std::vector<int> fMoved;
  TPgSelectFrames fSelect;
};

}  // namespace pg
