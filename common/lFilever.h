// The version resource of programs and libraries: the "FileVersion" text
// ("1.93.2.0") every program and library of the product carries in an ELF
// note (section ".note.fileversion", owner "FileVer", type 1, description
// "FileVersion=<text>"). Read from the file; nothing is run or loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

// The "FileVersion" text of the program or library at a Windows-form path;
// "" when the file cannot be read, is no ELF file or carries no version.
std::string GetFileVersion(std::string_view windows_path);

// The same for the bytes of a file already read.
std::string GetFileVersionFromImage(std::string_view image);

// The "FileVersion" of the running program, read from its loaded image; ""
// when it carries none.
std::string GetOwnFileVersion();

// The numbers of a dotted version text ("1.93.2.0" -> {1, 93, 2, 0});
// nullopt when a part is empty or not a decimal number.
std::optional<std::vector<std::uint32_t>> ParseVersion(std::string_view text);

// Orders two version texts number by number, a missing number counting as 0
// ("1.93" equals "1.93.0.0"); a text that does not parse counts as "0".
// Returns <0, 0 or >0.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace vek
