/*
 * Pulls the command line out of a HOST line, splits it into words with a small imitation of bash's
 * quoting, picks the word of each simple command that bash would look up, and looks for it on the
 * host. command_words is one pass over the characters: it builds a Word, stores it at a blank or
 * an operator, and hands the stored words to command_of where a command ends. Words whose value
 * depends on running the line are marked, not expanded, and yield no command. Nothing is run; the
 * file system is asked only through stat and access.
 */
#include "host_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <span>

namespace idtool {

namespace {

// What bash runs without looking along PATH.
constexpr std::string_view kBuiltins[] = {
    ".",      ":",       "[",         "alias",    "bg",       "bind",    "break",    "builtin",
    "caller", "cd",      "command",   "compgen",  "complete", "compopt", "continue", "declare",
    "dirs",   "disown",  "echo",      "enable",   "eval",     "exec",    "exit",     "export",
    "false",  "fc",      "fg",        "getopts",  "hash",     "help",    "history",  "jobs",
    "kill",   "let",     "local",     "logout",   "mapfile",  "popd",    "printf",   "pushd",
    "pwd",    "read",    "readarray", "readonly", "return",   "set",     "shift",    "shopt",
    "source", "suspend", "test",      "times",    "trap",     "true",    "type",     "typeset",
    "ulimit", "umask",   "unalias",   "unset",    "wait"};
// Reserved words whose next word is a command.
constexpr std::string_view kLeadIns[] = {"!",    "{",     "if",    "then", "else",
                                         "elif", "while", "until", "do"};
// Builtins and reserved words that run the next word that is no option.
constexpr std::string_view kRunners[] = {"exec", "command", "time"};
// Reserved words after which no command word can be told without running the line.
constexpr std::string_view kOpaque[] = {"for", "case", "select", "function", "coproc", "[[",
                                        "fi",  "done", "esac",   "}",        "]]",     "in"};

bool among(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// text has lost its quotes, so the flags keep what it no longer shows: only quoted tells 'if' in
// quotes from the reserved word.
struct Word {
  std::string text;
  bool quoted = false;    // some of it was quoted or escaped
  bool variable = false;  // an expansion: known only when bash runs it
  bool glob = false;
  bool assignment = false;  // NAME=value before the command
};

bool name_char(char c, bool first) {
  // The casts keep bytes above 0x7F from reaching isalpha and isdigit as negative values, which is
  // undefined behaviour.
  return c == '_' || std::isalpha(static_cast<unsigned char>(c)) ||
         (!first && std::isdigit(static_cast<unsigned char>(c)));
}

// The command word of one simple command, or nothing.
void command_of(const std::vector<Word>& words, std::vector<std::string>& out) {
  // For A=1 exec -a x prog, the assignment is stepped over, exec takes -a and x with it, and prog
  // goes to out.
  size_t i = 0;
  while (i < words.size() && words[i].assignment) ++i;
  while (i < words.size()) {
    const Word& w = words[i];
    // The scanner marks [ as a glob, but alone it is the name of the test builtin and stays a
    // command.
    if (w.variable || (w.glob && w.text != "[")) return;
    if (!w.quoted && among(w.text, kLeadIns)) {
      ++i;
      continue;
    }
    if (!w.quoted && among(w.text, kRunners)) {
      for (++i; i < words.size() && words[i].text.starts_with('-'); ++i) {
        // `command -v NAME` only asks whether NAME is there; `exec -a NAME` names the process.
        if (w.text == "command" && words[i].text.find_first_of("vV") != std::string::npos) return;
        if (w.text == "exec" && words[i].text == "-a") ++i;
      }
      // Goes round again, since the word after a runner may be another runner, as in time exec
      // prog.
      continue;
    }
    if (!w.quoted && among(w.text, kOpaque)) return;
    out.push_back(w.text);
    return;
  }
}

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because access also grants X_OK on a folder that may be searched.
bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Writes command_line only on success. The word matches in either case, and HOST with nothing
// after it succeeds with an empty command line.
bool host_command_line(std::string_view line, std::string& command_line) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto skip_blanks = [&] {
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  };
  while (!line.empty() && (line.back() == '\r' || blank(line.back()))) line.remove_suffix(1);
  skip_blanks();
  if (!line.empty() && line.front() == '@') {
    line.remove_prefix(1);
    skip_blanks();
  }
  // Also keeps the index in the loop below inside the line.
  if (line.size() < 4) return false;
  for (size_t k = 0; k < 4; ++k)
    if (std::toupper(static_cast<unsigned char>(line[k])) != "HOST"[k]) return false;
  line.remove_prefix(4);
  if (!line.empty() && !blank(line.front())) return false;  // HOSTS, HOST2: another name
  skip_blanks();
  command_line = std::string(line);
  return true;
}

std::vector<std::string> command_words(std::string_view line) {
  std::vector<std::string> out;
  std::vector<Word> words;
  Word word;
  bool in_word = false;
  bool redirect_target = false;  // the next word is a redirection's file
  // Does nothing between words, so a run of blanks makes no empty words. A redirection's file is
  // dropped instead of stored: in > out.txt sort, only sort is left for command_of.
  auto end_word = [&] {
    if (!in_word) return;
    if (redirect_target) redirect_target = false;
    else words.push_back(word);
    word = {};
    in_word = false;
  };
  // end_word has to come first, as the last word of a command may have no blank after it.
  auto end_command = [&] {
    end_word();
    command_of(words, out);
    words.clear();
  };
  auto append = [&](char c) {
    word.text.push_back(c);
    in_word = true;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      if (i + 1 < line.size()) append(line[++i]);
      word.quoted = true;
    } else if (c == '\'') {
      // Without a closing quote the rest of the line belongs to the word. in_word is set by hand
      // below because '' appends nothing and is still a word.
      const size_t close = line.find('\'', i + 1);
      const size_t end = close == std::string_view::npos ? line.size() : close;
      for (size_t k = i + 1; k < end; ++k) append(line[k]);
      in_word = true;
      word.quoted = true;
      i = end;
    } else if (c == '"') {
      in_word = true;
      word.quoted = true;
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // Tested before the backslash step, so an escaped $ is appended without marking the word
        // as an expansion.
        if (line[i] == '$' || line[i] == '`') word.variable = true;
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        append(line[i]);
      }
    } else if (c == '$' || c == '`') {
      word.variable = true;
      append(c);
    } else if (c == '*' || c == '?' || c == '[') {
      word.glob = true;
      append(c);
    } else if (c == '~' && !in_word) {
      word.variable = true;
      append(c);
    } else if (c == '#' && !in_word) {
      break;  // a comment to the end of the line
    } else if (c == '=' && in_word && !word.quoted && name_char(word.text[0], true) &&
               std::all_of(word.text.begin(), word.text.end(),
                           [](char n) { return name_char(n, false); })) {
      // An unquoted word in progress has at least one character, so text[0] in the test exists.
      // A=$X is marked variable as well, but command_of steps over assignments before it looks at
      // that.
      word.assignment = true;
      append(c);
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '<' || c == '>') {
      // A file descriptor number before it belongs to the redirection.
      if (in_word && !word.quoted && std::all_of(word.text.begin(), word.text.end(), [](char n) {
            return std::isdigit(static_cast<unsigned char>(n));
          })) {
        // 2>err loses its 2 here, while in echo 2 > err the blank has already stored the 2 as an
        // argument.
        word = {};
        in_word = false;
      }
      end_word();
      // Takes in the rest of operators such as >> and >&. A & left to the main loop would end the
      // command, and in ls 2>&1 /tmp the argument /tmp would pass for a command.
      while (i + 1 < line.size() &&
             std::string_view("<>&|").find(line[i + 1]) != std::string_view::npos)
        ++i;
      redirect_target = true;
    } else if (c == '(') {
      if (in_word && word.text.ends_with('$')) {
        end_command();  // $( ... ): the command around it, then the one inside
      } else {
        // NAME ( ) defines a function: NAME runs nothing.
        end_word();
        words.clear();
        end_command();
      }
    } else if (c == '|' || c == '&' || c == ';' || c == ')' || c == '\n') {
      end_command();
    } else {
      append(c);
    }
  }
  // The end of the line closes the last command just as a ; would.
  end_command();
  return out;
}

bool command_found(const std::string& command, const std::string& folder,
                   std::string_view search_path) {
  if (among(command, kBuiltins) || among(command, kLeadIns) || among(command, kRunners))
    return true;
  if (command.find('/') != std::string::npos)
    return executable(command.front() == '/' ? command : folder + "/" + command);
  // For ls and the path /usr/bin::/opt the tries are /usr/bin/ls, ls in folder, then /opt/ls. The
  // last entry has no colon and is tried before the loop gives up; an empty search_path acts as
  // one empty entry.
  while (true) {
    const size_t colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    if (executable((dir.empty() ? folder : std::string(dir)) + "/" + command)) return true;
    if (colon == std::string_view::npos) return false;
    search_path.remove_prefix(colon + 1);
  }
}

}  // namespace idtool
