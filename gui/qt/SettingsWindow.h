#pragma once
// The settings dialog: the view of TSettingsScreen, shown modally by SETTINGS.

#include "app/SettingsForm.h"
#include "gui/qt/ControlViews.h"
#include "gui/qt/QtApplication.h"

namespace orvo::gui {

class SettingsWindow : public FormDialog {
    Q_OBJECT
  public:
    SettingsWindow(QtApplication& app, TSettingsScreen& screen, QWidget* parent);
    ~SettingsWindow() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // Each COM entry's tooltip says what it opens; the ports are looked at when a tooltip is
    // asked for, so that showing the dialog costs no device scan.
    void ShowPortTargets();
    // The port list's context menu: map the COM port under the pointer (else the chosen one)
    // to a detected adapter, or back to its default.
    void OfferPortMapping(const QPoint& at);

    TSettingsScreen& screen_;
    RadioGroupView* comPort_ = nullptr;
    Subscriptions subs_;
};

}  // namespace orvo::gui
