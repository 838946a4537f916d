#include "gui/qt/ControlViews.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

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
                  bool autoSize) {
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
    subs.Watch(model, [label, &model, bounds, autoSize] {
        // A unit's version text may hold control characters: shown as U+FFFD.
        const QString shown = ShownCaption(ToQString(ReplaceControls(model.Caption())));
        label->setText(shown);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, ToQColor(model.Color()));
        label->setPalette(palette);
        if (autoSize) {
            const QFontMetrics metrics(label->font());
            label->setGeometry(bounds.Left, bounds.Top,
                               std::max(1, metrics.horizontalAdvance(shown)), bounds.Height);
        } else {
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
    // The items share the box below its caption in equal rows.
    const int top = QFontMetrics(font).height() + 1;
    const int count = std::max<int>(1, int(model.Items.size()));
    const int row = (height() - top - 4) / count;
    for (int i = 0; i < int(model.Items.size()); ++i) {
        auto* radio = MakeChild<QRadioButton>(*this, ToQString(model.Items[size_t(i)]));
        radio->setObjectName(ToQString(model.Name) + QStringLiteral("_%1").arg(i));
        radio->setFont(font);
        radio->setGeometry(8, top + i * row, width() - 12, row);
        FitCaption(*radio);
        buttons_.push_back(radio);
        connect(radio, &QRadioButton::toggled, this, [&model, i](bool on) {
            if (on) model.SetItemIndex(i);
        });
    }
    subs.Watch(model, [this, &model] { ShowIndex(model.ItemIndex()); });
}

void RadioGroupView::ShowIndex(int index) {
    // No item selected needs the buttons out of their exclusive group for a moment.
    for (auto* radio : buttons_) radio->setAutoExclusive(false);
    for (int i = 0; i < int(buttons_.size()); ++i) buttons_[size_t(i)]->setChecked(i == index);
    for (auto* radio : buttons_) radio->setAutoExclusive(true);
}

}  // namespace orvo::gui
