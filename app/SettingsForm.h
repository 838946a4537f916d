#pragma once
// TSettingsScreen: the settings dialog as a model. It edits the main window's ComPort,
// UnitType with DefaultBaud and AltBaud, and BaudOverride; only OK writes them back.

#include "ui/Application.h"
#include "ui/Controls.h"

namespace orvo {

class TMainScreen;

class TSettingsScreen : public Form {
  public:
    TSettingsScreen(Application& app, TMainScreen& main);

    void FormShow() override;
    void BitBtnOKClick();
    void BitBtnCancelClick();

    RadioGroup RadioGroupComPort{
        "RadioGroupComPort", {16, 8, 49, 113}, "COM ", {"1", "2", "3", "4", "5", "6"}};
    Button BitBtnCancel{"BitBtnCancel", {136, 168, 57, 25}, "&CANCEL"};
    Button BitBtnOK{"BitBtnOK", {48, 168, 57, 25}, "&OK"};
    RadioGroup RadioGroupUnitType{
        "RadioGroupUnitType", {88, 8, 145, 49}, "UNIT TYPE*", {"Quillfern", "Zeph/Halvek"}};
    Label Label1{"Label1", {88, 64, 69, 13}, "* Only used for"};
    Label Label2{"Label2", {162, 64, 75, 13}, "Version, Screen"};
    Label Label3{"Label3", {98, 80, 91, 13}, "Capture && RX Test."};
    CheckBox CheckBoxBaudOverride{
        "CheckBoxBaudOverride", {8, 136, 249, 17}, "Override Programming Baud with Default Baud"};

  private:
    TMainScreen& main_;
};

}  // namespace orvo
