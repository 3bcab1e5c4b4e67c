/*
 * Shows the selected page's properties and offers a compression to set. ShowPage reads the frame's
 * image information and parameters into the labels, then presets the compression box and the
 * quality from them. The panel changes nothing in the document itself: the button leads to
 * CompressionPicked, which emits both chosen values as a signal. Enabling the quality field hangs
 * on the compression box's change signal, whether the user or ShowPage caused the change.
 */
#include "app/propertiespanel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>

#include "io/page_commands.h"
#include "io/thumblist.h"

namespace pg {

namespace {

// The pixel format alone does not settle every text: the bits of a palette page and the alpha of a
// pg24RGB page with four samples come from the parameters.
QString FormatName(TPgPixelFormat F, const TIOParams& P) {
  switch (F) {
    case pg1g: return QObject::tr("black and white (1 bit)");
    case pg8p: return QObject::tr("palette (%1 bits)").arg(P.BitsPerSample);
    case pg8g: return QObject::tr("grey (8 bits)");
    case pg16g: return QObject::tr("grey (16 bits)");
    case pg24RGB: return P.SamplesPerPixel == 4 ? QObject::tr("colour with alpha (32 bits)") : QObject::tr("colour (24 bits)");
    case pg32RGB: return QObject::tr("colour with alpha (32 bits)");
    case pg48RGB: return QObject::tr("colour (48 bits)");
    case pgCMYK: return QObject::tr("CMYK");
    case pgCIELab: return QObject::tr("CIE Lab");
    case pg32f: return QObject::tr("grey (32-bit float)");
    default: return QObject::tr("none");
  }
}

// Two pairs of values share a text, Deflate with ZIP and the two JPEG kinds, so the text cannot be
// turned back into a value.
QString CompressionText(TIOTIFFCompression C) {
  switch (C) {
    case ioTIFF_UNCOMPRESSED: return QObject::tr("None");
    case ioTIFF_PACKBITS: return QObject::tr("PackBits");
    case ioTIFF_LZW: return QObject::tr("LZW");
    case ioTIFF_DEFLATE:
    case ioTIFF_ZIP: return QObject::tr("Deflate");
    case ioTIFF_JPEG:
    case ioTIFF_OLDJPEG: return QObject::tr("JPEG");
    case ioTIFF_CCITT1D: return QObject::tr("CCITT 1D");
    case ioTIFF_G3FAX1D: return QObject::tr("Fax Group 3 (1D)");
    case ioTIFF_G3FAX2D: return QObject::tr("Fax Group 3 (2D)");
    case ioTIFF_G4FAX: return QObject::tr("Fax Group 4");
    default: return QObject::tr("Unknown");
  }
}

}  // namespace

TPgPropertiesPanel::TPgPropertiesPanel(QWidget* Parent)
    : QWidget(Parent),
      fSize(new QLabel(this)),
      fResolution(new QLabel(this)),
      fFormat(new QLabel(this)),
      fStored(new QLabel(this)),
      fDamage(new QLabel(this)),
      fCompression(new QComboBox(this)),
      fQuality(new QSpinBox(this)),
      fApply(new QPushButton(tr("Set for selected pages"), this)) {
  setObjectName(QStringLiteral("PropertiesPanel"));
  fSize->setObjectName(QStringLiteral("PropertySize"));
  fResolution->setObjectName(QStringLiteral("PropertyResolution"));
  fFormat->setObjectName(QStringLiteral("PropertyFormat"));
  fStored->setObjectName(QStringLiteral("PropertyCompression"));
  fDamage->setObjectName(QStringLiteral("PropertyDamage"));
  fDamage->setWordWrap(true);
  fCompression->setObjectName(QStringLiteral("CompressionBox"));
  fQuality->setObjectName(QStringLiteral("JPEGQuality"));
  fApply->setObjectName(QStringLiteral("ApplyCompression"));
  // The enum value travels as item data, and the other methods look items up by it, so the order
  // of the list can change freely.
  for (TIOTIFFCompression c : PgPageCompressions()) fCompression->addItem(CompressionText(c), int(c));
  fQuality->setRange(1, 100);
  fQuality->setValue(80);
  fQuality->setSuffix(tr(" %"));
  auto* form = new QFormLayout(this);
  form->addRow(tr("Size:"), fSize);
  form->addRow(tr("Resolution:"), fResolution);
  form->addRow(tr("Pixels:"), fFormat);
  form->addRow(tr("Compression:"), fStored);
  form->addRow(fDamage);  // empty for a sound page
  form->addRow(tr("Set &compression:"), fCompression);
  form->addRow(tr("JPEG &quality:"), fQuality);
  form->addRow(fApply);
  // Only JPEG has a quality, so the field is usable just while JPEG is the chosen item.
  connect(fCompression, &QComboBox::currentIndexChanged, this, [this] {
    fQuality->setEnabled(TIOTIFFCompression(fCompression->currentData().toInt()) == ioTIFF_JPEG);
  });
  connect(fApply, &QPushButton::clicked, this, &TPgPropertiesPanel::CompressionPicked);
  // The box was filled before the handler was connected, so its first item triggered nothing and
  // the starting state is set here.
  fQuality->setEnabled(false);
}

void TPgPropertiesPanel::ShowPage(TPgThumbList& Doc) {
  const int s = Doc.SelectedImage();
  const TPgImageInfo* info = Doc.Frames().GetImageInfo(s);
  TIOParams* p = Doc.Frames().GetParams(s);
  // Disabling the panel takes the button with it, so no compression can be requested by a click
  // while no page is shown.
  setEnabled(info != nullptr && p != nullptr);
  if (info == nullptr || p == nullptr) {
    for (QLabel* l : {fSize, fResolution, fFormat, fStored, fDamage}) l->clear();
    return;
  }
  const TPgPixelFormat f = Doc.Frames().Store().ImagePixelFormat(info->image);
  const std::string damage = Doc.Frames().FrameDamage(s);
  // A page that is no stored image (a PDF page of text) says how it was made.
  const std::string note = damage.empty() ? Doc.Frames().FrameNote(s) : std::string();
  // Damage wins over the note, which is not even fetched for a damaged page. With neither, the
  // text is cleared, so nothing stays from the page shown before.
  fDamage->setText(!damage.empty() ? tr("Damaged page, shown as far as its data goes: %1").arg(QString::fromStdString(damage))
                   : !note.empty() ? tr("This page was %1.").arg(QString::fromStdString(note))
                                   : QString());
  fSize->setText(tr("%1 x %2 pixels").arg(info->ImageOriginalWidth).arg(info->ImageOriginalHeight));
  fResolution->setText(tr("%1 x %2 dpi").arg(p->DpiX()).arg(p->DpiY()));
  fFormat->setText(FormatName(f, *p));
  fStored->setText(p->TIFF_Compression == ioTIFF_JPEG
                       ? tr("JPEG, quality %1").arg(p->TIFF_JPEGQuality)
                       : CompressionText(p->TIFF_Compression));
  // ZIP and Deflate read the same to the user, so a ZIP page is looked up as Deflate. A
  // compression that is not in the list gives -1, and the box then keeps its earlier choice.
  const int at = fCompression->findData(int(p->TIFF_Compression == ioTIFF_ZIP ? ioTIFF_DEFLATE : p->TIFF_Compression));
  if (at >= 0) fCompression->setCurrentIndex(at);
  // Other pages leave the number alone, so a quality the user typed survives a look at a page that
  // is not JPEG.
  if (p->TIFF_Compression == ioTIFF_JPEG) fQuality->setValue(p->TIFF_JPEGQuality);
  // The fax codings are offered for black-and-white pages only.
  for (int i = 0; i < fCompression->count(); ++i) {
    // The test uses the format of the shown page and is repeated on each call, so an item greyed
    // out for a colour page comes back for a black-and-white one.
    const bool fits = PgCompressionFits(TIOTIFFCompression(fCompression->itemData(i).toInt()), f);
    if (auto* model = qobject_cast<QStandardItemModel*>(fCompression->model()))
      if (QStandardItem* item = model->item(i)) item->setEnabled(fits);
  }
}

void TPgPropertiesPanel::CompressionPicked() {
  // The quality is sent with every compression, also while its field is disabled; it has a meaning
  // for JPEG only.
  emit CompressionRequested(TIOTIFFCompression(fCompression->currentData().toInt()), fQuality->value());
}

}  // namespace pg
