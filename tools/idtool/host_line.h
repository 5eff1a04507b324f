// The Linux commands a command file's HOST lines run, and whether bash would find them: so that
// `idtool check` can say before a user meets it that a module's HOST line names a program the
// machine's host does not have.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace idtool {

// The command line after HOST, or nothing for a line that is no HOST command ("@" and blanks
// before the word, as the interpreter reads it).
bool host_command_line(std::string_view line, std::string& command_line);

// The command words of a command line as bash reads it: the first word of each simple
// command of its pipelines and lists, after variable assignments, redirections and the
// reserved words and builtins that run the next word (`!`, `if`, `then`, `exec`, `time`, ...).
// Words bash knows only when it runs them (a `$` or a backquote, a glob, a leading `~`) and
// the commands of `for`, `case` and function definitions are left out: they are not checked.
std::vector<std::string> command_words(std::string_view command_line);

// Whether bash finds the command: a builtin or reserved word; for a name with a '/', an
// executable file there (relative to folder, the command's current directory); otherwise an
// executable file in a folder of search_path (a colon-separated PATH, an empty entry being
// the current directory).
bool command_found(const std::string& command, const std::string& folder,
                   std::string_view search_path);

}  // namespace idtool
