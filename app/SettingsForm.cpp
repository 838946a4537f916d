#include "app/SettingsForm.h"

#include "app/MainForm.h"

namespace orvo {

TSettingsScreen::TSettingsScreen(Application& app, TMainScreen& main)
    : Form(app, "Settings", 258, 202), main_(main) {}

void TSettingsScreen::FormShow() {
    RadioGroupComPort.SetItemIndex(int(main_.ComPort) - 1);
    RadioGroupUnitType.SetItemIndex(main_.UnitType);
    CheckBoxBaudOverride.SetChecked(main_.BaudOverride);
}

void TSettingsScreen::BitBtnOKClick() {
    main_.ComPort = static_cast<uint16_t>(RadioGroupComPort.ItemIndex() + 1);
    main_.UnitType = static_cast<uint8_t>(RadioGroupUnitType.ItemIndex());
    if (main_.UnitType == 0) {
        main_.DefaultBaud = 115200;
        main_.AltBaud = 115200;
    } else if (main_.UnitType == 1) {
        main_.DefaultBaud = 9600;
        main_.AltBaud = 38400;
    }
    main_.BaudOverride = CheckBoxBaudOverride.Checked();
    Close();
}

void TSettingsScreen::BitBtnCancelClick() {
    Close();
}

}  // namespace orvo
