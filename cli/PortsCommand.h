#pragma once
// "OrvoUpdate ports": the serial ports of this machine and what each COM port opens; "ports
// map COMn DEVICE" and "ports unmap COMn" keep the user's port map.

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace orvo::cli {

class PortsCommand {
  public:
    // Registers the subcommand and its two subcommands.
    explicit PortsCommand(CLI::App& cli);
    bool Parsed() const;
    // givenPort/givenDevice: the COM port a --port device path stands for, or an empty device.
    // Prints on stdout, complaints on stderr; returns the exit status. Opens no port.
    int Run(uint16_t givenPort, const std::string& givenDevice) const;

  private:
    int List(uint16_t givenPort, const std::string& givenDevice) const;
    int Map() const;
    int Unmap() const;

    CLI::App* ports_;
    CLI::App* map_;
    CLI::App* unmap_;
    std::string com_;
    std::string device_;
};

}  // namespace orvo::cli
