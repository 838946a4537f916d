#pragma once
// TSettingsScreen: the settings dialog as a model. It edits the main window's ComPort,
// UnitType with DefaultBaud and AltBaud, and BaudOverride; only OK writes them back.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/PortList.h"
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

    // What each COM port opens on this machine, for the port list: item i is COM i+1, e.g.
    // "COM1 opens /dev/ttyUSB0: FTDI FT232R USB UART (0403:6001) [port map]". RefreshPorts
    // (when the view needs them) and MapComPort refresh them and DetectedPorts (through
    // PortLister, udev by default; a scan of a few ms).
    std::array<std::string, 6> PortDescriptions;
    std::vector<PortInfo> DetectedPorts;
    std::function<std::vector<PortInfo>()> PortLister = ListPorts;
    void RefreshPorts();
    // Stores in the user's port map that COM(item+1) opens device, by its stable name where it
    // has one; an empty device forgets the entry. Changes none of the dialog's choices. True
    // when stored; otherwise a "Settings Error" message box says why. Blocks for the write.
    bool MapComPort(int item, const std::string& device);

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
