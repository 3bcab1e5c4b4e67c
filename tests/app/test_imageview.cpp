// The image view: display conversion, painting at several zooms, geometry,
// notifications and the pan and zoom gestures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>

#include "app/displayimage.h"
#include "app/imageview.h"
#include "app/thumbview.h"
#include "app/viewgeometry.h"
#include "tests/app/app_fixture.h"
#include "tiff/codec/lab.h"

namespace {

using pg::TPgBitmap;

// --- geometry ---

struct FitCase {
  int ImageW, ImageH, ViewW, ViewH;
  bool StretchSmall;
  int Cropping;
  double Zoom;
};
void PrintTo(const FitCase& C, std::ostream* Os) {
  *Os << C.ImageW << "x" << C.ImageH << " in " << C.ViewW << "x" << C.ViewH << (C.StretchSmall ? " stretch" : "")
      << " crop " << C.Cropping;
}

class FitZoomTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitZoomTest, ZoomFitsTheImage) {
  const FitCase& c = GetParam();
  EXPECT_DOUBLE_EQ(pg::PgFitZoom(c.ImageW, c.ImageH, c.ViewW, c.ViewH, c.StretchSmall, c.Cropping), c.Zoom);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitZoomTest,
                         ::testing::Values(FitCase{2000, 1000, 500, 500, true, 0, 25.0},   // width limits
                                           FitCase{1000, 2000, 500, 500, true, 0, 25.0},   // height limits
                                           FitCase{2000, 1000, 500, 500, true, 100, 50.0}, // fill, crop
                                           FitCase{2000, 1000, 500, 500, true, 50, 37.5},
                                           FitCase{100, 50, 400, 400, true, 0, 400.0},     // stretched
                                           FitCase{100, 50, 400, 400, false, 0, 100.0},    // kept small
                                           FitCase{0, 0, 400, 400, true, 0, 100.0},        // no image
                                           FitCase{100, 100, 0, 0, true, 0, 100.0}));      // no view

TEST(ViewGeometryTest, ZoomAboutAPointKeepsThatPoint) {
  // 1000-pixel image in a 200-pixel view, scrolled to 300 at 100 %: the
  // point under 50 is image pixel 350; at 200 % it is content 700 - 50.
  EXPECT_EQ(pg::PgScrollForZoomAbout(300, 50, 1000, 200, 100, 200), 650);
  // Zooming out until the image fits centres it (no scroll).
  EXPECT_EQ(pg::PgScrollForZoomAbout(300, 50, 1000, 200, 100, 10), 0);
  EXPECT_EQ(pg::PgScrollForZoomAbout(800, 199, 1000, 200, 100, 400), 3797);
  // A point beyond a centred image: the position is clamped to the end.
  EXPECT_EQ(pg::PgScrollForZoomAbout(0, 199, 100, 200, 100, 400), 200);
  EXPECT_EQ(pg::PgClampScroll(-5, 1000, 200), 0);
  EXPECT_EQ(pg::PgClampScroll(900, 1000, 200), 800);
}

// --- display conversion ---

TEST(DisplayImageTest, EveryFormatShowsItsColours) {
  // 59 x 71: rows with padding, a pg1g row crossing byte boundaries.
  struct Case {
    pg::TPgPixelFormat Format;
    QImage::Format QtFormat;
  };
  const Case cases[] = {{pg::pg1g, QImage::Format_Mono},         {pg::pg8p, QImage::Format_Indexed8},
                        {pg::pg8g, QImage::Format_Grayscale8},   {pg::pg24RGB, QImage::Format_BGR888},
                        {pg::pg16g, QImage::Format_BGR888},      {pg::pg32RGB, QImage::Format_BGR888},
                        {pg::pg48RGB, QImage::Format_BGR888},    {pg::pgCMYK, QImage::Format_BGR888}};
  for (const Case& c : cases) {
    TPgBitmap bmp(59, 71, c.Format, 0);
    const pg::TRGB white{255, 255, 255};
    if (c.Format == pg::pg8p) bmp.SetPalette(7, white);
    // One white pixel at (57, 70); the rest black.
    if (c.Format == pg::pg8p)
      bmp.SetPixels_pg8(57, 70, 7);
    else
      bmp.SetPixels(57, 70, white);
    const QImage img = pg::PgDisplayImage(bmp);
    ASSERT_EQ(img.size(), QSize(59, 71)) << c.Format;
    EXPECT_EQ(img.format(), c.QtFormat) << c.Format;
    EXPECT_EQ(img.pixel(57, 70), qRgb(255, 255, 255)) << c.Format;
    EXPECT_EQ(img.pixel(56, 70), qRgb(0, 0, 0)) << c.Format;
    EXPECT_EQ(img.pixel(57, 69), qRgb(0, 0, 0)) << c.Format;
  }
  EXPECT_TRUE(pg::PgDisplayImage(TPgBitmap()).isNull());
}

