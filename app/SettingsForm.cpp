#include "app/SettingsForm.h"

#include "app/MainForm.h"
#include "config/ComPortTarget.h"
#include "config/PortMap.h"
#include "link/UnitTypes.h"

namespace orvo {

TSettingsScreen::TSettingsScreen(Application& app, TMainScreen& main)
    : Form(app, "Settings", 258, 202), main_(main) {}

void TSettingsScreen::FormShow() {
    RadioGroupComPort.SetItemIndex(int(main_.ComPort) - 1);
    RadioGroupUnitType.SetItemIndex(main_.UnitType);
    CheckBoxBaudOverride.SetChecked(main_.BaudOverride);
}

void TSettingsScreen::RefreshPorts() {
    DetectedPorts = PortLister ? PortLister() : std::vector<PortInfo>();
    for (size_t i = 0; i < PortDescriptions.size(); ++i) {
        const uint16_t port = static_cast<uint16_t>(i + 1);
        if (!main_.Serial) {
            PortDescriptions[i].clear();
            continue;
        }
        const ComPortTarget target = ResolveComPort(*main_.Serial, port, DetectedPorts);
        PortDescriptions[i] = "COM" + std::to_string(port) + " opens " + DescribeComPort(target) +
                              " [" + PortSourceName(target.Source, port) + "]";
    }
}

bool TSettingsScreen::MapComPort(int item, const std::string& device) {
    if (item < 0 || item >= static_cast<int>(PortDescriptions.size())) return false;
    const uint16_t port = static_cast<uint16_t>(item + 1);
    PortMap map = PortMap::Load(main_.PortMapFile);
    if (device.empty())
        map.Remove(port);
    else
        map.Set(port, PreferredPortName(device, DetectedPorts));
    const std::optional<std::string> error = map.Save(main_.PortMapFile);
    if (error)
        App.MessageBox("Cannot store the port map", "Settings Error", MsgButtons::OK, *error);
    RefreshPorts();
    return !error;
}

void TSettingsScreen::BitBtnOKClick() {
    main_.ComPort = static_cast<uint16_t>(RadioGroupComPort.ItemIndex() + 1);
    main_.UnitType = static_cast<uint8_t>(RadioGroupUnitType.ItemIndex());
    if (main_.UnitType < kUnitTypes.size()) {
        main_.DefaultBaud = kUnitTypes[main_.UnitType].RequestBaud;
        main_.AltBaud = kUnitTypes[main_.UnitType].AnswerBaud;
    }
    main_.BaudOverride = CheckBoxBaudOverride.Checked();
    Close();
}

void TSettingsScreen::BitBtnCancelClick() {
    Close();
}

}  // namespace orvo
