// The thumbnail list: captions, thumbnails made on worker threads and
// announced through dataChanged, clicks and keys moving the document's
// selection, thumbnails kept with their frames, drops turned into moves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QUrl>

#include "app/thumbview.h"

using namespace pg;

namespace {

class ThumbViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.resize(187, 600);
    view.show();
    QApplication::processEvents();
  }
  void AddFrames(int Count) {
    for (int i = 0; i < Count; ++i) {
      TPgBitmap b;
      b.Allocate(300, 200, pg24RGB, double(0x102030 * (i + 1)));
      TIOParams p;
      model.PutFrame(model.rowCount(), model.Document().Frames().MakeFrame(b, p));
    }
  }
  // Runs the event loop until the row's thumbnail has come.
  QImage WaitForThumbnail(int Row) {
    for (int i = 0; i < 200; ++i) {
      QImage t = model.Thumbnail(Row);
      if (!t.isNull()) return t;
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      model.WaitForThumbnails();
      QApplication::processEvents();
    }
    return {};
  }
  void Click(int Index, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
    QPointF at = view.FrameRect(Index).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Mods);
    QApplication::sendEvent(view.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Mods);
    QApplication::sendEvent(view.viewport(), &release);
  }
  // A drag that enters the list and is dropped at At.
  void Drop(const QMimeData* Data, QPoint At, Qt::DropAction Action) {
    QDragEnterEvent enter(At, Action, Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    QDropEvent drop(QPointF(At), Action, Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drop);
  }
  void Key(Qt::Key K) {
    QKeyEvent press(QEvent::KeyPress, K, Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
  }

  TPgPageModel model;
  TPgThumbView view{&model};
};

}  // namespace

TEST_F(ThumbViewTest, ThumbnailsComeFromWorkersThroughDataChanged) {
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  AddFrames(3);
  EXPECT_EQ(model.index(2).data(Qt::DisplayRole).toString(), "Frame 3");
  // Not there at first: asked for when painted, then announced.
  view.grab();
  const QImage t = WaitForThumbnail(0);
  ASSERT_FALSE(t.isNull());
  EXPECT_EQ(t.size(), QSize(150, 100));
  EXPECT_EQ(t.pixel(75, 50), qRgb(0x30, 0x20, 0x10));
  EXPECT_FALSE(changed.isEmpty());
  EXPECT_EQ(model.index(0).data(Qt::DecorationRole).value<QImage>(), t);
}

TEST_F(ThumbViewTest, OnlyRowsOnScreenAreMade) {
  AddFrames(60);
  view.resize(187, 300);
  view.grab();
  model.WaitForThumbnails();
  QApplication::processEvents();
  // A column of 300 pixels shows about two rows of thumbnails.
  EXPECT_GT(model.ThumbnailsMade(), 0);
  EXPECT_LT(model.ThumbnailsMade(), 10);
}

TEST_F(ThumbViewTest, ClicksAndKeysSelect) {
  AddFrames(5);
  view.resize(187, 900);
  QApplication::processEvents();
  QSignalSpy selection(&view, &TPgThumbView::SelectionChanged);
  Click(1);
  EXPECT_EQ(model.Document().SelectedImage(), 1);
  Click(3, Qt::ControlModifier);
  EXPECT_EQ(model.Document().SelectedImage(), 3);
  EXPECT_EQ(model.Document().SelectedFrames(), (std::vector<int>{1, 3}));
  Key(Qt::Key_Down);
  EXPECT_EQ(model.Document().SelectedImage(), 4);
  EXPECT_EQ(model.Document().SelectedFrames(), (std::vector<int>{4}));
  Key(Qt::Key_Home);
  EXPECT_EQ(model.Document().SelectedImage(), 0);
  EXPECT_GE(selection.count(), 4);
}

TEST_F(ThumbViewTest, FramesKeepTheirThumbnails) {
  AddFrames(3);
  view.grab();
  const QImage second = WaitForThumbnail(2);
  ASSERT_FALSE(second.isNull());
  const int made = model.ThumbnailsMade();
  TPgFrame gone = model.TakeFrame(1);
  EXPECT_EQ(model.Thumbnail(1), second);
  model.PutFrame(0, std::move(gone));
  EXPECT_EQ(model.Thumbnail(2), second);
  view.grab();
  WaitForThumbnail(0);
  // The frame put back had its thumbnail already.
  EXPECT_EQ(model.ThumbnailsMade(), made);
}