// A CIE L*a*b* frame is drawn in the colours a read of the page in RGB
// gives (D50 white, libtiff's display model), not the pixel format's own
// conversion.
TEST(DisplayImageTest, LabFramesShowWhatTheReaderShows) {
  TPgBitmap bmp(2, 1, pg::pgCIELab, 0);
  const uint8_t lab[6] = {255, 0, 0, 140, 60, uint8_t(-30)};
  std::memcpy(bmp.Scanline(0), lab, 6);
  uint8_t rgb[6];
  const double none[2] = {0, 0};
  pg::TLabToRGB(none).Row(lab, 3, rgb, 2);
  const QImage img = pg::PgDisplayImage(bmp);
  EXPECT_EQ(img.pixel(0, 0), qRgb(rgb[0], rgb[1], rgb[2]));
  EXPECT_EQ(img.pixel(1, 0), qRgb(rgb[3], rgb[4], rgb[5]));
}

TEST(DisplayImageTest, ColourBytesKeepTheirChannels) {
  TPgBitmap bmp(3, 2, pg::pg24RGB, 0);
  bmp.SetPixels_pg24RGB(2, 1, pg::TRGB{50, 100, 200});  // blue, green, red
  EXPECT_EQ(pg::PgDisplayImage(bmp).pixel(2, 1), qRgb(200, 100, 50));
}

// --- the widget ---

class ImageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.resize(400, 300);
    view.show();
    QApplication::processEvents();
  }
  // What the viewport shows at a viewport position.
  QRgb Shown(QPoint At) { return view.viewport()->grab().toImage().pixel(At); }
  pg::TPgImageView view;
};

struct PaintCase {
  pg::TPgPixelFormat Format;
  double Zoom;
};
void PrintTo(const PaintCase& C, std::ostream* Os) { *Os << "format " << int(C.Format) << " at " << C.Zoom; }

class ImageViewPaintTest : public ImageViewTest, public ::testing::WithParamInterface<PaintCase> {};

