#include "gui/win32/FormWindow.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <stdexcept>

#include "gui/common/Captions.h"
#include "gui/common/DesignLayout.h"
#include "gui/win32/Fonts.h"
#include "gui/win32/Win32Application.h"
#include "platform/win32/Wide.h"
#include "ui/ShownText.h"

namespace orvo::gui {

using platform::win32::Widen;

namespace {

// The per-monitor DPI calls of Windows 10 1607 and later, looked up so that the program still
// starts (at 96 DPI) where they are missing.
UINT WindowDpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi) {
        const UINT dpi = getDpi(hwnd);
        if (dpi != 0) return dpi;
    }
    HDC dc = GetDC(hwnd);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(hwnd, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

RECT WindowRectForClient(int width, int height, DWORD style, DWORD exStyle, UINT dpi) {
    RECT rect{0, 0, width, height};
    using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = reinterpret_cast<AdjustFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (adjust)
        adjust(&rect, style, FALSE, exStyle, dpi);
    else
        AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    return rect;
}

COLORREF ToColorRef(Colour c) {
    // The models' button face is the system's own.
    if (c == clBtnFace) return GetSysColor(COLOR_BTNFACE);
    return RGB(c.R, c.G, c.B);
}

// Room for a caption beside the box of a check box or radio button, and inside a button.
int TextRoom(const wchar_t* windowClass, DWORD style, int width, UINT dpi) {
    if (std::wstring_view(windowClass) != WC_BUTTONW) return width;
    const DWORD kind = style & BS_TYPEMASK;
    if (kind == BS_AUTOCHECKBOX || kind == BS_AUTORADIOBUTTON)
        return width - MulDiv(GetSystemMetrics(SM_CXMENUCHECK) + 4, static_cast<int>(dpi), 96);
    if (kind == BS_GROUPBOX) return width - MulDiv(16, static_cast<int>(dpi), 96);
    return width - MulDiv(6, static_cast<int>(dpi), 96);
}

// A group box draws its frame and caption only: its inside is filled here with the window's
// own background before that.
LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR) {
    if (message == WM_ERASEBKGND) {
        RECT client{};
        GetClientRect(hwnd, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, GroupBoxProc, 0);
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace

std::wstring FormClassName(std::string_view window) {
    return L"OrvoUpdate." + Widen(std::string(window));
}

FormWindow::FormWindow(Win32Application& app, Form& form, std::string_view name, HWND owner,
                       Style style)
    : app_(app), form_(form), name_(name) {
    const std::wstring className = FormClassName(name);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    if (!GetClassInfoExW(instance, className.c_str(), &windowClass)) {
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, L"OrvoUpdate");
        windowClass.hIconSm = static_cast<HICON>(
            LoadImageW(instance, L"OrvoUpdate", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                       GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = className.c_str();
        if (!RegisterClassExW(&windowClass)) throw std::runtime_error("RegisterClassEx failed");
    }
    hwnd_ = CreateWindowExW(style.Extended, className.c_str(), Widen(form.Caption).c_str(),
                            style.Window | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            form.ClientWidth, form.ClientHeight, owner, nullptr, instance, this);
    if (!hwnd_) throw std::runtime_error("CreateWindowEx failed");
    dpi_ = WindowDpi(hwnd_);
    ResizeToClient();
    app_.RegisterWindow(form_, *this);
}

FormWindow::~FormWindow() {
    app_.UnregisterWindow(form_);
    for (auto [control, handle] : subscriptions_) control->Unsubscribe(handle);
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    if (tooltip_) DestroyWindow(tooltip_);
    for (auto& view : views_)
        if (view->OwnedFont) DeleteObject(view->OwnedFont);
    for (auto& [colour, brush] : brushes_) DeleteObject(brush);
}

int FormWindow::Scale(int designPixels) const {
    return MulDiv(designPixels, static_cast<int>(dpi_), 96);
}

void FormWindow::ResizeToClient() {
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    const RECT rect = WindowRectForClient(Scale(form_.ClientWidth), Scale(form_.ClientHeight),
                                          style, exStyle, dpi_);
    SetWindowPos(hwnd_, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FormWindow::PlaceCentred(HWND on) {
    // The DPI of the monitor the window will show on: the one of `on`, else the primary one.
    HMONITOR monitor = on ? MonitorFromWindow(on, MONITOR_DEFAULTTONEAREST)
                          : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    const RECT area = info.rcWork;
    RECT centre = area;
    if (on) GetWindowRect(on, &centre);
    RECT own{};
    GetWindowRect(hwnd_, &own);
    // First onto the monitor, so the window learns its DPI there.
    SetWindowPos(hwnd_, nullptr, area.left, area.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const UINT dpi = WindowDpi(hwnd_);
    if (dpi != dpi_) {
        dpi_ = dpi;
        OnDpiChanged();
        LayoutAll();
    }
    ResizeToClient();
    GetWindowRect(hwnd_, &own);
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    int left = (centre.left + centre.right) / 2 - width / 2;
    int top = (centre.top + centre.bottom) / 2 - height / 2;
    left = std::max<int>(area.left, std::min<int>(left, area.right - width));
    top = std::max<int>(area.top, std::min<int>(top, area.bottom - height));
    SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FormWindow::BeginModal() {
    modalDone_ = false;
    closePending_ = false;
}

void FormWindow::RequestClose() {
    if (form_.Busy()) {
        closePending_ = true;
        return;
    }
    closePending_ = false;
    modalDone_ = true;
}

void FormWindow::AfterHandler() {
    if (!modalDone_ && (form_.CloseRequested() || closePending_)) RequestClose();
}

void FormWindow::Click(const std::function<void()>& handler) {
    app_.Forward(form_, handler);
}

bool FormWindow::OnMessage(UINT, WPARAM, LPARAM, LRESULT&) {
    return false;
}

LRESULT CALLBACK FormWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<FormWindow*>(create->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

LRESULT FormWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (OnMessage(message, wParam, lParam, result)) return result;
    switch (message) {
        case WM_COMMAND: {
            const HWND control = reinterpret_cast<HWND>(lParam);
            if (!control || HIWORD(wParam) != BN_CLICKED) break;
            // IDOK and IDCANCEL (Enter and Escape) close no window of this program.
            if (View* view = ViewOf(control); view && view->OnCommand) {
                app_.NoteUserEvent();
                // The handler may run a whole transfer; the view stays, as the window does.
                const std::function<void()> command = view->OnCommand;
                command();
            }
            return 0;
        }
        case WM_CTLCOLORSTATIC: {
            View* view = ViewOf(reinterpret_cast<HWND>(lParam));
            if (!view || !view->LabelModel) break;
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, view->Font.TextColour ? ToColorRef(*view->Font.TextColour)
                                                   : GetSysColor(COLOR_WINDOWTEXT));
            if (view->Transparent) {
                // The window's own background behind the text: without it, a new text is
                // drawn over the old one. The sibling it overlaps lies above it and is clipped
                // out, so the window's background is all it shows through.
                SetBkMode(dc, TRANSPARENT);
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            }
            const COLORREF colour = ToColorRef(view->LabelModel->Color());
            SetBkColor(dc, colour);
            return reinterpret_cast<LRESULT>(BrushFor(view->LabelModel->Color()));
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->CtlType != ODT_BUTTON) break;
            DrawColouredButton(*item);
            return TRUE;
        }
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header->hwndFrom != tooltip_ || header->code != TTN_GETDISPINFOW) break;
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            const auto tip = tips_.find(reinterpret_cast<HWND>(header->idFrom));
            tipText_ = tip == tips_.end() ? std::wstring() : Widen(tip->second());
            info->lpszText = tipText_.data();
            return 0;
        }
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wParam);
            OnDpiChanged();
            LayoutAll();
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            ResizeToClient();
            return 0;
        }
        case WM_CLOSE:
            app_.NoteUserEvent();
            RequestClose();
            return 0;
        case WM_ACTIVATE:
            // The first control takes the keyboard when the window comes up.
            if (LOWORD(wParam) != WA_INACTIVE) {
                HWND focus = GetFocus();
                if (!focus || GetAncestor(focus, GA_ROOT) != hwnd_)
                    if (HWND first = GetNextDlgTabItem(hwnd_, nullptr, FALSE)) SetFocus(first);
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

FormWindow::View* FormWindow::ViewOf(HWND handle) {
    for (auto& view : views_)
        if (view->Handle == handle) return view.get();
    return nullptr;
}

HBRUSH FormWindow::BrushFor(Colour colour) {
    const COLORREF ref = ToColorRef(colour);
    auto& brush = brushes_[ref];
    if (!brush) brush = CreateSolidBrush(ref);
    return brush;
}

void FormWindow::DrawColouredButton(const DRAWITEMSTRUCT& item) {
    View* view = ViewOf(item.hwndItem);
    RECT rect = item.rcItem;
    const bool pushed = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    // The face of the other buttons: the visual style's while one is in force, else the
    // classic one.
    if (HTHEME theme = OpenThemeData(item.hwndItem, L"BUTTON")) {
        const int state = disabled                          ? PBS_DISABLED
                          : pushed                          ? PBS_PRESSED
                          : (item.itemState & ODS_HOTLIGHT) ? PBS_HOT
                          : (item.itemState & ODS_FOCUS)    ? PBS_DEFAULTED
                                                            : PBS_NORMAL;
        if (IsThemeBackgroundPartiallyTransparent(theme, BP_PUSHBUTTON, state))
            DrawThemeParentBackground(item.hwndItem, item.hDC, &rect);
        DrawThemeBackground(theme, item.hDC, BP_PUSHBUTTON, state, &rect, nullptr);
        CloseThemeData(theme);
    } else {
        DrawFrameControl(
            item.hDC, &rect, DFC_BUTTON,
            DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0) | (disabled ? DFCS_INACTIVE : 0));
        if (pushed) OffsetRect(&rect, 1, 1);
    }
    wchar_t text[256] = {};
    GetWindowTextW(item.hwndItem, text, 256);
    SetBkMode(item.hDC, TRANSPARENT);
    // Its own colour while it can be clicked; greyed like any other button while disabled.
    COLORREF colour = GetSysColor(COLOR_BTNTEXT);
    if (disabled)
        colour = GetSysColor(COLOR_GRAYTEXT);
    else if (view && view->Font.TextColour)
        colour = ToColorRef(*view->Font.TextColour);
    SetTextColor(item.hDC, colour);
    UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    if (item.itemState & ODS_NOACCEL) format |= DT_HIDEPREFIX;
    DrawTextW(item.hDC, text, -1, &rect, format);
    if (item.itemState & ODS_FOCUS) {
        RECT focus = item.rcItem;
        InflateRect(&focus, -Scale(4), -Scale(4));
        DrawFocusRect(item.hDC, &focus);
    }
}

FormWindow::View& FormWindow::AddView(std::string name, HWND handle, Rect design) {
    const uint16_t id = ControlId(name);
    for (const auto& view : views_)
        if (ControlId(view->Name) == id)
            throw std::logic_error("controls " + view->Name + " and " + name + " share an ID");
    auto view = std::make_unique<View>();
    view->Handle = handle;
    view->Name = std::move(name);
    view->Design = design;
    view->Font = DesignControlFont(name_, view->Name);
    views_.push_back(std::move(view));
    return *views_.back();
}

HWND FormWindow::CreateChild(const wchar_t* windowClass, const std::string& name, DWORD style,
                             DWORD exStyle, const std::string& text) {
    HWND child = CreateWindowExW(exStyle, windowClass, Widen(text).c_str(),
                                 WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 1, 1, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(ControlId(name))),
                                 GetModuleHandleW(nullptr), nullptr);
    if (!child) throw std::runtime_error("the control " + name + " could not be created");
    return child;
}

void FormWindow::Layout(View& view) {
    Rect place = view.Design;
    wchar_t className[64] = {};
    GetClassNameW(view.Handle, className, 64);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(view.Handle, GWL_STYLE));
    const int length = GetWindowTextLengthW(view.Handle);
    std::wstring text(static_cast<size_t>(length), L'\0');
    if (length > 0) GetWindowTextW(view.Handle, text.data(), length + 1);
    // What the control shows of its caption: the access-key marks are not drawn.
    std::wstring shown;
    const bool prefixes = !(std::wstring_view(className) == WC_STATICW && (style & SS_NOPREFIX));
    shown =
        prefixes ? Widen(ShownCaption(platform::win32::Narrow(text.data(), text.size()))) : text;
    HFONT font = nullptr;
    if (view.AutoWidth) {
        font = CreateDesignFont(view.Font, dpi_);
        const auto designWidth = [this](HFONT f, const std::wstring& t) {
            return MulDiv(TextWidth(f, t), 96, static_cast<int>(dpi_)) + 1;
        };
        int width = designWidth(font, shown);
        if (view.RightEdge && place.Left + width > *view.RightEdge) {
            // Past its edge the text narrows, then the control's ellipsis cuts it.
            const int room = std::max(1, *view.RightEdge - place.Left);
            DeleteObject(font);
            font = CreateFittingFont(view.Font, dpi_, shown, Scale(room - 1));
            width = designWidth(font, shown);
            view.Cut = width > room;
            width = std::min(room, width);
        } else {
            view.Cut = false;
        }
        place.Width = std::max(1, width);
    } else if (view.Fit) {
        font = CreateFittingFont(view.Font, dpi_, shown,
                                 TextRoom(className, style, Scale(place.Width), dpi_));
    } else {
        font = CreateDesignFont(view.Font, dpi_);
    }
    SendMessageW(view.Handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (view.OwnedFont) DeleteObject(view.OwnedFont);
    view.OwnedFont = font;
    const int left = Scale(place.Left), top = Scale(place.Top);
    SetWindowPos(view.Handle, nullptr, left, top, Scale(place.Left + place.Width) - left,
                 Scale(place.Top + place.Height) - top, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(view.Handle, nullptr, TRUE);
}

void FormWindow::LayoutAll() {
    for (auto& view : views_) Layout(*view);
}

void FormWindow::MoveControl(HWND control, Rect design) {
    if (View* view = ViewOf(control)) {
        view->Design = design;
        Layout(*view);
    }
}

void FormWindow::Watch(Control& control, std::function<void()> observer) {
    observer();
    subscriptions_.emplace_back(&control, control.Subscribe(std::move(observer)));
}

HWND FormWindow::AddButton(Button& model, std::function<void()> onClick) {
    const DesignFont font = DesignControlFont(name_, model.Name);
    // A caption of its own colour needs the button drawn here.
    const DWORD kind = font.TextColour ? BS_OWNERDRAW : BS_PUSHBUTTON;
    HWND button = CreateChild(WC_BUTTONW, model.Name, kind | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 0,
                              model.Caption);
    View& view = AddView(model.Name, button, model.Bounds);
    view.Fit = true;
    view.OnCommand = [this, onClick = std::move(onClick)] { Click(onClick); };
    Layout(view);
    Watch(model, [this, button, &model] { Enable(button, model.Enabled()); });
    return button;
}

void FormWindow::Enable(HWND control, bool enabled) {
    // The dialog manager's rule: the keyboard focus leaves a control before it is disabled,
    // for the next enabled tab stop (or the window itself when there is none), so that Tab
    // and Space go on working.
    if (!enabled && GetFocus() == control) {
        HWND next = GetNextDlgTabItem(hwnd_, control, FALSE);
        SetFocus(next && next != control ? next : hwnd_);
    }
    EnableWindow(control, enabled);
}

HWND FormWindow::AddLabel(Label& model, bool autoWidth, bool centred, bool transparent) {
    const std::optional<int> edge =
        autoWidth ? AutoSizeRightEdge(name_, model.Name) : std::nullopt;
    HWND label = CreateChild(WC_STATICW, model.Name,
                             SS_NOPREFIX | (centred ? SS_CENTER : SS_LEFT) |
                                 (edge ? SS_ENDELLIPSIS | SS_NOTIFY : 0) | WS_GROUP,
                             0, "");
    View& view = AddView(model.Name, label, model.Bounds);
    view.AutoWidth = autoWidth;
    view.RightEdge = edge;
    view.Fit = !autoWidth;
    view.Transparent = transparent;
    view.LabelModel = &model;
    Watch(model, [this, label, &model] {
        // A unit's version text may hold control characters: shown as U+FFFD.
        SetWindowTextW(label, Widen(ShownCaption(ReplaceControls(model.Caption()))).c_str());
        if (View* v = ViewOf(label)) Layout(*v);
        ShowWindow(label, model.Visible() ? SW_SHOWNA : SW_HIDE);
    });
    // A text cut at its edge shows whole in the label's tooltip (the static control takes the
    // pointer for it with SS_NOTIFY).
    if (edge)
        AddTooltip(label, [this, label, &model] {
            const View* v = ViewOf(label);
            return v && v->Cut ? ShownCaption(ReplaceControls(model.Caption())) : std::string();
        });
    return label;
}

HWND FormWindow::AddEdit(Edit& model) {
    HWND edit = CreateChild(
        WC_EDITW, model.Name,
        ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP | WS_VISIBLE | (model.ReadOnly ? ES_READONLY : 0),
        WS_EX_CLIENTEDGE, model.Text());
    Layout(AddView(model.Name, edit, model.Bounds));
    Watch(model, [edit, &model] { SetWindowTextW(edit, Widen(model.Text()).c_str()); });
    return edit;
}

HWND FormWindow::AddCheckBox(CheckBox& model) {
    HWND box = CreateChild(WC_BUTTONW, model.Name,
                           BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 0, model.Caption);
    View& view = AddView(model.Name, box, model.Bounds);
    view.Fit = true;
    view.OnCommand = [box, &model] {
        model.SetChecked(SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED);
    };
    Layout(view);
    Watch(model, [box, &model] {
        SendMessageW(box, BM_SETCHECK, model.Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
    });
    return box;
}

std::vector<HWND> FormWindow::AddRadioGroup(RadioGroup& model) {
    HWND box =
        CreateChild(WC_BUTTONW, model.Name, BS_GROUPBOX | WS_GROUP | WS_VISIBLE, 0, model.Caption);
    View& frame = AddView(model.Name, box, model.Bounds);
    frame.Fit = true;
    Layout(frame);
    // The items in the classic toolkit's rows below the caption; 13: the window font's ascent
    // and descent at 96 DPI, the design pixels every place is given in.
    const Rect b = model.Bounds;
    const std::vector<Rect> places =
        RadioItemPlaces(b.Width, b.Height, static_cast<int>(model.Items.size()), 13);
    std::vector<HWND> radios;
    for (int i = 0; i < static_cast<int>(model.Items.size()); ++i) {
        const std::string name = model.Name + "_" + std::to_string(i);
        HWND radio = CreateChild(WC_BUTTONW, name,
                                 BS_AUTORADIOBUTTON | WS_VISIBLE | (i == 0 ? WS_GROUP : 0), 0,
                                 model.Items[static_cast<size_t>(i)]);
        const Rect& p = places[static_cast<size_t>(i)];
        View& view = AddView(name, radio, {b.Left + p.Left, b.Top + p.Top, p.Width, p.Height});
        view.Fit = true;
        view.OnCommand = [radio, i, &model] {
            if (SendMessageW(radio, BM_GETCHECK, 0, 0) == BST_CHECKED) model.SetItemIndex(i);
        };
        Layout(view);
        radios.push_back(radio);
    }
    // Siblings clip one another, so the box goes below its items (the first created is on
    // top): above them it would hide them. And since the window does not paint under its
    // children, the box paints the inside it does not cover itself.
    if (!radios.empty())
        SetWindowPos(box, radios.back(), 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    SetWindowSubclass(box, GroupBoxProc, 0, 0);
    Watch(model, [radios, &model] {
        // The tab key comes into the group at its selected item (the first when none is).
        const int index = model.ItemIndex();
        for (int i = 0; i < static_cast<int>(radios.size()); ++i) {
            HWND radio = radios[static_cast<size_t>(i)];
            SendMessageW(radio, BM_SETCHECK, i == index ? BST_CHECKED : BST_UNCHECKED, 0);
            LONG_PTR style = GetWindowLongPtrW(radio, GWL_STYLE);
            const bool stop = i == (index < 0 ? 0 : index);
            style = stop ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
            SetWindowLongPtrW(radio, GWL_STYLE, style);
        }
    });
    return radios;
}

HWND FormWindow::AddProgressBar(ProgressBar& model) {
    HWND bar = CreateChild(PROGRESS_CLASSW, model.Name, PBS_SMOOTH | WS_VISIBLE, 0, "");
    Layout(AddView(model.Name, bar, model.Bounds));
    Watch(model, [bar, &model] {
        // A maximum at the minimum shows an empty bar.
        const int min = model.Min();
        const int max = std::max(model.Max(), min + 1);
        SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(min), static_cast<LPARAM>(max));
        const int position =
            model.Max() > min ? std::clamp(model.Position(), min, model.Max()) : min;
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    });
    return bar;
}

HWND FormWindow::AddCustom(const Control& model, const wchar_t* windowClass, Rect design) {
    HWND control = CreateChild(windowClass, model.Name, WS_VISIBLE, 0, "");
    Layout(AddView(model.Name, control, design));
    return control;
}

void FormWindow::AddTooltip(HWND control, std::function<std::string()> text) {
    if (!tooltip_) {
        tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, Scale(400));
    }
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    tips_[control] = std::move(text);
}

}  // namespace orvo::gui