TEST_F(ThumbViewTest, DropsBecomeMovesAndAdditions) {
  AddFrames(4);
  view.resize(187, 900);
  QApplication::processEvents();
  QSignalSpy moved(&model, &TPgPageModel::FramesDropped);
  QSignalSpy files(&model, &TPgPageModel::FilesDropped);
  // Frames 0 and 1 dragged onto the right half of frame 3: they go after it.
  std::unique_ptr<QMimeData> mime(model.mimeData({model.index(0), model.index(1)}));
  const QRect target = view.FrameRect(3);
  Drop(mime.get(), QPoint(target.right() - 5, target.center().y()), Qt::MoveAction);
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved[0][0].value<QList<int>>(), (QList<int>{0, 1}));
  EXPECT_EQ(moved[0][1].toInt(), 4);
  // Another model's frames are not taken for this one's.
  TPgPageModel other;
  std::unique_ptr<QMimeData> foreign(other.mimeData({other.index(0)}));
  EXPECT_TRUE(model.DraggedRows(foreign.get()).isEmpty());
  // Files dropped on the left half of frame 1 go before it.
  QMimeData urls;
  urls.setUrls({QUrl::fromLocalFile("/tmp/a.tif")});
  const QRect one = view.FrameRect(1);
  Drop(&urls, QPoint(one.left() + 5, one.center().y()), Qt::CopyAction);
  ASSERT_EQ(files.count(), 1);
  EXPECT_EQ(files[0][0].toStringList(), QStringList{"/tmp/a.tif"});
  EXPECT_EQ(files[0][1].toInt(), 1);
}

TEST_F(ThumbViewTest, ThumbnailsFollowTheDevicePixelRatio) {
  AddFrames(1);
  model.SetThumbSize(QSize(150, 100), 2.0);
  view.grab();
  const QImage t = WaitForThumbnail(0);
  ASSERT_FALSE(t.isNull());
  EXPECT_EQ(t.size(), QSize(300, 200));
  EXPECT_EQ(t.devicePixelRatio(), 2.0);
  EXPECT_EQ(t.deviceIndependentSize(), QSizeF(150, 100));
}

// A page of thin black lines (one pixel in four): its thumbnail is an even
// light grey, not speckle of black and white.
TEST(ThumbnailTest, BilevelPagesReduceToGrey) {
  TPgBitmap page;
  page.Allocate(2480, 3508, pg1g, 1);
  for (int y = 0; y < 3508; ++y)
    for (int x = 0; x < 2480; x += 4) page.SetPixels(x, y, TRGB{0, 0, 0});
  const QImage t = PgMakeThumbnail(page, 150, 100);
  ASSERT_FALSE(t.isNull());
  EXPECT_LE(t.width(), 150);
  EXPECT_EQ(t.height(), 100);
  int lo = 255, hi = 0;
  for (int y = 5; y < t.height() - 5; ++y)
    for (int x = 5; x < t.width() - 5; ++x) {
      lo = std::min(lo, qGray(t.pixel(x, y)));
      hi = std::max(hi, qGray(t.pixel(x, y)));
    }
  EXPECT_NEAR(lo, 191, 12);
  EXPECT_NEAR(hi, 191, 12);
}

// After a row goes from a long list, the row selected next is scrolled into
// view at once, wherever it lies (a batched layout stopped short of it).
TEST_F(ThumbViewTest, TheRowSelectedAfterADeleteIsInView) {
  constexpr int kRows = 1200;
  for (int i = 0; i < kRows; ++i) {
    TPgBitmap b;
    b.Allocate(8, 8, pg24RGB, 0);
    TIOParams p;
    model.PutFrame(model.rowCount(), model.Document().Frames().MakeFrame(b, p));
  }
  QApplication::processEvents();
  view.SelectFrames({kRows - 1}, kRows - 1);
  QApplication::processEvents();
  model.TakeFrame(kRows - 1);
  view.SelectFrames({kRows - 2}, kRows - 2);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_TRUE(view.viewport()->rect().intersects(view.visualRect(model.index(kRows - 2))));
}
