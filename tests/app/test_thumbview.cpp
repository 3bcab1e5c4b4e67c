// The thumbnail list widget: thumbnails drawn with their captions, clicks
// and keys move the selection, painting waits while a load holds the lock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <set>

#include "app/thumbview.h"

using namespace pg;

namespace {

void AddFrames(TPgThumbView& View, int Count) {
  for (int i = 0; i < Count; ++i) {
    TPgBitmap b;
    b.Allocate(300, 200, pg24RGB, double(0x102030 * (i + 1)));
    View.SetImage(View.AppendImage(), &b);
  }
}

void Click(TPgThumbView& View, int Index, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
  QPointF at = View.FrameRect(Index).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, View.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Mods);
  QApplication::sendEvent(View.viewport(), &press);
}

}  // namespace

TEST(ThumbView, DrawsCaptionsAndThumbnailsOfTheVisibleFrames) {
  TPgThumbView view;
  view.resize(187, 600);
  view.SetModernStyling(true, 150, 100, true, false);
  std::set<int> drawn;
  view.OnImageDraw = [&](int Index) {
    drawn.insert(Index);
    view.SetImageBottomText(Index, "Frame " + std::to_string(Index + 1));
  };
  AddFrames(view, 3);
  view.grab();
  EXPECT_EQ(drawn, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(view.ImageBottomText(2), "Frame 3");
  const QImage& t = view.Thumbnail(0);
  EXPECT_EQ(t.width(), 150);
  EXPECT_EQ(t.height(), 100);

  // While a load holds the painting lock nothing is drawn.
  drawn.clear();
  view.LockPaint();
  view.grab();
  EXPECT_TRUE(drawn.empty());
  view.UnlockPaint();
  view.grab();
  EXPECT_FALSE(drawn.empty());
}

TEST(ThumbView, ClicksAndKeysSelect) {
  TPgThumbView view;
  view.resize(187, 900);
  AddFrames(view, 5);
  std::vector<TPgAfterEvent> events;
  view.OnAfterEvent = [&](TPgAfterEvent e) { events.push_back(e); };
  Click(view, 1);
  EXPECT_EQ(view.SelectedImage(), 1);
  Click(view, 3, Qt::ControlModifier);
  EXPECT_EQ(view.SelectedImage(), 3);
  EXPECT_EQ(view.MultiSelectedImages(), (std::vector<int>{1, 3}));
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(&view, &down);
  EXPECT_EQ(view.SelectedImage(), 4);
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QApplication::sendEvent(&view, &home);
  EXPECT_EQ(view.SelectedImage(), 0);
  EXPECT_EQ(events, (std::vector<TPgAfterEvent>{pgaeMouseDown, pgaeMouseDown, pgaeKeyDown, pgaeKeyDown}));
  // A frame deleted keeps the others' thumbnails with their frames.
  QImage second = view.Thumbnail(2);
  view.DeleteImage(1);
  EXPECT_EQ(view.Thumbnail(1), second);
}
