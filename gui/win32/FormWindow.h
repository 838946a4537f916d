#pragma once
// A native top-level window that shows a core Form, and the child controls that render the
// form's control models. A view holds no behaviour: it shows the model's state at once
// whenever the model changes, and hands user input to the model (radio groups, check boxes)
// or, for clicks, to the screen's handler.
//
// Places and sizes are the models' design values at 96 DPI, scaled to the window's DPI (the
// process is per-monitor DPI aware): a move to a monitor of another scale lays every control
// out again with fonts of the new size. Every control's window ID comes from its model's name
// (gui/common/Captions.h: ControlId), so a test finds it as the user sees it.

#include "gui/win32/Windows.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/common/DesignFonts.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace orvo::gui {

class Win32Application;

// Window class names of the four windows: "OrvoUpdate.MainScreen", ...
std::wstring FormClassName(std::string_view window);

class FormWindow {
  public:
    struct Style {
        DWORD Window = 0;
        DWORD Extended = 0;
    };
    // Creates the window hidden, owned by owner (none for the main window). name is the
    // form's window name in the design font table (kMainWindowName, ...).
    FormWindow(Win32Application& app, Form& form, std::string_view name, HWND owner, Style style);
    virtual ~FormWindow();
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    HWND Handle() const { return hwnd_; }
    Form& ShownForm() { return form_; }
    Win32Application& App() { return app_; }
    UINT Dpi() const { return dpi_; }
    int Scale(int designPixels) const;

    // Gives the window the DPI of its monitor and its exact client size there, and centres it
    // on `on` (or on its monitor's work area when on is null). Does not show it.
    void PlaceCentred(HWND on);

    // Modal showing (Win32Application::ShowModal).
    void BeginModal();
    bool ModalDone() const { return modalDone_; }
    // Closes the window now unless the form is busy; then the close waits for the handler.
    virtual void RequestClose();
    // Called by the application after every forwarded handler of this form.
    void AfterHandler();

  protected:
    // Child controls; each returns its native window.
    HWND AddButton(Button& model, std::function<void()> onClick);
    // autoWidth: the width follows the caption (the main window's UnitLabel, the counters).
    HWND AddLabel(Label& model, bool autoWidth, bool centred = false, bool transparent = false);
    HWND AddEdit(Edit& model);
    HWND AddCheckBox(CheckBox& model);
    // The framed box with its caption and one radio button per item in one column, as the
    // platform's radio group lays them out; arrow keys move within the group.
    std::vector<HWND> AddRadioGroup(RadioGroup& model);
    HWND AddProgressBar(ProgressBar& model);
    // A tooltip on a control whose text is asked for each time it shows (empty: none).
    void AddTooltip(HWND control, std::function<std::string()> text);
    // A control drawn by its window (the image controls): placed and scaled like the others.
    HWND AddCustom(const Control& model, const wchar_t* windowClass, Rect design);

    // A click on one of this window's buttons: forwards it to the screen's handler.
    virtual void Click(const std::function<void()>& handler);
    // Messages the window handles beyond the common ones; return true when handled.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // The window is about to be laid out at a new DPI (sizes of its own drawings).
    virtual void OnDpiChanged() {}

    // Moves a control to a new design place (the image's size follows its model).
    void MoveControl(HWND control, Rect design);

  private:
    struct View {
        HWND Handle = nullptr;
        std::string Name;
        Rect Design;
        DesignFont Font;
        bool AutoWidth = false;
        // How far an auto-width control may grow (design pixels of the window); beyond it
        // the font narrows and the text is cut with an ellipsis.
        std::optional<int> RightEdge;
        bool Cut = false;  // the text did not fit within RightEdge even narrowed
        bool Fit = false;  // the font narrows until the caption fits
        bool Transparent = false;
        const Label* LabelModel = nullptr;
        HFONT OwnedFont = nullptr;
        std::function<void()> OnCommand;
    };
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    View& AddView(std::string name, HWND handle, Rect design);
    HWND CreateChild(const wchar_t* windowClass, const std::string& name, DWORD style,
                     DWORD exStyle, const std::string& text);
    void Layout(View& view);
    void LayoutAll();
    void Watch(Control& control, std::function<void()> observer);
    // Enables or disables a control; one that has the keyboard focus hands it on first.
    void Enable(HWND control, bool enabled);
    View* ViewOf(HWND handle);
    HBRUSH BrushFor(Colour colour);
    void DrawColouredButton(const DRAWITEMSTRUCT& item);
    void ResizeToClient();

    Win32Application& app_;
    Form& form_;
    std::string name_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    bool modalDone_ = true;
    bool closePending_ = false;
    std::vector<std::unique_ptr<View>> views_;
    std::vector<std::pair<Control*, size_t>> subscriptions_;
    std::map<uint32_t, HBRUSH> brushes_;
    HWND tooltip_ = nullptr;
    std::map<HWND, std::function<std::string()>> tips_;
    std::wstring tipText_;
};

}  // namespace orvo::gui
