/*
 * Passes the arguments after the program name to run_installer, whose result becomes the exit
 * status.
 */
#include <string>
#include <vector>

#include "installer.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return scrbuf::run_installer(args);
}