// A page whose left half is white and right half black shows its halves at
// every zoom, shrunk smoothly or enlarged.
TEST_P(ImageViewPaintTest, ShowsThePageAtTheZoom) {
  const PaintCase& c = GetParam();
  TPgBitmap& bmp = view.PgBitmap();
  bmp.Allocate(200, 150, c.Format, 0);
  if (c.Format == pg::pg8p) {
    bmp.SetPalette(0, pg::TRGB{0, 0, 0});
    bmp.SetPalette(1, pg::TRGB{255, 255, 255});
  }
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 100; ++x) {
      if (c.Format == pg::pg8p)
        bmp.SetPixels_pg8(x, y, 1);
      else
        bmp.SetPixels(x, y, pg::TRGB{255, 255, 255});
    }
  view.Update();
  view.SetZoom(c.Zoom);
  const QSize vp = view.viewport()->size();
  const int cw = pg::PgZoomedLength(200, c.Zoom), ch = pg::PgZoomedLength(150, c.Zoom);
  // Image point (50, 75) and (150, 75) on the screen.
  const QPoint origin(pg::PgCentreOffset(cw, vp.width()) - view.ScrollPosition().x(),
                      pg::PgCentreOffset(ch, vp.height()) - view.ScrollPosition().y());
  const double s = c.Zoom / 100.0;
  const QPoint white = origin + QPoint(int(50 * s), int(75 * s));
  const QPoint black = origin + QPoint(int(150 * s), int(75 * s));
  if (QRect(QPoint(0, 0), vp).contains(white)) {
    EXPECT_EQ(Shown(white), qRgb(255, 255, 255));
  }
  if (QRect(QPoint(0, 0), vp).contains(black)) {
    EXPECT_EQ(Shown(black), qRgb(0, 0, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageViewPaintTest,
                         ::testing::Values(PaintCase{pg::pg1g, 100}, PaintCase{pg::pg1g, 50}, PaintCase{pg::pg1g, 250},
                                           PaintCase{pg::pg8p, 100}, PaintCase{pg::pg8p, 37},
                                           PaintCase{pg::pg8g, 100}, PaintCase{pg::pg8g, 45},
                                           PaintCase{pg::pg24RGB, 100}, PaintCase{pg::pg24RGB, 300},
                                           PaintCase{pg::pg24RGB, 20}, PaintCase{pg::pg48RGB, 150},
                                           PaintCase{pg::pg48RGB, 30}));

TEST_F(ImageViewTest, EveryChangeNotifies) {
  int changes = 0;
  view.OnViewChange = [&](pg::TPgImageView*) { ++changes; };
  view.PgBitmap().Allocate(2000, 2000, pg::pg8g, 0);
  view.Update();
  EXPECT_EQ(changes, 1);
  view.SetZoom(50);
  EXPECT_EQ(changes, 2);
  view.SetZoom(50);  // no change, no notification
  EXPECT_EQ(changes, 2);
  view.verticalScrollBar()->setValue(100);
  EXPECT_EQ(changes, 3);
  view.SetZoom(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(view.Zoom(), 50);
  view.SetZoom(-5);
  EXPECT_EQ(view.Zoom(), 0);  // clamped; nothing is drawn, nothing fails
  view.viewport()->grab();
}

TEST_F(ImageViewTest, AutoShrinkFitsOnlyLargeImages) {
  view.PgBitmap().Allocate(2480, 3508, pg::pg1g, 1);
  view.SetAutoShrink(true);
  view.Update();
  const QSize vp = view.viewport()->size();
  EXPECT_DOUBLE_EQ(view.Zoom(), pg::PgFitZoom(2480, 3508, vp.width(), vp.height(), false, 0));
  EXPECT_LT(view.Zoom(), 100);
  view.PgBitmap().Allocate(50, 40, pg::pg1g, 1);
  view.Update();
  EXPECT_EQ(view.Zoom(), 100);
}

TEST_F(ImageViewTest, CtrlWheelZoomsAndDragPansWhenEnabled) {
  view.PgBitmap().Allocate(2000, 2000, pg::pg8g, 0);
  view.Update();
  const QPointF at(100, 100);
  auto wheel = [&](Qt::KeyboardModifiers Mods) {
    QWheelEvent e(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &e);
  };
  wheel(Qt::ControlModifier);
  EXPECT_EQ(view.Zoom(), 100);  // gestures off
  view.SetGesturesZoomEnabled(true);
  wheel(Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(view.Zoom(), 125);

  auto mouse = [&](QEvent::Type Type, QPointF Pos, Qt::MouseButtons Buttons) {
    QMouseEvent e(Type, Pos, view.viewport()->mapToGlobal(Pos), Qt::LeftButton, Buttons, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &e);
  };
  view.SetGesturesPanEnabled(true);
  const QPoint before = view.ScrollPosition();
  mouse(QEvent::MouseButtonPress, QPointF(200, 200), Qt::LeftButton);
  mouse(QEvent::MouseMove, QPointF(170, 160), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPointF(170, 160), Qt::NoButton);
  EXPECT_EQ(view.ScrollPosition(), before + QPoint(30, 40));
}

// A full A4 page at 300 dpi: building the display image, fitting and
// painting stay well below a visible pause.
TEST_F(ImageViewTest, LargePageShowsAndZoomsQuickly) {
  for (pg::TPgPixelFormat format : {pg::pg1g, pg::pg24RGB}) {
    view.PgBitmap().Allocate(2480, 3508, format, 0);
    QElapsedTimer timer;
    timer.start();
    view.Update();
    const qint64 update = timer.restart();
    view.Fit(true, 0);
    view.viewport()->grab();
    const qint64 fit = timer.restart();
    view.SetZoom(250);
    view.viewport()->grab();
    const qint64 zoom = timer.restart();
    std::printf("format %d: update %lld ms, fit and paint %lld ms, zoom 250 and paint %lld ms\n", int(format),
                static_cast<long long>(update), static_cast<long long>(fit), static_cast<long long>(zoom));
    // Generous bounds: the machine is shared; a regression to whole-image
    // work per paint takes far longer.
    EXPECT_LT(update + fit + zoom, 1500);
  }
}

// An A4 colour page in the view at the fit, at 100 % and at 50 %: the view
// holds the page once (the display image lies over the bitmap's rows, and a
// reduced zoom keeps only the visible part reduced), not a display copy and
// a smoothing copy of the whole page besides.
TEST_F(ImageViewTest, APageIsHeldOnceByTheView) {
  TPgBitmap& bmp = view.PgBitmap();
  bmp.Allocate(2480, 3508, pg::pg24RGB);  // 26 MB
  for (int y = 0; y < bmp.Height(); ++y) std::memset(bmp.Scanline(y), 200, size_t(bmp.RowLen()));
  const int64_t page = int64_t(bmp.RowLen()) * bmp.Height();
  const int64_t before = pgtest::ResidentBytes();
  view.Update();
  for (double zoom : {-1.0, 100.0, 50.0}) {
    if (zoom < 0) view.Fit(true, 0);
    else view.SetZoom(zoom);
    const QImage shown = view.viewport()->grab().toImage();
    const QPoint centre(shown.width() / 2, shown.height() / 2);
    EXPECT_EQ(shown.pixel(centre), qRgb(200, 200, 200)) << "zoom " << zoom;
  }
  const int64_t grown = pgtest::ResidentBytes() - before;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(grown, page / 4) << "grew by " << (grown >> 20) << " MB for a page of " << (page >> 20) << " MB";
#else
  (void)grown;
  (void)page;
#endif
}

}  // namespace

namespace {

// One-pixel black and white columns: any reduction that drops pixels shows
// black or white; an averaging one shows grey.
void FillColumns(TPgBitmap& Bmp, int W, int H) {
  Bmp.Allocate(W, H, pg::pg1g, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; x += 2) Bmp.SetPixels(x, y, pg::TRGB{0, 0, 0});
}

int Grey(QRgb C) { return qGray(C); }

}  // namespace

TEST_F(ImageViewTest, ReducedBilevelPagesShowGrey) {
  FillColumns(view.PgBitmap(), 400, 300);
  view.Update();
  view.SetZoom(25);
  const QImage shown = view.viewport()->grab().toImage();
  const QPoint centre(view.viewport()->width() / 2, view.viewport()->height() / 2);
  EXPECT_NEAR(Grey(shown.pixel(centre)), 128, 24);
  // Enlarged, each image pixel is a sharp block.
  view.SetZoom(400);
  const QImage big = view.viewport()->grab().toImage();
  std::set<int> greys;
  for (int x = 0; x < 40; ++x) greys.insert(Grey(big.pixel(x, 10)));
  EXPECT_EQ(greys, (std::set<int>{0, 255}));
}

TEST_F(ImageViewTest, TransparencyShowsTheCheckerboard) {
  TPgBitmap& bmp = view.PgBitmap();
  bmp.Allocate(64, 64, pg::pg24RGB, 0);  // black
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) bmp.SetAlpha(x, y, x < 32 ? 0 : 255);
  view.Update();
  const QSize vp = view.viewport()->size();
  const QPoint origin(pg::PgCentreOffset(64, vp.width()), pg::PgCentreOffset(64, vp.height()));
  const QImage shown = view.viewport()->grab().toImage();
  std::set<int> clear, solid;
  for (int x = 0; x < 32; ++x) {
    clear.insert(Grey(shown.pixel(origin + QPoint(x, 4))));
    solid.insert(Grey(shown.pixel(origin + QPoint(32 + x, 4))));
  }
  EXPECT_EQ(clear, (std::set<int>{204, 255}));
  EXPECT_EQ(solid, (std::set<int>{0}));
}

// Run with QT_SCALE_FACTOR=2 (the test_app_dpr2 entry); skipped elsewhere.
TEST_F(ImageViewTest, HighDpiShowsOneImagePixelPerDevicePixel) {
  if (view.devicePixelRatioF() != 2.0) GTEST_SKIP() << "needs a device pixel ratio of 2";
  FillColumns(view.PgBitmap(), 400, 300);
  view.Update();
  view.SetZoom(100);
  const QImage shown = view.viewport()->grab().toImage();
  ASSERT_EQ(shown.devicePixelRatio(), 2.0);
  // Neighbouring device pixels differ: no image pixel is drawn as 2 x 2.
  const QPoint c(shown.width() / 2, shown.height() / 2);
  EXPECT_NE(Grey(shown.pixel(c)), Grey(shown.pixel(c + QPoint(1, 0))));
  EXPECT_EQ(Grey(shown.pixel(c)), Grey(shown.pixel(c + QPoint(2, 0))));
  // The thumbnail list asks for thumbnails of twice the size.
  pg::TPgPageModel model;
  pg::TPgThumbView list(&model);
  list.show();
  QApplication::processEvents();
  EXPECT_EQ(list.devicePixelRatioF(), 2.0);
  TPgBitmap page(300, 200, pg::pg24RGB, 0);
  model.PutFrame(0, model.Document().Frames().MakeFrame(page, pg::TIOParams()));
  model.Thumbnail(0);
  model.WaitForThumbnails();
  QApplication::processEvents();
  const QImage t = model.Thumbnail(0);
  EXPECT_EQ(t.size(), QSize(300, 200));
  EXPECT_EQ(t.devicePixelRatio(), 2.0);
}
