#pragma once
// Qt widgets that render the core's control models. A view holds no behaviour: it shows the
// model's state at once whenever the model changes, and hands user input to the model (radio
// groups, check boxes) or to the window, which forwards clicks to the screen's handlers.

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/Controls.h"

namespace orvo::gui {

// Creates a widget owned by its parent widget: Qt's parent deletes its children, so the
// widget is handed over to the parent's ownership here, once.
template <class W, class... Args>
W* MakeChild(QWidget& parent, Args&&... args) {
    auto child = std::make_unique<W>(std::forward<Args>(args)...);
    child->setParent(&parent);
    return child.release();
}

inline QString ToQString(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}

// The observers a window has given to control models; they leave with the window.
class Subscriptions {
  public:
    Subscriptions() = default;
    ~Subscriptions();
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;
    // Subscribes and runs the observer once so the widget starts from the model's state.
    void Watch(Control& control, Control::Observer observer);

  private:
    std::vector<std::pair<Control*, size_t>> handles_;
};

// The grey picture as an image of the same size, one grey level per pixel.
QImage ToQImage(const GreyPicture& picture);

// Pixels of text width a widget has for its caption without clipping it.
int TextRoom(const QWidget& widget);
// The caption the widget shows (for a check box or button without its access-key mark).
QString ShownText(const QWidget& widget);

// Narrows the widget's font until its caption fits TextRoom (see FitWidth).
void FitCaption(QWidget& widget);

// A button with the model's caption and place; enabled follows the model.
QPushButton* MakeButton(QWidget& parent, Button& model, Subscriptions& subs, const QFont& font);

// A label with the model's place and caption; caption, colour and visibility follow the
// model. With autoSize the width follows the caption, as the main window's UnitLabel does.
// An auto-sized label grows up to rightEdge (window pixels; the parent's width when none):
// beyond it the font is narrowed (FitWidth), then the text is cut with an ellipsis and shown
// whole in the tooltip.
QLabel* MakeLabel(QWidget& parent, Label& model, Subscriptions& subs, const QFont& font,
                  bool autoSize, std::optional<int> rightEdge = std::nullopt);

// A check box whose tick is the model's and whose clicks set the model.
QCheckBox* MakeCheckBox(QWidget& parent, CheckBox& model, Subscriptions& subs, const QFont& font);

// An image control: its size follows the model's Width and Height, and it shows the model's
// picture unscaled from its top-left corner; without a picture it is see-through.
class ImageView : public QWidget {
    Q_OBJECT
  public:
    ImageView(QWidget& parent, Image& model, Subscriptions& subs);
    const QImage& Shown() const { return shown_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage shown_;
};

// A fixed picture stretched over the widget.
class PictureView : public QWidget {
    Q_OBJECT
  public:
    PictureView(QWidget& parent, const QPixmap& picture);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap picture_;
    QPixmap stretched_;
};

// A radio group: a framed box with its caption and one radio button per item, laid out in one
// column as the platform's radio group does. The selected item is the model's ItemIndex.
// A radio group as the classic toolkit draws it: the frame's top line through the middle of
// the caption, the items in the rows of RadioItemPlaces below it.
class RadioGroupView : public QGroupBox {
    Q_OBJECT
  public:
    RadioGroupView(QWidget& parent, RadioGroup& model, Subscriptions& subs, const QFont& font);
    const std::vector<QRadioButton*>& Buttons() const { return buttons_; }
    // Where the frame's top line runs, in the group's pixels.
    int FrameTop() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void ShowIndex(int index);
    std::vector<QRadioButton*> buttons_;
};

}  // namespace orvo::gui
