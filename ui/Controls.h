#pragma once
// Control models: the state of every control of the four screens, with the system's names.
// A front end subscribes to a control and renders it; handlers change controls and every
// subscriber hears of it at once. Single-threaded: the user-interface thread only.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo {

struct Colour {
    uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

inline constexpr Colour clRed{255, 0, 0};
inline constexpr Colour clYellow{255, 255, 0};
inline constexpr Colour clGreen{0, 128, 0};
inline constexpr Colour clSilver{192, 192, 192};
inline constexpr Colour clBtnFace{240, 240, 240};  // the system's button face

struct Rect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

class Control {
  public:
    using Observer = std::function<void()>;
    Control(std::string name, Rect bounds) : Name(std::move(name)), Bounds(bounds) {}
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Returns a handle for Unsubscribe.
    size_t Subscribe(Observer observer) {
        observers_.push_back(std::move(observer));
        return observers_.size() - 1;
    }
    void Unsubscribe(size_t handle) {
        if (handle < observers_.size()) observers_[handle] = nullptr;
    }

    const std::string Name;
    const Rect Bounds;  // design place in device-independent pixels

  protected:
    void Changed() {
        for (auto& o : observers_)
            if (o) o();
    }

  private:
    std::vector<Observer> observers_;
};

class Label : public Control {
  public:
    Label(std::string name, Rect bounds, std::string caption, Colour colour = clBtnFace,
          bool visible = true)
        : Control(std::move(name), bounds),
          caption_(std::move(caption)),
          colour_(colour),
          visible_(visible) {}
    const std::string& Caption() const { return caption_; }
    Colour Color() const { return colour_; }
    bool Visible() const { return visible_; }
    void SetCaption(std::string caption) {
        if (caption == caption_) return;
        caption_ = std::move(caption);
        Changed();
    }
    void SetColour(Colour colour) {
        if (colour == colour_) return;
        colour_ = colour;
        Changed();
    }
    void SetVisible(bool visible) {
        if (visible == visible_) return;
        visible_ = visible;
        Changed();
    }
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

  private:
    std::string caption_;
    Colour colour_;
    bool visible_;
};

class Button : public Control {
  public:
    Button(std::string name, Rect bounds, std::string caption, bool enabled = true)
        : Control(std::move(name), bounds), Caption(std::move(caption)), enabled_(enabled) {}
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) {
        if (enabled == enabled_) return;
        enabled_ = enabled;
        Changed();
    }
    const std::string Caption;

  private:
    bool enabled_;
};

class ProgressBar : public Control {
  public:
    ProgressBar(std::string name, Rect bounds, int32_t min, int32_t max, int32_t step)
        : Control(std::move(name), bounds), min_(min), max_(max), step_(step) {}
    int32_t Min() const { return min_; }
    int32_t Max() const { return max_; }
    int32_t Position() const { return position_; }
    int32_t Step() const { return step_; }
    void SetMax(int32_t max) {
        max_ = max;
        position_ = std::clamp(position_, min_, std::max(min_, max_));
        Changed();
    }
    void SetStep(int32_t step) { step_ = step; }
    // Like the platform's bar, the position stays within Min..Max.
    void SetPosition(int32_t position) {
        position = std::clamp(position, min_, std::max(min_, max_));
        if (position == position_) return;
        position_ = position;
        Changed();
    }
    void StepIt() { SetPosition(position_ + step_); }

  private:
    int32_t min_, max_, step_;
    int32_t position_ = 0;
};

// A grey picture: one grey level (0 black .. 255 white) per pixel, rows from the top.
struct GreyPicture {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Grey;
    GreyPicture(int w, int h) : Width(w), Height(h), Grey(size_t(w) * size_t(h), 255) {}
    uint8_t At(int x, int y) const { return Grey[size_t(y) * size_t(Width) + size_t(x)]; }
};

