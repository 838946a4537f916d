#include "cli/JobCheck.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/MainForm.h"
#include "config/ConfigFolders.h"
#include "config/PortMap.h"
#include "config/UnitTable.h"
#include "link/serclass.h"
#include "platform/FileAccess.h"
#include "platform/Files.h"
#include "ui/HeadlessApplication.h"
#include "update/UpdateForm.h"
#include "update/UpdateMethods.h"
#include "userdata/UserDataForm.h"

namespace orvo::cli {

std::vector<std::string> ConfigPathsFor(const std::string& ini) {
    return ini.empty() ? ConfigSearchPaths(platform::ExecutablePath(), UserConfigFolder(),
                                           kSystemConfigFolder)
                       : std::vector<std::string>{ini};
}

namespace {

bool HasPortToken(const std::string& name) {
    return name.find("{port}") != std::string::npos;
}

bool EndsWithNoCase(const std::string& text, std::string_view end) {
    if (text.size() < end.size()) return false;
    for (size_t i = 0; i < end.size(); ++i) {
        char c = text[text.size() - end.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != end[i]) return false;
    }
    return true;
}

// The message and its detail line.
bool Refuse(std::ostream& out, std::string_view message, const std::string& detail) {
    out << message << "\n" << detail << std::endl;
    return false;
}

// A file the job reads: there, a plain file, and open to this user; its size when it is.
bool CheckInput(std::ostream& out, const std::string& file, uint64_t& size) {
    int error = 0;
    const FileReadError result = InspectPlainFile(file, size, error);
    if (result == FileReadError::None) return true;
    return Refuse(
        out, kCouldNotOpenFile,
        file + ": " +
            (result == FileReadError::NotPlainFile ? "not a plain file (a folder, device or fifo)"
                                                   : std::strerror(error)));
}

// The unit table of the configuration the program will read, without a word: one that cannot
// be read gives an empty table, and start-up then says why.
UnitTable ReadUnitsQuietly(const RunSettings& settings, ConfigReading& reading) {
    HeadlessApplication quiet;
    UnitTable units{};
    ReadUnitConfiguration(ConfigPathsFor(settings.Ini), quiet, units, &reading);
    return units;
}

// The unit's line settings that the update would open the port with: one that no port takes
// is named by its file, line and key before anything is opened (the window learns it only
// from the failed opening).
bool CheckLineSettings(std::ostream& out, const std::string& file, const UnitTable& units,
                       const ConfigReading& reading, bool baudOverride) {
    const uint32_t index = FindUnitForFile(units, platform::FileNamePart(file));
    if (index >= kMaxUnits) return true;
    const auto impossible =
        ImpossibleSettingsOfUpdate(reading, units[index].UnitName, baudOverride);
    if (impossible.empty()) return true;
    std::string detail;
    for (const ConfigReading::ImpossibleSetting& setting : impossible) {
        if (!detail.empty()) detail.push_back('\n');
        detail.append(DescribeImpossibleSetting(reading, setting));
    }
    return Refuse(out, kCouldNotOpenPort, detail);
}

// A firmware image has bytes to send, and no more than the start frame of its unit's protocol
// can announce (the unit found by the file's name as SELECT FILE finds it; a name that matches
// none is left to SELECT FILE's own message).
bool CheckFirmwareSize(std::ostream& out, const std::string& file, uint64_t size,
                       const UnitTable& units) {
    const UpdateMethodRow* method = nullptr;
    const uint32_t index = FindUnitForFile(units, platform::FileNamePart(file));
    if (index < kMaxUnits) method = FindUpdateMethod(units[index].BlockTransfer);
    // The empty file is refused whatever its model; a model without a method is left to the
    // update's own message.
    const FirmwareFit fit = JudgeFirmwareSize(size, method ? method->MaxImage : UINT64_MAX);
    if (fit == FirmwareFit::Empty)
        return Refuse(out, kFileEmpty,
                      file + " holds no bytes: there is no firmware in it to send.");
    if (fit == FirmwareFit::Fits) return true;
    return Refuse(out, kFileTooLarge,
                  file + " has " + std::to_string(size) + " bytes; " + method->Title +
                      " (BlockTransfer " + std::to_string(method->BlockTransfer) + ") of " +
                      units[index].UnitName + " announces at most " +
                      std::to_string(method->MaxImage) + ".");
}

// A user data file holds no more than a unit's block: what a save could read back.
bool CheckUserDataSize(std::ostream& out, const std::string& file, uint64_t size) {
    if (size <= kUserDataSendLimit) return true;
    return Refuse(out, kSendFileTooLarge,
                  file + " has " + std::to_string(size) +
                      " bytes; a unit's user data block holds at most " +
                      std::to_string(kUserDataSendLimit) + ".");
}

// "a fifo", "a folder", ... for what stands under a name that should be a plain file.
const char* KindOf(NameKind kind) {
    switch (kind) {
        case NameKind::Folder:
            return "a folder";
        case NameKind::Fifo:
            return "a fifo";
        case NameKind::Socket:
            return "a socket";
        default:
            return "a device";
    }
}

// A file the job writes: its folder exists and takes a new file, and nothing but a plain file
// stands under its name (a device, fifo or socket there is left as it was; the write would
// replace it). `message` is the command's own text for a file it cannot write.
bool CheckOutput(std::ostream& out, const std::string& file, const std::string& message) {
    const NameKind kind = KindAt(file);
    if (kind == NameKind::DeviceName)
        return Refuse(out, message,
                      file +
                          " is a device's name on Windows (a path under \\\\.\\, or CON, "
                          "PRN, AUX, NUL, COM1-9 or LPT1-9 in any folder, whatever follows "
                          "a dot); nothing is written to it. Give a file's name.");
    if (kind != NameKind::Missing && kind != NameKind::PlainFile && kind != NameKind::Unknown)
        return Refuse(out, message,
                      file + " is " + KindOf(kind) +
                          ", not a plain file; it is left as it was. Give a file's name.");
    const size_t slash = platform::LastSeparator(file);
    const std::string folder =
        slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
    std::error_code error;
    if (!std::filesystem::is_directory(platform::FsPath(folder), error))
        return Refuse(out, message, folder + ": no such folder.");
    // Permission bits do not stop root, a read-only file system stops everyone: only a file
    // made there tells, before the transfer rather than after it.
    const int denied = ProbeReplaceFile(file);
    if (denied != 0)
        return Refuse(out, message,
                      folder + ": cannot write in this folder: " + std::strerror(denied) + ".");
    return true;
}

// Two ports whose {port} gives one name (/dev/a/unit and /dev/b/unit are both "unit") would
// write one file and lose a unit's data: said with the names, false.
bool NamesDiffer(std::ostream& out, const std::string& given, const std::vector<PortTarget>& ports,
                 const char* what) {
    for (size_t i = 0; i < ports.size(); ++i)
        for (size_t k = i + 1; k < ports.size(); ++k) {
            const std::string name = ForPort(given, ports[i]);
            if (name != ForPort(given, ports[k])) continue;
            out << "Ports " << ports[i].Name << " and " << ports[k].Name << " would both " << what
                << " " << name << ": {port} gives the same name for both. Give "
                << "one of them by another name (a COMn, or a link named after the unit)."
                << std::endl;
            return false;
        }
    return true;
}

// A screen capture is saved as a bitmap or as PNG, chosen by the name's end.
bool CheckCaptureName(std::ostream& out, const std::string& file) {
    if (EndsWithNoCase(file, ".bmp") || EndsWithNoCase(file, ".png")) return true;
    out << "Cannot save the screen as " << file
        << ": the name must end in .bmp (a bitmap) or .png (a PNG file)." << std::endl;
    return false;
}

// The device a port opens, in a form two names of one device share: a COM port through the
// port mapping as its program would open it, a link (by-id) as the node it leads to.
std::string DeviceOf(const PortTarget& port, SerialClass& resolver) {
    const std::string path =
        port.DevicePath.empty() ? resolver.DevicePath(port.Number) : port.DevicePath;
    std::error_code error;
    const std::filesystem::path canonical =
        std::filesystem::canonical(platform::FsPath(path), error);
    if (error) return path;
    const std::u8string text = canonical.u8string();
    return std::string(text.begin(), text.end());
}

bool CheckPortsDistinct(std::ostream& out, const std::vector<PortTarget>& ports) {
    if (ports.size() < 2) return true;
    SerialClass resolver;
    const PortMap map = PortMap::Load(PortMap::DefaultFile());
    resolver.SetStoredPortLookup(
        [&map](uint16_t port) { return map.Lookup(port).value_or(std::string()); });
    std::vector<std::string> devices;
    for (const PortTarget& port : ports) devices.push_back(DeviceOf(port, resolver));
    for (size_t i = 0; i < ports.size(); ++i)
        for (size_t k = 0; k < i; ++k) {
            if (devices[i] != devices[k]) continue;
            out << "Ports " << ports[k].Name << " and " << ports[i].Name << " are one device, "
                << devices[i] << ": give each unit's port once." << std::endl;
            return false;
        }
    return true;
}

}  // namespace

bool CheckJob(const RunSettings& settings, const std::vector<PortTarget>& ports,
              const CommandSpec& command) {
    return CheckJob(settings, ports, command, std::cerr);
}

bool CheckJob(const RunSettings& settings, const std::vector<PortTarget>& ports,
              const CommandSpec& command, std::ostream& out) {
    if (!CheckPortsDistinct(out, ports)) return false;
    // One file per port: a fixed output name would have every unit write over the others.
    if (ports.size() > 1) {
        if (command.WritesFile && !HasPortToken(*command.File)) {
            out << "Several ports write " << *command.File
                << ": put {port} in the file name to give each port its own file." << std::endl;
            return false;
        }
        if (!settings.Trace.empty() && !HasPortToken(settings.Trace)) {
            out << "Several ports need one trace file each: put {port} in its name." << std::endl;
            return false;
        }
        if (command.WritesFile && !NamesDiffer(out, *command.File, ports, "write")) return false;
        if (!settings.Trace.empty() && !NamesDiffer(out, settings.Trace, ports, "trace to"))
            return false;
    }
    if (!command.File) return true;
    // The protocol, and with it the largest image, comes from the unit the file's name selects.
    ConfigReading reading;
    const UnitTable units =
        command.Kind == jobs::JobKind::Update ? ReadUnitsQuietly(settings, reading) : UnitTable{};
    for (const PortTarget& port : ports) {
        const std::string file = ForPort(*command.File, port);
        uint64_t size = 0;
        if (!command.WritesFile && !CheckInput(out, file, size)) return false;
        if (command.Kind == jobs::JobKind::Update &&
            (!CheckFirmwareSize(out, file, size, units) ||
             !CheckLineSettings(out, file, units, reading, settings.OverrideBaud)))
            return false;
        if (command.Kind == jobs::JobKind::UserDataSend && !CheckUserDataSize(out, file, size))
            return false;
        if (command.Kind == jobs::JobKind::Capture &&
            (!CheckCaptureName(out, file) ||
             !CheckOutput(out, file, "Cannot create file \"" + file + "\".")))
            return false;
        if (command.Kind == jobs::JobKind::UserDataSave &&
            !CheckOutput(out, file, kSaveFileNotWritten))
            return false;
        // Several ports reading one file need to look at it once.
        if (!HasPortToken(*command.File)) break;
    }
    return true;
}

std::string WriteFailureReason(int error) {
    switch (error) {
        case ELOOP:
            return "it is a symbolic link; give the file itself.";
        case ENXIO:
            return "nothing reads it (a fifo without a reader?).";
        case EAGAIN:
            return "nothing reads it.";
        case ENODEV:
            return "it names a device, not a file; give a file's name.";
        default:
            return std::string(std::strerror(error)) + ".";
    }
}

}  // namespace orvo::cli
