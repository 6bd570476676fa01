/*
 * Exercises the shared widgets without a user: events are sent straight to them, and their look is
 * read from state or from pixels painted into an image. Expected colours come from Appearance, so
 * the tests follow the palette instead of fixed values. Most tests change one widget step by step,
 * and later checks depend on the state left by earlier ones.
 */
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The image starts transparent and the window background is left out of the flags, so a pixel's
// alpha tells how much the widget itself painted there.
QImage rendered(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(SharedViewsTest, ATooltipShowsMarkupInItsTextAsTyped) {
  // What Qt's tooltip shows: rich text when the text looks like markup, else the text itself.
  const auto shown = [](const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
  };
  // The third text has double spaces, which HTML would collapse to one, so escaping the angle
  // brackets alone would not bring it back as typed.
  for (const QString& text : {QStringLiteral("Plan a trip"), QStringLiteral("<b>Bold</b> & co"),
                              QStringLiteral("a  <i>b</i>  c")}) {
    EXPECT_EQ(shown(plainToolTip(text)), text) << text.toStdString();
  }
}

TEST(SharedViewsTest, AHoverButtonLightsUpUnderThePointerAndNotWhileDisabled) {
  HoverButton button(QStringLiteral("Go"), HoverButtonStyle{.raised = true});
  button.resize(button.sizeHint());
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(&button, &enter);
  EXPECT_EQ(button.backgroundOpacity(), 0.6);
  button.setDown(true);
  EXPECT_EQ(button.backgroundOpacity(), 1);
  // The raised fill shows at full strength in the middle of a pressed button.
  const QImage pressed = rendered(button);
  // The mask drops the alpha byte and compares colour alone.
  EXPECT_EQ(QColor(pressed.pixel(3, button.height() / 2)).rgb() & 0xFFFFFF,
            Appearance::color(Palette::Role::raised).rgb() & 0xFFFFFF);

  // No leave event has been sent yet, so the pointer still counts as inside; being disabled has to
  // win over hovering.
  button.setEnabled(false);
  EXPECT_EQ(button.backgroundOpacity(), 0);
  EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
  button.setEnabled(true);
  button.setDown(false);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_EQ(button.backgroundOpacity(), 0);
}

TEST(SharedViewsTest, KeyCapsAndRulesKeepTheirMeasures) {
  KeyCapView cap(QStringLiteral("K"));
  EXPECT_GE(cap.sizeHint().width(), 22);
  HairlineView rule;
  EXPECT_EQ(rule.minimumHeight(), 1);
  EXPECT_EQ(rule.maximumHeight(), 1);
}

TEST(SharedViewsTest, TheTitlebarBackdropShowsOnlyAsItsCoverFadesIn) {
  TitlebarCover cover;
  // With the cover still at 0 nothing is painted, even though a glass of 0 means a fully opaque
  // backdrop once the cover reaches 1.
  TitlebarGlassView glass(cover, TitlebarGlass{.glass = 0});
  glass.resize(40, 20);
  EXPECT_TRUE(glass.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(qAlpha(rendered(glass).pixel(20, 5)), 0);
  cover.setAmount(1);
  const QImage shown = rendered(glass);
  EXPECT_EQ(qAlpha(shown.pixel(20, 5)), 255);
  EXPECT_EQ(QColor(shown.pixel(20, 5)).rgb() & 0xFFFFFF,
            Appearance::color(Palette::Role::paper).rgb() & 0xFFFFFF);
  // Row 19 is the last of the 20 rows, where the backdrop draws its dividing line in place of the
  // paper colour.
  EXPECT_EQ(QColor(shown.pixel(20, 19)).rgb() & 0xFFFFFF,
            Appearance::color(Palette::Role::rule).rgb() & 0xFFFFFF);
  glass.setGlass(TitlebarGlass{.glass = 0.5});
  // Half glass leaves half the opacity: 255 * 0.5 is 127.5, and the tolerance of 2 allows for
  // rounding.
  EXPECT_NEAR(qAlpha(rendered(glass).pixel(20, 5)), 128, 2);
}

TEST(SharedViewsTest, OnlyAnOpaqueFloatingPaneCastsAShadow) {
  PaneFrame pane(PaneStyle{.floats = true});
  EXPECT_EQ(pane.graphicsEffect(), nullptr);
  pane.setPaneStyle(PaneStyle{.solid = true, .floats = true});
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(pane.graphicsEffect());
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->blurRadius(), 14);
  EXPECT_EQ(shadow->offset(), QPointF(0, 5));
}

TEST(SharedViewsTest, ACoveredTextViewIsNotTopmost) {
  QWidget window;
  window.resize(200, 100);
  // The window owns both children and deletes them with itself. The drawer covers x from 0 to 99
  // of the text, so the point at 50 is covered and the one at 150 is free.
  auto* text = new QuorlTextView(&window);
  text->setGeometry(0, 0, 200, 100);
  auto* drawer = new QLabel(QStringLiteral("drawer"), &window);
  drawer->setGeometry(0, 0, 100, 100);
  drawer->raise();
  window.show();
  EXPECT_FALSE(text->isTopmost(window.mapToGlobal(QPoint(50, 50))));
  EXPECT_TRUE(text->isTopmost(window.mapToGlobal(QPoint(150, 50))));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
