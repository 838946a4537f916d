#pragma once
// A firmware update on the bench: the program with its update window, a unit model written to
// the configuration, a firmware file, and the simulated unit on a pseudo-terminal as COM1.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/TestSupport.h"
#include "link/serclass.h"
#include "program/Program.h"
#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "ui/HeadlessApplication.h"
#include "update/UpdateForm.h"

namespace orvo::test {

struct UnitModel {
    std::string Name = "Orvo";
    int32_t BlockTransfer = 0;
    int32_t BaudDefault = 115200;
    int32_t BaudProgram = 115200;
    int StopBits = 2;
    int32_t EraseTime = 200;  // ms
    int32_t BlockTime = 5;    // ms
};

// A port that will not open above a rate, as a cable or adapter that cannot go that fast.
class RateLimitedSerial : public SerialClass {
  public:
    explicit RateLimitedSerial(int32_t highest) : highest_(highest) {}
    bool Open() override {
        if (GetBaud() <= highest_) return SerialClass::Open();
        Close();
        return false;
    }

  private:
    int32_t highest_;
};

// Bytes that show a shift, a swap or a lost block.
inline std::vector<uint8_t> FirmwarePattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + 7) ^ (i >> 8));
    return bytes;
}

class UpdateRig {
  public:
    // highestRate: the port refuses rates above it (0: a plain port).
    explicit UpdateRig(const UnitModel& model, int32_t highestRate = 0,
                       sim::UpdateSettings settings = {.ProgramTimeMs = 20, .EraseTimeMs = 100})
        : model_(model) {
        sim::ShareOneCore();
        sim::SimConfig config;
        config.ListenRates = {model.BaudDefault};
        config.AnswerRate = model.BaudDefault;
        Sim = std::make_unique<sim::UnitSim>(config);
        if (!Sim->Start()) throw std::runtime_error("simulated unit did not start");
        Unit = std::make_unique<sim::UpdateUnit>(*Sim, settings);

        Main().ConfigPathOverride = dir_.Write("OrvoUpdate.ini", Ini(model));
        const std::string slave = Sim->SlavePath();
        Main().PrepareSerial = [slave](SerialClass& serial) { serial.MapPort(1, slave); };
        if (highestRate != 0) {
            Main().SerialFactory = [highestRate] {
                return std::make_unique<RateLimitedSerial>(highestRate);
            };
        }
        if (!program_.Create()) {
            throw std::runtime_error("program did not start: " +
                                     (App.Messages.empty() ? "" : App.Messages[0].Text));
        }
        App.OnFileDialog = [this](FileDialog& dialog) {
            dialog.FileName = chosen_;
            return true;
        };
    }

    static std::string Ini(const UnitModel& m) {
        return "[" + m.Name +
               "]\nClass=0x12\nType=0x34\nBaudDefault=" + std::to_string(m.BaudDefault) +
               "\nBaudProgram=" + std::to_string(m.BaudProgram) +
               "\nStopBits=" + std::to_string(m.StopBits) +
               "\nBlockTransfer=" + std::to_string(m.BlockTransfer) +
               "\nBlockTransferEraseTime=" + std::to_string(m.EraseTime) +
               "\nBlockTransferBlockTime=" + std::to_string(m.BlockTime) + "\n";
    }

    TMainScreen& Main() { return program_.MainScreen; }
    TUpdateScreen& Screen() { return program_.UpdateScreen; }
    std::string Folder() const { return dir_.Path().string(); }

    // Writes the firmware file (named after the unit) and selects it.
    void Choose(const std::vector<uint8_t>& firmware) {
        Firmware = firmware;
        chosen_ = dir_.File(model_.Name + "_fw.bin");
        std::ofstream(chosen_, std::ios::binary)
            .write(reinterpret_cast<const char*>(firmware.data()),
                   static_cast<std::streamsize>(firmware.size()));
        Screen().SelectFileBitBtnClick();
    }
    // Selects a file of that size without writing its bytes (a sparse file).
    void ChooseSized(uint64_t size) {
        chosen_ = dir_.File(model_.Name + "_big.bin");
        std::ofstream(chosen_, std::ios::binary).put(0);
        std::filesystem::resize_file(chosen_, size);
        Screen().SelectFileBitBtnClick();
    }

    // Selects a fifo named after the unit: a file with no size that never ends.
    void ChooseFifo() {
        chosen_ = dir_.Fifo(model_.Name + "_fifo.bin");
        Screen().SelectFileBitBtnClick();
    }

    void Update() { Screen().UpdateBitBtnClick(); }
    sim::UpdateRecord Record() const { return Unit->Record(); }
    bool WaitFinished(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        return Unit->WaitFor([](const sim::UpdateRecord& r) { return r.Finished; }, timeout);
    }

    // What went wrong on the unit's side, for a failure message.
    std::string Faults() const {
        std::string text;
        for (const std::string& f : Unit->Record().Faults) text += f + "; ";
        return text;
    }

    // The window is idle again in its File chosen state, with the port closed.
    bool Idle() {
        return Screen().StatusLabel.Caption().empty() && Screen().UpdateBitBtn.Enabled() &&
               Screen().SelectFileBitBtn.Enabled() && !Screen().CancelBitBtn.Enabled() &&
               Screen().ProgressBar1.Position() == 0 && !Main().Serial->IsOpen();
    }

    HeadlessApplication App;
    std::unique_ptr<sim::UnitSim> Sim;
    std::unique_ptr<sim::UpdateUnit> Unit;
    std::vector<uint8_t> Firmware;

  private:
    UnitModel model_;
    TempDir dir_;
    Program program_{App};
    std::string chosen_;
};

}  // namespace orvo::test
