#include "gui/qt/ControlViews.h"

#include <qdrawutil.h>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

#include "gui/common/DesignLayout.h"
#include "gui/qt/Fonts.h"
#include "ui/ShownText.h"

namespace orvo::gui {

namespace {

QRect ToQRect(const Rect& r) {
    return QRect(r.Left, r.Top, r.Width, r.Height);
}

QColor ToQColor(Colour c) {
    return QColor(c.R, c.G, c.B);
}

// Room beside the indicator of a check box or radio button.
int IndicatorTextRoom(const QAbstractButton& button, bool radio) {
    const QStyle* style = button.style();
    const int indicator = style->pixelMetric(
        radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, &button);
    const int spacing = style->pixelMetric(
        radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, nullptr,
        &button);
    return button.width() - indicator - spacing;
}

}  // namespace

Subscriptions::~Subscriptions() {
    for (auto [control, handle] : handles_) control->Unsubscribe(handle);
}

void Subscriptions::Watch(Control& control, Control::Observer observer) {
    observer();
    handles_.emplace_back(&control, control.Subscribe(std::move(observer)));
}

QImage ToQImage(const GreyPicture& picture) {
    QImage image(picture.Width, picture.Height, QImage::Format_Grayscale8);
    for (int y = 0; y < picture.Height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < picture.Width; ++x) line[x] = picture.At(x, y);
    }
    return image;
}

QString ShownText(const QWidget& widget) {
    if (auto* box = qobject_cast<const QGroupBox*>(&widget)) return ShownCaption(box->title());
    if (auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return ShownCaption(button->text());
    if (auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
    return {};
}

int TextRoom(const QWidget& widget) {
    if (auto* radio = qobject_cast<const QRadioButton*>(&widget))
        return IndicatorTextRoom(*radio, true);
    if (auto* check = qobject_cast<const QCheckBox*>(&widget))
        return IndicatorTextRoom(*check, false);
    if (auto* button = qobject_cast<const QPushButton*>(&widget)) {
        const int frame =
            button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        return button->width() - 2 * (frame + 2);
    }
    if (qobject_cast<const QGroupBox*>(&widget)) return widget.width() - 16;
    return widget.width();
}

void FitCaption(QWidget& widget) {
    widget.setFont(FitWidth(widget.font(), ShownText(widget), TextRoom(widget)));
}

QPushButton* MakeButton(QWidget& parent, Button& model, Subscriptions& subs, const QFont& font) {
    auto* button = MakeChild<QPushButton>(parent, ToQString(model.Caption));
    button->setObjectName(ToQString(model.Name));
    button->setGeometry(ToQRect(model.Bounds));
    button->setFont(font);
    button->setAutoDefault(false);
    FitCaption(*button);
    subs.Watch(model, [button, &model] { button->setEnabled(model.Enabled()); });
    return button;
}

QLabel* MakeLabel(QWidget& parent, Label& model, Subscriptions& subs, const QFont& font,
                  bool autoSize, std::optional<int> rightEdge) {
    auto* label = MakeChild<QLabel>(parent);
    label->setObjectName(ToQString(model.Name));
    label->setGeometry(ToQRect(model.Bounds));
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setAutoFillBackground(true);
    label->setContentsMargins(0, 0, 0, 0);
    label->setMargin(0);
    const Rect bounds = model.Bounds;
    const int room = std::max(1, rightEdge.value_or(parent.width()) - bounds.Left);
    subs.Watch(model, [label, &model, bounds, autoSize, font, room] {
        // A unit's version text may hold control characters: shown as U+FFFD.
        const QString shown = ShownCaption(ToQString(ReplaceControls(model.Caption())));
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, ToQColor(model.Color()));
        label->setPalette(palette);
        if (autoSize) {
            // The box holds the ink of the text, a bold glyph's overhang included, up to its
            // room: a longer text is narrowed, then cut.
            const auto inked = [](const QFont& f, const QString& text) {
                const QFontMetrics metrics(f);
                return std::max(metrics.horizontalAdvance(text),
                                metrics.boundingRect(text).right() + 1);
            };
            QFont fitted = font;
            QString text = shown;
            int width = inked(fitted, text);
            if (width > room) {
                fitted = FitWidth(font, shown, room);
                width = inked(fitted, text);
            }
            if (width > room) {
                text = QFontMetrics(fitted).elidedText(shown, Qt::ElideRight, room);
                width = inked(fitted, text);
            }
            label->setFont(fitted);
            label->setText(text);
            label->setToolTip(text == shown ? QString() : shown);
            label->setGeometry(bounds.Left, bounds.Top, std::clamp(width, 1, room), bounds.Height);
        } else {
            label->setText(shown);  // the fitting reads the text back
            FitCaption(*label);
        }
        label->setVisible(model.Visible());
    });
    return label;
}

QCheckBox* MakeCheckBox(QWidget& parent, CheckBox& model, Subscriptions& subs, const QFont& font) {
    auto* box = MakeChild<QCheckBox>(parent, ToQString(model.Caption));
    box->setObjectName(ToQString(model.Name));
    box->setGeometry(ToQRect(model.Bounds));
    box->setFont(font);
    FitCaption(*box);
    subs.Watch(model, [box, &model] { box->setChecked(model.Checked()); });
    QObject::connect(box, &QCheckBox::toggled, box, [&model](bool on) { model.SetChecked(on); });
    return box;
}

ImageView::ImageView(QWidget& parent, Image& model, Subscriptions& subs) : QWidget(&parent) {
    setObjectName(ToQString(model.Name));
    setAttribute(Qt::WA_TranslucentBackground);
    const Rect bounds = model.Bounds;
    subs.Watch(model, [this, &model, bounds] {
        setGeometry(bounds.Left, bounds.Top, model.Width(), model.Height());
        shown_ = model.Picture() ? ToQImage(*model.Picture()) : QImage();
        update();
    });
}

void ImageView::paintEvent(QPaintEvent*) {
    if (shown_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), shown_);
}

