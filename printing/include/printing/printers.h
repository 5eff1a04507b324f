// The site's printers as pchost maps them: each printer port of the PC goes to a CUPS queue, a
// folder that gets one file per job, or a command that reads the job on its standard input,
// and the job goes as the module wrote it or converted to text or PDF.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace printing {

enum class Port : uint8_t { lpt1, lpt2, lpt3 };
inline constexpr std::size_t kPortCount = 3;

// LPT1 to LPT3, with or without the colon, in any case; PRN is LPT1, as on DOS.
std::optional<Port> parse_port(std::string_view name);
std::string_view port_name(Port port);  // "LPT1"

// What reaches the target: the bytes as the module wrote them (code page 437 and the printer
// definition's control strings, for a printer that takes them), or the job converted.
enum class Format : uint8_t { raw, text, pdf };
std::string_view format_name(Format format);  // "raw", "text", "pdf"

enum class SinkKind : uint8_t { cups, folder, command };

struct Target {
  SinkKind kind = SinkKind::folder;
  Format format = Format::raw;
  // The queue's name; the folder, absolute and ending in '/'; the command line after the '|',
  // which the shell runs as the site wrote it.
  std::string where;
  bool operator==(const Target&) const = default;
};

// One "PORT=TARGET", as --printer and the site's printer file give it:
//   LPT1:=cups:Office    LPT2:=pdf:prints/    LPT1:=|lpr -P x    LPT3:=   (no printer)
// TARGET may start with "raw:", "text:" or "pdf:" (raw when none does); a folder is what ends in
// '/', relative to `base`.
struct Mapping {
  Port port = Port::lpt1;
  std::optional<Target> target;  // none: the port has no printer
};
std::optional<Mapping> parse_mapping(std::string_view text, const std::filesystem::path& base,
                                     std::string& error);
// The mapping's text again, for messages and the help: "LPT1:=pdf:cups:Office".
std::string mapping_text(Port port, const std::optional<Target>& target);

class PrinterMap {
 public:
  void set(const Mapping& mapping);
  // nullptr: the port has no printer, and opening it fails as DOS fails a printer not ready.
  const Target* find(Port port) const;
  bool empty() const;  // no port has a printer

 private:
  std::array<std::optional<Target>, kPortCount> targets_;
};

// The site's own printers, in the site folder beside CONTROL.FIL. The name is no DOS name, so
// no program of the PC can see, read or change it: the commands in it run on the host.
inline constexpr std::string_view kSiteFileName = "printers.conf";

// The file's lines, each a mapping, blank lines and lines starting with '#' aside; folders are
// relative to `base`. Later lines replace earlier ones for the same port. Errors name the line.
bool parse_site_file(std::string_view text, const std::filesystem::path& base, PrinterMap& map,
                     std::string& error);

// Reads SITE/printers.conf into `map`; a site without one is no error. The file runs commands as
// whoever runs pchost, so it is read only when it is a regular file (never through a link), owned
// by that user, by root or by the site folder's owner, and writable by its owner alone; otherwise
// the error says why and what to change.
bool read_site_file(const std::filesystem::path& site, PrinterMap& map, std::string& error);

}  // namespace printing
