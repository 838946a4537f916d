#pragma once
// The main window's buttons and the handlers they run, in the order the front ends create
// them (which is their tab order). Each front end makes one native button per row and hands
// its clicks to Run.

#include <array>

#include "app/MainForm.h"

namespace orvo::gui {

struct MainButton {
    Button TMainScreen::*Model;
    void (TMainScreen::*Handler)();

    Button& Of(TMainScreen& screen) const { return screen.*Model; }
    void Run(TMainScreen& screen) const { (screen.*Handler)(); }
};

inline constexpr std::array<MainButton, 7> kMainButtons{{
    {&TMainScreen::SettingsBitBtn, &TMainScreen::SettingsBitBtnClick},
    {&TMainScreen::VersionBitBtn, &TMainScreen::VersionBitBtnClick},
    {&TMainScreen::UpdateBitBtn, &TMainScreen::UpdateBitBtnClick},
    {&TMainScreen::CaptureBitBtn, &TMainScreen::CaptureBitBtnClick},
    {&TMainScreen::SaveBitBtn, &TMainScreen::SaveBitBtnClick},
    {&TMainScreen::RXtestBitBtn, &TMainScreen::RXtestBitBtnClick},
    {&TMainScreen::UserDataBitBtn, &TMainScreen::UserDataBitBtnClick},
}};

}  // namespace orvo::gui