PictureView::PictureView(QWidget& parent, const QPixmap& picture)
    : QWidget(&parent), picture_(picture) {}

void PictureView::paintEvent(QPaintEvent*) {
    // Stretched once per size, not at every repaint.
    const QSize pixels = size() * devicePixelRatioF();
    if (stretched_.size() != pixels) {
        stretched_ = picture_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        stretched_.setDevicePixelRatio(devicePixelRatioF());
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, stretched_);
}

RadioGroupView::RadioGroupView(QWidget& parent, RadioGroup& model, Subscriptions& subs,
                               const QFont& font)
    : QGroupBox(ToQString(model.Caption), &parent) {
    setObjectName(ToQString(model.Name));
    setGeometry(ToQRect(model.Bounds));
    setFont(font);
    FitCaption(*this);
    const std::vector<Rect> places =
        RadioItemPlaces(width(), height(), int(model.Items.size()), QFontMetrics(font).height());
    for (int i = 0; i < int(model.Items.size()); ++i) {
        auto* radio = MakeChild<QRadioButton>(*this, ToQString(model.Items[size_t(i)]));
        radio->setObjectName(ToQString(model.Name) + QStringLiteral("_%1").arg(i));
        radio->setFont(font);
        radio->setGeometry(ToQRect(places[size_t(i)]));
        FitCaption(*radio);
        buttons_.push_back(radio);
        connect(radio, &QRadioButton::toggled, this, [&model, i](bool on) {
            if (on) model.SetItemIndex(i);
        });
    }
    subs.Watch(model, [this, &model] { ShowIndex(model.ItemIndex()); });
}

int RadioGroupView::FrameTop() const {
    return RadioGroupFrameTop(QFontMetrics(font()).height());
}

void RadioGroupView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // An etched frame, as the classic group box has (the style's own group frame puts its top
    // below the caption).
    qDrawShadeRect(&painter, QRect(0, FrameTop(), width(), height() - FrameTop()), palette(), true,
                   1, 0);
    // The caption interrupts the top line, a blank on either side.
    const QFontMetrics metrics(font());
    const QString caption = ShownCaption(title());
    const QRect text(8, 0, metrics.horizontalAdvance(caption), metrics.height());
    painter.fillRect(text.adjusted(-2, 0, 2, 0), palette().brush(backgroundRole()));
    style()->drawItemText(&painter, text, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic,
                          palette(), isEnabled(), title(), QPalette::WindowText);
}

void RadioGroupView::ShowIndex(int index) {
    // No item selected needs the buttons out of their exclusive group for a moment.
    for (auto* radio : buttons_) radio->setAutoExclusive(false);
    for (int i = 0; i < int(buttons_.size()); ++i) buttons_[size_t(i)]->setChecked(i == index);
    for (auto* radio : buttons_) radio->setAutoExclusive(true);
}

}  // namespace orvo::gui