class Image : public Control {
  public:
    Image(std::string name, Rect bounds, int minW, int minH, int maxW, int maxH)
        : Control(std::move(name), bounds),
          minW_(minW),
          minH_(minH),
          maxW_(maxW),
          maxH_(maxH),
          width_(bounds.Width),
          height_(bounds.Height) {}
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetWidth(int w) {
        width_ = std::clamp(w, minW_, maxW_);
        Changed();
    }
    void SetHeight(int h) {
        height_ = std::clamp(h, minH_, maxH_);
        Changed();
    }
    const std::optional<GreyPicture>& Picture() const { return picture_; }
    // Takes a whole new picture (replacing any earlier one, whatever its size).
    void SetPicture(GreyPicture picture) {
        picture_.emplace(std::move(picture));
        Changed();
    }
    // Gives the image a new white picture of its present size.
    void NewPicture() {
        picture_.emplace(width_, height_);
        Changed();
    }
    // Pixels outside the picture are dropped. Subscribers hear of it at PictureDone.
    void SetPixel(int x, int y, uint8_t grey) {
        if (!picture_ || x < 0 || y < 0 || x >= picture_->Width || y >= picture_->Height) return;
        picture_->Grey[size_t(y) * size_t(picture_->Width) + size_t(x)] = grey;
    }
    void PictureDone() { Changed(); }

  private:
    int minW_, minH_, maxW_, maxH_;
    int width_, height_;
    std::optional<GreyPicture> picture_;
};

class Edit : public Control {
  public:
    Edit(std::string name, Rect bounds, std::string text, bool readOnly)
        : Control(std::move(name), bounds), ReadOnly(readOnly), text_(std::move(text)) {}
    const std::string& Text() const { return text_; }
    void SetText(std::string text) {
        text_ = std::move(text);
        Changed();
    }
    const bool ReadOnly;

  private:
    std::string text_;
};

class CheckBox : public Control {
  public:
    CheckBox(std::string name, Rect bounds, std::string caption)
        : Control(std::move(name), bounds), Caption(std::move(caption)) {}
    bool Checked() const { return checked_; }
    void SetChecked(bool checked) {
        if (checked == checked_) return;
        checked_ = checked;
        Changed();
    }
    const std::string Caption;

  private:
    bool checked_ = false;
};

class RadioGroup : public Control {
  public:
    RadioGroup(std::string name, Rect bounds, std::string caption, std::vector<std::string> items)
        : Control(std::move(name), bounds), Caption(std::move(caption)), Items(std::move(items)) {}
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index) {
        if (index < -1 || index >= int(Items.size()) || index == itemIndex_) return;
        itemIndex_ = index;
        Changed();
    }
    const std::string Caption;
    const std::vector<std::string> Items;

  private:
    int itemIndex_ = -1;
};

class Application;

// A file dialog's settings; Execute asks the front end and, when the user chooses, holds the
// chosen full path in FileName.
class FileDialog {
  public:
    enum class Kind { Open, Save };
    struct Options {
        bool OverwritePrompt = false;
        bool PathMustExist = false;
        bool FileMustExist = false;
        bool HideReadOnly = true;
    };
    FileDialog(Application& app, Kind kind, std::string title, std::string filter,
               std::string defaultExt, std::string fileName, std::string initialDir,
               Options options)
        : DialogKind(kind),
          Title(std::move(title)),
          Filter(std::move(filter)),
          DefaultExt(std::move(defaultExt)),
          InitialDir(std::move(initialDir)),
          DialogOptions(options),
          FileName(std::move(fileName)),
          app_(app) {}
    // Blocks until the user chooses (true, FileName set) or dismisses the dialog (false).
    bool Execute();

    const Kind DialogKind;
    const std::string Title;
    const std::string Filter;      // "Bitmap (*.bmp)|*.bmp"
    const std::string DefaultExt;  // "bmp"
    const std::string InitialDir;  // "" for none
    const Options DialogOptions;
    std::string FileName;

  private:
    Application& app_;
};

}  // namespace orvo
